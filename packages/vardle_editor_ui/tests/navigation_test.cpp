#include "vardle_editor_ui/navigation.h"

#include <gtest/gtest.h>

#include "editor_view_fixture.h"

namespace vardle::editor {
namespace {

using test::ViewFixture;

DocPosition at(const std::string& id, std::int64_t offset) { return {id, offset}; }

}  // namespace

void PrintTo(const DocPosition& position, std::ostream* out) { *out << position.toString(); }

namespace {

TEST(CaretNavigator, ByCharacterStepsOverClustersAndBetweenBlocks) {
  // a, an emoji (a surrogate pair), b, e with a combining accent, c.
  ViewFixture f(
      "p a\xF0\x9F\x98\x80"
      "be\xCC\x81"
      "c ; div ; p cd ; x hidden ; p ef");
  const CaretNavigator nav(f.document, f.registry);
  struct Case {
    DocPosition from;
    bool forward;
    DocPosition to;
  };
  const Case cases[] = {
      {at("b1", 1), true, at("b1", 3)},  {at("b1", 3), false, at("b1", 1)}, {at("b1", 4), true, at("b1", 6)},
      {at("b1", 6), false, at("b1", 4)}, {at("b1", 7), true, at("b2", 0)},  {at("b2", 0), true, at("b3", 0)},
      {at("b3", 0), false, at("b2", 0)}, {at("b2", 0), false, at("b1", 7)}, {at("b3", 2), true, at("b4", 0)},
      {at("b5", 2), true, at("b5", 2)},  {at("b1", 0), false, at("b1", 0)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(nav.byCharacter(c.from, c.forward), c.to) << c.from.toString() << " forward " << c.forward;
}

TEST(CaretNavigator, HiddenBlocksAreSkipped) {
  ViewFixture f("p ab ; p hidden ; p cd");
  const CaretNavigator nav(f.document, f.registry, [](const std::string& id) { return id == "b2"; });
  EXPECT_EQ(nav.byCharacter(at("b1", 2), true), at("b3", 0));
  EXPECT_EQ(nav.byCharacter(at("b3", 0), false), at("b1", 2));
  EXPECT_EQ(nav.textNeighbour("b1", 1)->id(), "b3");
}

TEST(CaretNavigator, ByWordAndParagraphAndDocumentBoundaries) {
  ViewFixture f("p one ; p hello world, again ; p end");
  const CaretNavigator nav(f.document, f.registry);
  EXPECT_EQ(nav.byWord(at("b2", 0), true), at("b2", 5));
  EXPECT_EQ(nav.byWord(at("b2", 5), true), at("b2", 11));
  EXPECT_EQ(nav.byWord(at("b2", 11), false), at("b2", 6));
  EXPECT_EQ(nav.byWord(at("b2", 0), false), at("b1", 3));
  EXPECT_EQ(nav.byWord(at("b2", 18), true), at("b3", 0));
  EXPECT_EQ(nav.paragraphBoundary(at("b2", 4), true), at("b2", 18));
  EXPECT_EQ(nav.nextParagraphBoundary(at("b2", 18), true), at("b3", 3));
  EXPECT_EQ(nav.nextParagraphBoundary(at("b2", 0), false), at("b1", 0));
  EXPECT_EQ(nav.nextParagraphBoundary(at("b3", 3), true), at("b3", 3));
  EXPECT_EQ(nav.documentBoundary(true), at("b3", 3));
  EXPECT_EQ(nav.documentBoundary(false), at("b1", 0));
  ViewFixture none("div ; img");
  EXPECT_FALSE(CaretNavigator(none.document, none.registry).documentBoundary(true));
}

TEST(CaretNavigator, LineBoundaryStopsBeforeTheSpaceOfASoftWrap) {
  // At 60 px "hello " fills the first line.
  ViewFixture f("p hello world ; p ab\ncd", 60);
  const CaretNavigator nav(f.document, f.registry);
  ASSERT_EQ(f.text("b1").lineAt(2), (TextRange{0, 6}));
  EXPECT_EQ(nav.lineBoundary(at("b1", 2), true), at("b1", 5));
  EXPECT_EQ(nav.lineBoundary(at("b1", 8), false), at("b1", 6));
  EXPECT_EQ(nav.lineBoundary(at("b1", 8), true), at("b1", 11));
  EXPECT_EQ(nav.lineBoundary(at("b2", 1), true), at("b2", 2));
  EXPECT_TRUE(nav.isSoftWrap(at("b1", 6)));
  EXPECT_FALSE(nav.isSoftWrap(at("b2", 3)));
  EXPECT_FALSE(nav.isSoftWrap(at("b1", 0)));
  // Off screen: the paragraph's ends.
  f.texts.erase("b1");
  EXPECT_EQ(nav.lineBoundary(at("b1", 2), true), at("b1", 11));
}

TEST(CaretNavigator, PositionsUnderPointsSnapToCaretStops) {
  ViewFixture f("p ab|@Anna|cd ; p below");
  const CaretNavigator nav(f.document, f.registry);
  RenderBlockText& first = f.text("b1");
  const QPointF origin = first.origin();
  const double mid = first.size().height() / 2;
  // Inside the reference: the exact middle goes to its start, later to its end.
  EXPECT_EQ(nav.positionAt(origin + QPointF(first.caretRect(4).left() + 0.2, mid)), at("b1", 2));
  EXPECT_EQ(nav.positionAt(origin + QPointF(first.caretRect(5).left() + 0.2, mid)), at("b1", 6));
  // Below the last block: its last line; far right: its end.
  RenderBlockText& last = f.text("b2");
  EXPECT_EQ(nav.positionAt(last.origin() + QPointF(1000, last.size().height() + 300)), at("b2", 5));
  // Between the blocks: the vertically nearest one.
  EXPECT_EQ(nav.positionAt(QPointF(1, first.size().height() + 2))->blockId, "b1");
}

TEST(CaretNavigator, VerticalMovesKeepTheGoalX) {
  ViewFixture f("p hello world again ; p second block here ; p third", 60);
  const CaretNavigator nav(f.document, f.registry);
  RenderBlockText& first = f.text("b1");
  // Down inside the block at the x of offset 1.
  const double x1 = *nav.caretX(at("b1", 1), false);
  const auto down = nav.verticalWithSide(at("b1", 1), true, x1, false);
  EXPECT_EQ(down.first, at("b1", 7));
  EXPECT_FALSE(down.second);
  EXPECT_EQ(nav.verticalWithSide(down.first, false, x1, false).first, at("b1", 1));
  // Far right on the first line, down: the end of the second line, a soft
  // wrap, drawn upstream.
  const auto wrapped = nav.verticalWithSide(at("b1", 3), true, 500, false);
  EXPECT_EQ(wrapped.first, at("b1", 12));
  EXPECT_TRUE(wrapped.second);
  EXPECT_NEAR(first.caretRect(12, true).top(), first.caretRect(7).top(), 0.01);
  // From the last line into the next block's first line at that x.
  const auto intoNext = nav.verticalWithSide(at("b1", 13), true, x1, false);
  EXPECT_EQ(intoNext.first, at("b2", 1));
  // Up from the first line of the second block lands on the last line above.
  EXPECT_EQ(nav.verticalWithSide(at("b2", 1), false, x1, false).first, at("b1", 13));
  // The next block off screen: its start; without a neighbour: the end.
  f.texts.erase("b2");
  EXPECT_EQ(nav.verticalWithSide(at("b1", 13), true, x1, false).first, at("b2", 0));
  EXPECT_EQ(nav.verticalWithSide(at("b3", 2), true, x1, false).first, at("b3", 5));
  EXPECT_FALSE(nav.caretX(at("b2", 0), false));
}

TEST(CaretNavigator, TrailingEdgePastAWrappedLine) {
  ViewFixture f("p hello world", 60);
  const CaretNavigator nav(f.document, f.registry);
  RenderBlockText& text = f.text("b1");
  const double firstLine = text.caretRect(0).center().y();
  EXPECT_TRUE(nav.trailingEdgeAt(text.origin() + QPointF(59, firstLine)));
  EXPECT_FALSE(nav.trailingEdgeAt(text.origin() + QPointF(1, firstLine)));
  EXPECT_EQ(nav.positionAt(text.origin() + QPointF(59, firstLine)), at("b1", 6));
}

}  // namespace
}  // namespace vardle::editor
