// How the costs of a vault grow with its size: vaults of 1,000 and 10,000
// documents, with `--large` also 50,000 and 100,000, with the shape of the
// graph-open benchmark's vault (each
// document a snapshot and nine edits, mostly document deltas with a fresh
// snapshot every fourth edit; ten transaction files per document).
//
// Per size:
//   - floor: reading every transaction file with read() in large buffers and
//     hashing it with SHA-256, on as many threads as the open
//     (read_hash_floor.h);
//   - cold open: no memo, no cache, on the machine's own processor count;
//   - warm open: the second open with the memo of the first, nothing changed
//     in between (what the vault worker pays when it looks again);
//   - cached open and cached lean open: an open in a new process whose cache
//     folder (the verified-transaction cache, and for the lean open its lean
//     shards) an earlier process filled;
//   - commit: a one-block edit of one document by a writer that keeps a graph
//     memo, after its first open (in a hard-linked copy of the vault, so the
//     shared vault stays as generated).
// Opens are measured plain ("full") and lean. Every row runs in a child
// process of its own: peaks do not mix, and no row inherits another's heap.
// The peak is how far the resident size rose above where it stood before the
// measured work (the kernel's high-water mark, reset first); the open rows
// also give what the open left resident while its graph is still held
// (`retained_MiB`), and both per document (`peak_KiB_doc`,
// `retained_KiB_doc`). Times are reported with their ratio to the floor of
// the same size in the same run.
//
// A full graph holds every transaction: about 120 KiB per document of this
// vault at its peak, so 50,000 documents need about 6 GB and 100,000 about
// 12 GB, more than this shared machine can spare. Full opens and the
// writer's commit (which opens full graphs) run up to 50,000 documents; the
// lean rows show the growth at 100,000.
//
// The vaults are generated once into folders under /tmp named by their
// parameters and reused (a marker file records a complete one); the
// 100,000-document vault takes a few minutes and 6.5 GB of disk.
// `qavro_bench_growth --prepare <documents>` only generates the vault of that
// size; `--large` adds the rows of 50,000 and 100,000 documents (for example
// `qavro_bench_growth --large --benchmark_filter=documents:50000`).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "large_flag.h"
#include "large_vault.h"
#include "measured_child.h"
#include "read_hash_floor.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/vault_generation.h"
#include "vardle_testkit/writer_sources.h"
#include "vardle_worker/worker_pool.h"

namespace {

using namespace vardle;
namespace fs = std::filesystem;

constexpr int kEdits = 9;
constexpr int kSnapshotEvery = 4;
// Sizes at which a full graph still fits in memory here.
constexpr std::int64_t kLargestFullSize = 50'000;
constexpr int kCommits = 10;

std::string vaultFolder(std::int64_t documents) {
  return "/tmp/qavro-bench-graph-open-d" + std::to_string(documents) + "-e" + std::to_string(kEdits) + "-s" +
         std::to_string(kSnapshotEvery) + vardle::bench_vault::kFilesVersion;
}

// The vault of this size, generated when missing, in a forked child: the
// generator's memory would otherwise stay in this process's heap, and every
// measured child forked after it would copy those pages on its first writes.
// Throws "the vault could not be generated" when the child failed.
std::string preparedVault(std::int64_t documents) {
  const std::string folder = vaultFolder(documents);
  if (fs::exists(folder + "/.complete")) return folder;
  measured_child::apart(
      [&] { testkit::writeEditedVault(folder, static_cast<int>(documents), kEdits, kSnapshotEvery); },
      "the vault could not be generated");
  return folder;
}

std::string scratchFolder(const std::string& what, std::int64_t documents) {
  return "/tmp/qavro-bench-growth-" + what + "-d" + std::to_string(documents) + "-" +
         std::to_string(::getpid());
}

using measured_child::Figures;
using measured_child::inChild;
using measured_child::millisecondsSince;

// --- The work of the rows -------------------------------------------------------------

double readAndHashEveryFile(const std::string& vault) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(vault + "/revisions/loose"))
    if (entry.is_regular_file()) paths.push_back(entry.path().string());
  return bench_floor::readAndHashMilliseconds(paths, bench_floor::threadsOfOpen());
}

vault_graph::OpenOptions openOptions(bool lean) {
  vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
  // VD_GRAPH_TIMING=1 prints the stage timings of every open.
  options.timing = std::getenv("VD_GRAPH_TIMING") != nullptr;
  options.lean = lean;
  return options;
}

