// The superseded-by index that the banner asks for at every rebuild of the
// document pane, in a vault of 50,000 documents without the worker's read
// models (every tenth document supersedes the one before it), against its
// floor in the same run: the full computation over the whole graph. The row
// is one commit of one document (its mark moved to another target) followed
// by the index's answer for the new graph, which patches the previous map
// from the one changed object. The graphs themselves are built outside the
// measured time, as the reload builds them (with their per-object index).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop_workflow/supersession.h"
#include "small_vault.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/history/document_relations.h"

namespace {

using vardle::Json;

constexpr int kDocuments = 50'000;

std::string benchDocumentId(int n) {
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
  return id;
}

// The revision graphs of the vault, one generation after another.
class SupersessionVault {
 public:
  SupersessionVault() {
    for (int n = 0; n < kDocuments; ++n)
      put(n, n % 10 == 9 ? n - 1 : -1);
    order_ = std::make_shared<const std::vector<std::string>>(ids_);
  }

  // Document `n` marked as superseding `target` (none below 0) in a new revision.
  void put(int n, int target) {
    vardle::JsonArray relations;
    if (target >= 0)
      relations.push_back(Json::object({{"id", "rel-" + std::to_string(n)},
                                        {"kind", "supersedes"},
                                        {"targetId", benchDocumentId(target)},
                                        {"targetKind", "document"}}));
    const std::string id = benchDocumentId(n);
    const Json state = Json::object({{"id", id},
                                     {"kind", "document"},
                                     {"data", Json::object({{"title", "Dokument " + std::to_string(n)},
                                                            {"relations", Json(relations)},
                                                            {"projectIds", Json::array()},
                                                            {"topicIds", Json::array()}})}});
    char hash[65];
    std::snprintf(hash, sizeof hash, "%064lld", ++revisions_);
    vardle::JsonArray parents;
    if (const auto head = heads_.find(id); head != heads_.end())
      parents.push_back(Json(head->second));
    else
      ids_.push_back(id);
    const Json record =
        Json::object({{"objectId", id}, {"revisionHash", std::string(hash)}, {"parents", Json(parents)}});
    states_.set(hash, std::make_shared<vardle::RevisionState>(record, state));
    heads_[id] = hash;
  }

  std::shared_ptr<const vardle::VaultGraph> graph(const vardle::VaultGraph* older = nullptr,
                                                  std::vector<std::string> changed = {}) const {
    vardle::VaultGraph::Contents contents;
    contents.vaultId = "vault-bench";
    contents.states = states_;
    contents.baseOrder = order_;
    if (older) contents.baseGeneration = older->generation();
    contents.changedObjectIds = std::move(changed);
    return std::make_shared<vardle::VaultGraph>(std::move(contents));
  }

 private:
  vardle::RevisionStates states_;
  std::vector<std::string> ids_;
  std::shared_ptr<const std::vector<std::string>> order_;
  std::map<std::string, std::string> heads_;
  long long revisions_ = 0;
};

SupersessionVault& benchVault() {
  static SupersessionVault vault;
  return vault;
}

double supersededFloorMs = 0;

void BM_SupersededByFloorFullComputation(benchmark::State& state) {
  const auto graph = benchVault().graph();
  benchmark::DoNotOptimize(&graph->byObject());
  std::size_t targets = 0;
  supersededFloorMs = vardle::bench_vault::meanMillisecondsOf(state, [&] {
    const auto map = vardle::document_relations::incomingRelations(*graph);
    targets = map->size();
    benchmark::DoNotOptimize(map.get());
  });
  state.counters["documents"] = kDocuments;
  state.counters["superseded"] = static_cast<double>(targets);
}
BENCHMARK(BM_SupersededByFloorFullComputation)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_SupersededByAfterOneCommit(benchmark::State& state) {
  SupersessionVault& vault = benchVault();
  std::shared_ptr<const vardle::VaultGraph> graph = vault.graph();
  qavro::workflow::SupersededByIndex index;
  index.of(nullptr, graph, benchDocumentId(8));
  double total = 0;
  int round = 0;
  for (auto _ : state) {
    const int n = 9 + 10 * (round++ % (kDocuments / 10 - 1));
    vault.put(n, n - 9);
    auto next = vault.graph(graph.get(), {benchDocumentId(n)});
    // A reload hands over its per-object index ready (layered on the
    // previous graph's); here it is built before the clock starts.
    benchmark::DoNotOptimize(&next->byObject());
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(index.of(nullptr, next, benchDocumentId(n - 9)));
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    graph = std::move(next);
  }
  vardle::bench_vault::reportAgainst(state, vardle::bench_vault::meanOver(state, total), supersededFloorMs);
  state.counters["full"] = static_cast<double>(index.fullComputations());
}
BENCHMARK(BM_SupersededByAfterOneCommit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

}  // namespace
