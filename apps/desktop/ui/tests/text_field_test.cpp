/*
 * Checks the text field by its painted outline, its text limits and callbacks, its heights and its
 * caret. The outline and caret tests read pixels from the shown window, so focus and appearance
 * have to be set before a colour is sampled. Typing goes through key events to the inner editor,
 * because text set by code is not reported to onChanged. The caret tests also step the clock to
 * see it blink.
 */
#include "desktop_ui/text_field.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyleHints>
#include <QTest>
#include <QVBoxLayout>

#include "desktop_ui_testing/harness.h"

namespace qavro::ui {
namespace {

using testing::colorNear;

class TextFieldTest : public testing::UiTest {
 protected:
  TextFieldTest() {
    layout_ = new QVBoxLayout(&window());
    layout_->setAlignment(Qt::AlignTop);
  }
  // The layout hands the field to the window, which deletes it; tests keep only a borrowed
  // pointer.
  MTextField* add(MTextField::Options options) {
    auto* field = new MTextField(std::move(options));
    layout_->addWidget(field);
    return field;
  }
  // Samples at half the height of the box, not of the whole widget, so a note line below does not
  // shift the spot. A growing x walks from the outline into the fill.
  QColor edge(MTextField* field, int x) { return pixel(field, QPoint(x, field->boxRect().height() / 2)); }
  QColor background() { return pixel(&window(), QPoint(window().width() - 2, window().height() - 2)); }

  QVBoxLayout* layout_;
};

TEST_F(TextFieldTest, OutlineFollowsFocusAndError) {
  auto* plain = add({.hint = "Name"});
  auto* error = add({.hint = "Name", .errorText = "Name is taken", .helpText = "Never shown"});
  showWindow();
  // Unfocused: 1 px field line, then the field fill.
  EXPECT_TRUE(colorNear(edge(plain, 0), QColor(0xCDD3E0)));
  EXPECT_TRUE(colorNear(edge(plain, 1), QColor(Qt::white)));
  EXPECT_TRUE(colorNear(edge(error, 0), QColor(0xBA1A1A)));

  // With the focus the outline grows from one pixel to two, so the fill begins at x = 2 where it
  // began at x = 1 before.
  plain->editor()->setFocus();
  EXPECT_TRUE(plain->hasEditorFocus());
  EXPECT_TRUE(colorNear(edge(plain, 0), QColor(0x4864DC)));
  EXPECT_TRUE(colorNear(edge(plain, 1), QColor(0x4864DC)));
  EXPECT_TRUE(colorNear(edge(plain, 2), QColor(Qt::white)));

  // Focusing this field takes the focus from the plain one, whose outline must then return to its
  // resting colour.
  error->editor()->setFocus();
  EXPECT_TRUE(colorNear(edge(error, 1), QColor(0xBA1A1A))) << "the error outline stays while focused";
  EXPECT_TRUE(colorNear(edge(plain, 0), QColor(0xCDD3E0)));
  // The note line shows the error, not the help text.
  EXPECT_GT(error->height(), error->boxRect().height());
}

TEST_F(TextFieldTest, BorderlessShowsNothingUntilFocused) {
  auto* field = add({.hint = "Filter", .borderless = true});
  showWindow();
  EXPECT_TRUE(colorNear(edge(field, 0), background()));
  // Three pixels in would already be fill on an ordinary field; here the background shows through
  // until the focus brings both outline and fill.
  EXPECT_TRUE(colorNear(edge(field, 3), background()));
  field->editor()->setFocus();
  EXPECT_TRUE(colorNear(edge(field, 0), QColor(0x4864DC)));
  EXPECT_TRUE(colorNear(edge(field, 3), QColor(Qt::white)));
}

TEST_F(TextFieldTest, HighContrastAndDisabledOutlines) {
  // The appearance is set before the fields are created and drawn, so the first sample already
  // shows the high contrast colours.
  useAppearance({.dark = true, .highContrast = true});
  auto* field = add({.hint = "Name"});
  auto* disabled = add({.hint = "Name", .enabled = false});
  showWindow();
  EXPECT_TRUE(colorNear(edge(field, 0), QColor(Qt::white)));
  EXPECT_TRUE(colorNear(edge(disabled, 0), QColor(0xC9CFDC)));
  EXPECT_EQ(disabled->editor()->isEnabled(), false);
  EXPECT_EQ(disabled->focusPolicy(), Qt::NoFocus);
}

TEST_F(TextFieldTest, KeepsTypedTextAndStopsAtMaxLength) {
  QStringList changes;
  auto* field = add({.text = "ab", .onChanged = [&](const QString& t) { changes << t; }, .maxLength = 4});
  showWindow();
  EXPECT_EQ(field->text(), QStringLiteral("ab"));
  auto* editor = qobject_cast<QLineEdit*>(field->editor());
  ASSERT_NE(editor, nullptr);
  editor->setFocus();
  // Puts the cursor at the end without selecting, so the keys append to "ab". Of "cdef" only c and
  // d fit within the limit of 4.
  editor->end(false);
  QTest::keyClicks(editor, "cdef");
  EXPECT_EQ(field->text(), QStringLiteral("abcd"));
  EXPECT_EQ(changes.back(), QStringLiteral("abcd"));

  field->setText("set by code");
  EXPECT_EQ(changes.back(), QStringLiteral("abcd")) << "only the user's edits are reported";

  // This field reports to the same list, so the last entry staying "abcd" shows that setting text
  // by code is silent for several lines too.
  auto* multi = add({.onChanged = [&](const QString& t) { changes << t; }, .maxLines = 3, .maxLength = 3});
  multi->setText("xy");
  EXPECT_EQ(changes.back(), QStringLiteral("abcd"));
  multi->setText(QString());
  auto* plain = qobject_cast<QPlainTextEdit*>(multi->editor());
  ASSERT_NE(plain, nullptr);
  plain->setFocus();
  // QPlainTextEdit has no length limit of its own, so the field has to enforce it: of six typed
  // characters three remain.
  QTest::keyClicks(plain, "abcdef");
  EXPECT_EQ(multi->text(), QStringLiteral("abc"));
}

TEST_F(TextFieldTest, EnterSubmitsAndKeepsFocusWhileMultiLineTakesNewLines) {
  QString submitted;
  auto* field = add({.onSubmitted = [&](const QString& t) { submitted = t; }});
  // A maximum of 0 lines also gives a multi-line editor, where Return is part of the text and does
  // not submit.
  auto* multi = add({.maxLines = 0});
  showWindow();
  field->editor()->setFocus();
  QTest::keyClicks(field->editor(), "done");
  QTest::keyClick(field->editor(), Qt::Key_Return);
  EXPECT_EQ(submitted, QStringLiteral("done"));
  EXPECT_TRUE(field->editor()->hasFocus());

  multi->editor()->setFocus();
  QTest::keyClicks(multi->editor(), "a");
  QTest::keyClick(multi->editor(), Qt::Key_Return);
  QTest::keyClicks(multi->editor(), "b");
  EXPECT_EQ(multi->text(), QStringLiteral("a\nb"));
}

// The window is not shown here, as the name is set on the inner editor without any painting or
// layout.
TEST_F(TextFieldTest, AccessibleNameIsLabelElseHint) {
  auto* hinted = add({.hint = "Search notes"});
  auto* labelled = add({.hint = "Search notes", .label = "Query"});
  EXPECT_EQ(hinted->editor()->accessibleName(), QStringLiteral("Search notes"));
  EXPECT_EQ(labelled->editor()->accessibleName(), QStringLiteral("Query"));
}

TEST_F(TextFieldTest, HeightsFollowPaddingAndLines) {
  auto* normal = add({});
  auto* dense = add({.dense = true});
  auto* four = add({.maxLines = 4});
  // 13 px at line height 1.3 is a 17 px line.
  EXPECT_EQ(normal->sizeHint().height(), 17 + 14);
  // Padding is counted once for the field and not per line: 31 px for one line, 27 px when dense
  // and 4 * 17 + 14 = 82 px for four lines.
  EXPECT_EQ(dense->sizeHint().height(), 17 + 10);
  EXPECT_EQ(four->sizeHint().height(), 4 * 17 + 14);
}

}  // namespace
}  // namespace qavro::ui

