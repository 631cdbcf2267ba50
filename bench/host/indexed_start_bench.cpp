// Start of `qavro` with the large generated vault (10,000 documents, 100,000
// transactions; large_vault.h) on a machine that has neither its caches nor
// its search index, until the full index build has published `search.sqlite`
// in the vault's per-device folder: the program's peak memory with the build
// running, beside its floor measured in the same run, the cold graph open
// alone (graph_open_start, started as a process the same way).
//
// Row BM_StartBuildingTheIndex; counters (beside_floor.h): qavro_ms (fork
// to the published index), floor_ms, x_floor, qavro_peak_MiB,
// floor_peak_MiB, peak_x_floor (target: near the window's own start without
// caches, at most 1.3x the open alone). The machine may be shared; compare
// ratios.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "beside_floor.h"
#include "desktop_device/local_device_store.h"
#include "desktop_device/vault_format_gate.h"
#include "large_vault.h"
#include "program_run.h"

namespace {

using qavro::bench_program::FreshHome;
using qavro::bench_program::ProgramRun;

const std::string& indexedVault() {
  static const std::string folder =
      vardle::bench_vault::benchVaultIn("/tmp/qavro-bench-graph-open").directory;
  return folder;
}

std::filesystem::path publishedIndexOf(const std::string& vault) {
  const qavro::device::LocalDeviceStore store(
      qavro::device::DeviceStoreSeams{.environment = qavro::device::processEnvironment()});
  return std::filesystem::path(store.vaultState(qavro::device::VaultFormatGate::vaultIdOf(vault), vault)) /
         "search.sqlite";
}

void BM_StartBuildingTheIndex(benchmark::State& state) {
  FreshHome home;
  qavro::bench_program::BesideFloor runs;
  for (auto _ : state) {
    home.forget();
    const ProgramRun floor =
        qavro::bench_program::runUntilLine(GRAPH_OPEN_PROGRAM, {indexedVault()}, "graph-open");
    home.forget();
    const ProgramRun qavro = qavro::bench_program::runUntilFile(
        QAVRO_PROGRAM, {indexedVault()}, publishedIndexOf(indexedVault()), std::chrono::minutes(10));
    if (!floor.ok() || !qavro.ok()) {
      state.SkipWithError("the program published no index, or the floor reported no open");
      return;
    }
    runs.add(state, qavro, floor);
  }
  runs.report(state);
}
BENCHMARK(BM_StartBuildingTheIndex)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
