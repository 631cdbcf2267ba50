// Similar passages in the home, each beside its floor in the same run, over
// the real semantic worker with the deterministic fake embedder on a vault
// of 2,000 small documents (12,000 for the sync):
// - quick open's similar hits: from the end of the 450 ms pause to the
//   completed hits handed to quick open, beside `SemanticWorker::search`
//   alone on the same store, heads and query (`x_floor`, target <= 1.2);
// - a first sync: how often its progress reached the screen per 750 ms of
//   the sync (`shown_per_750ms`, at most 1) and in all (`progress_shown`).

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop_search/semantic_home.h"
#include "fake_text_embedder.h"
#include "vardle_index/semantic/chunker.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/writer_sources.h"

namespace {

namespace fs = std::filesystem;
namespace vw = vardle::worker;
using qavro::search::SemanticHome;
using qavro::semantic::SemanticWorker;

constexpr int kHomeBenchDimensions = 64;
constexpr int kHomeBenchDocuments = 2000;
// Enough for a first sync to last several seconds.
constexpr int kHomeBenchSyncDocuments = 12000;

class HomeBench {
 public:
  explicit HomeBench(int documents) : vault_(scratch_ / "vault") {
    std::vector<vardle::Json> revisions;
    for (int n = 0; n < documents; ++n) {
      const vardle::Json state = vault_.newDocument(3);
      // A passage's own text lies closest to it: the lookups find passages.
      if (n == 7)
        query_ = vardle::semantic::chunker::chunkDocument(state["id"].asString(), state).front().text;
      revisions.push_back(vardle::testkit::snapshotRevision(state, {}, vault_.author()));
    }
    vault_.commit(std::move(revisions));
    fs::create_directories(scratch_ / "cancel");
    graph_ = vardle::testkit::openGraph(vault_.directory());
    for (const auto& [id, hash] : graph_->currentDocumentHeads())
      heads_.emplace(id, hash);
  }

  qavro::semantic::SemanticWorkerSources workerSources() {
    return {
        .loop = ui_.executor(),
        .armTimer =
            [this](vw::Duration delay, std::function<void()> fire) {
              const vw::TimerId id = ui_.postAfter(delay, [fire] { fire(); });
              return std::function<void()>([this, id] { ui_.cancelTimer(id); });
            },
        .fileSystem = vardle::FileSystem::posix(),
        .threads = &threads_,
        .openEmbedder = [this](const fs::path&) -> std::unique_ptr<vardle::semantic::TextEmbedder> {
          return std::make_unique<vardle::semantic::testing::SharedFakeTextEmbedder>(fake_);
        },
        .dimensionsOf = [](const fs::path&) -> std::optional<int> { return kHomeBenchDimensions; },
    };
  }

