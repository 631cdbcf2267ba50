// The owner index on a synthetic vault: N documents of 20 blocks each and
// one topic per ten documents, every state loaded (as after a full open).
// Rows: indexing a whole graph, bringing the index up after a one-document
// commit, checking a commit, and writing and loading the cache file.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vardle_domain/digest.h"
#include "vardle_domain/json.h"
#include "vardle_storage/graph/owner_index.h"
#include "vardle_storage/graph/vault_graph.h"

namespace {

using namespace vardle;

// Builds made-up revision states once per vault size, wraps them in graphs and times an index that
// is synced with those graphs, checked against a commit, saved or loaded. The changed first
// document has this many blocks too, so a commit swaps 20 block ids for 20 others and the index
// keeps its size: 20,000 blocks for 1,000 documents.
constexpr int kBlocksPerDocument = 20;

// Block ids come from the prefix, not the document id, so one document can be given a disjoint
// set: "document-0-0" to "document-0-19" at first, "new-0" to "new-19" after the change.
Json documentState(const std::string& id, int blocks, const std::string& blockPrefix) {
  JsonObject byId;
  for (int k = 0; k < blocks; ++k) {
    const std::string blockId = blockPrefix + "-" + std::to_string(k);
    byId.set(blockId, Json::object({{"id", blockId}}));
  }
  return Json::object({{"id", id},
                       {"kind", "document"},
                       {"deletedAt", Json()},
                       {"data", Json::object({{"blocksById", Json(std::move(byId))}})}});
}

// A null parent makes a topic without a parent.
Json topicState(const std::string& id, const Json& parent) {
  return Json::object({{"id", id},
                       {"kind", "topic"},
                       {"deletedAt", Json()},
                       {"data", Json::object({{"parentTopicId", parent}})}});
}

// The hash is taken from the label, not from the state, so two revisions of one object need
// different labels to get different hashes.
RevisionStatePtr indexedRevisionOf(const std::string& id, const std::string& label, const Json& state,
                                   const Json& parents = Json::array()) {
  const std::string hash = digest::sha256Hex(label);
  return std::make_shared<RevisionState>(
      Json::object({{"objectId", id}, {"revisionHash", hash}, {"parents", parents}}), state);
}

struct IndexedVault {
  // Keyed by revision hash, not by object id, so both revisions of the first document can be
  // present together.
  RevisionStates states;
  std::shared_ptr<const std::vector<std::string>> order;
  // A new head of the first document with other blocks: the commit.
  RevisionStatePtr changedFirst;
};

const IndexedVault& indexedVaultOf(int documents) {
  // Kept for the whole run, so benchmarks of the same size share one vault. Each vault sits behind
  // its own pointer, so references handed out earlier stay valid when the vector grows.
  static std::vector<std::pair<int, std::unique_ptr<IndexedVault>>> built;
  for (const auto& [count, vault] : built) {
    if (count == documents) return *vault;
  }
  auto vault = std::make_unique<IndexedVault>();
  auto order = std::make_shared<std::vector<std::string>>();
  Json parent;
  for (int i = 0; i < documents; ++i) {
    const std::string id = "document-" + std::to_string(i);
    vault->states.set(digest::sha256Hex(id),
                      indexedRevisionOf(id, id, documentState(id, kBlocksPerDocument, id)));
    order->push_back(id);
    if (i % 10 == 0) {
      const std::string topicId = "topic-" + std::to_string(i);
      vault->states.set(digest::sha256Hex(topicId),
                        indexedRevisionOf(topicId, topicId, topicState(topicId, parent)));
      order->push_back(topicId);
      // Sets the parent of the next topic, so chains break after each multiple of 100: topic-0
      // stands alone, topic-10 has no parent, topic-20 is under topic-10, and so on to topic-100
      // under topic-90; topic-110 starts afresh.
      parent = i % 100 == 0 ? Json() : Json(topicId);
    }
  }
  // Names the hash of the first revision as its parent, which must match the label used in the
  // loop above for the change to follow that revision.
  vault->changedFirst = indexedRevisionOf("document-0", "document-0/changed",
                                          documentState("document-0", kBlocksPerDocument, "new"),
                                          Json::array({Json(digest::sha256Hex("document-0"))}));
  vault->order = std::move(order);
  built.emplace_back(documents, std::move(vault));
  return *built.back().second;
}

// A graph of the vault, with the first document's change when `changed`;
// derived from the graph of `previous` with that document changed, when given.
std::unique_ptr<VaultGraph> indexedGraphOf(const IndexedVault& vault, bool changed = false,
                                           std::optional<std::int64_t> previous = std::nullopt) {
  // The change goes into a copy, so the shared vault stays unchanged for later graphs.
  RevisionStates states = vault.states;
  if (changed) states.set(vault.changedFirst->revisionHash(), vault.changedFirst);
  VaultGraph::Contents contents{.vaultId = "vault", .states = std::move(states), .baseOrder = vault.order};
  if (previous) {
    contents.baseGeneration = previous;
    // Needed in both directions: going back to the original contents changes this document as
    // well.
    contents.changedObjectIds = {"document-0"};
  }
  return std::make_unique<VaultGraph>(std::move(contents));
}

void BM_OwnerIndexSyncWholeGraph(benchmark::State& state) {
  const auto graph = indexedGraphOf(indexedVaultOf(static_cast<int>(state.range(0))));
  // Called ahead of the loop so that any work done by a first call is not timed.
  graph->byObject();
  for (auto _ : state) {
    // A fresh index each round makes every sync start from nothing; destroying it is timed too.
    OwnerIndex index;
    index.syncWith(*graph);
    benchmark::DoNotOptimize(index.blockOwners().size());
  }
  // Items are documents; blocks and topics are not counted.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OwnerIndexSyncWholeGraph)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Generations that alternate between two contents differing in one
// document, each derived from the one before: every sync re-indexes exactly
// that document, as after a small commit. Building the next generation is
// not timed.
void BM_OwnerIndexSyncAfterOneDocumentCommit(benchmark::State& state) {
  const IndexedVault& vault = indexedVaultOf(static_cast<int>(state.range(0)));
  std::unique_ptr<VaultGraph> current = indexedGraphOf(vault);
  std::unique_ptr<VaultGraph> next;
  OwnerIndex index;
  // The first full sync happens here, so the loop times only syncs from one generation to the
  // next.
  index.syncWith(*current);
  bool forth = true;
  for (auto _ : state) {
    state.PauseTiming();
    // The first round adds the change, the second takes it away, and so on. Assigning also frees
    // the graph from two generations back, while the timer is paused.
    next = indexedGraphOf(vault, forth, current->generation());
    next->byObject();
    // The graph just left stays alive in `next` through the timed sync, so its destruction is not
    // measured.
    std::swap(current, next);
    state.ResumeTiming();
    index.syncWith(*current);
    forth = !forth;
  }
}
BENCHMARK(BM_OwnerIndexSyncAfterOneDocumentCommit)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_OwnerIndexCheckOneDocumentCommit(benchmark::State& state) {
  const IndexedVault& vault = indexedVaultOf(static_cast<int>(state.range(0)));
  const auto graph = indexedGraphOf(vault);
  OwnerIndex index;
  index.syncWith(*graph);
  // The commit is never added to the graph, so every round checks it against the same contents,
  // where the first document still has its old blocks.
  const std::vector<Json> commit = {vault.changedFirst->state()};
  for (auto _ : state)
    index.check(*graph, commit);
}
BENCHMARK(BM_OwnerIndexCheckOneDocumentCommit)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

std::string scratchFile() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. The name is fixed, so the save and load benchmarks use the
  // same path and each removes the file when done.
  return std::string(base && *base ? base : "/tmp") + "/qavro-owner-index-bench.cache";
}

void BM_OwnerIndexSave(benchmark::State& state) {
  OwnerIndex index;
  // The graph is a temporary that ends with this statement; from here on only the index is used.
  index.syncWith(*indexedGraphOf(indexedVaultOf(static_cast<int>(state.range(0)))));
  const std::string file = scratchFile();
  for (auto _ : state)
    index.saveTo(*vardle::FileSystem::posix(), file, "vault");
  std::remove(file.c_str());
}
BENCHMARK(BM_OwnerIndexSave)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_OwnerIndexLoad(benchmark::State& state) {
  OwnerIndex index;
  index.syncWith(*indexedGraphOf(indexedVaultOf(static_cast<int>(state.range(0)))));
  const std::string file = scratchFile();
  // Written once before the loop, under the same vault id that the load passes.
  index.saveTo(*vardle::FileSystem::posix(), file, "vault");
  for (auto _ : state) {
    const std::shared_ptr<OwnerIndex> loaded =
        OwnerIndex::tryLoad(*vardle::FileSystem::posix(), file, "vault");
    // A null result would otherwise be timed as if it were a load, so it marks the run as failed.
    if (!loaded) state.SkipWithError("the saved index did not load");
    benchmark::DoNotOptimize(loaded);
  }
  std::remove(file.c_str());
}
BENCHMARK(BM_OwnerIndexLoad)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
