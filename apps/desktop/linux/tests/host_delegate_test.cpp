/*
 * Plays the library's side against a real host delegate and main window, joined by an in-process
 * host, with fakes for the folder dialog and the file manager. Calls to the host go through call()
 * or the library's own bridges, while handlers set in the fixture record what the host sends back
 * in two lists. Links wait in the delegate's queue until the application counts as ready and are
 * sent directly after that. The focus tests use real Qt widgets and compare who holds the keys
 * before and after a request.
 */
#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>

#include "desktop_host/host_delegate.h"
#include "desktop_jobs/index_build_jobs.h"

#include "desktop_ui/dialog.h"
#include "desktop_ui_testing/harness.h"
#include "log_capture.h"
#include "vardle_platform_bridge/native_bridges.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_worker/event_loop.h"

namespace qavro::host {
namespace {

using vardle::Json;
using vardle::JsonObject;
using vardle::bridge::ChannelReply;
using vardle::bridge::MethodCall;
namespace channels = vardle::bridge::channels;

// Finds no stored frame and drops what is saved, so no test's window depends on an earlier one.
class NoFrames final : public FrameStore {
 public:
  std::optional<QString> load() override { return std::nullopt; }
  void save(const QString&) override {}
};

// One request to the folder dialog. Its answer function is kept, so the test decides when the
// dialog ends and with what.
struct ChooserCall {
  QString title;
  std::optional<QString> prompt;
  std::function<void(std::optional<std::string>)> done;
};

class FakeChooser final : public FolderChooser {
 public:
  void choose(QWidget*, const QString& title, const std::optional<QString>& prompt,
              std::function<void(std::optional<std::string>)> done) override {
    calls.push_back({title, prompt, std::move(done)});
  }
  std::vector<ChooserCall> calls;
};

// Records both URLs of a request in one string with a space between them; a space inside a path
// arrives as %20 and cannot be confused with it.
class FakeFileManager final : public FileManager {
 public:
  void reveal(const std::string& fileUrl, const std::string& folderUrl) override {
    shown.push_back(fileUrl + " " + folderUrl);
  }
  std::vector<std::string> shown;
};

// Fixture in which the delegate is already launched on a window that has not been opened; tests
// that need it visible open or show it themselves.
class HostDelegateTest : public ui::testing::UiTest {
 protected:
  HostDelegateTest() {
    window_ = std::make_unique<MainWindow>(std::make_shared<NoFrames>());
    delegate_ = std::make_unique<HostDelegate>(
        host_, HostServices{.folderChooser = chooser_,
                            .fileManager = fileManager_,
                            .clipboard = {.clipboard = QGuiApplication::clipboard(),
                                          .pastedImagesFolder = folder_.path().toStdString(),
                                          .clock = std::make_shared<vardle::worker::ManualClock>(
                                              vardle::worker::Instant(std::chrono::seconds(1700000000)))}});
    delegate_->finishLaunching(window_.get());
    // Takes the place of the library's receiver for links. It answers at once and notes method and
    // argument as "open <link>", in order of arrival.
    host_->setLibraryHandler(channels::kDeepLinks,
                             [this](const MethodCall& call, vardle::bridge::Answer answer) {
                               opened.push_back(call.method + " " + call.argument.asString());
                               answer(ChannelReply::answer());
                             });
    host_->setLibraryHandler(channels::kAppMenu,
                             [this](const MethodCall& call, vardle::bridge::Answer answer) {
                               commands.push_back(call.method + " " + call.argument.asString());
                               answer(ChannelReply::answer());
                             });
  }

  // The reply of one call of the library to the host.
  ChannelReply call(const char* channel, const std::string& method, Json argument = Json()) {
    // Works only for methods that answer before invoke returns. A missing answer fails the test
    // and gives a noHandler reply, so that the caller can still read it. The folder dialog answers
    // later and is therefore invoked directly in its test.
    std::optional<ChannelReply> reply;
    host_->invoke(channel, MethodCall{method, std::move(argument)},
                  [&](ChannelReply r) { reply = std::move(r); });
    EXPECT_TRUE(reply.has_value()) << method;
    return reply.value_or(ChannelReply::noHandler());
  }

  // The kind is checked first, so that an error or a missing handler does not pass for a null
  // answer.
  static bool isNull(const ChannelReply& reply) {
    return reply.kind() == ChannelReply::Kind::value && reply.value().isNull();
  }

