/*
 * Checks the canvas model's rules without painting anything: which scene is kept as the
 * predecessor, which nodes a highlight collects, which circle a screen point hits and how the
 * camera maps between world and screen. A typical test loads a generated scene with setScene,
 * writes public fields such as offset or selected directly, and reads the results back. The scene
 * has to be loaded first, because the id map, the highlight lists and hit testing all work on the
 * current one. The last tests cover the colour table that the painter takes as input.
 */
#include "desktop_graph_views/graph_canvas_model.h"

#include <gtest/gtest.h>

#include <random>

#include "desktop_graph_views/graph_colors.h"
#include "desktop_ui_testing/harness.h"
#include "graph_scene_fixtures.h"

namespace qavro::graphview {
namespace {

// Registered during static initialisation, so it is in place before the tests run. GoogleTest
// takes ownership of the pointer, so it must not be deleted here.
static auto* const uiEnvironment = ::testing::AddGlobalTestEnvironment(new ui::testing::UiEnvironment);

// Each tuple is x, y, radius. Starting from spiralScene keeps the parallel arrays (ids, labels,
// kinds and so on) the same length as the geometry that is overwritten here.
graph::GraphScene circles(std::vector<std::tuple<double, double, double>> nodes) {
  graph::GraphScene scene = fixtures::spiralScene(int(nodes.size()), 0);
  for (std::size_t i = 0; i < nodes.size(); ++i)
    std::tie(scene.xs[i], scene.ys[i], scene.radii[i]) = nodes[i];
  return scene;
}

TEST(GraphCanvasModel, SetSceneKeepsOnlyANonEmptyPredecessor) {
  GraphCanvasModel model;
  int notified = 0;
  model.changes().listen([&] { ++notified; });
  // This replaces the model's initial empty scene, so there is nothing to animate from and
  // progress is already 1.
  model.setScene(fixtures::spiralScene(3, 2));
  EXPECT_FALSE(model.previousScene);
  EXPECT_EQ(model.progress, 1.0);
  model.selected = 1;
  model.hovered = 2;
  model.setScene(graph::GraphScene::empty());
  ASSERT_TRUE(model.previousScene);
  EXPECT_EQ(model.previousScene->length(), 3u);
  // The kept index map refers to positions in the old scene, not in the one just set.
  EXPECT_EQ(model.previousIndexById.at("n2"), 2);
  EXPECT_EQ(model.progress, 0.0);
  // Indices belong to one scene, so setScene resets them; a stale 1 or 2 would point past the end
  // of the empty scene.
  EXPECT_EQ(model.selected, -1);
  EXPECT_EQ(model.hovered, -1);
  model.setScene(fixtures::spiralScene(2, 0));
  EXPECT_FALSE(model.previousScene);
  EXPECT_EQ(model.progress, 1.0);
  // One notification per setScene call; writing selected and hovered directly notified nobody.
  EXPECT_EQ(notified, 3);
}

TEST(GraphCanvasModel, DuplicateIdsMapToTheLaterIndex) {
  GraphCanvasModel model;
  graph::GraphScene scene = fixtures::spiralScene(3, 0);
  scene.ids[2] = "n0";
  model.setScene(std::move(scene));
  EXPECT_EQ(model.indexById.at("n0"), 2);
}

TEST(GraphCanvasModel, HighlightCollectsEdgeEndsChildrenParentAndChain) {
  GraphCanvasModel model;
  graph::GraphScene scene = fixtures::spiralScene(6, 0);
  // Node 0 is the parent of 1, which is the parent of 2 and 3. Node 1 is the target of the first
  // edge and the source of the second, so both directions have to count.
  scene.parents = {-1, 0, 1, 1, -1, -1};
  scene.edgeSources = {4, 1};
  scene.edgeTargets = {1, 5};
  scene.edgeWeights = {1, 1};
  scene.edgeKinds = {0, 0};
  model.setScene(std::move(scene));
  model.highlight(1);
  // The order matters: edge ends in edge order (4, 5), then children (2, 3), then the parent (0).
  EXPECT_EQ(model.neighbourHighlight, (std::vector<int>{4, 5, 2, 3, 0}));
  EXPECT_EQ(model.ancestorHighlight, (std::vector<int>{0}));
  model.highlight(4);  // a top-level node
  EXPECT_TRUE(model.ancestorHighlight.empty());
  model.highlight(-1);
  EXPECT_TRUE(model.neighbourHighlight.empty());
  EXPECT_FALSE(model.neighbourLit(1));
}

TEST(GraphCanvasModel, HighlightOfALoneNodeAndOfACyclicChainEnds) {
  GraphCanvasModel model;
  graph::GraphScene scene = fixtures::spiralScene(4, 0);
  scene.parents = {-1, 2, 3, 1};  // 1 -> 2 -> 3 -> 1: malformed
  model.setScene(std::move(scene));
  model.highlight(0);
  EXPECT_TRUE(model.neighbourHighlight.empty());
  EXPECT_TRUE(model.ancestorHighlight.empty());
  model.highlight(1);
  // The walk goes 1, 2, 3 and stops on coming back to 1, which is listed once. Without that stop
  // it would loop forever.
  EXPECT_EQ(model.ancestorHighlight, (std::vector<int>{2, 3, 1}));
  // An index beyond the four nodes clears the highlight just as -1 does.
  model.highlight(99);
  EXPECT_TRUE(model.neighbourHighlight.empty());
}

struct HitCase {
  const char* name;
  double scale;
  QPointF screen;
  int expected;
};

TEST(GraphCanvasModel, HitTestTakesFourPixelsOfSlackAndTheSmallestCircle) {
  GraphCanvasModel model;
  // Node 0 at (0, 0) radius 10; node 1 nested inside it at (2, 0) radius 3;
  // node 2 far away at (100, 0) radius 10.
  model.setScene(circles({{0, 0, 10}, {2, 0, 3}, {100, 0, 10}}));
  // Puts the world origin at screen (500, 300), so at scale 1 the right edge of node 2 is at x =
  // 500 + 100 + 10 = 610.
  model.offset = QPointF(500, 300);
  const HitCase cases[] = {
      {"3 px outside node 2", 1, {500 + 113, 300}, 2},
      {"5 px outside node 2", 1, {500 + 115, 300}, -1},
      {"nested picks the smaller", 1, {502, 300}, 1},
      {"inside only the outer", 1, {500 - 8, 300}, 0},
      {"at scale 2, 3 px outside", 2, {500 + 200 + 20 + 3, 300}, 2},
      {"at scale 2, 5 px outside", 2, {500 + 200 + 20 + 5, 300}, -1},
      {"empty space", 1, {0, 0}, -1},
  };
  for (const HitCase& c : cases) {
    // The slack is in screen pixels, not world units. At scale 2 the edge of node 2 is at 720, so
    // 723 hits and 725 misses; four world units would be 8 px and would let 725 hit.
    model.setScale(c.scale);
    EXPECT_EQ(model.hitTest(c.screen), c.expected) << c.name;
  }
  GraphCanvasModel empty;
  EXPECT_EQ(empty.hitTest(QPointF(0, 0)), -1);
}

TEST(GraphCanvasModel, EqualRadiiPickTheLowerIndex) {
  GraphCanvasModel model;
  model.setScene(circles({{0, 0, 5}, {1, 0, 5}}));
  EXPECT_EQ(model.hitTest(QPointF(0.5, 0)), 0);
}

TEST(GraphCanvasModel, CameraRoundTripsAndShiftKeepsTheScreen) {
  GraphCanvasModel model;
  model.setScene(fixtures::spiralScene(50, 0));
  // The fixed seed repeats the same cameras on each run, so a failure can be reproduced.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> any(-5000, 5000), scales(0.01, 12);
  for (int round = 0; round < 200; ++round) {
    model.setScale(scales(random));
    model.offset = QPointF(any(random), any(random));
    const QPointF world(any(random), any(random));
    const QPointF back = model.toWorld(model.toScreen(world.x(), world.y()));
    EXPECT_NEAR(back.x(), world.x(), 1e-6);
    EXPECT_NEAR(back.y(), world.y(), 1e-6);
  }
  model.setScale(2.5);
  model.offset = QPointF(40, -30);
  std::vector<QPointF> before;
  for (std::size_t i = 0; i < model.scene.length(); ++i)
    before.push_back(model.toScreen(model.scene.xs[i], model.scene.ys[i]));
  // shift(7, -11) adds to the world coordinates and moves the offset to compensate. The old point
  // (-7, 11) becomes the new origin, and both land on screen at (40 - 17.5, -30 + 27.5) = (22.5,
  // -2.5).
  const QPointF oldOrigin = model.toScreen(-7, 11);
  model.shift(7, -11);
  for (std::size_t i = 0; i < model.scene.length(); ++i) {
    const QPointF now = model.toScreen(model.scene.xs[i], model.scene.ys[i]);
    EXPECT_NEAR(now.x(), before[i].x(), 1e-9);
    EXPECT_NEAR(now.y(), before[i].y(), 1e-9);
  }
  const QPointF origin = model.toScreen(0, 0);
  EXPECT_NEAR(origin.x(), oldOrigin.x(), 1e-9);
  EXPECT_NEAR(origin.y(), oldOrigin.y(), 1e-9);
}

TEST(GraphCanvasModel, ScaleIsClamped) {
  GraphCanvasModel model;
  const std::pair<double, double> cases[] = {{0.001, 0.01}, {0.01, 0.01}, {12, 12}, {40, 12}, {1.5, 1.5}};
  for (const auto& [asked, kept] : cases) {
    model.setScale(asked);
    EXPECT_EQ(model.scale, kept) << asked;
  }
  // NaN fails every comparison, so a plain range check would let it through. The scale was 1.5
  // just before, which shows that 1.0 is a reset and not the old value kept.
  model.setScale(std::nan(""));
  EXPECT_EQ(model.scale, 1.0);
}

TEST(GraphColors, NodeColorsFollowKindAndToneModTwelve) {
  const GraphColors colors = GraphColors::forAppearance(false, false);
  EXPECT_EQ(colors.nodeColor(3, 14), colors.palette[2]);
  // A negative tone wraps upwards: -1 in C++ gives -1 % 12 = -1, which has to become 11 before it
  // can index the palette.
  EXPECT_EQ(colors.nodeColor(0, -1), colors.palette[11]);
  // Tone 0 would give 0x5B7FFF from the palette, so these values show that for kinds 1, 4 and 7
  // the kind decides the colour.
  EXPECT_EQ(colors.nodeColor(1, 0), QColor(0xD9, 0x76, 0x2B));
  EXPECT_EQ(colors.nodeColor(4, 0), QColor(0x11, 0x93, 0x8F));
  EXPECT_EQ(colors.nodeColor(7, 0), QColor(0x2F, 0x8F, 0xE0));
  EXPECT_EQ(colors.nodeColor(6, 0), colors.mutedColor);
  EXPECT_EQ(colors.palette[0], QColor(0x5B, 0x7F, 0xFF));
  EXPECT_EQ(colors.backgroundColor, QColor(0xFA, 0xFB, 0xFE));
}

TEST(GraphColors, DarkMixesNodeColoursTowardWhiteOnly) {
  const GraphColors dark = GraphColors::forAppearance(true, false);
  // Moves a channel 18 % of the way to 255: 0x5B = 91 becomes 91 + 164 * 0.18 = 120.5. The
  // tolerance of 1 below absorbs rounding to whole channel values.
  const auto lifted = [](int c) { return c + (255 - c) * 0.18; };
  EXPECT_NEAR(dark.palette[0].red(), lifted(0x5B), 1);
  EXPECT_NEAR(dark.personColor.blue(), lifted(0x2B), 1);
  EXPECT_EQ(dark.backgroundColor, QColor(0x15, 0x18, 0x21));
  const ui::MTokens tokens(ui::AppPalette{true, false}, ui::ThemeColors::forBrightness(true));
  EXPECT_EQ(dark.textColor, tokens.text());
  EXPECT_NEAR(dark.gridColor.alphaF(), 0.07, 0.01);
}

TEST(GraphColors, EqualityComparesFlagsAccentAndFocusOnly) {
  GraphColors a = GraphColors::forAppearance(false, false);
  GraphColors b = a;
  // These two colours take no part in the comparison, so two tables that differ only in them count
  // as equal and must also hash alike.
  b.mutedColor = Qt::red;
  b.textColor = Qt::green;
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hashCode(), b.hashCode());
  b.accentColor = Qt::blue;
  EXPECT_NE(a, b);
  EXPECT_NE(a, GraphColors::forAppearance(false, true));
  EXPECT_NE(a, GraphColors::forAppearance(true, false));
}

}  // namespace
}  // namespace qavro::graphview
