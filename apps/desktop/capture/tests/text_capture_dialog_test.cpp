/*
 * Operates the dialog with key presses and clicks while the test controls both hooks. The preview
 * hook answers at once and records each request; the submit hook leaves an open promise in
 * pending, so a test can look at the locked dialog before it completes the reply. open() must come
 * first, as it installs the hooks and shows the widgets that the other helpers look up by key.
 */
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <optional>
#include <string>
#include <vector>

#include "desktop_capture/text_capture_dialog.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/live_text.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui_testing/harness.h"

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment, so it is not deleted here.
static auto* const captureUiEnvironment =
    ::testing::AddGlobalTestEnvironment(new qavro::ui::testing::UiEnvironment);

namespace qavro::capture {
namespace {

using vardle::Json;

class TextCaptureDialogTest : public ui::testing::UiTest {
 protected:
  // The window must be on screen, as the tests ask for focus and for isVisible(), which is false
  // inside a hidden window.
  TextCaptureDialogTest() { showWindow(); }

  // Texts with "!" cannot be stored; everything else previews as "line: " and the text.
  TextCaptureHooks hooks() {
    return {
        .preview =
            [this](const std::string& kind, const std::string& text) {
              // Kind and text in one string, so a test can compare the whole sequence of requests.
              previews.push_back(kind + " " + text);
              if (text.find('!') != std::string::npos) return CapturePreview{.message = "kein Datum"};
              return CapturePreview{.message = "line: " + text, .confirmation = "token " + text};
            },
        .submit =
            [this](const std::string& kind, const std::string& text, const std::string& token) {
              submits.push_back(kind + " " + text + " / " + token);
              // Each submit replaces the promise, so completing pending answers the latest submit.
              pending.emplace();
              return pending->result();
            },
    };
  }

  void open(const std::string& kind) {
    closed = showTextCapture(&window(), kind, hooks());
    settle();
  }
  QLineEdit* editor(const char* key) { return byKey<ui::MTextField>(key)->findChild<QLineEdit*>(); }
  void type(const char* key, const QString& text) {
    // Sends one key at a time, so a word of three letters gives three changes of the field.
    QTest::keyClicks(editor(key), text);
    flush();
  }
  QString line() { return byKey<ui::MLiveText>("text-capture-message")->liveText(); }
  bool lineShown() { return byKey<ui::MLiveText>("text-capture-message")->isVisible(); }
  bool exampleShown() { return byKey<QLabel>("text-capture-example")->isVisible(); }
  ui::MButton* create() { return byKey<ui::MButton>("text-capture-create"); }

