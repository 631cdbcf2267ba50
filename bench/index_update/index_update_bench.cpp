// Index updates after edits, each row beside the full build of the same
// vault in the same run (counter `x_floor`). The vault is a copy of the
// 10,000-document, 100,000-transaction bench vault (large_vault.h); its
// index is built and published first, and the vault worker's memo is warm
// (one "index" answered before), as after the first save of a session.
//   BM_IndexUpdate_FullBuild      floor: rebuildSearchIndex of the vault into
//                                 a fresh folder
//   BM_IndexUpdate_OneEdit        the vault worker's "index" after one block
//                                 of one document was edited: graph open
//                                 through the memo plus the in-place update
//                                 (target: at most 0.01x)
//   BM_IndexUpdate_HundredEdits   the same after 100 documents were edited
//                                 (target: at most 0.1x)
//   BM_IndexUpdate_CopiedOneEdit  a build that may not update in place after
//                                 one document was edited, answered by the
//                                 copied update (its graph open included;
//                                 target: at most 0.2x)
//   BM_IndexUpdate_Growth         the one-edit "index" of a 1,000-document
//                                 vault edited alike and of the large one:
//                                 `x_growth` = large over small (target: at
//                                 most 2). With VD_INDEX_TIMING=1 each update
//                                 writes its stage line to standard error.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop_vault_worker/vault_worker_client.h"
#include "large_vault.h"
#include "measured_child.h"
#include "vardle_index/index_build_service.h"
#include "vardle_index/index_update.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_worker/event_loop.h"

namespace {

using namespace vardle;
namespace fs = std::filesystem;
using qavro::vault_worker::Arguments;
using qavro::vault_worker::Value;

constexpr int kSmallDocuments = 1000;
constexpr std::uint64_t kBenchVaultSeed = 42;  // the seed writeEditedVault writes with

double& fullBuildSeconds() {
  static double seconds = 0;
  return seconds;
}

void reportAgainstBuild(benchmark::State& state, double seconds) {
  state.counters["ms"] = seconds * 1000;
  if (fullBuildSeconds() > 0) state.counters["x_floor"] = seconds / fullBuildSeconds();
}

search_index::IndexBuildSources benchSources() {
  search_index::IndexBuildSources sources;
  sources.pdf = search_index::noPdfProgram();
  return sources;
}

// The vault worker on a loop of this thread.
struct BenchWorker {
  Json call(const std::string& command, Arguments arguments) {
    std::optional<worker::Outcome<Value>> answer;
    client.call(command, std::move(arguments),
                [&](worker::Outcome<Value> outcome) { answer.emplace(outcome); });
    loop.runUntil([&] { return answer.has_value(); });
    return answer->get().json();
  }

  worker::EventLoop loop;
  qavro::vault_worker::VaultWorkerClient client{loop.executor(), {.files = FileSystem::posix()}};
};

// A copy of a bench vault with its index published beside it, edited by
// transaction files of its own.
class EditableVault {
 public:
  explicit EditableVault(const std::string& source) {
    fs::copy(source, vault(), fs::copy_options::recursive);
    folder_ = std::make_unique<testkit::VaultFolder>(vault(), kBenchVaultSeed);
    vault_graph::OpenOptions options{.fileSystem = FileSystem::posix()};
    options.lean = true;
    const std::shared_ptr<VaultGraph> graph = vault_graph::open(vault(), options);
    for (const auto& [documentId, revisionHash] : graph->currentDocumentHeads()) {
      heads_[documentId] = revisionHash;
      order_.push_back(documentId);
    }
    for (std::size_t at = 0; at < order_.size() && at < 200; ++at)
      states_[order_[at]] = graph->heads(order_[at]).front()->state();
    search_index::rebuildSearchIndex(vault(), indexFolder(), false, std::nullopt, nullptr, benchSources());
    search_index::publishSearchIndex(indexFolder(), *FileSystem::posix());
    index();  // the memo warm
  }

  std::string vault() const { return scratch_ / "vault"; }
  std::string indexFolder() const { return scratch_ / "device/index"; }
  std::string cacheFolder() const { return scratch_ / "device/graph-cache"; }

  // Edits one block of each of `documents` documents, one transaction each.
  void edit(int documents) {
    for (int n = 0; n < documents; ++n) {
      const std::string id = order_[std::size_t(next_++) % std::min<std::size_t>(order_.size(), 200)];
      Json state = states_.at(id);
      Json data = state["data"];
      JsonObject blocks = data["blocksById"].asObject();
      const std::string blockId = data["rootBlockIds"][std::size_t{0}].asString();
      Json block = data["blocksById"][blockId];
      block.mutableObject().set("runs",
                                Json::array({testkit::textRun("bench edit " + std::to_string(next_))}));
      blocks.set(blockId, std::move(block));
      data.mutableObject().set("blocksById", Json(std::move(blocks)));
      state.mutableObject().set("data", std::move(data));
      state.mutableObject().set("updatedAt", folder_->nextInstant());
      const Json revision = testkit::snapshotRevision(state, {heads_.at(id)}, folder_->author());
      char transactionId[40];
      std::snprintf(transactionId, sizeof transactionId, "eeeeeeee-0000-4000-8000-%012d", next_);
      folder_->writeTransaction(testkit::makeTransaction(folder_->vaultId(), transactionId, {revision}));
      heads_[id] = revision["revisionHash"].asString();
      states_[id] = state;
    }
  }

