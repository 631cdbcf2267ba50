/*
 * Checks what the painter draws by letting it paint into a RecordingSink and then counting and
 * inspecting the recorded calls; the last test paints real pixels through a QPainterSink instead.
 * Tests set up the shared model and then call paint, which builds a painter over that model, the
 * icon store and the label cache. The order of setup matters: setScene resets the selection and
 * the progress, so both are set after it. Replacing a non-empty scene leaves progress at 0, which
 * is why tests that load several scenes set it to 1 when they need the settled picture.
 */
#include "desktop_graph_views/graph_painter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "desktop_ui_testing/harness.h"
#include "graph_scene_fixtures.h"

namespace qavro::graphview {
namespace {

using Kind = RecordedCall::Kind;

// GoogleTest builds a new fixture for each test, so model and caches are shared by the paint calls
// within one test but not between tests.
class GraphPainterTest : public ::testing::Test {
 protected:
  GraphPainterTest() { setColors(GraphColors::forAppearance(false, false)); }

  // The label style holds a copy of the text colour, so the two are replaced together; changing
  // colors alone would leave labels in the old theme's colour.
  void setColors(const GraphColors& next) {
    colors = next;
    style = LabelStyle{QStringLiteral("DejaVu Sans"), 11.5, 400, colors.textColor, 1.2};
  }
  // Builds a new painter each time but returns the recording by value, so a test can change the
  // model, paint again and compare the two results.
  RecordingSink paint(QSizeF size = QSizeF(1600, 1000)) {
    GraphPainter painter(model, icons, labels,
                         GraphPainterInputs{colors, {}, {}, style.withSize(12.5), style});
    RecordingSink sink;
    painter.paint(sink, size);
    return sink;
  }
  // Grid points and the dots for tiny nodes are both recorded as points; the width tells them
  // apart, 1.6 for the grid and 3 for dots. Returns 0 when no grid was drawn.
  static std::size_t gridPoints(const RecordingSink& sink) {
    for (const RecordedCall& call : sink.of(Kind::points))
      if (call.width == 1.6) return call.count;
    return 0;
  }

