// Graph deltas on a synthetic vault of N documents, one snapshot revision and
// one transaction each, with a summary attached per document. A commit
// changes 10 documents (a new head each). Rows:
// - BuildInFull: the receiving side builds its graph of the new generation
//   from the whole list of revision records and transactions (every state
//   lazily rebuilt, the per-object index and the storage order computed):
//   the floor a delta has to beat.
// - Patch: the receiving side patches its graph of the older generation with
//   the delta of the commit (and asks for the same index and order).
// - DeltaFrom: the sending side computes that delta.
// - PatchWithoutOrder: the patch without asking for the storage order.
// Compare Patch with BuildInFull of the same N.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vardle_domain/digest.h"
#include "vardle_domain/json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_delta.h"
#include "vardle_testkit/small_documents.h"

namespace {

using namespace vardle;

constexpr int kChangedDocuments = 10;

Json documentState(const std::string& id, const std::string& title) {
  return testkit::smallDocument(id, {"b1"}, {Json::object({{"id", "b1"}, {"type", "paragraph"}})}, title);
}

Json recordOf(const std::string& id, const std::string& label, const Json& state, const Json& parents) {
  return Json::object({{"objectId", id},
                       {"revisionHash", digest::sha256Hex(label)},
                       {"parents", parents},
                       {"payload", Json::object({{"kind", "snapshot"}, {"state", state}})}});
}

Json transactionOf(const std::string& label, const Json& record) {
  return Json::object({{"transactionId", label},
                       {"transactionHash", digest::sha256Hex("tx-" + label)},
                       {"revisions", Json::array({record})}});
}

// The records and transactions of one generation, in the order taken.
struct Generation {
  std::vector<Json> records;
  JsonObject transactions;
  std::vector<std::string> order;
  std::shared_ptr<const SummaryMap> summaries;
};

struct SyntheticVault {
  Generation older;
  Generation newer;
  std::vector<std::string> changed;
};

const SyntheticVault& vaultOf(int documents) {
  static std::vector<std::pair<int, std::unique_ptr<SyntheticVault>>> built;
  for (const auto& [count, vault] : built)
    if (count == documents) return *vault;
  auto vault = std::make_unique<SyntheticVault>();
  SummaryMap summaries;
  for (int i = 0; i < documents; ++i) {
    const std::string id = testkit::numberedId(i);
    const Json state = documentState(id, "Notiz " + std::to_string(i));
    const Json record = recordOf(id, id, state, Json::array());
    vault->older.records.push_back(record);
    vault->older.transactions.set(id, transactionOf(id, record));
    vault->older.order.push_back(id);
    summaries.set(id, ObjectSummary::of(state));
  }
  vault->older.summaries = std::make_shared<const SummaryMap>(summaries);
  vault->newer = vault->older;
  for (int i = 0; i < kChangedDocuments; ++i) {
    const std::string id = testkit::numberedId(i * (documents / kChangedDocuments));
    const Json state = documentState(id, "Geändert");
    const Json record = recordOf(id, id + "/changed", state, Json::array({Json(digest::sha256Hex(id))}));
    vault->newer.records.push_back(record);
    vault->newer.transactions.set(id + "/changed", transactionOf(id + "/changed", record));
    summaries.set(id, ObjectSummary::of(state));
    vault->changed.push_back(id);
  }
  vault->newer.summaries = std::make_shared<const SummaryMap>(std::move(summaries));
  built.emplace_back(documents, std::move(vault));
  return *built.back().second;
}

// The receiving side's graph of a generation received whole: every revision
// gets a state rebuilt on first use from its record.
std::shared_ptr<VaultGraph> builtInFull(const Generation& generation) {
  RevisionStates states;
  states.reserve(generation.records.size());
  for (const Json& record : generation.records)
    states.set(record["revisionHash"].asString(), std::make_shared<RevisionState>(record, Json(), [record] {
                 return record["payload"]["state"];
               }));
  auto graph = std::make_shared<VaultGraph>(
      VaultGraph::Contents{.vaultId = "vault",
                           .states = std::move(states),
                           .transactions = generation.transactions,
                           .baseOrder = std::make_shared<const std::vector<std::string>>(generation.order)});
  graph->attachSummaries(generation.summaries, nullptr, std::nullopt);
  return graph;
}

// The sending side's newer graph, derived from its older one.
std::shared_ptr<VaultGraph> derived(const VaultGraph& older, const SyntheticVault& vault) {
  RevisionStates states = older.states();
  for (std::size_t i = vault.older.records.size(); i < vault.newer.records.size(); ++i) {
    const Json& record = vault.newer.records[i];
    states.set(record["revisionHash"].asString(),
               std::make_shared<RevisionState>(record, record["payload"]["state"]));
  }
  VaultGraph::Contents contents{
      .vaultId = "vault", .states = std::move(states), .transactions = vault.newer.transactions};
  contents.deriveFrom(older);
  contents.takeOrder(older, vault.changed);
  contents.changedObjectIds = vault.changed;
  auto graph = std::make_shared<VaultGraph>(std::move(contents));
  graph->attachSummaries(vault.newer.summaries, older.summaries(), vault.changed);
  return graph;
}

void BM_GraphDeltaBuildInFull(benchmark::State& state) {
  const SyntheticVault& vault = vaultOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const std::shared_ptr<VaultGraph> graph = builtInFull(vault.newer);
    benchmark::DoNotOptimize(graph->byObject().size());
    benchmark::DoNotOptimize(graph->storageOrder().size());
  }
}
BENCHMARK(BM_GraphDeltaBuildInFull)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_GraphDeltaPatch(benchmark::State& state) {
  const SyntheticVault& vault = vaultOf(static_cast<int>(state.range(0)));
  const std::shared_ptr<VaultGraph> sentOlder = builtInFull(vault.older);
  const std::shared_ptr<VaultGraph> sentNewer = derived(*sentOlder, vault);
  const VaultGraphDelta delta = sentNewer->deltaFrom(*sentOlder);
  const std::shared_ptr<VaultGraph> received = builtInFull(vault.older);
  received->byObject();
  if (delta.addedRevisions.size() != kChangedDocuments) state.SkipWithError("unexpected delta");
  for (auto _ : state) {
    const std::shared_ptr<VaultGraph> graph = received->patched(delta);
    benchmark::DoNotOptimize(graph->byObject().size());
    benchmark::DoNotOptimize(graph->storageOrder().size());
  }
}
BENCHMARK(BM_GraphDeltaPatch)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The patch alone, without materialising the storage order (the changed
// objects are listed apart from the shared order until a reader asks).
void BM_GraphDeltaPatchWithoutOrder(benchmark::State& state) {
  const SyntheticVault& vault = vaultOf(static_cast<int>(state.range(0)));
  const std::shared_ptr<VaultGraph> sentOlder = builtInFull(vault.older);
  const VaultGraphDelta delta = derived(*sentOlder, vault)->deltaFrom(*sentOlder);
  const std::shared_ptr<VaultGraph> received = builtInFull(vault.older);
  received->byObject();
  for (auto _ : state) {
    const std::shared_ptr<VaultGraph> graph = received->patched(delta);
    benchmark::DoNotOptimize(graph->byObject().size());
  }
}
BENCHMARK(BM_GraphDeltaPatchWithoutOrder)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_GraphDeltaDeltaFrom(benchmark::State& state) {
  const SyntheticVault& vault = vaultOf(static_cast<int>(state.range(0)));
  const std::shared_ptr<VaultGraph> older = builtInFull(vault.older);
  const std::shared_ptr<VaultGraph> newer = derived(*older, vault);
  for (auto _ : state) {
    const VaultGraphDelta delta = newer->deltaFrom(*older);
    benchmark::DoNotOptimize(delta.addedRevisions.size());
  }
}
BENCHMARK(BM_GraphDeltaDeltaFrom)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
