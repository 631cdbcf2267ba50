/*
 * Drives the name, web link, guide and help dialogs and the file drop area as real widgets, and
 * checks what they hand to their callbacks. A dialog test opens the dialog over the fixture's
 * window, calls settle() before looking widgets up by object name, then clicks or types, settles
 * again and reads the recorded answer. The callbacks write to locals of the test through
 * references, so an answer can be checked right after the step that caused it. The drop area test
 * instead sends Qt events straight to the widget and needs no window.
 */
#include "desktop_ui/shell_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/toggles.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::ui {
namespace {

// The window is shown in the constructor because a child of a hidden window reports isVisible() as
// false, which would spoil the visibility checks.
class ShellDialogsTest : public testing::UiTest {
 protected:
  ShellDialogsTest() { showWindow(); }

  // The field must exist, since its editor is reached without a check. The cast gives null when
  // the editor is not a QLineEdit, as with the QPlainTextEdit of a multi-line field.
  QLineEdit* line(const QString& key) { return qobject_cast<QLineEdit*>(byKey<MTextField>(key)->editor()); }
  // A widget that does not exist and one that is hidden both give false, so a test need not know
  // whether a dialog removes a part or only hides it.
  bool shown(const QString& key) {
    auto* widget = window().findChild<QWidget*>(key);
    return widget && widget->isVisible();
  }
};

TEST_F(ShellDialogsTest, TheNameDialogAnswersTheTextAsTypedAndRefusesAnEightyFirstCharacter) {
  // The outer optional tells whether the callback ran at all, the inner one whether it brought a
  // text or none.
  std::optional<std::optional<QString>> answer;
  showNameDialog(&window(),
                 {.title = "Anzeigename ändern",
                  .text = "Alt",
                  .confirmLabel = "Umbenennen",
                  .fieldKey = "recent-vault-name",
                  .note = "Nur auf diesem Gerät; der Ordner bleibt unverändert."},
                 [&](std::optional<QString> text) { answer = text; });
  settle();
  QLineEdit* field = line("recent-vault-name");
  ASSERT_TRUE(field);
  EXPECT_EQ(field->selectedText(), "Alt") << "the initial text is wholly selected";
  // Eighty characters are put in by code, so the typed y would be the eighty-first and must leave
  // the length unchanged.
  field->setText(QString(80, 'x'));
  QTest::keyClick(field, Qt::Key_Y);
  EXPECT_EQ(field->text().size(), kNameDialogMaxLength);
  // The two leading spaces and the trailing one would be lost if the dialog trimmed the text, so
  // the answer has to come back with them.
  field->setText("  Neuer Name ");
  click(byKey<MButton>("name-dialog-confirm"));
  settle();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->value_or("-"), "  Neuer Name ");
}

TEST_F(ShellDialogsTest, EnterSubmitsTheNameAndEscapeAnswersNone) {
  // Both dialogs write to one list, so its size of 2 also shows that neither answered twice.
  std::vector<std::optional<QString>> answers;
  const auto record = [&](std::optional<QString> text) { answers.push_back(text); };
  // No fieldKey is given here, and the field is then found under "name-dialog-field".
  showNameDialog(&window(), {.title = "Name", .text = "A", .confirmLabel = "OK"}, record);
  settle();
  QTest::keyClick(line("name-dialog-field"), Qt::Key_Return);
  settle();
  showNameDialog(&window(), {.title = "Name", .text = "B", .confirmLabel = "OK"}, record);
  settle();
  // The field still holds "B" at this point; the answer must be none and not that text.
  QTest::keyClick(line("name-dialog-field"), Qt::Key_Escape);
  settle();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], QString("A"));
  EXPECT_EQ(answers[1], std::nullopt);
}

TEST_F(ShellDialogsTest, TheWebLinkDialogsNoteFollowsTheCurrentAddressAndAnEmptyFieldIsAnswered) {
  struct Case {
    QString current;
    QString note;
  };
  // Without a current address the note names the accepted schemes; with one it explains that
  // leaving the field empty removes the link.
  for (const Case& c :
       {Case{"", "http, https oder mailto"}, Case{"https://example.org", "Leer lassen entfernt den Link"}}) {
    std::optional<std::optional<QString>> answer;
    showWebLinkDialog(&window(), c.current, [&](std::optional<QString> text) { answer = text; });
    settle();
    auto* field = byKey<MTextField>("web-link-address");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), c.current);
    EXPECT_EQ(webLinkNote(c.current), c.note);
    field->setText(QString());
    click(byKey<MButton>("web-link-apply"));
    settle();
    ASSERT_TRUE(answer.has_value());
    // value_or("-") keeps the two outcomes apart: a cancelled dialog would give "-", while
    // applying the emptied field gives the empty text.
    EXPECT_EQ(answer->value_or("-"), QString()) << "an empty field answers the empty text";
  }
}

