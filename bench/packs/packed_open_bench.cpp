// Cold open of the 10,000-document / 100,000-transaction vault with every
// transaction packed, against the same vault loose, in the same run:
// - "packed": a plain open that reads every pack's archive;
// - "packed_warm_unpacked": a lean open with a cache folder whose unpacked
//   packs are complete, so no archive is opened.
// The target for both is a "ratio" to the loose open of at most 1.
//
// The loose vault is the one the graph-open benchmark of qavro_bench
// generates (run it once first; generating takes a while). Its transactions
// are packed 1,024 at a time, in path order, into a second vault folder
// built once under /tmp and reused by later runs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/packs/revision_pack.h"
#include "vardle_testkit/writer_sources.h"
#include "vardle_worker/worker_pool.h"

namespace {

using namespace vardle;
namespace fs = std::filesystem;

constexpr char kLooseVault[] = "/tmp/qavro-bench-graph-open-d10000-e9-s4-v2";
constexpr char kPackedVault[] = "/tmp/qavro-bench-packs-open-v2";
constexpr char kUnpackedCache[] = "/tmp/qavro-bench-packs-open-v1-cache";
constexpr std::size_t kReadingThreads = 8;

std::vector<std::string> looseFiles() {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(std::string(kLooseVault) + "/revisions/loose"))
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// Packs every loose transaction of the loose vault into the packed vault.
void buildPackedVault() {
  fs::remove_all(kPackedVault);
  fs::create_directories(kPackedVault);
  fs::copy_file(std::string(kLooseVault) + "/workspace.json", std::string(kPackedVault) + "/workspace.json");
  const std::string vaultId = VaultGraph::readManifest(kLooseVault, *vardle::FileSystem::posix()).vaultId;
  const std::vector<std::string> files = looseFiles();
  for (std::size_t first = 0; first < files.size(); first += revision_pack::kMaxTransactions) {
    const std::size_t end = std::min(files.size(), first + revision_pack::kMaxTransactions);
    const std::vector<std::string> sources(files.begin() + static_cast<std::ptrdiff_t>(first),
                                           files.begin() + static_cast<std::ptrdiff_t>(end));
    JsonObject validated;
    for (const std::string& source : sources) {
      const Json tx = strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), source);
      validated.set(tx["transactionId"].asString(), tx);
    }
    revision_pack::writeRevisionPack(*FileSystem::posix(), kPackedVault, vaultId, sources, validated);
  }
  std::ofstream(std::string(kPackedVault) + "/.complete") << "done\n";
}

bool vaultsReady(benchmark::State& state) {
  if (!fs::exists(std::string(kLooseVault) + "/.complete")) {
    state.SkipWithError("generate the loose vault first: qavro_bench --benchmark_filter=GraphOpenFloor");
    return false;
  }
  if (!fs::exists(std::string(kPackedVault) + "/.complete")) buildPackedVault();
  return true;
}

// Real seconds of one open, freeing the graph outside the measurement.
double openSeconds(benchmark::State& state, const std::string& directory,
                   const vault_graph::OpenOptions& options) {
  double total = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto graph = vault_graph::open(directory, options);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
    state.PauseTiming();
    if (graph->isIncomplete() || graph->transactions().size() < 100'000)
      state.SkipWithError("the vault opened incomplete");
    graph.reset();
    state.ResumeTiming();
  }
  return runs ? total / static_cast<double>(runs) : 0;
}

double looseSeconds = 0;

vault_graph::OpenOptions plain() {
  vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
  options.timing = false;
  return options;
}

void BM_ColdOpenLoose(benchmark::State& state) {
  if (!vaultsReady(state)) return;
  vardle::worker::setProcessorCountForTesting(kReadingThreads + 1);
  looseSeconds = openSeconds(state, kLooseVault, plain());
  vardle::worker::setProcessorCountForTesting(0);
}

void BM_ColdOpenPacked(benchmark::State& state) {
  if (!vaultsReady(state)) return;
  vardle::worker::setProcessorCountForTesting(kReadingThreads + 1);
  const double seconds = openSeconds(state, kPackedVault, plain());
  vardle::worker::setProcessorCountForTesting(0);
  if (looseSeconds > 0) state.counters["ratio"] = seconds / looseSeconds;
}

void BM_ColdOpenPackedWarmUnpacked(benchmark::State& state) {
  if (!vaultsReady(state)) return;
  vardle::worker::setProcessorCountForTesting(kReadingThreads + 1);
  vault_graph::OpenOptions options = plain();
  options.lean = true;
  options.cacheDirectory = kUnpackedCache;
  vault_graph::open(kPackedVault, options);  // fills the cache
  const double seconds = openSeconds(state, kPackedVault, options);
  vardle::worker::setProcessorCountForTesting(0);
  if (looseSeconds > 0) state.counters["ratio"] = seconds / looseSeconds;
}

BENCHMARK(BM_ColdOpenLoose)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ColdOpenPacked)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ColdOpenPackedWarmUnpacked)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
