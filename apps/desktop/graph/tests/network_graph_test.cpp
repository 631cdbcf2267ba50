/*
 * Checks the force simulation of the network view and the step that cuts a workspace model down to
 * a network. The simulation tests build loose nodes directly and drive them tick by tick until
 * step() stops returning 1. The network tests build facts, turn them into a model and ask
 * networkOf for a scene with a simulation, in one case resuming from saved positions. Many
 * expected numbers are worked out from the cooling, force and spiral formulas, so a changed
 * constant in the code under test shows up here. The last test runs the network, scenes, details
 * and search of one huge model against their limits.
 */
#include "desktop_graph/network_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "graph_fixtures.h"

namespace qavro::graph {
namespace {

using testing::FactsBuilder;

// A vault of `projects` projects with `members` documents each, every
// document linked to the next one by a relation.
GraphFacts chainVault(int projects, int members) {
  // Projects come first, so project p is node p. With 2 projects of 3 members this gives 8 nodes
  // and 10 edges: 6 to the projects and 4 along the chains.
  GraphFacts facts;
  facts.generation = 1;
  // The five lists run in parallel by node index, so each node has to add an entry to each of
  // them, even an empty one.
  const auto node = [&](std::string id, std::uint8_t k) {
    facts.ids.push_back(id);
    facts.kinds.push_back(k);
    facts.labels.push_back(id);
    facts.details.emplace_back();
    facts.colors.emplace_back();
  };
  // An edge names its source by node index but its target by id, so a target may be named before
  // its node exists.
  const auto edge = [&](std::size_t source, std::string target, std::uint8_t k) {
    facts.edgeSources.push_back(std::int32_t(source));
    facts.edgeTargets.push_back(std::move(target));
    facts.edgeKinds.push_back(k);
  };
  for (int p = 0; p < projects; ++p)
    node("p" + std::to_string(p), kind::project);
  for (int p = 0; p < projects; ++p) {
    for (int m = 0; m < members; ++m) {
      const std::string id = "d" + std::to_string(p) + "-" + std::to_string(m);
      node(id, kind::document);
      // The source is the document pushed just above, hence the last index.
      edge(facts.ids.size() - 1, "p" + std::to_string(p), 0);
      // The first member has no predecessor to link to.
      if (m > 0) edge(facts.ids.size() - 1, "d" + std::to_string(p) + "-" + std::to_string(m - 1), 4);
    }
  }
  return facts;
}

// Scatters n tiny nodes without links over a square from -spread to spread. The fixed seed gives
// the same layout on each run, which exact tick counts and error bounds need.
NetworkSimulation cloud(int n, std::uint32_t seed, double spread) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> at(-spread, spread);
  Float64List x, y, radii;
  for (int i = 0; i < n; ++i) {
    x.push_back(at(random));
    y.push_back(at(random));
    radii.push_back(0.5);
  }
  return NetworkSimulation({}, {}, std::move(radii), std::move(x), std::move(y));
}

// Counts the ticks that did work; the final call, which returns 0, is not counted. Call it with no
// node pinned, since a held node keeps step() at 1 and the loop would not end.
int ticksToRest(NetworkSimulation& simulation) {
  int ticks = 0;
  while (simulation.step() == 1)
    ++ticks;
  return ticks;
}

// The counts fit a cooling by 0.97 per tick down to a limit of 0.001. From 1, 226 ticks leave
// about 0.00102 and the 227th about 0.00099; from 0.3 the limit is passed at tick 188.
TEST(NetworkSimulation, CoolsToRestAfterTheTicksOfItsStartingAlpha) {
  struct Case {
    double alpha;
    int ticks;
  };
  for (const Case c : {Case{1, 227}, Case{0.3, 188}}) {
    NetworkSimulation simulation = cloud(20, 7, 100);
    simulation.setAlpha(c.alpha);
    EXPECT_EQ(ticksToRest(simulation), c.ticks) << c.alpha;
    EXPECT_TRUE(simulation.atRest());
    // A simulation at rest must refuse further work, since callers use the 0 to stop ticking.
    EXPECT_EQ(simulation.step(), 0);
  }
}

TEST(NetworkSimulation, APinnedNodeStaysExactlyWhereItIsHeldAndCoolsAfterRelease) {
  NetworkSimulation simulation = cloud(50, 3, 200);
  // More than the 227 ticks needed from alpha 1, so the cloud is at rest before the pin.
  for (int t = 0; t < 300; ++t)
    simulation.step();
  ASSERT_TRUE(simulation.atRest());
  // Pinning wakes a resting simulation by raising alpha to 0.3.
  simulation.pin(5, 12.25, -7.5);
  EXPECT_FALSE(simulation.atRest());
  EXPECT_DOUBLE_EQ(simulation.alpha(), 0.3);
  // An alpha of 0.3 would be used up after 188 ticks, so 400 show that the pin itself keeps the
  // simulation awake. The comparison is exact because a held node is to be put at its place, not
  // pulled towards it.
  for (int t = 0; t < 400; ++t) {
    ASSERT_EQ(simulation.step(), 1) << "a held node keeps the simulation running";
    ASSERT_EQ(simulation.x()[5], 12.25);
    ASSERT_EQ(simulation.y()[5], -7.5);
  }
  simulation.release(5);
  // Alpha must not be below the rest limit on release, so that the neighbours get at least one
  // tick to settle. At most 188 ticks follow, as from a fresh 0.3.
  EXPECT_GE(simulation.alpha(), 0.001);
  const int ticks = ticksToRest(simulation);
  EXPECT_GT(ticks, 0);
  EXPECT_LE(ticks, 188);
}

TEST(NetworkSimulation, PinningWithCoordinatesThatAreNotNumbersHoldsTheNodeInPlace) {
  NetworkSimulation simulation = cloud(10, 5, 50);
  const double x = simulation.x()[2], y = simulation.y()[2];
  // One coordinate is not a number, the other is finite but absurdly large. Both must be ignored
  // and the node held where it was.
  simulation.pin(2, std::nan(""), 1e300);
  simulation.step();
  EXPECT_EQ(simulation.x()[2], x);
  EXPECT_EQ(simulation.y()[2], y);
  // The valid indices are 0 to 9, so 10 is the first one past the end.
  EXPECT_THROW(simulation.pin(10, 0, 0), vardle::ArgumentError);
  EXPECT_THROW(simulation.release(-1), vardle::ArgumentError);
  // A bad value that slipped into one node would spread through the forces to the others, so the
  // test runs on and looks at all positions.
  for (int t = 0; t < 50; ++t)
    simulation.step();
  for (const double value : simulation.positions())
    EXPECT_TRUE(std::isfinite(value));
}

TEST(NetworkSimulation, NodesOnOnePointAreDrivenApart) {
  // Six nodes of radius 5, all at (3, 3). At distance zero a force has no direction, so the
  // simulation has to find one by itself; without it the nodes would stay stacked.
  NetworkSimulation simulation({}, {}, Float64List(6, 5), Float64List(6, 3), Float64List(6, 3));
  for (int t = 0; t < 60; ++t)
    simulation.step();
  for (int i = 0; i < 6; ++i)
    for (int j = i + 1; j < 6; ++j)
      EXPECT_GT(std::hypot(simulation.x()[std::size_t(i)] - simulation.x()[std::size_t(j)],
                           simulation.y()[std::size_t(i)] - simulation.y()[std::size_t(j)]),
                1.0)
          << i << " " << j;
}

// The tree's repulsion against the plain sum over all pairs: one tick of
// free nodes without links at alpha 1 moves each by 0.6 x (repulsion - pull)
// (collisions aside: the dots are tiny).
TEST(NetworkSimulation, TreeRepulsionFollowsThePlainSumOverAllPairs) {
  // The starting positions are copied before the tick, because the exact sum has to be taken over
  // the same layout that the tree saw.
  NetworkSimulation ticked = cloud(400, 11, 1000);
  const Float64List x0 = ticked.x(), y0 = ticked.y();
  ticked.setAlpha(1.0 / 0.97);  // alpha is 1 once the tick has cooled it
  ticked.step();
  // errorSum adds up how far the nodes land from the exact result, forceSum the net push on each
  // node, and scale the size of each single pair force before opposite ones cancel.
  double errorSum = 0, forceSum = 0, scale = 0;
  for (std::size_t j = 0; j < x0.size(); ++j) {
    double ax = 0, ay = 0;
    for (std::size_t i = 0; i < x0.size(); ++i) {
      if (i == j) continue;
      const double dx = x0[i] - x0[j], dy = y0[i] - y0[j], d2 = dx * dx + dy * dy;
      // Pairs more than 1400 apart (1400 squared is 1.96e6) do not repel each other.
      if (d2 > 1.96e6) continue;
      // dx points from j to i, so the negative factor pushes j away. The push is 48 / distance,
      // 4.8 at distance 10; the lower bound of 1 keeps it from growing without limit when nodes
      // nearly touch.
      ax += dx * -48 / std::max(1.0, d2);
      ay += dy * -48 / std::max(1.0, d2);
      scale += 0.6 * 48 * std::sqrt(d2) / std::max(1.0, d2);
    }
    // Two pulls towards the origin act together. A node at x = 100 without any repulsion would
    // move by 0.6 x 7.2 = 4.32, to 95.68.
    const double k = 0.06 + 0.012;
    const double expectX = x0[j] + 0.6 * (ax - x0[j] * k), expectY = y0[j] + 0.6 * (ay - y0[j] * k);
    errorSum += std::hypot(ticked.x()[j] - expectX, ticked.y()[j] - expectY);
    forceSum += 0.6 * std::hypot(ax, ay);
  }
  // The sum is also the divisor of the second ratio below.
  EXPECT_GT(forceSum, 0);
  // An opening angle of 0.9 is coarse: the summed error stays within a few
  // per cent of the pairwise forces and well below the net forces, which a
  // wrong sign, a missing charge or a lost subtree would exceed many times.
  EXPECT_LT(errorSum / scale, 0.08) << "the tree strays from the exact repulsion";
  // Pushes from opposite sides cancel, which makes the net sum smaller than the pairwise one;
  // hence the wider bound for the same error.
  EXPECT_LT(errorSum / forceSum, 0.25) << "the tree strays from the exact repulsion";
}

// First a node limit, then a link limit, then a request that hides each kind present; all on one
// model of 8 nodes besides the fixed groups.
TEST(WorkspaceNetwork, KeepsTheNodesOfHighestDegreeAndDropsLinksOfHighKindsFirst) {
  FactsBuilder builder;
  builder.project("p");
  for (int i = 0; i < 6; ++i)
    builder.doc("d" + std::to_string(i)).edge("d" + std::to_string(i), "p", 0);
  builder.person("hub");
  for (int i = 0; i < 3; ++i)
    builder.edge("d" + std::to_string(i), "hub", 5);
  const WorkspaceGraph model = WorkspaceGraph::build(builder.facts(), IndexEdges::empty());

  NetworkRequest request;
  request.maxNodes = 3;
  // "hub" comes third although its degree is the second highest: degree decides who stays, model
  // order decides the sequence.
  const Network cut = network_graph::networkOf(model, request);
  // Degrees: p 6, d0..d2 2, hub 3, others 1; ties by model order.
  EXPECT_EQ(cut.scene.ids, (StringList{"p", "d0", "hub"}));
  EXPECT_EQ(cut.scene.matchingNodes, 8);
  EXPECT_TRUE(cut.scene.truncated());
  EXPECT_EQ(cut.scene.totalNodes, 8);

  request.maxNodes = 100;
  request.maxLinks = 6;
  // There are 9 links, 6 of kind 0 and 3 of kind 5. A limit of 6 has to take the three of kind 5.
  const Network links = network_graph::networkOf(model, request);
  EXPECT_EQ(links.scene.ids.size(), 8u);
  EXPECT_EQ(links.scene.omittedLinks, 3);
  EXPECT_EQ(links.scene.linkKinds, Uint8List(6, 0)) << "participation links go before assignments";
  EXPECT_EQ(links.scene.positions.size(), 16u);

  request.hiddenKinds = {0, 1, 2, 3, 4, 7};
  const Network empty = network_graph::networkOf(model, request);
  EXPECT_TRUE(empty.scene.ids.empty());
  EXPECT_EQ(empty.scene.matchingNodes, 0);
  // A copy, since stepping changes the simulation and the network is const. Even without nodes it
  // cools in the usual 227 ticks instead of failing or running on.
  NetworkSimulation still = empty.simulation;
  EXPECT_EQ(ticksToRest(still), 227);
}

// Radii are a base per kind plus 1.5 x the root of the degree. The document has two links, so its
// radius is 3 + 1.5 x 1.414, about 5.12.
TEST(WorkspaceNetwork, RadiiAndSpiralPositionsFollowDegreeAndHash) {
  FactsBuilder builder;
  builder.project("p").doc("d").edge("d", "p", 0).person("a").edge("d", "a", 5);
  const WorkspaceGraph model = WorkspaceGraph::build(builder.facts(), IndexEdges::empty());
  const Network network = network_graph::networkOf(model, {});
  ASSERT_EQ(network.scene.ids, (StringList{"p", "d", "a"}));
  EXPECT_FLOAT_EQ(network.scene.radii[0], float(6 + 1.5));
  EXPECT_FLOAT_EQ(network.scene.radii[1], float(3 + 1.5 * std::sqrt(2.0)));
  EXPECT_FLOAT_EQ(network.scene.radii[2], float(4 + 1.5));
  // p (its own key 0) and d (container p) take ranks 0 and 1; a ranks last.
  const auto expect = [&](std::size_t i, int rank) {
    // Takes the low 24 bits of the id's hash as a fraction from 0 up to but not including 1, which
    // gives each node a repeatable offset.
    const double h = double(network_graph::fnv1a(network.scene.ids[i]) & 0xFFFFFF) / 16777216.0;
    // A sunflower spiral: each rank turns by the golden angle and moves outwards with the root of
    // the rank. Rank 0 lies 9.9 to 13.9 from the centre, rank 1 between 17.1 and 21.2.
    const double d = std::sqrt(rank + 0.5) * 14 + 4 * h, angle = rank * 2.399963229728653;
    EXPECT_FLOAT_EQ(network.scene.positions[2 * i], float(d * std::cos(angle))) << i;
    EXPECT_FLOAT_EQ(network.scene.positions[2 * i + 1], float(d * std::sin(angle))) << i;
  };
  expect(0, 0);
  expect(1, 1);
  expect(2, 2);
  // Pins the hash to the standard 32-bit FNV-1a results, as a different hash would shift the
  // starting positions.
  EXPECT_EQ(network_graph::fnv1a(""), 0x811c9dc5u);
  EXPECT_EQ(network_graph::fnv1a("a"), 0xe40c292cu);
}

TEST(WorkspaceNetwork, ResumingKeepsPositionsAndAlphaAndPlacesNewNodesNearKeptNeighbours) {
  FactsBuilder builder;
  builder.project("p").doc("a").edge("a", "p", 0).doc("b").edge("b", "p", 0);
  const WorkspaceGraph before = WorkspaceGraph::build(builder.facts(), IndexEdges::empty());
  Network first = network_graph::networkOf(before, {});
  while (first.simulation.step() == 1) {
  }
  // The state is taken after the simulation has come to rest, so the alpha saved here is below the
  // limit and resuming can be seen not to wake it.
  const NetworkPositions saved{first.scene.ids, first.simulation.positions(), first.scene.linkSources,
                               first.scene.linkTargets, first.simulation.alpha()};

  // The same model with saved state must not be reheated; otherwise the picture would start to
  // move on each rebuild.
  Network same = network_graph::networkOf(before, {}, &saved);
  EXPECT_EQ(same.simulation.alpha(), saved.alpha);
  EXPECT_TRUE(same.simulation.atRest()) << "a settled network stays at rest";
  EXPECT_EQ(same.scene.positions, saved.positions);

  // "c" hangs on "a" alone, so "a" is the one kept neighbour it can be placed by.
  builder.doc("c").edge("c", "a", 4);
  const WorkspaceGraph after = WorkspaceGraph::build(builder.facts(), IndexEdges::empty());
  Network grown = network_graph::networkOf(after, {}, &saved);
  ASSERT_EQ(grown.scene.ids.back(), "c");
  // A new node needs room, so the resumed alpha is raised from its rest value.
  EXPECT_GE(grown.simulation.alpha(), 0.3);
  const double ax = saved.positions[2], ay = saved.positions[3];  // "a" was node 1
  const double cx = grown.scene.positions[6], cy = grown.scene.positions[7];
  // "c" is node 3, so its coordinates are at 6 and 7. It starts 24 away from "a", not on top of
  // it, and the tolerance leaves room for rounding.
  EXPECT_NEAR(std::hypot(cx - ax, cy - ay), 24, 1e-3);
}

// One model of 100,000 documents, half of them around one hub, for the
// network and the scenes alike.
TEST(WorkspaceNetwork, AHugeModelIsCutToTheLimitsWhateverTheRequestAsks) {
  // With no members this yields the project "p0" alone; "hub" becomes node 1 and the documents
  // start at 2.
  GraphFacts facts = chainVault(1, 0);
  facts.ids.push_back("hub");
  facts.kinds.push_back(kind::person);
  facts.labels.push_back("hub");
  facts.details.emplace_back();
  facts.colors.emplace_back();
  for (int i = 0; i < 100000; ++i) {
    facts.ids.push_back("d" + std::to_string(i));
    facts.kinds.push_back(kind::document);
    facts.labels.push_back("d");
    facts.details.emplace_back();
    facts.colors.emplace_back();
    facts.edgeSources.push_back(std::int32_t(facts.ids.size() - 1));
    // The first 50,000 documents go to the hub with kind 5 and the rest to the project with kind
    // 0, so both centres have the same high degree.
    facts.edgeTargets.push_back(i < 50000 ? "hub" : "p0");
    facts.edgeKinds.push_back(i < 50000 ? 5 : 0);
  }
  WorkspaceGraph model = WorkspaceGraph::build(facts, IndexEdges::empty());
  NetworkRequest request;
  // Far above the limits on purpose: a request may ask for less than the fixed maximum but must
  // not lift it.
  request.maxNodes = 1'000'000;
  request.maxLinks = 1'000'000;
  const Network network = network_graph::networkOf(model, request);
  EXPECT_EQ(std::int64_t(network.scene.ids.size()), kNetworkMaxNodes);
  EXPECT_LE(std::int64_t(network.scene.linkSources.size()), kNetworkMaxLinks);
  // The count before the cut: 100,000 documents, the hub and the project.
  EXPECT_EQ(network.scene.matchingNodes, 100002);
  EXPECT_EQ(network.scene.ids[0], "p0");
  EXPECT_EQ(network.scene.ids[1], "hub");

  GraphRequest overview;
  // Opening the hub would pull in its 50,000 documents; the scene has to stop at 24 of them.
  overview.opened = {"hub"};
  overview.expanded = {"p0"};
  const GraphScene scene = model.scene(overview);
  EXPECT_LE(scene.length(), std::size_t(1500 + 24 + 8));
  EXPECT_EQ(std::count_if(scene.flags.begin(), scene.flags.end(),
                          [](std::uint8_t f) { return (f & scene_flag::pulledIn) != 0; }),
            24);
  EXPECT_LE(std::int64_t(scene.edgeSources.size()), overview.maxEdges);
  // Three steps out from the hub reach a huge number of nodes, so the size limit has to hold here
  // and not the depth.
  LocalGraphRequest local;
  local.center = "hub";
  local.depth = 3;
  EXPECT_LE(model.localScene(local).length(), 120u);
  // Details and search cut their lists as well: 16 of the hub's 50,000 neighbours, and 30 hits
  // although 100,000 documents are labelled "d".
  EXPECT_EQ(model.details("hub")->neighbours.size(), 16u);
  EXPECT_EQ(model.search("d", {}).size(), 30u);
}

}  // namespace
}  // namespace qavro::graph
