// The global search beside the index it asks, each ratio to a floor
// measured in the same run:
//
//   BM_GlobalSearchToResults/<class>   from the end of the 180 ms pause to
//                                      the hits in the results state (the
//                                      search, the ranking with a context and
//                                      recency, the publication), beside
//                                      SearchIndex::search of the same text
//                                      with limit 50 on the same index;
//                                      target: x_floor at most 1.2
//   BM_RankSearchHits                  rankSearchHits of 50 hits (mixed
//                                      tiers, a context, 300 opened
//                                      documents) beside a copy of the hits
//                                      stably sorted by tier alone; target:
//                                      x_floor at most 3
//
// The index is the generated vault of 10,000 documents of the search bench
// (bench/index/search_bench_index.h), built once into /tmp.
//
// Measured (Release, shared machine; p50 x_floor, two runs): exact
// title 1.02 (one run), title prefix 1.03 to 1.13, common word 1.07 to 1.10; ranking
// 50 hits 0.60 to 0.90 (10 to 15 us beside 17 us: the floor copies the hits,
// the ranking sorts small keys and copies each hit once).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "desktop_search/global_search_pipeline.h"
#include "desktop_search/search_ranking.h"
#include "index/search_bench_index.h"

namespace {

using namespace vardle;
using qavro::search::GlobalSearchHooks;
using qavro::search::GlobalSearchModel;
using qavro::search::GlobalSearchPipeline;
using qavro::search::search_ranking::rankSearchHits;
using qavro::search::search_ranking::searchTier;
using search_bench::firstColumn;
using search_index::SearchHit;
using BenchClock = std::chrono::steady_clock;

constexpr int kBenchDocuments = 10'000;
constexpr int kTextsPerClass = 20;
constexpr int kRepeats = 3;

struct TextClass {
  const char* name;
  std::string sql;
};

const std::vector<TextClass>& textClasses() {
  const std::string limit = " LIMIT " + std::to_string(kTextsPerClass);
  static const std::vector<TextClass> classes{
      {"exact_title", "SELECT title FROM indexed_documents WHERE title <> '' ORDER BY document_id" + limit},
      {"title_prefix",
       "SELECT substr(title_key, 1, 4) FROM indexed_documents WHERE length(title_key) > 5 ORDER BY "
       "document_id "
       "DESC" +
           limit},
      {"common_word",
       "SELECT term FROM indexed_blocks_vocab WHERE length(term) > 3 ORDER BY doc DESC" + limit},
  };
  return classes;
}

using search_bench::medianOf;

// The single shot of the pause, fired by hand.
struct HeldTimer {
  std::function<void()> fire;
};

void BM_GlobalSearchToResults(benchmark::State& state, std::size_t classIndex) {
  const std::string file = search_bench::searchBenchIndex(kBenchDocuments);
  auto index = std::make_shared<search_index::SearchIndex>(file, db::OpenMode::readOnly,
                                                           search_index::SearchIndex::InCallingThread{});
  const std::vector<std::string> texts = firstColumn(index->connection(), textClasses()[classIndex].sql);

  qavro::state::Container container;
  container.notifier(qavro::search::search_index_state::searchIndexProvider).set(index);
  GlobalSearchModel model(container, {});
  HeldTimer timer;
  // A context project and recently opened documents, as the window ranks.
  std::map<std::string, std::int64_t> openedAt;
  for (const std::string& id : firstColumn(index->connection(),
                                           "SELECT document_id FROM indexed_documents ORDER BY document_id "
                                           "LIMIT 300"))
    openedAt[id] = static_cast<std::int64_t>(openedAt.size());
  GlobalSearchHooks hooks;
  hooks.model = &model;
  hooks.container = &container;
  hooks.startTimer = [&](std::chrono::milliseconds, std::function<void()> fire) {
    timer.fire = std::move(fire);
    return std::uint64_t{1};
  };
  hooks.cancelTimer = [&](std::uint64_t) { timer.fire = nullptr; };
  hooks.rankHits = [&](std::vector<SearchHit> hits) {
    return rankSearchHits(hits, {"bench-project"}, openedAt, [](const std::string& id) {
      return id.back() == '7' ? std::set<std::string>{"bench-project"} : std::set<std::string>{};
    });
  };
  GlobalSearchPipeline pipeline(std::move(hooks));

  std::vector<double> pipelineTimes, floorTimes;
  for (auto _ : state) {
    pipelineTimes.clear();
    floorTimes.clear();
    for (const std::string& text : texts) {
      double bestPipeline = 1e9, bestFloor = 1e9;
      for (int repeat = 0; repeat < kRepeats; ++repeat) {
        pipeline.query(text);
        auto fire = std::move(timer.fire);
        const auto start = BenchClock::now();
        fire();
        bestPipeline = std::min(bestPipeline,
                                std::chrono::duration<double, std::milli>(BenchClock::now() - start).count());
        benchmark::DoNotOptimize(model.results().hits().size());

        bestFloor = std::min(
            bestFloor, search_bench::searchMilliseconds(*index, text, qavro::search::kGlobalSearchLimit));
      }
      pipelineTimes.push_back(bestPipeline);
      floorTimes.push_back(bestFloor);
    }
  }
  const double floor = medianOf(floorTimes);
  state.counters["p50_ms"] = medianOf(pipelineTimes);
  state.counters["floor_p50_ms"] = floor;
  state.counters["x_floor"] = floor > 0 ? medianOf(pipelineTimes) / floor : 0;
  state.counters["texts"] = double(texts.size());
}

std::vector<SearchHit> benchHits() {
  const std::vector<std::string> reasons{"title_exact",  "term_alias",  "title_prefix", "title_word_prefix",
                                         "body_literal", "body_prefix", "body_fuzzy",   "filter"};
  std::mt19937 random(11);
  std::vector<SearchHit> hits;
  for (int i = 0; i < 50; ++i) {
    SearchHit hit;
    hit.documentId = testkit::numberedId(int(random() % 400));
    hit.title = "Titel " + std::to_string(i);
    hit.documentType = "note";
    hit.reason = reasons[random() % reasons.size()];
    hit.blockId = testkit::numberedId(5000 + i);
    hit.excerpt = "Ein Auszug mit [[Treffer]] im Text, lang genug für eine echte Zeile " + std::to_string(i);
    hits.push_back(std::move(hit));
  }
  return hits;
}

void BM_RankSearchHits(benchmark::State& state) {
  const std::vector<SearchHit> hits = benchHits();
  std::map<std::string, std::int64_t> openedAt;
  for (int n = 0; n < 300; ++n)
    openedAt[testkit::numberedId(n)] = n * 1000;
  std::map<std::string, std::set<std::string>> projects;
  for (const SearchHit& hit : hits)
    projects[hit.documentId] =
        hit.documentId.back() % 3 == 0 ? std::set<std::string>{"p1", "p2"} : std::set<std::string>{"p3"};
  const std::set<std::string> context{"p2"};
  const auto projectsOf = [&](const std::string& id) { return projects.at(id); };

  constexpr int kRounds = 2000;
  double ranked = 0, floor = 0;
  for (auto _ : state) {
    auto start = BenchClock::now();
    for (int round = 0; round < kRounds; ++round)
      benchmark::DoNotOptimize(rankSearchHits(hits, context, openedAt, projectsOf));
    ranked = std::chrono::duration<double, std::micro>(BenchClock::now() - start).count() / kRounds;
    start = BenchClock::now();
    for (int round = 0; round < kRounds; ++round) {
      std::vector<SearchHit> copy = hits;
      std::stable_sort(copy.begin(), copy.end(),
                       [](const SearchHit& a, const SearchHit& b) { return searchTier(a) < searchTier(b); });
      benchmark::DoNotOptimize(copy);
    }
    floor = std::chrono::duration<double, std::micro>(BenchClock::now() - start).count() / kRounds;
  }
  state.counters["rank_us"] = ranked;
  state.counters["floor_us"] = floor;
  state.counters["x_floor"] = floor > 0 ? ranked / floor : 0;
}

void registerRows() {
  for (std::size_t classIndex = 0; classIndex < textClasses().size(); ++classIndex)
    benchmark::RegisterBenchmark(
        (std::string("BM_GlobalSearchToResults/") + textClasses()[classIndex].name).c_str(),
        [classIndex](benchmark::State& state) { BM_GlobalSearchToResults(state, classIndex); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_RankSearchHits", BM_RankSearchHits)->Iterations(3);
}

const bool registered = (registerRows(), true);

}  // namespace
