// The host's quick capture against a fake application side and fake key
// grabs: the channel methods of the shortcut settings (all-or-nothing grabs,
// refusals, recording, what is stored), the Wayland road, and the panel's
// order of previews and saves, its closing and its drafts per kind.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <deque>
#include <set>

#include "desktop_host/quick_capture.h"
#include "desktop_ui_testing/harness.h"
#include "vardle_platform_bridge/native_bridges.h"
#include "vardle_storage/file_system/file_system.h"

namespace qavro::host {
namespace {

using vardle::Json;
using vardle::bridge::ChannelReply;
using vardle::bridge::MethodCall;
using CaptureKind = quick_capture::Kind;
namespace channels = vardle::bridge::channels;

// Grabs that succeed unless their keysym is held by "another client".
class FakeQuickKeys final : public GlobalHotKeys {
 public:
  // Kept apart from the fake because QuickCapture owns the fake and takes it along when it is
  // destroyed. The test holds the other reference, so it can look at the grabs after the capture
  // is gone, and keys held elsewhere stay held across a restart.
  struct State {
    std::map<int, settings::HotKey> grabbed;
    std::set<std::uint32_t> heldElsewhere;
    std::optional<std::string> reason;
    std::function<void(int)> pressed;
    int focusTaken = 0;
    int focusReturned = 0;
  };
  explicit FakeQuickKeys(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::optional<std::string> unavailableReason() const override { return state_->reason; }
  // Only the keysym is compared, so a held 'x' is refused under every mask. A refusal leaves the
  // grabs made before it in place; taking those back is up to the caller through releaseAll, which
  // is what the all-or-nothing tests observe.
  bool grab(int id, const settings::HotKey& key) override {
    if (state_->reason || state_->heldElsewhere.count(key.keysym)) return false;
    state_->grabbed[id] = key;
    return true;
  }
  void releaseAll() override { state_->grabbed.clear(); }
  // Stored in the shared state so that a test can play the key press itself; calling it before a
  // capture has set it throws std::bad_function_call.
  void setPressed(std::function<void(int)> pressed) override { state_->pressed = std::move(pressed); }
  void rememberFocus() override { ++state_->focusTaken; }
  void returnFocus() override { ++state_->focusReturned; }

 private:
  std::shared_ptr<State> state_;
};

// One request held back by holdApplicationCalls. Method and argument are copied because the
// handler gets the MethodCall by reference, and the answer is moved in so that it can be given at
// a moment the test chooses.
struct PendingCall {
  std::string method;
  Json argument;
  vardle::bridge::Answer answer;
};

class QuickCaptureTest : public ui::testing::UiTest {
 protected:
  void SetUp() override {
    ui::testing::UiTest::SetUp();
    settingsFile_ = folder_.filePath("quick-capture.json").toStdString();
  }
  // The capture goes before the base class tears down; left to the member's destructor, it would
  // outlive that TearDown.
  void TearDown() override {
    capture_.reset();
    ui::testing::UiTest::TearDown();
  }

