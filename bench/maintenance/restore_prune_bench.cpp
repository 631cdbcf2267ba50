// Restoring a verified backup and pruning old backups of the small vault
// (small_vault.h) against their floors, measured in the same run:
//   - a restore (its own verification of the backup before and of the
//     restored graph after the copy included) against copying the backup with
//     `cp -r` and hashing every copy once with `sha256sum`;
//   - pruning four backups down to the newest one (each verified before it
//     may go) against reading and hashing every file of the four once with
//     read() in large buffers, on as many threads as the machine has
//     processors, and deleting the three older folders.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "read_hash_floor.h"
#include "small_vault.h"
#include "vardle_storage/maintenance/vault_backup.h"
#include "vardle_testkit/writer_sources.h"
#include "vardle_worker/worker_pool.h"

namespace {

using namespace vardle;
namespace fs = std::filesystem;

const std::string kWork = "/tmp/qavro-bench-restore-prune";
constexpr int kBackups = 4;

// A verified backup of the small vault, made once per run.
const std::string& backupOfSmallVault() {
  static const std::string backup = [] {
    fs::remove_all(kWork);
    fs::create_directories(kWork);
    return vault_backup::createVerifiedVaultBackup(bench_vault::smallVault(), kWork + "/backup", nullptr,
                                                   testkit::realSources());
  }();
  return backup;
}

// --- Restore -------------------------------------------------------------------

double restoreFloorMs = 0;

void BM_RestoreFloorCopyAndHash(benchmark::State& state) {
  const std::string backup = backupOfSmallVault();
  const std::string target = kWork + "/copy";
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!bench_vault::copyAndHash(backup, target)) state.SkipWithError("cp or sha256sum failed");
    total += bench_floor::millisecondsSince(start);
    state.PauseTiming();
    fs::remove_all(target);
    state.ResumeTiming();
  }
  restoreFloorMs = bench_vault::meanOver(state, total);
  state.counters["files"] = static_cast<double>(bench_vault::regularFilesOf(backup).size());
}
BENCHMARK(BM_RestoreFloorCopyAndHash)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RestoreBackup(benchmark::State& state) {
  const std::string backup = backupOfSmallVault();
  const std::string vault = kWork + "/restored";
  const std::string local = kWork + "/restored-local";
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    { vault_backup::restoreVaultBackup(backup, vault, local, testkit::realSources()); }
    total += bench_floor::millisecondsSince(start);
    state.PauseTiming();
    fs::remove_all(vault);
    fs::remove_all(local);
    state.ResumeTiming();
  }
  bench_vault::reportAgainst(state, bench_vault::meanOver(state, total), restoreFloorMs);
}
BENCHMARK(BM_RestoreBackup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// --- Pruning -------------------------------------------------------------------

const std::string kPruneFolder = kWork + "/prune";

// Copies of the backup under backup names, oldest first; returns their files.
std::vector<std::string> placeBackups() {
  const std::string& backup = backupOfSmallVault();
  fs::remove_all(kPruneFolder);
  fs::create_directories(kPruneFolder);
  std::vector<std::string> files;
  for (int b = 0; b < kBackups; ++b) {
    const std::string copy = kPruneFolder + "/Qavro-Sicherung-" + std::to_string(b);
    fs::copy(backup, copy, fs::copy_options::recursive);
    // Distinct manifest times tell the newest apart.
    fs::last_write_time(copy + "/backup-manifest.json",
                        fs::file_time_type::clock::now() + std::chrono::seconds(b - kBackups));
    for (std::string& file : bench_vault::regularFilesOf(copy))
      files.push_back(std::move(file));
  }
  // The copies reach the device before the timing starts, so that neither
  // row pays for writing them back.
  ::sync();
  return files;
}

double pruneFloorMs = 0;

void BM_PruneFloorReadHashAndDelete(benchmark::State& state) {
  double total = 0;
  double deleteMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<std::string> files = placeBackups();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    bench_floor::readAndHash(files, worker::processorCount());
    const auto hashed = std::chrono::steady_clock::now();
    for (int b = 0; b + 1 < kBackups; ++b)
      fs::remove_all(kPruneFolder + "/Qavro-Sicherung-" + std::to_string(b));
    deleteMs += bench_floor::millisecondsSince(hashed);
    total += bench_floor::millisecondsSince(start);
  }
  pruneFloorMs = bench_vault::meanOver(state, total);
  state.counters["delete_ms"] = bench_vault::meanOver(state, deleteMs);
}
BENCHMARK(BM_PruneFloorReadHashAndDelete)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PruneBackups(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    placeBackups();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const vault_backup::PruneResult result =
        vault_backup::pruneVaultBackups(kPruneFolder, 1, testkit::realSources());
    total += bench_floor::millisecondsSince(start);
    if (result.deleted != kBackups - 1 || result.skipped != 0)
      state.SkipWithError("pruning kept the wrong backups");
  }
  bench_vault::reportAgainst(state, bench_vault::meanOver(state, total), pruneFloorMs);
  fs::remove_all(kWork);
}
BENCHMARK(BM_PruneBackups)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
