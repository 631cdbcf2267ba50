// Start of `qavro` with the large generated vault (10,000 documents, 100,000
// transactions; large_vault.h) to a usable window, and the program's peak
// memory, each beside its floor measured in the same run: the vault worker's
// graph open alone (graph_open_start: the same lean open with a fresh memo and
// the same per-device cache folder), started as a process the same way.
//
// Usable: the document list has painted rows of the open vault (`qavro
// VAULT --exit-when-usable` prints "usable" then). Both programs are timed
// from fork to their line; the peak resident size is the whole child's
// (ru_maxrss). Rows:
//   BM_UsableWindowWithCaches   the per-device graph cache an earlier start
//                               left, against the open with that cache;
//                               targets: time at most 1.5x, peak at most 1.3x
//   BM_UsableWindowWithoutCaches a machine that never opened the vault,
//                               against the cold open; target: time at most
//                               1.3x
// Counters: qavro_ms, floor_ms, x_floor (time ratio), qavro_peak_MiB,
// floor_peak_MiB, peak_x_floor. The machine may be shared; compare ratios.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "cache/verified_cache.h"
#include "desktop_device/local_device_store.h"
#include "large_vault.h"
#include "program_run.h"

namespace {

using qavro::bench_program::FreshHome;
using qavro::bench_program::ProgramRun;
using qavro::bench_program::runUntilLine;

const std::string& vaultFolder() {
  static const std::string folder =
      vardle::bench_vault::benchVaultIn("/tmp/qavro-bench-graph-open").directory;
  return folder;
}

ProgramRun startQavro() {
  return runUntilLine(QAVRO_PROGRAM, {vaultFolder(), "--exit-when-usable"}, "usable");
}
ProgramRun openGraph() { return runUntilLine(GRAPH_OPEN_PROGRAM, {vaultFolder()}, "graph-open"); }

// A first start of `qavro` with the vault, which leaves the per-device graph
// cache of the vault behind (its verified transactions and lean shards) as a
// user's first session does; false when it did not.
bool fillCaches() {
  if (!startQavro().ok()) return false;
  const qavro::device::LocalDeviceStore store(
      qavro::device::DeviceStoreSeams{.environment = qavro::device::processEnvironment()});
  return std::filesystem::exists(std::filesystem::path(store.graphCacheFor(vaultFolder())) /
                                 vardle::verified_cache::kFileName);
}

void usableWindow(benchmark::State& state, bool withCaches) {
  FreshHome home;
  if (withCaches && !fillCaches()) {
    state.SkipWithError("qavro wrote no caches for the vault");
    return;
  }
  ProgramRun qavro;
  ProgramRun floor;
  double qavroTotal = 0;
  double floorTotal = 0;
  double qavroPeak = 0;
  double floorPeak = 0;
  for (auto _ : state) {
    if (!withCaches) home.forget();
    floor = openGraph();
    if (!withCaches) home.forget();
    qavro = startQavro();
    if (!floor.ok() || !qavro.ok()) {
      state.SkipWithError("a program did not report its line");
      return;
    }
    state.SetIterationTime(qavro.milliseconds / 1000.0);
    qavroTotal += qavro.milliseconds;
    floorTotal += floor.milliseconds;
    qavroPeak = std::max(qavroPeak, qavro.peakMiB);
    floorPeak = std::max(floorPeak, floor.peakMiB);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["qavro_ms"] = qavroTotal / n;
  state.counters["floor_ms"] = floorTotal / n;
  state.counters["x_floor"] = qavroTotal / floorTotal;
  state.counters["qavro_peak_MiB"] = qavroPeak;
  state.counters["floor_peak_MiB"] = floorPeak;
  state.counters["peak_x_floor"] = qavroPeak / floorPeak;
}

void BM_UsableWindowWithCaches(benchmark::State& state) { usableWindow(state, true); }
BENCHMARK(BM_UsableWindowWithCaches)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

void BM_UsableWindowWithoutCaches(benchmark::State& state) { usableWindow(state, false); }
BENCHMARK(BM_UsableWindowWithoutCaches)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
