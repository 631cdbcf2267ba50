// Listing the versions of every document of the small vault (small_vault.h),
// as the history dialog lists one document's, against its floor in the same
// run: gathering the same revisions from the graph's per-object index and
// reading the time each was authored, without ordering them.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "small_vault.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/history/document_history.h"
#include "vardle_testkit/writer_sources.h"

namespace {

using namespace vardle;

// The graph of the small vault, opened once per run.
const VaultGraph& smallGraph() {
  static const std::shared_ptr<VaultGraph> graph = vardle::testkit::openGraph(bench_vault::smallVault());
  return *graph;
}

double listingFloorMs = 0;

void BM_HistoryListingFloorGather(benchmark::State& state) {
  const VaultGraph& graph = smallGraph();
  std::size_t revisions = 0;
  listingFloorMs = bench_vault::meanMillisecondsOf(state, [&] {
    revisions = 0;
    for (const auto& [objectId, head] : graph.currentDocumentHeads()) {
      std::vector<RevisionStatePtr> listed;
      for (const ObjectRevision& revision : graph.revisionsOf(objectId)) {
        benchmark::DoNotOptimize(revision.state->revision().find("authoredAt"));
        listed.push_back(revision.state);
      }
      revisions += listed.size();
      benchmark::DoNotOptimize(listed.data());
    }
  });
  state.counters["documents"] = static_cast<double>(graph.currentDocumentHeads().size());
  state.counters["revisions"] = static_cast<double>(revisions);
}
BENCHMARK(BM_HistoryListingFloorGather)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_HistoryListing(benchmark::State& state) {
  const VaultGraph& graph = smallGraph();
  std::size_t revisions = 0;
  const double mean = bench_vault::meanMillisecondsOf(state, [&] {
    revisions = 0;
    for (const auto& [objectId, head] : graph.currentDocumentHeads())
      revisions += document_history::objectHistory(graph, objectId).size();
  });
  bench_vault::reportAgainst(state, mean, listingFloorMs);
  state.counters["revisions"] = static_cast<double>(revisions);
}
BENCHMARK(BM_HistoryListing)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace
