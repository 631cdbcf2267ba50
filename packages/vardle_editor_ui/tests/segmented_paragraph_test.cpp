/*
 * Checks that a paragraph split into separately laid out segments behaves like one TextPainter
 * over the whole text. Many tests set a text, lay it out and pass the result to expectSameAsWhole,
 * which compares lines, carets, hit tests and selection boxes. Others measure how much work a
 * change caused, through painter addresses or the paintersBuilt counter. setText comes before
 * layout, and after a width change heal may have to run until it returns false before the
 * comparison holds.
 */
#include "vardle_editor_ui/segmented_paragraph.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <random>
#include <string>
#include <vector>

#include "text_fixtures.h"

namespace vardle::editor {
namespace {

using test::styledSpan;
using test::wordText;

// The span tree and the plain text must describe the same characters, since offsets are used for
// both.
struct Laid {
  SpanPtr span;
  std::u16string text;
};

// Braced initialisers are evaluated left to right, so styledSpan reads the text before it is moved
// away.
Laid laidText(std::u16string text) { return {styledSpan(text), std::move(text)}; }

// The line starts the segments own, in text order.
std::vector<int> segmentLineStarts(const SegmentedParagraph& paragraph) {
  std::vector<int> starts;
  const auto segments = paragraph.segments();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& s = segments[i];
    // A painter may lay out text beyond its segment's end, and those lines belong to the next
    // segment. Line starts are local: in a segment 4000..8100 a line at 4100 is dropped here and
    // counted as the next segment's first. The last segment has no successor, so all its lines
    // count, even an empty one that starts exactly at its end.
    const bool last = i + 1 == segments.size();
    for (const LineMetric& line : s.painter->lines())
      if (last || line.start < s.end - s.start) starts.push_back(s.start + line.start);
  }
  return starts;
}

// The differential oracle: one painter over the whole text at the same width.
void expectSameAsWhole(const SegmentedParagraph& paragraph, const Laid& laid, double width,
                       const std::string& context) {
  SCOPED_TRACE(context);
  TextPainter whole(laid.span, laid.text, Qt::LeftToRight, 1.0);
  whole.layout(width);
  std::vector<int> wholeStarts;
  for (const LineMetric& line : whole.lines())
    wholeStarts.push_back(line.start);
  // Different line starts would make the later checks fail as well, so they stop the comparison
  // here. ASSERT leaves only this function; a caller that must stop too has to check
  // HasFatalFailure.
  ASSERT_EQ(segmentLineStarts(paragraph), wholeStarts);
  EXPECT_NEAR(paragraph.height(), whole.height(), 0.01);

  std::vector<int> offsets;
  const int length = static_cast<int>(laid.text.size());
  for (int o = 0; o <= length; o += 53)
    offsets.push_back(o);
  // Offsets around the cuts matter most, as there the caret passes from one painter to another.
  // The bounds check drops -1 and -2 at the first segment.
  for (const auto& s : paragraph.segments())
    for (int d = -2; d <= 2; ++d)
      if (s.start + d >= 0 && s.start + d <= length) offsets.push_back(s.start + d);
  // The stride of 53 reaches the end of the text only when the length is a multiple of it.
  offsets.push_back(length);
  for (int offset : offsets) {
    // At a soft wrap one offset has two carets, at the end of the upper line and at the start of
    // the lower, so both sides are compared.
    for (bool upstream : {false, true}) {
      const LineCaret a = paragraph.caretAt({offset, upstream});
      const LineCaret b = whole.caret({offset, upstream});
      ASSERT_NEAR(a.offset.x(), b.offset.x(), 0.01) << "offset " << offset << " upstream " << upstream;
      ASSERT_NEAR(a.offset.y(), b.offset.y(), 0.01) << "offset " << offset << " upstream " << upstream;
      ASSERT_NEAR(a.height, b.height, 0.01) << "offset " << offset;
    }
  }
  for (std::size_t i = 0; i < whole.lines().size(); i += 3) {
    const LineMetric& line = whole.lines()[i];
    // The points lie left of the text, inside it and beyond the right edge. Taking the middle of
    // the line's height keeps rounding from choosing a neighbouring line.
    for (double x : {-5.0, 0.31 * width, 0.77 * width, width + 20}) {
      const QPointF point(x, line.top + line.height / 2);
      ASSERT_EQ(paragraph.getPositionForOffset(point), whole.positionForPoint(point))
          << "line " << i << " x " << x;
    }
  }
  // The range spans 300 units on both sides of a segment start, so the boxes of two segments have
  // to join without a gap or a duplicate at the cut.
  for (const auto& s : paragraph.segments()) {
    const int a = std::max(0, s.start - 300);
    const int b = std::min(length, s.start + 300);
    const auto boxes = paragraph.getBoxesForSelection(a, b);
    const auto expected = whole.boxes(a, b);
    ASSERT_EQ(boxes.size(), expected.size()) << "range " << a << ".." << b;
    for (std::size_t k = 0; k < boxes.size(); ++k) {
      EXPECT_NEAR(boxes[k].left(), expected[k].left(), 0.01);
      EXPECT_NEAR(boxes[k].right(), expected[k].right(), 0.01);
      EXPECT_NEAR(boxes[k].top(), expected[k].top(), 0.01);
    }
  }
}

// The addresses tell whether a segment kept its painter. Lists taken before a layout are for
// comparing only, since the painters in them may have been replaced.
std::vector<const TextPainter*> painters(const SegmentedParagraph& paragraph) {
  std::vector<const TextPainter*> out;
  for (const auto& s : paragraph.segments())
    out.push_back(s.painter);
  return out;
}

TEST(SegmentedParagraph, MatchesOneLayoutAtSeveralWidths) {
  const Laid laid = laidText(wordText(40000, 7));
  for (double width : {240.0, 517.5, 900.0}) {
    SegmentedParagraph paragraph(Qt::LeftToRight, 1.0);
    paragraph.setText(laid.span, laid.text);
    paragraph.layout(width);
    // Guards the test itself: with a single segment the comparison would say nothing about cuts.
    EXPECT_GE(paragraph.segments().size(), 5u);
    EXPECT_FALSE(paragraph.needsHealing());
    expectSameAsWhole(paragraph, laid, width, "width " + std::to_string(width));
  }
}

TEST(SegmentedParagraph, EditsNearCutsMatchOneLayoutAndKeepTheOtherSegments) {
  Laid laid = laidText(wordText(40000, 11));
  SegmentedParagraph paragraph(Qt::LeftToRight, 1.0);
  paragraph.setText(laid.span, laid.text);
  paragraph.layout(430);
  struct Edit {
    int segment;  // index of the segment whose start the edit is near
    int delta;    // from that start
    int removed;
    std::u16string inserted;
  };
  // The edits build on each other, each applied to the text the previous one left. Some straddle a
  // cut: {4, -5, 10} removes five units on either side of the start of segment 4.
  const Edit edits[] = {
      {3, -1, 0, u"xyz "},
      {3, 0, 0, u"q"},
      {2, 1, 0, u"wordy words "},
      {4, -5, 10, u""},
      {2, 20, 0, u"\n"},
      {1, -40, 80, u"ab"},
      {5, 0, 3, u"long insertion of several words "},
  };
  for (const Edit& edit : edits) {
    const auto before = paragraph.segments();
    const auto old = painters(paragraph);
    ASSERT_LT(static_cast<std::size_t>(edit.segment), before.size());
    // The position comes from the segments as they were before this edit, which still match
    // laid.text.
    const int at = before[static_cast<std::size_t>(edit.segment)].start + edit.delta;
    std::u16string text = laid.text;
    text.replace(static_cast<std::size_t>(at), static_cast<std::size_t>(edit.removed), edit.inserted);
    laid = laidText(text);
    paragraph.setText(laid.span, laid.text);
    // Read after setText, so the limit below covers the painters built by layout alone.
    const auto built = paragraph.paintersBuilt();
    paragraph.layout(430);
    EXPECT_LE(paragraph.paintersBuilt() - built, 8) << "an edit re-lays a few segments";
    expectSameAsWhole(paragraph, laid, 430, "edit at " + std::to_string(at));
    // Segments well before the edit keep their painters; so do the ones after
    // it once a join succeeded, shifted by the length difference.
    const auto now = painters(paragraph);
    // An edit near the start of segment 1 also touches the end of the front segment, whose painter
    // may then be rebuilt.
    if (edit.segment >= 2) {
      EXPECT_EQ(now.front(), old.front());
    }
    EXPECT_EQ(now.back(), old.back());
  }
}

// Random edits anywhere (insertions, deletions, line breaks, pastes of many
// lines) and a width change now and then: after each, the segments match one
// layout of the whole text once healed.
TEST(SegmentedParagraph, RandomEditsMatchOneLayout) {
  // The fixed seed makes a failing step repeatable.
  std::mt19937 random(29);
  Laid laid = laidText(wordText(36000, 31));
  SegmentedParagraph paragraph(Qt::LeftToRight, 1.0);
  paragraph.setText(laid.span, laid.text);
  double width = 450;
  paragraph.layout(width);
  for (int step = 0; step < 24; ++step) {
    std::u16string text = laid.text;
    // The extra one allows an edit at the very end of the text, where the erase case removes
    // nothing.
    const std::size_t at = random() % (text.size() + 1);
    switch (random() % 4) {
      case 0:
        text.insert(at, u"typed");
        break;
      case 1:
        text.erase(at, std::min<std::size_t>(text.size() - at, 1 + random() % 3000));
        break;
      case 2:
        text.insert(at, u"\n");
        break;
      default:
        text.insert(at, wordText(1 + random() % 9000, step));
        break;
    }
    laid = laidText(text);
    paragraph.setText(laid.span, laid.text);
    // The width switches at steps 6, 13 and 20, in the same layout as a text edit, so both kinds
    // of change are handled together.
    if (step % 7 == 6) width = width == 450 ? 610 : 450;
    paragraph.layout(width);
    while (paragraph.heal()) {
    }
    expectSameAsWhole(paragraph, laid, width, "step " + std::to_string(step));
    if (HasFatalFailure()) return;
  }
}

TEST(SegmentedParagraph, TypingInTheFirstLineOfASegmentReLaysTheOneBefore) {
  Laid laid = laidText(wordText(30000, 3));
  SegmentedParagraph paragraph(Qt::LeftToRight, 1.0);
  paragraph.setText(laid.span, laid.text);
  paragraph.layout(500);
  const auto before = paragraph.segments();
  std::u16string text = laid.text;
  // One unit past the start of segment 3 lies in its first line. A change there can alter where
  // the line before breaks, so segment 2 must be laid out again, while segment 1 is too far away
  // to be affected.
  text.insert(static_cast<std::size_t>(before[3].start) + 1, u"x");
  laid = laidText(text);
  paragraph.setText(laid.span, laid.text);
  paragraph.layout(500);
  const auto after = paragraph.segments();
  EXPECT_EQ(after[1].painter, before[1].painter);
  EXPECT_NE(after[2].painter, before[2].painter);
  expectSameAsWhole(paragraph, laid, 500, "typed");
}

TEST(SegmentedParagraph, StyleChangeWithoutTextChangeReLaysTheRestyledPart) {
  const std::u16string text = wordText(30000, 5);
  Laid laid = laidText(text);
  SegmentedParagraph paragraph(Qt::LeftToRight, 1.0);
  paragraph.setText(laid.span, laid.text);
  paragraph.layout(500);
  const auto before = painters(paragraph);
  // Same text, the bold part now ends a little later.
  SpanStyle bold;
  bold.fontWeight = 700;
  const std::size_t third = text.size() / 3;
  // With 30000 units third is 10000: the bold part covers 10000 to 20500 and plain text follows
  // from there.
  const SpanPtr restyled =
      Span::text(u"", test::bodyStyle(),
                 {Span::text(text.substr(0, third)), Span::text(text.substr(third, third + 500), bold),
                  Span::text(text.substr(2 * third + 500))});
  paragraph.setText(restyled, text);
  paragraph.layout(500);
  // The text is equal, so the change can only be noticed by comparing the spans. The front segment
  // lies before the restyled part and keeps its painter.
  EXPECT_NE(painters(paragraph), before);
  EXPECT_EQ(painters(paragraph).front(), before.front());
  expectSameAsWhole(paragraph, {restyled, text}, 500, "restyled");
}

TEST(SegmentedParagraph, SameWidthAndTreeBuildNothing) {
  const Laid laid = laidText(wordText(20000, 1));
  SegmentedParagraph paragraph(Qt::LeftToRight, 1.0);
  paragraph.setText(laid.span, laid.text);
  paragraph.layout(600);
  const auto built = paragraph.paintersBuilt();
  paragraph.layout(600);
  // Setting the same span and text again must not discard the layout.
  paragraph.setText(laid.span, laid.text);
  paragraph.layout(600);
  EXPECT_EQ(paragraph.paintersBuilt(), built);
}

TEST(SegmentedParagraph, WidthChangeKeepsBoundsAndHealsToOneLayout) {
  const Laid laid = laidText(wordText(40000, 13));
  SegmentedParagraph paragraph(Qt::LeftToRight, 1.0);
  paragraph.setText(laid.span, laid.text);
  paragraph.layout(700);
  std::vector<std::pair<int, int>> bounds;
  for (const auto& s : paragraph.segments())
    bounds.emplace_back(s.start, s.end);
  // The old cuts are kept although lines now break elsewhere, so a cut may fall in the middle of a
  // line until healing moves it.
  paragraph.layout(350);
  std::vector<std::pair<int, int>> kept;
  for (const auto& s : paragraph.segments())
    kept.emplace_back(s.start, s.end);
  EXPECT_EQ(kept, bounds);
  EXPECT_TRUE(paragraph.needsHealing());
  // The last segment ends with the text and not at a cut, so the new width leaves no wrong end to
  // repair.
  EXPECT_FALSE(paragraph.segments().back().stale);
  int heals = 0;
  // heal returns true while it still had something to do; the extra call further down shows that
  // it stays false once finished.
  while (paragraph.heal())
    ++heals;
  EXPECT_GE(heals, 1);
  EXPECT_FALSE(paragraph.needsHealing());
  EXPECT_FALSE(paragraph.heal());
  expectSameAsWhole(paragraph, laid, 350, "healed");
}

TEST(SegmentedParagraph, FewSegmentsAreReSegmentedOnAWidthChange) {
  const Laid laid = laidText(wordText(9000, 17));
  SegmentedParagraph paragraph(Qt::LeftToRight, 1.0);
  paragraph.setText(laid.span, laid.text);
  paragraph.layout(700);
  // Makes sure the text is short enough for this case: below three segments a new width segments
  // the text afresh at once, instead of keeping the cuts and healing later.
  ASSERT_LT(paragraph.segments().size(), 3u);
  paragraph.layout(300);
  EXPECT_FALSE(paragraph.needsHealing());
  expectSameAsWhole(paragraph, laid, 300, "narrow");
}

TEST(SegmentedParagraph, UnprovableLineStartsCutAtTheTargetOutsideSurrogatePairs) {
  // One line without breaks at an unbounded width: no line start is ever
  // found, and unit 4096 is the low half of a pair.
  std::u16string text(4095, u'a');
  // The pair takes units 4095 and 4096, so a cut at 4096 would separate its halves.
  text += u"\U0001F600";
  text += std::u16string(12000, u'b');
  const Laid laid{Span::text(text, test::bodyStyle()), text};
  SegmentedParagraph paragraph(Qt::LeftToRight, 1.0);
  paragraph.setText(laid.span, laid.text);
  paragraph.layout(kUnbounded);
  const auto segments = paragraph.segments();
  ASSERT_EQ(segments.size(), 3u);
  // The first cut moves back from 4096 to 4095 to keep the pair whole, and the next target counts
  // from there, giving 8191. The text has 4095 + 2 + 12000 = 16097 units, and the remaining 7906
  // stay together as the last segment.
  EXPECT_EQ(segments[0].end, 4095);
  EXPECT_EQ(segments[1].end, 4095 + 4096);
  EXPECT_EQ(segments[2].end, static_cast<int>(text.size()));
}

TEST(SegmentedParagraph, BoxesAndPositionsStayInsideTheOwnedLines) {
  const Laid laid = laidText(wordText(30000, 19));
  SegmentedParagraph paragraph(Qt::LeftToRight, 1.0);
  paragraph.setText(laid.span, laid.text);
  paragraph.layout(480);
  EXPECT_TRUE(paragraph.getBoxesForSelection(500, 500).empty());
  // A window whose bottom lies above its top selects nothing.
  EXPECT_TRUE(paragraph.getBoxesForSelection(0, 30000, 500, 100).empty());
  const auto first = paragraph.segments().front();
  // Points outside the paragraph are answered by the nearest end: above it by the first segment,
  // below it by the last.
  const TextPosition above = paragraph.getPositionForOffset(QPointF(100, -50));
  EXPECT_LT(above.offset, first.end);
  const TextPosition below = paragraph.getPositionForOffset(QPointF(100, paragraph.height() + 50));
  EXPECT_GE(below.offset, paragraph.segments().back().start);
  // Boxes limited to a window lie inside it and never reach the lookahead.
  const double top = paragraph.height() / 2;
  for (const QRectF& box : paragraph.getBoxesForSelection(0, 30000, top, top + 300)) {
    // A box needs only to touch the window, so a line cut by its edge may stick out on one side.
    EXPECT_GE(box.bottom(), top - 0.01);
    EXPECT_LE(box.top(), top + 300.01);
  }
  const auto all = paragraph.getBoxesForSelection(0, 30000);
  TextPainter whole(laid.span, laid.text, Qt::LeftToRight, 1.0);
  whole.layout(480);
  // A line reported by two neighbouring segments would make the count too high.
  EXPECT_EQ(all.size(), whole.lines().size());
}

TEST(SegmentedParagraph, PaintsOnlyTheWindowLikeOneLayout) {
  const Laid laid = laidText(wordText(30000, 23));
  SegmentedParagraph paragraph(Qt::LeftToRight, 1.0);
  paragraph.setText(laid.span, laid.text);
  paragraph.layout(400);
  TextPainter whole(laid.span, laid.text, Qt::LeftToRight, 1.0);
  whole.layout(400);
  // Puts the cut before segment 2 in the middle of the 300 px image, so lines from two painters
  // appear in it.
  const double top = paragraph.segments()[2].top - 150;  // across a cut
  QImage a(400, 300, QImage::Format_ARGB32_Premultiplied);
  QImage b(400, 300, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so both need the same background before they are
  // compared.
  a.fill(Qt::white);
  b.fill(Qt::white);
  {
    QPainter p(&a);
    // The window is given in paragraph coordinates here, whereas the whole painter below takes its
    // rectangle in image coordinates; both describe the same 300 px.
    paragraph.paint(p, QPointF(0, -top), top, top + 300);
  }
  {
    QPainter p(&b);
    whole.paint(p, QPointF(0, -top), QRectF(0, 0, 400, 300));
  }
  int differing = 0;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) ++differing;
  // No tolerance is allowed: a line painted twice at the cut would darken its smoothed edges and
  // show up here.
  EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace vardle::editor