  QTemporaryDir folder_;
  std::shared_ptr<vardle::bridge::InProcessHost> host_ = std::make_shared<vardle::bridge::InProcessHost>();
  std::shared_ptr<FakeChooser> chooser_ = std::make_shared<FakeChooser>();
  std::shared_ptr<FakeFileManager> fileManager_ = std::make_shared<FakeFileManager>();
  // Declared before the delegate and therefore destroyed after it: the delegate never outlives the
  // window it was launched on.
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<HostDelegate> delegate_;
  std::vector<std::string> opened;
  std::vector<std::string> commands;
};

// Both links name the same vault and differ only in the first group of the object's id, which is
// enough to tell their order.
const std::string kLinkA =
    "vardle://vault/0b3e0f59-4a0c-4a53-9d5e-0d8c2f4bb1a1/object/5b1c7f0e-2d7a-4e38-a4a6-9d0f3c1e2b4a";
const std::string kLinkB =
    "vardle://vault/0b3e0f59-4a0c-4a53-9d5e-0d8c2f4bb1a1/object/aaaaaaaa-2d7a-4e38-a4a6-9d0f3c1e2b4a";

// The program's background instance serves index builds: a request through
// "qavro.index-build" comes back built. (The local sources would refuse it,
// so the answer is the instance's.)
TEST_F(HostDelegateTest, TheBackgroundInstanceBuildsSearchIndexes) {
  ASSERT_TRUE(delegate_->backgroundInstanceRunning());
  vardle::testkit::VaultFolder vault(folder_.path().toStdString() + "/vault");
  for (int document = 0; document < 2; ++document)
    vault.commit({vardle::testkit::snapshotRevision(vault.newDocument(2), {}, vault.author())});
  vardle::search_index::IndexBuildSources refusing;
  refusing.roads.inPlace = [](const vardle::search_index::IndexUpdateInput&)
      -> std::optional<vardle::search_index::IndexBuildReport> { throw std::logic_error("built here"); };
  vardle::worker::EventLoop loop;
  std::optional<vardle::worker::Outcome<vardle::search_index::IndexBuildReport>> built;
  // Overwritten by each progress call, so it ends as the total reported last.
  std::int64_t progressAll = 0;
  jobs::prepareSearchIndexOffHeap(
      loop, vault.directory(), folder_.path().toStdString() + "/index", "", std::nullopt,
      [&](std::int64_t, std::int64_t all) { progressAll = all; },
      [&](vardle::worker::Outcome<vardle::search_index::IndexBuildReport> outcome) {
        built = std::move(outcome);
      },
      refusing);
  ASSERT_TRUE(loop.runUntil([&] { return built.has_value(); }));
  EXPECT_EQ(built->get().documents, 3);  // the two and the task inbox
  EXPECT_EQ(progressAll, 4);
  // The finished index lies in the index folder under this name.
  EXPECT_TRUE(QFileInfo::exists(folder_.path() + "/index/search.next.sqlite"));
}

TEST_F(HostDelegateTest, QueuesLinksUntilTheApplicationTakesThem) {
  EXPECT_TRUE(delegate_->backgroundInstanceRunning());
  // Has to exist before the links are opened, or the line about the ignored ones would be missed.
  LogCapture log;
  delegate_->openUrls({kLinkA, "VARDLE://vault/x", "https://example.org", "no scheme", kLinkB});
  // Two of the five are kept, in the order given. The upper-case spelling of the scheme is dropped
  // like the web address and the text without a scheme.
  EXPECT_EQ(delegate_->pendingLinks(), (std::deque<std::string>{kLinkA, kLinkB}));
  EXPECT_TRUE(log.contains("Qavro ignored a link of another scheme"));

  // Asking takes the oldest link out of the queue and also marks the application ready. The second
  // link is not pushed because of that; it is fetched by the next call, and null then says that
  // the queue is empty.
  ChannelReply first = call(channels::kDeepLinks, "takePending");
  EXPECT_EQ(first.value().asString(), kLinkA);
  EXPECT_TRUE(delegate_->appReady());
  EXPECT_EQ(call(channels::kDeepLinks, "takePending").value().asString(), kLinkB);
  EXPECT_TRUE(isNull(call(channels::kDeepLinks, "takePending")));

  // Ready: sent at once, never queued.
  delegate_->openUrls({kLinkA});
  EXPECT_TRUE(delegate_->pendingLinks().empty());
  EXPECT_EQ(opened, (std::vector<std::string>{"open " + kLinkA}));
  EXPECT_EQ(call(channels::kDeepLinks, "other").kind(), ChannelReply::Kind::noHandler);
}

// A start with a link never asks for the waiting ones: its first frame
// ("windowReady") marks the application ready and hands every waiting link
// over, oldest first, and later links go at once.
TEST_F(HostDelegateTest, TheFirstFrameDeliversTheLinksThatWaited) {
  delegate_->openUrls({kLinkA, kLinkB});
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(isNull(call(channels::kAppMenu, "windowReady")));
  EXPECT_TRUE(delegate_->appReady());
  EXPECT_TRUE(delegate_->pendingLinks().empty());
  EXPECT_EQ(opened, (std::vector<std::string>{"open " + kLinkA, "open " + kLinkB}));
  // The links handed over have left the queue, so asking afterwards cannot deliver one a second
  // time.
  EXPECT_TRUE(isNull(call(channels::kDeepLinks, "takePending")));
  delegate_->openUrls({kLinkB});
  EXPECT_EQ(opened.back(), "open " + kLinkB);
  EXPECT_EQ(opened.size(), 3u);
}

// "keyboardToWindow" brings the keys back to the application's view, but a
// field inside it that has them keeps them.
TEST_F(HostDelegateTest, KeyboardToWindowKeepsTheFocusedFieldInsideTheView) {
  auto* view = new QWidget(window_.get());
  view->setFocusPolicy(Qt::StrongFocus);
  auto* field = new QLineEdit(view);
  window_->setCentralWidget(view);
  window_->show();
  window_->activateWindow();
  field->setFocus();
  flush();
  // A precondition: if the field did not really hold the focus here, the check after the call
  // would prove nothing.
  ASSERT_EQ(QApplication::focusWidget(), field);
  EXPECT_TRUE(isNull(call(channels::kAppMenu, "keyboardToWindow")));
  EXPECT_EQ(QApplication::focusWidget(), field);
  // Now nothing inside the view holds the keys, so the same request has to move them to the view.
  field->clearFocus();
  flush();
  EXPECT_TRUE(isNull(call(channels::kAppMenu, "keyboardToWindow")));
  // Asks the window for its own focus widget, which Qt remembers even while the window is not the
  // active one.
  EXPECT_EQ(window_->focusWidget(), view);
}

// A dialog lies over the window, outside its central view: a control of the
// dialog keeps the keys too (the focus moving from its search field to a
// button of its list asks the host to give the keys to the window).
TEST_F(HostDelegateTest, KeyboardToWindowKeepsTheFocusInADialogOverTheWindow) {
  auto* view = new QWidget(window_.get());
  view->setFocusPolicy(Qt::StrongFocus);
  window_->setCentralWidget(view);
  window_->show();
  window_->activateWindow();
  QPushButton* button = nullptr;
  qavro::ui::showMDialog(window_.get(), [&button](qavro::ui::DialogRoute& route) {
    button = new QPushButton("Ändern");
    return new qavro::ui::MDialog({.title = "Tastenkürzel", .content = button}, route);
  });
  // The dialog's builder must have run by the time showMDialog returns, as it is what creates the
  // button.
  ASSERT_NE(button, nullptr);
  button->setFocus();
  flush();
  ASSERT_EQ(QApplication::focusWidget(), button);
  EXPECT_TRUE(isNull(call(channels::kAppMenu, "keyboardToWindow")));
  EXPECT_EQ(QApplication::focusWidget(), button);
}

// Follows the menu channel both ways: titles and requests come from the library, and triggered
// items go back as commands. The steps share one window and build on each other, and the delegate
// is destroyed last because everything before needs it.
TEST_F(HostDelegateTest, TheMenuChannelRetitlesRevealsAndSendsCommands) {
  QAction* help = delegate_->helpItem();
  QAction* settings = delegate_->settingsItem();
  ASSERT_NE(help, nullptr);
  ASSERT_NE(settings, nullptr);
  // The titles that stand until the library sends its own.
  EXPECT_EQ(help->text(), "Qavro Help");
  EXPECT_EQ(settings->text(), "Settings…");
  auto* helpMenu = window_->menuBar()->findChild<QMenu*>("menu-help");
  ASSERT_NE(helpMenu, nullptr);
  // The menu shows the very action that helpItem returns, so a new title on the action is a new
  // title in the menu.
  EXPECT_EQ(helpMenu->actions().value(0), help);

  // A title must be text. A number is answered like an unknown method and leaves the old title in
  // place.
  EXPECT_EQ(call(channels::kAppMenu, "helpTitle", Json(std::int64_t{5})).kind(),
            ChannelReply::Kind::noHandler);
  EXPECT_EQ(help->text(), "Qavro Help");
  EXPECT_TRUE(isNull(call(channels::kAppMenu, "helpTitle", Json(std::string("Qavro-Hilfe")))));
  EXPECT_TRUE(isNull(call(channels::kAppMenu, "settingsTitle", Json(std::string("Einstellungen…")))));
  EXPECT_EQ(help->text(), "Qavro-Hilfe");
  EXPECT_EQ(settings->text(), "Einstellungen…");
  EXPECT_EQ(call(channels::kAppMenu, "unknown").kind(), ChannelReply::Kind::noHandler);

  window_->open();
  EXPECT_TRUE(isNull(call(channels::kAppMenu, "windowReady")));
  EXPECT_TRUE(window_->revealed());

  auto* view = new QWidget(window_.get());
  window_->setCentralWidget(view);
  flush();
  EXPECT_TRUE(isNull(call(channels::kAppMenu, "keyboardToWindow")));
  // Any of the three counts as having the focus: the application reports a focus widget only while
  // one of its windows is active, which a test display need not grant.
  EXPECT_TRUE(view->hasFocus() || QApplication::focusWidget() == view ||
              view->window()->focusWidget() == view);
  // A widget of the window that holds the focus keeps it: what is typed next
  // goes to it.
  auto* field = new QLineEdit(view);
  field->show();
  field->setFocus(Qt::OtherFocusReason);
  EXPECT_TRUE(isNull(call(channels::kAppMenu, "keyboardToWindow")));
  EXPECT_EQ(window_->focusWidget(), field);

  help->trigger();
  settings->trigger();
  // "command" is the method and the rest its argument, joined with a space by the fixture's
  // handler.
  EXPECT_EQ(commands, (std::vector<std::string>{"command help.features", "command workspace.settings"}));
  // Emptied so that the next comparison sees only the items triggered in the loop.
  commands.clear();
  for (const char* id : {"vault.backupSchedule", "vault.checkIntegrity", "vault.rescan", "view.openSecond",
                         "view.closeSecond", "help.gettingStarted", "help.privacy"}) {
    // An item's object name is "menu-" followed by the id that it sends, so changing an id also
    // changes where the item is found.
    auto* item = window_->menuBar()->findChild<QAction*>(QString("menu-") + id);
    ASSERT_NE(item, nullptr) << id;
    item->trigger();
  }
  EXPECT_EQ(commands, (std::vector<std::string>{"command vault.backupSchedule",
                                                "command vault.checkIntegrity", "command vault.rescan",
                                                "command view.openSecond", "command view.closeSecond",
                                                "command help.gettingStarted", "command help.privacy"}));

  // The licence notices are one menu item away.
  int licenceRequests = 0;
  // Licences are announced by a signal of the delegate and not over the channel. The connection
  // ends with the delegate, which is reset below while the captured counter still exists.
  QObject::connect(delegate_.get(), &HostDelegate::licensesRequested, [&] { ++licenceRequests; });
  auto* licences = window_->menuBar()->findChild<QAction*>("menu-licenses");
  ASSERT_NE(licences, nullptr);
  licences->trigger();
  EXPECT_EQ(licenceRequests, 1);

  // A handler that outlives its delegate answers null and does nothing.
  delegate_.reset();
  EXPECT_TRUE(isNull(call(channels::kAppMenu, "windowReady")));
}

// The argument of chooseDirectory comes in two forms here, an object with a prompt and a bare
// string, and both end in one request to the fake chooser.
TEST_F(HostDelegateTest, FoldersChooseAndRevealAndLackBookmarksAndSharing) {
  // With only a prompt given, the title falls back to "Ordner wählen".
  JsonObject onlyPrompt;
  onlyPrompt.set("prompt", Json(std::string("Öffnen")));
  std::optional<ChannelReply> chosen;
  host_->invoke(channels::kFolders, MethodCall{"chooseDirectory", Json(std::move(onlyPrompt))},
                [&](ChannelReply reply) { chosen = std::move(reply); });
  ASSERT_EQ(chooser_->calls.size(), 1u);
  EXPECT_EQ(chooser_->calls[0].title, "Ordner wählen");
  EXPECT_EQ(chooser_->calls[0].prompt, "Öffnen");
  EXPECT_FALSE(chosen.has_value());  // the answer waits for the dialog
  // A dialog that ends without a folder is answered with null, not with an error.
  chooser_->calls[0].done(std::nullopt);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_TRUE(isNull(*chosen));

  // A bare string is the title and leaves the prompt unset.
  host_->invoke(channels::kFolders, MethodCall{"chooseDirectory", Json(std::string("Tresor"))},
                [&](ChannelReply reply) { chosen = std::move(reply); });
  EXPECT_EQ(chooser_->calls[1].title, "Tresor");
  EXPECT_EQ(chooser_->calls[1].prompt, std::nullopt);
  chooser_->calls[1].done(std::string("/home/me/Tresor"));
  // The variable still held the null of the first request, so this also shows that a new answer
  // replaced it.
  EXPECT_EQ(chosen->value().asString(), "/home/me/Tresor");

  EXPECT_TRUE(isNull(call(channels::kFolders, "reveal", Json(std::string("/home/me/a b.txt")))));
  // The path is turned into a file URL with its space encoded, and the folder containing it is
  // passed as the second URL.
  EXPECT_EQ(fileManager_->shown, (std::vector<std::string>{"file:///home/me/a%20b.txt file:///home/me"}));
  // No argument, a relative path and a number are refused alike, with a code and an empty message.
  for (const Json& bad : {Json(), Json(std::string("relative/path")), Json(std::int64_t{1})}) {
    const ChannelReply reply = call(channels::kFolders, "reveal", bad);
    EXPECT_EQ(reply.kind(), ChannelReply::Kind::error);
    EXPECT_EQ(reply.code(), "BAD_ARGS");
    EXPECT_EQ(reply.message(), "");
  }
  // These get the reply for a missing handler, a different kind from the error for a bad argument,
  // so the library can tell the two apart.
  for (const char* missing : {"bookmark", "resolveBookmark", "share", "other"})
    EXPECT_EQ(call(channels::kFolders, missing, Json(std::string("x"))).kind(),
              ChannelReply::Kind::noHandler);

  // Without a window there is no picker.
  const auto handler = foldersHandler(chooser_, fileManager_, []() -> QWidget* { return nullptr; });
  std::optional<ChannelReply> noWindow;
  handler(MethodCall{"chooseDirectory", Json()}, [&](ChannelReply reply) { noWindow = std::move(reply); });
  ASSERT_TRUE(noWindow.has_value());
  EXPECT_EQ(noWindow->code(), "WINDOW_UNAVAILABLE");
  EXPECT_EQ(noWindow->message(), "No application window for the folder picker.");
  EXPECT_EQ(chooser_->calls.size(), 2u);
}

// Uses the library's bridge class in place of method names written by hand, so a name or reply
// shape on which the two sides differ would show here.
TEST_F(HostDelegateTest, LibraryBridgesWorkAgainstTheHost) {
  // The application's own bridge reaches the host's queue.
  delegate_->openUrls({kLinkA});
  // The outer optional says whether an answer came, the inner one whether a link was waiting.
  std::optional<std::optional<std::string>> pending;
  vardle::bridge::DeepLinkBridge(host_).takePending(
      [&](vardle::bridge::Outcome<std::optional<std::string>> outcome) { pending = outcome.get(); });
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(*pending, kLinkA);
}

// Quick capture comes first and answers the settings' bridge: without an X
// connection it grabs nothing and says why.
TEST_F(HostDelegateTest, QuickCaptureAnswersTheShortcutSettings) {
  ASSERT_NE(delegate_->quickCapture(), nullptr);
  std::optional<std::optional<Json>> settings;
  vardle::bridge::QuickCaptureBridge(host_).shortcutSettings(
      [&](vardle::bridge::Outcome<std::optional<Json>> outcome) { settings = outcome.get(); });
  // Both levels must be filled, the answer and the settings in it, before they are dereferenced
  // twice below.
  ASSERT_TRUE(settings && *settings);
  EXPECT_EQ((**settings)["available"], Json(false));
  EXPECT_EQ((**settings)["bindings"]["task"]["key"], Json(116));
}

}  // namespace
}  // namespace qavro::host
