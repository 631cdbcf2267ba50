// Cold open of a large vault against the floor of merely reading and hashing
// its transaction files once.
//
// The vault holds 10,000 documents and 100,000 transactions, written as
// editing makes them: each document starts with a snapshot and gets nine
// edits, mostly document deltas with a fresh snapshot every fourth edit.
// Generating it takes a while, so it is built once into a folder under /tmp
// named by its parameters and reused by later runs (a marker file records
// that it is complete).
//
// "Cold" means without the memo and caches of earlier opens; the files
// themselves are in the page cache after the first pass, for the floor too.
// The memo rows open a copy of the same vault again with the memo of an
// earlier open: unchanged, and after one new transaction.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "editing_history.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/worker_pool.h"
#include "vardle_storage/vault_graph_memo.h"
#include "vardle_storage/vault_graph_open.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/vault_fixture.h"

namespace {

using namespace vardle;
namespace fs = std::filesystem;

using bench_support::kDocuments;
using bench_support::kEditsPerDocument;
using bench_support::kSnapshotEvery;

void generate(const std::string& directory) {
  fs::remove_all(directory);
  testkit::VaultFolder vault(directory, 42);
  bench_support::writeEditingHistory(vault, kDocuments, kEditsPerDocument, kSnapshotEvery, 42);
  std::ofstream(directory + "/.complete") << "done\n";
}

struct BenchVault {
  std::string directory;
  std::vector<std::string> files;
};

BenchVault benchVaultIn(const std::string& prefix) {
  BenchVault built;
  built.directory = prefix + "-d" + std::to_string(kDocuments) + "-e" + std::to_string(kEditsPerDocument) +
                    "-s" + std::to_string(kSnapshotEvery) + "-v1";
  if (!fs::exists(built.directory + "/.complete")) generate(built.directory);
  for (const auto& entry : fs::recursive_directory_iterator(built.directory + "/revisions/loose"))
    if (entry.is_regular_file()) built.files.push_back(entry.path().string());
  return built;
}

const BenchVault& benchVault() {
  static const BenchVault vault = benchVaultIn("/tmp/qavro-bench-graph-open");
  return vault;
}

// The memo benchmarks add transaction files, so they work on a vault of
// their own and leave the cold-open vault as generated.
const BenchVault& memoBenchVault() {
  static const BenchVault vault = benchVaultIn("/tmp/qavro-bench-graph-memo");
  return vault;
}

double peakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

void BM_GraphOpenFloor(benchmark::State& state) {
  const BenchVault& vault = benchVault();
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const std::string& path : vault.files) {
      std::ifstream in(path, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      bytes += text.size();
      benchmark::DoNotOptimize(digest::sha256Hex(text));
    }
  }
  state.counters["files"] = static_cast<double>(vault.files.size());
  state.counters["MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["peak_rss_MiB"] = peakResidentMiB();
}
BENCHMARK(BM_GraphOpenFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument: reading threads (the machine is told it has one processor more,
// as the open keeps one for itself).
void BM_GraphOpenCold(benchmark::State& state) {
  const BenchVault& vault = benchVault();
  setProcessorCountForTesting(static_cast<std::size_t>(state.range(0)) + 1);
  // VD_GRAPH_TIMING=1 prints the stage timings of every open.
  const vault_graph::OpenOptions options;
  std::size_t revisions = 0;
  for (auto _ : state) {
    auto graph = vault_graph::open(vault.directory, options);
    state.PauseTiming();
    if (graph->isIncomplete()) state.SkipWithError("the generated vault opened incomplete");
    revisions = graph->states().size();
    // Freeing the graph is the caller's later business, not part of the open.
    graph.reset();
    state.ResumeTiming();
  }
  setProcessorCountForTesting(0);
  state.counters["revisions"] = static_cast<double>(revisions);
  state.counters["peak_rss_MiB"] = peakResidentMiB();
}
BENCHMARK(BM_GraphOpenCold)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Transactions that the extension benchmark adds go to a replica folder of
// their own, removed before and after, so every run starts from the vault as
// generated.
constexpr char kAddedReplica[] = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";

std::string addedFolder(const BenchVault& vault) {
  return vault.directory + "/revisions/loose/" + kAddedReplica;
}

vault_graph::OpenOptions memoOptions() {
  vault_graph::OpenOptions options;
  options.memo = std::make_shared<VaultGraphMemo>();
  return options;
}

// A vault worker's open after a commit by another component that changed no
// file: the memo's graph comes back after listing the folders and reading
// every file's status.
void BM_GraphOpenUnchangedWithMemo(benchmark::State& state) {
  const BenchVault& vault = memoBenchVault();
  fs::remove_all(addedFolder(vault));
  const vault_graph::OpenOptions options = memoOptions();
  const auto first = vault_graph::open(vault.directory, options);
  for (auto _ : state) {
    const auto graph = vault_graph::open(vault.directory, options);
    if (graph != first) state.SkipWithError("the unchanged vault was built anew");
  }
  state.counters["files"] = static_cast<double>(vault.files.size());
  state.counters["peak_rss_MiB"] = peakResidentMiB();
}
BENCHMARK(BM_GraphOpenUnchangedWithMemo)->Unit(benchmark::kMillisecond)->UseRealTime();

// The open after one more transaction (a new document of 12 blocks): only
// the new file is read, and the previous graph is extended by it.
void BM_GraphOpenExtendedByOneTransaction(benchmark::State& state) {
  const BenchVault& vault = memoBenchVault();
  const std::string folder = addedFolder(vault);
  fs::remove_all(folder);
  const std::string vaultId = VaultGraph::readManifest(vault.directory).vaultId;
  const Json author = testkit::replicaAuthor(kAddedReplica);
  const vault_graph::OpenOptions options = memoOptions();
  auto previous = vault_graph::open(vault.directory, options);
  testkit::Rng rng(7);
  std::uint64_t added = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Json document = testkit::documentState(12, 9'000'000 + ++added);
    document.mutableObject().set("id", rng.uuid());
    const std::string id = rng.uuid();
    testkit::writeJsonFile(
        folder + "/" + id + ".json",
        testkit::makeTransaction(vaultId, id, {testkit::snapshotRevision(document, {}, author)},
                                 "create_document"));
    state.ResumeTiming();
    auto graph = vault_graph::open(vault.directory, options);
    state.PauseTiming();
    if (graph->baseGeneration != previous->generation()) state.SkipWithError("the graph was not extended");
    previous = std::move(graph);
    state.ResumeTiming();
  }
  fs::remove_all(folder);
  state.counters["files"] = static_cast<double>(vault.files.size() + added);
  state.counters["peak_rss_MiB"] = peakResidentMiB();
}
BENCHMARK(BM_GraphOpenExtendedByOneTransaction)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
