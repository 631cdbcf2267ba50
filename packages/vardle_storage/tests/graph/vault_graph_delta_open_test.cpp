// Graph deltas between the graphs a real vault open gives: the writer's
// opens with a memo (commits extend the previous graph) are sent as deltas
// to a receiver that started from a cold open of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filesystem_test_support.h"
#include "graph/committing_vault.h"
#include "graph_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_delta.h"

namespace vardle {
namespace {

using storage_test::ScratchDirectory;
using storage_test::sorted;

// What a reader sees, independent of the order the graph took revisions in:
// each revision's state hash, each object's heads, the transactions.
struct UnorderedView {
  std::map<std::string, std::string> stateHashes;
  std::map<std::string, std::vector<std::string>> heads;
  std::vector<std::string> transactions;
  friend bool operator==(const UnorderedView&, const UnorderedView&) = default;
};

UnorderedView unorderedViewOf(const VaultGraph& graph) {
  UnorderedView view;
  for (const auto& [hash, state] : graph.states())
    view.stateHashes[hash] = canonical::jsonHash(state->state());
  for (const std::string& objectId : graph.objectIds()) {
    std::vector<std::string> heads;
    for (const RevisionStatePtr& head : graph.heads(objectId))
      heads.push_back(head->revisionHash());
    view.heads[objectId] = sorted(heads);
  }
  for (const auto& [id, transaction] : graph.transactions())
    view.transactions.push_back(id + "=" + transaction["transactionHash"].asString());
  view.transactions = sorted(view.transactions);
  return view;
}

// After every commit the patched graph agrees with a cold open of the same
// folder, keeps the writer's storage order, and tells the changed objects.
TEST(VaultGraphDeltaOpen, ReceiverFollowsTheWritersOpens) {
  ScratchDirectory scratch;
  storage_test::CommittingVault vault(scratch.path(), 8);
  std::shared_ptr<VaultGraph> sent = vault.open();
  std::shared_ptr<VaultGraph> received = vault.openCold();

  int derivedDeltas = 0;
  for (int commit = 0; commit < 8; ++commit) {
    SCOPED_TRACE(commit);
    const std::string changedId = commit % 4 == 3
                                      ? vault.commitNew()
                                      : vault.commitRetitled(static_cast<std::size_t>(commit * 3), *sent,
                                                             "commit " + std::to_string(commit));

    const std::shared_ptr<VaultGraph> next = vault.open();
    const VaultGraphDelta delta = next->deltaFrom(*sent);
    EXPECT_EQ(delta.changedObjectIds.has_value(), next->baseGeneration() == sent->generation());
    if (delta.changedObjectIds) ++derivedDeltas;
    const std::shared_ptr<VaultGraph> patched = received->patched(delta);

    const std::shared_ptr<VaultGraph> cold = vault.openCold();
    EXPECT_EQ(unorderedViewOf(*patched), unorderedViewOf(*cold));
    EXPECT_EQ(patched->storageOrder(), next->storageOrder());
    EXPECT_EQ(patched->issues(), cold->issues());
    EXPECT_TRUE(patched->unresolved().empty());
    const auto changed = patched->changedSince(received->generation());
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(*changed, ObjectIdSet{changedId});

    sent = next;
    received = patched;
  }
  EXPECT_GT(derivedDeltas, 0) << "commits extend the writer's graph";
}

}  // namespace
}  // namespace vardle
