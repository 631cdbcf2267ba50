/*
 * Checks how a network scene becomes batches, highlights and hit areas in the view, and how the
 * painter turns that state into draw calls. The view tests ask NetworkView directly. The painter
 * tests set scene, camera and focus on the fixture's view, then call paint() and inspect the
 * recorded calls. The order is scene, then camera or focus, then paint, because each recording
 * reflects the view as it stands at that moment.
 */
#include "desktop_graph_views/network_painter.h"

#include <gtest/gtest.h>

#include <cmath>

#include "graph_scene_fixtures.h"

namespace qavro::graphview {
namespace {

using Kind = RecordedCall::Kind;

class NetworkPainterTest : public ::testing::Test {
 protected:
  // Makes a new painter and sink for each call, so recordings do not mix. The view and the label
  // cache carry over from one call to the next.
  RecordingSink paint(QSizeF size = QSizeF(1200, 800)) {
    NetworkPainter painter(view, colors, labels, style, {}, icons);
    RecordingSink sink;
    painter.paint(sink, size);
    return sink;
  }

  NetworkView view;
  // Must stay above `style`, which reads the text colour from it while the members are initialised
  // in order.
  GraphColors colors = GraphColors::forAppearance(false, false);
  LabelStyle style{QStringLiteral("DejaVu Sans"), 11.5, 400, colors.textColor, 1.2};
  GraphIcons icons;
  GraphLabelCache labels;
};

TEST(NetworkViewTest, BatchesGroupByClassAndRadiusInFirstMetOrder) {
  NetworkView view;
  graph::NetworkScene scene = fixtures::gridNetwork(6, 3);
  // Node by node the batches are: 0 opens class 100, 1 opens class 3, 2 joins node 0, 3 opens
  // class 101, 4 has class 3 again but radius 6 and so opens its own, 5 opens class 102. That
  // makes five.
  scene.kinds = {1, 2, 1, 4, 2, 7};
  scene.tones = {0, 3, 0, 0, 3, 0};
  scene.radii = {4, 4, 4.2f, 4, 6, 4};
  view.setScene(std::move(scene));
  const auto& dots = view.dotBatches();
  ASSERT_EQ(dots.size(), 5u);
  EXPECT_EQ(dots[0].colorClass, 100);
  EXPECT_EQ(dots[0].nodes, (std::vector<std::int32_t>{0, 2}));  // 4.2 rounds to 4 in half units
  EXPECT_EQ(dots[1].colorClass, 3);
  EXPECT_EQ(dots[2].colorClass, 101);
  EXPECT_EQ(dots[3].radius, 6);
  EXPECT_EQ(dots[4].colorClass, 102);
  EXPECT_EQ(dots[0].points, (std::vector<float>{0, 0, 80, 0}));
  std::size_t lines = 0;
  for (const LineBatch& batch : view.lineBatches())
    lines += batch.links.size();
  // The batch sizes add up to the number of links, so none is lost or counted twice overall.
  EXPECT_EQ(lines, view.scene().linkSources.size());
}

TEST(NetworkViewTest, HighlightFollowsFocusElseHover) {
  NetworkView view;
  view.setScene(fixtures::gridNetwork(9, 3));
  view.setHover(4);
  EXPECT_EQ(view.highlighted(), 4);
  EXPECT_EQ(view.highlightNeighbours(), (std::vector<int>{1, 3, 5, 7}));
  // Four links with two x, y ends each give 16 values.
  EXPECT_EQ(view.highlightLines().size(), 16u);
  // The hover on node 4 is still set; focus takes precedence over it.
  view.setFocus(0);
  EXPECT_EQ(view.highlighted(), 0);
  EXPECT_EQ(view.highlightNeighbours(), (std::vector<int>{1, 3}));
  view.moveNode(0, 5, 6);
  // Moving a node also updates the highlight lines already built, here the x of the first end.
  EXPECT_EQ(view.highlightLines()[0], 5);
  view.moveNode(99, 1, 1);  // ignored
  view.setFocus(-1);
  view.setHover(-1);
  EXPECT_TRUE(view.highlightLines().empty());
  EXPECT_EQ(view.hub(), 0);
}

TEST(NetworkViewTest, DrawnRadiusAndReachAtScaleFour) {
  NetworkView view;
  graph::NetworkScene scene = fixtures::gridNetwork(1, 1, 40, 10);
  view.setScene(std::move(scene));
  view.setCamera(4, QPointF(0, 0));
  // Above scale 1 the radius shrinks in world units by scale^-0.65, so on screen it grows only by
  // scale^0.35: at scale 4 from 10 to about 16 pixels instead of 40.
  const double drawn = 10 * std::pow(4.0, -0.65);
  EXPECT_NEAR(view.drawn(10), 4.06, 0.01);
  // Reach = drawn + 5 / 4 world units: hits just inside, misses just beyond.
  EXPECT_EQ(view.hitTest(QPointF((drawn + 1.2) * 4, 0)), 0);
  // The reach is 4.06 + 1.25 = 5.31 world units, so 5.26 hits and 5.36 misses. The factor 4 turns
  // world units into screen pixels.
  EXPECT_EQ(view.hitTest(QPointF((drawn + 1.3) * 4, 0)), -1);
  view.setCamera(0.5, QPointF(0, 0));
  EXPECT_EQ(view.drawn(10), 10);
}

TEST_F(NetworkPainterTest, EmptyNetworkDrawsNothing) { EXPECT_TRUE(paint().calls().empty()); }

TEST_F(NetworkPainterTest, DotWidthPerScale) {
  view.setScene(fixtures::gridNetwork(4, 2, 40, 4));
  struct Case {
    double scale;
    double screenWidth;
  };
  // At scale 0.01 a dot of radius 4 would be 0.08 pixels wide, yet 2.4 is expected, so tiny dots
  // stay visible. At 1 it is the plain 8, at 4 about 13.
  const Case cases[] = {{0.01, 2.4}, {1, 8}, {4, 2 * 4 * std::pow(4.0, -0.65) * 4}};
  for (const Case& c : cases) {
    view.setCamera(c.scale, QPointF(10, 10));
    const auto points = paint().of(Kind::points);
    ASSERT_FALSE(points.empty());
    // The recorded width is in world units; times the scale it gives pixels.
    EXPECT_NEAR(points.front().width * c.scale, c.screenWidth, 1e-6) << c.scale;
  }
  EXPECT_NEAR(2 * 4 * std::pow(4.0, -0.65) * 4, 13, 0.1);
}

TEST_F(NetworkPainterTest, LabelLimitsPerScale) {
  const std::pair<double, int> limits[] = {{0.01, 31}, {0.5, 95}, {1, 160}, {3, 160}};
  for (const auto& [scale, limit] : limits)
    EXPECT_EQ(networkLabelLimit(scale), limit) << scale;
  // 2,000 well-separated nodes on screen at each scale: the limit is what
  // gets drawn.
  for (const auto& [scale, limit] : limits) {
    // Spacing 200 / scale puts neighbours 200 pixels apart at each scale. 50 columns and 40 rows
    // then take about 10,000 x 8,000 pixels and fit the painted area, so neither crowding nor
    // clipping lowers the count.
    view.setScene(fixtures::gridNetwork(2000, 50, float(200 / scale), float(scale < 1 ? 4 / scale : 4)));
    view.setCamera(scale, QPointF(20, 20));
    const auto texts = paint(QSizeF(12000, 9000)).of(Kind::text);
    EXPECT_EQ(int(texts.size()), limit) << scale;
  }
}

TEST_F(NetworkPainterTest, FocusDimsLinksAndDotsAndDrawsTheSurroundingsOnTop) {
  view.setScene(fixtures::gridNetwork(9, 3, 40, 4));
  view.setCamera(1, QPointF(50, 50));
  view.setFocus(4);
  const RecordingSink sink = paint();
  const auto lines = sink.of(Kind::lines);
  ASSERT_FALSE(lines.empty());
  std::size_t dimmedLines = 0, highlighted = 0;
  for (const RecordedCall& call : lines) {
    // The alpha tells the two passes apart: 0.07 for the dimmed batches, counted as calls, and 0.9
    // for the highlight, counted as links.
    if (std::abs(call.color.alphaF() - 0.07) < 0.005) ++dimmedLines;
    if (std::abs(call.color.alphaF() - 0.9) < 0.005) highlighted += call.count;
  }
  EXPECT_EQ(dimmedLines, view.lineBatches().size());
  EXPECT_EQ(highlighted, 4u);
  for (const RecordedCall& dot : sink.of(Kind::points))
    EXPECT_NEAR(dot.color.alphaF(), 0.22, 0.005);
  EXPECT_EQ(sink.of(Kind::fillCircle).size(), 5u);  // four neighbours and the node
  const auto rings = sink.of(Kind::strokeCircle);
  ASSERT_EQ(rings.size(), 1u);
  EXPECT_EQ(rings.front().color, colors.focusColor);
  // The focused node's label comes first and is emphasised.
  const auto texts = sink.of(Kind::text);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front().text, QStringLiteral("Node 4"));
  EXPECT_EQ(texts.front().width, 600);
}

TEST_F(NetworkPainterTest, DrawsOneCallPerBatchWhateverTheSize) {
  // Every node is a neighbour of node 0: the whole network is highlighted.
  graph::NetworkScene scene = fixtures::gridNetwork(12000, 120, 10, 3, 28000);
  // Adds a link from node 0 to each other node and spreads them over nine link kinds, so several
  // line batches are involved.
  for (int node = 1; node < 12000; ++node) {
    scene.linkSources.push_back(0);
    scene.linkTargets.push_back(node);
    scene.linkKinds.push_back(std::uint8_t(node % 9));
  }
  view.setScene(std::move(scene));
  view.setCamera(0.1, QPointF(0, 0));
  view.setFocus(0);
  EXPECT_GE(view.highlightNeighbours().size(), 11999u);
  const RecordingSink sink = paint(QSizeF(1, 1));
  EXPECT_EQ(sink.of(Kind::points).size(), view.dotBatches().size());
  // Almost 12,000 highlighted links may add at most four calls; one call per link would break this
  // bound at once.
  EXPECT_LE(sink.of(Kind::lines).size(), view.lineBatches().size() + 4);
  EXPECT_LE(int(sink.of(Kind::text).size()), networkLabelLimit(0.1));
}

TEST_F(NetworkPainterTest, IconsOnlyFromSixScreenPixels) {
  graph::NetworkScene scene = fixtures::gridNetwork(2, 2, 100, 5);
  // Two nodes of the same kind end up in one atlas call with a count of 2.
  scene.kinds = {1, 1};
  view.setScene(std::move(scene));
  view.setCamera(1, QPointF(50, 50));  // 5 px
  EXPECT_TRUE(paint().of(Kind::atlas).empty());
  view.setCamera(1.4, QPointF(50, 50));  // 5 x 1.4^0.35 ~ 5.6 px
  EXPECT_TRUE(paint().of(Kind::atlas).empty());
  view.setCamera(2, QPointF(50, 50));  // 5 x 2^0.35 ~ 6.4 px
  const auto atlas = paint().of(Kind::atlas);
  ASSERT_EQ(atlas.size(), 1u);
  EXPECT_EQ(atlas.front().count, 2u);
}

}  // namespace
}  // namespace qavro::graphview