  // Reset capture_ before calling this a second time. The assignment builds the new object before
  // it destroys the old one, and both share keys_, so the old one's release would clear the new
  // one's grabs. The pointer is read through a callback, so a test may move pointer_ after the
  // start.
  void start() {
    capture_ = std::make_unique<QuickCapture>(QuickCaptureSetup{
        .channels = host_,
        .keys = std::make_unique<FakeQuickKeys>(keys_),
        .files = vardle::FileSystem::posix(),
        .settingsFile = settingsFile_,
        .pointer = [this] { return pointer_; },
    });
  }
  // The application answers later, by hand.
  void holdApplicationCalls() {
    // Previews and submits both arrive here, in the order they were sent. Without this handler a
    // preview counts as unavailable.
    host_->setLibraryHandler(channels::kQuickCapture,
                             [this](const MethodCall& call, vardle::bridge::Answer answer) {
                               pending_.push_back({call.method, call.argument, std::move(answer)});
                             });
  }
  // Only for methods that answer before invoke returns, since the callback writes into a local
  // variable. A missing answer is recorded as a failure and replaced by noHandler, so that the
  // test can go on without reading an empty optional.
  ChannelReply call(const std::string& method, Json argument = Json()) {
    std::optional<ChannelReply> reply;
    host_->invoke(channels::kQuickCapture, {method, std::move(argument)},
                  [&reply](ChannelReply answer) { reply = std::move(answer); });
    EXPECT_TRUE(reply) << method;
    return reply.value_or(ChannelReply::noHandler());
  }
  // All three bindings share mask 12 and one label, so the keysym alone sets them apart. Passing
  // 't' for the document makes it a duplicate of the task; 'x' gives a key that a test can mark as
  // held elsewhere.
  Json saveOf(bool enabled, std::uint32_t document = 'n') {
    auto key = [](std::uint32_t keysym) {
      return Json::object({{"key", Json(static_cast<long long>(keysym))},
                           {"modifiers", Json(12)},
                           {"label", Json("Strg+Alt+X")}});
    };
    return Json::object(
        {{"enabled", Json(enabled)},
         {"bindings",
          Json::object({{"task", key('t')}, {"appointment", key('e')}, {"document", key(document)}})}});
  }
  // The kind's number is the id of its grab: 1 task, 2 appointment, 3 document. The callback runs
  // whether or not that id is grabbed.
  void press(CaptureKind kind) { keys_->pressed(static_cast<int>(kind)); }
  // Finds the widget by its object name, so renaming it in the panel breaks these helpers. Asking
  // for the panel also builds it if it does not exist yet.
  QLineEdit* input() const { return capture_->panel()->findChild<QLineEdit*>("quick-capture-input"); }
  QPushButton* save() const { return capture_->panel()->findChild<QPushButton*>("quick-capture-save"); }
  QString preview() const { return capture_->panel()->preview(); }
  QString symbol() const { return capture_->panel()->findChild<QLabel*>("quick-capture-icon")->text(); }
  void typeText(const QString& text) { QTest::keyClicks(input(), text); }
  // Hands out the oldest request first. The early return keeps front() off an empty deque, and the
  // blank call it gives has no answer function to call.
  PendingCall take() {
    EXPECT_FALSE(pending_.empty());
    if (pending_.empty()) return {};
    PendingCall first = std::move(pending_.front());
    pending_.pop_front();
    return first;
  }
  // The token in "confirmation" is what a later submit sends back, and Save stays disabled until
  // one has arrived.
  static void answerPreview(PendingCall& call, const std::string& message, const std::string& token) {
    call.answer(
        ChannelReply::answer(Json::object({{"message", Json(message)}, {"confirmation", Json(token)}})));
  }