  std::vector<std::string> previews, submits;
  // Empty until the first submit; completing it earlier would be an error in the test.
  std::optional<device::AsyncPromise<Json>> pending;
  std::optional<device::AsyncResult<void>> closed;
};

TEST_F(TextCaptureDialogTest, EveryChangeIsPreviewedAndClearingShowsTheExampleAgain) {
  open("task");
  EXPECT_TRUE(exampleShown());
  EXPECT_FALSE(lineShown());
  EXPECT_FALSE(create()->isEnabled());
  EXPECT_TRUE(editor("new-task-title")->hasFocus()) << "the field is focused when the dialog opens";
  EXPECT_EQ(editor("new-task-title")->maxLength(), 600);
  EXPECT_EQ(byKey<ui::MTextField>("new-task-title")->parentWidget()->width(), 420);
  type("new-task-title", "Ein");
  // Each keystroke is previewed with the text so far, not just the finished word.
  EXPECT_EQ(previews, (std::vector<std::string>{"task E", "task Ei", "task Ein"}));
  EXPECT_EQ(line(), "line: Ein");
  EXPECT_TRUE(lineShown());
  EXPECT_FALSE(exampleShown());
  EXPECT_TRUE(create()->isEnabled());
  EXPECT_EQ(editor("new-task-title")->accessibleDescription(), "line: Ein")
      << "the line reaches a screen reader";
  for (int i = 0; i < 3; ++i)
    QTest::keyClick(editor("new-task-title"), Qt::Key_Backspace);
  flush();
  EXPECT_FALSE(lineShown());
  EXPECT_TRUE(exampleShown());
  EXPECT_FALSE(create()->isEnabled());
  // Three previews from typing plus two from deleting, for "Ei" and "E". The third Backspace
  // empties the field, which is not previewed.
  EXPECT_EQ(previews.size(), 5u);
  type("new-task-title", "   ");
  EXPECT_EQ(previews.size(), 5u) << "blank text is not previewed";
  EXPECT_FALSE(create()->isEnabled());
}

TEST_F(TextCaptureDialogTest, WithoutATokenNeitherButtonNorEnterSubmits) {
  open("appointment");
  EXPECT_EQ(editor("new-appointment-title")->maxLength(), 2000);
  // Searches the window directly because the label is expected to be absent.
  EXPECT_TRUE(window().findChildren<QLabel*>("text-capture-example").isEmpty()) << "no example for meetings";
  // "Termin" had a token until the "!" arrived, so this also shows that a refused preview takes
  // the earlier token away.
  type("new-appointment-title", "Termin!");
  EXPECT_EQ(line(), "kein Datum");
  EXPECT_FALSE(create()->isEnabled());
  // Enter reaches the submit code without the button, so the missing token alone has to stop it.
  QTest::keyClick(editor("new-appointment-title"), Qt::Key_Return);
  flush();
  EXPECT_TRUE(submits.empty());
}

TEST_F(TextCaptureDialogTest, ASubmitDisablesTheDialogAndAFailureKeepsItOpen) {
  open("task");
  type("new-task-title", "Anrufen");
  QTest::keyClick(editor("new-task-title"), Qt::Key_Return);
  flush();
  ASSERT_EQ(submits, std::vector<std::string>{"task Anrufen / token Anrufen"});
  EXPECT_FALSE(byKey<ui::MTextField>("new-task-title")->isEnabled());
  EXPECT_FALSE(byKey<ui::MButton>("text-capture-cancel")->isEnabled());
  EXPECT_FALSE(create()->isEnabled());
  // Tries both ways of submitting while the first reply is still open; neither may add a second
  // entry.
  QTest::keyClick(editor("new-task-title"), Qt::Key_Return);
  click(create());
  flush();
  EXPECT_EQ(submits.size(), 1u) << "nothing more while saving";

  // This failure brings no token, so the next click has to reuse "token Anrufen".
  pending->complete(Json::object({{"ok", Json(false)}, {"message", Json("Speichern fehlgeschlagen.")}}));
  flush();
  EXPECT_EQ(line(), "Speichern fehlgeschlagen.");
  EXPECT_TRUE(create()->isEnabled()) << "the old token remains";
  EXPECT_TRUE(byKey<ui::MTextField>("new-task-title")->isEnabled());
  click(create());
  flush();
  ASSERT_EQ(submits.size(), 2u);
  // This failure brings a new token; the text in the field stays, and only the token of the third
  // submit differs.
  pending->complete(Json::object({{"ok", Json(false)},
                                  {"confirmation", Json("token neu")},
                                  {"message", Json("Erfassung hat sich geändert.")}}));
  flush();
  EXPECT_EQ(line(), "Erfassung hat sich geändert.");
  click(create());
  flush();
  ASSERT_EQ(submits.size(), 3u);
  EXPECT_EQ(submits.back(), "task Anrufen / token neu") << "the new interpretation is submitted";
  // Two failed answers must not have completed the caller's result; only closing does.
  EXPECT_FALSE(closed->ready());
  pending->complete(Json::object({{"ok", Json(true)}, {"message", Json("Anrufen")}}));
  settle();
  EXPECT_TRUE(closed->ready());
  // The field is gone from the window, so the dialog was removed and not merely hidden.
  EXPECT_TRUE(window().findChildren<ui::MTextField*>("new-task-title").isEmpty());
}

TEST_F(TextCaptureDialogTest, TheBarrierKeepsItOpenAndEscapeCloses) {
  open("task");
  type("new-task-title", "Anrufen");
  // The route receives the click itself; the point near its corner lies beside the card.
  auto* route = ui::OverlayRoute::current(&window());
  ASSERT_NE(route, nullptr);
  click(route, Qt::LeftButton, QPoint(4, 4));
  settle();
  EXPECT_FALSE(closed->ready());
  // The typed text had a token, yet Escape has to drop it without a submit.
  QTest::keyClick(editor("new-task-title"), Qt::Key_Escape);
  settle();
  EXPECT_TRUE(closed->ready());
  EXPECT_TRUE(submits.empty());
}

TEST_F(TextCaptureDialogTest, CancelClosesWithoutStoring) {
  open("appointment");
  // Text that could be stored, so the empty submit list below is owed to the cancel button and not
  // to a missing token.
  type("new-appointment-title", "Termin morgen");
  click(byKey<ui::MButton>("text-capture-cancel"));
  settle();
  EXPECT_TRUE(closed->ready());
  EXPECT_TRUE(submits.empty());
}

}  // namespace
}  // namespace qavro::capture
