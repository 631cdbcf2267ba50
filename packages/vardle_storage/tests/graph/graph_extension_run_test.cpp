#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filesystem_test_support.h"
#include "graph/committing_vault.h"
#include "graph/graph_extension.h"
#include "graph_test_support.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/vault_fixture.h"
#include "writer_test_support.h"

namespace vardle {
namespace {

using storage_test::ScratchDirectory;
using storage_test::sorted;

// What a reader of a graph sees, in the graph's own order: the revision
// hashes, and per object its revision hashes and its heads.
struct GraphView {
  std::vector<std::string> states;
  std::vector<std::pair<std::string, std::vector<std::string>>> objects;
  std::map<std::string, std::vector<std::string>> heads;
  friend bool operator==(const GraphView&, const GraphView&) = default;
};

GraphView viewOf(const VaultGraph& graph) {
  GraphView view;
  for (const auto& [hash, state] : graph.states())
    view.states.push_back(hash);
  for (const auto& [objectId, revisions] : graph.byObject()) {
    std::vector<std::string> hashes;
    for (const ObjectRevision& revision : revisions)
      hashes.push_back(revision.revisionHash());
    view.objects.emplace_back(objectId, std::move(hashes));
    for (const RevisionStatePtr& head : graph.heads(objectId))
      view.heads[objectId].push_back(head->revisionHash());
  }
  return view;
}

template <typename Item>
bool isPrefix(const std::vector<Item>& prefix, const std::vector<Item>& whole) {
  return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

std::vector<std::string> objectKeys(const GraphView& view) {
  std::vector<std::string> keys;
  for (const auto& object : view.objects)
    keys.push_back(object.first);
  return keys;
}

// Object id to its revision hashes, sorted: two graphs of the same files may
// have taken them in different orders.
std::map<std::string, std::vector<std::string>> revisionsByObject(const GraphView& view) {
  std::map<std::string, std::vector<std::string>> revisions;
  for (const auto& [objectId, hashes] : view.objects)
    revisions[objectId] = sorted(hashes);
  return revisions;
}

// A writer with a memo grows its graph commit by commit, hundreds of times,
// so its tables are stacked and squashed again and again (both ways). Each
// generation must extend its predecessor, keep its predecessor's order and
// leave the predecessor as it was, and the last one must agree with a fresh
// open of the same files.
TEST(GraphExtensionRun, HundredsOfCommitsAgreeWithAFreshOpen) {
  ScratchDirectory scratch;
  storage_test::CommittingVault vault(scratch.path(), 60);
  std::shared_ptr<VaultGraph> previous = vault.open();

  int keptBottom = 0;
  int copiedBottom = 0;
  for (int commit = 0; commit < 300; ++commit) {
    SCOPED_TRACE(commit);
    const GraphView before = viewOf(*previous);
    if (commit % 40 == 39) {
      vault.commitNew();
    } else {
      vault.commitRetitled(static_cast<std::size_t>(commit * 7), *previous,
                           "commit " + std::to_string(commit));
    }

    const std::shared_ptr<VaultGraph> next = vault.open();
    ASSERT_EQ(next->baseGeneration(), previous->generation());
    EXPECT_EQ(viewOf(*previous), before);
    const GraphView after = viewOf(*next);
    EXPECT_EQ(after.states.size(), before.states.size() + 1);
    EXPECT_TRUE(isPrefix(before.states, after.states));
    EXPECT_TRUE(isPrefix(objectKeys(before), objectKeys(after)));
    if (previous->states().depth() == OrderedMap<RevisionStatePtr>::kMaxDepth)
      ++(next->states().depth() == 2 ? keptBottom : copiedBottom);
    previous = next;
  }
  EXPECT_GT(keptBottom, 0);
  EXPECT_GT(copiedBottom, 0);

  const std::shared_ptr<VaultGraph> fresh = vault.openCold();
  EXPECT_EQ(fresh->baseGeneration(), std::nullopt);
  const GraphView extended = viewOf(*previous);
  const GraphView built = viewOf(*fresh);
  EXPECT_EQ(sorted(extended.states), sorted(built.states));
  EXPECT_EQ(revisionsByObject(extended), revisionsByObject(built));
  EXPECT_EQ(extended.heads, built.heads);
  EXPECT_EQ(sorted(previous->storageOrder()), sorted(fresh->storageOrder()));
  for (const Json& document : vault.documents()) {
    const std::string& id = document["id"].asString();
    SCOPED_TRACE(id);
    ASSERT_EQ(previous->heads(id).size(), 1u);
    EXPECT_EQ(previous->heads(id).front()->state(), fresh->heads(id).front()->state());
    EXPECT_EQ(previous->heads(id).front()->state()["data"]["title"], document["data"]["title"]);
  }
}

}  // namespace
}  // namespace vardle
