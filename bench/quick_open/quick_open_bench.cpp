// Quick open beside the index it asks, each ratio to a floor measured in the
// same run:
//
//   BM_QuickRunOfAWord   from a text handed to the panel to its ranked hits
//                        (the search of at most 20 hits and the ranking),
//                        beside SearchIndex::search of the same text with
//                        limit 20 on the same index; target: x_floor at
//                        most 1.2
//   BM_QuickKeyBurst     ten keys typed into the panel over an index
//                        answering on its own thread: the searches started
//                        and the body's rebuilds per key while the keys
//                        arrive. /queued: the keys arrive before the panel
//                        gets a turn (target: at most 2 searches, 1 rebuild
//                        per key); /turn_between: each key is handled before
//                        the next arrives, so a search may end between two
//                        keys (recorded)
//
// The index is the generated vault of 10,000 documents of the search bench
// (bench/index/search_bench_index.h), built once into /tmp. The panel runs on
// the offscreen platform.
//
// Measured (Release, shared machine): a word 0.95 to 1.02 x_floor (0.53 to
// 0.91 ms); queued bursts 2 searches, 1 rebuild per key; with a turn between
// keys 2 searches at the median, 6 at most.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "desktop_app/ui_loop.h"
#include "desktop_host/quick_open_wiring.h"
#include "desktop_search/search_ranking.h"
#include "index/search_bench_index.h"

namespace {

using namespace vardle;
using qavro::host::QuickOpenHooks;
using qavro::host::QuickOpenPanel;
using search_index::SearchHit;
using BenchClock = std::chrono::steady_clock;

constexpr int kBenchDocuments = 10'000;
constexpr int kQuickLimit = 20;

using search_bench::medianOf;

std::vector<std::string> benchWords(db::Connection& connection) {
  return search_bench::firstColumn(connection, search_bench::kFrequentWordsSql);
}

std::vector<SearchHit> rankedAsTheWindowDoes(std::vector<SearchHit> hits) {
  return qavro::search::search_ranking::rankSearchHits(
      hits, {}, {}, [](const std::string&) { return std::set<std::string>{}; });
}

void BM_QuickRunOfAWord(benchmark::State& state) {
  const std::string file = search_bench::searchBenchIndex(kBenchDocuments);
  auto index = std::make_shared<search_index::SearchIndex>(file, db::OpenMode::readOnly,
                                                           search_index::SearchIndex::InCallingThread{});
  const std::vector<std::string> words = benchWords(index->connection());
  QWidget host;
  host.resize(900, 700);
  // The run starts where the panel asks for the text's scope, after the one
  // turn of the event loop it waits for further keys, and ends with the
  // ranking; the rebuild of the body is not part of it.
  std::optional<BenchClock::time_point> started, ranked;
  QuickOpenHooks hooks;
  hooks.index = [&] { return index; };
  hooks.scope = [&](const std::string&) -> std::optional<qavro::host::QuickScope> {
    started = BenchClock::now();
    return std::nullopt;
  };
  hooks.rank = [&](std::vector<SearchHit> hits) {
    hits = rankedAsTheWindowDoes(std::move(hits));
    ranked = BenchClock::now();
    return hits;
  };
  auto* panel = new QuickOpenPanel(std::move(hooks), &host);
  host.show();
  panel->openPanel();

  std::vector<double> runs, floors;
  for (auto _ : state) {
    runs.clear();
    floors.clear();
    for (const std::string& word : words) {
      double bestRun = 1e9, bestFloor = 1e9;
      for (int repeat = 0; repeat < 3; ++repeat) {
        started.reset();
        ranked.reset();
        panel->query(word);
        for (int turn = 0; turn < 100 && !ranked; ++turn)
          QCoreApplication::processEvents();
        if (started && ranked)
          bestRun = std::min(bestRun, std::chrono::duration<double, std::milli>(*ranked - *started).count());
        bestFloor = std::min(bestFloor, search_bench::searchMilliseconds(*index, word, kQuickLimit));
      }
      runs.push_back(bestRun);
      floors.push_back(bestFloor);
    }
  }
  const double floor = medianOf(floors);
  state.counters["p50_ms"] = medianOf(runs);
  state.counters["floor_p50_ms"] = floor;
  state.counters["x_floor"] = floor > 0 ? medianOf(runs) / floor : 0;
  state.counters["words"] = double(words.size());
  delete panel;
}

void BM_QuickKeyBurst(benchmark::State& state, bool turnBetweenKeys) {
  const std::string file = search_bench::searchBenchIndex(kBenchDocuments);
  qavro::app::UiLoop loop;
  auto index = std::make_shared<search_index::SearchIndex>(
      file, db::OpenMode::readOnly, search_index::SearchIndex::InBackground{.replies = loop.executor()});
  std::vector<std::string> words;
  {
    search_index::SearchIndex reader(file, db::OpenMode::readOnly,
                                     search_index::SearchIndex::InCallingThread{});
    words = benchWords(reader.connection());
  }
  QWidget host;
  host.resize(900, 700);
  QuickOpenHooks hooks;
  hooks.index = [&] { return index; };
  hooks.rank = rankedAsTheWindowDoes;
  auto* panel = new QuickOpenPanel(std::move(hooks), &host);
  host.show();

  std::vector<double> searches, rebuildsPerKey;
  for (auto _ : state) {
    for (const std::string& word : words) {
      panel->openPanel();
      auto* field = panel->findChild<QLineEdit*>("quick-query");
      const int searchesBefore = panel->searchesStarted();
      const int rebuildsBefore = panel->rebuilds();
      // Ten keys queued before the panel gets a turn (a burst), or each
      // handled before the next arrives (the index still busy).
      QString typed = QString::fromStdString(word + " " + word);
      typed.resize(10, QLatin1Char('e'));
      for (const QChar key : typed) {
        QCoreApplication::postEvent(field, new QKeyEvent(QEvent::KeyPress, 0, Qt::NoModifier, QString(key)));
        QCoreApplication::postEvent(field,
                                    new QKeyEvent(QEvent::KeyRelease, 0, Qt::NoModifier, QString(key)));
        if (turnBetweenKeys) QCoreApplication::processEvents();
      }
      QCoreApplication::sendPostedEvents(field);
      const int keyRebuilds = panel->rebuilds() - rebuildsBefore;
      const auto deadline = BenchClock::now() + std::chrono::seconds(10);
      while (panel->searching() && BenchClock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      searches.push_back(panel->searchesStarted() - searchesBefore);
      rebuildsPerKey.push_back(double(keyRebuilds) / double(typed.size()));
      panel->closePanel(false);
    }
  }
  state.counters["searches_max"] = *std::max_element(searches.begin(), searches.end());
  state.counters["searches_p50"] = medianOf(searches);
  state.counters["rebuilds_per_key_max"] = *std::max_element(rebuildsPerKey.begin(), rebuildsPerKey.end());
  delete panel;
}

}  // namespace

BENCHMARK(BM_QuickRunOfAWord)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_QuickKeyBurst, queued, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_QuickKeyBurst, turn_between, true)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
