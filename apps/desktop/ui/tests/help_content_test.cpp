/*
 * Checks the help texts in both languages, the capitalising helper and the two widgets of the
 * empty note. The current language is shared state that helpSections() and emptyNoteExamples()
 * read when called, so each list keeps the language it was built in. The rotation of the examples
 * is driven by advance(), which lets the test stop one millisecond before a change.
 */
#include <QLabel>
#include <QVBoxLayout>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/help_content.h"
#include "desktop_ui/view_helpers.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::ui {
namespace {

using namespace std::chrono_literals;

TEST(HelpContent, SixSectionsOf32EntriesFollowingTheLanguage) {
  const auto sections = helpSections();
  ASSERT_EQ(sections.size(), 6u);
  std::size_t entries = 0;
  for (const auto& s : sections)
    entries += s.entries.size();
  EXPECT_EQ(entries, 32u);
  EXPECT_EQ(sections[0].title, QStringLiteral("Schreiben"));
  EXPECT_EQ(sections[0].entries[1].keys, QStringLiteral("/über"));
  EXPECT_EQ(sections[1].entries[0].commandId, QStringLiteral("link.insert"));
  EXPECT_EQ(sections[5].entries[2].commandId, QStringLiteral("settings.shortcuts"));

  // Both lists are built while English is set, and German is restored before the next assertion,
  // so a fatal failure cannot leave English behind for later tests.
  l10n::setCurrentLanguage(l10n::AppLanguage::en);
  const auto english = helpSections();
  const auto examples = emptyNoteExamples();
  l10n::setCurrentLanguage(l10n::AppLanguage::de);
  const auto englishKeys = l10n::englishFor("/über");
  ASSERT_TRUE(englishKeys.has_value());
  EXPECT_EQ(english[0].entries[1].keys,
            QString::fromUtf8(englishKeys->data(), static_cast<qsizetype>(englishKeys->size())))
      << "marked keys go through the table";
  EXPECT_EQ(english[0].entries[0].keys, QStringLiteral("/")) << "unmarked keys stay";
  EXPECT_NE(english[0].title, QStringLiteral("Schreiben"));
  EXPECT_EQ(examples[4].first, QStringLiteral("/aufgabe")) << "the task example's keys stay German";
}

TEST(ViewHelpers, CapMapsTheFirstCodePointFully) {
  EXPECT_EQ(cap(QString()), QString());
  // The capital of ß is two letters, so the result is one character longer than the input. Mapping
  // a single character in place could not do this.
  EXPECT_EQ(cap(QStringLiteral("ßtraße")), QStringLiteral("SStraße"));
  EXPECT_EQ(cap(QStringLiteral("äpfel")), QStringLiteral("Äpfel"));
  EXPECT_EQ(cap(QStringLiteral("Notiz")), QStringLiteral("Notiz"));
  // U+10428 takes two UTF-16 units, and neither has a capital by itself, so the pair has to be
  // mapped as a whole.
  EXPECT_EQ(cap(QString::fromUcs4(U"\U00010428x")), QString::fromUcs4(U"\U00010400x")) << "a surrogate pair";
}

class EmptyNoteTest : public testing::UiTest {};

TEST_F(EmptyNoteTest, ExamplesRotateEverySixSecondsAndStandStillUnderReducedMotion) {
  auto* layout = new QVBoxLayout(&window());
  auto* examples = new EmptyNoteExamples;
  layout->addWidget(examples);
  showWindow();
  EXPECT_EQ(examples->shown().first, QStringLiteral("/"));
  EXPECT_TRUE(examples->findChild<QLabel*>()->text().contains(QStringLiteral("Tippe")));
  advance(5999ms);
  EXPECT_EQ(examples->index(), 0);
  advance(1ms);
  EXPECT_EQ(examples->index(), 1);
  // 30000 ms are five more steps of 6000, from index 1 to 6. The index keeps counting and does not
  // wrap; with six examples, index 6 shows the first one.
  advance(30000ms);
  EXPECT_EQ(examples->index(), 6);
  EXPECT_EQ(examples->shown().first, QStringLiteral("/")) << "after the sixth, the first again";

  examples->setNoteEmpty(false);
  EXPECT_FALSE(examples->isVisible());
  advance(6000ms);
  EXPECT_EQ(examples->index(), 6) << "a note with text does not advance";
  examples->setNoteEmpty(true);
  EXPECT_TRUE(examples->isVisible());

  useAppearance({.reducedMotion = true});
  // Hiding and showing again must not restart the rotation under reduced motion. The 12000 ms that
  // follow would otherwise be two steps.
  examples->hide();
  examples->show();
  advance(12000ms);
  EXPECT_EQ(examples->index(), 6);
  click(byKey("empty-note-next-example"));
  EXPECT_EQ(examples->index(), 7) << "the button still advances";
}

TEST_F(EmptyNoteTest, BrandMarkRendersAtThePixelRatio) {
  BrandMark mark(30);
  // The side is multiplied by the pixel ratio and rounded to whole pixels: 46 × 1.25 = 57.5
  // becomes 58.
  EXPECT_EQ(mark.renderSize(2), QSize(60, 60));
  EXPECT_EQ(mark.renderSize(1.5), QSize(45, 45));
  EXPECT_EQ(BrandMark(46).renderSize(1.25), QSize(58, 58));
  auto* shown = new BrandMark(46, &window());
  shown->move(10, 10);
  showWindow();
  const QColor centre = pixel(shown, QPoint(4, 23));
  EXPECT_GT(centre.blue(), centre.red()) << "the blue tile is drawn";
}

}  // namespace
}  // namespace qavro::ui
