// The ranked search on the index of a generated vault of 10,000 documents
// (with --large also 50,000), per query class, beside a floor measured in
// the same run on the same index: the same text's full-text MATCH ranked by
// bm25 over the newest 4000 matching blocks, with its snippet, LIMIT 20.
//
//   BM_Search/<class>/<documents>   counters p50_ms, p95_ms (the search),
//                                   floor_p50_ms, x_floor (p50 over the
//                                   floor's p50); targets: at most 2x, typo
//                                   queries at most 4x (their floor is the
//                                   intended word's); for typo queries
//                                   also the vocabulary rows the correction's
//                                   candidate queries read (vocab_rows, at
//                                   most 20,000 per word)
//   BM_CorrectSpelling_Uncorrectable/<documents>
//                                   a word no vocabulary term is near,
//                                   beside the bounded edit distance to every
//                                   vocabulary term held in memory (x_floor)
//
// Classes: exact title, title prefix, common word, rare word, typo, person
// name, text with a filter. Indexes are built once into /tmp (named by the
// document count) and reused.
//
// Measured (p50 x_floor at 10,000 / 50,000 documents, Release, shared
// machine): exact title 1.97 / 1.42, title prefix 2.85 / 1.61, common word
// 0.03 / 0.02, typo 0.56 / 1.24, text with a filter 0.04 / 0.02; rare word
// 23 / 71 and person name 35 / 107: those texts fill no early stage, so the
// search reaches the word-prefix scan of every title (a LIKE with a leading
// wildcard, about 2 ms per 10,000 titles), which no index answers, while
// their floor finds a handful of blocks in 0.1 ms. The correction of an
// uncorrectable word: 1.5 / 1.2 times a bounded distance to every term of the
// vocabulary in memory.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "index/search_bench_index.h"
#include "large_flag.h"
#include "vardle_domain/utf16.h"
#include "vardle_index/document_rows.h"
#include "vardle_index/entity_rows.h"
#include "vardle_index/pdf_text.h"
#include "vardle_index/ranked_search.h"
#include "vardle_index/search_index.h"
#include "vardle_index/search_spelling.h"
#include "vardle_index/search_words.h"
#include "vardle_index/vault_aliases.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/writer_sources.h"

