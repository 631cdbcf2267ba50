// The stale-document count: the incremental derivation against the full
// count of the index over random edit sequences of a real vault, and the
// cases that must fall back to a full count.

#include "desktop_search/stale_document_count.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "stale_test_vault.h"
#include "vardle_index/search_index.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/temporary_vault.h"

namespace qavro::search {
namespace {

using testing::StaleVault;
using vardle::Json;
using vardle::search_index::SearchIndex;

// An index file that holds only the indexed revisions of documents.
class RevisionIndex {
 public:
  RevisionIndex()
      : index_(scratch_ / "search.sqlite", vardle::db::OpenMode::createIfMissing,
               SearchIndex::InCallingThread{}) {}

  void record(const std::string& id, const std::string& revision) {
    testing::recordIndexedRevision(index_.connection(), id, revision);
  }
  void forget(const std::string& id) {
    vardle::db::Statement remove =
        index_.connection().prepare("DELETE FROM indexed_documents WHERE document_id = ?");
    remove.bind(1, id);
    remove.step();
  }
  SearchIndex& index() { return index_; }

  // The answer is written into a local by reference, so it has to arrive before the call returns.
  // A count of -1 would mean that the callback had not run, since no real count is negative.
  std::int64_t fullCount(const vardle::VaultGraph& graph) {
    std::int64_t count = -1;
    fullStaleDocumentCount(&graph, index_,
                           [&](vardle::worker::Outcome<std::int64_t> answer) { count = answer.get(); });
    return count;
  }
  // The result starts at -1, which is neither a count nor nullopt. A callback that did not run
  // therefore can't pass for a declined derivation, which the tests expect as nullopt.
  std::optional<std::int64_t> updated(std::shared_ptr<const vardle::VaultGraph> before, std::int64_t count,
                                      std::shared_ptr<const vardle::VaultGraph> after) {
    std::optional<std::int64_t> result = -1;
    updatedStaleDocumentCount(
        std::move(before), count, std::move(after), index_,
        [&](vardle::worker::Outcome<std::optional<std::int64_t>> answer) { result = answer.get(); });
    return result;
  }

