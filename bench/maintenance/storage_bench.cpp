// Compaction and the storage usage of the small vault (small_vault.h)
// against their floors, measured in the same run:
//   - compaction into a new vault against reading and hashing every file of
//     the source once with read() in large buffers, on as many threads as a
//     graph open runs (read_hash_floor.h): the least a compaction does is
//     read and verify every transaction;
//   - the storage usage against listing the same folder tree and taking the
//     status of every entry once.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "read_hash_floor.h"
#include "small_vault.h"
#include "vardle_storage/maintenance/vault_storage.h"
#include "vardle_storage/recovery/cancel_token.h"
#include "vardle_testkit/writer_sources.h"

namespace {

using namespace vardle;
namespace fs = std::filesystem;

const std::string kWork = "/tmp/qavro-bench-storage";

// --- Compaction ----------------------------------------------------------------

double compactionFloorMs = 0;

void BM_CompactionFloorReadAndHash(benchmark::State& state) {
  const std::vector<std::string> files = bench_vault::regularFilesOf(bench_vault::smallVault());
  const std::size_t threads = bench_floor::threadsOfOpen();
  compactionFloorMs =
      bench_vault::meanMillisecondsOf(state, [&] { bench_floor::readAndHash(files, threads); });
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["threads"] = static_cast<double>(threads);
}
BENCHMARK(BM_CompactionFloorReadAndHash)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Compaction(benchmark::State& state) {
  const std::string source = bench_vault::smallVault();
  const CancelToken cancel(kWork + "-never-cancelled", testkit::realCancelSources());
  std::int64_t objects = 0;
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(kWork);
    fs::create_directories(kWork);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    objects = vault_storage::compactVaultInto(source, kWork + "/vault", kWork + "/local", cancel,
                                              testkit::realSources())
                  .objects;
    total += bench_floor::millisecondsSince(start);
  }
  fs::remove_all(kWork);
  bench_vault::reportAgainst(state, bench_vault::meanOver(state, total), compactionFloorMs);
  state.counters["objects"] = static_cast<double>(objects);
}
BENCHMARK(BM_Compaction)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// --- Storage usage -------------------------------------------------------------

double usageFloorMs = 0;

void BM_StorageUsageFloorListAndStat(benchmark::State& state) {
  const std::string vault = bench_vault::smallVault();
  std::int64_t bytes = 0;
  usageFloorMs = bench_vault::meanMillisecondsOf(state, [&] {
    bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(vault)) {
      struct stat status {};
      if (::lstat(entry.path().c_str(), &status) == 0 && S_ISREG(status.st_mode)) bytes += status.st_size;
    }
  });
  state.counters["MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_StorageUsageFloorListAndStat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_StorageUsage(benchmark::State& state) {
  const std::string vault = bench_vault::smallVault();
  std::int64_t bytes = 0;
  const double mean = bench_vault::meanMillisecondsOf(state, [&] {
    bytes = vault_storage::measureVaultStorage(vault, 0, 0, *FileSystem::posix()).totalBytes();
  });
  bench_vault::reportAgainst(state, mean, usageFloorMs);
  state.counters["MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_StorageUsage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
