// Graph opens of a large vault (10,000 documents, 100,000 transactions)
// against the floor of reading every transaction file and hashing it with
// SHA-256 once, on as many threads as the open (read_hash_floor.h), with the
// machine's own processor count and with three forced:
//   - cold: no memo, no cache;
//   - new process with the verified cache present: a fresh memo (as a newly
//     started application has) and the cache folder an earlier open filled;
//   - the same for lean opens, whose cache folder also holds the lean shards.
// The vault is the one the graph open benchmark generates (same folder under
// /tmp, built once and reused). The cache folder is filled once per run.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "large_vault.h"
#include "read_hash_floor.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/writer_sources.h"

namespace {

using namespace vardle;
namespace fs = std::filesystem;

constexpr int kDocuments = 10'000;
constexpr int kEdits = 9;
constexpr int kSnapshotEvery = 4;

struct BenchVault {
  std::string directory;
  std::string cacheDirectory;
  std::string leanCacheDirectory;
  std::vector<std::string> files;
};

// The cache folder is this process's own and goes when the program ends; the
// vault is kept for the next run.
struct FolderRemovedAtExit {
  std::string path;
  ~FolderRemovedAtExit() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

const BenchVault& benchVault() {
  static const BenchVault vault = [] {
    BenchVault built;
    built.directory = "/tmp/qavro-bench-graph-open-d" + std::to_string(kDocuments) + "-e" +
                      std::to_string(kEdits) + "-s" + std::to_string(kSnapshotEvery) +
                      bench_vault::kFilesVersion;
    if (!fs::exists(built.directory + "/.complete"))
      testkit::writeEditedVault(built.directory, kDocuments, kEdits, kSnapshotEvery);
    for (const auto& entry : fs::recursive_directory_iterator(built.directory + "/revisions/loose"))
      if (entry.is_regular_file()) built.files.push_back(entry.path().string());
    built.cacheDirectory = "/tmp/qavro-bench-graph-cache-" + std::to_string(::getpid());
    fs::remove_all(built.cacheDirectory);
    built.leanCacheDirectory = built.cacheDirectory + "-lean";
    fs::remove_all(built.leanCacheDirectory);
    static const FolderRemovedAtExit removal{built.cacheDirectory};
    static const FolderRemovedAtExit leanRemoval{built.leanCacheDirectory};
    vault_graph::OpenOptions fill = vardle::testkit::realOpenOptions();
    fill.cacheDirectory = built.cacheDirectory;
    vault_graph::open(built.directory, fill);
    fill.cacheDirectory = built.leanCacheDirectory;
    fill.lean = true;
    vault_graph::open(built.directory, fill);
    return built;
  }();
  return vault;
}

// Argument of every row: the processor count the open is told (0: the
// machine's own). The floor runs on as many threads as the open.
void BM_ReadAndHashFloor(benchmark::State& state) { bench_floor::floorRow(state, benchVault().files); }
BENCHMARK(BM_ReadAndHashFloor)->Apply(bench_floor::onProcessorCounts);

void openRepeatedly(benchmark::State& state, bool withCache, bool lean = false) {
  const BenchVault& vault = benchVault();
  vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
  options.lean = lean;
  // VD_GRAPH_TIMING=1 prints the stage timings of every open.
  options.timing = std::getenv("VD_GRAPH_TIMING") != nullptr;
  bench_floor::openRow(
      state,
      [&] {
        if (withCache) {
          options.memo = std::make_shared<VaultGraphMemo>();
          options.cacheDirectory = lean ? vault.leanCacheDirectory : vault.cacheDirectory;
        }
        return vault_graph::open(vault.directory, options);
      },
      [&] { options.memo.reset(); });
}

void BM_GraphOpenCold(benchmark::State& state) { openRepeatedly(state, false); }
BENCHMARK(BM_GraphOpenCold)->Apply(bench_floor::onProcessorCounts);

void BM_GraphOpenWithVerifiedCacheInANewProcess(benchmark::State& state) { openRepeatedly(state, true); }
BENCHMARK(BM_GraphOpenWithVerifiedCacheInANewProcess)->Apply(bench_floor::onProcessorCounts);

void BM_LeanGraphOpenWithVerifiedCacheInANewProcess(benchmark::State& state) {
  openRepeatedly(state, true, true);
}
BENCHMARK(BM_LeanGraphOpenWithVerifiedCacheInANewProcess)->Apply(bench_floor::onProcessorCounts);

}  // namespace