  QTemporaryDir folder_;
  std::string settingsFile_;
  std::shared_ptr<vardle::bridge::InProcessHost> host_ = std::make_shared<vardle::bridge::InProcessHost>();
  std::shared_ptr<FakeQuickKeys::State> keys_ = std::make_shared<FakeQuickKeys::State>();
  QPoint pointer_{200, 150};
  std::deque<PendingCall> pending_;
  // Declared last so that it is destroyed first, while the host, the key state and the pointer it
  // uses still exist.
  std::unique_ptr<QuickCapture> capture_;
};

TEST_F(QuickCaptureTest, AFirstLaunchIsOffWithTheDefaultsAndGrabsNothing) {
  start();
  EXPECT_FALSE(capture_->enabled());
  EXPECT_FALSE(capture_->registrationFailed());
  EXPECT_TRUE(keys_->grabbed.empty());
  const ChannelReply settings = call("shortcutSettings");
  ASSERT_EQ(settings.kind(), ChannelReply::Kind::value);
  EXPECT_EQ(settings.value()["platform"].asString(), "linux");
  // With nothing stored, the bindings in force are the defaults themselves.
  EXPECT_EQ(settings.value()["bindings"], settings.value()["defaults"]);
  EXPECT_EQ(settings.value()["bindings"]["task"]["label"].asString(), "Strg+Alt+Umschalt+T");
  // The entry is left out while keys can be grabbed; it appears as false when there is a reason
  // why they cannot.
  EXPECT_FALSE(settings.value().find("available"));
  // A method that the channel does not know is answered with noHandler and not with an error.
  EXPECT_EQ(call("store").kind(), ChannelReply::Kind::noHandler);
}

TEST_F(QuickCaptureTest, SavingGrabsAllThreeStoresThemAndAStartReadsThemBack) {
  start();
  EXPECT_EQ(call("saveShortcuts", saveOf(true)).kind(), ChannelReply::Kind::value);
  EXPECT_EQ(keys_->grabbed.size(), 3u);
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(settingsFile_)));
  capture_.reset();
  EXPECT_TRUE(keys_->grabbed.empty()) << "the grabs end with the object";
  start();
  EXPECT_TRUE(capture_->enabled());
  // 12 comes from saveOf, while the default mask is 13, so this value can only have been read from
  // the file.
  EXPECT_EQ(keys_->grabbed.at(1).modifiers, 12u);
  // Switched off: nothing grabbed, stored off.
  EXPECT_EQ(call("saveShortcuts", saveOf(false)).kind(), ChannelReply::Kind::value);
  EXPECT_TRUE(keys_->grabbed.empty());
  // The restart shows that switching off was stored too; otherwise the earlier save would come
  // back switched on.
  capture_.reset();
  start();
  EXPECT_FALSE(capture_->enabled());
}

TEST_F(QuickCaptureTest, BadSaveArgumentsChangeNothingAndKeepARecordingOn) {
  start();
  ASSERT_EQ(call("saveShortcuts", saveOf(true)).kind(), ChannelReply::Kind::value);
  // Recording lets go of all grabs, because X delivers a grabbed combination to the client that
  // holds the grab and the window with the focus would not see it.
  call("recordShortcut", Json(true));
  EXPECT_TRUE(keys_->grabbed.empty());
  // The document gets 't' with mask 12, the same combination as the task. The refusal carries a
  // code and an empty message.
  const ChannelReply duplicate = call("saveShortcuts", saveOf(true, 't'));
  EXPECT_EQ(duplicate.kind(), ChannelReply::Kind::error);
  EXPECT_EQ(duplicate.code(), "invalidShortcuts");
  EXPECT_EQ(duplicate.message(), "");
  EXPECT_EQ(call("saveShortcuts", Json("everything")).code(), "invalidShortcuts");
  EXPECT_TRUE(capture_->recording());
  // The end of the recording grabs the last accepted set again, so id 3 is 'n' and not the 't' of
  // the refused save.
  call("recordShortcut", Json(false));
  EXPECT_EQ(keys_->grabbed.size(), 3u);
  EXPECT_EQ(keys_->grabbed.at(3).keysym, std::uint32_t('n'));
}

TEST_F(QuickCaptureTest, AKeyHeldElsewhereAnswersUnavailableAndThePreviousKeysAreGrabbedAgain) {
  start();
  ASSERT_EQ(call("saveShortcuts", saveOf(true)).kind(), ChannelReply::Kind::value);
  // Marked as held only now, so that the first save gets its keys and there is a previous set to
  // go back to.
  keys_->heldElsewhere.insert('x');
  // 't' and 'e' could be grabbed and only 'x' fails, yet the whole new set is given up. The flag
  // below stays false because it speaks of the keys in force, and those are grabbed again.
  const ChannelReply refused = call("saveShortcuts", saveOf(true, 'x'));
  EXPECT_EQ(refused.code(), "unavailableShortcut");
  EXPECT_FALSE(capture_->registrationFailed());
  ASSERT_EQ(keys_->grabbed.size(), 3u);
  EXPECT_EQ(keys_->grabbed.at(3).keysym, std::uint32_t('n'));
  EXPECT_EQ(capture_->bindings().at(CaptureKind::document).keysym, std::uint32_t('n'));

  // Held at start: nothing grabbed at all (no half registration), and it says so.
  keys_->heldElsewhere.insert('n');
  capture_.reset();
  start();
  EXPECT_TRUE(keys_->grabbed.empty());
  EXPECT_TRUE(capture_->registrationFailed());
  EXPECT_EQ(call("shortcutSettings").value()["registrationFailed"], Json(true));
}

TEST_F(QuickCaptureTest, RecordingTwiceThenOnceOffGrabsAgainAndKeepsThePanelShut) {
  start();
  ASSERT_EQ(call("saveShortcuts", saveOf(true)).kind(), ChannelReply::Kind::value);
  call("recordShortcut", Json(true));
  // Recording is a state and not a count: two calls to switch it on are undone by a single call to
  // switch it off.
  call("recordShortcut", Json(true));
  // Calls show directly, as no key is grabbed during a recording; the panel has to stay shut on
  // this road too.
  capture_->show(CaptureKind::task);
  EXPECT_FALSE(capture_->panel()->isVisible());
  call("recordShortcut", Json(false));
  EXPECT_EQ(keys_->grabbed.size(), 3u);
}

TEST_F(QuickCaptureTest, WithoutAnXConnectionNothingIsGrabbedAndTheReasonIsReported) {
  // Built by hand instead of through start(), because this case needs the real key grabs and not
  // the fake.
  capture_ = std::make_unique<QuickCapture>(QuickCaptureSetup{
      .channels = host_, .keys = systemHotKeys(), .files = {}, .settingsFile = settingsFile_, .pointer = {}});
  EXPECT_EQ(call("saveShortcuts", saveOf(true)).code(), "unavailableShortcut");
  // With no connection there is no earlier set of grabs to fall back on, so here the flag is set,
  // unlike after a save refused for a key held elsewhere. The refused settings are not written to
  // disk.
  EXPECT_TRUE(capture_->registrationFailed());
  const Json settings = call("shortcutSettings").value();
  EXPECT_EQ(settings["available"], Json(false));
  EXPECT_EQ(settings["registrationFailed"], Json(true));
  EXPECT_EQ(settings["reason"].asString(), kNoGlobalKeysReason);
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(settingsFile_)));
}

