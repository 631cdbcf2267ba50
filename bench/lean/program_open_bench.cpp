// What the desktop program's graph opens of the large vault hold and take:
// lean, through a memo, with a cache folder, as its vault worker opens them.
//
// Every operator new and delete of this program is counted, so that the heap
// figures are the program's own, free of what the allocator keeps around and
// of other work on the machine; the times include that counting for every
// row alike. Each process of the program is a forked child:
//
//   - cold: a new process's first open, with an empty cache folder; the open
//     fills the cache, which is then saved as the worker saves it after its
//     reply, owner index included (`save_` counters: what the process holds
//     once the cache is written); then one
//     transaction file rewritten with the same bytes, as a sync service
//     does, and the open through the memo that follows (`synced_` counters),
//     as the worker's refresh after a change on disk: the first open after
//     the first start, which the user waits for; then the new transaction
//     file of another device brought in, as a sync service brings it, and
//     the open through the memo that follows (`added_` counters), the
//     commonest refresh after a sync;
//   - other device: before the cold process, a process of its own commits
//     one edited document as another device of the vault (a writer of a
//     replica of its own, with caches of its own) and takes its folder of
//     transaction files aside, for the cold process to bring in;
//   - cached: a new process's open with the cache folder the cold one
//     filled; then one document edited and committed by a writer that shares
//     the memo and opens as the worker does, and the open that follows the
//     commit through the memo (`memo_` counters), as the worker's refresh
//     (the commit itself gives the `commit_` counters; it comes before the
//     worker's work after the reply, so it loads the saved owner index
//     itself, the most a first save after a start can wait for);
//   - full: a plain open in a process of its own, for the ratios.
//
// Counters: `<open>_ms`, `<open>_heap_peak_MiB` (the most heap held at once
// during the open, above what was held before it), `<open>_heap_kept_MiB`
// (what the process holds afterwards above its start: the memo, its cache
// and the graph), `<open>_x_floor` (time over reading and hashing every
// transaction file on the open's threads, measured in the same run),
// `<open>_peak_x_full`, `<open>_kept_x_full` (over the full open's peak),
// `<open>_resident_kept_MiB` (the process's resident anonymous memory
// afterwards above its start, from the system: beside the heap it counts
// buffers outside it, such as cache files read whole into memory of their
// own that records then view, and what the allocator keeps) and
// `<open>_minor_faults` (the page faults the step took that read no file:
// first touches of fresh memory, copies of pages shared with the parent).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "heap_hooks.h"
#include "large_vault.h"
#include "measured_child.h"
#include "read_hash_floor.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/owner_index.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/vault_generation.h"
#include "vardle_testkit/writer_sources.h"

// --- Counting every operator new and delete ------------------------------------

namespace {

struct HeapCounters {
  std::atomic<std::int64_t> live{0}, highWater{0};
};

HeapCounters& heap() {
  static HeapCounters instance;
  return instance;
}

}  // namespace

void heap_hooks::taken(std::size_t usable) noexcept {
  HeapCounters& c = heap();
  const auto bytes = static_cast<std::int64_t>(usable);
  const std::int64_t live = c.live.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  std::int64_t mark = c.highWater.load(std::memory_order_relaxed);
  while (live > mark && !c.highWater.compare_exchange_weak(mark, live, std::memory_order_relaxed)) {
  }
}

void heap_hooks::given(std::size_t usable) noexcept {
  heap().live.fetch_sub(static_cast<std::int64_t>(usable), std::memory_order_relaxed);
}

namespace {

using namespace vardle;
namespace fs = std::filesystem;

constexpr double kMiB = 1024.0 * 1024.0;

// One measured step: its time and the heap it took.
struct Step {
  double ms = 0;
  double peakMiB = 0;          // above what was held when it started
  double keptMiB = 0;          // above what the process held before its first step
  double residentKeptMiB = 0;  // the same of resident anonymous memory
  double minorFaults = 0;      // page faults served without reading a file
};

// The process's resident anonymous memory ("RssAnon" of /proc/self/status)
// in MiB; 0 where the system does not tell.
double residentAnonymousMiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr)
    if (std::strncmp(line, "RssAnon:", 8) == 0) kib = std::atol(line + 8);
  std::fclose(status);
  return static_cast<double>(kib) / 1024.0;
}

// The page faults this process has taken so far that needed no read from a
// file: first touches of fresh memory and copies of shared pages.
double minorFaultsSoFar() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_minflt);
}

// What the measured process held before its first step.
struct ProcessStart {
  std::int64_t heapBytes = heap().live.load();
  double residentMiB = residentAnonymousMiB();
};

