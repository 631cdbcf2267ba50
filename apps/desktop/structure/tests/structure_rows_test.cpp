/*
 * Checks how a vault's entities and documents are flattened into the visible rows of a tree. Tests
 * fill a Vault with plain containers, rows() wraps them in pointers and callbacks for
 * structureRows, and text() turns the result into indented lines so that a whole tree can be
 * compared at once. Row keys drive what is open: entities, documents and done groups need their
 * key in expanded, while sections start open and close through collapsed. The last test builds
 * random vaults and checks how rows relate to their owners instead of exact output.
 */
#include "desktop_structure/structure_rows.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

namespace qavro::document_structure {
namespace {

// A small vault: entities with kinds, done flags and a forest, documents by
// entity with parents and primary projects.
struct Vault {
  // Maps a parent to its children in display order; the top level sits under nullopt.
  Forest forest;
  std::map<std::string, std::string> kinds;
  std::set<std::string> done;
  FiledDocuments documents;
  IdListMap children;
  std::map<std::string, std::string> parents;
  std::map<std::string, std::string> primary;
  IdList pinned;
  IdList unfiled;
  KeySet expanded;
  KeySet collapsed;
  MaybeId taskInbox;

  // Writes the parent link in both directions, since structureRows is given the children map as
  // well as parentOf. A second call without a parent files the document again but leaves its
  // earlier parent in place.
  void document(const std::string& id, const std::string& entity, MaybeId parent = {}) {
    documents[entity].push_back(id);
    if (parent) {
      parents[id] = *parent;
      children[*parent].push_back(id);
    }
  }

  // The inputs point into this vault and are made afresh on each call, so a changed field shows in
  // the next call. An id without a kind is taken for a topic.
  std::vector<StructureRow> rows() const {
    StructureInputs in;
    in.children = &children;
    in.collapsed = &collapsed;
    in.documents = &documents;
    in.expanded = &expanded;
    in.forest = &forest;
    in.isDone = [this](const std::string& id) { return done.contains(id); };
    in.kindOf = [this](const std::string& id) {
      auto found = kinds.find(id);
      return found == kinds.end() ? std::string("topic") : found->second;
    };
    in.parentOf = [this](const std::string& id) -> MaybeId {
      auto found = parents.find(id);
      return found == parents.end() ? MaybeId() : MaybeId(found->second);
    };
    in.pinned = &pinned;
    in.primaryOf = [this](const std::string& id) -> MaybeId {
      auto found = primary.find(id);
      return found == primary.end() ? MaybeId() : MaybeId(found->second);
    };
    in.taskInbox = taskInbox;
    in.unfiled = &unfiled;
    return structureRows(in);
  }

