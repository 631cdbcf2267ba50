// Peak memory and time of a lean open of the large vault against a plain
// open of the same folder, measured in the same run.
//
// Each open runs in a child process forked for it, so that neither open
// inherits the other's heap; the vault is found (and generated when
// missing) in a child too, so that this process's heap stays as it started
// and no open writes into pages it shares with it. The child resets its peak resident size
// (/proc/self/clear_refs), opens the graph on two reading threads, and
// reports how far its resident size rose above where it started, and how
// long the open took. The lean row's time is the lean open's; the counters
// carry both opens and their ratio (the target: lean peak at most a quarter
// of the plain one).
//
// A second row puts the lean opens of a new process beside the plain one:
// cold (no cache folder) and with a cache folder (verified entries and lean
// shards) that an earlier process filled. Both peaks are given as ratios to
// the plain open's; the target: the open with shards peaks no higher than the
// cold one.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "large_vault.h"
#include "measured_child.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_testkit/writer_sources.h"
#include "vardle_worker/worker_pool.h"

namespace {

using namespace vardle;

struct OpenFigures {
  double peakMiB = 0;
  double milliseconds = 0;
  bool complete = false;
};

OpenFigures openInChild(const std::string& directory, bool lean, const std::string& cacheDirectory = {}) {
  const measured_child::Figures figures =
      measured_child::inChild([] {},
                              [&] {
                                vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
                                options.lean = lean;
                                options.cacheDirectory = cacheDirectory;
                                const auto start = std::chrono::steady_clock::now();
                                const auto graph = vault_graph::open(directory, options);
                                const double ms = measured_child::millisecondsSince(start);
                                if (graph->isIncomplete())
                                  throw std::runtime_error("the open came out incomplete");
                                return ms;
                              });
  return {figures.peakMiB, figures.milliseconds, figures.ok};
}

void BM_LeanOpenAgainstPlain(benchmark::State& state) {
  const std::string vault = bench_vault::benchVaultDirectoryIn("/tmp/qavro-bench-graph-open");
  OpenFigures plain;
  OpenFigures lean;
  for (auto _ : state) {
    plain = openInChild(vault, false);
    lean = openInChild(vault, true);
    if (!plain.complete || !lean.complete) state.SkipWithError("an open failed or came out incomplete");
    state.SetIterationTime(lean.milliseconds / 1000.0);
  }
  state.counters["plain_peak_MiB"] = plain.peakMiB;
  state.counters["lean_peak_MiB"] = lean.peakMiB;
  state.counters["peak_ratio"] = plain.peakMiB > 0 ? lean.peakMiB / plain.peakMiB : 0;
  state.counters["plain_ms"] = plain.milliseconds;
  state.counters["lean_ms"] = lean.milliseconds;
  state.counters["time_ratio"] = plain.milliseconds > 0 ? lean.milliseconds / plain.milliseconds : 0;
}
BENCHMARK(BM_LeanOpenAgainstPlain)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LeanShardsAgainstPlain(benchmark::State& state) {
  const std::string vault = bench_vault::benchVaultDirectoryIn("/tmp/qavro-bench-graph-open");
  const std::string cache = "/tmp/qavro-bench-lean-shards-" + std::to_string(::getpid());
  OpenFigures plain;
  OpenFigures cold;
  OpenFigures sharded;
  for (auto _ : state) {
    std::filesystem::remove_all(cache);
    const OpenFigures filling = openInChild(vault, true, cache);
    plain = openInChild(vault, false);
    cold = openInChild(vault, true);
    sharded = openInChild(vault, true, cache);
    if (!filling.complete || !plain.complete || !cold.complete || !sharded.complete)
      state.SkipWithError("an open failed or came out incomplete");
    state.SetIterationTime(sharded.milliseconds / 1000.0);
  }
  std::filesystem::remove_all(cache);
  state.counters["plain_peak_MiB"] = plain.peakMiB;
  state.counters["cold_lean_peak_MiB"] = cold.peakMiB;
  state.counters["shards_peak_MiB"] = sharded.peakMiB;
  state.counters["cold_lean_peak_ratio"] = plain.peakMiB > 0 ? cold.peakMiB / plain.peakMiB : 0;
  state.counters["shards_peak_ratio"] = plain.peakMiB > 0 ? sharded.peakMiB / plain.peakMiB : 0;
  state.counters["plain_ms"] = plain.milliseconds;
  state.counters["cold_lean_ms"] = cold.milliseconds;
  state.counters["shards_ms"] = sharded.milliseconds;
}
BENCHMARK(BM_LeanShardsAgainstPlain)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