// Measures `work` in the calling process against the heap held at `base`.
Step measured(const ProcessStart& base, const std::function<void()>& work) {
  HeapCounters& c = heap();
  const std::int64_t before = c.live.load();
  c.highWater.store(before);
  const double faultsBefore = minorFaultsSoFar();
  const auto start = std::chrono::steady_clock::now();
  work();
  Step step;
  step.ms = bench_floor::millisecondsSince(start);
  step.minorFaults = minorFaultsSoFar() - faultsBefore;
  step.peakMiB = static_cast<double>(c.highWater.load() - before) / kMiB;
  step.keptMiB = static_cast<double>(c.live.load() - base.heapBytes) / kMiB;
  step.residentKeptMiB = residentAnonymousMiB() - base.residentMiB;
  return step;
}

// Runs `work` in a forked child, which hands back its steps; none when the
// child failed (its message on standard error). Forked before this process
// grew its heap, the child takes fresh memory as a program a person starts
// does: its cached open takes as many minor faults and keeps as much
// resident as the same process started anew from the program file (about
// 45,000 faults and 275-285 MiB either way), where a child forked after the
// floor had run in this process took about 35,000 and kept 260 MiB, reusing
// pages the floor had faulted in.
std::vector<Step> inChild(const std::function<std::vector<Step>()>& work) {
  const std::optional<std::string> bytes = measured_child::bytesFromChild([&] {
    const std::vector<Step> steps = work();
    return std::string(reinterpret_cast<const char*>(steps.data()), steps.size() * sizeof(Step));
  });
  if (!bytes || bytes->size() % sizeof(Step) != 0) return {};
  std::vector<Step> steps(bytes->size() / sizeof(Step));
  std::memcpy(steps.data(), bytes->data(), bytes->size());
  return steps;
}

// Reading and hashing every transaction file of the shared vault (the files
// the copy links to) on the open's threads, twice, the second pass timed
// (the first brings the files into memory, as the opens find them), in a
// forked child of its own: its buffers would otherwise stay in this
// process's heap, and each measured child after it would copy those pages
// on its first writes, which the program, in a process of its own, never
// pays. Zero when the child failed.
double floorInChild() {
  const std::optional<std::string> bytes = measured_child::bytesFromChild([] {
    const std::vector<std::string> files = bench_vault::benchVaultIn("/tmp/qavro-bench-graph-open").files;
    double floorMs = 0;
    for (int pass = 0; pass < 2; ++pass)
      floorMs = bench_floor::readAndHashMilliseconds(files, bench_floor::threadsOfOpen());
    return std::to_string(floorMs);
  });
  return bytes ? std::strtod(bytes->c_str(), nullptr) : 0;
}

// A hard-linked copy of the large vault, so that the commit leaves the
// shared one as it is, with its cache and device folders beside it.
class ProgramVault {
 public:
  ProgramVault() : path_("/tmp/qavro-bench-lean-program-" + std::to_string(::getpid())) {
    const std::string shared = bench_vault::benchVaultDirectoryIn("/tmp/qavro-bench-graph-open");
    fs::copy(shared, path_, fs::copy_options::recursive | fs::copy_options::create_hard_links);
  }
  ~ProgramVault() {
    std::error_code ignored;
    for (const std::string& folder :
         {path_, cacheFolder(), path_ + "-device", otherDeviceFolder(), otherCacheFolder(), incomingFolder()})
      fs::remove_all(folder, ignored);
  }
  ProgramVault(const ProgramVault&) = delete;
  ProgramVault& operator=(const ProgramVault&) = delete;

  const std::string& path() const { return path_; }
  std::string cacheFolder() const { return path_ + "-cache"; }
  // The per-device vault folder and graph cache folder of another device.
  std::string otherDeviceFolder() const { return path_ + "-other-device"; }
  std::string otherCacheFolder() const { return path_ + "-other-cache"; }
  // Where the other device's folder of transaction files waits for the sync.
  std::string incomingFolder() const { return path_ + "-incoming"; }

 private:
  std::string path_;
};

// VD_GRAPH_TIMING=1 prints the stage timings of the opens and the commit.
bool stageTimings() { return std::getenv("VD_GRAPH_TIMING") != nullptr; }

// A memo as the vault worker keeps it for the vault (graph_command.cpp): its
// owner index saved in the cache folder.
std::shared_ptr<VaultGraphMemo> programMemo(const ProgramVault& vault) {
  auto memo = std::make_shared<VaultGraphMemo>();
  memo->setOwnersFile(vault.cacheFolder() + "/owners.cache");
  return memo;
}

