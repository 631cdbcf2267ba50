// The full index build, each row beside a floor measured in the same run
// (counter `x_floor`):
//   BM_IndexBuild_Floor       the lean graph open of the 10,000-document
//                             bench vault (its cache in a fresh folder, as a
//                             first build has it) plus the visible text of
//                             every block of its live documents inserted
//                             into a bare FTS5 table with the index's
//                             tokenizer, each with its row-map row, in one
//                             transaction with the journal off (and the
//                             build's page cache of 64 MiB)
//   BM_IndexBuild             rebuildSearchIndex of that vault into a fresh
//                             index folder (target: at most 1.5x the floor)
//   BM_IndexBuild_Growth      the build of a 1,000- and of the 10,000-
//                             document vault, each in a child process: time
//                             and peak resident size per document, and their
//                             ratio 10,000 to 1,000 (`x_time_per_document`,
//                             `x_peak_per_document`; target: each at most
//                             1.2)
//   BM_Publish_Floor          a file of the prepared index's size flushed and
//                             renamed over another
//   BM_Publish                publishSearchIndex of a prepared index of the
//                             1,000-document vault (target: at most 1.5x
//                             the floor)
//   BM_IndexBuild_BusyShare   the build of the 1,000-document vault with the
//                             token's busy marker kept fresh: the build
//                             thread's CPU time over its wall time
//                             (`core_share`; target: at most 0.55)

#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "large_vault.h"
#include "measured_child.h"
#include "vardle_domain/term_annotations.h"
#include "vardle_index/db/sqlite.h"
#include "vardle_index/index_build_service.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/vault_fixture.h"

