// Requests a user makes through the vault worker, against the real vault of
// 10,000 documents and 100,000 transactions the graph-open benchmarks share
// (large_vault.h), in hard-linked copies so that commits leave the shared
// vault as generated. Each row is reported beside its floor, measured in the
// same run, as `x_floor`:
//   BM_Worker_OpenVault         "graph" on a new worker with an empty cache
//                               folder: the full open and its projections,
//                               as when the window opens the vault.
//                               Floor: every transaction file read with
//                               read() and hashed with SHA-256 on the open's
//                               threads (read_hash_floor.h).
//   BM_Worker_ReopenVault       the same in a new worker whose cache folder
//                               the first one filled (the next start of the
//                               application); the same floor.
//   BM_Worker_RefreshUnchanged  "graph" again with nothing changed. Floor:
//                               listing the revision folders and lstat() of
//                               every entry, which no look for changes can
//                               skip.
//   BM_Worker_OpenDocument      "state" of the head of a document the worker
//                               has not handed out yet, a new document each
//                               time. Floor: the same request for a revision
//                               the vault does not hold (the round trip and
//                               the lookup, no state).
//   BM_Worker_EditDocument      alternately: "commit" of a one-block edit of
//                               one document, then "graph" (answered with a
//                               delta); and the same edit committed
//                               directly by a writer with a memo of its own
//                               in a second copy of the vault, then the
//                               graph of that copy opened on the
//                               benchmark's thread through its memo (which
//                               reads just the new file). Counters:
//                               the mean of each, `commit_x_direct` and
//                               `refresh_x_open` (worker over direct), and
//                               `after_graph_job_ms`: the work the worker
//                               queues after each graph reply (cache and
//                               index saves), waited for right after the
//                               reply while nothing else runs, so that it
//                               and the next commit are each timed alone.
//   BM_Worker_SaveStage/<stage> one save of a one-block edit through the
//                               worker, as the window makes it, a row per
//                               stage: "commit" (the request), "refresh"
//                               (the "graph" request that follows, answered
//                               with a delta), "after_graph" (the job the
//                               worker queues after the reply: owner index,
//                               verified cache and lean shards, projection
//                               files; the next save waits for it), and
//                               "save" (all three). Floor: the same edit
//                               committed directly by a writer with a memo
//                               of its own in the second copy, in the same
//                               rounds (the commit itself, which no reload
//                               can undercut).
//
// The worker and the direct graph hold a full graph each (about 1.2 GB at
// this size). The rows share one worker and run in the order above.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "desktop_vault_worker/graph_command.h"
#include "desktop_vault_worker/vault_worker_client.h"
#include "desktop_vault_worker/vault_writes.h"
#include "large_vault.h"
#include "measured_child.h"
#include "read_hash_floor.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/timing/stage_timer.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/vault_generation.h"
#include "vardle_testkit/writer_sources.h"
#include "vardle_worker/event_loop.h"

using namespace qavro::vault_worker;
using vardle::Json;
namespace fs = std::filesystem;

namespace {

using vardle::measured_child::millisecondsSince;

// A hard-linked copy of the shared vault with its device folders; removed at
// the end.
class VaultCopy {
 public:
  explicit VaultCopy(const std::string& name)
      : path_("/tmp/qavro-bench-worker-" + name + "-" + std::to_string(::getpid())) {
    const vardle::bench_vault::BenchVault vault =
        vardle::bench_vault::benchVaultIn("/tmp/qavro-bench-graph-open");
    files_ = vault.files;
    fs::copy(vault.directory, path_, fs::copy_options::recursive | fs::copy_options::create_hard_links);
  }
  ~VaultCopy() {
    std::error_code ignored;
    for (const std::string& folder :
         {path_, path_ + "-worker-device", path_ + "-direct-device", path_ + "-cache"})
      fs::remove_all(folder, ignored);
  }
  VaultCopy(const VaultCopy&) = delete;
  VaultCopy& operator=(const VaultCopy&) = delete;