  // The home over a worker of its own; its timers wait for `fireTimers`.
  std::shared_ptr<SemanticHome> home(int* shown) {
    qavro::search::SemanticHomeSources sources{.cancelSources = vardle::testkit::realCancelSources()};
    sources.modelDirectory = [this]() -> std::optional<fs::path> { return fs::path(scratch_ / "model"); };
    sources.makeClient = [this](const fs::path& folder) {
      return qavro::search::semanticWorkerClient(std::make_unique<SemanticWorker>(folder, workerSources()));
    };
    sources.enabled = [] { return true; };
    sources.openVault = [this] {
      return std::optional(qavro::search::SemanticVault{vault_.directory(), vault_.vaultId(), graph_});
    };
    sources.localState = [this](const std::string&, const std::string&) { return scratch_ / "index"; };
    sources.graphCacheFor = [this](const std::string&) { return scratch_ / "graph-cache"; };
    sources.cancelFolder = [this] { return scratch_ / "cancel"; };
    sources.newUuid = [this] { return "run-" + std::to_string(++runs_); };
    sources.startTimer = [this](std::chrono::milliseconds, std::function<void()> fire) {
      timers_[++timer_] = std::move(fire);
      return timer_;
    };
    sources.cancelTimer = [this](qavro::search::SemanticHomeSources::Timer id) { timers_.erase(id); };
    sources.steadyMicros = [] {
      return std::chrono::duration_cast<std::chrono::microseconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
    sources.changed = [shown] {
      if (shown) ++*shown;
    };
    return SemanticHome::create(std::move(sources));
  }

  // Fires every pending timer now (the pauses are not measured).
  void fireTimers() {
    auto due = std::move(timers_);
    timers_.clear();
    for (auto& [id, fire] : due)
      fire();
  }
  template <typename T>
  T await(const qavro::device::AsyncResult<T>& result) {
    ui_.runUntil([&] { return result.ready(); });
    return result.get();
  }
  void awaitUntil(const std::function<bool()>& done) { ui_.runUntil(done); }

  const vardle::semantic::RevisionMap& heads() const { return heads_; }
  std::string indexFolder() const { return scratch_ / "index"; }
  const std::string& vaultId() const { return vault_.vaultId(); }
  const std::string& query() const { return query_; }
  std::string freshIndex() {
    fs::remove_all(scratch_ / "index");
    return scratch_ / "index";
  }

 private:
  vardle::testkit::ScratchDirectory scratch_;
  vardle::testkit::VaultFolder vault_;
  std::shared_ptr<const vardle::VaultGraph> graph_;
  vardle::semantic::RevisionMap heads_;
  std::string query_ = "Abschnitt";
  vw::EventLoop ui_;
  vw::JobThreads threads_;
  vardle::semantic::testing::FakeTextEmbedder fake_{kHomeBenchDimensions};
  std::map<qavro::search::SemanticHomeSources::Timer, std::function<void()>> timers_;
  qavro::search::SemanticHomeSources::Timer timer_ = 0;
  int runs_ = 0;
};

double homeBenchSeconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_QuickSimilarAfterPause(benchmark::State& state) {
  HomeBench bench(kHomeBenchDocuments);
  std::shared_ptr<SemanticHome> home = bench.home(nullptr);
  bench.await(home->runSync());
  // The floor: the worker's own round trip, on a client of its own (its
  // search matrix loaded by a first call, as the home's is below).
  SemanticWorker floor(fs::path("model"), bench.workerSources());
  bench.await(floor.search(bench.heads(), bench.indexFolder(), bench.query(), bench.vaultId()));
  bench.await(home->similarHits(bench.query(), {}));
  double subject = 0;
  double base = 0;
  int rounds = 0;
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i, ++rounds) {
      base += homeBenchSeconds([&] {
        bench.await(floor.search(bench.heads(), bench.indexFolder(), bench.query(), bench.vaultId()));
      });
      bool applied = false;
      home->scheduleQuickSimilar(bench.query(), {}, [&](SemanticHome::Hits) { applied = true; });
      subject += homeBenchSeconds([&] {
        bench.fireTimers();
        bench.awaitUntil([&] { return applied; });
      });
    }
  }
  state.counters["similar_ms"] = subject * 1000 / rounds;
  state.counters["floor_ms"] = base * 1000 / rounds;
  state.counters["x_floor"] = subject / base;
  floor.shutDown();
  home->stop();
}
BENCHMARK(BM_QuickSimilarAfterPause)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FirstSyncProgressShown(benchmark::State& state) {
  HomeBench bench(kHomeBenchSyncDocuments);
  for (auto _ : state) {
    bench.freshIndex();
    int shown = 0;
    std::shared_ptr<SemanticHome> home = bench.home(&shown);
    double seconds = homeBenchSeconds([&] { bench.await(home->runSync()); });
    // The end of the run is shown once beside the progress.
    const int progress = shown > 0 ? shown - 1 : 0;
    state.counters["sync_s"] = seconds;
    state.counters["progress_shown"] = progress;
    state.counters["shown_per_750ms"] = progress / (seconds / 0.75);
    home->stop();
  }
}
BENCHMARK(BM_FirstSyncProgressShown)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