TEST_F(QuickCaptureTest, AHotKeyOpensThePanelForItsKindBesideThePointerAndTakesTheFocus) {
  start();
  ASSERT_EQ(call("saveShortcuts", saveOf(true)).kind(), ChannelReply::Kind::value);
  // Set before the key press, so that a preview wrongly requested for the empty input would show
  // up in pending_.
  holdApplicationCalls();
  press(CaptureKind::task);
  QuickCapturePanel* panel = capture_->panel();
  ASSERT_TRUE(panel->isVisible());
  // The panel opens 10 pixels to the right of and below the pointer: (200, 150) becomes (210,
  // 160).
  EXPECT_EQ(panel->pos(), QPoint(210, 160));
  EXPECT_EQ(panel->width(), 430);
  EXPECT_GE(save()->width(), 92);
  EXPECT_GE(save()->height(), 30);
  EXPECT_EQ(panel->findChild<QLabel*>("quick-capture-heading")->text(), "Neue Aufgabe");
  EXPECT_FALSE(symbol().isEmpty());
  EXPECT_FALSE(save()->isEnabled());
  EXPECT_TRUE(pending_.empty()) << "an empty input asks for nothing";
  EXPECT_EQ(keys_->focusTaken, 1);
  // A second hot key brings it forward; the kind stays.
  press(CaptureKind::document);
  EXPECT_EQ(capture_->kind(), CaptureKind::task);
  QTest::keyClick(input(), Qt::Key_Escape);
  EXPECT_FALSE(panel->isVisible());
  EXPECT_EQ(keys_->focusReturned, 1);

  // At the right edge of the screen the panel's right edge lies on it.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // Ten pixels further right would leave the screen, so the panel is moved left until its edge
  // fits. QRect::right() is the last column inside the rectangle, hence the comparison of two
  // right() values without an offset.
  pointer_ = QPoint(area.right(), area.top() + 20);
  press(CaptureKind::appointment);
  EXPECT_EQ(panel->geometry().right(), area.right());
  EXPECT_EQ(panel->findChild<QLabel*>("quick-capture-heading")->text(), "Neuer Termin");
  EXPECT_FALSE(symbol().isEmpty());
  EXPECT_FALSE(panel->findChild<QPushButton*>("quick-capture-close")->text().isEmpty());
}

TEST_F(QuickCaptureTest, OnlyTheLatestOfFiftyPreviewsCountsWhateverTheOrderOfTheirReplies) {
  start();
  holdApplicationCalls();
  capture_->show(CaptureKind::task);
  // Each letter changes the text and sends a preview request of its own, so fifty letters leave
  // fifty requests waiting.
  for (int i = 0; i < 50; ++i)
    typeText("a");
  ASSERT_EQ(pending_.size(), 50u);
  EXPECT_EQ(pending_.back().argument.dump(),
            Json::object({{"kind", Json("task")}, {"text", Json(std::string(50, 'a'))}}).dump());
  // Copied into a vector so that the requests can be answered by index, out of their order.
  std::vector<PendingCall> calls(pending_.begin(), pending_.end());
  pending_.clear();
  // The newest reply, index 49, comes first and the older ones follow from 48 down to 0. An
  // implementation that let the last arrival win would end with "stale 0" and the token "old".
  answerPreview(calls.back(), "Aufgabe latest", "t-latest");
  for (int i = 48; i >= 0; --i)
    answerPreview(calls[std::size_t(i)], "stale " + std::to_string(i), "old");
  EXPECT_EQ(preview(), "Aufgabe latest");
  EXPECT_EQ(capture_->confirmation(), "t-latest");
  EXPECT_TRUE(save()->isEnabled());
}

