// The search section beside the search it shows, each ratio to a floor
// measured in the same run:
//
//   BM_GlobalResultsBuild   the view shown with a search's hits after a
//                           view without them (the rows built, laid out),
//                           beside SearchIndex::search of the same text with
//                           limit 50 on the same index; target: x_floor at
//                           most 0.5
//   BM_GlobalArrowKey       one Arrow Down over 50 shown hits: the view's
//                           rebuilds and the list's rebuilds per key
//                           (counted: 1 and 0), and its time beside the
//                           build of the whole list
//
// The index is the generated vault of 10,000 documents of the search bench
// (bench/index/search_bench_index.h), built once into /tmp; the texts are
// common words of its blocks, so every search answers 50 hits.
//
// Measured (Release, shared machine under load, one core, the build before
// and after run in turn, three runs each): while every new result built its
// rows anew, 50 hits were shown in 2.1 to 2.6 ms beside a search of 0.95 to
// 0.99 ms, x_floor 2.2 to 2.7 (median 2.6). A new result set now fills the
// rows of the one before (new texts, no new widgets): 1.0 to 1.3 ms beside
// 0.67 to 0.96 ms, x_floor 1.2 to 1.6 (median 1.3; 1.04 to 1.17 in three
// earlier runs), still above the target of 0.5. Most of what remains is
// showing the results page again after the empty result the bench shows in
// between (every row's parts get shown and laid out) and measuring the new
// texts at the rows' width; rows painted by the list itself would take that
// further. An arrow key: 1 view rebuild, 0 list rebuilds, 0.06 to 0.07 ms.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "desktop_search_views/global_search_view.h"
#include "index/search_bench_index.h"
#include "ui/ui_bench_app.h"

namespace {

using namespace vardle;
using qavro::search::GlobalSearchResults;
using qavro::search_views::GlobalSearchInputs;
using qavro::search_views::GlobalSearchSupport;
using qavro::search_views::GlobalSearchView;
using search_index::SearchHit;
using ViewBenchClock = std::chrono::steady_clock;

constexpr int kViewBenchDocuments = 10'000;

using search_bench::medianOf;

double millisSince(ViewBenchClock::time_point start) {
  return std::chrono::duration<double, std::milli>(ViewBenchClock::now() - start).count();
}

// A shown view over plain callbacks; the selection goes back into `inputs`.
struct BenchView {
  GlobalSearchInputs inputs;
  QWidget window;
  GlobalSearchView* view = nullptr;

  BenchView() {
    GlobalSearchSupport support;
    support.queryGlobalSearch = [](const std::string&) {};
    support.selectHit = [this](int index) {
      inputs.results = inputs.results.copyWith({.selectedIndex = index});
      view->present(inputs);
    };
    support.openSearchHit = [](const SearchHit&) {};
    support.hitMeta = [](const SearchHit& hit) { return hit.documentType + " · 2026-01-01"; };
    support.hitTint = [](const SearchHit&) { return std::optional<QColor>(); };
    support.semanticStatusLine = [] { return std::optional<std::string>(); };
    support.globalHasFacets = [] { return false; };
    view = new GlobalSearchView(std::move(support), &window);
    window.resize(1200, 900);
    view->resize(1200, 900);
    window.show();
    view->setQueryText("x");
    inputs.indexOpen = true;
  }

  void show(std::vector<SearchHit> hits, double* presentMs = nullptr) {
    inputs.results = GlobalSearchResults().copyWith({.hits = std::move(hits), .selectedIndex = 0});
    const auto start = std::chrono::steady_clock::now();
    view->present(inputs);
    if (presentMs)
      *presentMs =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    QApplication::sendPostedEvents();
  }
};

std::vector<std::vector<SearchHit>> searchesOf(search_index::SearchIndex& index, std::vector<double>* times) {
  std::vector<std::vector<SearchHit>> answers;
  for (const std::string& text :
       search_bench::firstColumn(index.connection(), search_bench::kFrequentWordsSql)) {
    search_index::SearchOptions options;
    options.limit = 50;
    const auto start = ViewBenchClock::now();
    index.search(text, options, [&](worker::Outcome<std::vector<SearchHit>> hits) {
      answers.push_back(hits.ok() ? hits.get() : std::vector<SearchHit>{});
    });
    if (times) times->push_back(millisSince(start));
  }
  return answers;
}

void BM_GlobalResultsBuild(benchmark::State& state) {
  qavro::bench::application();
  const std::string file = search_bench::searchBenchIndex(kViewBenchDocuments);
  search_index::SearchIndex index(file, db::OpenMode::readOnly, search_index::SearchIndex::InCallingThread{});
  BenchView bench;
  std::vector<double> buildTimes, floorTimes, presentTimes;
  double hits = 0;
  for (auto _ : state) {
    buildTimes.clear();
    floorTimes.clear();
    const std::vector<std::vector<SearchHit>> answers = searchesOf(index, &floorTimes);
    for (const std::vector<SearchHit>& answer : answers) {
      bench.show({});
      const auto start = ViewBenchClock::now();
      double present = 0;
      bench.show(answer, &present);
      buildTimes.push_back(millisSince(start));
      presentTimes.push_back(present);
      hits += double(answer.size());
    }
  }
  const double floor = medianOf(floorTimes);
  state.counters["p50_ms"] = medianOf(buildTimes);
  state.counters["present_p50_ms"] = medianOf(presentTimes);
  state.counters["floor_p50_ms"] = floor;
  state.counters["x_floor"] = floor > 0 ? medianOf(buildTimes) / floor : 0;
  state.counters["hits_per_search"] = hits / double(std::max<std::size_t>(1, buildTimes.size())) /
                                      double(std::max<benchmark::IterationCount>(1, state.iterations()));
}

void BM_GlobalArrowKey(benchmark::State& state) {
  qavro::bench::application();
  const std::string file = search_bench::searchBenchIndex(kViewBenchDocuments);
  search_index::SearchIndex index(file, db::OpenMode::readOnly, search_index::SearchIndex::InCallingThread{});
  std::vector<std::vector<SearchHit>> answers = searchesOf(index, nullptr);
  const auto fullest = std::max_element(answers.begin(), answers.end(),
                                        [](const auto& a, const auto& b) { return a.size() < b.size(); });
  BenchView bench;
  const auto buildStart = ViewBenchClock::now();
  bench.show(*fullest);
  const double build = millisSince(buildStart);
  std::vector<double> keyTimes;
  int keys = 0, views = 0, lists = 0;
  for (auto _ : state) {
    if (bench.inputs.results.selectedIndex() + 1 >= static_cast<int>(fullest->size())) bench.show(*fullest);
    const int viewsBefore = bench.view->viewBuilds(), listsBefore = bench.view->listBuilds();
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    const auto start = ViewBenchClock::now();
    bench.view->handleGlobalSearchKey(down);
    keyTimes.push_back(millisSince(start));
    views += bench.view->viewBuilds() - viewsBefore;
    lists += bench.view->listBuilds() - listsBefore;
    ++keys;
  }
  state.counters["view_builds_per_key"] = double(views) / std::max(1, keys);
  state.counters["list_builds_per_key"] = double(lists) / std::max(1, keys);
  state.counters["p50_ms"] = medianOf(keyTimes);
  state.counters["x_list_build"] = build > 0 ? medianOf(keyTimes) / build : 0;
}

}  // namespace

BENCHMARK(BM_GlobalResultsBuild)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GlobalArrowKey)->Unit(benchmark::kMillisecond)->Iterations(40);
