// History thinning of a large vault, each figure against the floor of a cold
// open of the same vault before thinning, measured in the same run.
//
// The vault holds 10,000 documents and 100,000 transactions. Each document
// is created and edited eight times on one day and once more on the next, a
// transaction per save, mostly as document deltas with a snapshot every
// fifth edit; so eight of its ten transactions can go, and its surviving
// version of the first day needs an anchor; beside them lies the copy of
// every object. The vault is generated once into a folder under /tmp named
// by its parameters (a marker file records that it is complete); applying
// works on a fresh copy.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "large_vault.h"
#include "measured_child.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/iso8601.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/history/thinning_plan.h"
#include "vardle_storage/history/thinning_run.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/writer_sources.h"

namespace {

using namespace vardle;
using measured_child::secondsOf;
namespace fs = std::filesystem;

constexpr int kDocuments = 10'000;
constexpr int kEditsFirstDay = 8;  // plus the creation: nine versions on day one
constexpr int kSnapshotEvery = 5;

std::string firstDayAt(int document, int edit) {
  using namespace std::chrono;
  return iso8601::writeUtc(sys_days(year(2026) / March / 1) + hours(8 + edit) + minutes(document / 600 % 60) +
                           seconds(document % 60));
}

void generate(const std::string& directory) {
  fs::remove_all(directory);
  testkit::VaultFolder vault(directory, 42);
  testkit::writeGenesisCopies(vault);
  testkit::Rng rng(42);
  for (int d = 0; d < kDocuments; ++d) {
    Json state = vault.newDocument(rng.between(4, 40));
    state.mutableObject().set("updatedAt", firstDayAt(d, 0));
    Json revision = testkit::snapshotRevision(state, {}, vault.author());
    vault.commit({revision}, "create_document");
    for (int edit = 1; edit <= kEditsFirstDay + 1; ++edit) {
      Json next = state;
      next.mutableObject().set("updatedAt", edit <= kEditsFirstDay ? firstDayAt(d, edit)
                                                                   : std::string("2026-03-02T10:00:00.000Z"));
      const std::string parent = revision["revisionHash"].asString();
      revision = edit % kSnapshotEvery == 0 ? testkit::snapshotRevision(next, {parent}, vault.author())
                                            : testkit::deltaRevision(parent, state, next, vault.author());
      vault.commit({revision});
      state = next;
    }
    testkit::writeCopy(vault, revision, state);
  }
  std::ofstream(directory + "/.complete") << "done\n";
}

const std::string& benchVault() {
  static const std::string directory = [] {
    const std::string path = "/tmp/qavro-bench-thinning-d" + std::to_string(kDocuments) + "-e" +
                             std::to_string(kEditsFirstDay) + "-s" + std::to_string(kSnapshotEvery) +
                             bench_vault::kFilesVersion;
    if (!fs::exists(path + "/.complete")) generate(path);
    return path;
  }();
  return directory;
}

std::string replicaOf(const VaultGraph& graph) {
  return graph.states().values().front()->revision()["author"]["replicaId"].asString();
}

double peakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The floor: a cold open of the vault before thinning.
double coldOpenFloor() {
  static const double seconds = [] {
    vardle::testkit::openGraph(benchVault());  // files into the page cache
    return secondsOf([] { vardle::testkit::openGraph(benchVault()); });
  }();
  return seconds;
}

const auto kNow = std::chrono::sys_days(std::chrono::year(2026) / std::chrono::April / 1);

void BM_ThinningPlan(benchmark::State& state) {
  const double floor = coldOpenFloor();
  auto graph = vardle::testkit::openGraph(benchVault());
  const std::string replica = replicaOf(*graph);
  double seconds = 0;
  std::int64_t removed = 0;
  for (auto _ : state) {
    seconds = secondsOf([&] {
      const auto plan = thinning_plan::planHistoryThinning(benchVault(), *graph, {}, kNow, replica, 1,
                                                           *vardle::FileSystem::posix());
      removed = static_cast<std::int64_t>(plan.removedTransactions.size());
    });
  }
  state.counters["removed_transactions"] = static_cast<double>(removed);
  state.counters["x_cold_open"] = seconds / floor;
  state.counters["peak_rss_MiB"] = peakResidentMiB();
}
BENCHMARK(BM_ThinningPlan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::string kThinnedCopy = "/tmp/qavro-bench-thinning-work";

void BM_ThinningApply(benchmark::State& state) {
  const double floor = coldOpenFloor();
  double seconds = 0;
  thinning_run::ThinningResult result;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(kThinnedCopy);
    fs::copy(benchVault(), kThinnedCopy, fs::copy_options::recursive);
    auto graph = vardle::testkit::openGraph(kThinnedCopy);
    const auto plan = thinning_plan::planHistoryThinning(kThinnedCopy, *graph, {}, kNow, replicaOf(*graph), 1,
                                                         *vardle::FileSystem::posix());
    // The vault's replica writes, through a per-device folder bound to it.
    const std::string local = kThinnedCopy + "-local";
    fs::remove_all(local);
    fs::create_directories(local);
    replica_file::write(
        local, graph->vaultId(), replicaOf(*graph), [] { return ids::newVaultId(); }, *FileSystem::posix());
    VaultWriter writer = VaultWriter::open(kThinnedCopy, local, {.fileSystem = FileSystem::posix()});
    WriteTransaction transaction = writer.beginWrite();
    state.ResumeTiming();
    seconds = secondsOf([&] {
      result =
          thinning_run::applyHistoryThinning(transaction, *graph, plan, 1, testkit::realThinningSources());
    });
  }
  state.counters["removed_transactions"] = static_cast<double>(result.removedTransactions);
  state.counters["freed_MiB"] = static_cast<double>(result.freedBytes) / (1024.0 * 1024.0);
  state.counters["x_cold_open"] = seconds / floor;
  state.counters["peak_rss_MiB"] = peakResidentMiB();
}
BENCHMARK(BM_ThinningApply)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The next cold open of the thinned copy that the apply benchmark left.
void BM_ColdOpenAfterThinning(benchmark::State& state) {
  const double floor = coldOpenFloor();
  if (!fs::exists(kThinnedCopy + "/revisions/thinning")) state.SkipWithError("run BM_ThinningApply first");
  vardle::testkit::openGraph(kThinnedCopy);
  double seconds = 0;
  for (auto _ : state) {
    seconds = secondsOf([] {
      auto graph = vardle::testkit::openGraph(kThinnedCopy);
      benchmark::DoNotOptimize(graph->states().size());
    });
  }
  state.counters["x_cold_open_before"] = seconds / floor;
  state.counters["floor_ms"] = floor * 1000.0;
  state.counters["peak_rss_MiB"] = peakResidentMiB();
}
BENCHMARK(BM_ColdOpenAfterThinning)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