TEST_F(ShellDialogsTest, TheGuideShowsTheActionOfTheShownTopicOnlyAndAnswersIt) {
  std::optional<std::optional<std::string>> answer;
  // The first value is the topic shown on opening, and the pairs give the action label for each
  // topic that has one. Organize and vault are not in the list, so the button has nothing to offer
  // there.
  showGettingStartedDialog(&window(), {"notes", {{"notes", "Neue Notiz"}, {"tasks", "Neue Aufgabe"}}, true},
                           [&](std::optional<std::string> topic) { answer = topic; });
  settle();
  // This pointer is used again after each change of topic, so the test relies on one button that
  // is relabelled and hidden, not built anew.
  auto* action = byKey<MButton>("guide-action");
  ASSERT_TRUE(action);
  EXPECT_TRUE(action->isVisible());
  EXPECT_EQ(action->label(), "Neue Notiz");
  EXPECT_EQ(byKey<QLabel>("guide-heading")->text(), "Erst schreiben, später einordnen");
  click(byKey<MChip>("guide-topic-organize"));
  settle();
  EXPECT_FALSE(action->isVisible()) << "no caller offers an action for organize";
  click(byKey<MChip>("guide-topic-vault"));
  settle();
  EXPECT_FALSE(shown("guide-example")) << "the vault topic has no example";
  click(byKey<MChip>("guide-topic-tasks"));
  settle();
  EXPECT_TRUE(shown("guide-example"));
  EXPECT_EQ(action->label(), "Neue Aufgabe");
  // The guide was opened on notes, so the answer "tasks" shows that the topic on display counts,
  // not the initial one.
  click(action);
  settle();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, std::optional<std::string>("tasks"));
}

TEST_F(ShellDialogsTest, TheGuideWithoutCaptureHasFiveChipsAndClosingAnswersNone) {
  std::optional<std::optional<std::string>> answer;
  showGettingStartedDialog(&window(), {"vault", {}, false},
                           [&](std::optional<std::string> topic) { answer = topic; });
  settle();
  int chips = 0;
  // findChild gives null for a chip that is not there, which adds 0, so the loop can run over the
  // full topic list although one chip is expected to be absent.
  for (const char* topic : kGuideTopics)
    chips += window().findChild<MChip*>(QString("guide-topic-") + topic) ? 1 : 0;
  EXPECT_EQ(chips, 5);
  EXPECT_FALSE(window().findChild<MChip*>("guide-topic-capture"));
  click(byKey<MButton>("guide-close"));
  settle();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, std::nullopt);
}

// The guide in English, in a window of the program's smallest size, of a
// usual one and of a wide one: every chip whole and apart from the others,
// and every topic's heading, text and example whole, scrolled to when the
// window is too low for all of them.
TEST_F(ShellDialogsTest, TheGuideLaysOutWholeInEnglishAtEveryWindowSize) {
  // The destructor sets German again even when a failed ASSERT leaves the test early. Other tests
  // here compare German texts and would fail if English stayed set.
  struct English {
    English() { l10n::setCurrentLanguage(l10n::AppLanguage::en); }
    ~English() { l10n::setCurrentLanguage(l10n::AppLanguage::de); }
  } english;
  for (const QSize size : {QSize(900, 600), QSize(1400, 900), QSize(2560, 1440)}) {
    SCOPED_TRACE(::testing::Message() << size.width() << "x" << size.height());
    window().resize(size);
    settle();
    bool closed = false;
    showGettingStartedDialog(&window(), {"vault", {{"vault", "Create"}}, true},
                             [&](std::optional<std::string>) { closed = true; });
    settle();
    std::vector<QRect> chips;
    for (const char* topic : kGuideTopics) {
      auto* chip = byKey<MChip>(QString("guide-topic-") + topic);
      ASSERT_TRUE(chip && chip->isVisible()) << topic;
      // A chip narrower or lower than its size hint would have its label squeezed or cut.
      EXPECT_GE(chip->width(), chip->sizeHint().width()) << topic;
      EXPECT_GE(chip->height(), chip->sizeHint().height()) << topic;
      // Positions are mapped to the window so that chips can be compared in one coordinate system,
      // whichever parent they have.
      const QRect place(chip->mapTo(&window(), QPoint(0, 0)), chip->size());
      // Each chip is compared with the ones before it, which covers every pair once. Chips that
      // merely touch do not count as intersecting.
      for (const QRect& other : chips)
        EXPECT_FALSE(place.intersects(other)) << topic;
      // geometry() is relative to the parent, as is the parent's rect(), so no mapping is needed.
      // A chip reaching past its parent would be clipped.
      EXPECT_TRUE(chip->parentWidget()->rect().contains(chip->geometry())) << topic;
      chips.push_back(place);
    }
    for (const char* topic : kGuideTopics) {
      click(byKey<MChip>(QString("guide-topic-") + topic));
      settle();
      for (const char* key : {"guide-heading", "guide-detail", "guide-example"}) {
        auto* label = byKey<QLabel>(key);
        // Not every topic has an example; the label is then hidden and its height means nothing.
        if (!label->isVisible()) continue;
        // heightForWidth() gives the height the wrapped text needs at the present width, so a
        // smaller label would cut off lines.
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << topic << " " << key;
      }
      // The page in its scroll area is as tall as its texts need.
      auto* page = byKey<QWidget>("guide-page");
      EXPECT_GE(page->height(), page->layout()->totalHeightForWidth(page->width())) << topic;
    }
    click(byKey<MButton>("guide-close"));
    settle();
    EXPECT_TRUE(closed);
  }
}

}  // namespace
}  // namespace qavro::ui

