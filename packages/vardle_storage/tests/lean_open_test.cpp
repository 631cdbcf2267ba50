// Lean opens against plain opens of the same folders: whatever a lean graph
// keeps or drops, readers must get exactly the heads, states, issues and
// unresolved revisions a plain open gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "filesystem_test_support.h"
#include "graph/lean_graph.h"
#include "graph_open_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_storage/vault_graph.h"
#include "vardle_storage/vault_graph_memo.h"
#include "vardle_storage/vault_graph_open.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/vault_fixture.h"

namespace vardle {
namespace {

using storage_test::edited;
using storage_test::Processors;
using storage_test::ScratchDirectory;

// What readers of a graph can see, by value.
struct GraphFacts {
  std::map<std::string, std::vector<std::string>> heads;
  // Revision hash to the hash of its state, for every resolved revision.
  std::map<std::string, std::string> stateHashes;
  std::vector<std::string> issues;
  std::vector<std::string> unresolved;
};

void expectSameFacts(const GraphFacts& actual, const GraphFacts& expected) {
  EXPECT_EQ(actual.heads, expected.heads);
  EXPECT_EQ(actual.stateHashes, expected.stateHashes);
  EXPECT_EQ(actual.issues, expected.issues);
  EXPECT_EQ(actual.unresolved, expected.unresolved);
}

GraphFacts factsOf(const VaultGraph& graph) {
  GraphFacts facts;
  for (const std::string& objectId : graph.objectIds())
    for (const RevisionStatePtr& head : graph.heads(objectId))
      facts.heads[objectId].push_back(head->revisionHash());
  // An extended graph lists an object's entries in the order they were
  // added, a full build in transaction order: heads compare as sets.
  for (auto& [objectId, heads] : facts.heads)
    std::sort(heads.begin(), heads.end());
  // Reading a state keeps it (so a child rebuilds from its loaded base); what
  // was not loaded before is dropped again afterwards, so that looking does
  // not change what a later check finds loaded.
  std::vector<RevisionStatePtr> loadedHere;
  for (const auto& [hash, state] : graph.states()) {
    if (!state->isLoaded()) loadedHere.push_back(state);
    facts.stateHashes[hash] = canonical::jsonHash(state->state());
  }
  for (const RevisionStatePtr& state : loadedHere)
    state->release();
  facts.issues = graph.issues();
  for (const auto& member : graph.unresolved())
    facts.unresolved.push_back(member.first);
  std::sort(facts.unresolved.begin(), facts.unresolved.end());
  return facts;
}

// No revision of a lean graph keeps its state after the open.
bool nothingLoaded(const VaultGraph& graph) {
  return std::none_of(graph.states().begin(), graph.states().end(),
                      [](const auto& member) { return member.second->isLoaded(); });
}

// A random history of one vault written by two replicas: documents of the
// block counts where spilling changes its mind, a person, long delta chains,
// fresh snapshots, concurrent edits (conflicts) and merges.
class RandomHistory {
 public:
  RandomHistory(const std::string& directory, std::uint64_t seed)
      : vault_(directory, seed), rng_(seed), other_(testkit::replicaAuthor(rng_.uuid())) {
    otherFolder_ = directory + "/revisions/loose/" + other_["replicaId"].asString();
    for (const int blocks : {0, 29, 30, 199, 200, 3}) {
      Json state = vault_.newDocument(blocks);
      objects_.push_back({{testkit::snapshotRevision(state, {}, vault_.author()), state}});
    }
    Json person = testkit::aggregate("person", seed);
    person.mutableObject().set("id", vault_.nextId());
    objects_.push_back({{testkit::snapshotRevision(person, {}, vault_.author()), person}});
    std::vector<Json> first;
    for (const auto& heads : objects_)
      first.push_back(heads.front().revision);
    vault_.commit(first, "create_document");
  }

  const testkit::VaultFolder& vault() const { return vault_; }

  // Writes `count` more transactions of one to three revisions each.
  void grow(int count) {
    for (int t = 0; t < count; ++t) {
      const bool otherReplica = rng_.chance(40);
      std::vector<Json> revisions;
      std::vector<std::size_t> touched;
      const int size = rng_.between(1, 3);
      for (int r = 0; r < size; ++r) {
        const std::size_t object = rng_.below(objects_.size());
        if (std::find(touched.begin(), touched.end(), object) != touched.end()) continue;
        touched.push_back(object);
        revisions.push_back(edit(object, otherReplica ? other_ : vault_.author()));
      }
      if (otherReplica) {
        const Json tx = testkit::makeTransaction(vault_.vaultId(), vault_.nextId(), revisions);
        testkit::writeJsonFile(otherFolder_ + "/" + tx["transactionId"].asString() + ".json", tx);
      } else {
        vault_.commit(revisions);
      }
    }
  }

 private:
  struct Head {
    Json revision;
    Json state;
  };

