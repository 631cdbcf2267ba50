// Graph opens of a large vault (10,000 documents, 100,000 transactions)
// against the floor of reading every transaction file and hashing it with
// SHA-256 once, in one thread:
//   - cold: no memo, no cache, on 2 reading threads;
//   - new process with the verified cache present: a fresh memo (as a newly
//     started application has) and the cache folder an earlier open filled,
//     on 2 reading threads.
// The vault is the one the graph open benchmark generates (same folder under
// /tmp, built once and reused). The cache folder is filled once per run.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "vardle_domain/digest.h"
#include "vardle_domain/worker_pool.h"
#include "vardle_storage/vault_graph_memo.h"
#include "vardle_storage/vault_graph_open.h"
#include "vardle_testkit/vault_fixture.h"

namespace {

using namespace vardle;
namespace fs = std::filesystem;

constexpr int kDocuments = 10'000;
constexpr int kEdits = 9;
constexpr int kSnapshotEvery = 4;

struct BenchVault {
  std::string directory;
  std::string cacheDirectory;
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
                      std::to_string(kEdits) + "-s" + std::to_string(kSnapshotEvery) + "-v1";
    if (!fs::exists(built.directory + "/.complete"))
      testkit::writeEditedVault(built.directory, kDocuments, kEdits, kSnapshotEvery);
    for (const auto& entry : fs::recursive_directory_iterator(built.directory + "/revisions/loose"))
      if (entry.is_regular_file()) built.files.push_back(entry.path().string());
    built.cacheDirectory = "/tmp/qavro-bench-graph-cache-" + std::to_string(::getpid());
    fs::remove_all(built.cacheDirectory);
    static const FolderRemovedAtExit removal{built.cacheDirectory};
    vault_graph::OpenOptions fill;
    fill.cacheDirectory = built.cacheDirectory;
    vault_graph::open(built.directory, fill);
    return built;
  }();
  return vault;
}

// Reading threads: the machine is told it has one processor more, as the
// open keeps one for itself.
class ReadingThreads {
 public:
  explicit ReadingThreads(std::int64_t threads) {
    setProcessorCountForTesting(static_cast<std::size_t>(threads) + 1);
  }
  ~ReadingThreads() { setProcessorCountForTesting(0); }
};

void BM_ReadAndHashFloor(benchmark::State& state) {
  const BenchVault& vault = benchVault();
  for (auto _ : state) {
    for (const std::string& path : vault.files) {
      std::ifstream in(path, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      benchmark::DoNotOptimize(digest::sha256Hex(text));
    }
  }
  state.counters["files"] = static_cast<double>(vault.files.size());
}
BENCHMARK(BM_ReadAndHashFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void openRepeatedly(benchmark::State& state, bool withCache) {
  const BenchVault& vault = benchVault();
  const ReadingThreads threads(state.range(0));
  for (auto _ : state) {
    vault_graph::OpenOptions options;
    if (withCache) {
      options.memo = std::make_shared<VaultGraphMemo>();
      options.cacheDirectory = vault.cacheDirectory;
    }
    auto graph = vault_graph::open(vault.directory, options);
    state.PauseTiming();
    if (graph->isIncomplete()) state.SkipWithError("the generated vault opened incomplete");
    // Freeing the graph and the memo is the caller's later business.
    graph.reset();
    options.memo.reset();
    state.ResumeTiming();
  }
}

void BM_GraphOpenCold(benchmark::State& state) { openRepeatedly(state, false); }
BENCHMARK(BM_GraphOpenCold)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GraphOpenWithVerifiedCacheInANewProcess(benchmark::State& state) { openRepeatedly(state, true); }
BENCHMARK(BM_GraphOpenWithVerifiedCacheInANewProcess)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