// The time of one open. With `keep`, the graph stays there, so that what it
// holds counts as retained.
double timedOpen(const std::string& vault, const vault_graph::OpenOptions& options,
                 std::shared_ptr<VaultGraph>* keep = nullptr) {
  const auto start = std::chrono::steady_clock::now();
  std::shared_ptr<VaultGraph> graph = vault_graph::open(vault, options);
  const double ms = millisecondsSince(start);
  if (graph->isIncomplete()) throw std::runtime_error("the open came out incomplete");
  if (keep != nullptr) *keep = std::move(graph);
  return ms;
}

// A writer of a hard-linked copy of the vault, warmed by its first open, and
// the document it edits.
class Committer {
 public:
  Committer(const std::string& vault, std::string copy)
      : copy_(std::move(copy)),
        writer_(VaultWriter::open(copyOf(vault, copy_), copy_ + "-device", withMemo())) {
    const std::shared_ptr<VaultGraph> graph = openWithMemo();
    // A document from the middle of the vault, the same one in every run.
    const std::vector<std::string>& order = graph->storageOrder();
    for (std::size_t i = order.size() / 2; i < order.size() && documentId_.empty(); ++i) {
      const std::vector<RevisionStatePtr> heads = graph->heads(order[i]);
      if (heads.size() == 1 && heads.front()->state()["kind"] == Json("document")) {
        documentId_ = order[i];
        state_ = heads.front()->state();
        head_ = heads.front()->revisionHash();
      }
    }
    if (documentId_.empty()) throw std::runtime_error("no document to edit");
  }
  ~Committer() {
    std::error_code ignored;
    fs::remove_all(copy_, ignored);
    fs::remove_all(copy_ + "-device", ignored);
  }

  // Mean time of one commit over `count` commits. The head to edit comes
  // from the materialized copy the last commit wrote (as an editor reads
  // it), so that no open outside the writer's own disturbs what the writer
  // learns from the change notification; reading it is not timed.
  double commitMilliseconds(int count) {
    double total = 0;
    // The first commit is not counted: after an open outside the writer it
    // walks the revision folders. It also creates this device's replica
    // folder, which the next commit reads alone and watches from then on, so
    // every later commit learns from the change notification.
    for (int i = -1; i < count; ++i) {
      std::vector<Json> states{testkit::editBlocks(state_, 1, rng_)};
      const VaultWriter::ExpectedHeads expected{{documentId_, {head_}}};
      const auto start = std::chrono::steady_clock::now();
      writer_.beginWrite().commitSnapshots(states, expected, "edit_document");
      if (i >= 0) total += millisecondsSince(start);
      const testkit::CurrentDocument current = testkit::readCurrentDocument(copy_, documentId_);
      state_ = current.state;
      head_ = current.headRevisionHash;
    }
    return total / count;
  }

 private:
  static VaultWriter::Sources withMemo() {
    VaultWriter::Sources sources{.fileSystem = FileSystem::posix()};
    sources.memo = std::make_shared<VaultGraphMemo>();
    return sources;
  }

  static const std::string& copyOf(const std::string& vault, const std::string& copy) {
    fs::copy(vault, copy, fs::copy_options::recursive | fs::copy_options::create_hard_links);
    return copy;
  }

  std::shared_ptr<VaultGraph> openWithMemo() {
    vault_graph::OpenOptions options = openOptions(false);
    options.memo = writer_.memo();
    return vault_graph::open(writer_.vaultDirectory(), options);
  }

  std::string copy_;
  VaultWriter writer_;
  std::string documentId_;
  Json state_;
  std::string head_;
  testkit::Rng rng_{7};
};

// --- Rows -----------------------------------------------------------------------------

std::map<std::int64_t, double>& floors() {
  static std::map<std::int64_t, double> measured;
  return measured;
}

enum class Memory { None, Peak, PeakAndRetained };

void report(benchmark::State& state, const Figures& figures, std::int64_t documents, Memory memory) {
  if (!figures.ok) {
    state.SkipWithError("the row's child process failed");
    return;
  }
  state.SetIterationTime(figures.milliseconds / 1000.0);
  state.counters["ms"] = figures.milliseconds;
  const double perDocument = 1024.0 / static_cast<double>(documents);
  if (memory != Memory::None) {
    state.counters["peak_MiB"] = figures.peakMiB;
    state.counters["peak_KiB_doc"] = figures.peakMiB * perDocument;
  }
  if (memory == Memory::PeakAndRetained) {
    state.counters["retained_MiB"] = figures.retainedMiB;
    state.counters["retained_KiB_doc"] = figures.retainedMiB * perDocument;
  }
  const auto floor = floors().find(documents);
  if (floor != floors().end() && floor->second > 0)
    state.counters["x_floor"] = figures.milliseconds / floor->second;
}

void BM_Floor(benchmark::State& state) {
  const std::int64_t documents = state.range(0);
  const std::string vault = preparedVault(documents);
  Figures figures;
  // A first pass, not timed, brings the files into memory as the opens
  // find them: the largest vaults do not stay there between rows.
  for (auto _ : state)
    figures = inChild([&] { readAndHashEveryFile(vault); }, [&] { return readAndHashEveryFile(vault); });
  if (figures.ok) floors()[documents] = figures.milliseconds;
  report(state, figures, documents, Memory::None);
}

void BM_ColdOpen(benchmark::State& state) {
  const std::int64_t documents = state.range(0);
  const bool lean = state.range(1) == 1;
  const std::string vault = preparedVault(documents);
  Figures figures;
  std::shared_ptr<VaultGraph> kept;  // in the child
  for (auto _ : state)
    figures = inChild([] {}, [&] { return timedOpen(vault, openOptions(lean), &kept); });
  report(state, figures, documents, Memory::PeakAndRetained);
}

void BM_WarmOpen(benchmark::State& state) {
  const std::int64_t documents = state.range(0);
  const bool lean = state.range(1) == 1;
  const std::string vault = preparedVault(documents);
  vault_graph::OpenOptions options = openOptions(lean);
  Figures figures;
  for (auto _ : state) {
    figures = inChild(
        [&] {
          options.memo = std::make_shared<VaultGraphMemo>();
          vault_graph::open(vault, options);
        },
        [&] { return timedOpen(vault, options); });
  }
  report(state, figures, documents, Memory::Peak);
}

void cachedOpen(benchmark::State& state, bool lean) {
  const std::int64_t documents = state.range(0);
  const std::string vault = preparedVault(documents);
  vault_graph::OpenOptions options = openOptions(lean);
  options.cacheDirectory = scratchFolder(lean ? "cache" : "full-cache", documents);
  Figures figures;
  std::shared_ptr<VaultGraph> kept;  // in the child
  for (auto _ : state) {
    // An earlier process fills the cache folder.
    const Figures filled = inChild([] {}, [&] { return timedOpen(vault, options); });
    figures = filled.ok ? inChild([] {}, [&] { return timedOpen(vault, options, &kept); }) : filled;
  }
  std::error_code ignored;
  fs::remove_all(options.cacheDirectory, ignored);
  report(state, figures, documents, Memory::PeakAndRetained);
}

void BM_CachedOpen(benchmark::State& state) { cachedOpen(state, false); }
void BM_CachedLeanOpen(benchmark::State& state) { cachedOpen(state, true); }

void BM_Commit(benchmark::State& state) {
  const std::int64_t documents = state.range(0);
  const std::string vault = preparedVault(documents);
  const std::string copy = scratchFolder("commit", documents);
  Figures figures;
  for (auto _ : state) {
    std::unique_ptr<Committer> committer;
    figures = inChild([&] { committer = std::make_unique<Committer>(vault, copy); },
                      [&] {
                        const double ms = committer->commitMilliseconds(kCommits);
                        committer.reset();
                        return ms;
                      });
  }
  std::error_code ignored;  // left behind by a child that failed
  fs::remove_all(copy, ignored);
  fs::remove_all(copy + "-device", ignored);
  report(state, figures, documents, Memory::None);
}

// Each size's floor comes first, so that the rows after it can be put in
// proportion to it.
void registerRows(bool large) {
  const auto row = [](const char* name, void (*body)(benchmark::State&), std::vector<std::int64_t> args,
                      std::vector<std::string> argNames) {
    benchmark::RegisterBenchmark(name, body)
        ->Args(args)
        ->ArgNames(argNames)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  };
  std::vector<std::int64_t> sizes{1'000, 10'000};
  if (large) sizes.insert(sizes.end(), {50'000, 100'000});
  for (const std::int64_t documents : sizes) {
    const bool full = documents <= kLargestFullSize;
    row("BM_Floor", BM_Floor, {documents}, {"documents"});
    if (full) row("BM_Commit", BM_Commit, {documents}, {"documents"});
    for (const std::int64_t lean : {0, 1}) {
      if (lean == 0 && !full) continue;
      row("BM_ColdOpen", BM_ColdOpen, {documents, lean}, {"documents", "lean"});
      row("BM_WarmOpen", BM_WarmOpen, {documents, lean}, {"documents", "lean"});
    }
    if (full) row("BM_CachedOpen", BM_CachedOpen, {documents}, {"documents"});
    row("BM_CachedLeanOpen", BM_CachedLeanOpen, {documents}, {"documents"});
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--prepare") == 0) {
    preparedVault(std::stoll(argv[2]));
    return 0;
  }
  registerRows(vardle::bench_flags::takeLargeFlag(argc, argv));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