#include "desktop_ui/help_view.h"

namespace qavro::ui {
namespace {

TEST_F(ShellDialogsTest, TheHelpPageShowsShortcutsOfBoundCommandsAndRunsTheChosenOneAfterClosing) {
  std::vector<QString> ran;
  // Only one command gets a key combination; the empty text stands for a command without one.
  showHelpDialog(&window(), {[](const QString& id) {
                               return id == "search.global" ? QString("Strg+Umschalt+F") : QString();
                             },
                             [&](const QString& id) { ran.push_back(id); }});
  settle();
  ASSERT_TRUE(byKey<HelpView>("help-page"));
  auto* linkRun = byKey<MButton>("help-run-search.global");
  ASSERT_TRUE(linkRun);
  bool capShown = false;
  // findChildren() searches the whole subtree of the button's parent, so the key display is found
  // even when it is nested deeper in the row.
  for (QWidget* sibling : linkRun->parentWidget()->findChildren<QWidget*>())
    capShown |= sibling->accessibleName() == "Strg+Umschalt+F";
  EXPECT_TRUE(capShown);
  // A command without a key combination still has its run button.
  ASSERT_TRUE(byKey<MButton>("help-run-format.bold"));
  click(byKey<MButton>("help-run-navigation.quickOpen"));
  settle();
  // Comparing the whole list also rules out that a second command ran or that the same one ran
  // twice.
  EXPECT_EQ(ran, (std::vector<QString>{"navigation.quickOpen"}));
  EXPECT_FALSE(window().findChild<HelpView*>("help-page")) << "the dialog closed before the command ran";
}

TEST_F(ShellDialogsTest, TheHelpDialogIntroducesThePageAndEscapeRunsNothing) {
  std::vector<QString> ran;
  showHelpDialog(&window(),
                 {[](const QString&) { return QString(); }, [&](const QString& id) { ran.push_back(id); }});
  settle();
  ASSERT_TRUE(byKey<MDialog>("help-dialog"));
  EXPECT_TRUE(byKey<QLabel>("help-intro")->text().startsWith("Alles geht mit der Tastatur."));
  // Plain text format keeps QLabel from treating anything in the text as markup, which its default
  // format may do.
  EXPECT_EQ(byKey<QLabel>("help-intro")->textFormat(), Qt::PlainText);
  key(byKey<MDialog>("help-dialog"), Qt::Key_Escape);
  settle();
  EXPECT_FALSE(window().findChild<MDialog*>("help-dialog"));
  EXPECT_TRUE(ran.empty());
}

}  // namespace
}  // namespace qavro::ui

#include <QDragEnterEvent>
#include <QMimeData>
#include <QUrl>

#include "desktop_ui/file_drop_area.h"

namespace qavro::ui {
namespace {

// Events are delivered synchronously with sendEvent(), so the area is neither shown nor settled.
TEST(FileDropArea, ADropReportsTheHoverEndThenAllLocalPathsInOrder) {
  std::vector<std::string> calls;
  // Both callbacks write to the same list, which makes their order relative to each other visible.
  FileDropArea area([&](bool over) { calls.push_back(over ? "over" : "out"); },
                    [&](std::vector<std::string> paths) {
                      std::string joined = "drop";
                      for (const auto& path : paths)
                        joined += " " + path;
                      calls.push_back(joined);
                    },
                    new QWidget);
  // The drag events keep only a pointer to this data, so it has to outlive their delivery.
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile("/tmp/a.md"), QUrl::fromLocalFile("/tmp/b.docx"),
                QUrl::fromLocalFile("/tmp/c.html")});
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&area, &enter);
  // Qt sends no leave event after a drop, so the area itself has to report the end of the hover.
  // That is why "out" is expected between "over" and the paths.
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&area, &drop);
  EXPECT_EQ(calls, (std::vector<std::string>{"over", "out", "drop /tmp/a.md /tmp/b.docx /tmp/c.html"}));

  QMimeData text;
  text.setText("no files");
  // Text without file addresses must be refused on entry, and the count staying at 3 shows that
  // not even the hover was reported.
  QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&area, &refused);
  EXPECT_FALSE(refused.isAccepted());
  EXPECT_EQ(calls.size(), 3u);
}

}  // namespace
}  // namespace qavro::ui
