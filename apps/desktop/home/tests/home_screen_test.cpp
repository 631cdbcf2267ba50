// The home screen as a widget: start-up, teardown, the quit dialog, busy
// state, notices, navigation and focus routing, with the subsystems faked.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>

#include "desktop_device/shortcut_catalogue.h"
#include "desktop_frame/key_bindings.h"
#include "desktop_home/command_table.h"
#include "desktop_home/home_fakes.h"
#include "desktop_home/home_screen.h"
#include "desktop_home/window_commands.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui_testing/harness.h"
#include "vardle_platform_bridge/native_bridges.h"

namespace qavro::home {
namespace {

using namespace std::chrono_literals;
using state::navigation_state::navigationProvider;
using state::vault_session::vaultSessionProvider;

class HomeScreenTest : public ui::testing::UiTest {
 protected:
  // A destructor body runs before the members are destroyed, so the screen goes while the fakes it
  // uses still exist. A test that deletes the screen itself must set home to null, or it would be
  // deleted twice.
  ~HomeScreenTest() override { delete home; }

  // Mounts the screen through the fakes, shows the window and flushes twice, so a test continues
  // after start-up, with the first frame done and the start-up events recorded. Whatever start-up
  // should find, such as a recent vault or a host handler, has to be prepared before this call.
  HomeScreen& start() {
    home = fakes.mountIn(window());
    showWindow();
    flush();
    flush();
    return *home;
  }
  std::vector<std::string> events() const { return *fakes.events; }
  bool happened(const std::string& event) const {
    return std::find(fakes.events->begin(), fakes.events->end(), event) != fakes.events->end();
  }
  // Gives the index of the event's first occurrence. An event that was not recorded gets the
  // list's size and so compares as later than every recorded one.
  std::size_t position(const std::string& event) const {
    return std::find(fakes.events->begin(), fakes.events->end(), event) - fakes.events->begin();
  }
  QWidget* focused() const { return QApplication::focusWidget(); }
  // Sends the key to the widget that has the focus, as a real key press would go, and to the home
  // screen when nothing has it.
  void pressF6() {
    QWidget* target = focused() ? focused() : home;
    QTest::keyClick(target, Qt::Key_F6);
    flush();
  }
  // The window's key bindings as the program's frame installs them: the
  // shortcut catalogue's combinations run the window's commands.
  void bindCatalogueKeys(const std::function<void(device::ShortcutProfile&)>& change = {}) {
    // The registrations are kept in a member because a command leaves the table when its
    // registration ends; dropping the returned vector would leave the key bindings with nothing to
    // run.
    windowCommands = registerWindowCommands(keyCommands, *home, keyCommands);
    auto catalogue = device::shortcutActions();
    device::ShortcutProfile profile(catalogue, false);
    // The binding table below is built from this profile, so a test's changes have to be made
    // first.
    if (change) change(profile);
    auto* layer = new frame::KeyLayer(
        home->shortcutLayer(), [this](const std::string& id) { keyCommands.run(id); }, nullptr);
    layer->setTable(frame::BindingTable(*catalogue, profile));
  }