TEST_F(QuickCaptureTest, ReturnBeforeTheTokenSubmitsWhenItArrivesAndASuccessClearsTheDraft) {
  start();
  holdApplicationCalls();
  capture_->show(CaptureKind::task);
  typeText("abc");
  // No token has arrived yet, so Return only notes the wish to save; the submit follows with the
  // answer.
  QTest::keyClick(input(), Qt::Key_Return);
  EXPECT_TRUE(capture_->submitWhenReady());
  // Typing "abc" made three requests, for "a", "ab" and "abc". Only the last one matches the text,
  // so the other two are dropped without an answer.
  PendingCall latest = std::move(pending_.back());
  pending_.clear();
  answerPreview(latest, "Aufgabe abc", "tok");
  // The submit is sent from within the preview's answer, so it is already waiting here.
  PendingCall submit = take();
  EXPECT_EQ(submit.method, "submit");
  EXPECT_EQ(submit.argument["confirmation"].asString(), "tok");
  EXPECT_TRUE(capture_->saving());
  EXPECT_FALSE(input()->isEnabled());
  // Sent to the panel because the input is disabled during the save and would not take the key.
  QTest::keyClick(capture_->panel(), Qt::Key_Escape);
  capture_->dismissPanel();
  EXPECT_TRUE(capture_->panel()->isVisible()) << "no closing while saving";
  // Only a map whose "ok" is true counts as saved; that closes the panel and empties the draft of
  // this kind.
  submit.answer(ChannelReply::answer(Json::object({{"ok", Json(true)}, {"message", Json("Gespeichert")}})));
  EXPECT_FALSE(capture_->panel()->isVisible());
  // The next task starts empty.
  capture_->show(CaptureKind::task);
  EXPECT_EQ(input()->text(), "");
  EXPECT_EQ(preview(), "");
  EXPECT_FALSE(save()->isEnabled());
}

TEST_F(QuickCaptureTest, EscapeKeepsAQueuedSaveAndTheCloseButtonCancelsIt) {
  start();
  holdApplicationCalls();
  capture_->show(CaptureKind::task);
  typeText("x");
  QTest::keyClick(input(), Qt::Key_Return);
  // Escape hides the panel but leaves the queued save alone, so the answer below still sets off
  // the submit.
  QTest::keyClick(input(), Qt::Key_Escape);
  EXPECT_FALSE(capture_->panel()->isVisible());
  PendingCall first = take();
  answerPreview(first, "Aufgabe x", "t1");
  EXPECT_EQ(take().method, "submit") << "sent though the panel is hidden";

  // The first capture is destroyed before start() builds the next, and its leftover requests are
  // cleared so that take() cannot return one of them.
  capture_ = nullptr;
  pending_.clear();
  start();
  holdApplicationCalls();
  capture_->show(CaptureKind::task);
  typeText("y");
  QTest::keyClick(input(), Qt::Key_Return);
  QTest::mouseClick(capture_->panel()->findChild<QPushButton*>("quick-capture-close"), Qt::LeftButton);
  EXPECT_FALSE(capture_->panel()->isVisible());
  // The preview was requested before the close button was clicked; its late token must not revive
  // the cancelled save.
  PendingCall second = take();
  answerPreview(second, "Aufgabe y", "t2");
  EXPECT_TRUE(pending_.empty()) << "nothing sent after the close button";
}

