/*
 * Covers the path of a search excerpt from marked text to drawn lines, plus two list helpers.
 * excerptParts cuts the text at the match markers, and ExcerptText breaks it into a limited number
 * of lines for a width, ends cut text with an ellipsis and tints the matches. The layout tests
 * compare a widget with a freshly built one or with slightly longer text, so they need no fixed
 * line breaks. revealListEntry and disposeWhenDetached finish their work in a later frame, which
 * is why flush() or advance() stands before the checks.
 */
#include <QListView>
#include <QListWidget>
#include <QPointer>
#include <QScrollBar>
#include <QStringListModel>
#include <QVBoxLayout>

#include "desktop_ui/excerpt_text.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::ui {
namespace {

TEST(ExcerptParts, SplitsAtTheMarkers) {
  const QString s(kMatchStart);
  const QString e(kMatchEnd);
  struct Case {
    QString excerpt;
    std::vector<ExcerptPart> parts;
  };
  // A start marker without an end makes the rest a match. An empty match yields no part but still
  // separates its neighbours, so they stay two parts, and an end marker without a start is kept as
  // text. The UTF-8 literals are split after \x9F because a hex escape swallows every hex digit
  // that follows, and the letter e is one.
  const Case cases[] = {
      {"ohne Treffer", {{false, "ohne Treffer"}}},
      {"ein " + s + "Haus" + e + " am See", {{false, "ein "}, {true, "Haus"}, {false, " am See"}}},
      {"bis zum " + s + "Ende", {{false, "bis zum "}, {true, "Ende"}}},
      {"leer" + s + e + "er Treffer", {{false, "leer"}, {false, "er Treffer"}}},
      {"ohne " + e + "Anfang", {{false, "ohne " + e + "Anfang"}}},
      {s +
           QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"
                             "e ") +
           QString::fromUtf8("\xF0\x9F\x98\x80") + e,
       {{true, QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"
                                 "e ") +
                   QString::fromUtf8("\xF0\x9F\x98\x80")}}},
      {"", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(excerptParts(c.excerpt), c.parts) << c.excerpt.toStdString();
}

class ExcerptTest : public testing::UiTest {};

TEST_F(ExcerptTest, LimitsLinesWithAnEllipsisAndHighlightsMatches) {
  const QString text =
      "Die " + QString(kMatchStart) + "Wochenplanung" + QString(kMatchEnd) +
      " hält fest, was in dieser Woche ansteht und was warten kann, bis die nächste Woche beginnt.";
  ExcerptText one(text, 1);
  EXPECT_EQ(one.lines(160), 1);
  EXPECT_TRUE(one.shownText(160).endsWith(QChar(0x2026)));
  ExcerptText many(text, 9);
  EXPECT_FALSE(many.shownText(160).endsWith(QChar(0x2026)));
  EXPECT_GT(many.lines(160), 1);

  auto* shown = new ExcerptText(QString(kMatchStart) + "Treffer" + QString(kMatchEnd), 1, 12, &window());
  shown->setGeometry(0, 0, 200, 15);
  showWindow();
  // The excerpt begins with the match, so the highlight starts at the left edge and this pixel
  // falls on it.
  const QColor background = pixel(shown, QPoint(1, 1));
  EXPECT_TRUE(testing::colorNear(
      background, testing::over(withOpacity(MTokens::of(shown).accent(), 0.16), MTokens::of(shown).canvas()),
      12))
      << "the match stands on the accent at 16 %";
}

// The lines kept for the last width never outlive a change: one widget
// asked for widths in turn, its font and its window's text scale changed,
// always shows what a widget built for that moment shows.
TEST_F(ExcerptTest, KeptLinesEqualAFreshLayoutAfterEveryChange) {
  QString text = "Ein " + QString(kMatchStart) + "Treffer" + QString(kMatchEnd) + " mitten";
  for (int i = 0; i < 30; ++i)
    text += QString(" Wort%1").arg(i);
  auto* kept = new ExcerptText(text, 3, 12, &window());
  // The comparison widget gets the same parent, and with it the window's text scale, and a copy of
  // the current font. It is built anew on each call, so it has no kept lines to reuse.
  const auto fresh = [&](int width) {
    ExcerptText built(text, 3, 12, kept->parentWidget());
    built.setFont(kept->font());
    return std::pair(built.shownText(width), built.lines(width));
  };
  // 240 twice in a row asks for the kept lines, and the later returns to 240 come after another
  // width has replaced them. At 17 px not even one word fits. A line is 15 px high, so three lines
  // give 45.
  for (const int width : {240, 240, 90, 400, 240, 17, 240}) {
    EXPECT_EQ(std::pair(kept->shownText(width), kept->lines(width)), fresh(width)) << width;
    EXPECT_EQ(kept->heightForWidth(width), 15 * fresh(width).second) << width;
  }
  // The last width asked for was 240 too, so only the new scale can tell the widget that its kept
  // lines are out of date.
  window().setProperty(kTextScaleProperty, 1.6);
  EXPECT_EQ(std::pair(kept->shownText(240), kept->lines(240)), fresh(240)) << "a larger text scale";
  // An invalid QVariant removes the dynamic property, which takes the scale back to its default
  // before the font is changed.
  window().setProperty(kTextScaleProperty, QVariant());
  QFont narrow = kept->font();
  narrow.setFamily("DejaVu Sans Mono");
  kept->setFont(narrow);
  EXPECT_EQ(std::pair(kept->shownText(240), kept->lines(240)), fresh(240)) << "another font";
}

// A long excerpt is cut at the end of the last word that fits, and one more
// word would not have fitted.
TEST_F(ExcerptTest, ALongExcerptEndsAfterTheLastWholeWordThatFits) {
  QString text;
  for (int i = 0; text.size() < 859; ++i)
    text += QString("Wort%1 ").arg(i);
  text.chop(1);
  ExcerptText excerpt(text, 2);
  const QString shown = excerpt.shownText(240);
  ASSERT_TRUE(shown.endsWith(QChar(0x2026)));
  EXPECT_EQ(excerpt.lines(240), 2);
  // Without the ellipsis the rest must be a true beginning of the text. It must also be shorter
  // than the text, because the next check reads the character right after it.
  const QString kept = shown.chopped(1);
  ASSERT_TRUE(text.startsWith(kept));
  ASSERT_LT(kept.size(), text.size());
  EXPECT_TRUE(text[kept.size()].isSpace()) << "cut inside a word: " << kept.toStdString();
  // kept ends just before a blank, so the search starts one further on and finds the end of the
  // next word, or -1 if that word is the last. The longer text keeps an ellipsis, which needs room
  // as well, and its limit of 99 lets it run past two lines.
  const int nextEnd = text.indexOf(' ', kept.size() + 1);
  ExcerptText longer(text.left(nextEnd < 0 ? text.size() : nextEnd) + QChar(0x2026), 99);
  EXPECT_GT(longer.lines(240), 2) << "one more word would have fitted";
}

TEST_F(ExcerptTest, RevealMovesOnlyWhenTheRowIsOutOfView) {
  auto* list = new QListWidget(&window());
  list->setGeometry(0, 0, 200, 200);
  for (int i = 0; i < 100; ++i)
    list->addItem(QString("Eintrag %1").arg(i));
  showWindow();
  QScrollBar* bar = list->verticalScrollBar();
  const int rowHeight = list->visualItemRect(list->item(0)).height();
  revealListEntry(list, 3);
  flush();
  EXPECT_EQ(bar->value(), 0) << "a visible row does not move the list";
  revealListEntry(list, 40);
  flush();
  // The list scrolls by whole rows. With a viewport of 200 px and rows of 17 px, 11 rows fit and
  // 13 px remain, so the bottom of row 40 is at 200 - 1 - 13 = 186.
  EXPECT_EQ(list->visualItemRect(list->item(40)).bottom(),
            list->viewport()->height() - 1 - (list->viewport()->height() % rowHeight))
      << "below: to the bottom edge";
  revealListEntry(list, 20);
  flush();
  EXPECT_EQ(list->visualItemRect(list->item(20)).top(), 0) << "above: to the top edge";
  // Neither request has run when the list is deleted, and the first one names a row past the last
  // of the 100 entries.
  revealListEntry(list, 500);
  revealListEntry(list, 10);
  delete list;
  flush();  // a list closed before the frame ends: nothing happens
}

TEST_F(ExcerptTest, AModelIsDisposedOnlyAfterItsViewLetGo) {
  auto* loose = new QStringListModel(QStringList{"a"});
  QPointer<QStringListModel> looseGuard(loose);
  disposeWhenDetached(loose);
  EXPECT_TRUE(looseGuard.isNull()) << "no view: at once";

  auto* model = new QStringListModel(QStringList{"a", "b"});
  QPointer<QStringListModel> guard(model);
  auto* view = new QListView(&window());
  view->setModel(model);
  showWindow();
  disposeWhenDetached(model);
  advance(std::chrono::milliseconds(48));
  ASSERT_FALSE(guard.isNull()) << "still shown";
  // Deleting a view does not delete its model, since setModel takes no ownership. The model goes
  // one 16 ms frame later.
  delete view;
  EXPECT_FALSE(guard.isNull()) << "not before the next frame";
  advance(std::chrono::milliseconds(16));
  EXPECT_TRUE(guard.isNull());

  // A view that takes another model lets go as well.
  auto* second = new QStringListModel(QStringList{"c"});
  QPointer<QStringListModel> secondGuard(second);
  // The window owns this replacement model, so only the second one is left to disposeWhenDetached.
  auto* other = new QStringListModel(&window());
  auto* kept = new QListView(&window());
  kept->setModel(second);
  // A child added to a window that is already visible stays hidden until it is shown itself.
  kept->show();
  disposeWhenDetached(second);
  advance(std::chrono::milliseconds(32));
  ASSERT_FALSE(secondGuard.isNull());
  kept->setModel(other);
  advance(std::chrono::milliseconds(16));
  EXPECT_TRUE(secondGuard.isNull());
}

}  // namespace
}  // namespace qavro::ui