  GraphCanvasModel model;
  GraphIcons icons;
  GraphLabelCache labels;
  GraphColors colors;
  LabelStyle style;
};

TEST_F(GraphPainterTest, GridSpacingPerScale) {
  // The base step of 32 world units is multiplied by 4 until it is wide enough on screen: at 0.5
  // it goes 16, 64; at 0.1 it goes 3.2, 12.8, 51.2; at 0.01 it goes 0.32, 1.28, 5.12, 20.48. At
  // the other end 384 is still drawn, while 12.6 * 32 = 403.2 gives 0, meaning no grid.
  const std::pair<double, double> cases[] = {{1, 32},   {0.5, 64}, {0.1, 51.2},
                                             {12, 384}, {12.6, 0}, {0.01, 20.48}};
  for (const auto& [scale, spacing] : cases)
    EXPECT_NEAR(gridSpacing(scale), spacing, 1e-9) << scale;
}

TEST_F(GraphPainterTest, EmptySceneDrawsOnlyBackgroundAndGrid) {
  model.offset = QPointF(0, 0);
  const RecordingSink sink = paint(QSizeF(320, 320));
  EXPECT_EQ(sink.of(Kind::fillRect).size(), 1u);
  EXPECT_EQ(sink.of(Kind::fillRect).front().color, colors.backgroundColor);
  EXPECT_EQ(gridPoints(sink), 100u);  // 10 x 10 at spacing 32
  EXPECT_TRUE(sink.of(Kind::text).empty());
  EXPECT_TRUE(sink.of(Kind::fillCircle).empty());
}

TEST_F(GraphPainterTest, GridStaysWithinItsPointCap) {
  // At scale 1 the spacing is 32: a 4530 x 4530 canvas needs 142 x 142 =
  // 20,164 points (beyond the cap); 4520 x 4520 needs 142 x 142 too, 4512
  // exactly 141 x 141 = 19,881.
  const std::pair<double, std::size_t> cases[] = {{4512, 141 * 141}, {4530, 0}, {1, 1}, {7680, 0}};
  for (const auto& [side, expected] : cases)
    EXPECT_EQ(gridPoints(paint(QSizeF(side, side))), expected) << side;
}

// Compares only the RGB part, because the alpha is what the callers want to measure. The calls
// stay in drawing order.
std::vector<RecordedCall> edgeStrokes(const RecordingSink& sink, const GraphColors& colors) {
  std::vector<RecordedCall> found;
  for (const RecordedCall& call : sink.of(Kind::strokePath))
    if (call.color.rgb() == colors.mutedColor.rgb()) found.push_back(call);
  return found;
}

TEST_F(GraphPainterTest, EdgeAlphaDropsAboveFifteenHundredEdges) {
  for (const auto& [edges, base] : {std::pair{1500, 0.26}, std::pair{1501, 0.16}}) {
    graph::GraphScene scene = fixtures::spiralScene(400, edges, 2);
    // One kind and one weight for all edges keep class and width out of the comparison, so the
    // first stroke found can stand for the rest.
    for (auto& kind : scene.edgeKinds)
      kind = 0;
    for (auto& weight : scene.edgeWeights)
      weight = 1;  // width 0.8: bucket 1
    model.setScene(std::move(scene));
    // The second round replaces a non-empty scene, which sets progress to 0; without this line it
    // would be measured in mid-transition.
    model.progress = 1;
    model.offset = QPointF(800, 500);
    const auto strokes = edgeStrokes(paint(), colors);
    ASSERT_FALSE(strokes.empty()) << edges;
    // 1500 edges give 0.26 * 0.65 = 0.169 and 1501 give 0.16 * 0.65 = 0.104, far enough apart for
    // the tolerance of 0.005.
    EXPECT_NEAR(strokes.front().color.alphaF(), base * 0.65, 0.005) << edges;
  }
  graph::GraphScene local = fixtures::spiralScene(40, 60, 2);
  for (auto& kind : local.edgeKinds)
    kind = 0;
  for (auto& weight : local.edgeWeights)
    weight = 1;
  // Setting a centre makes the scene local, and its base of 0.42 replaces the 0.26 that 60 edges
  // would otherwise get.
  local.center = "n0";
  model.setScene(std::move(local));
  model.progress = 1;
  const auto strokes = edgeStrokes(paint(), colors);
  ASSERT_FALSE(strokes.empty());
  EXPECT_NEAR(strokes.front().color.alphaF(), 0.42 * 0.65, 0.005);
}

TEST_F(GraphPainterTest, EdgesAreBatchedPerClassAndWidth) {
  model.setScene(fixtures::spiralScene(1500, 4000, 3));
  model.offset = QPointF(800, 500);
  const RecordingSink sink = paint();
  // Four classes times at most five width buckets, whatever the edge count.
  EXPECT_LE(sink.of(Kind::strokePath).size(), 4u * 5u + 12u);
}

TEST_F(GraphPainterTest, FocusDimsOtherEdgesAndNodes) {
  graph::GraphScene scene = fixtures::spiralScene(30, 60, 8);
  model.setScene(std::move(scene));
  model.offset = QPointF(800, 500);
  model.selected = 0;
  // Setting selected only stores the index; highlight fills the neighbour lists that decide which
  // edges and nodes stay lit.
  model.highlight(0);
  const RecordingSink sink = paint();
  // Edges at the selected node are expected at alpha 0.85 and the others at 0.07. One stroke of
  // each is enough, as other paths may be recorded in between.
  bool sawFocusEdge = false, sawDimmed = false;
  for (const RecordedCall& call : sink.of(Kind::strokePath)) {
    if (std::abs(call.color.alphaF() - 0.85) < 0.01) sawFocusEdge = true;
    if (std::abs(call.color.alphaF() - 0.07) < 0.005) sawDimmed = true;
  }
  EXPECT_TRUE(sawFocusEdge);
  EXPECT_TRUE(sawDimmed);
  // The selection ring in the focus colour.
  bool ring = false;
  for (const RecordedCall& call : sink.of(Kind::strokeCircle))
    if (call.color == colors.focusColor && call.width == 2.0) ring = true;
  EXPECT_TRUE(ring);
}

TEST_F(GraphPainterTest, AtMost260LabelsAndTheSelectedOneAlways) {
  // 600 separate nodes, all large enough for a label, far enough apart that
  // their boxes do not overlap.
  graph::GraphScene scene = fixtures::spiralScene(600, 0, 8);
  // 30 columns 120 apart and 20 rows 40 apart. With the offset below the last node lands at (3520,
  // 780), inside the 3800 x 900 canvas, so all 600 nodes are candidates and the cap does the
  // limiting.
  for (std::size_t i = 0; i < scene.length(); ++i) {
    scene.xs[i] = double(i % 30) * 120;
    scene.ys[i] = double(i / 30) * 40;
  }
  // The selected node sits under others' labels.
  const int chosen = 599;
  // Puts the last node exactly on node 0. Taken in index order it would come after the cap was
  // used up and its place was occupied, so its label shows that the selection has priority.
  scene.xs[chosen] = 0;
  scene.ys[chosen] = 0;
  model.setScene(std::move(scene));
  model.offset = QPointF(40, 20);
  model.selected = chosen;
  model.highlight(chosen);
  const RecordingSink sink = paint(QSizeF(3800, 900));
  const auto texts = sink.of(Kind::text);
  // The total is exact, so the selected label takes one of the places and is not added on top.
  EXPECT_EQ(texts.size(), std::size_t(kMaxGraphLabels));
  EXPECT_TRUE(
      std::any_of(texts.begin(), texts.end(), [](const RecordedCall& c) { return c.text == "Node 599"; }));
}

TEST_F(GraphPainterTest, TinyNodesBecomeDotsUnlessFocused) {
  graph::GraphScene scene = fixtures::spiralScene(2, 0, 1.79);
  scene.xs = {0, 50};
  scene.ys = {0, 0};
  model.setScene(std::move(scene));
  model.offset = QPointF(100, 100);
  RecordingSink sink = paint(QSizeF(300, 200));
  std::size_t dots = 0;
  for (const RecordedCall& call : sink.of(Kind::points))
    if (call.width == 3) dots += call.count;
  EXPECT_EQ(dots, 2u);
  EXPECT_TRUE(sink.of(Kind::fillPath).empty());
  // Selecting node 0 takes it out of the dot batch, so the count falls from 2 to 1 while node 1
  // stays a dot.
  model.selected = 0;
  model.highlight(0);
  sink = paint(QSizeF(300, 200));
  dots = 0;
  for (const RecordedCall& call : sink.of(Kind::points))
    if (call.width == 3) dots += call.count;
  EXPECT_EQ(dots, 1u);
}

TEST_F(GraphPainterTest, BadInputPaintsWithinBudgets) {
  struct Case {
    const char* name;
    graph::GraphScene scene;
    double scale;
    QSizeF size;
  };
  graph::GraphScene longLabels = fixtures::spiralScene(20, 10, 10);
  for (auto& label : longLabels.labels)
    label = std::string(10000, 'x');
  // Node 1 is the one selected in the loop below, so this label is requested as the focused one.
  longLabels.labels[1] = "\u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627 e\u0301\u0301\u0301";
  graph::GraphScene zeroRadius = fixtures::spiralScene(50, 80, 0);
  std::vector<Case> cases;
  cases.push_back({"stacked 10,000 / 40,000", fixtures::spiralScene(10000, 40000, 6, true), 1, {1600, 1000}});
  cases.push_back({"scale 0.01", fixtures::spiralScene(500, 800), 0.01, {1600, 1000}});
  cases.push_back({"scale 12", fixtures::spiralScene(500, 800), 12, {1600, 1000}});
  cases.push_back({"long and mixed-script labels", longLabels, 1, {1600, 1000}});
  cases.push_back({"radius 0", zeroRadius, 1, {1600, 1000}});
  cases.push_back({"1 x 1", fixtures::spiralScene(300, 300), 1, {1, 1}});
  cases.push_back({"8K", fixtures::spiralScene(300, 300), 1, {7680, 4320}});
  for (Case& c : cases) {
    // Only the scene is moved out of the case; its scale, size and name are still read below. From
    // the second case on, the scene before it becomes the predecessor and progress is 0, so those
    // cases paint the first frame of a transition.
    model.setScene(std::move(c.scene));
    model.setScale(c.scale);
    model.offset = QPointF(c.size.width() / 2, c.size.height() / 2);
    model.selected = 1;
    model.highlight(1);
    const RecordingSink sink = paint(c.size);
    EXPECT_LE(sink.of(Kind::text).size(), std::size_t(kMaxGraphLabels)) << c.name;
    EXPECT_LE(gridPoints(sink), kMaxGridPoints) << c.name;
    // Allows half a pixel over a label width of 220.
    for (const RecordedCall& call : sink.of(Kind::text))
      EXPECT_LE(call.rect.width(), 220.5) << c.name;
  }
}

TEST_F(GraphPainterTest, TransitionGrowsNewNodesFromTheirParentAndFadesLeavers) {
  graph::GraphScene before = fixtures::spiralScene(2, 0, 10);
  // Nodes are matched between scenes by id: parent is in both, leaver only in the old one and
  // child only in the new one.
  before.ids = {"parent", "leaver"};
  before.xs = {0, 200};
  before.ys = {0, 0};
  before.kinds = {1, 1};
  model.setScene(std::move(before));
  graph::GraphScene after = fixtures::spiralScene(2, 0, 10);
  after.ids = {"parent", "child"};
  after.xs = {0, 100};
  after.ys = {0, 100};
  after.parents = {-1, 0};
  after.kinds = {1, 1};
  model.setScene(std::move(after));
  model.offset = QPointF(300, 300);
  ASSERT_EQ(model.progress, 0.0);
  model.progress = 0.5;  // eased: 0.5
  const RecordingSink sink = paint(QSizeF(600, 600));
  // The leaver: a trace at its old place, 80 % of its radius, alpha 0.175.
  bool trace = false;
  // The offset of 300 puts the leaver's old x of 200 at 500, and 80 % of radius 10 is 8. Traces
  // are recorded as filled circles and live nodes as filled paths, which is how the two loops tell
  // them apart.
  for (const RecordedCall& call : sink.of(Kind::fillCircle))
    if (call.at == QPointF(500, 300) && std::abs(call.radius - 8) < 1e-9 &&
        std::abs(call.color.alphaF() - 0.175) < 0.005)
      trace = true;
  EXPECT_TRUE(trace);
  // The child: halfway from its parent's old place, at half its radius.
  bool grown = false;
  // The child travels from its parent at (0, 0) to (100, 100). Halfway is 50 + 300 = 350 on both
  // axes, and half of radius 10 makes a body 10 wide.
  for (const RecordedCall& call : sink.of(Kind::fillPath))
    if (std::abs(call.rect.center().x() - 350) < 1e-6 && std::abs(call.rect.center().y() - 350) < 1e-6 &&
        std::abs(call.rect.width() - 10) < 1e-6)
      grown = true;
  EXPECT_TRUE(grown);
  model.progress = 1;
  EXPECT_TRUE(paint(QSizeF(600, 600)).of(Kind::fillCircle).empty());  // no traces once settled
}

TEST_F(GraphPainterTest, BadgesOnlyInLocalScenesAndNeverOnGroups) {
  for (const bool local : {false, true}) {
    graph::GraphScene scene = fixtures::spiralScene(2, 0, 12);
    scene.xs = {0, 100};
    scene.ys = {0, 0};
    // The second node, of kind 2, is the group. It has a count of 7 as well, so a missing badge is
    // due to its kind and not to a zero count.
    scene.kinds = {1, 2};
    scene.counts = {5, 7};
    if (local) scene.center = "n0";
    model.setScene(std::move(scene));
    model.progress = 1;
    model.setScale(2);
    model.offset = QPointF(100, 200);
    const auto texts = paint(QSizeF(600, 400)).of(Kind::text);
    const bool badge =
        std::any_of(texts.begin(), texts.end(), [](const RecordedCall& c) { return c.text == "+5"; });
    const bool groupBadge =
        std::any_of(texts.begin(), texts.end(), [](const RecordedCall& c) { return c.text == "+7"; });
    // Checks both directions: the badge must appear in the local scene and must be absent from the
    // other.
    EXPECT_EQ(badge, local);
    EXPECT_FALSE(groupBadge);
  }
}

TEST_F(GraphPainterTest, UnrelatedLabelsAreDimmedUnderASelection) {
  graph::GraphScene scene = fixtures::spiralScene(3, 0, 10);
  scene.xs = {0, 200, 400};
  scene.ys = {0, 0, 0};
  scene.kinds = {1, 1, 1};
  // The only edge joins nodes 0 and 1, so with 0 selected, node 1 is related and node 2 is not.
  scene.edgeSources = {0};
  scene.edgeTargets = {1};
  scene.edgeWeights = {1};
  scene.edgeKinds = {0};
  model.setScene(std::move(scene));
  model.offset = QPointF(100, 100);
  model.selected = 0;
  model.highlight(0);
  const auto texts = paint(QSizeF(600, 300)).of(Kind::text);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].text, QStringLiteral("Node 0"));
  EXPECT_EQ(texts[0].width, 600);  // emphasised
  // Only the selected label has a fixed place, the first; the other two are found by their text.
  // Node 1 keeps full alpha and node 2 drops to 0.45.
  for (const RecordedCall& call : texts) {
    if (call.text == "Node 2") {
      EXPECT_NEAR(call.color.alphaF(), 0.45, 0.01);
    }
    if (call.text == "Node 1") {
      EXPECT_NEAR(call.color.alphaF(), 1.0, 0.01);
    }
  }
}

