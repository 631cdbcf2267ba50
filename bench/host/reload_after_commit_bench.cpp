// The window's reload after a local save on the large vault (large_vault.h,
// 10,000 documents, 100,000 transactions): from a new note's commit to the
// window's contents showing it, against the commit alone. Run it on two
// cores, as a user's laptop gives the program two:
//   taskset -c 2,3 qavro_bench_reload --benchmark_filter=NewNote
//
// The vault is a hard-linked copy of the large one (the commits add files
// and change none), opened through the program's lifecycle services with a
// device folder of its own: a first load fills the caches, as the start
// does, and a first note warms the writer's graph; then each iteration
// commits a new note through the vault's writer, which keeps its graph
// between commits as the vault worker's does (`commit_ms`, the floor) and loads the contents through the same
// services
// (`reload_ms`), as the window does before it opens the new note, until
// they show it. `note_to_contents_ms` is both, `x_commit` it over the
// commit. Counters are medians over the iterations.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop_device/local_device_store.h"
#include "desktop_device/storage_vault_migrator.h"
#include "desktop_lifecycle/real_services.h"
#include "large_vault.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/writer_sources.h"
#include "vardle_worker/event_loop.h"
#include "vardle_worker/job_threads.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A hard-linked copy of the large vault with a home of its own for the
// device folders, removed at the end.
class ReloadVault {
 public:
  ReloadVault() : root_("/tmp/qavro-bench-reload-" + std::to_string(::getpid())) {
    const auto vault = vardle::bench_vault::benchVaultIn("/tmp/qavro-bench-graph-open");
    fs::create_directories(root_);
    fs::copy(vault.directory, folder(), fs::copy_options::recursive | fs::copy_options::create_hard_links);
  }
  ~ReloadVault() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  ReloadVault(const ReloadVault&) = delete;
  ReloadVault& operator=(const ReloadVault&) = delete;

  std::string folder() const { return root_ + "/vault"; }
  std::string home() const { return root_ + "/home"; }

 private:
  std::string root_;
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_NewNoteToContents(benchmark::State& state) {
  const ReloadVault vault;
  vardle::worker::EventLoop loop;
  auto store = std::make_shared<qavro::device::LocalDeviceStore>(qavro::device::DeviceStoreSeams{
      .environment = {{"HOME", vault.home()}, {"XDG_DATA_HOME", vault.home() + "/xdg"}}});
  const qavro::lifecycle::LifecycleServices services = qavro::lifecycle::realLifecycleServices(
      {store, loop.executor(), nullptr, [] { return qavro::device::makeStorageVaultMigrator(); }, nullptr});
  const std::string folder = vault.folder();
  const std::string cache = store->graphCacheFor(folder);
  const auto load = [&] {
    auto loaded = services.loadGraph(folder, cache);
    if (!loop.runUntil([&] { return loaded.ready(); })) throw std::runtime_error("the load did not end");
    return loaded.get();
  };
  load();
  vardle::worker::JobThreads::process().waitUntilIdle();  // the caches the first load writes

  // The writer keeps its graph between commits, as the vault worker's does;
  // its first commit opens it and is not counted.
  auto writer = vardle::VaultWriter::open(folder, vault.home() + "/author", vardle::testkit::realSources())
                    .withMemo(std::make_shared<vardle::VaultGraphMemo>(),
                              {.lean = true, .cacheDirectory = vault.home() + "/writer-cache"});
  int number = 0;
  const auto commitNote = [&] {
    ++number;
    const std::string id = vardle::testkit::numberedId(900'000 + number);
    const std::string block = vardle::testkit::numberedId(910'000 + number);
    std::vector<vardle::Json> notes{
        vardle::testkit::smallDocument(id, {block}, {vardle::testkit::paragraphBlock(block, "Text")},
                                       "Neue Notiz " + std::to_string(number))};
    writer.beginWrite().commitSnapshots(notes, {}, "create_document");
    return id;
  };
  commitNote();
  load();
  vardle::worker::JobThreads::process().waitUntilIdle();
  std::vector<double> commits, reloads, totals;
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::string id = commitNote();
    const double commit = millisecondsSince(start);
    const qavro::lifecycle::ContentsPtr contents = load();
    const double total = millisecondsSince(start);
    if (!contents->graph->currentDocumentHeads().contains(id)) {
      state.SkipWithError("the reloaded contents lack the new note");
      return;
    }
    state.SetIterationTime(total / 1000.0);
    commits.push_back(commit);
    reloads.push_back(total - commit);
    totals.push_back(total);
    // The caches the reload writes, before the next note.
    vardle::worker::JobThreads::process().waitUntilIdle();
  }
  state.counters["commit_ms"] = median(commits);
  state.counters["reload_ms"] = median(reloads);
  state.counters["note_to_contents_ms"] = median(totals);
  state.counters["x_commit"] = median(totals) / median(commits);
}
BENCHMARK(BM_NewNoteToContents)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
