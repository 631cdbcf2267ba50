/*
 * Checks how a workspace model is built from facts and index edges, and how labels are patched
 * into a finished one. A test describes a small vault with the builder, builds the model and asks
 * for containers, counts, tones or sort order by id. Containers get the most attention: which
 * group a document, person, term or site lands in, and what happens on ties, cycles and missing
 * links. Many tests end in a shared check of the model's structure, which the random test at the
 * end runs on thirty generated vaults and extends by a comparison with a simple edge map.
 */
#include "desktop_graph/workspace_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "graph_fixtures.h"

namespace qavro::graph {
namespace {

using testing::FactsBuilder;
using testing::pairEdges;

// Node indices depend on the build, so tests look them up by id. An unknown id is reported by
// name, but the expectation does not stop the test and -1 is still returned.
std::int32_t at(const WorkspaceGraph& g, const std::string& id) {
  const std::int32_t i = g.find(id);
  EXPECT_GE(i, 0) << id;
  return i;
}

// Gives the id of the direct container, or an empty text for a node at the top level.
std::string homeOf(const WorkspaceGraph& g, const std::string& id) {
  const std::int32_t c = g.containers()[std::size_t(at(g, id))];
  return c < 0 ? "" : (*g.ids())[std::size_t(c)];
}

// The model's invariants, checked against the plain definition.
void expectInvariants(const WorkspaceGraph& g) {
  // A failed assertion here leaves this function but not the calling test. The adjacency has one
  // offset more than there are nodes, so that node i's entries run from offsets[i] to offsets[i +
  // 1]. Each edge is stored at both ends, hence twice the edge count.
  const auto N = std::size_t(g.nodeCount());
  ASSERT_EQ(g.offsets().size(), N + 1);
  ASSERT_EQ(std::size_t(g.offsets()[N]), 2 * std::size_t(g.edgeCount()));
  for (std::size_t i = 0; i < N; ++i) {
    for (auto e = g.offsets()[i]; e < g.offsets()[i + 1]; ++e) {
      const auto j = std::size_t(g.neighbours()[std::size_t(e)]);
      ASSERT_NE(i, j);
      // Strictly rising neighbours rule out a second entry for the same pair as well as a wrong
      // order.
      if (e > g.offsets()[i]) ASSERT_LT(g.neighbours()[std::size_t(e) - 1], g.neighbours()[std::size_t(e)]);
      const auto begin = g.neighbours().begin() + g.offsets()[j];
      const auto end = g.neighbours().begin() + g.offsets()[j + 1];
      // The edge must also be listed at the other end with the same kind; otherwise the answer
      // would depend on the side one asks from.
      const auto back = std::find(begin, end, std::int32_t(i));
      ASSERT_NE(back, end);
      ASSERT_EQ(g.neighbourKinds()[std::size_t(back - g.neighbours().begin())],
                g.neighbourKinds()[std::size_t(e)]);
    }
    const std::int32_t c = g.containers()[i];
    if (c >= 0) {
      ASSERT_TRUE(kind::isGroup(g.kinds()[std::size_t(c)]));
      std::int32_t walk = c;
      // Follows the containers upwards. A chain without a cycle has at most N nodes, so more steps
      // mean that it runs in circles; meeting the start again is caught at once.
      for (std::size_t steps = 0; walk >= 0; ++steps) {
        ASSERT_LE(steps, N) << "container cycle";
        ASSERT_NE(std::size_t(walk), i);
        walk = g.containers()[std::size_t(walk)];
      }
    } else {
      // Groups alone may stand at the top level; other nodes need a container, if need be one of
      // the fixed groups.
      ASSERT_TRUE(kind::isGroup(g.kinds()[i])) << "node without a container: " << (*g.ids())[i];
    }
    ASSERT_LT(g.tones()[i], 12);
  }
  ASSERT_EQ(g.containerOrder().size(), std::size_t(std::count_if(g.kinds().begin(), g.kinds().end(),
                                                                 [](auto k) { return kind::isGroup(k); })));
}

// The four fixed groups exist even without facts, so other code can rely on them as fallback
// containers.
TEST(WorkspaceGraphBuild, EmptyFactsHaveOnlyTheFixedGroups) {
  const auto g = WorkspaceGraph::build(GraphFacts{}, IndexEdges::empty());
  EXPECT_EQ(g.nodeCount(), 4);
  EXPECT_EQ(g.edgeCount(), 0);
  EXPECT_EQ(*g.ids(), (StringList{"~unfiled", "~people", "~terms", "~web"}));
  EXPECT_EQ(g.topGroups().size(), 4u);
  for (std::int32_t i = 0; i < 4; ++i)
    EXPECT_EQ(g.totalOf(i), 0);
  expectInvariants(g);
}

TEST(WorkspaceGraphBuild, SeveralEdgesOfOnePairKeepTheSmallestKind) {
  FactsBuilder b;
  // Of these four edges one remains. The two between "a" and "b" run in opposite directions and
  // merge to the smaller kind 0, the self link and the unknown target are dropped.
  b.doc("a").doc("b").edge("a", "b", 4).edge("b", "a", 0).edge("a", "a", 1).edge("a", "ghost", 0);
  const auto g = WorkspaceGraph::build(b.facts(), IndexEdges::empty());
  EXPECT_EQ(g.edgeCount(), 1);
  EXPECT_EQ(g.degree(at(g, "a")), 1);
  EXPECT_EQ(g.degree(at(g, "b")), 1);
  // The single edge fills exactly two entries, one for each end.
  EXPECT_EQ(g.neighbourKinds()[0], 0);
  EXPECT_EQ(g.neighbourKinds()[1], 0);
  expectInvariants(g);
}

TEST(WorkspaceGraphBuild, DocumentsPreferTheirProjectThenTheirFirstTopic) {
  // Tries both orders, because the project has to win by its kind and not because its edge came
  // first.
  for (const bool topicFirst : {true, false}) {
    FactsBuilder b;
    b.project("P").topic("T").topic("U").doc("d").doc("e").term("t");
    if (topicFirst)
      b.edge("d", "T", 0).edge("d", "P", 0);
    else
      b.edge("d", "P", 0).edge("d", "T", 0);
    // "e" has two topics and no project. Its first edge decides, so U wins although T has the
    // lower node index.
    b.edge("e", "U", 0).edge("e", "T", 0).edge("t", "P", 3);
    const auto g = WorkspaceGraph::build(b.facts(), IndexEdges::empty());
    EXPECT_EQ(homeOf(g, "d"), "P");
    EXPECT_EQ(homeOf(g, "e"), "U");
    EXPECT_EQ(homeOf(g, "t"), "P");
    expectInvariants(g);
  }
}

TEST(WorkspaceGraphBuild, DocumentsInheritThroughParentDocumentsInAnyOrder) {
  // Has to start sorted: next_permutation stops after the last arrangement, and just a sorted
  // start visits all six.
  std::vector<std::string> order{"a", "b", "c"};
  do {
    FactsBuilder b;
    b.project("P");
    for (const auto& id : order)
      b.doc(id);
    // "a" reaches the project through "b" and "c". The node order varies so that a parent may come
    // after its child, which a single pass in index order would get wrong.
    b.edge("a", "b", 1).edge("b", "c", 1).edge("c", "P", 0);
    const auto g = WorkspaceGraph::build(b.facts(), IndexEdges::empty());
    EXPECT_EQ(homeOf(g, "a"), "P");
    EXPECT_EQ(homeOf(g, "b"), "P");
  } while (std::next_permutation(order.begin(), order.end()));

  // Three documents that are each other's parents lead to no group. The search has to end and
  // leave them unfiled.
  FactsBuilder cycle;
  cycle.doc("x").doc("y").doc("z").edge("x", "y", 1).edge("y", "z", 1).edge("z", "x", 1);
  const auto g = WorkspaceGraph::build(cycle.facts(), IndexEdges::empty());
  for (const char* id : {"x", "y", "z"})
    EXPECT_EQ(homeOf(g, id), "~unfiled");
  expectInvariants(g);
}

// "q" has three documents in T and two in P, so T wins. The one document of "lonely" has no group
// of its own and so gives no vote, which leaves the person in the fixed group, just like "never"
// without any document.
TEST(WorkspaceGraphBuild, PersonsGoToTheMajorityOfTheirDocumentsContainers) {
  FactsBuilder b;
  b.project("P").topic("T").person("q").person("tie").person("lonely").person("never");
  for (int i = 0; i < 3; ++i)
    b.doc("t" + std::to_string(i)).edge("t" + std::to_string(i), "T", 0);
  for (int i = 0; i < 2; ++i)
    b.doc("p" + std::to_string(i)).edge("p" + std::to_string(i), "P", 0);
  b.doc("u");
  for (int i = 0; i < 3; ++i)
    b.edge("t" + std::to_string(i), "q", 5);
  for (int i = 0; i < 2; ++i)
    b.edge("p" + std::to_string(i), "q", 4);
  b.edge("t0", "tie", 5).edge("t1", "tie", 5).edge("p0", "tie", 5).edge("p1", "tie", 5);
  b.edge("u", "lonely", 5);
  const auto g = WorkspaceGraph::build(b.facts(), IndexEdges::empty());
  EXPECT_EQ(homeOf(g, "q"), "T");
  EXPECT_EQ(homeOf(g, "tie"), "P");  // the lower node index wins a tie
  EXPECT_EQ(homeOf(g, "lonely"), "~people");
  EXPECT_EQ(homeOf(g, "never"), "~people");
  expectInvariants(g);
}

TEST(WorkspaceGraphBuild, PersonsAcceptBothValidInAndParticipationLinks) {
  // The vault worker sends a person's further graph links as kind 3 and the
  // participants of a meeting record as kind 5; neither needs a document type.
  FactsBuilder b;
  // "q" is linked to the project directly and through the meeting "m". Both links stay in the
  // graph, hence the degree of 2.
  b.project("P").person("q").doc("m").edge("m", "P", 0).edge("m", "q", 5).edge("q", "P", 3);
  const auto g = WorkspaceGraph::build(b.facts(), IndexEdges::empty());
  EXPECT_EQ(homeOf(g, "q"), "P");
  EXPECT_EQ(g.degree(at(g, "q")), 2);
}

TEST(WorkspaceGraphBuild, WebSitesBecomeNodesOnlyWhenLinkedFromFacts) {
  FactsBuilder b;
  b.project("P").doc("d").doc("e").doc("f").edge("e", "P", 0);
  // The row from "ghost" must not create a node for its site, because its source is not among the
  // facts. The unknown person and the self link are dropped too.
  const auto edges = pairEdges({{"d", "web:b.example", 6},
                                {"f", "web:b.example", 6},
                                {"d", "web:a.example", 6},
                                {"ghost", "web:c.example", 6},
                                {"e", "web:a.example", 6},
                                {"d", "ghost", 7},
                                {"d", "d", 6}});
  const auto g = WorkspaceGraph::build(b.facts(), edges);
  // Four nodes from the facts, two sites, four fixed groups.
  EXPECT_EQ(g.nodeCount(), 4 + 2 + 4);
  // Sites follow the facts sorted by id: "a.example" takes slot 4 although "b.example" was named
  // first.
  EXPECT_EQ((*g.ids())[4], "web:a.example");
  EXPECT_EQ((*g.ids())[5], "web:b.example");
  EXPECT_EQ(g.labels()[5], "b.example");
  EXPECT_EQ(g.kinds()[5], kind::site);
  // Both documents that link to "b.example" are unfiled, so it falls to the web group. "a.example"
  // is also linked from "e" in P, and that one vote decides.
  EXPECT_EQ(homeOf(g, "web:b.example"), "~web");
  EXPECT_EQ(homeOf(g, "web:a.example"), "P");
  EXPECT_EQ(g.find("web:c.example"), -1);
  // Just "b.example" counts here, as the other site lives in P.
  EXPECT_EQ(g.categoryCounts(at(g, "~web"))[5], 1);
  expectInvariants(g);
}

TEST(WorkspaceGraphBuild, SubtopicCyclesAreIgnored) {
  FactsBuilder b;
  // The links form the ring A, C, B, A, plus A under itself. The one that would put A below C
  // closes the ring and is left out, so A becomes the root.
  b.topic("A").topic("B").topic("C").edge("B", "A", 2).edge("C", "B", 2).edge("A", "C", 2).edge("A", "A", 2);
  const auto g = WorkspaceGraph::build(b.facts(), IndexEdges::empty());
  EXPECT_EQ(homeOf(g, "A"), "");
  EXPECT_EQ(homeOf(g, "B"), "A");
  EXPECT_EQ(homeOf(g, "C"), "B");
  // Containers are ordered from the top down, so the root of the chain stands first.
  EXPECT_EQ(g.containerOrder()[0], at(g, "A"));
  expectInvariants(g);
}

TEST(WorkspaceGraphBuild, TonesFollowColoursThenHashesThenContainers) {
  FactsBuilder b;
  // P and R have colours of their own. S and "d" have none and take the tone of their container,
  // and T has neither colour nor container, so its id's hash decides.
  b.project("P", "green").topic("S").topic("T").topic("R", "red").doc("d").person("q");
  b.edge("S", "P", 2).edge("R", "P", 2).edge("d", "S", 0);
  const auto g = WorkspaceGraph::build(b.facts(), IndexEdges::empty());
  EXPECT_EQ(g.tones()[std::size_t(at(g, "P"))], 1);
  EXPECT_EQ(g.tones()[std::size_t(at(g, "S"))], 1);
  EXPECT_EQ(g.tones()[std::size_t(at(g, "R"))], 3);
  EXPECT_EQ(g.tones()[std::size_t(at(g, "d"))], 1);
  EXPECT_EQ(g.tones()[std::size_t(at(g, "T"))], WorkspaceGraph::hashTone("T"));
  // h = ("T" = 84) mod 12
  EXPECT_EQ(WorkspaceGraph::hashTone("T"), 84 % 12);
  // The hash runs over UTF-16 code units and wraps at 30 bits.
  std::uint32_t h = 0;
  // The emoji counts as two units, its surrogate pair. The 32-bit product may overflow, which does
  // no harm: the mask keeps the low 30 bits, and these stay right under unsigned wrapping.
  for (const char16_t unit : std::u16string(u"\U0001F600 long id that wraps around many times"))
    h = (h * 31 + unit) & 0x3FFFFFFF;
  // The same text in UTF-8, so hashTone has to decode the bytes before it hashes them.
  EXPECT_EQ(WorkspaceGraph::hashTone("\xF0\x9F\x98\x80 long id that wraps around many times"), h % 12);
}

TEST(WorkspaceGraphBuild, CountsCoverWholeSubtreesAndOrdersHoldTheirTieBreaks) {
  FactsBuilder b;
  b.project("P")
      .project("Q")
      .topic("S")
      .doc("b", "beta")
      .doc("a", "alpha")
      .doc("c", "gamma")
      .doc("x")
      .term("t");
  // P holds Q and "x", Q holds S and "t", S holds the three documents. The link between "a" and
  // "c" lifts both to degree 2 while "b" stays at 1.
  b.edge("Q", "P", 2)
      .edge("S", "Q", 2)
      .edge("a", "S", 0)
      .edge("b", "S", 0)
      .edge("c", "S", 0)
      .edge("c", "a", 4);
  b.edge("x", "P", 0).edge("t", "Q", 3);
  const auto g = WorkspaceGraph::build(b.facts(), IndexEdges::empty());
  const auto P = g.categoryCounts(at(g, "P"));
  // Four documents from two levels, and one each for Q, S and "t". P does not count itself.
  EXPECT_EQ(std::vector<int>(P.begin(), P.end()), (std::vector<int>{4, 0, 1, 1, 1, 0}));
  // Hiding kind 0 takes the four documents away from the seven nodes below P.
  EXPECT_EQ(g.shownCount(at(g, "P"), WorkspaceGraph::maskOf({0})), 3);
  // Degree first, then label, then index.
  const auto& members = g.memberChildren(at(g, "S"));
  // "a" and "c" share degree 2, so "alpha" comes before "gamma"; "b" is last in spite of its label
  // "beta", because degree counts first.
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ((*g.ids())[std::size_t(members[0])], "a");
  EXPECT_EQ((*g.ids())[std::size_t(members[1])], "c");
  EXPECT_EQ((*g.ids())[std::size_t(members[2])], "b");
  EXPECT_EQ(g.topGroups().front(), at(g, "P"));
  EXPECT_THROW(WorkspaceGraph::maskOf({-1}), vardle::ArgumentError);
  // A mask has 64 bits, so kind 64 has no place in it and is ignored, while a negative kind is an
  // error.
  EXPECT_EQ(WorkspaceGraph::maskOf({64, 7}), std::uint64_t(1) << 7);
  // A fixed group without members is not shown, even when no kind is hidden.
  EXPECT_FALSE(g.groupShown(at(g, "~people"), 0));
  // With the kind of S hidden, "a" moves up to the next container that is still visible.
  EXPECT_EQ(g.shownContainer(at(g, "a"), WorkspaceGraph::maskOf({3})), at(g, "Q"));
  expectInvariants(g);
}

TEST(WorkspaceGraphPatch, RenamingResortsTheSiblingList) {
  FactsBuilder b;
  b.topic("T").doc("a", "alpha").doc("b", "beta").doc("c", "gamma");
  b.edge("a", "T", 0).edge("b", "T", 0).edge("c", "T", 0);
  auto facts = b.take();
  auto g = WorkspaceGraph::build(facts, IndexEdges::empty());
  (void)g.foldedLabels();
  // Node 3 is "c", behind T, "a" and "b". The folded labels were asked for before the patch, so
  // the check below shows that the patch renews them too.
  facts.labels[3] = "Aardvark";
  facts.details[3] = "meeting";
  const std::vector<std::int32_t> changed{3};
  g.patchLabels(facts, changed);
  const auto& members = g.memberChildren(at(g, "T"));
  // The three documents have the same degree, so the label alone decides and the renamed one moves
  // from last to first.
  EXPECT_EQ((*g.ids())[std::size_t(members[0])], "c");
  EXPECT_EQ(g.foldedLabels()[3], "aardvark");
  EXPECT_EQ(g.details()[3], "meeting");
  // The model has 8 nodes, so index 99 has to be refused rather than written.
  const std::vector<std::int32_t> outside{99};
  EXPECT_THROW(g.patchLabels(facts, outside), vardle::ArgumentError);
}

// A plain model of the containers of documents, against random vaults with
// cycles, duplicates and unknown targets.
TEST(WorkspaceGraphBuild, RandomVaultsKeepTheInvariants) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(7);
  for (int round = 0; round < 30; ++round) {
    FactsBuilder b;
    const int n = 5 + int(random() % 60);
    for (int i = 0; i < n; ++i)
      b.node("n" + std::to_string(i), std::uint8_t(random() % 5));
    const int m = int(random() % (3 * std::uint32_t(n)));
    // Up to three edges per node between random ends, so self links, repeated pairs and cycles
    // turn up by themselves; about one target in ten does not exist.
    for (int e = 0; e < m; ++e)
      b.edge("n" + std::to_string(random() % std::uint32_t(n)),
             random() % 10 == 0 ? "missing" : "n" + std::to_string(random() % std::uint32_t(n)),
             std::uint8_t(random() % 6));
    std::vector<std::tuple<std::string, std::string, std::uint8_t>> index;
    // Index edges have kinds 6 to 8, above those of the facts. Where both name the same pair, the
    // kind from the facts has to win. About a quarter point at one of four sites.
    for (int e = 0; e < m / 2; ++e)
      index.emplace_back("n" + std::to_string(random() % std::uint32_t(n)),
                         random() % 4 == 0 ? "web:s" + std::to_string(random() % 4)
                                           : "n" + std::to_string(random() % std::uint32_t(n)),
                         std::uint8_t(6 + random() % 3));
    const auto g = WorkspaceGraph::build(b.facts(), pairEdges(index));
    expectInvariants(g);
    // Every edge of the plain set is in the adjacency with the smallest kind.
    std::map<std::pair<int, int>, int> plain;
    const auto& f = b.facts();
    for (std::size_t e = 0; e < f.edgeCount(); ++e) {
      const int s = f.edgeSources[e];
      const int t = g.find(f.edgeTargets[e]);
      if (t < 0 || t == s || t >= n) continue;
      // 99 lies above the kinds in use, so the first edge of a pair replaces it.
      auto& k = plain.try_emplace({std::min(s, t), std::max(s, t)}, 99).first->second;
      k = std::min<int>(k, f.edgeKinds[e]);
    }
    for (const auto& [s, t, k] : index) {
      const int a = g.find(s), c = g.find(t);
      // Sites sit between the facts and the four fixed groups, so a target may be a fact or a site
      // but not one of the last four nodes.
      if (a < 0 || c < 0 || a == c || a >= n || c >= g.nodeCount() - 4) continue;
      auto& kk = plain.try_emplace({std::min(a, c), std::max(a, c)}, 99).first->second;
      kk = std::min<int>(kk, k);
    }
    // Equal counts, together with the search for each plain edge below, show that the model has no
    // edge too many and none too few.
    ASSERT_EQ(std::size_t(g.edgeCount()), plain.size());
    for (const auto& [pair, k] : plain) {
      // Looking from the lower end is enough, as the invariants have already compared both ends.
      const auto begin = g.neighbours().begin() + g.offsets()[std::size_t(pair.first)];
      const auto end = g.neighbours().begin() + g.offsets()[std::size_t(pair.first) + 1];
      const auto found = std::find(begin, end, pair.second);
      ASSERT_NE(found, end);
      ASSERT_EQ(g.neighbourKinds()[std::size_t(found - g.neighbours().begin())], k);
    }
  }
}

}  // namespace
}  // namespace qavro::graph