namespace {

using namespace vardle;
namespace fs = std::filesystem;
using BuildClock = std::chrono::steady_clock;

constexpr int kSmallDocuments = 1000;

std::map<std::string, double>& buildFloors() {
  static std::map<std::string, double> floors;
  return floors;
}

void reportAgainst(benchmark::State& state, const std::string& floor, double seconds) {
  const double perIteration = seconds / double(state.iterations());
  state.counters["ms"] = perIteration * 1000;
  const auto found = buildFloors().find(floor);
  if (found != buildFloors().end() && found->second > 0)
    state.counters["x_floor"] = perIteration / found->second;
}

// The bench vault of 1,000 documents, edited as the large one, made once, in
// a child of its own so that the generator's memory stays out of this
// process's heap.
const std::string& smallVault() {
  static const std::string directory = [] {
    const std::string folder = "/tmp/qavro-bench-index-build-d" + std::to_string(kSmallDocuments) + "-e" +
                               std::to_string(bench_vault::kEditsPerDocument) + "-s" +
                               std::to_string(bench_vault::kSnapshotEvery) + bench_vault::kFilesVersion;
    if (!fs::exists(folder + "/.complete"))
      measured_child::apart(
          [&] {
            testkit::writeEditedVault(folder, kSmallDocuments, bench_vault::kEditsPerDocument,
                                      bench_vault::kSnapshotEvery);
          },
          "the small vault could not be generated");
    return folder;
  }();
  return directory;
}

search_index::IndexBuildSources benchSources() {
  search_index::IndexBuildSources sources;
  sources.pdf = search_index::noPdfProgram();
  return sources;
}

double buildSeconds(const std::string& vault) {
  testkit::ScratchDirectory folder;
  return measured_child::secondsOf([&] {
    search_index::rebuildSearchIndex(vault, folder / "index", false, std::nullopt, nullptr, benchSources());
  });
}

// First of the rows: its children are forked before this process runs any
// thread of its own or lists the large vault's files.
void BM_IndexBuild_Growth(benchmark::State& state) {
  const std::string& small = smallVault();
  const std::string large = bench_vault::benchVaultDirectoryIn("/tmp/qavro-bench-graph-open");
  const auto perDocument = [](const std::string& vault, int documents) {
    testkit::ScratchDirectory folder;
    const measured_child::Figures figures =
        measured_child::inChild([] {}, [&] { return 1000 * buildSeconds(vault); });
    (void)folder;
    return std::make_pair(figures.milliseconds / documents, figures.peakMiB / documents);
  };
  std::pair<double, double> smallFigures;
  std::pair<double, double> largeFigures;
  for (auto _ : state) {
    smallFigures = perDocument(small, kSmallDocuments);
    largeFigures = perDocument(large, bench_vault::kDocuments);
  }
  state.counters["ms_per_document_1000"] = smallFigures.first;
  state.counters["ms_per_document_10000"] = largeFigures.first;
  state.counters["kib_per_document_1000"] = smallFigures.second * 1024;
  state.counters["kib_per_document_10000"] = largeFigures.second * 1024;
  if (smallFigures.first > 0) state.counters["x_time_per_document"] = largeFigures.first / smallFigures.first;
  if (smallFigures.second > 0)
    state.counters["x_peak_per_document"] = largeFigures.second / smallFigures.second;
}
BENCHMARK(BM_IndexBuild_Growth)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_IndexBuild_Floor(benchmark::State& state) {
  const std::string& vault = bench_vault::graphOpenVault().directory;
  double seconds = 0;
  std::int64_t blocks = 0;
  for (auto _ : state) {
    testkit::ScratchDirectory folder;
    seconds += measured_child::secondsOf([&] {
      vault_graph::OpenOptions options{.fileSystem = FileSystem::posix()};
      options.cacheDirectory = folder / "graph-cache";
      options.lean = true;
      const std::shared_ptr<VaultGraph> graph = vault_graph::open(vault, options);
      db::Connection connection(folder / "floor.sqlite", db::OpenMode::createIfMissing);
      connection.execute(
          "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -65536;"
          "CREATE VIRTUAL TABLE blocks USING fts5(document_id UNINDEXED, body, tokenize = 'unicode61 "
          "remove_diacritics 2');"
          "CREATE TABLE block_rows (fts_rowid INTEGER NOT NULL PRIMARY KEY, document_id TEXT NOT NULL)");
      db::Transaction transaction(connection);
      db::Statement row = connection.prepare("INSERT INTO block_rows (document_id) VALUES (?)");
      db::Statement body = connection.prepare(
          "INSERT INTO blocks (rowid, document_id, body) VALUES (last_insert_rowid(), ?, ?)");
      blocks = 0;
      for (const std::string& objectId : graph->bulkOrder()) {
        const std::vector<RevisionStatePtr> heads = graph->heads(objectId);
        if (heads.size() != 1) continue;
        const Json aggregate = heads.front()->state();
        if (aggregate["kind"] == Json("document") && aggregate["deletedAt"].isNull()) {
          for (const auto& [blockId, block] : aggregate["data"]["blocksById"].asObject()) {
            (void)blockId;
            const std::string text = term_annotations::visibleBlockText(block);
            if (text.empty()) continue;
            row.reset();
            row.bindAll(objectId).run();
            body.reset();
            body.bindAll(objectId, text).run();
            ++blocks;
          }
        }
        heads.front()->release();
      }
      transaction.commit();
    });
  }
  state.counters["blocks"] = double(blocks);
  buildFloors()["build"] = seconds / double(state.iterations());
  reportAgainst(state, "", seconds);
}
BENCHMARK(BM_IndexBuild_Floor)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_IndexBuild(benchmark::State& state) {
  const std::string& vault = bench_vault::graphOpenVault().directory;
  double seconds = 0;
  for (auto _ : state)
    seconds += buildSeconds(vault);
  reportAgainst(state, "build", seconds);
}
BENCHMARK(BM_IndexBuild)->Unit(benchmark::kMillisecond)->Iterations(2);

// A prepared index of the small vault, kept for the publishing rows.
const std::string& preparedIndex() {
  static testkit::ScratchDirectory* const folder = new testkit::ScratchDirectory();
  static const std::string file = [] {
    search_index::rebuildSearchIndex(smallVault(), folder->path(), false, std::nullopt, nullptr,
                                     benchSources());
    return *folder / search_index::kPreparedIndexFile;
  }();
  return file;
}

void BM_Publish_Floor(benchmark::State& state) {
  const std::string& prepared = preparedIndex();
  testkit::ScratchDirectory folder;
  double seconds = 0;
  for (auto _ : state) {
    fs::copy_file(prepared, folder / "next", fs::copy_options::overwrite_existing);
    fs::copy_file(prepared, folder / "current", fs::copy_options::overwrite_existing);
    seconds += measured_child::secondsOf([&] {
      FileSystem& files = *FileSystem::posix();
      files.flushExistingFile(folder / "next");
      files.renameReplacing(folder / "next", folder / "current");
    });
  }
  state.counters["bytes"] = double(fs::file_size(prepared));
  buildFloors()["publish"] = seconds / double(state.iterations());
  reportAgainst(state, "", seconds);
}
BENCHMARK(BM_Publish_Floor)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Publish(benchmark::State& state) {
  const std::string& prepared = preparedIndex();
  testkit::ScratchDirectory folder;
  double seconds = 0;
  for (auto _ : state) {
    fs::copy_file(prepared, folder / search_index::kPreparedIndexFile, fs::copy_options::overwrite_existing);
    fs::copy_file(prepared, folder / search_index::kPublishedIndexFile, fs::copy_options::overwrite_existing);
    seconds += measured_child::secondsOf(
        [&] { search_index::publishSearchIndex(folder.path(), *FileSystem::posix()); });
  }
  reportAgainst(state, "publish", seconds);
}
BENCHMARK(BM_Publish)->Unit(benchmark::kMillisecond)->Iterations(20);

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void BM_IndexBuild_BusyShare(benchmark::State& state) {
  const std::string& vault = smallVault();
  double share = 0;
  for (auto _ : state) {
    testkit::ScratchDirectory folder;
    const CancelToken token =
        CancelToken::inside(folder.path(), "build", {.fileSystem = FileSystem::posix()});
    std::atomic<bool> building{true};
    token.markBusy();
    std::thread user([&] {
      while (building) {
        token.markBusy();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
    });
    const double cpuBefore = threadCpuSeconds();
    const auto wallBefore = BuildClock::now();
    search_index::rebuildSearchIndex(vault, folder / "index", false, token, nullptr, benchSources());
    const double wall = std::chrono::duration<double>(BuildClock::now() - wallBefore).count();
    share = (threadCpuSeconds() - cpuBefore) / wall;
    building = false;
    user.join();
  }
  state.counters["core_share"] = share;
}
BENCHMARK(BM_IndexBuild_BusyShare)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