  HomeFakes fakes;
  HomeScreen* home = nullptr;
  // Unknown ids are ignored, so a combination whose command is not registered has no effect.
  CommandTable keyCommands{[](const std::string&) {}};
  // Declared after keyCommands and therefore destroyed before it, so the registrations end while
  // their table still exists.
  std::vector<CommandTable::Registration> windowCommands;
};

TEST_F(HomeScreenTest, StartsTimersAndHandlersAndOpensTheMostRecentVault) {
  // With a remembered vault, start-up opens it; the next test remembers none and gets the
  // first-run guide instead.
  fakes.deviceStore->recentVaults().remember(device::RecentVault::create(
      "Tresor", device::Instant{}, "/vaults/a", "00000000-0000-4000-8000-000000000001"));
  start();
  EXPECT_TRUE(home->firstFrameDone().ready());
  EXPECT_TRUE(happened("openRecent:/vaults/a:startup"));
  EXPECT_LT(position("installCommandSource"), position("startExternalChanges"));
  // Interrupted jobs are offered before the vault is opened, and the order is checked through the
  // shared event list.
  EXPECT_LT(position("offerInterruptedJobs"), position("openRecent:/vaults/a:startup"));
  EXPECT_TRUE(fakes.host->hasLibraryHandler(vardle::bridge::channels::kQuickCapture));
  EXPECT_TRUE(fakes.host->hasLibraryHandler(vardle::bridge::channels::kAppMenu));
  EXPECT_TRUE(fakes.host->hasLibraryHandler(vardle::bridge::channels::kDeepLinks));

  advance(30s);
  EXPECT_EQ(std::count(fakes.events->begin(), fakes.events->end(), "checkDueReminders"), 1);
  // Reminders are checked every 30 s: one check after the first 30 s and 600 / 30 = 20 after ten
  // minutes in total. The scheduled backup is looked at once in the same ten minutes.
  advance(570s);
  EXPECT_EQ(std::count(fakes.events->begin(), fakes.events->end(), "checkDueReminders"), 20);
  EXPECT_EQ(std::count(fakes.events->begin(), fakes.events->end(), "runScheduledBackupIfDue"), 1);

  fakes.host->sendToLibrary(vardle::bridge::channels::kAppMenu, {"command", vardle::Json("help.features")},
                            [](vardle::bridge::ChannelReply) {});
  EXPECT_TRUE(happened("command:help.features"));
  std::optional<vardle::Json> captured;
  // The reply is read right after this call without a flush, so the library side has to answer
  // before sendToLibrary returns.
  fakes.host->sendToLibrary(
      vardle::bridge::channels::kQuickCapture,
      {"preview", vardle::Json::object({{"kind", vardle::Json("task")}, {"text", vardle::Json("x")}})},
      [&](vardle::bridge::ChannelReply reply) { captured = reply.value(); });
  EXPECT_TRUE(happened(R"(quickCapture:preview {"kind":"task","text":"x"})"))
      << "the arguments reach quick capture";
  EXPECT_EQ(captured, vardle::Json::object({{"ok", vardle::Json(true)}})) << "and its reply the host";
}

TEST_F(HomeScreenTest, FirstRunGuideWithoutAnyVault) {
  start();
  EXPECT_TRUE(happened("offerFirstRunGuide"));
  EXPECT_EQ(home->statusMessage(), "Kein Wissensordner geöffnet");
}

TEST_F(HomeScreenTest, DeepLinkFromTheHostDuringTheStartupOpening) {
  fakes.deviceStore->recentVaults().remember(device::RecentVault::create(
      "Tresor", device::Instant{}, "/vaults/a", "00000000-0000-4000-8000-000000000001"));
  // Keeps the start-up opening pending so that the link arrives in the middle of it. It has to be
  // set before start(), which begins the opening.
  fakes.lifecycle->holdOpenings = true;
  start();
  fakes.host->sendToLibrary(vardle::bridge::channels::kDeepLinks, {"open", vardle::Json("vardle://late")},
                            [](vardle::bridge::ChannelReply) {});
  EXPECT_FALSE(happened("openDeepLink:vardle://late"));
  // The link was held back while the vault was opening and is followed as soon as the opening
  // ends, so it acts on the opened vault and is not lost.
  fakes.lifecycle->finishOpenings();
  EXPECT_TRUE(happened("openDeepLink:vardle://late"));
  EXPECT_LT(position("openRecent:/vaults/a:startup"), position("openDeepLink:vardle://late"));
}

TEST_F(HomeScreenTest, AccessorsWithoutAndWithAReadOnlyVault) {
  // Without a vault each accessor still answers: null or empty values, UTC as the time zone, and
  // not read-only, because read-only describes an open vault that has no writer.
  start();
  EXPECT_EQ(home->root(), std::nullopt);
  EXPECT_EQ(home->writer(), nullptr);
  EXPECT_EQ(home->contents(), nullptr);
  EXPECT_TRUE(home->people().empty());
  EXPECT_EQ(home->workspaceTimeZone(), "UTC");
  EXPECT_FALSE(home->vaultReadOnly());
  auto contents = std::make_shared<state::VaultContents>();
  contents->people = {"p1"};
  contents->workspaceTimeZone = "Europe/Berlin";
  fakes.openVault("/vaults/a", contents);
  EXPECT_EQ(home->root(), "/vaults/a");
  EXPECT_EQ(home->people(), std::vector<std::string>{"p1"});
  EXPECT_EQ(home->workspaceTimeZone(), "Europe/Berlin");
  EXPECT_TRUE(home->vaultReadOnly()) << "no writer: opened read-only";
  EXPECT_TRUE(home->readOnly());

  auto main = fakes.openDocument("main");
  // The second argument puts the document into the second view, beside the one in the main view.
  auto second = fakes.openDocument("second", true);
  EXPECT_FALSE(home->anyDirty());
  second->dirty = true;
  EXPECT_TRUE(home->anyDirty()) << "only the second view's session is dirty";
  EXPECT_EQ(home->openSession(ActingSession::on(second)), second);
  EXPECT_TRUE(home->onSecond(ActingSession::on(second)));
  EXPECT_EQ(home->openSession(ActingSession::mainView()), main);
  EXPECT_EQ(home->editorFocus(ActingSession::on(second))->objectName(), "second-editor");
  EXPECT_EQ(home->editorFocus(ActingSession::mainView())->objectName(), "document-content");

  // The comma expression sets the section first and then asks whether the document is shown.
  // Section 0 and values outside 1 to 9, such as 10 and -1, show the document; 1 to 9 do not.
  for (int section : {0, 10, -1})
    EXPECT_TRUE((home->setSection(section), home->documentSectionShown())) << section;
  for (int section = 1; section <= 9; ++section)
    EXPECT_FALSE((home->setSection(section), home->documentSectionShown())) << section;
}

// A continuation after a wait does nothing once the session it started with
// was swapped or the home screen went away.
TEST_F(HomeScreenTest, ContinuationGuardsFollowSessionAndHome) {
  start();
  fakes.openVault("/vaults/a");
  fakes.openDocument("one");
  // The guard remembers the main view's session at this moment. Opening "two" in the same view
  // replaces that session, so the guard no longer matches even though the view is the same.
  ContinuationGuard guard = home->guard(ActingSession::mainView());
  EXPECT_TRUE(home->stillCurrent(guard, ActingSession::mainView()));
  fakes.openDocument("two");
  EXPECT_FALSE(home->stillCurrent(guard, ActingSession::mainView()));
  // A new guard is taken because the first is already stale; only with a valid one does the check
  // after tearDown() show that the teardown itself ends it.
  ContinuationGuard fresh = home->guard(ActingSession::mainView());
  home->tearDown();
  EXPECT_FALSE(home->stillCurrent(fresh, ActingSession::mainView()));
}

TEST_F(HomeScreenTest, TeardownRunsInOrderAndReadsAnswerLastValues) {
  start();
  fakes.openVault("/vaults/a");
  auto main = fakes.openDocument("main");
  home->setSection(3);
  // Start-up events are dropped so that the list can be compared as a whole: a missing, extra or
  // moved teardown step then fails the comparison.
  fakes.events->clear();
  home->tearDown();
  const std::vector<std::string> order = {
      "dropListEdit",          "cancelIndexing",      "stopSemantic",
      "cancelReminderTimers",  "stopExternalChanges", "removeCommandSource",
      "cancelLifecycleTimers", "closeSearchIndex",    "stopEditorListener"};
  EXPECT_EQ(events(), order);
  EXPECT_TRUE(main->disposed()) << "the acting session is released";
  EXPECT_FALSE(fakes.host->hasLibraryHandler(vardle::bridge::channels::kQuickCapture));
  EXPECT_FALSE(fakes.host->hasLibraryHandler(vardle::bridge::channels::kDeepLinks));

  // Both ways of navigating are tried, the direct setter with 5 and the state change with 6. The
  // container keeps 3, the section set before the teardown.
  home->setSection(5);
  home->navigate([](const state::NavigationState& s) { return s.copyWith({.section = 6}); });
  EXPECT_EQ(fakes.container->read(navigationProvider).section, 3) << "navigation after teardown does nothing";
  // Closing the session in the container changes the state the screen read from, yet root() keeps
  // answering with the value it had at teardown.
  fakes.container->notifier(vaultSessionProvider).close();
  EXPECT_EQ(home->root(), "/vaults/a");
  EXPECT_EQ(home->section(), 3);
  home->error("late");
  EXPECT_NE(home->statusMessage(), "late");
  home->showNotice({"n", "Titel", "Text", {}});
  EXPECT_TRUE(home->notices().notices().empty());
  // 700 s is longer than the 600 s in which a running screen checks reminders 20 times and the
  // backup once, so a timer left behind would add events.
  advance(700s);
  EXPECT_EQ(events(), order) << "no timer fires after teardown";
  home->tearDown();
  EXPECT_EQ(events(), order) << "a second teardown does nothing";
}

// Returns the dialog open over the window, or null when there is none. Pending events are
// processed first so that a dialog just requested is found. The cast is not checked at run time,
// so use this only where the current overlay is a dialog.
ui::DialogRoute* openRoute(QWidget& window) {
  QApplication::processEvents();
  return ui::OverlayRoute::current(&window)
             ? static_cast<ui::DialogRoute*>(ui::OverlayRoute::current(&window))
             : nullptr;
}

TEST_F(HomeScreenTest, QuitWithAFailingSaveAsksUntilRecoveryIsKept) {
  start();
  fakes.openVault("/vaults/a");
  fakes.openDocument("main")->dirty = true;
  fakes.openDocument("second", true);
  // One failing outcome for the save the quit starts and one for the retry, so the dialog has to
  // come up twice.
  fakes.documents->saveOutcomes = {false, false};
  device::AsyncResult<QuitAnswer> answer = home->quitRequested();
  settle();
  ASSERT_NE(openRoute(window()), nullptr);
  EXPECT_EQ(byKey<QWidget>("unsaved-changes-text") != nullptr, true);
  click(byKey<QWidget>("unsaved-retry"));
  settle();
  // The quit stays unanswered while the user is being asked; the retry has only led to the second
  // saveAll and another dialog.
  EXPECT_FALSE(answer.ready());
  EXPECT_EQ(std::count(fakes.events->begin(), fakes.events->end(), "saveAll"), 2);
  ASSERT_NE(openRoute(window()), nullptr) << "asked again while the save keeps failing";
  // Choosing recovery ends the asking: the drafts are protected, the main view's first, and the
  // quit is answered with exit although nothing was saved.
  click(byKey<QWidget>("unsaved-recovery"));
  settle();
  ASSERT_TRUE(answer.ready());
  EXPECT_EQ(answer.get(), QuitAnswer::exit);
  EXPECT_LT(position("protectDraft:main"), position("protectDraft:bound"));
  EXPECT_EQ(fakes.loggedOperations(), std::vector<std::string>{"app_exit/recovery_kept"});
}

// The window went away while the quit's save ran and the save failed: the
// edits it tried to write are kept as recovery drafts before the exit.
TEST_F(HomeScreenTest, QuitKeepsDraftsWhenTheWindowIsGone) {
  start();
  fakes.openVault("/vaults/a");
  fakes.openDocument("main")->dirty = true;
  // Holds the save open, so the screen can be deleted while the quit is still waiting for it.
  fakes.documents->heldSave.emplace();
  device::AsyncResult<QuitAnswer> answer = home->quitRequested();
  EXPECT_TRUE(happened("captureDrafts")) << "captured before the save began";
  delete home;
  // The fixture's destructor deletes home, so the pointer must not keep the deleted screen's
  // address.
  home = nullptr;
  // The screen is gone when the save fails, so no dialog can ask. The drafts captured before the
  // save are written instead, and the answer is ready as soon as fail() returns, without a flush.
  fakes.documents->heldSave->fail(std::make_exception_ptr(std::runtime_error("disk")));
  ASSERT_TRUE(answer.ready());
  EXPECT_EQ(answer.get(), QuitAnswer::exit);
  EXPECT_TRUE(happened("writeCapturedDrafts"));
  EXPECT_EQ(fakes.loggedOperations(), std::vector<std::string>{"app_exit/recovery_kept"});
}

TEST_F(HomeScreenTest, QuitAnswers) {
  start();
  EXPECT_EQ(home->quitRequested().get(), QuitAnswer::exit) << "no vault";
  fakes.openVault("/vaults/a");
  auto main = fakes.openDocument("main");
  EXPECT_EQ(home->quitRequested().get(), QuitAnswer::exit) << "nothing unsaved";
  // A quit with nothing to save writes no log entry; app_exit/saved appears only after the quit
  // that really saved.
  EXPECT_TRUE(fakes.loggedOperations().empty());
  main->dirty = true;
  EXPECT_EQ(home->quitRequested().get(), QuitAnswer::exit) << "the save works";
  EXPECT_EQ(fakes.loggedOperations(), std::vector<std::string>{"app_exit/saved"});

  main->dirty = true;
  fakes.documents->saveOutcomes = {false};
  device::AsyncResult<QuitAnswer> answer = home->quitRequested();
  settle();
  ui::DialogRoute* route = openRoute(window());
  ASSERT_NE(route, nullptr);
  // Escape goes to the focused widget, or to the dialog itself when nothing has the focus.
  QTest::keyClick(focused() ? focused() : route->dialog(), Qt::Key_Escape);
  settle();
  ASSERT_TRUE(answer.ready());
  EXPECT_EQ(answer.get(), QuitAnswer::cancel) << "Escape cancels the quit";

  // The cancelled quit left the document dirty, so another failing save is enough to bring the
  // dialog up again, this time to be left by its cancel button.
  fakes.documents->saveOutcomes = {false};
  answer = home->quitRequested();
  settle();
  click(byKey<QWidget>("unsaved-cancel"));
  settle();
  EXPECT_EQ(answer.get(), QuitAnswer::cancel);
}

// Beginning and ending the busy state rebuild the window (editors and fields
// turn read-only at once and writable again); the indicator that follows
// after 300 ms is a status-only rebuild that reuses the editor.
TEST_F(HomeScreenTest, BusyStateRebuildsAtItsEdgesAndTheIndicatorIsStatusOnlyAfter300Milliseconds) {
  start();
  flush();
  // Rebuilds are counted from this baseline, because start-up has already caused some.
  int rebuildsBefore = fakes.frame->editorRebuilds;
  {
    // The token keeps the operation running until the block's closing brace destroys it, which is
    // why the checks for the idle state come after the block.
    BusyState::Token operation = home->beginOperation();
    flush();
    EXPECT_EQ(fakes.frame->editorRebuilds, rebuildsBefore + 1) << "busy: a full rebuild at once";
    // 299 ms is just below the limit and the further 1 ms reaches it, so the indicator has to
    // appear at exactly 300 ms.
    advance(299ms);
    flush();
    EXPECT_FALSE(home->busyShown());
    advance(1ms);
    flush();
    EXPECT_TRUE(home->busyShown());
    EXPECT_EQ(fakes.frame->editorRebuilds, rebuildsBefore + 1) << "the indicator: status-only";
    EXPECT_TRUE(byKey<QLabel>("status-line")->text().contains(" · Vorgang 00000001"));
    // A second operation begins and ends inside the first. Only the change between none and some
    // running counts as an edge, so the total stays at one rebuild for the start and reaches two
    // when the first operation ends.
    BusyState::Token overlapping = home->beginOperation();
    overlapping.end();
    flush();
    EXPECT_EQ(fakes.frame->editorRebuilds, rebuildsBefore + 1) << "no edge while another runs";
    EXPECT_TRUE(home->busy()) << "the first to end does not clear it";
    EXPECT_TRUE(home->readOnly());
  }
  flush();
  EXPECT_FALSE(home->busyShown());
  EXPECT_EQ(fakes.frame->editorRebuilds, rebuildsBefore + 2) << "idle again: a full rebuild";
}

// A notice shows its title and text as written: "a<b und b>c" whole and an
// image tag as its characters.
TEST_F(HomeScreenTest, NoticesShowTheirTextsAsWritten) {
  start();
  home->showNotice({"m", "a<b und b>c", "<img src=\"x.png\"> <b>fett</b>", {}});
  flush();
  QWidget* card = byKey<QWidget>("notice-m");
  ASSERT_NE(card, nullptr);
  std::vector<std::string> texts;
  for (const QLabel* label : card->findChildren<QLabel*>()) {
    // A QLabel starts with Qt::AutoText, which guesses whether its text is markup and would render
    // the tags. Each label on the card has to be set to plain text for the characters to appear.
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    texts.push_back(label->text().toStdString());
  }
  EXPECT_NE(std::find(texts.begin(), texts.end(), "a<b und b>c"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "<img src=\"x.png\"> <b>fett</b>"), texts.end());
}

TEST_F(HomeScreenTest, NoticesKeepThreeAndEscapeClosesOnlyItsCard) {
  start();
  // Four notices are shown and three are kept, so the oldest, "a", is dropped when "d" arrives.
  for (const char* id : {"a", "b", "c", "d"})
    home->showNotice({id, "Erinnerung", std::string("Text ") + id, {}});
  flush();
  EXPECT_EQ(window().findChild<QWidget*>("notice-a"), nullptr);
  QWidget* cardB = byKey<QWidget>("notice-b");
  ASSERT_NE(cardB, nullptr);
  QWidget* layer = byKey<QWidget>("notice-layer");
  EXPECT_EQ(layer->width(), 340);
  EXPECT_EQ(layer->y(), 56);
  // QRect::right() is x + width - 1, so the extra 1 gives the true margin. In a screen 1000 wide,
  // the 340 wide layer would start at 644, right() would be 983, and 1000 - 983 - 1 = 16.
  EXPECT_EQ(home->width() - layer->geometry().right() - 1, 16);
  EXPECT_LT(byKey<QWidget>("notice-d")->y(), cardB->y()) << "newest first";

  cardB->setFocus();
  QTest::keyClick(cardB, Qt::Key_Escape);
  flush();
  // Only "b" had the focus, so Escape leaves "c" and "d". Adding "r" next makes three again and
  // pushes nothing out, which keeps "c" there for its close button further down.
  EXPECT_EQ(home->notices().notices().size(), 2u);
  EXPECT_EQ(home->notices().find("b"), nullptr);

  bool closedFirst = false;
  home->showNotice(
      {"r", "Erinnerung", "Zahnarzt", {{"Öffnen", [&] { closedFirst = !home->notices().find("r"); }}}});
  flush();
  QList<ui::MButton*> buttons = byKey<QWidget>("notice-r")->findChildren<ui::MButton*>();
  ASSERT_EQ(buttons.size(), 1);
  click(buttons.front());
  flush();
  EXPECT_TRUE(closedFirst) << "the notice closes before its action runs";
  click(byKey<QWidget>("notice-close-c"));
  flush();
  EXPECT_EQ(home->notices().find("c"), nullptr);
}

TEST_F(HomeScreenTest, F6CyclesThePanesWhileAVaultIsOpen) {
  start();
  bindCatalogueKeys();
  home->setFocus();
  flush();
  pressF6();
  EXPECT_EQ(focused(), home) << "without a vault F6 does nothing";
  fakes.openVault("/vaults/a");
  // Five presses for four panes: the last entry checks that the cycle wraps round to the toolbar.
  const char* cycle[] = {"toolbar-entry", "sidebar-entry", "content-entry", "document-content",
                         "toolbar-entry"};
  for (const char* key : cycle) {
    pressF6();
    ASSERT_NE(focused(), nullptr);
    EXPECT_EQ(focused()->objectName().toStdString(), key);
  }
}

// F6 has one binding, the catalogue's: a profile that moves "focus.nextPane"
// to F7 leaves F6 without effect.
TEST_F(HomeScreenTest, F6FollowsTheShortcutProfile) {
  start();
  bindCatalogueKeys([](device::ShortcutProfile& profile) {
    // The three false values leave out the modifiers, so plain F7 is bound. The profile is changed
    // before the key layer gets its table, so F6 is never bound in this test.
    profile.assign("focus.nextPane",
                   device::KeyCombo{device::logicalIdOf(device::NamedKey::f7), false, false, false});
  });
  fakes.openVault("/vaults/a");
  home->setFocus();
  flush();
  pressF6();
  EXPECT_EQ(focused(), home);
  QTest::keyClick(home, Qt::Key_F7);
  flush();
  ASSERT_NE(focused(), nullptr);
  EXPECT_EQ(focused()->objectName().toStdString(), "toolbar-entry");
}

TEST_F(HomeScreenTest, KeyboardReturnsToTheShortcutLayerAfterADialogCloses) {
  start();
  bindCatalogueKeys();
  fakes.openVault("/vaults/a");
  // A text field outside the dialog takes the focus first, so the dialog has a widget to return it
  // to when it closes.
  auto* field = new QLineEdit(byKey<QWidget>("content-column"));
  field->show();
  field->setFocus();
  flush();
  ui::DialogRoute* route = ui::showMDialog(home, [](ui::DialogRoute& r) {
    ui::MDialog::Options options;
    options.title = "Test";
    auto* inside = new QPushButton("inside");
    inside->setObjectName("inside");
    options.content = inside;
    return new ui::MDialog(std::move(options), r);
  });
  settle();
  byKey<QWidget>("inside")->setFocus();
  flush();
  // The field the dialog would give the focus back to goes away meanwhile,
  // as in a rebuilt pane.
  delete field;
  // Nothing has the focus now while the dialog is still open. The home screen must not take it, or
  // the keyboard would leave the dialog.
  byKey<QWidget>("inside")->clearFocus();
  flush();
  EXPECT_NE(focused(), home) << "not reclaimed while a dialog is open";
  route->requestClose();
  settle();
  flush();
  // With the field deleted there is nowhere to return the focus to, so the home screen takes it.
  // Otherwise no widget would pass key presses to the shortcut layer.
  EXPECT_EQ(focused(), home);
  pressF6();
  ASSERT_NE(focused(), nullptr);
  EXPECT_EQ(focused()->objectName(), "toolbar-entry") << "a window shortcut works next";
}

// Qt Widgets reports no frame timings: the home screen times its own
// refresh and the paint that follows.
class SlowFrame final : public WindowFrame {
 public:
  SlowFrame(std::shared_ptr<WindowFrame> inner, ui::ManualTimeSource& clock)
      : inner_(std::move(inner)), clock_(clock) {}
  void build(HomeScreen& home, const Panes& panes) override { inner_->build(home, panes); }
  // Does the real refresh and then moves the manual clock on, so the refresh seems to have taken
  // buildMs without any waiting.
  void refresh(HomeScreen& home, const Refresh& refresh) override {
    inner_->refresh(home, refresh);
    clock_.advance(buildMs);
  }
  std::chrono::milliseconds buildMs{0};