  // A new revision of the object: a delta on one head (most often), a fresh
  // snapshot, a concurrent edit that leaves the head in place (a conflict),
  // or a merge snapshot of two heads.
  Json edit(std::size_t object, const Json& author) {
    std::vector<Head>& heads = objects_[object];
    const std::size_t pick = rng_.below(heads.size());
    const Head base = heads[pick];
    const Json next = edited(base.state, ++edits_ % 28 + 1);
    const bool isDocument = base.state["kind"] == Json("document");
    if (heads.size() > 1 && rng_.chance(50)) {
      std::vector<std::string> parents;
      for (const Head& head : heads)
        parents.push_back(head.revision["revisionHash"].asString());
      const Json merged = testkit::snapshotRevision(next, parents, author);
      heads = {{merged, next}};
      return merged;
    }
    Json revision =
        isDocument && rng_.chance(75)
            ? testkit::deltaRevision(base.revision["revisionHash"].asString(), base.state, next, author)
            : testkit::snapshotRevision(next, {base.revision["revisionHash"].asString()}, author);
    if (rng_.chance(10))
      heads.push_back({revision, next});  // a concurrent edit: two heads
    else
      heads[pick] = {revision, next};
    return revision;
  }

  testkit::VaultFolder vault_;
  testkit::Rng rng_;
  Json other_;
  std::string otherFolder_;
  std::vector<std::vector<Head>> objects_;
  int edits_ = 0;
};

vault_graph::OpenOptions leanOptions(std::shared_ptr<VaultGraphMemo> memo = nullptr) {
  vault_graph::OpenOptions options;
  options.lean = true;
  options.memo = std::move(memo);
  return options;
}

TEST(LeanOpen, AgreesWithAPlainOpenOverRandomHistories) {
  for (const std::uint64_t seed : {4u, 17u, 41u}) {
    SCOPED_TRACE(seed);
    ScratchDirectory scratch;
    RandomHistory history(scratch / "vault", seed);
    auto memo = std::make_shared<VaultGraphMemo>();
    // Sequential reads first, then parallel ones (from 16 files on).
    Processors processors(seed % 2 == 0 ? 2 : 4);
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      history.grow(round == 0 ? 16 : 5);
      if (round == 2 && seed == 41) {
        // A damaged file: both opens must give the same issues without it.
        const std::string damaged = history.vault().looseDirectory() + "/zz-damaged.json";
        testkit::writeJsonFile(damaged, Json::object({{"formatId", Json("vardle/transaction")}}));
      }
      const GraphFacts plain = factsOf(*vault_graph::open(history.vault().directory()));
      lean_graph::releaseReadWindow();

      const std::shared_ptr<VaultGraph> lean = vault_graph::open(history.vault().directory(), leanOptions());
      EXPECT_TRUE(nothingLoaded(*lean));
      expectSameFacts(factsOf(*lean), plain);

      // The memo's lean graph is extended by what was added since.
      const std::shared_ptr<VaultGraph> remembered =
          vault_graph::open(history.vault().directory(), leanOptions(memo));
      if (round > 0 && seed != 41) {
        EXPECT_TRUE(remembered->baseGeneration().has_value());
      }
      EXPECT_TRUE(nothingLoaded(*remembered));
      expectSameFacts(factsOf(*remembered), plain);
      lean_graph::releaseReadWindow();
    }
  }
}

TEST(LeanOpen, KeepsItsOwnKeyInTheMemo) {
  ScratchDirectory scratch;
  RandomHistory history(scratch / "vault", 5);
  history.grow(5);
  auto memo = std::make_shared<VaultGraphMemo>();
  vault_graph::OpenOptions plain;
  plain.memo = memo;
  const std::shared_ptr<VaultGraph> first = vault_graph::open(history.vault().directory(), plain);
  const std::shared_ptr<VaultGraph> lean = vault_graph::open(history.vault().directory(), leanOptions(memo));
  EXPECT_NE(first, lean);
  EXPECT_EQ(memo->graphKey(), vault_graph::openKey(history.vault().directory(), true));
  EXPECT_TRUE(nothingLoaded(*lean));
  expectSameFacts(factsOf(*lean), factsOf(*first));
}

// One document edited by `count` single-delta transactions after the memo's
// lean open.
std::shared_ptr<VaultGraph> extendByDeltas(const std::string& directory, int count) {
  testkit::VaultFolder vault(directory);
  Json state = vault.newDocument(30);
  Json revision = testkit::snapshotRevision(state, {}, vault.author());
  vault.commit({revision});
  auto memo = std::make_shared<VaultGraphMemo>();
  const std::shared_ptr<VaultGraph> previous = vault_graph::open(directory, leanOptions(memo));
  for (int n = 0; n < count; ++n) {
    const Json next = edited(state, n % 28 + 1);
    revision = testkit::deltaRevision(revision["revisionHash"].asString(), state, next, vault.author());
    vault.commit({revision});
    state = next;
  }
  std::shared_ptr<VaultGraph> graph = vault_graph::open(directory, leanOptions(memo));
  EXPECT_EQ(graph->heads(state["id"].asString()).front()->state(), state);
  EXPECT_TRUE(nothingLoaded(*graph) || graph->heads(state["id"].asString()).front()->isLoaded());
  if (graph->baseGeneration()) {
    EXPECT_EQ(*graph->baseGeneration(), previous->generation());
  }
  return graph;
}

TEST(LeanOpen, ExtendsByAtMost256Transactions) {
  ScratchDirectory scratch;
  EXPECT_TRUE(extendByDeltas(scratch / "256", 256)->baseGeneration().has_value());
  EXPECT_FALSE(extendByDeltas(scratch / "257", 257)->baseGeneration().has_value());
}

}  // namespace
}  // namespace vardle
