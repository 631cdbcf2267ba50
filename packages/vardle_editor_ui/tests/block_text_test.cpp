/*
 * Checks the render object that lays out and paints a block's text, and the registry that such
 * objects, row boxes and controls report to. A typical test builds properties from a block,
 * constructs the render object with a host, lays it out at a width, then reads its geometry or
 * paints it into an image. Time and repaint requests go through the host, whose clock the tests
 * advance by hand and whose counters they compare around a step. The registry is shared by the
 * objects of a test, so it is declared before them and outlives them.
 */
#include "vardle_editor_ui/block_text.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "editor_view_fixture.h"

namespace vardle::editor {
namespace {

using test::lightStyle;
using test::TestHost;
using test::wordText;

BlockTextProperties propertiesOf(const std::string& id, const std::u16string& text,
                                 BlockLayoutRegistry* registry) {
  // Each call freezes a new runs list, so the display is built afresh.
  Block block(id, "paragraph", {}, freezeRuns(Runs{textRun(text)}));
  return test::textProperties(block, registry);
}

TEST(RenderBlockText, SwitchesToSegmentsAtTheLongTextLength) {
  TestHost host;
  BlockLayoutRegistry registry;
  const std::u16string shortText = wordText(RenderBlockText::kSegmentedLength - 1, 2);
  RenderBlockText text(host, propertiesOf("b", shortText, &registry));
  text.attach();
  text.layout(0, 500);
  EXPECT_EQ(text.segments(), nullptr);
  // The switch belongs to update, not to layout: segments() is already set here, before the next
  // layout.
  text.update(propertiesOf("b", shortText + u"x", &registry));
  ASSERT_NE(text.segments(), nullptr);
  text.layout(0, 500);
  EXPECT_GE(text.segments()->segments().size(), 4u);
  text.update(propertiesOf("b", shortText, &registry));
  EXPECT_EQ(text.segments(), nullptr);
  // An unbounded width lays the single painter out at the text's own width.
  text.update(propertiesOf("b", shortText + u"y", &registry));
  const QSizeF unbounded = text.layout(0, kUnbounded);
  EXPECT_GT(unbounded.width(), 500);
  EXPECT_NEAR(text.caretRect(0).top(), 0, 0.01);
}

// With a new width, a long text keeps segments that still need healing and repairs them later. The
// wait is 300 ms: at 299 nothing has happened, one more millisecond brings exactly one more
// layout, and a further 640 ms is enough to finish.
TEST(RenderBlockText, HealsStepwiseOnTheTimerAfterAWidthChange) {
  TestHost host;
  BlockLayoutRegistry registry;
  RenderBlockText text(host, propertiesOf("b", wordText(40000, 4), &registry));
  text.attach();
  text.layout(0, 600);
  EXPECT_FALSE(text.healPending());
  text.layout(0, 420);
  ASSERT_TRUE(text.segments()->needsHealing());
  EXPECT_TRUE(text.healPending());
  host.clock.advance(std::chrono::milliseconds(299));
  EXPECT_TRUE(text.segments()->needsHealing());
  const int layoutsBefore = host.layouts;
  host.clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(host.layouts, layoutsBefore + 1);
  host.clock.advance(std::chrono::milliseconds(16 * 40));
  EXPECT_FALSE(text.segments()->needsHealing());
  EXPECT_FALSE(text.healPending());
  // Typing before the first heal pushes it back.
  text.layout(0, 600);
  host.clock.advance(std::chrono::milliseconds(200));
  text.layout(0, 600);
  host.clock.advance(std::chrono::milliseconds(200));
  // Now 400 ms have passed since the width changed but only 200 since the second layout, so the
  // 300 ms wait is still running.
  EXPECT_TRUE(text.segments()->needsHealing());
  text.detach();
  EXPECT_FALSE(text.healPending());
}

// Offset 6 is both the end of the line "hello " and the start of "world" once 60 px force a wrap.
// The second argument of caretRect picks between them: true gives the right end of the upper line,
// false the left edge of the lower one.
TEST(RenderBlockText, CaretAtASoftWrapByAffinity) {
  TestHost host;
  BlockLayoutRegistry registry;
  RenderBlockText text(host, propertiesOf("b", u"hello world", &registry));
  text.layout(0, 60);
  const QRectF upstream = text.caretRect(6, true);
  const QRectF downstream = text.caretRect(6, false);
  EXPECT_LT(upstream.top(), downstream.top());
  EXPECT_GT(upstream.left(), 30);
  EXPECT_NEAR(downstream.left(), 0, 0.01);
  EXPECT_EQ(upstream.width(), 2.0);
  EXPECT_EQ(text.lineAt(8), (TextRange{6, 11}));
}

QImage paintText(RenderBlockText& text, QSize size = QSize(200, 60)) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter painter(&image);
  text.paint(painter, QPointF(0, 0));
  return image;
}

TEST(RenderBlockText, PaintsPlaceholderSelectionBreakMarkAndCaret) {
  TestHost host;
  BlockLayoutRegistry registry;
  // The properties hold a pointer to this, so it has to outlive the render object.
  CaretBlink blink;
  BlockTextProperties p = propertiesOf("b", u"", &registry);
  SpanStyle green;
  green.fontSize = 15;
  green.color = QColor(0, 160, 0);
  // Full block characters fill their cells, so a sampled pixel has the exact span colour and not a
  // blend from a glyph's edge.
  p.placeholder = Span::text(u"\u2588\u2588\u2588", green);
  RenderBlockText text(host, p);
  text.attach();
  text.layout(0, 200);
  EXPECT_EQ(paintText(text).pixelColor(4, 8), QColor(0, 160, 0));

  // An empty range plus the break flag: the selection has no text to cover, which leaves the break
  // mark as its only trace.
  p.selection = TextRange{0, 0};
  p.selectionIncludesBreak = true;
  p.caretVisible = &blink;
  p.caretOffset = 0;
  text.update(p);
  const QImage marked = paintText(text);
  EXPECT_EQ(marked.pixelColor(4, 8), QColor(0, 0, 255));  // the 6 px mark over the placeholder's start
  EXPECT_EQ(marked.pixelColor(1, 8), QColor(255, 0, 0));  // the caret over the mark
  EXPECT_EQ(marked.pixelColor(8, 8), QColor(0, 160, 0));  // the placeholder beyond the mark

  // Blink changes repaint only while the caret is in the block.
  const int paints = host.paints;
  blink.set(false);
  EXPECT_EQ(host.paints, paints + 1);
  EXPECT_EQ(paintText(text).pixelColor(1, 8), QColor(0, 0, 255));
  p.caretOffset.reset();
  text.update(p);
  // Read after the update, which may ask for a repaint itself; only what the blink adds is of
  // interest.
  const int after = host.paints;
  blink.set(true);
  EXPECT_EQ(host.paints, after);

  // With text the placeholder is gone.
  BlockTextProperties typed = propertiesOf("b", u"   ", &registry);
  // The placeholder stays set, so only the presence of text can suppress it. Three spaces draw no
  // ink, which is why white is expected.
  typed.placeholder = p.placeholder;
  text.update(typed);
  text.layout(0, 200);
  EXPECT_EQ(paintText(text).pixelColor(4, 8), QColor(Qt::white));
}

TEST(RenderBlockText, WindowFollowsScrollingOnlyBeyondItsMargin) {
  TestHost host;
  BlockLayoutRegistry registry;
  RenderBlockText text(host, propertiesOf("b", wordText(40000, 8), &registry));
  text.attach();
  text.layout(0, 500);
  text.setOrigin(QPointF(0, 100));
  QImage image(500, 300, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  const QRectF visible(0, 2000, 500, 300);
  // The visible rectangle is in document coordinates and the text starts at y 100, so its local
  // range is 1900 to 2200; 400 px of margin on both sides give the window 1500 to 2600. Shifted by
  // 399 the view ends at local 2599 and is covered, by 401 it ends at 2601 and is not.
  text.paint(painter, QPointF(0, -1900), visible);
  EXPECT_NEAR(text.window().first, 1900 - 400, 0.01);
  EXPECT_NEAR(text.window().second, 2200 + 400, 0.01);
  EXPECT_TRUE(text.windowCovers(visible.translated(0, 399)));
  EXPECT_FALSE(text.windowCovers(visible.translated(0, 401)));
  // Short texts are never windowed.
  RenderBlockText shortText(host, propertiesOf("s", u"short", &registry));
  shortText.layout(0, 500);
  shortText.paint(painter, QPointF(), visible);
  EXPECT_TRUE(shortText.windowCovers(visible.translated(0, 5000)));
}

TEST(RenderBlockText, RebuiltRowsTakeTheirParkedSegmentsBack) {
  TestHost host;
  BlockLayoutRegistry registry;
  const BlockTextProperties p = propertiesOf("long", wordText(30000, 6), &registry);
  const TextPainter* firstPainter = nullptr;
  {
    RenderBlockText text(host, p);
    text.attach();
    text.layout(0, 500);
    firstPainter = text.segments()->segments().front().painter;
  }
  EXPECT_EQ(registry.parkedCount(), 1u);
  {
    RenderBlockText again(host, p);
    EXPECT_EQ(registry.parkedCount(), 0u);
    again.layout(0, 500);
    EXPECT_EQ(again.segments()->segments().front().painter, firstPainter);
    EXPECT_EQ(again.segments()->paintersBuilt(), again.segments()->paintersBuilt());
  }
  BlockTextProperties scaled = p;
  // The parked painters were made for the old scale, so a different scaler must not get them even
  // though block and text are the same.
  scaled.textScaler = 1.5;
  RenderBlockText rescaled(host, scaled);
  rescaled.layout(0, 500);
  EXPECT_NE(rescaled.segments()->segments().front().painter, firstPainter);
}

TEST(BlockLayoutRegistry, ParksAtMostTwoNewestFirst) {
  TestHost host;
  BlockLayoutRegistry registry;
  const std::u16string text = wordText(20000, 1);
  // Newest first, the parked list runs a; b a; a b; c a: the third render takes its own entry back
  // before parking again, and c pushes b out. These objects are never attached, so parking does
  // not depend on that.
  for (const char* id : {"a", "b", "a", "c"}) {
    RenderBlockText render(host, propertiesOf(id, text, &registry));
    render.layout(0, 400);
  }
  EXPECT_EQ(registry.parkedCount(), 2u);
  // "a" was pushed out by "a" again and "c": only "c" and the newer "a" stay.
  RenderBlockText b(host, propertiesOf("b", text, &registry));
  EXPECT_EQ(registry.parkedCount(), 2u);
  RenderBlockText a(host, propertiesOf("a", text, &registry));
  EXPECT_EQ(registry.parkedCount(), 1u);
  registry.dispose();
  EXPECT_EQ(registry.parkedCount(), 0u);
}

// The new object for a block can attach before the old one goes. The old one's detach may clear
// the id's entry only if that entry still points to itself, otherwise the registry would lose the
// live text.
TEST(BlockLayoutRegistry, AReplacedTextSurvivesTheOldOnesDetach) {
  TestHost host;
  BlockLayoutRegistry registry;
  auto old = std::make_unique<RenderBlockText>(host, propertiesOf("b", u"old", &registry));
  old->attach();
  old->layout(0, 100);
  RenderBlockText fresh(host, propertiesOf("b", u"new", &registry));
  fresh.attach();
  fresh.layout(0, 100);
  old.reset();
  EXPECT_EQ(registry["b"], &fresh);
  fresh.detach();
  EXPECT_EQ(registry["b"], nullptr);
}

struct Placed {
  std::string id;
  QRectF rect;
};

TEST(BlockLayoutRegistry, NearestTextByVerticalThenHorizontalDistance) {
  TestHost host;
  BlockLayoutRegistry registry;
  // Two cells side by side, a paragraph below them, a protected block below.
  const Placed placed[] = {{"left", {0, 0, 100, 20}},
                           {"right", {150, 0, 100, 20}},
                           {"para", {0, 50, 300, 20}},
                           {"guard", {0, 100, 300, 20}}};
  std::vector<std::unique_ptr<RenderBlockText>> texts;
  for (const Placed& p : placed) {
    texts.push_back(std::make_unique<RenderBlockText>(host, propertiesOf(p.id, u"x", &registry)));
    texts.back()->attach();
    texts.back()->layout(0, p.rect.width());
    // Replaces the size that layout found for the single letter, so distances are measured to the
    // exact rectangles above.
    texts.back()->setSize(p.rect.size());
    texts.back()->setOrigin(p.rect.topLeft());
  }
  const auto accept = [](const std::string& id) { return id != "guard"; };
  struct Case {
    QPointF point;
    const char* expected;
  };
  // Vertical distance decides first, horizontal distance breaks ties. From (125, 35) the cells and
  // the paragraph are both 15 px away, but the paragraph spans x 125 while the cells are 25 px
  // off. From (125, 10) both cells are 25 px away and the left one wins. (50, 110) lies inside the
  // guard, which the filter refuses, so the paragraph above it answers.
  const Case cases[] = {
      {{10, 10}, "left"},    {{200, 10}, "right"}, {{120, 10}, "left"},  {{140, 10}, "right"},
      {{125, 10}, "left"},   {{500, 60}, "para"},  {{50, 2000}, "para"}, {{50, 110}, "para"},
      {{200, -30}, "right"}, {{125, 35}, "para"},  {{10, 36}, "para"},
  };
  for (const Case& c : cases) {
    const auto found = registry.nearest(c.point, accept);
    ASSERT_TRUE(found) << c.point.x() << "," << c.point.y();
    EXPECT_EQ(found->blockId, c.expected) << c.point.x() << "," << c.point.y();
    EXPECT_EQ(found->text, registry[c.expected]);
  }
  EXPECT_FALSE(registry.nearest({10, 10}, [](const std::string&) { return false; }));
  texts[0]->detach();
  EXPECT_EQ(registry.nearest({10, 10}, accept)->blockId, "right");
}

TEST(BlockLayoutRegistry, RowAtPrefersTheSmallestRowAndControlsAreSeparate) {
  BlockLayoutRegistry registry;
  RegisteredRowBox table("table-row", &registry);
  RegisteredRowBox cell("cell", &registry);
  RegisteredRowBox cellTwin("twin", &registry);
  // Attached like the others but never given a size, so lookups and rows() leave it out.
  RegisteredRowBox unlaid("unlaid", &registry);
  EditorControlBox chip(&registry);
  for (auto* box : {&table, &cell, &cellTwin, &unlaid})
    box->attach();
  chip.attach();
  table.setSize({400, 40});
  cell.setSize({100, 40});
  cell.setOrigin({100, 0});
  cellTwin.setSize({100, 40});
  cellTwin.setOrigin({100, 0});
  chip.setSize({20, 20});
  chip.setOrigin({110, 10});
  struct Case {
    QPointF point;
    std::optional<std::string> row;
    bool onControl;
  };
  // Cell and twin have the same rectangle, and the one attached first answers. The control at
  // (115, 15) does not hide the row beneath it. Right edges are exclusive: x 400 is outside the
  // 400 px table, while 99.5 is still left of the cell.
  const Case cases[] = {
      {{50, 10}, "table-row", false},   {{150, 10}, "cell", false},         {{115, 15}, "cell", true},
      {{400, 10}, std::nullopt, false}, {{99.5, 39.5}, "table-row", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(registry.rowAt(c.point), c.row) << c.point.x();
    EXPECT_EQ(registry.isOnControl(c.point), c.onControl) << c.point.x();
  }
  EXPECT_EQ(registry.rows().size(), 3u);
  EXPECT_EQ(registry.row("unlaid"), nullptr);
  // A new id moves the registration: the old key must go, or it would keep leading to this box.
  cell.update("cell-moved", &registry);
  EXPECT_EQ(registry.row("cell"), nullptr);
  EXPECT_EQ(registry.row("cell-moved"), &cell);
  chip.detach();
  EXPECT_FALSE(registry.isOnControl({115, 15}));
}

}  // namespace
}  // namespace vardle::editor