namespace {

using namespace vardle;
using vardle::search_bench::firstColumn;
using vardle::search_bench::searchBenchIndex;
using SearchClock = std::chrono::steady_clock;

constexpr int kQueriesPerClass = 20;
constexpr int kRepeats = 3;

// Words of the vocabulary with one letter replaced, not themselves terms,
// and the words they came from.
std::pair<std::vector<std::string>, std::vector<std::string>> typoTexts(db::Connection& connection) {
  std::vector<std::string> texts;
  std::vector<std::string> originals;
  db::Statement known = connection.prepare("SELECT 1 FROM indexed_vocab WHERE term = ?");
  for (std::string word :
       firstColumn(connection,
                   "SELECT term FROM indexed_vocab WHERE length(term) BETWEEN 7 AND 10 AND term "
                   "GLOB '[a-z]*' AND term NOT GLOB '*[^a-z]*' ORDER BY doc DESC LIMIT 200")) {
    const std::string original = word;
    word[word.size() / 2] = word[word.size() / 2] == 'q' ? 'x' : 'q';
    known.reset();
    known.bind(1, word);
    if (!known.step()) {
      texts.push_back(word);
      originals.push_back(original);
    }
    if (texts.size() == kQueriesPerClass) break;
  }
  return {texts, originals};
}

struct QueryClass {
  std::string name;
  std::vector<std::string> texts;
  search_query::SearchFilterPtr filter;
  // The texts of the floor when not the same (a typo's intended word).
  std::vector<std::string> floorTexts = {};
};

std::vector<QueryClass> queryClasses(db::Connection& connection) {
  const std::string limit = " LIMIT " + std::to_string(kQueriesPerClass);
  std::vector<QueryClass> classes;
  classes.push_back({"exact_title",
                     firstColumn(connection,
                                 "SELECT title FROM indexed_documents WHERE title <> '' "
                                 "ORDER BY document_id" +
                                     limit),
                     nullptr});
  classes.push_back({"title_prefix",
                     firstColumn(connection,
                                 "SELECT substr(title_key, 1, 4) FROM indexed_documents WHERE "
                                 "length(title_key) > 5 ORDER BY document_id DESC" +
                                     limit),
                     nullptr});
  classes.push_back({"common_word",
                     firstColumn(connection,
                                 "SELECT term FROM indexed_blocks_vocab WHERE length(term) > 3 ORDER BY doc "
                                 "DESC" +
                                     limit),
                     nullptr});
  classes.push_back({"rare_word",
                     firstColumn(connection,
                                 "SELECT term FROM indexed_blocks_vocab WHERE doc = 1 AND "
                                 "length(term) > 4 ORDER BY term" +
                                     limit),
                     nullptr});
  const auto [typos, intended] = typoTexts(connection);
  classes.push_back({"typo", typos, nullptr, intended});
  classes.push_back({"person_name",
                     firstColumn(connection, "SELECT name FROM indexed_entities ORDER BY entity_id" + limit),
                     nullptr});
  const std::string type = firstColumn(connection,
                                       "SELECT document_type FROM indexed_documents GROUP BY "
                                       "document_type ORDER BY count(*) DESC LIMIT 1")
                               .at(0);
  classes.push_back({"with_filter", classes[2].texts,
                     std::make_shared<search_query::SearchDocumentTypes>(std::vector<std::string>{type})});
  return classes;
}

// The floor of one text: its MATCH over the newest 4000 matching blocks,
// ranked by bm25, with the snippet, LIMIT 20.
void floorQuery(db::Connection& connection, const std::string& text) {
  db::Statement rows = connection.prepare(
      "SELECT document_id, block_id, snippet(indexed_blocks, 2, '[', ']', '...', 12) FROM indexed_blocks "
      "WHERE "
      "indexed_blocks MATCH ?1 AND rowid >= coalesce((SELECT min(rowid) FROM (SELECT rowid FROM "
      "indexed_blocks "
      "WHERE indexed_blocks MATCH ?1 ORDER BY rowid DESC LIMIT 4000)), 0) ORDER BY bm25(indexed_blocks) "
      "LIMIT 20");
  rows.bind(1, search_index::literalExpression(text));
  while (rows.step())
    benchmark::DoNotOptimize(rows.text(2));
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, std::size_t(share * double(values.size())))];
}

// Milliseconds of each text's best of kRepeats runs.
std::vector<double> timesOf(const std::vector<std::string>& texts,
                            const std::function<void(const std::string&)>& work) {
  std::vector<double> times;
  for (const std::string& text : texts) {
    double best = 1e9;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
      const auto start = SearchClock::now();
      work(text);
      best = std::min(best, std::chrono::duration<double, std::milli>(SearchClock::now() - start).count());
    }
    times.push_back(best);
  }
  return times;
}

// Vocabulary rows the correction's candidate queries of `text` read.
std::int64_t candidateRows(db::Connection& connection, const std::string& text) {
  std::int64_t rows = 0;
  for (const std::string& word : search_index::foldSearchWords(text)) {
    const auto length = std::int64_t(utf16::length(word));
    if (length < 4) continue;
    const int bound = length > 6 ? 2 : 1;
    const std::vector<std::string> pieces = search_index::spellingPieces(word, bound);
    std::string sql =
        "SELECT count(*) FROM (SELECT 1 FROM indexed_vocab WHERE length(term) BETWEEN ? AND ? AND (";
    for (std::size_t piece = 0; piece < pieces.size(); ++piece)
      sql += piece == 0 ? "instr(term, ?) > 0" : " OR instr(term, ?) > 0";
    sql += ") LIMIT 20000)";
    db::Statement count = connection.prepare(sql);
    count.bind(1, length - bound).bind(2, length + bound);
    for (std::size_t piece = 0; piece < pieces.size(); ++piece)
      count.bind(int(piece) + 3, pieces[piece]);
    count.step();
    rows += count.integer(0);
  }
  return rows;
}

