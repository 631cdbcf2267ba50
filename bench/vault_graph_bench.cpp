// Queries every screen runs over a whole revision graph: heads of every
// object, conflict ids of the conflicted ones, and the current documents.
// The graph is synthetic: N objects with a three-revision chain each, every
// twentieth object forked into two heads, generated document and person states
// already loaded (as after a full open), so the rows measure the graph code itself.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "vardle_domain/digest.h"
#include "vardle_domain/json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_testkit/generators.h"

namespace {

using namespace vardle;

struct SyntheticVault {
  RevisionStates states;
  std::shared_ptr<const std::vector<std::string>> order;
};

Json revisionOf(const std::string& objectId, const std::string& hash,
                const std::vector<std::string>& parents) {
  JsonArray parentList;
  for (const std::string& parent : parents)
    parentList.emplace_back(parent);
  return Json::object({{"objectId", objectId},
                       {"revisionHash", hash},
                       {"parents", Json(std::move(parentList))},
                       {"payload", Json::object({{"kind", "snapshot"}})}});
}

const SyntheticVault& vaultOf(int objects) {
  static std::vector<std::unique_ptr<SyntheticVault>> built;
  for (const auto& vault : built) {
    if (static_cast<int>(vault->order->size()) == objects) return *vault;
  }
  auto vault = std::make_unique<SyntheticVault>();
  auto order = std::make_shared<std::vector<std::string>>();
  vault->states.reserve(static_cast<std::size_t>(objects) * 3);
  const Json document = testkit::aggregate("document", 4);
  const Json person = testkit::aggregate("person", 2);
  for (int i = 0; i < objects; ++i) {
    const std::string objectId = "object-" + std::to_string(i);
    Json state = i % 4 == 0 ? person : document;
    state.mutableObject().set("id", objectId);
    std::string parent;
    for (int step = 0; step < 3; ++step) {
      const std::string hash = digest::sha256Hex(objectId + "/" + std::to_string(step));
      // Every twentieth object forks: its last two revisions share a parent.
      const bool fork = i % 20 == 0 && step == 2;
      std::vector<std::string> parents;
      if (!parent.empty()) parents.push_back(parent);
      if (fork) parents = {digest::sha256Hex(objectId + "/0")};
      vault->states.set(hash, std::make_shared<RevisionState>(revisionOf(objectId, hash, parents), state));
      parent = hash;
    }
    order->push_back(objectId);
  }
  vault->order = std::move(order);
  built.push_back(std::move(vault));
  return *built.back();
}

std::unique_ptr<VaultGraph> graphOf(const SyntheticVault& vault) {
  return std::make_unique<VaultGraph>("vault", vault.states, JsonObject(), JsonObject(),
                                      std::vector<std::string>(), std::vector<std::string>(), vault.order);
}

void BM_GraphHeadsOfEveryObject(benchmark::State& state) {
  const auto graph = graphOf(vaultOf(static_cast<int>(state.range(0))));
  graph->byObject();  // built once per graph; not part of the per-query cost
  for (auto _ : state) {
    std::size_t heads = 0;
    for (const std::string& objectId : graph->objectIds())
      heads += graph->heads(objectId).size();
    benchmark::DoNotOptimize(heads);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GraphHeadsOfEveryObject)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_GraphConflictIdOfEveryObject(benchmark::State& state) {
  const auto graph = graphOf(vaultOf(static_cast<int>(state.range(0))));
  graph->byObject();
  for (auto _ : state) {
    std::size_t conflicts = 0;
    for (const std::string& objectId : graph->objectIds())
      conflicts += graph->conflictId(objectId) ? 1 : 0;
    benchmark::DoNotOptimize(conflicts);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GraphConflictIdOfEveryObject)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A fresh graph per iteration, since the result is computed once per graph;
// includes building the per-object index on the way.
void BM_GraphCurrentDocumentHeads(benchmark::State& state) {
  const SyntheticVault& vault = vaultOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto graph = graphOf(vault);
    state.ResumeTiming();
    benchmark::DoNotOptimize(graph->currentDocumentHeads().size());
    state.PauseTiming();
    graph.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GraphCurrentDocumentHeads)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