TEST_F(QuickCaptureTest, DraftsStayPerKindAndOnlySpacesAskForNothing) {
  start();
  holdApplicationCalls();
  capture_->show(CaptureKind::task);
  typeText("   ");
  // With only spaces there is nothing to preview, so Return must not queue a save that would wait
  // for a token.
  QTest::keyClick(input(), Qt::Key_Return);
  EXPECT_TRUE(pending_.empty());
  EXPECT_FALSE(capture_->submitWhenReady());
  typeText("Anruf");
  capture_->dismissPanel();
  capture_->show(CaptureKind::document);
  EXPECT_EQ(input()->text(), "");
  EXPECT_EQ(input()->placeholderText(), "Titel der Notiz");
  EXPECT_FALSE(symbol().isEmpty()) << "the note's symbol is in the icon font";
  typeText("Idee");
  capture_->dismissPanel();
  capture_->show(CaptureKind::task);
  // The draft is kept as typed, with its three leading spaces; blanks matter only for the decision
  // whether to ask for a preview.
  EXPECT_EQ(input()->text(), "   Anruf");
  capture_->dismissPanel();
  capture_->show(CaptureKind::document);
  EXPECT_EQ(input()->text(), "Idee");
}

TEST_F(QuickCaptureTest, FailedSavesShowTheirMessageAndKeepOrReplaceTheToken) {
  start();
  holdApplicationCalls();
  capture_->show(CaptureKind::appointment);
  typeText("Termin");
  PendingCall previewCall = std::move(pending_.back());
  pending_.clear();
  answerPreview(previewCall, "Termin morgen", "t1");
  struct Case {
    const char* name;
    ChannelReply reply;
    QString shown;
    std::string tokenAfter;
  };
  // The rows build on each other, because the token lives on from one to the next. The first two
  // failures keep "t1", the third brings "t2" with its new interpretation, and the last keeps
  // that. Reordering the rows changes the expected tokens.
  const Case cases[] = {
      {"an error", ChannelReply::error("capture_failed", "disk"),
       "Speichern fehlgeschlagen. Bitte erneut versuchen.", "t1"},
      {"not a map", ChannelReply::answer(Json("saved")), "Speichern fehlgeschlagen. Bitte erneut versuchen.",
       "t1"},
      {"changed interpretation",
       ChannelReply::answer(Json::object(
           {{"ok", Json(false)}, {"message", Json("Jetzt übermorgen")}, {"confirmation", Json("t2")}})),
       "Jetzt übermorgen", "t2"},
      {"no handler", ChannelReply::noHandler(), "Speichern fehlgeschlagen. Bitte erneut versuchen.", "t2"},
  };
  for (const Case& one : cases) {
    // The click works only if the row before left Save enabled, so each failure has to unlock the
    // panel again.
    QTest::mouseClick(save(), Qt::LeftButton);
    PendingCall submit = take();
    ASSERT_EQ(submit.method, "submit") << one.name;
    submit.answer(one.reply);
    EXPECT_EQ(preview(), one.shown) << one.name;
    EXPECT_EQ(capture_->confirmation(), one.tokenAfter) << one.name;
    EXPECT_TRUE(save()->isEnabled()) << one.name;
    EXPECT_TRUE(input()->isEnabled()) << one.name;
    EXPECT_TRUE(capture_->panel()->isVisible()) << one.name;
  }
}

TEST_F(QuickCaptureTest, WithoutTheApplicationSideThePreviewIsUnavailableInThePanelsLanguage) {
  start();
  // No handler is set at this point, so the request finds no application side.
  capture_->show(CaptureKind::task);
  typeText("Einkaufen");
  EXPECT_EQ(preview(), "Vorschau nicht verfügbar. Ist ein Wissensordner geöffnet?");
  EXPECT_FALSE(save()->isEnabled());
  // The message already shown changes its language without a new request. The call without an
  // argument further down switches back to German.
  call("language", Json(true));
  EXPECT_EQ(preview(), "Preview unavailable. Is a knowledge folder open?");
  EXPECT_EQ(capture_->panel()->findChild<QLabel*>("quick-capture-heading")->text(), "New task");
  call("language");
  EXPECT_FALSE(capture_->english());
  // An error or an answer that is not a map counts the same; a queued save is dropped.
  holdApplicationCalls();
  typeText("!");
  QTest::keyClick(input(), Qt::Key_Return);
  take().answer(ChannelReply::answer(Json::array({Json("x")})));
  EXPECT_FALSE(capture_->submitWhenReady());
  EXPECT_EQ(preview(), "Vorschau nicht verfügbar. Ist ein Wissensordner geöffnet?");
  // Replies after the object is gone are dropped.
  typeText("?");
  PendingCall late = take();
  // The answer function is still held by the test when the capture is gone. Calling it then must
  // do nothing; there is no value to check, a crash would be the failure.
  capture_.reset();
  answerPreview(late, "late", "t");
}

