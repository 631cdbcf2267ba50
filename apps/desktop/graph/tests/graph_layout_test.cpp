/*
 * Tests the graph layout from its hash and starting positions to the finished force run. Generated
 * scenes are turned into a LayoutInput by start(), which the layout functions then change in
 * place, so a test that needs the earlier state must measure it first or start again. Small
 * hand-made inputs pin exact coordinates, while larger scenes are judged by energy, remaining
 * overlap, unmoved fixed nodes and bit-identical repeats.
 */
#include "desktop_graph/graph_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>

namespace qavro::graph {
namespace {

using graph_layout::forceLayout;
using graph_layout::layoutHash;
using graph_layout::startLayout;

// A generated scene: a random tree plus extra edges, some anchors, some
// hinted and some fixed nodes. Only mt19937's raw output is used, so the
// scene is the same on every standard library.
struct Scene {
  StringList ids;
  Float64List radii;
  Int32List anchors, rings, sources, targets, weights;
  GraphLayoutHint hint;
  std::unordered_map<std::int32_t, LayoutPoint> fixed;

  LayoutInput start() const {
    return startLayout(ids, radii, anchors, rings, sources, targets, weights, hint, fixed);
  }
};

// The same arguments give the same scene because the draws come in a fixed order. Adding, dropping
// or moving a draw changes what follows it.
Scene makeScene(std::size_t n, std::uint32_t seed, std::size_t extraEdges, bool withHint) {
  std::mt19937 random(seed);
  Scene scene;
  StringList hinted;
  Float64List coordinates;
  for (std::size_t i = 0; i < n; ++i) {
    scene.ids.push_back("node-" + std::to_string(seed) + "-" + std::to_string(i));
    scene.radii.push_back(6 + double(random() % 25));
    // An anchor is drawn from the indexes below i, so it precedes its child and anchors cannot
    // form a cycle.
    scene.anchors.push_back(i > 0 && random() % 3 == 0 ? std::int32_t(random() % i) : -1);
    scene.rings.push_back(-1);
    if (i > 0) {
      // Linking each node after the first to an earlier one gives a tree of n - 1 links that
      // connects the whole scene.
      scene.sources.push_back(std::int32_t(random() % i));
      scene.targets.push_back(std::int32_t(i));
      scene.weights.push_back(1 + std::int32_t(random() % 5));
    }
    if (withHint && random() % 4 != 0) {
      hinted.push_back(scene.ids.back());
      coordinates.push_back(double(random() % 2000) - 1000);
      coordinates.push_back(double(random() % 2000) - 1000);
    }
    if (random() % 50 == 0)
      scene.fixed[std::int32_t(i)] = {double(random() % 400) - 200, double(random() % 400) - 200};
  }
  for (std::size_t e = 0; e < extraEdges && n > 1; ++e) {
    const auto a = std::int32_t(random() % n), b = std::int32_t(random() % n);
    // Self-links are skipped without a new draw, so a scene may get fewer than extraEdges extra
    // links.
    if (a == b) continue;
    scene.sources.push_back(a);
    scene.targets.push_back(b);
    scene.weights.push_back(1);
  }
  scene.hint = GraphLayoutHint(std::move(hinted), std::move(coordinates), 15, -20);
  return scene;
}

// Repulsion (a logarithmic potential cut at 800 units, as the force) plus
// the spring terms of the links.
double energyOf(const LayoutInput& in) {
  const Float64List charges = graph_layout::chargesOf(in);
  double energy = 0;
  for (std::size_t i = 0; i < in.length(); ++i) {
    for (std::size_t j = i + 1; j < in.length(); ++j) {
      const double d = std::hypot(in.xs[j] - in.xs[i], in.ys[j] - in.ys[i]);
      // The logarithm reaches 0 at 800, so the energy has no jump at the cut-off. The lower bound
      // of 1 keeps coincident nodes from giving an infinite term.
      if (d < 800) energy += std::sqrt(charges[i] * charges[j]) * std::log(800 / std::max(d, 1.0));
    }
  }
  for (std::size_t e = 0; e < in.sources.size(); ++e) {
    const auto s = std::size_t(in.sources[e]), t = std::size_t(in.targets[e]);
    // The rest length grows with the smaller radius: two nodes of radius 10 rest at 10 + 10 + 70 +
    // 12 = 102. Link weights play no part in this measure.
    const double rest = in.radii[s] + in.radii[t] + 70 + 1.2 * std::min(in.radii[s], in.radii[t]);
    const double d = std::hypot(in.xs[t] - in.xs[s], in.ys[t] - in.ys[s]);
    energy += 0.5 * (d - rest) * (d - rest);
  }
  return energy;
}

// Returns how far the worst pair falls short of its collision distance, or 0 if none does. Two
// nodes of radius 10 need 10 + 10 + 8 + 3 = 31, so at 25 apart they overlap by 6.
double largestOverlap(const LayoutInput& in) {
  double largest = 0;
  for (std::size_t i = 0; i < in.length(); ++i)
    for (std::size_t j = i + 1; j < in.length(); ++j) {
      const double r = in.radii[i] + in.radii[j] + 8 + 0.3 * std::min(in.radii[i], in.radii[j]);
      largest = std::max(largest, r - std::hypot(in.xs[j] - in.xs[i], in.ys[j] - in.ys[i]));
    }
  return largest;
}

bool sameBits(const Float64List& a, const Float64List& b) {
  // Comparing bytes is stricter than ==, which treats 0.0 and -0.0 as equal. The size test comes
  // first so that memcmp does not read past the shorter list.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(LayoutHash, IsFnv1aOverCodeUnits) {
  // FNV-1a of "" is the offset basis 0x811c9dc5; its low 24 bits over 2^24.
  EXPECT_EQ(layoutHash(std::string_view("")), double(0x1c9dc5) / 16777216.0);
  // The seed 7 is mixed into the offset basis before the first unit. The emoji counts as two
  // surrogate units, so the hash must run over UTF-16 and not over the UTF-8 bytes.
  std::uint32_t h = 0x811c9dc5u ^ 7u;
  for (const char16_t unit : std::u16string(u"a\U0001F600"))
    h = (h ^ unit) * 16777619u;
  EXPECT_EQ(layoutHash(std::string_view("a\xF0\x9F\x98\x80"), 7), double(h & 0xFFFFFF) / 16777216.0);
  EXPECT_EQ(layoutHash(std::u16string_view(u"abc")), layoutHash(std::string_view("abc")));
  for (int i = 0; i < 200; ++i) {
    const double value = layoutHash(std::to_string(i), std::uint32_t(i));
    EXPECT_GE(value, 0);
    EXPECT_LT(value, 1);
  }
}

TEST(StartLayout, SpiralAroundTheHintCentreThenAnchorsAndRings) {
  const GraphLayoutHint hint({"old"}, {5, 6}, 100, 200);
  const auto in =
      startLayout({"first", "second", "old", "child", "ringed"}, {10, 10, 10, 10, 10}, {-1, -1, -1, 2, -1},
                  {-1, -1, -1, -1, 2}, {}, {}, {}, hint, {{1, LayoutPoint{-3, -4}}});
  // Origin 2 marks the node in the fixed map, 1 the hinted one and 0 the rest. The first node
  // starts 60 to the right of the hint centre: 100 + 60 = 160, with y still 200.
  EXPECT_EQ(in.origins, (Uint8List{0, 2, 1, 0, 0}));
  EXPECT_DOUBLE_EQ(in.xs[0], 160);
  EXPECT_DOUBLE_EQ(in.ys[0], 200);
  EXPECT_EQ(in.xs[1], -3);
  EXPECT_EQ(in.xs[2], 5);
  const double a = layoutHash(std::string_view("child")) * 2 * std::numbers::pi;
  const double distance = 10 + 10 + 30 + 40 * layoutHash(std::string_view("child"), 7);
  EXPECT_DOUBLE_EQ(in.xs[3], 5 + distance * std::cos(a));
  EXPECT_DOUBLE_EQ(in.ys[3], 6 + distance * std::sin(a));
  // Ring 2 has a radius of 340 around the origin, not around the hint centre at (100, 200).
  EXPECT_NEAR(std::hypot(in.xs[4], in.ys[4]), 340, 1e-9);

  const auto two = startLayout({"a", "b"}, {1, 1}, {-1, -1}, {-1, -1}, {}, {}, {}, GraphLayoutHint(), {});
  // Without a hint the spiral is centred on the origin. Node i lies at 60 * sqrt(i + 1) and angle
  // i * 2.399963, so node 1 is about 84.85 away.
  EXPECT_DOUBLE_EQ(two.xs[0], 60);
  EXPECT_DOUBLE_EQ(two.xs[1], 60 * std::sqrt(2.0) * std::cos(2.399963));
  EXPECT_DOUBLE_EQ(two.ys[1], 60 * std::sqrt(2.0) * std::sin(2.399963));
}

TEST(StartLayout, AChildBeforeItsAnchorWaitsForIt) {
  // Node 0 hangs from node 1: the first pass skips it, the second places it
  // next to its anchor.
  const auto in =
      startLayout({"child", "parent"}, {5, 5}, {1, -1}, {-1, -1}, {}, {}, {}, GraphLayoutHint(), {});
  EXPECT_DOUBLE_EQ(in.xs[1], 60);
  // The hash stays below 1, so the child is less than 5 + 5 + 30 + 40 = 80 from its anchor.
  EXPECT_LT(std::hypot(in.xs[0] - 60, in.ys[0]), 5 + 5 + 30 + 40 + 1e-9);
  EXPECT_THROW(startLayout({"a"}, {1}, {3}, {-1}, {}, {}, {}, GraphLayoutHint(), {}), vardle::ArgumentError);
}

TEST(ForceLayout, RegimesAndEmptyInput) {
  LayoutInput empty;
  EXPECT_EQ(forceLayout(empty).iterations, 0);
  auto cold = makeScene(20, 3, 5, false).start();
  EXPECT_EQ(forceLayout(cold).iterations, 320);
  // The same arguments as above recreate the scene, so the settled coordinates in cold fit its
  // ids. With a hint for each node the run takes 140 iterations instead of 320.
  Scene hinted = makeScene(20, 3, 5, false);
  StringList ids = hinted.ids;
  Float64List coordinates;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    coordinates.push_back(cold.xs[i]);
    coordinates.push_back(cold.ys[i]);
  }
  hinted.hint = GraphLayoutHint(ids, coordinates, 0, 0);
  auto warm = hinted.start();
  EXPECT_EQ(forceLayout(warm).iterations, 140);
}

// Two nodes of one radius at the given places, without anchors or rings.
LayoutInput twoNodes(double radius, LayoutPoint a, LayoutPoint b) {
  Scene scene;
  scene.ids = {"a", "b"};
  scene.radii = {radius, radius};
  scene.anchors = {-1, -1};
  scene.rings = {-1, -1};
  // Listing both nodes as fixed sets their exact start; tests that want one to move must reset its
  // origin afterwards.
  scene.fixed = {{0, a}, {1, b}};
  return scene.start();
}

TEST(ForceLayout, FixedNodesNeverMoveAndTheirPartnerTakesTheWholeCorrection) {
  auto in = twoNodes(10, {0, 0}, {1, 0});
  in.origins[1] = std::uint8_t(LayoutOrigin::placed);
  graph_layout::collide(in, 1.0);
  EXPECT_EQ(in.xs[0], 0);
  EXPECT_EQ(in.ys[0], 0);
  // The collision distance is 31, so node 1 travels all 30 units from x = 1 while node 0 stays.
  EXPECT_DOUBLE_EQ(in.xs[1], 10 + 10 + 8 + 3);
}

TEST(ForceLayout, CoincidentNodesSeparateByTheirIndexes) {
  for (int round = 0; round < 2; ++round) {
    auto in = twoNodes(5, {7, 7}, {7, 7});
    in.origins = {0, 0};
    graph_layout::collide(in, 1.0);
    // The direction is hashed from the indexes "0-1", not from the ids a and b. A positive dot
    // product below means that node 1 was pushed along it, away from node 0.
    const double dx = layoutHash(std::string_view("0-1"), 5) - 0.5,
                 dy = layoutHash(std::string_view("0-1"), 6) - 0.5;
    EXPECT_GT((in.xs[1] - in.xs[0]) * dx + (in.ys[1] - in.ys[0]) * dy, 0);
    // The invented direction stands for the missing distance: the pair ends
    // up at the collision distance less that direction's length.
    EXPECT_NEAR(std::hypot(in.xs[1] - in.xs[0], in.ys[1] - in.ys[0]), 5 + 5 + 8 + 1.5 - std::hypot(dx, dy),
                1e-9);
  }
}

TEST(ForceLayout, RingNodesSettleOnTheirRing) {
  Scene scene;
  for (int i = 0; i < 6; ++i) {
    scene.ids.push_back("r" + std::to_string(i));
    scene.radii.push_back(8);
    scene.anchors.push_back(-1);
    scene.rings.push_back(i == 0 ? 0 : 2);
  }
  scene.fixed = {{0, LayoutPoint{0, 0}}};
  auto in = scene.start();
  forceLayout(in);
  for (std::size_t i = 1; i < 6; ++i)
    EXPECT_NEAR(std::hypot(in.xs[i], in.ys[i]), 340, 25) << i;
}

TEST(ForceLayout, NonFiniteAndHugeCoordinatesStayFinite) {
  Scene scene = makeScene(30, 11, 10, false);
  auto in = scene.start();
  // The bad values are written after start(), so they reach forceLayout directly. Even the finite
  // 1e300 is a hazard, as its square overflows to infinity.
  in.xs[0] = std::numeric_limits<double>::quiet_NaN();
  in.ys[1] = std::numeric_limits<double>::infinity();
  in.xs[2] = 1e300;
  in.radii[3] = std::numeric_limits<double>::quiet_NaN();
  forceLayout(in);
  for (std::size_t i = 0; i < in.length(); ++i) {
    ASSERT_TRUE(std::isfinite(in.xs[i]) && std::isfinite(in.ys[i])) << i;
    ASSERT_LE(std::abs(in.xs[i]), kLayoutLimit);
  }
}

// Barnes-Hut against the plain pairwise sum on compact scenes (all pairs
// within the cut-off): the opening angle keeps each node's force within a
// few percent of the total magnitude of its terms.
TEST(ForceLayout, QuadtreeRepulsionMatchesThePairwiseSum) {
  for (const std::size_t n : {2u, 17u, 200u, 700u}) {
    Scene scene = makeScene(n, std::uint32_t(n), 0, false);
    auto in = scene.start();
    std::mt19937 random(std::uint32_t(n) + 1);
    for (std::size_t i = 0; i < n; ++i) {
      // Coordinates stay below 500 on both axes, so no pair is further apart than about 707,
      // inside the 800 cut-off that the plain sum leaves out.
      in.xs[i] = double(random() % 500000) / 1000.0;
      in.ys[i] = double(random() % 500000) / 1000.0;
    }
    Float64List vx(n, 0), vy(n, 0);
    graph_layout::repulsion(in, 0.5, vx, vy);
    const Float64List charges = graph_layout::chargesOf(in);
    for (std::size_t i = 0; i < n; ++i) {
      double fx = 0, fy = 0, magnitude = 0;
      for (std::size_t j = 0; j < n; ++j) {
        if (j == i) continue;
        const double dx = in.xs[j] - in.xs[i], dy = in.ys[j] - in.ys[i];
        const double l = std::max(1.0, dx * dx + dy * dy);
        fx += dx * charges[j] * 0.5 / l;
        fy += dy * charges[j] * 0.5 / l;
        magnitude += std::abs(charges[j]) * 0.5 / std::sqrt(l);
      }
      // The tolerance scales with the summed magnitudes and not with the net force, which can
      // cancel to almost nothing in the middle of a scene.
      ASSERT_NEAR(vx[i], fx, 0.08 * magnitude + 1e-9) << "n " << n << " node " << i;
      ASSERT_NEAR(vy[i], fy, 0.08 * magnitude + 1e-9) << "n " << n << " node " << i;
    }
  }
}

// The layout oracle on generated scenes: no overlap of 0.5 or more unless
// the collision passes ran out, a second run bit-identical, fixed nodes
// where they were, and less energy than at the start.
struct OracleCase {
  std::size_t nodes;
  std::size_t extraEdges;
  bool hint;
  bool twice;
};

void expectSettled(const OracleCase& c) {
  const Scene scene = makeScene(c.nodes, std::uint32_t(c.nodes * 7 + 1), c.extraEdges, c.hint);
  auto first = scene.start();
  // Measured before forceLayout, which overwrites the coordinates it is given.
  const double startEnergy = energyOf(first);
  const LayoutReport report = forceLayout(first);
  if (report.resolved) EXPECT_LT(largestOverlap(first), 0.5) << c.nodes;
  // An unresolved result is accepted only when all 120 collision passes were used; stopping early
  // with overlaps left is a failure.
  EXPECT_TRUE(report.resolved || report.collisionPasses == 120);
  for (const auto& [i, point] : scene.fixed) {
    EXPECT_EQ(first.xs[std::size_t(i)], point.x);
    EXPECT_EQ(first.ys[std::size_t(i)], point.y);
  }
  EXPECT_LT(energyOf(first), startEnergy) << c.nodes;
  if (c.twice) {
    auto second = scene.start();
    forceLayout(second);
    EXPECT_TRUE(sameBits(first.xs, second.xs) && sameBits(first.ys, second.ys)) << c.nodes;
  }
}

TEST(ForceLayout, GeneratedScenesSettleDeterministically) {
  for (const OracleCase c : {OracleCase{10, 3, false, true}, OracleCase{60, 40, true, true},
                             OracleCase{300, 200, false, true}, OracleCase{300, 100, true, false}})
    expectSettled(c);
}

// Skips the repeat run, as the pairwise checks alone cover 1,124,250 pairs each time. Its own
// suite name lets a test filter leave it out.
TEST(ForceLayoutLarge, FifteenHundredNodesSettle) { expectSettled({1500, 2500, true, false}); }

}  // namespace
}  // namespace qavro::graph
