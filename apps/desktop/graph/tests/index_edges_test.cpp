/*
 * Checks how relation rows in an index file become graph edges and how an existing edge list is
 * patched after some objects change. A test writes rows through the fixture, builds a Model from a
 * set of facts, and passes the model's ids and lookup together with the fixture's reader to the
 * read or patch call. Patch tests feed the edges of an earlier call into the next one, so the
 * order of the calls matters. Results are mostly compared as id pairs with their kind, which
 * leaves slot numbers and edge order out of the comparison.
 */
#include "desktop_graph/index_edges.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "desktop_graph/workspace_graph.h"
#include "graph_fixtures.h"
#include "index_fixture.h"

namespace qavro::graph {
namespace {

using testing::FactsBuilder;
using testing::IndexFixture;

using EdgeSet = std::multiset<std::tuple<std::string, std::string, int>>;

// Turns slots back into ids, so edge lists built over different id lists can be compared. It is a
// multiset so that an edge delivered twice fails the comparison instead of merging.
EdgeSet edgeSet(const IndexEdges& edges) {
  EdgeSet set;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const auto [source, target] = edges.idsAt(i);
    set.emplace(source, target, edges.kinds()[i]);
  }
  return set;
}

// Members initialize in declaration order, and the lookup is built from *ids, so ids has to stay
// declared first.
struct Model {
  std::shared_ptr<const StringList> ids;
  IdIndex index;
  explicit Model(const GraphFacts& facts) : ids(graphIdsOf(facts)), index(idIndexOf(*ids)) {}
};

GraphFacts vaultFacts() {
  FactsBuilder b;
  b.doc("a").doc("b").doc("c").person("p").term("t");
  return b.take();
}

// Five of the ten rows must vanish: the self reference, the unknown source "ghost", the unknown
// person, and the participant and ignored rows, which the reader's queries already filter out.
TEST(IndexEdges, ReadAllMapsRelationKindsAndSkipsUnknownEnds) {
  IndexFixture index("read");
  index.reference("a", "b");
  index.reference("a", "a");
  index.reference("ghost", "b");
  index.person("a", "p");
  index.person("b", "p", "participant");
  index.person("a", "archived-person");
  index.mention("b", "t");
  index.mention("c", "t", true);
  index.webLink("a", "x.example");
  index.webLink("b", "x.example");
  const Model model(vaultFacts());
  const auto edges = readIndexEdges(IndexFixture::relations(), index.path(), model.ids, model.index);
  EXPECT_EQ(edgeSet(edges), (EdgeSet{{"a", "b", 6},
                                     {"a", "p", 7},
                                     {"b", "t", 8},
                                     {"a", "web:x.example", 6},
                                     {"b", "web:x.example", 6}}));
  // Both documents share one site slot after the known ids.
  ASSERT_TRUE(edges.slotIds());
  // One extra slot, not two: a site gets its slot at first sight and the second document reuses
  // it.
  EXPECT_EQ(edges.slotIds()->size(), model.ids->size() + 1);
  // The reader delivers references, people, mentions and then web links. One edge survives from
  // each of the first three groups, so the two site edges sit at 3 and 4.
  EXPECT_EQ(edges.targetSlots()[3], edges.targetSlots()[4]);
  // Web links (relation 3) share edge kind 6 with references, and a relation number beyond the
  // four known ones falls to 8.
  EXPECT_EQ(edgeKindOfRelation(3), 6);
  EXPECT_EQ(edgeKindOfRelation(9), 8);

  // The reader delivers nothing for a file that does not exist. The result is then empty and holds
  // the very same id list, as the shared pointers compare equal.
  const auto missing =
      readIndexEdges(IndexFixture::relations(), index.path().string() + ".gone", model.ids, model.index);
  EXPECT_EQ(missing.size(), 0u);
  EXPECT_EQ(missing.slotIds(), model.ids);
}

// Three patches in a row for "a": with unchanged rows, with one mention added, and with the index
// file gone.
TEST(IndexEdges, PatchingReportsChangesOnlyWhenRelationsChanged) {
  IndexFixture index("patch");
  index.reference("a", "b");
  index.mention("c", "t");
  const Model model(vaultFacts());
  const auto relations = IndexFixture::relations();
  const auto edges = readIndexEdges(relations, index.path(), model.ids, model.index);

  const auto same = patchIndexEdges(relations, index.path(), model.ids, model.index, edges, {"a"});
  EXPECT_FALSE(same.changed);
  EXPECT_EQ(edgeSet(same.edges), edgeSet(edges));

  // The edges of "a" are taken out and read again, so they land behind the kept edge of "c".
  index.mention("a", "t");
  const auto added = patchIndexEdges(relations, index.path(), model.ids, model.index, same.edges, {"a"});
  EXPECT_TRUE(added.changed);
  EXPECT_EQ(edgeSet(added.edges), (EdgeSet{{"a", "b", 6}, {"a", "t", 8}, {"c", "t", 8}}));
  // Kept edges first, in their old order.
  EXPECT_EQ(added.edges.idsAt(0).first, "c");

  // Without a file nothing is delivered for "a", so its two edges disappear and count as a change.
  // The edge of "c" was not asked for and survives.
  const auto gone =
      patchIndexEdges(relations, index.path().string() + ".gone", model.ids, model.index, added.edges, {"a"});
  EXPECT_TRUE(gone.changed);
  EXPECT_EQ(edgeSet(gone.edges), (EdgeSet{{"c", "t", 8}}));
}

// The flag at the end of the patch call also asks for rows that point at the listed ids. The row
// from "n" to "m" matches twice, as outgoing from "n" and as incoming to "m", and must still give
// one edge.
TEST(IndexEdges, PatchingNewObjectsPicksUpIncomingRelationsOnce) {
  IndexFixture index("incoming");
  index.reference("a", "n");
  index.reference("n", "m");
  index.person("b", "q");
  const Model before(vaultFacts());
  const auto relations = IndexFixture::relations();
  // "n", "m" and "q" are not in the model yet, so each of the three rows has an unknown end and is
  // dropped.
  const auto edges = readIndexEdges(relations, index.path(), before.ids, before.index);
  EXPECT_EQ(edges.size(), 0u);

  FactsBuilder grown;
  grown.doc("a").doc("b").doc("c").person("p").term("t").doc("n").doc("m").person("q");
  const Model after(grown.facts());
  const auto patched =
      patchIndexEdges(relations, index.path(), after.ids, after.index, edges, {"n", "m", "q"}, true);
  EXPECT_TRUE(patched.changed);
  EXPECT_EQ(edgeSet(patched.edges), (EdgeSet{{"a", "n", 6}, {"n", "m", 6}, {"b", "q", 7}}));
}

// No id is listed as changed, so the old edges are just carried over to the new slots. The edge
// from "a" to "c" is lost with its target, yet the patch does not report a change. The site keeps
// its edge although the new id list does not name it.
TEST(IndexEdges, PatchingAgainstNewIdsRemapsOldSlotsById) {
  IndexFixture index("remap");
  index.reference("a", "c");
  index.reference("b", "a");
  index.webLink("b", "w.example");
  const Model before(vaultFacts());
  const auto relations = IndexFixture::relations();
  const auto edges = readIndexEdges(relations, index.path(), before.ids, before.index);
  ASSERT_EQ(edges.size(), 3u);

  FactsBuilder shrunk;  // "c" is gone, the order changed
  shrunk.doc("b").doc("a").person("p").term("t");
  const Model after(shrunk.facts());
  const auto patched = patchIndexEdges(relations, index.path(), after.ids, after.index, edges, {}, true);
  EXPECT_FALSE(patched.changed);
  EXPECT_EQ(edgeSet(patched.edges), (EdgeSet{{"b", "a", 6}, {"b", "web:w.example", 6}}));
}

// The row from "c" to "b" is in the file but must not appear, because a patch reads just the
// listed ids and does not fall back to a full read.
TEST(IndexEdges, PatchingEmptyEdgesYieldsTheRelationsOfTheChangedIds) {
  IndexFixture index("empty");
  index.reference("a", "b");
  index.reference("c", "b");
  const Model model(vaultFacts());
  const auto patched = patchIndexEdges(IndexFixture::relations(), index.path(), model.ids, model.index,
                                       IndexEdges::empty(), {"a"});
  EXPECT_TRUE(patched.changed);
  EXPECT_EQ(edgeSet(patched.edges), (EdgeSet{{"a", "b", 6}}));
  EXPECT_EQ(IndexEdges::empty().size(), 0u);
}

TEST(IndexEdges, ManyRelationsBuildIntoTheModel) {
  IndexFixture index("many");
  FactsBuilder b;
  for (int i = 0; i < 300; ++i)
    b.doc("d" + std::to_string(i));
  {
    vardle::db::Connection db(index.path(), vardle::db::OpenMode::existing);
    vardle::db::Transaction transaction(db);
    // Pairs each of 300 documents with each of 10 sites once: i = 0 gives d0 and s0, i = 2999
    // gives d299 and s9. One transaction covers the 3000 inserts, and the block closes the
    // connection before the edges are read.
    for (int i = 0; i < 3000; ++i) {
      db.prepare("INSERT INTO indexed_web_links (document_id, site) VALUES (?1, ?2)")
          .bind(1, "d" + std::to_string(i % 300))
          .bind(2, "s" + std::to_string(i / 300) + ".example")
          .run();
    }
    transaction.commit();
  }
  const auto facts = b.take();
  const Model model(facts);
  const auto edges = readIndexEdges(IndexFixture::relations(), index.path(), model.ids, model.index);
  EXPECT_EQ(edges.size(), 3000u);
  const auto graph = WorkspaceGraph::build(facts, edges);
  // 300 documents, 10 sites and the 4 fixed groups that a build adds.
  EXPECT_EQ(graph.nodeCount(), 300 + 10 + 4);
}

}  // namespace
}  // namespace qavro::graph