 private:
  // Declared before the index because members are built in this order and destroyed in reverse:
  // the directory must exist when the database opens and outlast it.
  vardle::testkit::ScratchDirectory scratch_;
  SearchIndex index_;
};

TEST(StaleDocumentCount, FollowsTheFullCountOverRandomEdits) {
  StaleVault vault;
  RevisionIndex index;
  // The fixed seed and the plain modulo draws make the sequence repeat on every run, so a failing
  // step number can be reproduced.
  std::mt19937 random(20261219);
  std::vector<std::string> ids;
  auto graph = vault.open();
  std::int64_t count = index.fullCount(*graph);
  int incremental = 0;
  for (int step = 0; step < 24; ++step) {
    // 0 adds a document, 1 edits one, 2 deletes one, 3 and 4 touch only the index. Deleted ids
    // stay in `ids`, so a later edit or deletion can hit a document that is already deleted.
    const int action = int(random() % 5);
    if (action == 0 || ids.empty()) {
      ids.push_back(vardle::testkit::numberedId(1000 + step));
      vault.commit({vault.document(ids.back(), "neu " + std::to_string(step))});
    } else if (action == 1) {
      vault.commit({vault.document(ids[random() % ids.size()], "geändert " + std::to_string(step))});
    } else if (action == 2) {
      vault.commit({vault.deleted(ids[random() % ids.size()])});
    } else {
      // The index catches up with some documents (or loses one) without a commit.
      const auto& heads = graph->currentDocumentHeads();
      for (const auto& [id, head] : heads)
        if (random() % 2 == 0) index.record(id, head);
      if (action == 4) index.forget(ids[random() % ids.size()]);
      // The index changed while the graph did not, so the old count no longer fits as a base. It
      // is taken anew, and the round ends without a derivation because there is no new graph.
      count = index.fullCount(*graph);
      continue;
    }
    const auto next = vault.open();
    const std::optional<std::int64_t> derived = index.updated(graph, count, next);
    const std::int64_t full = index.fullCount(*next);
    // A declined derivation is allowed here; the number of successful ones is checked after the
    // loop.
    if (derived) {
      ++incremental;
      EXPECT_EQ(*derived, full) << "step " << step;
    }
    // The next round starts from the full count, not the derived one, so one wrong derivation
    // doesn't spoil the steps after it.
    count = full;
    graph = next;
  }
  // The memo's opens derive one graph from the next, so most steps count incrementally.
  EXPECT_GT(incremental, 5);
}

TEST(StaleDocumentCount, TheSameGraphAsksTheIndexNothing) {
  StaleVault vault;
  RevisionIndex index;
  const auto graph = vault.open();
  // An empty list means that nothing changed; nullopt would mean that the changes can't be told
  // and a full count is due.
  EXPECT_EQ(staleCountChanges(*graph, *graph), std::vector<std::string>{});
  // 7 is an arbitrary base that no count produced. Getting it back shows that the passed count is
  // kept.
  EXPECT_EQ(index.updated(graph, 7, graph), 7);
}

TEST(StaleDocumentCount, CasesOfOneCommit) {
  struct Case {
    const char* name;
    bool indexedBefore;  // the document is indexed at its head before the commit
    bool deleteIt;
    std::int64_t delta;
  };
  // Each delta is the stale count after the commit minus the one before. An unindexed document
  // counts 1; deleting it brings that to 0, hence -1. One indexed at its head counts 0, and an
  // edit moves the head past the indexed revision, hence +1.
  const Case cases[] = {
      {"a stale document edited again stays counted once", false, false, 0},
      {"a current document edited becomes stale", true, false, 1},
      {"a stale document deleted leaves the count", false, true, -1},
      {"a current document deleted changes nothing", true, true, 0},
  };
  for (const Case& c : cases) {
    StaleVault vault;
    RevisionIndex index;
    const std::string id = vardle::testkit::numberedId(42);
    vault.commit({vault.document(id, "eins")});
    const auto before = vault.open();
    if (c.indexedBefore)
      for (const auto& [other, head] : before->currentDocumentHeads())
        index.record(other, head);
    // Counted after the index was filled, so that the base matches the index the derivation reads.
    const std::int64_t count = index.fullCount(*before);
    vault.commit({c.deleteIt ? vault.deleted(id) : vault.document(id, "zwei")});
    const auto after = vault.open();
    // Derived and full count are both held against the expected number, so they can't pass by
    // agreeing on a wrong one.
    EXPECT_EQ(index.updated(before, count, after), count + c.delta) << c.name;
    EXPECT_EQ(index.fullCount(*after), count + c.delta) << c.name;
  }
}

// The document is never indexed, so its deletion takes one off the count. From the base 0 that
// would give -1; the result has to stop at 0.
TEST(StaleDocumentCount, NeverBelowZero) {
  StaleVault vault;
  RevisionIndex index;
  const std::string id = vardle::testkit::numberedId(7);
  vault.commit({vault.document(id, "eins")});
  const auto before = vault.open();
  vault.commit({vault.deleted(id)});
  const auto after = vault.open();
  // A memo that claims nothing was stale although the document was.
  EXPECT_EQ(index.updated(before, 0, after), 0);
}

TEST(StaleDocumentCount, MoreThanFiveHundredChangesCountInFull) {
  StaleVault vault;
  RevisionIndex index;
  const auto before = vault.open();
  std::vector<Json> states;
  // One id more than the limit, all in a single commit.
  for (int n = 0; n < int(kMaxIncrementalStaleIds) + 1; ++n)
    states.push_back(vault.document(vardle::testkit::numberedId(5000 + n), "viele"));
  vault.commit(states);
  const auto after = vault.open();
  // The graph still knows what changed since `before`, so the nullopt below comes from the number
  // of changes and not from a missing history.
  ASSERT_TRUE(after->changedSince(before->generation()).has_value());
  EXPECT_EQ(staleCountChanges(*before, *after), std::nullopt);
  EXPECT_EQ(index.updated(before, 1, after), std::nullopt);
}

TEST(StaleDocumentCount, UnrelatedGraphsCountInFull) {
  StaleVault one;
  StaleVault other;
  // Each vault opens through its own memo, so neither graph derives from the other and no list of
  // changes links them.
  EXPECT_EQ(staleCountChanges(*one.open(), *other.open()), std::nullopt);
}

}  // namespace
}  // namespace qavro::search