  const std::string& path() const noexcept { return path_; }
  std::string cacheFolder() const { return path_ + "-cache"; }
  const std::vector<std::string>& transactionFiles() const noexcept { return files_; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// A worker of its own with the interface's graph cache, as the window keeps.
class WorkerSide {
 public:
  WorkerSide() : client_(loop_.executor(), VaultWorkerOptions{.files = vardle::FileSystem::posix()}) {}

  vardle::worker::Outcome<Value> call(std::string command, Arguments arguments) {
    std::optional<vardle::worker::Outcome<Value>> reply;
    client_.call(std::move(command), std::move(arguments),
                 [&](vardle::worker::Outcome<Value> outcome) { reply = std::move(outcome); });
    loop_.runUntil([&] { return reply.has_value(); });
    return std::move(*reply);
  }

  GraphLoad graph(const VaultCopy& vault) {
    std::optional<vardle::worker::Outcome<GraphLoad>> load;
    graphInWorker(client_, cache_, vault.path(), vault.cacheFolder(),
                  [&](vardle::worker::Outcome<GraphLoad> outcome) { load = std::move(outcome); });
    loop_.runUntil([&] { return load.has_value(); });
    return std::move(*load).get();
  }

 private:
  vardle::worker::EventLoop loop_;
  VaultWorkerClient client_;
  GraphClientCache cache_;
};

// Everything the rows share, built on first use.
struct Shared {
  // The worker's vault, and a copy of its own for the direct side, so that
  // each writer meets only its own commits, as with one writer per vault.
  VaultCopy vault{"vault"};
  VaultCopy directVault{"direct"};
  double readHashFloorMs = 0;
  std::unique_ptr<WorkerSide> worker;
  // The graph of the benchmark's own thread and the memo it was opened with.
  std::shared_ptr<vardle::VaultGraphMemo> memo = std::make_shared<vardle::VaultGraphMemo>();
  std::shared_ptr<vardle::VaultGraph> graph;
  // Single-headed documents in storage order.
  std::vector<std::string> documents;
  std::size_t nextDocument = 0;
};

// Built on first use; destroyed at exit, which ends the worker and removes
// the copies.
Shared& shared() {
  static Shared built;
  if (built.readHashFloorMs == 0) {
    // The second pass: the first brings the files into memory, as the
    // opens find them.
    for (int pass = 0; pass < 2; ++pass)
      built.readHashFloorMs = vardle::bench_floor::readAndHashMilliseconds(
          built.vault.transactionFiles(), vardle::bench_floor::threadsOfOpen());
  }
  return built;
}

// VD_GRAPH_TIMING=1 prints the stage timings of the direct opens and of both
// writers' commits and their opens to the error stream (the worker's own
// lines follow VD_OPEN_TIMING=1).
bool stageTimings() {
  static const bool on = [] {
    if (std::getenv("VD_GRAPH_TIMING") == nullptr) return false;
    vardle::stage_timer::setProcessSink(
        [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    return true;
  }();
  return on;
}

vardle::vault_graph::OpenOptions directOpenOptions(const Shared& s) {
  vardle::vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
  options.timing = stageTimings();
  options.memo = s.memo;
  return options;
}

void openDirectGraph(Shared& s) {
  if (s.graph) return;
  s.graph = vardle::vault_graph::open(s.directVault.path(), directOpenOptions(s));
  for (const std::string& id : s.graph->storageOrder()) {
    const std::vector<vardle::RevisionStatePtr> heads = s.graph->heads(id);
    if (heads.size() == 1 && heads.front()->revision()["payload"]["kind"] != Json("snapshot") &&
        s.graph->currentDocumentHeads().find(id) != nullptr)
      s.documents.push_back(id);
  }
  if (s.documents.size() < 100) throw std::runtime_error("too few documents to edit");
}

void reportAgainst(benchmark::State& state, double ms, double floorMs) {
  state.counters["ms"] = ms;
  state.counters["floor_ms"] = floorMs;
  if (floorMs > 0) state.counters["x_floor"] = ms / floorMs;
}

// Waits for the work the worker queued after its last graph reply (the
// after-graph job that fills the cache folder) with a request that answers
// without a state.
void waitForQueuedWork(Shared& s) {
  s.worker->call("state", {Json(s.vault.path()), Json(std::string(64, '0'))});
}

// "graph" on a new worker; with `reopen` after the last worker has filled
// the cache folder and ended.
void openInNewWorker(benchmark::State& state, bool reopen) {
  Shared& s = shared();
  double ms = 0;
  for (auto _ : state) {
    if (reopen && s.worker) {
      waitForQueuedWork(s);
      s.worker.reset();
    }
    s.worker = std::make_unique<WorkerSide>();
    const auto start = std::chrono::steady_clock::now();
    const GraphLoad load = s.worker->graph(s.vault);
    ms = millisecondsSince(start);
    if (load.graph->isIncomplete()) state.SkipWithError("the open came out incomplete");
    state.SetIterationTime(ms / 1000.0);
  }
  reportAgainst(state, ms, s.readHashFloorMs);
}

void BM_Worker_OpenVault(benchmark::State& state) { openInNewWorker(state, false); }
BENCHMARK(BM_Worker_OpenVault)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Worker_ReopenVault(benchmark::State& state) { openInNewWorker(state, true); }
BENCHMARK(BM_Worker_ReopenVault)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Lists the revision folders and lstat()s every entry; returns the entries.
std::size_t listAndStat(const std::string& vault) {
  std::size_t entries = 0;
  struct stat status;
  for (const char* folder : {"/revisions/loose", "/revisions/packs"}) {
    std::error_code missing;
    for (fs::recursive_directory_iterator it(vault + folder, missing), end; !missing && it != end; ++it) {
      ::lstat(it->path().c_str(), &status);
      ++entries;
    }
  }
  return entries;
}

void BM_Worker_RefreshUnchanged(benchmark::State& state) {
  Shared& s = shared();
  if (!s.worker) s.worker = std::make_unique<WorkerSide>();
  s.worker->graph(s.vault);
  double worker = 0, floor = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(listAndStat(s.vault.path()));
    floor += millisecondsSince(start);
    start = std::chrono::steady_clock::now();
    s.worker->graph(s.vault);
    const double ms = millisecondsSince(start);
    worker += ms;
    state.SetIterationTime(ms / 1000.0);
  }
  const auto rounds = static_cast<double>(state.iterations());
  reportAgainst(state, worker / rounds, floor / rounds);
}
BENCHMARK(BM_Worker_RefreshUnchanged)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Worker_OpenDocument(benchmark::State& state) {
  Shared& s = shared();
  openDirectGraph(s);
  if (!s.worker) s.worker = std::make_unique<WorkerSide>();
  s.worker->graph(s.vault);
  waitForQueuedWork(s);
  double worker = 0, floor = 0;
  for (auto _ : state) {
    const std::string& document = s.documents.at(s.nextDocument++ % s.documents.size());
    const std::string head = s.graph->heads(document).front()->revisionHash();
    auto start = std::chrono::steady_clock::now();
    if (!s.worker->call("state", {Json(s.vault.path()), Json(std::string(64, '0'))}).ok())
      state.SkipWithError("the state request failed");
    floor += millisecondsSince(start);
    start = std::chrono::steady_clock::now();
    const vardle::worker::Outcome<Value> reply = s.worker->call("state", {Json(s.vault.path()), Json(head)});
    const double ms = millisecondsSince(start);
    if (!reply.ok()) state.SkipWithError("the state request failed");
    worker += ms;
    state.SetIterationTime(ms / 1000.0);
  }
  const auto rounds = static_cast<double>(state.iterations());
  reportAgainst(state, worker / rounds, floor / rounds);
}
BENCHMARK(BM_Worker_OpenDocument)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

// One document edited again and again: first from its head in the graph,
// then from the materialized copy each commit writes.
class EditedDocument {
 public:
  EditedDocument(std::string vault, const vardle::VaultGraph& graph, std::string id, std::uint64_t seed)
      : vault_(std::move(vault)), id_(std::move(id)), rng_(seed) {
    const vardle::RevisionStatePtr head = graph.heads(id_).front();
    current_ = {head->state(), head->revisionHash()};
  }
  std::vector<Json> nextStates() { return {vardle::testkit::editBlocks(current_.state, 1, rng_)}; }
  vardle::VaultWriter::ExpectedHeads expected() const { return {{id_, {current_.headRevisionHash}}}; }
  void reread() { current_ = vardle::testkit::readCurrentDocument(vault_, id_); }

 private:
  std::string vault_;
  std::string id_;
  vardle::testkit::Rng rng_;
  vardle::testkit::CurrentDocument current_;
};

vardle::VaultWriter writerOf(const VaultCopy& vault, const std::string& device) {
  return vardle::VaultWriter::open(vault.path(), vault.path() + device,
                                   vardle::VaultWriter::Sources{.fileSystem = vardle::FileSystem::posix(),
                                                                .commitTiming = stageTimings()});
}

// The two sides of the save rows: the worker's writer and the direct one,
// editing the same document of the two copies with the same edits.
struct SaveSides {
  SaveSides(Shared& s, std::uint64_t seed)
      : workerWriter((prepare(s), writerOf(s.vault, "-worker-device"))),
        direct(
            writerOf(s.directVault, "-direct-device").withMemo(std::make_shared<vardle::VaultGraphMemo>())),
        document(s.documents.at(s.nextDocument++ % s.documents.size())),
        viaWorker(s.vault.path(), *s.graph, document, seed),
        directly(s.directVault.path(), *s.graph, document, seed) {}
  static void prepare(Shared& s) {
    openDirectGraph(s);
    if (!s.worker) s.worker = std::make_unique<WorkerSide>();
    s.worker->graph(s.vault);
  }
  const vardle::VaultWriter workerWriter;
  vardle::VaultWriter direct;
  std::string document;
  EditedDocument viaWorker;
  EditedDocument directly;
};

// One save through the worker, as the window makes it: the commit request,
// then the "graph" request (answered with a delta), then the work the
// worker queued after the reply, waited for while nothing else runs; each
// timed alone (the work queued after the previous reply is over first).
struct SaveTimes {
  double commitMs = 0, refreshMs = 0, afterGraphMs = 0;
};
SaveTimes saveThroughWorker(Shared& s, const vardle::VaultWriter& writer, EditedDocument& document) {
  SaveTimes times;
  waitForQueuedWork(s);
  auto start = std::chrono::steady_clock::now();
  const vardle::worker::Outcome<Value> committed = s.worker->call(
      "commit", commitArguments(writer, document.nextStates(), document.expected(), "edit_document"));
  times.commitMs = millisecondsSince(start);
  if (!committed.ok()) std::rethrow_exception(committed.error());
  start = std::chrono::steady_clock::now();
  s.worker->graph(s.vault);
  times.refreshMs = millisecondsSince(start);
  start = std::chrono::steady_clock::now();
  waitForQueuedWork(s);
  times.afterGraphMs = millisecondsSince(start);
  document.reread();
  return times;
}

// The same edit committed directly by a writer with a memo of its own.
double commitDirectly(vardle::VaultWriter& direct, EditedDocument& document) {
  std::vector<Json> states = document.nextStates();
  const auto start = std::chrono::steady_clock::now();
  commitInTransaction(direct, states, document.expected(), "edit_document");
  const double ms = millisecondsSince(start);
  document.reread();
  return ms;
}

void BM_Worker_EditDocument(benchmark::State& state) {
  Shared& s = shared();
  SaveSides sides(s, 11);
  double commitWorker = 0, refreshWorker = 0, afterGraph = 0, commitDirect = 0, openDirect = 0;
  int rounds = 0;
  // The first round of each side is not counted: it creates the replica's
  // folder and gives each memo its first look at the vault.
  for (auto _ : state)
    try {
      const bool counted = rounds++ > 0;
      const SaveTimes times = saveThroughWorker(s, sides.workerWriter, sides.viaWorker);
      const double directMs = commitDirectly(sides.direct, sides.directly);
      const auto start = std::chrono::steady_clock::now();
      s.graph = vardle::vault_graph::open(s.directVault.path(), directOpenOptions(s));
      const double openMs = millisecondsSince(start);

      state.SetIterationTime((times.commitMs + times.refreshMs) / 1000.0);
      if (!counted) continue;
      commitWorker += times.commitMs;
      afterGraph += times.afterGraphMs;
      refreshWorker += times.refreshMs;
      commitDirect += directMs;
      openDirect += openMs;
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
      break;
    }
  const double counted = rounds > 1 ? rounds - 1 : 1;
  state.counters["commit_worker_ms"] = commitWorker / counted;
  state.counters["commit_direct_ms"] = commitDirect / counted;
  state.counters["refresh_worker_ms"] = refreshWorker / counted;
  state.counters["after_graph_job_ms"] = afterGraph / counted;
  state.counters["open_direct_ms"] = openDirect / counted;
  if (commitDirect > 0) state.counters["commit_x_direct"] = commitWorker / commitDirect;
  if (openDirect > 0) state.counters["refresh_x_open"] = refreshWorker / openDirect;
}
BENCHMARK(BM_Worker_EditDocument)->Iterations(11)->UseManualTime()->Unit(benchmark::kMillisecond);

// The stages of one save (BM_Worker_SaveStage), in the order of its rows.
enum class SaveStage { commit, refresh, afterGraph, save };

void saveStage(benchmark::State& state, SaveStage stage) {
  Shared& s = shared();
  // A seed of its own per row: the new blocks of its edits get ids no other
  // row's edits give.
  SaveSides sides(s, 23 + s.nextDocument);
  double stageMs = 0, floorMs = 0;
  int rounds = 0;
  // The first round of each side is not counted (see BM_Worker_EditDocument).
  for (auto _ : state)
    try {
      const bool counted = rounds++ > 0;
      const SaveTimes times = saveThroughWorker(s, sides.workerWriter, sides.viaWorker);
      const double directMs = commitDirectly(sides.direct, sides.directly);
      const double ms = stage == SaveStage::commit    ? times.commitMs
                        : stage == SaveStage::refresh ? times.refreshMs
                        : stage == SaveStage::afterGraph
                            ? times.afterGraphMs
                            : times.commitMs + times.refreshMs + times.afterGraphMs;
      state.SetIterationTime(ms / 1000.0);
      if (!counted) continue;
      stageMs += ms;
      floorMs += directMs;
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
      break;
    }
  const double counted = rounds > 1 ? rounds - 1 : 1;
  reportAgainst(state, stageMs / counted, floorMs / counted);
}

const bool kSaveStagesRegistered = [] {
  const std::pair<const char*, SaveStage> stages[] = {{"commit", SaveStage::commit},
                                                      {"refresh", SaveStage::refresh},
                                                      {"after_graph", SaveStage::afterGraph},
                                                      {"save", SaveStage::save}};
  for (const auto& [name, stage] : stages)
    benchmark::RegisterBenchmark((std::string("BM_Worker_SaveStage/") + name).c_str(), saveStage, stage)
        ->Iterations(9)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