void BM_Search(benchmark::State& state, int documents, std::size_t classIndex) {
  search_index::SearchIndex index(searchBenchIndex(documents), db::OpenMode::readOnly,
                                  search_index::SearchIndex::InCallingThread{});
  db::Connection& connection = index.connection();
  const QueryClass query = queryClasses(connection).at(classIndex);
  std::vector<double> searchTimes, floorTimes;
  std::int64_t vocabularyRows = 0;
  for (auto _ : state) {
    searchTimes = timesOf(query.texts, [&](const std::string& text) {
      benchmark::DoNotOptimize(search_index::rankedSearch(connection, text, {.filter = query.filter}));
    });
    floorTimes = timesOf(query.floorTexts.empty() ? query.texts : query.floorTexts,
                         [&](const std::string& text) { floorQuery(connection, text); });
  }
  for (const std::string& text : query.texts)
    vocabularyRows = std::max(vocabularyRows, candidateRows(connection, text));
  const double floor = percentile(floorTimes, 0.5);
  state.counters["p50_ms"] = percentile(searchTimes, 0.5);
  state.counters["p95_ms"] = percentile(searchTimes, 0.95);
  state.counters["floor_p50_ms"] = floor;
  state.counters["x_floor"] = floor > 0 ? percentile(searchTimes, 0.5) / floor : 0;
  state.counters["queries"] = double(query.texts.size());
  if (query.name == "typo") state.counters["vocab_rows"] = double(vocabularyRows);
}

void BM_CorrectSpelling_Uncorrectable(benchmark::State& state, int documents) {
  search_index::SearchIndex index(searchBenchIndex(documents), db::OpenMode::readOnly,
                                  search_index::SearchIndex::InCallingThread{});
  db::Connection& connection = index.connection();
  const std::vector<std::string> vocabulary = firstColumn(connection, "SELECT term FROM indexed_vocab");
  const std::vector<std::string> words{"qxzvbnmk", "zzqxwvyj", "xqjzkvwp", "wqxzjkvb"};
  std::vector<double> corrected, brute;
  for (auto _ : state) {
    corrected = timesOf(words, [&](const std::string& word) {
      benchmark::DoNotOptimize(search_index::correctSpelling(connection, word));
    });
    brute = timesOf(words, [&](const std::string& word) {
      std::size_t near = 0;
      for (const std::string& term : vocabulary)
        near += search_index::boundedEditDistance(word, term, 2) <= 2 ? 1 : 0;
      benchmark::DoNotOptimize(near);
    });
  }
  const double floor = percentile(brute, 0.5);
  state.counters["p50_ms"] = percentile(corrected, 0.5);
  state.counters["brute_p50_ms"] = floor;
  state.counters["x_floor"] = floor > 0 ? percentile(corrected, 0.5) / floor : 0;
  state.counters["vocabulary"] = double(vocabulary.size());
}

void registerSearchRows(bool large) {
  static const std::vector<std::string> names{"exact_title", "title_prefix", "common_word", "rare_word",
                                              "typo",        "person_name",  "with_filter"};
  std::vector<int> sizes{10'000};
  if (large) sizes.push_back(50'000);
  for (const int documents : sizes) {
    for (std::size_t at = 0; at < names.size(); ++at)
      benchmark::RegisterBenchmark(
          ("BM_Search/" + names[at] + "/" + std::to_string(documents)).c_str(),
          [documents, at](benchmark::State& state) { BM_Search(state, documents, at); })
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        ("BM_CorrectSpelling_Uncorrectable/" + std::to_string(documents)).c_str(),
        [documents](benchmark::State& state) { BM_CorrectSpelling_Uncorrectable(state, documents); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerSearchRows(vardle::bench_flags::takeLargeFlag(argc, argv));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