  std::vector<std::string> text() const {
    std::vector<std::string> lines;
    for (const auto& row : rows())
      lines.push_back(toString(row));
    return lines;
  }
};

using Lines = std::vector<std::string>;

TEST(StructureRows, EmptyVaultHasNoRows) {
  Vault vault;
  EXPECT_TRUE(vault.rows().empty());
}

TEST(StructureRows, SectionsInOrderWithDoneGroupsAfterOpenSiblingsAndNestedDocuments) {
  Vault vault;
  // X has a kind that is neither project nor topic; it is listed among the topics and its key gets
  // the prefix t.
  vault.kinds = {{"P", "project"}, {"Q", "project"}, {"T", "topic"}, {"U", "topic"}, {"X", "mystery"}};
  // U is a topic inside project P, so its row stands under P, yet the topics section counts it: T,
  // U and X make 3.
  vault.forest = {{std::nullopt, {"P", "Q", "T", "X"}}, {"P", {"U"}}};
  vault.done = {"Q"};
  vault.taskInbox = "INBOX";
  vault.pinned = {"T"};
  vault.unfiled = {"F"};
  vault.document("D1", "P");
  vault.document("D2", "P", "D1");
  vault.document("D3", "T");
  // D2 is shown under P while its primary project is Z, which puts the star on its line. D1, whose
  // primary is P, and D3, which has none, go without.
  vault.primary = {{"D1", "P"}, {"D2", "Z"}};
  // Keys are paths, so one entity can be open in one place and closed in another: T is open under
  // pinned and closed under topics.
  vault.expanded = {"s:projects/p:P", "s:projects/p:P/d:D1", "s:projects/done", "s:pinned/t:T"};
  // The 2 beside P counts its documents, D1 and the nested D2, and leaves out topic U. The
  // finished Q is part of the projects count although its row sits in the done group.
  EXPECT_EQ(vault.text(), (Lines{
                              "document:INBOX",
                              "section:pinned [-] (1)",
                              "  topic:T [-] (1)",
                              "    document:D3",
                              "section:projects [-] (2)",
                              "  project:P [-] (2)",
                              "    topic:U",
                              "    document:D1 [-]",
                              "      document:D2 *",
                              "  done:projects [-] (1)",
                              "    project:Q",
                              "section:topics [-] (3)",
                              "  topic:T [+] (1)",
                              "  topic:X",
                              "section:unfiled [-] (1)",
                              "  document:F",
                          }));
  auto rows = vault.rows();
  // The indexes match the lines above, counted from 0. A row's key is its owner's key plus one
  // step, as with "/d:D2" after the key of D1.
  EXPECT_EQ(rows[6].key, "s:projects/p:P/t:U");
  EXPECT_EQ(rows[8].key, "s:projects/p:P/d:D1/d:D2");
  EXPECT_EQ(rows[8].ownerKey, "s:projects/p:P/d:D1");
  EXPECT_EQ(rows[10].key, "s:projects/done/p:Q");
  EXPECT_EQ(rows[13].key, "s:topics/t:X");
}

TEST(StructureRows, ProjectUnderTopicCountsForProjectsButListsUnderTopics) {
  Vault vault;
  vault.kinds = {{"T", "topic"}, {"P", "project"}};
  // P's row hangs under T. The topics count stays at 1 because P is a project, and with no project
  // at the top level no projects section appears.
  vault.forest = {{std::nullopt, {"T"}}, {"T", {"P"}}};
  vault.expanded = {"s:topics/t:T"};
  EXPECT_EQ(vault.text(), (Lines{"section:topics [-] (1)", "  topic:T [-]", "    project:P"}));
}

TEST(StructureRows, CollapsedSectionKeepsCountAndHidesBody) {
  Vault vault;
  vault.kinds = {{"P", "project"}};
  vault.forest = {{std::nullopt, {"P"}}};
  vault.collapsed = {"s:projects"};
  EXPECT_EQ(vault.text(), (Lines{"section:projects [+] (1)"}));
}

TEST(StructureRows, DocumentParentsOutsideTheEntityOrOnCyclesStayAtTopLevel) {
  Vault vault;
  vault.kinds = {{"P", "project"}};
  vault.forest = {{std::nullopt, {"P"}}};
  // A and B name each other as parent, C names a document that isn't filed in P, and E names
  // itself. Nesting any of them by that link would leave it with no path from P, so they stay
  // directly under P.
  vault.primary = {{"A", "P"}, {"B", "P"}, {"C", "P"}, {"E", "P"}};
  vault.document("A", "P", "B");  // A and B form a cycle
  vault.document("B", "P", "A");
  vault.document("C", "P", "OUTSIDE");
  vault.document("C", "P");       // given twice: listed once
  vault.document("E", "P", "E");  // its own parent
  vault.expanded = {"s:projects/p:P", "s:projects/p:P/d:A", "s:projects/p:P/d:B"};
  // The 5 counts the filings A, B, C, C and E, while the repeated C gets one row. The open keys of
  // A and B have no effect, as neither has a nested child.
  EXPECT_EQ(vault.text(), (Lines{"section:projects [-] (1)", "  project:P [-] (5)", "    document:A",
                                 "    document:B", "    document:C", "    document:E"}));
}

TEST(StructureRows, ExpandedKeyWithoutChildrenIsNotExpandable) {
  Vault vault;
  vault.kinds = {{"P", "project"}};
  vault.forest = {{std::nullopt, {"P"}}};
  // The set of open keys may hold the key of a row that has no children. Both flags must then be
  // false, or the row would offer to close something empty.
  vault.expanded = {"s:projects/p:P"};
  auto rows = vault.rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows[1].expandable);
  EXPECT_FALSE(rows[1].expanded);
}

TEST(StructureRows, HashAgreesWithEqualityAndTextOfKind) {
  StructureRow a{"s:projects", StructureKind::section, "projects", 0, {}, true, true, 3, false};
  StructureRow b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(hashOf(a), hashOf(b));
  // The count is part of equality, so a row whose number alone changes compares as different. The
  // hashes aren't compared here, because unequal rows may share one.
  b.count = 4;
  EXPECT_NE(a, b);
  EXPECT_EQ(toString(StructureKind::done), "StructureKind.done");
  EXPECT_EQ(prefix("project"), "p");
  EXPECT_EQ(prefix("anything"), "t");
}

TEST(StructureRows, ActivityOrderNewestFirstAndMissingLastInOrder) {
  Activity activity{{"A", "2024-01-01T00:00:00Z"}, {"B", "2024-03-01T00:00:00Z"}};
  // X and Y have no recorded activity, so they follow the dated entries and keep the order they
  // were given in.
  EXPECT_EQ(byActivity({"X", "A", "Y", "B"}, activity), (IdList{"B", "A", "X", "Y"}));
  Forest forest{{std::nullopt, {"A", "B"}}, {"A", {"Y", "B"}}};
  auto sorted = sortedByActivity(forest, activity);
  EXPECT_EQ(sorted.at(std::nullopt), (IdList{"B", "A"}));
  EXPECT_EQ(sorted.at("A"), (IdList{"B", "Y"}));
}

// Random vaults: every row key is unique, owners precede their rows, depths
// grow by one under an owner, and every expanded row's children follow it.
TEST(StructureRows, RandomVaultsKeepKeysUniqueAndOwnersAbove) {
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    Vault vault;
    IdList entities;
    for (int i = 0; i < 12; ++i) {
      std::string id = "E" + std::to_string(i);
      entities.push_back(id);
      vault.kinds[id] = random() % 2 ? "project" : "topic";
      if (random() % 4 == 0) vault.done.insert(id);
    }
    // The forest is acyclic (the read models guarantee it): parents come earlier.
    for (std::size_t i = 0; i < entities.size(); ++i) {
      // Testing i == 0 first keeps the remainder from dividing by zero. A parent is drawn from the
      // indexes below i, so no cycle can form.
      auto parent = i == 0 || random() % 3 == 0 ? MaybeId() : MaybeId(entities[random() % i]);
      vault.forest[parent].push_back(entities[i]);
    }
    for (int d = 0; d < 40; ++d) {
      std::string id = "D" + std::to_string(d);
      // The parent is drawn from all 40 ids, so it may be the document itself, one on a cycle or
      // one filed under another entity. The row builder has to cope with all of these.
      auto parent = random() % 2 ? MaybeId("D" + std::to_string(random() % 40)) : MaybeId();
      vault.document(id, entities[random() % entities.size()], parent);
      if (random() % 5 == 0) vault.unfiled.push_back(id);
    }
    // Opening a row reveals others, which a later pass can open in turn, so three passes reach
    // deeper levels. The loop runs over a finished list of rows, which adding keys to expanded
    // doesn't change.
    for (int k = 0; k < 3; ++k) {
      for (const auto& row : vault.rows()) {
        if (row.expandable && random() % 3 != 0) vault.expanded.insert(row.key);
      }
    }
    auto rows = vault.rows();
    // Maps each key to its index and is filled along the way, so finding an owner here proves that
    // it stands above the row.
    std::map<std::string, std::size_t> seen;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      ASSERT_TRUE(seen.emplace(rows[i].key, i).second) << rows[i].key;
      if (rows[i].ownerKey) {
        auto owner = seen.find(*rows[i].ownerKey);
        ASSERT_NE(owner, seen.end()) << rows[i].key;
        EXPECT_EQ(rows[owner->second].depth + 1, rows[i].depth) << rows[i].key;
        EXPECT_TRUE(rows[owner->second].expanded);
        // Searching backwards from position 0 can match at the very start alone, so this tests
        // that the owner's key is a prefix.
        EXPECT_EQ(rows[i].key.rfind(*rows[i].ownerKey, 0), 0u);
      }
    }
  }
}

}  // namespace
}  // namespace qavro::document_structure
