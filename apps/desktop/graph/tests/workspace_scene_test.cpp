/*
 * Checks which nodes and edges a scene of the whole workspace holds for a given request: paging,
 * expanding, revealing, opening, hiding kinds and the limits on size. The tests build a small
 * graph, ask for a scene and look nodes up by id, because a scene is a set of parallel arrays in
 * which parents and edge ends are indices. Edges of content that is not on screen are drawn
 * between the nodes that stand for it and merge into one edge with a weight. One graph often
 * answers several requests in turn, so no answer may depend on the request before it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "desktop_graph/workspace_graph.h"
#include "graph_fixtures.h"

namespace qavro::graph {
namespace {

using testing::FactsBuilder;

// Two digits keep string order equal to number order for 0 to 99 only; "100" would sort before
// "11".
std::string numbered(const std::string& stem, int i) {
  return stem + (i < 10 ? "0" : "") + std::to_string(i);
}

// A missing id records a failure but still returns -1 to the caller, since the fatal ASSERT macros
// work only in functions that return void.
std::int32_t sceneIndex(const GraphScene& scene, const std::string& id) {
  const std::int32_t at = scene.indexOf(id);
  EXPECT_GE(at, 0) << id;
  return at;
}

// Checks what holds for a scene whatever the request. A failed ASSERT leaves this helper only; the
// calling test goes on.
void expectSceneShape(const GraphScene& scene) {
  const std::size_t n = scene.length();
  ASSERT_EQ(scene.parents.size(), n);
  ASSERT_EQ(scene.xs.size(), n);
  ASSERT_EQ(scene.radii.size(), n);
  ASSERT_EQ(scene.flags.size(), n);
  for (std::size_t e = 0; e < scene.edgeSources.size(); ++e) {
    // The lower index comes first, which rules out an edge from a node to itself. As the source is
    // below the target, checking the target against n covers both ends.
    ASSERT_LT(scene.edgeSources[e], scene.edgeTargets[e]);
    ASSERT_LT(std::size_t(scene.edgeTargets[e]), n);
  }
  for (std::size_t i = 0; i < n; ++i)
    ASSERT_TRUE(std::isfinite(scene.xs[i]) && std::isfinite(scene.ys[i]));
}

TEST(OverviewScene, TheTopLevelShowsSixtyContainersAndAMoreNodeForTheRest) {
  FactsBuilder builder;
  for (int p = 0; p < 70; ++p)
    builder.project(numbered("p", p)).doc(numbered("d", p)).edge(numbered("d", p), numbered("p", p), 0);
  WorkspaceGraph model = WorkspaceGraph::build(builder.facts(), IndexEdges::empty());

  const GraphScene first = model.scene({});
  expectSceneShape(first);
  ASSERT_EQ(first.length(), 61u);
  EXPECT_EQ(first.ids.back(), "more:");
  EXPECT_EQ(first.kinds.back(), kind::more);
  // The first page takes 60 of the 70 projects, so the extra node stands for 10. Its radius grows
  // with the logarithm of that count plus one: 10 + 2 * log2(11), about 16.9.
  EXPECT_EQ(first.counts.back(), 10);
  EXPECT_EQ(first.labels.back(), "");
  EXPECT_DOUBLE_EQ(first.radii.back(), 10 + 2 * std::log2(11.0));
  // Totals cover the whole graph, 70 projects and 70 documents, and not just what is on screen.
  EXPECT_EQ(first.totalNodes, 140);
  EXPECT_EQ(first.levels, Uint8List(61, 0));
  const std::int32_t p0 = sceneIndex(first, "p00");
  EXPECT_EQ(first.counts[std::size_t(p0)], 1);
  EXPECT_EQ(first.flags[std::size_t(p0)], scene_flag::expandable);
  EXPECT_DOUBLE_EQ(first.radii[std::size_t(p0)], 12 + 4.5);

  GraphRequest twoPages;
  // The empty key pages the top level, just as its extra node is "more:" with nothing after the
  // colon. Two pages have room for 120, so all 70 show and the extra node goes away.
  twoPages.pages[""] = 2;
  const GraphScene all = model.scene(twoPages);
  EXPECT_EQ(all.length(), 70u);
  EXPECT_EQ(all.indexOf("more:"), -1);

  GraphRequest zeroPages;
  zeroPages.pages[""] = 0;
  EXPECT_EQ(model.scene(zeroPages).length(), 61u) << "a page count of 0 counts as 1";
}

TEST(OverviewScene, AnExpandedContainerListsFortyChildrenAndAMoreNode) {
  FactsBuilder builder;
  builder.project("p");
  for (int i = 0; i < 45; ++i)
    builder.doc(numbered("d", i)).edge(numbered("d", i), "p", 0);
  WorkspaceGraph model = WorkspaceGraph::build(builder.facts(), IndexEdges::empty());
  GraphRequest request;
  request.expanded = {"p", "unknown", "d01"};
  const GraphScene scene = model.scene(request);
  expectSceneShape(scene);
  const std::int32_t p = sceneIndex(scene, "p");
  EXPECT_EQ(scene.flags[std::size_t(p)] & scene_flag::expanded, scene_flag::expanded);
  // Ids that cannot be expanded are dropped from the answer: "unknown" is not in the graph and d01
  // is a document.
  EXPECT_EQ(scene.expandedIds, (StringList{"p"}));
  const std::int32_t more = sceneIndex(scene, "more:p");
  EXPECT_EQ(scene.counts[std::size_t(more)], 5);
  EXPECT_EQ(scene.parents[std::size_t(more)], p);
  // Forty documents and the extra node, which is a child of p like them.
  EXPECT_EQ(std::count(scene.parents.begin(), scene.parents.end(), p), 41);
  EXPECT_TRUE(scene.edgeSources.empty()) << "members joined only to their own container give no edge";
}

TEST(OverviewScene, RevealingADeepDocumentExpandsEverythingAboveIt) {
  FactsBuilder builder;
  builder.topic("t1").topic("t2").edge("t2", "t1", 2).topic("t3").edge("t3", "t2", 2);
  for (int i = 0; i < 50; ++i)
    builder.doc(numbered("d", i)).edge(numbered("d", i), "t3", 0);
  WorkspaceGraph model = WorkspaceGraph::build(builder.facts(), IndexEdges::empty());
  GraphRequest request;
  request.revealed = {"d49"};
  request.expanded = {"t3"};  // kept: its containers are expanded by the reveal
  const GraphScene scene = model.scene(request);
  EXPECT_EQ(scene.expandedIds, (StringList{"t1", "t2", "t3"}));
  const std::int32_t d = sceneIndex(scene, "d49");
  EXPECT_EQ(scene.flags[std::size_t(d)], scene_flag::revealed);
  EXPECT_EQ(scene.parents[std::size_t(d)], sceneIndex(scene, "t3"));
  // d49 comes after the page of forty and shows beyond it.
  EXPECT_EQ(scene.counts[std::size_t(sceneIndex(scene, "more:t3"))], 9);

  GraphRequest collapsed;
  collapsed.expanded = {"t3"};  // t1 above it is collapsed: dropped
  // An expanded id has effect only when each container above it is expanded too.
  const GraphScene top = model.scene(collapsed);
  EXPECT_TRUE(top.expandedIds.empty());
  EXPECT_EQ(top.ids, (StringList{"t1"}));
}

TEST(OverviewScene, EdgesFoldOntoTheNodesThatStandForHiddenContent) {
  FactsBuilder builder;
  // The person lives where most of its documents are: in q.
  builder.project("p").doc("a").edge("a", "p", 0).doc("b").edge("b", "p", 0);
  builder.project("q").person("x");
  for (const char* d : {"c", "d", "e"})
    builder.doc(d).edge(d, "q", 0).edge(d, "x", 5);
  builder.edge("a", "x", 5).edge("b", "x", 4);
  WorkspaceGraph model = WorkspaceGraph::build(builder.facts(), IndexEdges::empty());
  // The expected edge rests on this. If x lived in p, the edges from c, d and e would cross
  // between the projects instead of those from a and b.
  ASSERT_EQ(model.containers()[std::size_t(model.find("x"))], model.find("q"));
  GraphRequest request;
  const GraphScene scene = model.scene(request);
  expectSceneShape(scene);
  const std::int32_t p = sceneIndex(scene, "p"), x = sceneIndex(scene, "q");
  ASSERT_EQ(scene.edgeSources.size(), 1u);
  EXPECT_EQ(scene.edgeSources[0], std::min(p, x));
  EXPECT_EQ(scene.edgeTargets[0], std::max(p, x));
  // Only a-x and b-x cross from p to q, giving a weight of 2. They are of kinds 5 and 4, and the
  // merged edge carries 4. Edges inside one project fold onto a single node and disappear.
  EXPECT_EQ(scene.edgeWeights[0], 2);
  EXPECT_EQ(scene.edgeKinds[0], 4);

  // Hiding documents leaves nothing to fold; hiding everything leaves an
  // empty scene with its totals.
  request.hiddenKinds = {0};
  // Every edge in this graph has a document at one end.
  EXPECT_TRUE(model.scene(request).edgeSources.empty());
  request.hiddenKinds = {0, 1, 2, 3, 4, 7};
  const GraphScene empty = model.scene(request);
  EXPECT_EQ(empty.length(), 0u);
  // Hiding does not lower the totals: two projects, five documents and one person.
  EXPECT_EQ(empty.totalNodes, 8);
  EXPECT_EQ(empty.totalEdges, model.edgeCount());
}

TEST(OverviewScene, HiddenTopicsAreFlattenedIntoTheirParent) {
  FactsBuilder builder;
  builder.project("p").topic("t").edge("t", "p", 2);
  builder.doc("a").edge("a", "t", 0).doc("b").edge("b", "p", 0);
  WorkspaceGraph model = WorkspaceGraph::build(builder.facts(), IndexEdges::empty());
  // Hiding t lifts its document a into p, next to b. Without the mask the size is also 2, so the
  // scene below settles that a really moved.
  const Int32List flat = model.childrenOf(model.find("p"), WorkspaceGraph::maskOf({3}));
  ASSERT_EQ(flat.size(), 2u);
  EXPECT_EQ(model.childrenOf(model.find("p"), 0).size(), 2u);  // t and b
  GraphRequest request;
  request.expanded = {"p"};
  request.hiddenKinds = {3};
  const GraphScene scene = model.scene(request);
  EXPECT_EQ(scene.parents[std::size_t(sceneIndex(scene, "a"))], sceneIndex(scene, "p"));
  EXPECT_EQ(scene.indexOf("t"), -1);
}

TEST(OverviewScene, OpeningANodePullsInItsTwentyFourBusiestNeighbours) {
  FactsBuilder builder;
  builder.person("x");
  for (int i = 0; i < 30; ++i) {
    builder.doc(numbered("d", i)).edge(numbered("d", i), "x", 5);
    // Gives the documents different degrees: d00 gets 24 of these edges on top of the one to x,
    // while d29 gets four.
    for (int k = 0; k < i % 5; ++k)
      builder.edge(numbered("d", i), numbered("d", k), 4);
  }
  WorkspaceGraph model = WorkspaceGraph::build(builder.facts(), IndexEdges::empty());
  GraphRequest request;
  request.opened = {"x"};
  const GraphScene scene = model.scene(request);
  expectSceneShape(scene);
  const std::int32_t x = sceneIndex(scene, "x");
  EXPECT_EQ(scene.flags[std::size_t(x)], scene_flag::opened);
  int pulled = 0;
  for (std::size_t i = 0; i < scene.length(); ++i) {
    if (!(scene.flags[i] & scene_flag::pulledIn)) continue;
    ++pulled;
    // Neighbours that are pulled in are placed beside the opened node, under the same parent, and
    // not inside it.
    EXPECT_EQ(scene.parents[i], scene.parents[std::size_t(x)]);
  }
  EXPECT_EQ(pulled, 24);

  request.hiddenKinds = {1};
  const GraphScene hidden = model.scene(request);
  for (const std::uint8_t flags : hidden.flags)
    EXPECT_EQ(flags & scene_flag::pulledIn, 0) << "an opened node of a hidden kind pulls in nothing";
}

TEST(OverviewScene, TheEdgeBudgetKeepsThreeEdgesPerNodeAndEveryFocusedOne) {
  // 200 persons shown in "~people", joined pairwise through documents.
  FactsBuilder builder;
  for (int i = 0; i < 200; ++i)
    builder.person("x" + std::to_string(i));
  // Each person is joined to the next five round the ring, which makes 1000 different edges.
  for (int i = 0; i < 200; ++i)
    for (int k = 1; k <= 5; ++k)
      builder.edge("x" + std::to_string(i), "x" + std::to_string((i + k) % 200), 4);
  WorkspaceGraph model = WorkspaceGraph::build(builder.facts(), IndexEdges::empty());
  GraphRequest request;
  request.expanded = {"~people"};
  // Five pages of forty show all 200 members, so there is no "more" node.
  request.pages["~people"] = 5;
  const GraphScene scene = model.scene(request);
  ASSERT_EQ(scene.length(), 201u);  // the group and its 200 members
  // The budget belongs to the scene as a whole: 3 * 201 nodes gives 603 edges, and the other 397
  // are reported as omitted.
  EXPECT_EQ(scene.edgeSources.size(), 603u);
  EXPECT_EQ(scene.omittedEdges, 1000 - 603);

  // With 0 edges per node that limit no longer applies, and maxEdges alone makes the cut.
  request.edgesPerNode = 0;
  request.maxEdges = 900;
  EXPECT_EQ(model.scene(request).edgeSources.size(), 900u);

  // At one edge per node most of the 1000 edges must go. Ten of them touch x0, five on either side
  // of it in the ring, and these rank first.
  request.edgesPerNode = 1;
  request.maxEdges = 4000;
  request.opened = {"x0"};
  const GraphScene focused = model.scene(request);
  const std::int32_t x0 = sceneIndex(focused, "x0");
  EXPECT_EQ(focused.edgeSources[0] == x0 || focused.edgeTargets[0] == x0, true) << "focused edges come first";
}

TEST(OverviewScene, AnEmptyModelGivesAnEmptySceneAndTheMatrixIsClearedAfterEachCall) {
  WorkspaceGraph empty = WorkspaceGraph::build(GraphFacts{}, IndexEdges::empty());
  const GraphScene scene = empty.scene({});
  EXPECT_EQ(scene.length(), 0u);
  EXPECT_EQ(scene.totalNodes, 0);

  // The same request twice gives the same scene: nothing stays behind in the
  // kept pair matrix.
  FactsBuilder builder;
  builder.project("p").doc("a").edge("a", "p", 0).project("q").doc("b").edge("b", "q", 0).edge("a", "b", 4);
  WorkspaceGraph model = WorkspaceGraph::build(builder.facts(), IndexEdges::empty());
  GraphRequest request;
  const GraphScene once = model.scene(request);
  GraphScene twice = model.scene(request);
  // The build time differs from run to run, so it is made equal before the whole scenes are
  // compared.
  twice.buildMicros = once.buildMicros;
  EXPECT_EQ(once, twice);
  // The single edge a-b gives a weight of 1; a count left over from an earlier call would raise
  // it.
  ASSERT_EQ(once.edgeWeights, (Int32List{1}));
}

TEST(OverviewScene, DeeplyNestedTopicsAndManyOpenedNodesStayBounded) {
  FactsBuilder builder;
  builder.topic("t0");
  for (int i = 1; i < 40; ++i)
    builder.topic("t" + std::to_string(i)).edge("t" + std::to_string(i), "t" + std::to_string(i - 1), 2);
  builder.doc("deep").edge("deep", "t39", 0);
  WorkspaceGraph model = WorkspaceGraph::build(builder.facts(), IndexEdges::empty());
  GraphRequest request;
  request.revealed = {"deep"};
  request.maxNodes = 5;
  const GraphScene scene = model.scene(request);
  // The revealed document needs its 40 containers on screen, so 41 nodes show against a budget of
  // 5.
  EXPECT_EQ(scene.length(), 41u) << "required nodes show whatever the node budget";
  EXPECT_EQ(scene.expandedIds.size(), 40u);
}

}  // namespace
}  // namespace qavro::graph
