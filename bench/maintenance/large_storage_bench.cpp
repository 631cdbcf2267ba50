// The storage dialog's work on the large vault of the graph-open benchmarks
// (large_vault.h: 10,000 documents, 100,000 loose transaction files),
// against floors measured in the same run:
//   - the storage usage against `du -sb` of the same tree (the outside tool
//     that lists it and takes the status of every entry): at most 1.3x;
//   - compaction into a new vault against a verified backup of the same
//     vault (the copy the storage dialog makes before it removes anything):
//     at most 1.5x.
// Both outputs go to a scratch folder under /tmp and are removed after each
// iteration; the large vault itself is only read.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../large_vault.h"
#include "read_hash_floor.h"
#include "small_vault.h"
#include "vardle_storage/maintenance/vault_backup.h"
#include "vardle_storage/maintenance/vault_storage.h"
#include "vardle_storage/recovery/cancel_token.h"
#include "vardle_testkit/writer_sources.h"

namespace {

using namespace vardle;
namespace fs = std::filesystem;

const std::string kLargeWork = "/tmp/qavro-bench-large-storage";

// The bytes `du -sb` reports for `folder`; -1 when it fails.
std::int64_t duBytes(const std::string& folder) {
  const std::string command = "du -sb '" + folder + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  long long bytes = -1;
  if (std::fscanf(pipe, "%lld", &bytes) != 1) bytes = -1;
  return ::pclose(pipe) == 0 ? bytes : -1;
}

// Runs `work` once per iteration with an empty scratch folder (emptied
// untimed before each) and answers its mean milliseconds; the folder goes
// afterwards.
template <typename Work>
double meanInEmptyScratch(benchmark::State& state, Work&& work) {
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(kLargeWork);
    fs::create_directories(kLargeWork);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    work();
    total += bench_floor::millisecondsSince(start);
  }
  fs::remove_all(kLargeWork);
  return bench_vault::meanOver(state, total);
}

// --- Storage usage -------------------------------------------------------------

double largeUsageFloorMs = 0;

void BM_LargeStorageUsageFloorDu(benchmark::State& state) {
  const std::string vault = bench_vault::graphOpenVault().directory;
  std::int64_t bytes = 0;
  largeUsageFloorMs = bench_vault::meanMillisecondsOf(state, [&] { bytes = duBytes(vault); });
  if (bytes < 0) state.SkipWithError("du -sb failed");
  state.counters["MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["files"] = static_cast<double>(bench_vault::graphOpenVault().files.size());
}
BENCHMARK(BM_LargeStorageUsageFloorDu)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_LargeStorageUsage(benchmark::State& state) {
  const std::string vault = bench_vault::graphOpenVault().directory;
  std::int64_t bytes = 0;
  const double mean = bench_vault::meanMillisecondsOf(state, [&] {
    bytes = vault_storage::measureVaultStorage(vault, 0, 0, *FileSystem::posix()).totalBytes();
  });
  bench_vault::reportAgainst(state, mean, largeUsageFloorMs);
  state.counters["MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_LargeStorageUsage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// --- Compaction ----------------------------------------------------------------

double largeCompactionFloorMs = 0;

void BM_LargeCompactionFloorVerifiedBackup(benchmark::State& state) {
  const std::string vault = bench_vault::graphOpenVault().directory;
  largeCompactionFloorMs = meanInEmptyScratch(state, [&] {
    vault_backup::createVerifiedVaultBackup(vault, kLargeWork + "/backup", nullptr, testkit::realSources());
  });
}
BENCHMARK(BM_LargeCompactionFloorVerifiedBackup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_LargeCompaction(benchmark::State& state) {
  const std::string vault = bench_vault::graphOpenVault().directory;
  const CancelToken cancel(kLargeWork + "-never-cancelled", testkit::realCancelSources());
  std::int64_t objects = 0;
  const double mean = meanInEmptyScratch(state, [&] {
    objects = vault_storage::compactVaultInto(vault, kLargeWork + "/vault", kLargeWork + "/local", cancel,
                                              testkit::realSources())
                  .objects;
  });
  bench_vault::reportAgainst(state, mean, largeCompactionFloorMs);
  state.counters["objects"] = static_cast<double>(objects);
}
BENCHMARK(BM_LargeCompaction)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