 private:
  std::shared_ptr<WindowFrame> inner_;
  // A reference, so the clock has to outlive the frame.
  ui::ManualTimeSource& clock_;
};

TEST_F(HomeScreenTest, SlowFramesAreLoggedOnlyWithOpenTiming) {
  for (bool timing : {false, true}) {
    // Each round has its own fakes, because a container accepts only one home screen and the log
    // has to start empty.
    HomeFakes local;
    if (timing) local.environment["VD_OPEN_TIMING"] = "1";
    auto slow = std::make_shared<SlowFrame>(local.frame, clock());
    HomeDependencies deps = local.dependencies();
    deps.frame = slow;
    auto* screen = new HomeScreen(std::move(deps), &window());
    screen->resize(window().size());
    screen->show();
    showWindow();
    flush();
    flush();
    // 50 ms is still within the limit and 51 ms is over it, so two refreshes give one log entry.
    // Its raster part is 0 because only refresh() moves the clock, not the paint that follows.
    for (int ms : {50, 51}) {
      slow->buildMs = std::chrono::milliseconds(ms);
      screen->setState();
      flush();
      flush();
    }
    std::vector<std::string> expected;
    if (timing) expected = {"slow_frame/ok/ui51_raster0"};
    EXPECT_EQ(local.loggedOperations(), expected) << (timing ? "VD_OPEN_TIMING=1" : "unset");
    // The screen is not stored in the fixture's home, so it is deleted here, before the local
    // fakes it uses go out of scope.
    delete screen;
  }
}

TEST_F(HomeScreenTest, OneHomeScreenPerContainer) {
  start();
  // Deleting the screen does not free its container: a second one on the same fakes is still
  // refused, with a StateError.
  delete home;
  home = nullptr;
  EXPECT_THROW(HomeScreen(fakes.dependencies(), &window()), vardle::StateError);
}

TEST_F(HomeScreenTest, LeavingTextInputTellsTheHostOnce) {
  int calls = 0;
  // Set before start() so that no call is missed. Every call is answered, but only
  // keyboardToWindow is counted.
  fakes.host->setHostHandler(vardle::bridge::channels::kAppMenu,
                             [&](const vardle::bridge::MethodCall& call, vardle::bridge::Answer answer) {
                               if (call.method == "keyboardToWindow") ++calls;
                               answer(vardle::bridge::ChannelReply::answer());
                             });
  start();
  auto* one = new QLineEdit(byKey<QWidget>("content-column"));
  auto* two = new QLineEdit(byKey<QWidget>("content-column"));
  one->show();
  two->show();
  one->setFocus();
  flush();
  // Going from one text field to another is not leaving text input, so the host hears nothing
  // until the focus reaches the sidebar.
  two->setFocus();
  flush();
  EXPECT_EQ(calls, 0);
  byKey<QWidget>("sidebar-entry")->setFocus();
  flush();
  EXPECT_EQ(calls, 1);
}

TEST_F(HomeScreenTest, HistoryThroughTheHomeScreen) {
  start();
  fakes.openVault("/vaults/a");
  fakes.openDocument("a");
  // The place does not change between the calls, yet each one adds a point. 101 points meet the
  // limit of 100, so one is dropped.
  for (int i = 0; i < 101; ++i)
    home->rememberNavigationPoint();
  EXPECT_EQ(home->history().backStack().size(), 100u);
  // Stands in for opening a document: it opens the one named by the history point and completes at
  // once, so the result of moveHistory can be read directly.
  fakes.documents->open = [&](const NavigationPoint& p) {
    fakes.openDocument(p.documentId);
    return device::AsyncResult<void>::completed();
  };
  fakes.openDocument("b");
  home->setSection(3);
  home->setSelectedPersonId("p");
  flush();
  // Stores document "b" with section 3 and person "p". The next lines change all three, so going
  // back has to restore each of them, and the place left, "c", goes onto the forward stack.
  home->rememberNavigationPoint();
  fakes.openDocument("c");
  home->setSection(0);
  home->setSelectedPersonId(std::nullopt);
  flush();
  EXPECT_TRUE(home->moveHistory(HistoryDirection::back).get());
  EXPECT_EQ(home->section(), 3);
  EXPECT_EQ(home->navigation().personId, "p");
  EXPECT_EQ(home->history().forwardStack().back().documentId, "c");

  fakes.documents->open = nullptr;  // the document is gone
  // A copy to compare with afterwards: a move whose document can't be opened must return false and
  // leave both stacks as they were.
  auto back = home->history().backStack();
  EXPECT_FALSE(home->moveHistory(HistoryDirection::back).get());
  EXPECT_EQ(home->history().backStack(), back);
  EXPECT_EQ(home->history().forwardStack().size(), 1u);
}

}  // namespace
}  // namespace qavro::home

