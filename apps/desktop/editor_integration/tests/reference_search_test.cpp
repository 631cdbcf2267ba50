/*
 * Checks ReferenceCatalog, which turns recent ids, name matches and index hits into the list
 * offered when a reference is inserted. The tests follow a hit along its path: it is found by name
 * or handed in as an index hit, combined under a limit, grouped for display, described, and
 * finally turned into a choice or a list of blocks. A shared fixture vault holds one object for
 * each case, including a deleted and a conflicted note, and the catalog reads a snapshot taken
 * after the last commit. The final test compares the block order with a plain recursive walk over
 * random trees.
 */
#include "desktop_editor_integration/reference_search.h"

#include <gtest/gtest.h>

#include <random>

#include "desktop_i18n/l10n.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/small_documents.h"
#include "vault_test_support.h"

namespace qavro::editor_integration {
namespace {

using vardle::Json;
namespace tk = vardle::testkit;

// The seeded state supplies the remaining members; only id and name are fixed, since these are
// what the tests search and compare.
Json namedEntity(std::string_view kind, std::uint64_t seed, const std::string& id, const std::string& name) {
  Json state = tk::aggregate(kind, seed);
  state.mutableObject().set("id", Json(id));
  return tk::withDataMember(std::move(state), "name", Json(name));
}

std::string targetId(int n) { return tk::numberedId(n); }

// Leaving blockId empty is what marks a hit as one for a whole object. The default type is a
// document's own type, as the index reports it, and not the kind "document".
SearchHit objectHit(const std::string& documentId, const std::string& title,
                    const std::string& type = "note") {
  return SearchHit{.documentId = documentId, .title = title, .documentType = type, .reason = "index"};
}
SearchHit blockHit(const std::string& documentId, const std::string& blockId, const std::string& title = "") {
  return SearchHit{.documentId = documentId,
                   .title = title,
                   .documentType = "note",
                   .reason = "index",
                   .blockId = blockId};
}

// Whole objects get a key ending in a bare slash, so a document and one of its blocks never share
// a key and one comparison checks order, duplicates and kind of hit.
std::vector<std::string> keysOf(const std::vector<SearchHit>& hits) {
  std::vector<std::string> keys;
  for (const SearchHit& hit : hits)
    keys.push_back(hit.documentId + "/" + hit.blockId.value_or(""));
  return keys;
}

// A vault with a note "Planung" (a task, a paragraph with a nested child, a
// table, an empty paragraph), a person, a project, a topic, a term, a
// deleted note and a note in conflict.
class ReferenceSearchVault : public ::testing::Test {
 protected:
  ReferenceSearchVault() {
    const Json task = tk::blockWithRuns(targetId(111), "task", tk::taskAttrs({}),
                                        Json::array({tk::textRun("Plan prüfen")}));
    const Json nested = tk::paragraphBlock(targetId(113), "Innen");
    // Block 113 is named only as a child here. It is stored with the document's blocks but left
    // out of the root ids below, so only a walk into children can find it.
    const Json paragraph = tk::paragraphBlock(targetId(112), "Plan und Text", {targetId(113)});
    // No runs at all, which makes the block list show its placeholder label.
    const Json empty = tk::blockWithRuns(targetId(114), "paragraph", Json::object(), Json::array());
    // The label of this heading has to combine a text run with the reference's fallback label,
    // giving "Siehe Ada".
    const Json linked =
        tk::blockWithRuns(targetId(115), "heading", Json::object({{"level", 2}}),
                          Json::array({tk::textRun("Siehe "), tk::referenceRun({.id = targetId(116),
                                                                                .targetId = targetId(2),
                                                                                .targetKind = "person",
                                                                                .fallbackLabel = "Ada"})}));
    vault.commit({tk::smallDocument(targetId(1), {targetId(111), targetId(112), targetId(114), targetId(115)},
                                    {task, paragraph, nested, empty, linked}, "Planung"),
                  namedEntity("person", 2, targetId(2), "Ada Planck"),
                  namedEntity("project", 3, targetId(3), "Plan B"),
                  namedEntity("topic", 4, targetId(4), "Planeten"),
                  namedEntity("term", 5, targetId(5), "Planwert"),
                  jobs::test::noteWithBlocks(targetId(6), {targetId(161)}, "Alter Plan"),
                  jobs::test::noteWithBlocks(targetId(7), {targetId(171)}, "Plan im Konflikt")});
    // The note must exist first, since trashing starts from its head state; the same goes for the
    // conflict below.
    vault.commit({jobs::test::trashed(vault.headState(targetId(6)))});
    // Two edits of the same head, committed together, leave note 7 with two heads.
    Json left = vault.headState(targetId(7)), right = left;
    left.mutableObject().set("data", tk::withDataMember(left, "title", Json("links"))["data"]);
    right.mutableObject().set("data", tk::withDataMember(right, "title", Json("rechts"))["data"]);
    vault.commitTogether({left}, {right});
    // Graph and targets are taken after all commits, so they already reflect the deletion and the
    // conflict. A test that commits more would have to refresh both.
    graph = vault.graph();
    targets = collectLinkTargets(*graph, false);
  }
  jobs::test::JobVault vault;
  std::shared_ptr<const vardle::VaultGraph> graph;
  std::vector<LinkTargetEntry> targets;
};

TEST_F(ReferenceSearchVault, RecentHitsAreTheFirstThirtyDocumentsWithTheirTitles) {
  ReferenceCatalog catalog(graph);
  std::vector<std::string> many;
  // Only the first id exists in the vault; the other 39 are unknown. With 40 ids given, the cut to
  // 30 is visible.
  for (int n = 0; n < 40; ++n)
    many.push_back(n == 0 ? targetId(1) : targetId(900 + n));
  const std::vector<SearchHit> recent = catalog.recentHits(many);
  ASSERT_EQ(recent.size(), kRecentReferenceHits);
  EXPECT_EQ(recent[0].title, "Planung");
  EXPECT_EQ(recent[0].documentType, "document");
  EXPECT_EQ(recent[0].reason, "recent");
  // An unknown recent document keeps its place with an empty title instead of being dropped.
  EXPECT_EQ(recent[1].title, "");
}

TEST_F(ReferenceSearchVault, NameHitsContainTheFoldedQueryInListOrderAndSkipBlankQueries) {
  ReferenceCatalog catalog(graph);
  // The query is trimmed and folded to "plan" and then matched anywhere in a name, which is why
  // "Ada Planck" counts. The result keeps the order of the target list.
  const std::vector<SearchHit> hits = catalog.nameHits(targets, "  PLAN ");
  std::vector<std::string> titles;
  for (const SearchHit& hit : hits)
    titles.push_back(hit.title);
  // Deleted and conflicted objects are not targets at all.
  EXPECT_EQ(titles, (std::vector<std::string>{"Ada Planck", "Plan B", "Planeten", "Planung", "Planwert"}));
  EXPECT_EQ(hits[0].documentType, "person");
  EXPECT_EQ(hits[0].reason, "name");
  // A blank query must be caught early: after trimming it is an empty text, which every name
  // contains.
  EXPECT_TRUE(catalog.nameHits(targets, "   ").empty());
  EXPECT_TRUE(catalog.nameHits(targets, std::string(10000, 'x')).empty());
  // Characters with a meaning in search syntax are ordinary text here and simply match no name.
  EXPECT_TRUE(catalog.nameHits(targets, "\"*(OR)-").empty());
}

TEST_F(ReferenceSearchVault, NameHitsStopAtFifty) {
  std::vector<LinkTargetEntry> crowd;
  for (int n = 0; n < 80; ++n)
    crowd.push_back({foldLinkName(std::string_view("plan")), "Plan", targetId(2000 + n), "document"});
  EXPECT_EQ(ReferenceCatalog(graph).nameHits(crowd, "plan").size(), kReferenceNameHits);
}

TEST_F(ReferenceSearchVault, CombiningKeepsLiveSingleHeadHitsOnceNameHitsFirst) {
  ReferenceCatalog catalog(graph);
  const std::vector<SearchHit> names = catalog.nameHits(targets, "Planung");
  // Of these eight hits only block 112 survives: the document is already a name hit, the second
  // 112 is a duplicate, and the others point to a missing block, a deleted note, a conflicted note
  // with its block, and an unknown id.
  std::vector<SearchHit> index{
      objectHit(targetId(1), "Planung"),  // also a name hit
      blockHit(targetId(1), targetId(112)),       blockHit(targetId(1), targetId(112)),
      blockHit(targetId(1), targetId(999)),  // a block that is gone
      objectHit(targetId(6), "Alter Plan"),  // deleted
      objectHit(targetId(7), "Plan im Konflikt"), blockHit(targetId(7), targetId(171)),
      objectHit(targetId(888), "Unbekannt")};
  EXPECT_EQ(keysOf(catalog.combine(names, index)),
            (std::vector<std::string>{targetId(1) + "/", targetId(1) + "/" + targetId(112)}));
  // The name hit wins over the index hit of the same document.
  EXPECT_EQ(catalog.combine(names, index)[0].reason, "name");
  // Sixty hits for only two objects, followed by five blocks: 2 + 5 = 7. Duplicates must not use
  // up the limit; if the list were cut to fifty before removing them, only the two objects would
  // remain.
  std::vector<SearchHit> crowd;
  for (int round = 0; round < 60; ++round)
    crowd.push_back(objectHit(round % 2 ? targetId(2) : targetId(1), "x"));
  for (const std::string& block : {targetId(111), targetId(112), targetId(113), targetId(114), targetId(115)})
    crowd.push_back(blockHit(targetId(1), block));
  EXPECT_EQ(catalog.combine({}, crowd).size(), 7u);
}

// Uses its own vault because the fixture has too few names to fill the limit: 60 notes match and
// 50 name hits are kept.
TEST(ReferenceSearchLimits, FiftyNameHitsLeaveNoRoomForIndexHits) {
  jobs::test::JobVault vault;
  std::vector<Json> notes;
  for (int n = 0; n < 60; ++n)
    notes.push_back(
        jobs::test::noteWithBlocks(targetId(4000 + n), {targetId(5000 + n)}, "Plan " + std::to_string(n)));
  vault.commit(notes);
  ReferenceCatalog catalog(vault.graph());
  const std::vector<LinkTargetEntry> targets = collectLinkTargets(*vault.graph(), false);
  const std::vector<SearchHit> names = catalog.nameHits(targets, "plan");
  ASSERT_EQ(names.size(), kReferenceNameHits);
  // The block exists in a live note and would be accepted on its own; only the full list keeps it
  // out. A last hit without a blockId confirms that.
  const std::vector<SearchHit> kept = catalog.combine(names, {blockHit(targetId(4000), targetId(5000))});
  EXPECT_EQ(kept.size(), kReferenceHitLimit);
  EXPECT_FALSE(kept.back().blockId);
}

TEST_F(ReferenceSearchVault, GroupsFollowTheObjectKindAndTheBlockType) {
  ReferenceCatalog catalog(graph);
  struct GroupCase {
    SearchHit hit;
    int group;
  };
  // Blocks are sorted by their type in the graph: a task goes to group 5, while both the paragraph
  // and the heading go to 6. A document with any type of its own stays in 0, and so does an id the
  // graph does not know.
  const GroupCase cases[] = {{objectHit(targetId(1), "Planung", "meeting"), 0},
                             {objectHit(targetId(3), "Plan B", "project"), 1},
                             {objectHit(targetId(4), "Planeten", "topic"), 2},
                             {objectHit(targetId(2), "Ada", "person"), 3},
                             {objectHit(targetId(5), "Planwert", "term"), 4},
                             {blockHit(targetId(1), targetId(111)), 5},
                             {blockHit(targetId(1), targetId(112)), 6},
                             {blockHit(targetId(1), targetId(115)), 6},
                             {objectHit(targetId(888), "?"), 0}};
  for (const auto& given : cases)
    EXPECT_EQ(catalog.groupOf(given.hit), given.group) << given.hit.documentId;
  // A person, a task and a paragraph: person first, then the task, then the
  // paragraph; the list order holds within a group.
  const std::vector<SearchHit> shown =
      catalog.grouped({blockHit(targetId(1), targetId(112)), blockHit(targetId(1), targetId(111)),
                       objectHit(targetId(2), "Ada"), objectHit(targetId(1), "Planung"),
                       objectHit(targetId(5), "Planwert"), blockHit(targetId(1), targetId(113))});
  EXPECT_EQ(keysOf(shown),
            (std::vector<std::string>{targetId(1) + "/", targetId(2) + "/", targetId(5) + "/",
                                      targetId(1) + "/" + targetId(111), targetId(1) + "/" + targetId(112),
                                      targetId(1) + "/" + targetId(113)}));
  EXPECT_STREQ(referenceGroupLabel(3), "Personen");
  EXPECT_STREQ(referenceGroupLabel(6), "Texttreffer");
}

TEST_F(ReferenceSearchVault, DescriptionsNameTheTypeOrTheKind) {
  // The injected function labels document types only; other objects are described by their kind.
  ReferenceCatalog catalog(
      graph, [](const std::optional<std::string>& type) { return "Typ " + type.value_or("-"); });
  EXPECT_EQ(catalog.describeHit(objectHit(targetId(1), "")), "Typ note");
  // The hit itself says "note", the helper's default, so "Person" can only come from the graph.
  EXPECT_EQ(catalog.describeHit(objectHit(targetId(2), "")), l10n::tr("Person"));
  EXPECT_EQ(catalog.describeHit(objectHit(targetId(5), "")), l10n::tr("Begriff"));
  // An object in conflict and an unknown one both yield an empty description, not an error.
  EXPECT_EQ(catalog.describeHit(objectHit(targetId(7), "")), "");
  EXPECT_EQ(catalog.describeHit(objectHit(targetId(888), "")), "");
}

TEST_F(ReferenceSearchVault, ChoosingADocumentOpensItsBlocksEvenWhenOnlyTheIndexFoundIt) {
  ReferenceCatalog catalog(graph);
  // The index names the document by its type ("note"): it still opens the
  // block list and is inserted as a document.
  EXPECT_TRUE(catalog.opensBlocks(objectHit(targetId(1), "Planung", "note")));
  // A recent hit carries the type "document" and an index hit "note"; both must open the block
  // list.
  EXPECT_TRUE(catalog.opensBlocks(catalog.recentHits({targetId(1)})[0]));
  EXPECT_FALSE(catalog.opensBlocks(objectHit(targetId(2), "Ada", "person")));
  EXPECT_FALSE(catalog.opensBlocks(blockHit(targetId(1), targetId(112))));
  EXPECT_EQ(catalog.wholeDocument(targetId(1)), (ReferenceChoice{targetId(1), "document", "Planung"}));
  EXPECT_EQ(catalog.choiceOf(objectHit(targetId(2), "Ada Planck", "person")),
            (ReferenceChoice{targetId(2), "person", "Ada Planck"}));
  // Choosing a block inserts the block's own id, its type and its plain text, not those of the
  // document around it.
  EXPECT_EQ(catalog.choiceOf(blockHit(targetId(1), targetId(111))),
            (ReferenceChoice{targetId(111), "task", "Plan prüfen"}));
  EXPECT_EQ(catalog.choiceOf(blockHit(targetId(1), targetId(115))),
            (ReferenceChoice{targetId(115), "heading", "Siehe Ada"}));
  // The graph is checked again at this point, so a hit whose block is gone or whose document is in
  // conflict gives no choice.
  EXPECT_EQ(catalog.choiceOf(blockHit(targetId(1), targetId(999))), std::nullopt);
  EXPECT_EQ(catalog.choiceOf(objectHit(targetId(7), "Plan im Konflikt")), std::nullopt);
}

TEST_F(ReferenceSearchVault, TheBlockListHoldsEveryBlockInReadingOrder) {
  ReferenceCatalog catalog(graph);
  // Parents come before their children and children before the next sibling: the nested 113
  // follows 112 and precedes 114.
  const std::vector<ReferenceBlockRow> rows = catalog.blocksFor(targetId(1));
  EXPECT_EQ(rows, (std::vector<ReferenceBlockRow>{{targetId(111), "task", "Plan prüfen"},
                                                  {targetId(112), "paragraph", "Plan und Text"},
                                                  {targetId(113), "paragraph", "Innen"},
                                                  {targetId(114), "paragraph", l10n::tr("Leerer Absatz")},
                                                  {targetId(115), "heading", "Siehe Ada"}}));
  // A deleted, a conflicted and an unknown document all give an empty list.
  EXPECT_TRUE(catalog.blocksFor(targetId(6)).empty());
  EXPECT_TRUE(catalog.blocksFor(targetId(7)).empty());
  EXPECT_TRUE(catalog.blocksFor(targetId(888)).empty());
}

TEST_F(ReferenceSearchVault, BlockTypesAreCachedAbsenceIncluded) {
  ReferenceCatalog catalog(graph);
  EXPECT_EQ(catalog.blockTypeOf(targetId(1), targetId(111)), std::optional<std::string>("task"));
  EXPECT_EQ(catalog.blockTypeOf(targetId(1), targetId(999)), std::nullopt);
  EXPECT_EQ(catalog.blockTypeOf(targetId(7), targetId(171)), std::nullopt);
  // The same cached answer object for the same question.
  EXPECT_EQ(&catalog.blockTypeOf(targetId(1), targetId(111)),
            &catalog.blockTypeOf(targetId(1), targetId(111)));
}

// The walk against a plain recursive walk over random trees.
TEST(ReferenceBlockWalk, MatchesARecursiveWalkOverRandomTrees) {
  // A fixed seed makes the same trees appear in every run, so the round number in a failure is
  // enough to find the case again.
  std::mt19937 random(98);
  for (int round = 0; round < 30; ++round) {
    const int count = 1 + int(random() % 40);
    std::vector<std::vector<int>> children(std::size_t(count) + 1);
    std::vector<int> roots;
    for (int n = 1; n <= count; ++n) {
      // The parent is always smaller than the node: for n = 3 it is 0, 1 or 2. That rules out
      // cycles and leaves every node reachable from a root; node 1 is always a root.
      const int parent = int(random() % std::uint32_t(n));  // 0: a root
      (parent == 0 ? roots : children[std::size_t(parent)]).push_back(n);
    }
    std::vector<Json> blocks;
    for (int n = 1; n <= count; ++n) {
      std::vector<std::string> kids;
      for (int child : children[std::size_t(n)])
        kids.push_back(targetId(3000 + child));
      // Blocks are stored in number order whatever the nesting, so a walk that just followed
      // storage order would fail on most trees.
      blocks.push_back(tk::paragraphBlock(targetId(3000 + n), "b" + std::to_string(n), kids));
    }
    std::vector<std::string> rootIds;
    for (int root : roots)
      rootIds.push_back(targetId(3000 + root));
    jobs::test::JobVault vault;
    vault.commit({tk::smallDocument(targetId(1), rootIds, blocks, "Baum")});
    std::vector<std::string> expected;
    // The lambda calls itself, which needs a named std::function captured by reference. It records
    // a node before its children, the order the block list has to match.
    std::function<void(int)> visit = [&](int n) {
      expected.push_back(targetId(3000 + n));
      for (int child : children[std::size_t(n)])
        visit(child);
    };
    for (int root : roots)
      visit(root);
    std::vector<std::string> walked;
    for (const ReferenceBlockRow& row : ReferenceCatalog(vault.graph()).blocksFor(targetId(1)))
      walked.push_back(row.blockId);
    EXPECT_EQ(walked, expected) << "round " << round;
  }
}

}  // namespace
}  // namespace qavro::editor_integration
