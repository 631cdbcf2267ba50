// Similar-passage searches through the semantic worker while a first sync
// of the 10,000-document bench vault runs on it, beside the same searches
// with the worker idle, both in the same run: a search every 10 ms during
// the sync, then as many on the finished store. `x_floor` = the p95 latency
// (from the call to its result on the user-interface loop) during the sync
// over the p95 with the worker idle; target at most 2. The embedder is the
// deterministic fake, so the sync's yields come as fast as it stores.
//
// Measured (Release, shared machine, one run): p95 42 ms during the sync
// beside 8.5 ms idle, 4.97x (247 searches during the sync): missed. A search
// waits for the sync's current document to be stored, and the first search
// after every 100 stored documents loads the grown matrix again.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop_semantic/semantic_worker.h"
#include "fake_text_embedder.h"
#include "large_vault.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/writer_sources.h"

namespace {

namespace fs = std::filesystem;
namespace vw = vardle::worker;
using BenchClock = std::chrono::steady_clock;

constexpr int kWorkerBenchDimensions = 384;

double p95Of(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, values.size() * 95 / 100)];
}

void BM_SemanticSearchWhileSyncing10k(benchmark::State& state) {
  const auto& vault = vardle::bench_vault::graphOpenVault();
  vardle::testkit::ScratchDirectory scratch;
  auto options = vardle::testkit::realOpenOptions();
  options.lean = true;
  const auto graph = vardle::vault_graph::open(vault.directory, options);
  vardle::semantic::RevisionMap heads;
  for (const auto& [id, hash] : graph->currentDocumentHeads())
    heads.emplace(id, hash);
  const std::vector<std::string> queries{"Projekt Planung", "Angebot prüfen", "Reise nach Lissabon",
                                         "Budget für das Quartal", "Notizen zum Treffen"};

  vw::EventLoop ui;
  vw::JobThreads threads;
  qavro::semantic::SemanticWorkerSources sources{
      .loop = ui.executor(),
      .armTimer =
          [&ui](vw::Duration delay, std::function<void()> fire) {
            const vw::TimerId id = ui.postAfter(delay, [fire] { fire(); });
            return std::function<void()>([&ui, id] { ui.cancelTimer(id); });
          },
      .fileSystem = vardle::FileSystem::posix(),
      .threads = &threads,
      .openEmbedder = [](const fs::path&) -> std::unique_ptr<vardle::semantic::TextEmbedder> {
        return std::make_unique<vardle::semantic::testing::FakeTextEmbedder>(kWorkerBenchDimensions);
      },
      .dimensionsOf = [](const fs::path&) -> std::optional<int> { return kWorkerBenchDimensions; },
      .failed = [](std::string_view, std::string_view) {},
  };

  std::vector<double> during, idle;
  for (auto _ : state) {
    const fs::path index = scratch / ("index-" + std::to_string(during.size()));
    qavro::semantic::SemanticWorker worker(scratch / "model", sources);
    // One search before, so that the worker runs and its store is open.
    const auto warm = worker.search(heads, index, queries.front(), graph->vaultId());
    ui.runUntil([&] { return warm.ready(); });
    const auto synced = worker.sync(vault.directory, scratch / "graph-cache", index, graph->vaultId(), {});
    std::size_t asked = 0;
    while (!synced.ready()) {
      const auto started = BenchClock::now();
      const auto found = worker.search(heads, index, queries[asked++ % queries.size()], graph->vaultId());
      ui.runUntil([&] { return found.ready(); });
      during.push_back(std::chrono::duration<double, std::milli>(BenchClock::now() - started).count());
      const auto next = BenchClock::now() + std::chrono::milliseconds(10);
      ui.runUntil([&] { return synced.ready() || BenchClock::now() >= next; });
    }
    benchmark::DoNotOptimize(synced.get().embeddedDocuments);
    for (std::size_t i = 0; i < std::max<std::size_t>(asked, 20); ++i) {
      const auto started = BenchClock::now();
      const auto found = worker.search(heads, index, queries[i % queries.size()], graph->vaultId());
      ui.runUntil([&] { return found.ready(); });
      idle.push_back(std::chrono::duration<double, std::milli>(BenchClock::now() - started).count());
    }
    worker.shutDown();
  }
  const double floor = p95Of(idle);
  state.counters["p95_during_sync_ms"] = p95Of(during);
  state.counters["p95_idle_ms"] = floor;
  state.counters["x_floor"] = floor > 0 ? p95Of(during) / floor : 0;
  state.counters["searches_during_sync"] = static_cast<double>(during.size());
}
BENCHMARK(BM_SemanticSearchWhileSyncing10k)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
