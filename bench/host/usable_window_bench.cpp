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

#include <filesystem>
#include <string>

#include "beside_floor.h"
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
  qavro::bench_program::BesideFloor runs;
  for (auto _ : state) {
    if (!withCaches) home.forget();
    const ProgramRun floor = openGraph();
    if (!withCaches) home.forget();
    const ProgramRun qavro = startQavro();
    if (!floor.ok() || !qavro.ok()) {
      state.SkipWithError("a program did not report its line");
      return;
    }
    runs.add(state, qavro, floor);
  }
  runs.report(state);
}

void BM_UsableWindowWithCaches(benchmark::State& state) { usableWindow(state, true); }
BENCHMARK(BM_UsableWindowWithCaches)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

void BM_UsableWindowWithoutCaches(benchmark::State& state) { usableWindow(state, false); }
BENCHMARK(BM_UsableWindowWithoutCaches)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
