// Verified backups and the integrity check of a large vault against their
// floors, measured in the same run:
//   - a backup against copying the same files with `cp -r` and hashing every
//     copy once with `sha256sum`;
//   - the integrity check against reading every file of the vault with read()
//     in large buffers and hashing it once, on as many threads as the check's
//     graph open (read_hash_floor.h), with the machine's own processor count
//     and with three forced.
//
// The vault: maintenance_vault.h. The integrity check's stages, each beside
// a floor of its own: integrity_account_bench.cpp.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "maintenance_vault.h"
#include "read_hash_floor.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/maintenance/vault_backup.h"
#include "vardle_storage/maintenance/vault_integrity.h"
#include "vardle_testkit/writer_sources.h"
#include "vardle_worker/job_threads.h"

namespace {

using namespace vardle;
namespace fs = std::filesystem;
using maintenance_vault::benchVault;
using maintenance_vault::filesOf;

const std::string kTarget = "/tmp/qavro-bench-maintenance-target";

// --- Backup --------------------------------------------------------------------

void BM_BackupFloorCopyAndHash(benchmark::State& state) {
  const std::string vault = benchVault();
  const std::string command = "cp -r '" + vault + "' '" + kTarget + "' && cd '" + kTarget +
                              "' && find . -type f -print0 | xargs -0 sha256sum > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp or sha256sum failed");
    state.PauseTiming();
    fs::remove_all(kTarget);
    state.ResumeTiming();
  }
  state.counters["files"] = static_cast<double>(filesOf(vault).size());
}
BENCHMARK(BM_BackupFloorCopyAndHash)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_VerifiedBackup(benchmark::State& state) {
  const std::string vault = benchVault();
  for (auto _ : state) {
    vault_backup::createVerifiedVaultBackup(vault, kTarget, nullptr, testkit::realSources());
    state.PauseTiming();
    fs::remove_all(kTarget);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_VerifiedBackup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// --- Integrity check ---------------------------------------------------------

// Rows take the processor count the check is told (0: the machine's own);
// the floor reads and hashes every file of the vault on as many threads as
// the graph open of the check runs.
void BM_IntegrityFloorReadAndHash(benchmark::State& state) {
  bench_floor::floorRow(state, filesOf(benchVault()));
}
BENCHMARK(BM_IntegrityFloorReadAndHash)->Apply(bench_floor::onProcessorCounts)->Iterations(3);

void BM_IntegrityCheck(benchmark::State& state) {
  const std::string vault = benchVault();
  const bench_floor::Processors processors(state.range(0));
  std::int64_t stale = 0;
  double total = 0;
  double processor = 0;
  for (auto _ : state) {
    // The graph is let go of on a job after the report; it is waited for
    // before the next check, which it would otherwise run beside.
    worker::JobThreads releasing;
    const auto start = std::chrono::steady_clock::now();
    const double processorStart = bench_floor::processMilliseconds();
    const auto report = vault_integrity::checkVaultIntegrity(vault, FileSystem::posix(), releasing);
    total += bench_floor::millisecondsSince(start);
    processor += bench_floor::processMilliseconds() - processorStart;
    releasing.waitUntilIdle();
    if (!report.issues().empty() || report.pending() != 0 || report.assetsDamaged() != 0)
      state.SkipWithError("the generated vault is damaged");
    stale = static_cast<std::int64_t>(report.staleCopyObjectIds().size());
  }
  const auto iterations = static_cast<double>(state.iterations());
  bench_floor::reportAgainstFloor(state, total / iterations, processor / iterations);
  state.counters["stale_copies"] = static_cast<double>(stale);
}
BENCHMARK(BM_IntegrityCheck)->Apply(bench_floor::onProcessorCounts)->Iterations(3);

// The graph open the check starts with, alone: what the check adds is the
// difference to BM_IntegrityCheck.
void BM_IntegrityGraphOpenAlone(benchmark::State& state) {
  const std::string vault = benchVault();
  bench_floor::openRow(
      state, [&] { return vardle::testkit::openGraph(vault); }, [] {});
}
BENCHMARK(BM_IntegrityGraphOpenAlone)->Apply(bench_floor::onProcessorCounts)->Iterations(3);

}  // namespace