// The panel is built when first needed, not at start. A capture whose panel
// is first needed by a hot key after the application set its appearance and
// language opens the same panel, drawn alike, as a capture whose panel was
// built right at construction, and the channel answers alike before either.
TEST_F(QuickCaptureTest, APanelBuiltOnItsFirstHotKeyMatchesOneBuiltAtStart) {
  // Each capture gets its own host and key state, so that the focus counts and the answers of the
  // two do not mix.
  struct Capture {
    std::shared_ptr<vardle::bridge::InProcessHost> host = std::make_shared<vardle::bridge::InProcessHost>();
    std::shared_ptr<FakeQuickKeys::State> keys = std::make_shared<FakeQuickKeys::State>();
    std::unique_ptr<QuickCapture> capture;
    std::vector<std::string> answers;
  };
  // (A panel built at start keeps the window background of its first look
  // when a new one arrives before it is first shown; the look here leaves
  // the surface as it is.)
  const Json look = Json::object({{"accent", Json(0x336699)},
                                  {"text", Json(0x1A2B3C)},
                                  {"field", Json(0xE4ECF4)},
                                  {"muted", Json(0x708090)},
                                  {"scale", Json(1.25)}});
  // The panel, if wanted early, is built before appearance and language are sent. One capture thus
  // applies them to an existing panel, while the other has to remember them until its panel is
  // built.
  auto begin = [&](Capture& one, bool panelAtStart) {
    one.capture = std::make_unique<QuickCapture>(QuickCaptureSetup{
        .channels = one.host,
        .keys = std::make_unique<FakeQuickKeys>(one.keys),
        .files = vardle::FileSystem::posix(),
        .pointer = [this] { return pointer_; },
    });
    if (panelAtStart) one.capture->panel();
    for (const auto& [method, argument] : std::vector<std::pair<std::string, Json>>{
             {"appearance", look}, {"language", Json(true)}, {"shortcutSettings", Json()}}) {
      one.host->invoke(channels::kQuickCapture, {method, argument}, [&one](const ChannelReply& reply) {
        one.answers.push_back(reply.kind() == ChannelReply::Kind::value ? reply.value().dump() : "?");
      });
    }
  };
  Capture atStart;
  Capture onDemand;
  begin(atStart, true);
  begin(onDemand, false);
  // Has to be asked before panel() is called on this capture, since that call would build the
  // panel.
  EXPECT_FALSE(onDemand.capture->panelBuilt()) << "nothing at start builds the panel";
  EXPECT_EQ(onDemand.answers, atStart.answers);
  // Each panel opened, seen and closed in turn, so that each is seen with the focus.
  struct Seen {
    QRect geometry;
    QStringList texts;
    QImage image;
  };
  // Shortcuts are off in both captures, so the key callback is called directly. Geometry, texts
  // and image are taken while the panel is visible; the closing comes afterwards and gives the
  // focus back before the other panel opens.
  auto open = [](Capture& one) {
    one.keys->pressed(static_cast<int>(CaptureKind::appointment));
    EXPECT_TRUE(one.capture->panelBuilt());
    QuickCapturePanel* panel = one.capture->panel();
    EXPECT_TRUE(panel->isVisible());
    Seen seen{.geometry = panel->geometry(),
              .texts = {panel->findChild<QLabel*>("quick-capture-heading")->text(),
                        panel->findChild<QLabel*>("quick-capture-icon")->text(),
                        panel->findChild<QLineEdit*>("quick-capture-input")->placeholderText()},
              .image = panel->grab().toImage()};
    one.capture->dismissPanel();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(one.keys->focusTaken, 1);
    EXPECT_EQ(one.keys->focusReturned, 1);
    return seen;
  };
  const Seen early = open(atStart);
  const Seen late = open(onDemand);
  EXPECT_EQ(late.geometry, early.geometry);
  EXPECT_EQ(late.texts, early.texts);
  EXPECT_EQ(late.texts.value(0), "New appointment") << "in the language set before the panel existed";
  EXPECT_TRUE(late.image == early.image) << "drawn alike";
}

