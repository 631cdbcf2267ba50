// Cold open of a large vault against the floor of merely reading and hashing
// its transaction files once (read_hash_floor.h: read() in large buffers and
// SHA-256 on as many threads as the open), on the machine's own processor
// count and on a forced one.
//
// The vault is the shared large vault of large_vault.h (10,000 documents,
// 100,000 transactions).
//
// "Cold" means without the memo and caches of earlier opens; the files
// themselves are in the page cache after the first pass, for the floor too.
// The memo rows open a copy of the same vault again with the memo of an
// earlier open: unchanged, and after one new transaction.
//
// The peer row runs `git fsck --full --strict` over a repository holding
// every transaction file of the same vault as a loose object
// (git_loose_repo.sh, built once beside the vault and reused): its
// "x_floor" is against the floor with the same argument, "cold_over_fsck"
// the cold open with that argument over it.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "large_vault.h"
#include "read_hash_floor.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_testkit/writer_sources.h"

namespace {

using namespace vardle;
namespace fs = std::filesystem;
using bench_vault::BenchVault;
using bench_vault::benchVaultIn;

const BenchVault& benchVault() { return bench_vault::graphOpenVault(); }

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

// Argument of the floor and cold rows: the processor count the open is told
// (0: the machine's own). Each floor runs on as many threads as the open with
// the same argument, before it.
void BM_GraphOpenFloor(benchmark::State& state) { bench_floor::floorRow(state, benchVault().files); }
BENCHMARK(BM_GraphOpenFloor)->Apply(bench_floor::onProcessorCounts);

// Mean cold opens of this run by row argument, for the peer row after them.
std::map<std::int64_t, double>& coldOpenMilliseconds() {
  static std::map<std::int64_t, double> measured;
  return measured;
}

// Processor time of the whole process so far, split into user and kernel
// time, in milliseconds.
struct ProcessorTimes {
  double user = 0;
  double kernel = 0;
};

ProcessorTimes processorTimes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_usec) / 1e3;
  };
  return {ms(usage.ru_utime), ms(usage.ru_stime)};
}

// "kernel_share" is the part of the opens' processor time spent in the
// kernel. Nearly all of it is page faults on fresh memory (the opened graph
// is built from gigabytes of small values), whose cost varies with the
// machine far more than the rest of the open: on a virtual machine whose
// host backs memory lazily, first touching a page costs many times what
// reusing it does. A run whose figure is high lost its time there.
void BM_GraphOpenCold(benchmark::State& state) {
  const BenchVault& vault = benchVault();
  // VD_GRAPH_TIMING=1 prints the stage timings of every open.
  vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
  options.timing = std::getenv("VD_GRAPH_TIMING") != nullptr;
  ProcessorTimes spent;
  coldOpenMilliseconds()[state.range(0)] = bench_floor::openRow(
      state,
      [&] {
        const ProcessorTimes before = processorTimes();
        auto graph = vault_graph::open(vault.directory, options);
        const ProcessorTimes after = processorTimes();
        spent.user += after.user - before.user;
        spent.kernel += after.kernel - before.kernel;
        return graph;
      },
      [] {});
  state.counters["peak_rss_MiB"] = peakResidentMiB();
  if (spent.user + spent.kernel > 0)
    state.counters["kernel_share"] = spent.kernel / (spent.user + spent.kernel);
}
BENCHMARK(BM_GraphOpenCold)->Apply(bench_floor::onProcessorCounts);

// The peer's repository for the cold-open vault, built when missing.
const std::string& looseObjectRepository() {
  static const std::string repository = [] {
    const std::string folder = benchVault().directory + "-git-loose";
    if (!fs::exists(folder + "/.git/bench-complete")) {
      const std::string command = "sh '" QAVRO_BENCH_SOURCE_DIR "/git_loose_repo.sh' '" +
                                  benchVault().directory + "' '" + folder + "'";
      if (std::system(command.c_str()) != 0) return std::string();
    }
    return folder;
  }();
  return repository;
}

void BM_GitFsckFullStrictLooseObjects(benchmark::State& state) {
  const std::string& repository = looseObjectRepository();
  if (repository.empty()) {
    state.SkipWithError("the repository of loose objects could not be built");
    return;
  }
  const std::string command = "git -C '" + repository + "' fsck --full --strict --no-progress";
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    total += bench_floor::millisecondsSince(start);
    if (status != 0) state.SkipWithError("git fsck failed or found damage");
  }
  const double mean = total / static_cast<double>(state.iterations());
  bench_floor::reportAgainstFloor(state, mean);
  state.counters["objects"] = static_cast<double>(benchVault().files.size() + 2);
  const auto cold = coldOpenMilliseconds().find(state.range(0));
  if (cold != coldOpenMilliseconds().end() && mean > 0)
    state.counters["cold_over_fsck"] = cold->second / mean;
}
BENCHMARK(BM_GitFsckFullStrictLooseObjects)->Apply(bench_floor::onProcessorCounts);

// Transactions that the extension benchmark adds go to a replica folder of
// their own, removed before and after, so every run starts from the vault as
// generated.
constexpr char kAddedReplica[] = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";

std::string addedFolder(const BenchVault& vault) {
  return vault.directory + "/revisions/loose/" + kAddedReplica;
}

vault_graph::OpenOptions memoOptions() {
  vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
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
  const std::string vaultId = VaultGraph::readManifest(vault.directory, *vardle::FileSystem::posix()).vaultId;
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
    testkit::writeTransactionFile(
        folder + "/" + id + ".json",
        testkit::makeTransaction(vaultId, id, {testkit::snapshotRevision(document, {}, author)},
                                 "create_document"));
    state.ResumeTiming();
    auto graph = vault_graph::open(vault.directory, options);
    state.PauseTiming();
    if (graph->baseGeneration() != previous->generation()) state.SkipWithError("the graph was not extended");
    previous = std::move(graph);
    state.ResumeTiming();
  }
  fs::remove_all(folder);
  state.counters["files"] = static_cast<double>(vault.files.size() + added);
  state.counters["peak_rss_MiB"] = peakResidentMiB();
}
BENCHMARK(BM_GraphOpenExtendedByOneTransaction)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
