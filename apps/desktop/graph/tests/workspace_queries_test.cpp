/*
 * Checks the read queries of a built graph: the scene around one node, the details of one node and
 * the search over labels. Each test puts a few nodes and typed edges into a FactsBuilder, builds a
 * graph from its facts with an empty edge index and compares the answers with counts that follow
 * from the setup. Kinds are plain numbers here: among nodes, 0 is a document and 1 a person. No
 * graph is shared between tests, so each can run alone.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "desktop_graph/workspace_graph.h"
#include "graph_fixtures.h"

namespace qavro::graph {
namespace {

using testing::FactsBuilder;

// Pads to three digits so that string order and number order agree, as with x002 before x010. The
// number must stay within 0 to 999: with a fourth digit the unsigned subtraction would wrap round
// to a huge length.
std::string padded(const std::string& stem, int i) {
  std::string digits = std::to_string(i);
  return stem + std::string(3 - digits.size(), '0') + digits;
}

// A center document with `count` person neighbours, each with
// `perNeighbour` documents of its own.
WorkspaceGraph star(int count, int perNeighbour) {
  FactsBuilder builder;
  builder.doc("c");
  for (int i = 0; i < count; ++i) {
    builder.person(padded("x", i)).edge("c", padded("x", i), 5);
    for (int k = 0; k < perNeighbour; ++k)
      builder.doc(padded("x", i) + "-" + std::to_string(k))
          .edge(padded("x", i) + "-" + std::to_string(k), padded("x", i), 5);
  }
  return WorkspaceGraph::build(builder.facts(), IndexEdges::empty());
}

TEST(LocalScene, TheFirstLevelTakesTheWholeRoomWithoutQuota) {
  const WorkspaceGraph model = star(200, 0);
  LocalGraphRequest request;
  request.center = "c";
  const GraphScene scene = model.localScene(request);
  // A request holds 120 nodes unless told otherwise. The center takes one place, so 119 of the 200
  // neighbours fit, x000 to x118, and the center reports the other 81.
  ASSERT_EQ(scene.length(), 120u);
  EXPECT_EQ(scene.ids[0], "c");
  EXPECT_EQ(scene.ids[1], "x000");
  EXPECT_EQ(scene.ids[119], "x118");
  EXPECT_EQ(scene.center, std::optional<std::string>("c"));
  EXPECT_EQ(scene.flags[0], scene_flag::revealed);
  EXPECT_GE(scene.radii[0], 22);
  EXPECT_EQ(scene.levels[1], 1);
  EXPECT_EQ(scene.xs[0], 0);
  EXPECT_EQ(scene.ys[0], 0);
  EXPECT_EQ(scene.edgeSources.size(), 119u);
  EXPECT_EQ(scene.counts[0], 200 - 119) << "the neighbours not shown";
}

TEST(LocalScene, DepthTwoKeepsAThirdOfTheRoomForTheSecondLevel) {
  const WorkspaceGraph model = star(200, 3);
  LocalGraphRequest request;
  request.center = "c";
  request.depth = 2;
  const GraphScene scene = model.localScene(request);
  ASSERT_EQ(scene.length(), 120u);
  // The center leaves 119 places, shared out as 79 and 40. Levels follow one another in the
  // arrays: index 0 is c, 1 to 79 are persons and 80 is the first document.
  EXPECT_EQ(std::count(scene.levels.begin(), scene.levels.end(), 1), 79);
  EXPECT_EQ(std::count(scene.levels.begin(), scene.levels.end(), 2), 40);
  // Room 40 over 79 level-one nodes: the quota is 3 per node.
  EXPECT_EQ(scene.ids[80], "x000-0");
  EXPECT_EQ(scene.ids[82], "x000-2");
  EXPECT_EQ(scene.ids[83], "x001-0");
}

TEST(LocalScene, FixedGroupsUnknownIdsAndHiddenKinds) {
  const WorkspaceGraph model = star(5, 1);
  for (const std::string center : {"~people", "nope"}) {
    LocalGraphRequest request;
    request.center = center;
    const GraphScene scene = model.localScene(request);
    EXPECT_EQ(scene.length(), 0u) << center;
    EXPECT_FALSE(scene.center.has_value());
  }
  LocalGraphRequest request;
  request.center = "c";
  request.hiddenKinds = {1};
  // Neither a depth of 9 nor a negative node budget may lose the center. With persons hidden, c
  // has no neighbour left to show.
  request.depth = 9;
  request.maxNodes = -3;
  const GraphScene alone = model.localScene(request);
  EXPECT_EQ(alone.ids, (StringList{"c"}));
  request.center = "x000";  // a hidden kind still shows as the center
  request.maxNodes = 120;
  const GraphScene around = model.localScene(request);
  EXPECT_EQ(around.ids.size(), 3u);  // x000, c and its own document
  // Five persons are joined to c and x000 is on screen as the center, which leaves four.
  EXPECT_EQ(around.counts[std::size_t(around.indexOf("c"))], 4) << "persons not shown";
}

TEST(NodeDetails, PathCountsNeighboursAndMembers) {
  FactsBuilder builder;
  builder.project("p").topic("t").edge("t", "p", 2);
  builder.doc("d").edge("d", "t", 0);
  for (int i = 0; i < 20; ++i)
    builder.person(padded("x", i)).edge("d", padded("x", i), i < 5 ? 5 : 4);
  const WorkspaceGraph model = WorkspaceGraph::build(builder.facts(), IndexEdges::empty());
  const auto details = model.details("d");
  ASSERT_TRUE(details.has_value());
  EXPECT_EQ(details->path, (std::vector<std::pair<std::string, std::string>>{{"p", "p"}, {"t", "t"}}));
  EXPECT_EQ(details->degree, 21);
  // The position in the list is the edge kind: one edge of kind 0 to t, 15 of kind 4 and 5 of kind
  // 5, which add up to the degree of 21.
  EXPECT_EQ(details->edgeKindCounts, (std::vector<std::int64_t>{1, 0, 0, 0, 15, 5, 0, 0, 0}));
  // The neighbour list stops at 16 of the 21.
  ASSERT_EQ(details->neighbours.size(), 16u);
  EXPECT_EQ(details->neighbours[0].id, "t");
  // Not the order of adding: x000 was added first but is joined by kind 5, and a person of kind 4
  // still comes before it.
  EXPECT_EQ(details->neighbours[1].edgeKind, 4);
  EXPECT_EQ(details->memberCount, 0);
  const auto project = model.details("p");
  EXPECT_TRUE(project->path.empty());
  // A mask of 0 hides no kind, so both counts cover the same members, t and d among them.
  EXPECT_EQ(project->memberCount, model.shownCount(model.find("p"), 0));
  EXPECT_GE(project->memberCount, 2);
  EXPECT_TRUE(model.details("~people").has_value());
  EXPECT_FALSE(model.details("missing").has_value());
}

TEST(GraphSearch, PrefixHitsComeFirstAndThirtyAtMost) {
  FactsBuilder builder;
  builder.project("p", std::nullopt).topic("t").edge("t", "p", 2);
  builder.node("inner", 0, "Ein Apfel").edge("inner", "t", 0);
  for (int i = 0; i < 5; ++i)
    builder.person(padded("x", i)).edge("inner", padded("x", i), 5);
  builder.node("first", 0, "APFELbaum");
  const WorkspaceGraph base = WorkspaceGraph::build(builder.facts(), IndexEdges::empty());
  WorkspaceGraph model = base;
  // Outer blanks and letter case must not matter. "inner" has six edges and "first" has none, so
  // ranking by degree alone would turn the two hits round.
  const auto hits = model.search("  apfel ", {});
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].id, "first") << "a prefix hit ranks before a busier substring hit";
  EXPECT_EQ(hits[1].id, "inner");
  EXPECT_EQ(hits[1].path, "p \u203A t");
  EXPECT_EQ(hits[0].path, "~unfiled");
  EXPECT_TRUE(model.search("   ", {}).empty());
  EXPECT_TRUE(model.search("apfel", {0}).empty());
  EXPECT_TRUE(model.search("~", {}).empty()) << "fixed groups are never hits";
  EXPECT_TRUE(model.search(std::string(10000, 'a'), {}).empty());
  // Lower casing keeps the umlaut, so "äpfel" does not match "apfel".
  EXPECT_EQ(model.search("ÄPFEL", {}).size(), 0u);
  EXPECT_EQ(model.search("EIN", {}).size(), 1u);

  FactsBuilder many;
  for (int i = 0; i < 40; ++i) {
    many.node(padded("n", i), 0, "Stern " + std::to_string(i));
    // Edges run to the low numbers only, which spreads the degrees: 34 edges end at n000, while
    // n039 has just its own four.
    for (int k = 0; k < i % 7; ++k)
      many.edge(padded("n", i), padded("n", k), 4);
  }
  many.node("s", 0, "Morgenstern");
  WorkspaceGraph stars = WorkspaceGraph::build(many.facts(), IndexEdges::empty());
  const auto found = stars.search("stern", {});
  ASSERT_EQ(found.size(), 30u);
  // Forty labels start with the query and fill all thirty places, so the label that merely
  // contains it drops out.
  EXPECT_TRUE(std::none_of(found.begin(), found.end(), [](const GraphHit& h) { return h.id == "s"; }));
  for (std::size_t i = 1; i < found.size(); ++i)
    EXPECT_GE(stars.degree(stars.find(found[i - 1].id)), stars.degree(stars.find(found[i].id)));
}

TEST(GraphSearch, LowerCasingCoversAllOfUnicode) {
  FactsBuilder builder;
  builder.node("greek", 0, "ΣΟΦΊΑ").node("turkish", 0, "İstanbul");
  WorkspaceGraph model = WorkspaceGraph::build(builder.facts(), IndexEdges::empty());
  EXPECT_EQ(model.search("σοφ", {}).size(), 1u);
  EXPECT_EQ(model.search("ΣΟΦ", {}).size(), 1u);
  EXPECT_EQ(model.search("i̇stan", {}).size(), 1u);
}

}  // namespace
}  // namespace qavro::graph
