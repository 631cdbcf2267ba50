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

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vardle_domain/digest.h"
#include "vardle_domain/worker_pool.h"
#include "vardle_storage/vault_graph_open.h"
#include "vardle_testkit/vault_fixture.h"

namespace {

using namespace vardle;
namespace fs = std::filesystem;

constexpr int kDocuments = 10'000;
constexpr int kEditsPerDocument = 9;  // 10 transactions per document
constexpr int kSnapshotEvery = 4;

std::string instantOf(int edit) {
  return "2026-03-" + std::string(edit < 10 ? "0" : "") + std::to_string(edit) + "T10:00:00.000Z";
}

void generate(const std::string& directory) {
  fs::remove_all(directory);
  testkit::VaultFolder vault(directory, 42);
  testkit::Rng rng(42);
  for (int d = 0; d < kDocuments; ++d) {
    Json state = vault.newDocument(rng.between(4, 40));
    Json revision = testkit::snapshotRevision(state, {}, vault.author());
    vault.commit({revision}, "create_document");
    for (int edit = 1; edit <= kEditsPerDocument; ++edit) {
      Json next = state;
      next.mutableObject().set("updatedAt", instantOf(edit));
      const std::string parent = revision["revisionHash"].asString();
      revision = edit % kSnapshotEvery == 0 ? testkit::snapshotRevision(next, {parent}, vault.author())
                                            : testkit::deltaRevision(parent, state, next, vault.author());
      vault.commit({revision});
      state = next;
    }
  }
  std::ofstream(directory + "/.complete") << "done\n";
}

struct BenchVault {
  std::string directory;
  std::vector<std::string> files;
};

const BenchVault& benchVault() {
  static const BenchVault vault = [] {
    BenchVault built;
    built.directory = "/tmp/qavro-bench-graph-open-d" + std::to_string(kDocuments) + "-e" +
                      std::to_string(kEditsPerDocument) + "-s" + std::to_string(kSnapshotEvery) + "-v1";
    if (!fs::exists(built.directory + "/.complete")) generate(built.directory);
    for (const auto& entry : fs::recursive_directory_iterator(built.directory + "/revisions/loose"))
      if (entry.is_regular_file()) built.files.push_back(entry.path().string());
    return built;
  }();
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

}  // namespace