// What the vault worker does once a graph reply has gone: brings the owner
// index up to the graph (loading the saved one first), saves it when enough
// changed, and writes the verified caches.
void afterGraphReply(VaultGraphMemo& memo, const VaultGraph& graph) {
  FileSystem& files = *FileSystem::posix();
  if (!memo.owners()) memo.setOwners(memo.loadOwners(graph.vaultId(), files));
  memo.owners()->syncWith(graph);
  memo.saveOwnersIfWorthIt(graph.vaultId(), files);
  memo.flushCache(files);
}

// The options of the vault worker's opens (graph_projections.cpp): lean,
// through the memo, with the cache folder.
vault_graph::OpenOptions programOptions(const ProgramVault& vault, std::shared_ptr<VaultGraphMemo> memo) {
  vault_graph::OpenOptions options = testkit::realOpenOptions();
  options.lean = true;
  options.cacheDirectory = vault.cacheFolder();
  options.memo = std::move(memo);
  options.timing = stageTimings();
  return options;
}

// One transaction file of the copy written anew with the same bytes, as a
// sync service does: a new file (the shared vault's stays as it is) with a
// new modification time.
void rewriteAsSyncDoes(const ProgramVault& vault) {
  for (const auto& entry : fs::recursive_directory_iterator(vault.path() + "/revisions/loose")) {
    if (!entry.is_regular_file()) continue;
    const std::string file = entry.path().string();
    fs::copy_file(file, file + ".sync");
    fs::rename(file + ".sync", file);
    return;
  }
  throw std::runtime_error("no transaction file to rewrite");
}

// A single-headed document whose head is a document delta, to edit; found
// from the records alone, so that no document's state is loaded for it.
// The first in storage order, or the last with `fromEnd`, so that two
// writers of one run edit different documents.
std::string documentToEdit(const VaultGraph& graph, bool fromEnd = false) {
  const std::vector<std::string>& order = graph.storageOrder();
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::string& id = order[fromEnd ? order.size() - 1 - i : i];
    const std::vector<RevisionStatePtr> heads = graph.heads(id);
    if (heads.size() == 1 && heads.front()->revision()["payload"]["kind"] == Json("document_delta"))
      return id;
  }
  throw std::runtime_error("no document to edit");
}

// One transaction file written by another device of the vault, waiting to
// be brought in: a writer bound to a replica of its own, whose graph opens
// use caches of their own, commits one edited document; its folder of
// transaction files then goes aside, out of the vault.
std::vector<Step> otherDeviceProcess(const ProgramVault& vault) {
  auto memo = std::make_shared<VaultGraphMemo>();
  VaultWriter writer = VaultWriter::open(vault.path(), vault.otherDeviceFolder(),
                                         VaultWriter::Sources{.fileSystem = FileSystem::posix()})
                           .withMemo(memo, {.lean = true, .cacheDirectory = vault.otherCacheFolder()});
  vault_graph::OpenOptions options = testkit::realOpenOptions();
  options.lean = true;
  options.cacheDirectory = vault.otherCacheFolder();
  options.memo = memo;
  const std::shared_ptr<VaultGraph> graph = writer.openGraphWith(options);
  const std::string id = documentToEdit(*graph, true);
  const RevisionStatePtr head = graph->heads(id).front();
  testkit::Rng rng(12);
  std::vector<Json> states{testkit::editBlocks(head->state(), 1, rng)};
  const VaultWriter::ExpectedHeads expected{{id, {head->revisionHash()}}};
  head->release();
  writer.beginWrite().commitSnapshots(states, expected, "edit_document");
  fs::create_directories(vault.incomingFolder());
  fs::rename(vault.path() + "/revisions/loose/" + writer.replicaId(),
             vault.incomingFolder() + "/" + writer.replicaId());
  return {Step{}};
}

// The other device's folder of transaction files brought into the vault.
void bringInAsSyncDoes(const ProgramVault& vault) {
  for (const auto& entry : fs::directory_iterator(vault.incomingFolder()))
    fs::rename(entry.path(), vault.path() + "/revisions/loose/" + entry.path().filename().string());
}

// The cold open of a new process, whose cache is then saved as the worker
// saves it after its open; then the open through the memo after a file
// changed on disk, and the one after another device's file came in, each
// cache save after them untimed, so that the cached process finds every file
// recorded.
std::vector<Step> coldProcess(const ProgramVault& vault) {
  const ProcessStart base;
  auto memo = programMemo(vault);
  std::shared_ptr<VaultGraph> graph;
  const Step cold =
      measured(base, [&] { graph = vault_graph::open(vault.path(), programOptions(vault, memo)); });
  const Step saved = measured(base, [&] { afterGraphReply(*memo, *graph); });
  const std::size_t transactions = graph->transactions().size();
  rewriteAsSyncDoes(vault);
  const Step synced =
      measured(base, [&] { graph = vault_graph::open(vault.path(), programOptions(vault, memo)); });
  if (graph->transactions().size() != transactions)
    throw std::runtime_error("the open after the sync lacks transactions");
  afterGraphReply(*memo, *graph);
  bringInAsSyncDoes(vault);
  const Step added =
      measured(base, [&] { graph = vault_graph::open(vault.path(), programOptions(vault, memo)); });
  if (graph->transactions().size() != transactions + 1)
    throw std::runtime_error("the open after another device's commit lacks its transaction");
  afterGraphReply(*memo, *graph);
  return {cold, saved, synced, added};
}