namespace qavro::ui {
namespace {

class CaretTest : public testing::UiTest {
 protected:
  // The columns of the editor that hold a pixel in the accent colour.
  std::vector<int> accentColumns(MTextField* field) {
    // One picture serves all the pixels, so every column is judged at the same moment of the
    // blinking.
    const QImage image = grabWindow();
    // geometry() is relative to the editor's parent but is used below as a position in the field,
    // which fits as long as the editor is a direct child of it. Staying inside the editor also
    // keeps the focused outline, which has the same accent colour, out of the result.
    const QRect editor = field->editor()->geometry();
    std::vector<int> columns;
    for (int x = editor.left(); x < editor.right(); ++x) {
      for (int y = editor.top(); y < editor.bottom(); ++y) {
        // The wide tolerance of 40 admits blended edge pixels, as a strip of about 1.5 px cannot
        // fill whole columns. One match is enough, so a column is listed once.
        if (testing::colorNear(pixel(image, field, QPoint(x, y)), QColor(0x4864DC), 40)) {
          columns.push_back(x);
          break;
        }
      }
    }
    return columns;
  }
};

TEST_F(CaretTest, TheCaretIsAnAccentStripThatBlinksOnTheKitClock) {
  auto* layout = new QVBoxLayout(&window());
  layout->setAlignment(Qt::AlignTop);
  auto* single = new MTextField({.text = "Haus"});
  auto* multi = new MTextField({.text = "Zeile", .maxLines = 3});
  layout->addWidget(single);
  layout->addWidget(multi);
  showWindow();
  EXPECT_TRUE(accentColumns(single).empty()) << "no caret without the focus";

  for (MTextField* field : {single, multi}) {
    field->editor()->setFocus();
    flush();
    const std::vector<int> on = accentColumns(field);
    ASSERT_FALSE(on.empty()) << "the caret is drawn in the accent colour";
    EXPECT_LE(on.size(), 3u) << "about 1.5 px wide";
    // cursorFlashTime() covers a full cycle of on and off, so half of it leads from the visible
    // phase into the hidden one.
    advance(std::chrono::milliseconds(QGuiApplication::styleHints()->cursorFlashTime() / 2));
    EXPECT_TRUE(accentColumns(field).empty()) << "blinked off";
    // Typing shows it at once.
    QTest::keyClicks(field->editor(), "a");
    EXPECT_FALSE(accentColumns(field).empty());
  }
}

}  // namespace
}  // namespace qavro::ui