TEST_F(GraphPainterTest, PaintsOntoARasterInLightAndDark) {
  for (bool dark : {false, true}) {
    setColors(GraphColors::forAppearance(dark, false));
    graph::GraphScene scene = fixtures::spiralScene(3, 0, 20);
    scene.xs = {0, 120, 240};
    scene.ys = {0, 0, 0};
    scene.kinds = {2, 1, 0};
    // In the dark round the light scene becomes the predecessor and progress is 0. Ids, positions
    // and radii are the same in both rounds, so the sampled node stays where the pixel check
    // expects it.
    model.setScene(std::move(scene));
    model.offset = QPointF(100, 100);
    QImage image(400, 200, QImage::Format_ARGB32_Premultiplied);
    {
      // The painter lives only inside this block, so painting has ended before the pixels are
      // read.
      QPainter qp(&image);
      QPainterSink sink(qp);
      GraphPainter painter(model, icons, labels, GraphPainterInputs{colors, {}, {}, style, style});
      painter.paint(sink, image.size());
    }
    EXPECT_TRUE(ui::testing::colorNear(image.pixelColor(5, 190), colors.backgroundColor, 3)) << dark;
    // The person node's body (an icon sits in the middle; sample off-centre).
    EXPECT_TRUE(ui::testing::colorNear(image.pixelColor(220 + 15, 100), colors.personColor, 12)) << dark;
  }
}

}  // namespace
}  // namespace qavro::graphview