namespace qavro::home {
namespace {

TEST_F(HomeScreenTest, AppearanceReachesTheQuickCapturePanelWhenItChanges) {
  std::vector<vardle::Json> sent;
  fakes.host->setHostHandler(vardle::bridge::channels::kQuickCapture,
                             [&](const vardle::bridge::MethodCall& call, vardle::bridge::Answer answer) {
                               if (call.method == "appearance") sent.push_back(call.argument);
                               answer(vardle::bridge::ChannelReply::answer());
                             });
  start();
  ASSERT_EQ(sent.size(), 1u) << "the first refresh sends it";
  EXPECT_EQ(sent[0].asObject().find("dark")->asBool(), false);
  // The scale and the colours equal what the first refresh sent, so nothing is sent again. Below,
  // a change of either one alone is enough for another message.
  home->pushAppearance(1.0);
  EXPECT_EQ(sent.size(), 1u) << "unchanged";
  useAppearance({.dark = true});
  home->pushAppearance(1.0);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].asObject().find("dark")->asBool(), true);
  EXPECT_NE(sent[1].asObject().find("surface")->asInt(), sent[0].asObject().find("surface")->asInt());
  home->pushAppearance(1.15);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_DOUBLE_EQ(sent[2].asObject().find("scale")->asNumber(), 1.15);
}

}  // namespace
}  // namespace qavro::home