// The open of a new process with the cache, then one commit and the open
// through the memo that follows it, as the worker's refresh makes it.
std::vector<Step> cachedProcess(const ProgramVault& vault) {
  const ProcessStart base;
  auto memo = programMemo(vault);
  std::shared_ptr<VaultGraph> graph;
  const Step cached =
      measured(base, [&] { graph = vault_graph::open(vault.path(), programOptions(vault, memo)); });

  const std::string id = documentToEdit(*graph);
  const RevisionStatePtr head = graph->heads(id).front();
  testkit::Rng rng(11);
  std::vector<Json> states{testkit::editBlocks(head->state(), 1, rng)};
  const VaultWriter::ExpectedHeads expected{{id, {head->revisionHash()}}};
  head->release();
  VaultWriter writer = VaultWriter::open(vault.path(), vault.path() + "-device",
                                         VaultWriter::Sources{.fileSystem = FileSystem::posix(),
                                                              .commitTiming = stageTimings()})
                           .withMemo(memo, {.lean = true, .cacheDirectory = vault.cacheFolder()});
  const Step commit = measured(base, [&] {
    writer.beginWrite().commitSnapshots(states, expected, "edit_document");
    states.clear();
  });

  const Step afterCommit = measured(base, [&] { graph = writer.openGraphWith(programOptions(vault, memo)); });
  // Beside the vault's own: the other device's commit and this one.
  if (graph->transactions().size() != bench_vault::kDocuments * (bench_vault::kEditsPerDocument + 1) + 3)
    throw std::runtime_error("the open after the commit lacks transactions");
  return {cached, commit, afterCommit};
}

std::vector<Step> fullProcess(const ProgramVault& vault) {
  const ProcessStart base;
  std::shared_ptr<VaultGraph> graph;
  const Step full =
      measured(base, [&] { graph = vault_graph::open(vault.path(), testkit::realOpenOptions()); });
  return {full};
}

void report(benchmark::State& state, const std::string& name, const Step& step, double floorMs,
            double fullPeakMiB) {
  state.counters[name + "_ms"] = step.ms;
  state.counters[name + "_heap_peak_MiB"] = step.peakMiB;
  state.counters[name + "_heap_kept_MiB"] = step.keptMiB;
  state.counters[name + "_x_floor"] = step.ms / floorMs;
  state.counters[name + "_peak_x_full"] = step.peakMiB / fullPeakMiB;
  state.counters[name + "_kept_x_full"] = step.keptMiB / fullPeakMiB;
  state.counters[name + "_resident_kept_MiB"] = step.residentKeptMiB;
  state.counters[name + "_minor_faults"] = step.minorFaults;
}

void BM_ProgramLeanOpens(benchmark::State& state) {
  const ProgramVault vault;
  for (auto _ : state) {
    std::error_code ignored;
    fs::remove_all(vault.cacheFolder(), ignored);
    const double floorMs = floorInChild();
    const std::vector<Step> other = inChild([&] { return otherDeviceProcess(vault); });
    const std::vector<Step> full = inChild([&] { return fullProcess(vault); });
    const std::vector<Step> cold = inChild([&] { return coldProcess(vault); });
    const std::vector<Step> cached = inChild([&] { return cachedProcess(vault); });
    if (floorMs <= 0 || other.size() != 1 || full.size() != 1 || cold.size() != 4 || cached.size() != 3) {
      state.SkipWithError("a measured process failed");
      return;
    }
    state.SetIterationTime(cached[0].ms / 1000.0);
    state.counters["floor_ms"] = floorMs;
    state.counters["full_heap_peak_MiB"] = full[0].peakMiB;
    state.counters["full_ms"] = full[0].ms;
    report(state, "cold", cold[0], floorMs, full[0].peakMiB);
    report(state, "save", cold[1], floorMs, full[0].peakMiB);
    report(state, "synced", cold[2], floorMs, full[0].peakMiB);
    report(state, "added", cold[3], floorMs, full[0].peakMiB);
    report(state, "cached", cached[0], floorMs, full[0].peakMiB);
    report(state, "commit", cached[1], floorMs, full[0].peakMiB);
    report(state, "memo", cached[2], floorMs, full[0].peakMiB);
  }
}
BENCHMARK(BM_ProgramLeanOpens)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