TEST_F(QuickCaptureTest, SaveTakesTheAccentOnceAPreviewBringsAToken) {
  start();
  holdApplicationCalls();
  call("appearance",
       Json::object({{"accent", Json(0x336699)}, {"field", Json(0xEEEEEE)}, {"dark", Json(false)}}));
  capture_->show(CaptureKind::task);
  // Takes a point 4 pixels in from the button's left edge at half its height, to hit the fill and
  // not the label. The grabbed image is in device pixels, so the point is multiplied by the pixel
  // ratio.
  auto pixelOfSave = [this] {
    QPushButton* button = save();
    const QImage image = capture_->panel()->grab().toImage();
    const QPoint inside = button->mapTo(capture_->panel(), QPoint(4, button->height() / 2));
    return QColor(image.pixel(inside * image.devicePixelRatio()));
  };
  // Without a token the button is disabled and filled with the field colour.
  EXPECT_EQ(pixelOfSave(), QColor(0xEE, 0xEE, 0xEE));
  typeText("Einkaufen");
  PendingCall latest = std::move(pending_.back());
  pending_.clear();
  answerPreview(latest, "Aufgabe ohne Fälligkeit", "t");
  EXPECT_EQ(pixelOfSave(), QColor(0x33, 0x66, 0x99));
}

TEST_F(QuickCaptureTest, ALongPreviewShowsThreeLinesAndThePanelGrowsDownToTheScreensBottomAtMost) {
  start();
  holdApplicationCalls();
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  pointer_ = QPoint(area.left() + 50, area.top() + 40);
  capture_->show(CaptureKind::task);
  QuickCapturePanel* panel = capture_->panel();
  const QRect before = panel->geometry();
  typeText("x");
  // Four runs of 60 letters and three spaces, 243 characters, meant to need more room than the
  // label may take.
  const std::string fourLines = std::string(60, 'a') + " " + std::string(60, 'b') + " " +
                                std::string(60, 'c') + " " + std::string(60, 'd');
  PendingCall first = take();
  answerPreview(first, fourLines, "t");
  const auto* label = panel->findChild<QLabel*>("quick-capture-preview");
  // The limit follows from the label's own font, so it holds whatever font or scale is in use.
  EXPECT_LE(label->height(), QFontMetrics(label->font()).lineSpacing() * 3);
  EXPECT_EQ(panel->y(), before.y()) << "the top edge stays";
  EXPECT_GT(panel->height(), before.height());
  const int grown = panel->height();

  // Opened at the bottom: the panel stops at the bottom of the screen.
  capture_->dismissPanel();
  // Five pixels above the bottom there is no room below the pointer, so the panel already opens
  // with its lower edge on the screen's last row.
  pointer_ = QPoint(area.left() + 50, area.bottom() - 5);
  capture_->show(CaptureKind::appointment);
  EXPECT_EQ(panel->geometry().bottom(), area.bottom());
  typeText("y");
  PendingCall second = take();
  answerPreview(second, fourLines, "t");
  // The same message gives the same height as before. As the bottom edge stays where it was, the
  // panel has grown upwards this time.
  EXPECT_EQ(panel->height(), grown);
  EXPECT_EQ(panel->geometry().bottom(), area.bottom());
}

TEST_F(QuickCaptureTest, ColoursDropTheirAlphaByteAndScalesAreClampedToHalfToThree) {
  start();
  // The top byte 0xFF is the alpha and is dropped; 33, 66 and 99 remain as red, green and blue.
  const long long argb = 0xFF336699LL;
  call("appearance", Json::object({{"accent", Json(argb)}, {"scale", Json(40.0)}, {"dark", Json(true)}}));
  EXPECT_EQ(capture_->look().accent, QColor(0x33, 0x66, 0x99));
  EXPECT_DOUBLE_EQ(capture_->look().scale, 3.0);
  EXPECT_TRUE(capture_->look().dark);
  // 40.0 was cut to 3.0 above, and 0.1 is raised to 0.5 here. Each entry is judged alone: the
  // scale is taken although the accent beside it has the wrong type.
  call("appearance", Json::object({{"scale", Json(0.1)}, {"accent", Json("red")}}));
  EXPECT_DOUBLE_EQ(capture_->look().scale, 0.5);
  EXPECT_EQ(capture_->look().accent, QColor(0x33, 0x66, 0x99))
      << "an accent of another type keeps the current";
  // An argument that is not a map still gets an ordinary answer, whereas "saveShortcuts" replies
  // to one with an error.
  EXPECT_EQ(call("appearance", Json("dark")).kind(), ChannelReply::Kind::value);
}

}  // namespace
}  // namespace qavro::host