  // The vault worker's "index"; its seconds.
  double index() {
    return measured_child::secondsOf([&] {
      const Json answer =
          worker_.call("index", {Json(vault()), Json(cacheFolder()), Json(indexFolder()), Json()});
      if (answer[std::size_t{0}] != Json(true)) throw std::runtime_error("the update declined");
    });
  }

  // A build that may not update in place, so that the copied update answers
  // (its graph open with the cache of the index folder included); the copy
  // is removed again. Its seconds.
  double copied() {
    search_index::IndexBuildSources sources = benchSources();
    sources.roads = search_index::indexUpdateRoads({});
    const double seconds = measured_child::secondsOf([&] {
      const search_index::IndexBuildReport report =
          search_index::rebuildSearchIndex(vault(), indexFolder(), false, std::nullopt, nullptr, sources);
      if (report.documents != 1) throw std::runtime_error("the copy did not answer");
    });
    fs::remove(indexFolder() + "/" + search_index::kPreparedIndexFile);
    return seconds;
  }

 private:
  testkit::ScratchDirectory scratch_;
  std::unique_ptr<testkit::VaultFolder> folder_;
  std::map<std::string, std::string> heads_;
  std::map<std::string, Json> states_;
  std::vector<std::string> order_;
  BenchWorker worker_;
  int next_ = 0;
};

EditableVault& largeVault() {
  static EditableVault* const vault = new EditableVault(bench_vault::graphOpenVault().directory);
  return *vault;
}

const std::string& smallSource() {
  static const std::string directory = [] {
    const std::string folder = "/tmp/qavro-bench-index-build-d" + std::to_string(kSmallDocuments) + "-e" +
                               std::to_string(bench_vault::kEditsPerDocument) + "-s" +
                               std::to_string(bench_vault::kSnapshotEvery) + bench_vault::kFilesVersion;
    if (!fs::exists(folder + "/.complete"))
      testkit::writeEditedVault(folder, kSmallDocuments, bench_vault::kEditsPerDocument,
                                bench_vault::kSnapshotEvery);
    return folder;
  }();
  return directory;
}

void BM_IndexUpdate_FullBuild(benchmark::State& state) {
  EditableVault& vault = largeVault();
  double seconds = 0;
  for (auto _ : state) {
    testkit::ScratchDirectory folder;
    seconds += measured_child::secondsOf([&] {
      search_index::rebuildSearchIndex(vault.vault(), folder / "index", false, std::nullopt, nullptr,
                                       benchSources());
    });
  }
  fullBuildSeconds() = seconds / double(state.iterations());
  state.counters["ms"] = fullBuildSeconds() * 1000;
}
BENCHMARK(BM_IndexUpdate_FullBuild)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_IndexUpdate_OneEdit(benchmark::State& state) {
  EditableVault& vault = largeVault();
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    vault.edit(1);
    state.ResumeTiming();
    seconds += vault.index();
  }
  reportAgainstBuild(state, seconds / double(state.iterations()));
}
BENCHMARK(BM_IndexUpdate_OneEdit)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_IndexUpdate_HundredEdits(benchmark::State& state) {
  EditableVault& vault = largeVault();
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    vault.edit(100);
    state.ResumeTiming();
    seconds += vault.index();
  }
  reportAgainstBuild(state, seconds / double(state.iterations()));
}
BENCHMARK(BM_IndexUpdate_HundredEdits)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_IndexUpdate_CopiedOneEdit(benchmark::State& state) {
  EditableVault& vault = largeVault();
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    vault.edit(1);
    state.ResumeTiming();
    seconds += vault.copied();
    state.PauseTiming();
    vault.index();  // the published index catches up
    state.ResumeTiming();
  }
  reportAgainstBuild(state, seconds / double(state.iterations()));
}
BENCHMARK(BM_IndexUpdate_CopiedOneEdit)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_IndexUpdate_Growth(benchmark::State& state) {
  EditableVault& large = largeVault();
  EditableVault small(smallSource());
  double smallSeconds = 0;
  double largeSeconds = 0;
  for (auto _ : state) {
    small.edit(1);
    smallSeconds += small.index();
    large.edit(1);
    largeSeconds += large.index();
  }
  state.counters["ms_1000"] = smallSeconds * 1000 / double(state.iterations());
  state.counters["ms_10000"] = largeSeconds * 1000 / double(state.iterations());
  if (smallSeconds > 0) state.counters["x_growth"] = largeSeconds / smallSeconds;
}
BENCHMARK(BM_IndexUpdate_Growth)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