namespace qavro::home {
namespace {

TEST_F(HomeScreenTest, SectionsGraphAndFocusChecks) {
  start();
  home->goToSection(4);
  EXPECT_EQ(home->section(), 0) << "no vault: nothing happens";
  fakes.openVault("/vaults/a");
  fakes.openDocument("a");
  home->goToSection(4);
  flush();
  EXPECT_EQ(home->section(), 4);
  home->goToSection(7);
  EXPECT_TRUE(happened("openGlobalSearch")) << "section 7 opens the global search";
  home->goToSection(0);
  flush();
  // Jumping into the graph remembers the place left, section 0. The single entry also shows that
  // the goToSection calls before it added no history points.
  home->showInGraph("object-1");
  EXPECT_EQ(home->section(), 9);
  EXPECT_EQ(home->navigation().graphCenter, "object-1");
  ASSERT_EQ(home->history().backStack().size(), 1u);
  EXPECT_EQ(home->history().backStack().back().section, 0);

  // An operation finishing later may move the focus only while it is
  // unclaimed: the user's own field keeps it.
  QWidget* search = byKey<QWidget>("sidebar-entry");
  search->setFocus();
  flush();
  EXPECT_FALSE(home->focusUnclaimed());
  // Focus on the widget passed in does not count as claimed, so an operation can name the widget
  // it started from and still move the focus on.
  EXPECT_TRUE(home->focusUnclaimed(search));
  home->setFocus();
  flush();
  EXPECT_TRUE(home->focusUnclaimed());
}

TEST_F(HomeScreenTest, MemoryPressureReleasesAndLogs) {
  std::optional<std::string> pressure = "some avg10=0.00 avg60=0.00 avg300=0.00 total=0\n";
  HomeDependencies deps = fakes.dependencies();
  // The lambda reads the variable by reference, so changing the text later changes what the next
  // check sees. The screen is built directly instead of through start() because these two
  // dependencies have to be replaced first.
  deps.readMemoryPressure = [&] { return pressure; };
  int imageReleases = 0;
  deps.releaseImageCaches = [&] { ++imageReleases; };
  home = new HomeScreen(std::move(deps), &window());
  // The text has the form of Linux's memory pressure file. avg10 rises from 0 to 40 after the
  // screen was built, and the check within the next 10 s releases memory once.
  pressure = "some avg10=40.00 avg60=0.00 avg300=0.00 total=0\n";
  advance(10s);
  EXPECT_TRUE(happened("releaseMemory"));
  EXPECT_EQ(imageReleases, 1);
  EXPECT_EQ(fakes.loggedOperations(), std::vector<std::string>{"memory_pressure/ok"});
}

TEST_F(HomeScreenTest, TheWindowCommandsNavigateOnlyWithAVaultOpen) {
  HomeScreen& screen = start();
  CommandTable table;
  // The vector has to stay alive for the whole test, since its registrations keep the commands in
  // the table.
  const auto registrations = registerWindowCommands(table, screen, table);
  table.run("navigation.section3");
  EXPECT_EQ(screen.section(), 0) << "without a vault the keys do nothing";
  fakes.openVault("/vaults/a");
  struct Case {
    const char* command;
    int section;
    bool inboxOnly;
  };
  // The cases build on one another: view.inboxOnly leaves section 9 for section 0 with the filter
  // on, and running it again turns the filter off while the section stays 0.
  for (const Case& c : {Case{"navigation.section3", 3, false}, Case{"navigation.section9", 9, false},
                        Case{"view.inboxOnly", 0, true}, Case{"view.inboxOnly", 0, false},
                        Case{"navigation.section0", 0, false}}) {
    table.run(c.command);
    EXPECT_EQ(screen.navigation().section, c.section) << c.command;
    EXPECT_EQ(screen.navigation().inboxOnly, c.inboxOnly) << c.command;
  }
  table.run("navigation.section7");
  EXPECT_EQ(screen.section(), 0) << "the search section opens through the global search";
  EXPECT_TRUE(table.has("navigation.back") && table.has("focus.nextPane") && table.has("search.global"));
}

}  // namespace
}  // namespace qavro::home
