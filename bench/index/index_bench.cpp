// The search index's own SQL function and its background connection, each
// row beside a floor measured in the same run (counter `x_floor`):
//   BM_HasWords_InstrFloor/ascii    SELECT count(*) over 100,000 generated
//                                   ASCII titles WHERE instr(title, ?) > 0:
//                                   the floor of a scan that looks at every
//                                   title's text
//   BM_HasWords/ascii               the same scan WHERE vd_has_words(title, ?)
//                                   (target: at most 3x the floor)
//   BM_HasWords_InstrFloor/accented and BM_HasWords/accented: the same over
//                                   titles with umlauts and accents in every
//                                   other word, where the fast rejection
//                                   cannot apply (ratio reported)
//   BM_Background_Floor             1,000 small queries on a calling-thread
//                                   connection plus 1,000 empty round trips
//                                   from the caller's loop to a worker's and
//                                   back
//   BM_Background_Queries           the same 1,000 queries through a
//                                   background index, each waiting for its
//                                   answer on the caller's loop (target: at
//                                   most 1.5x the floor)

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "vardle_index/db/sqlite.h"
#include "vardle_index/search_index.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_worker/event_loop.h"
#include "vardle_worker/worker.h"

namespace {

using namespace vardle;
using Clock = std::chrono::steady_clock;

constexpr int kTitles = 100000;
constexpr int kQueries = 1000;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds per iteration of each floor row, by name.
std::map<std::string, double>& floorSeconds() {
  static std::map<std::string, double> floors;
  return floors;
}

void reportAgainstFloor(benchmark::State& state, const std::string& floor, double seconds) {
  const double perIteration = seconds / double(state.iterations());
  state.counters["ms"] = perIteration * 1000;
  const auto found = floorSeconds().find(floor);
  if (found != floorSeconds().end() && found->second > 0)
    state.counters["x_floor"] = perIteration / found->second;
}

std::string generatedWord(std::mt19937& random, bool accented) {
  static const char* const kAsciiLetters = "abcdefghijklmnopqrstuvwxyz";
  static const std::vector<std::string> kAccented = {"ä", "ö", "ü", "é", "è", "ß", "ñ", "ç"};
  std::string word;
  const int length = 3 + int(random() % 8);
  for (int i = 0; i < length; ++i) {
    if (accented && i == 1) {
      word += kAccented[random() % kAccented.size()];
    } else {
      const char letter = kAsciiLetters[random() % 26];
      word += i == 0 && random() % 2 ? char(letter - 'a' + 'A') : letter;
    }
  }
  return word;
}

// A memory database of generated titles with the index's set-up, and the
// word the queries ask for (in about one title of a hundred).
struct TitleTable {
  explicit TitleTable(bool accented) {
    search_index::setupConnection(connection);
    connection.execute("CREATE TABLE titles (title TEXT NOT NULL)");
    std::mt19937 random(accented ? 2 : 1);
    std::vector<std::string> vocabulary;
    for (int i = 0; i < 3000; ++i)
      vocabulary.push_back(generatedWord(random, accented && i % 2 == 0));
    db::inBatch(connection, [&] {
      auto insert = connection.prepare("INSERT INTO titles VALUES (?)");
      for (int i = 0; i < kTitles; ++i) {
        std::string title;
        const int words = 2 + int(random() % 6);
        for (int w = 0; w < words; ++w)
          title += (w ? " " : "") + (i % 100 == 0 && w == 1 ? std::string("Projektplan")
                                                            : vocabulary[random() % vocabulary.size()]);
        insert.reset();
        insert.bindAll(title).run();
      }
    });
  }

  std::int64_t count(std::string_view condition, std::string_view word) {
    auto query = connection.prepare("SELECT count(*) FROM titles WHERE " + std::string(condition));
    query.bindAll(word);
    query.step();
    return query.integer(0);
  }

  db::Connection connection{":memory:", db::OpenMode::createIfMissing};
};

TitleTable& titleTable(bool accented) {
  static TitleTable ascii(false);
  static TitleTable withAccents(true);
  return accented ? withAccents : ascii;
}

void scanRow(benchmark::State& state, bool floor) {
  const bool accented = state.range(0) == 1;
  TitleTable& table = titleTable(accented);
  const char* condition = floor ? "instr(title, ?) > 0" : "vd_has_words(title, ?)";
  const char* word = floor ? "Projektplan" : "projektplan";
  std::int64_t found = 0;
  const auto start = Clock::now();
  for (auto _ : state)
    found = table.count(condition, word);
  const double seconds = secondsSince(start);
  state.counters["rows_found"] = double(found);
  const std::string floorName = accented ? "instr_accented" : "instr_ascii";
  if (floor) {
    floorSeconds()[floorName] = seconds / double(state.iterations());
    state.counters["ms"] = floorSeconds()[floorName] * 1000;
  } else {
    reportAgainstFloor(state, floorName, seconds);
  }
  state.SetLabel(accented ? "accented" : "ascii");
}

void BM_HasWords_InstrFloor(benchmark::State& state) { scanRow(state, true); }
void BM_HasWords(benchmark::State& state) { scanRow(state, false); }
BENCHMARK(BM_HasWords_InstrFloor)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HasWords)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HasWords_InstrFloor)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HasWords)->Arg(1)->Unit(benchmark::kMillisecond);

// An index file of 1,000 documents for the query rows.
struct QueryFile {
  QueryFile() {
    search_index::SearchIndex index(file, db::OpenMode::createIfMissing,
                                    search_index::SearchIndex::InCallingThread{});
    db::Connection& connection = index.connection();
    db::inBatch(connection, [&] {
      auto insert = connection.prepare(
          "INSERT INTO indexed_documents (document_id, vault_id, title, title_key, document_type, "
          "state_hash, "
          "revision_hash) VALUES (?, 'vault', ?, ?, 'note', 's', 'r')");
      for (int i = 0; i < kQueries; ++i) {
        insert.reset();
        insert.bindAll("doc-" + std::to_string(i), "Title " + std::to_string(i),
                       "title " + std::to_string(i));
        insert.run();
      }
    });
  }
  testkit::ScratchDirectory scratch;
  std::filesystem::path file = scratch / "search.sqlite";
};

QueryFile& queryFile() {
  static QueryFile file;
  return file;
}

std::string smallQuery(db::Connection& connection, int i) {
  auto query = connection.prepare("SELECT title FROM indexed_documents WHERE document_id = ?");
  query.bindAll("doc-" + std::to_string(i));
  return query.step() ? query.text(0) : std::string();
}

void BM_Background_Floor(benchmark::State& state) {
  search_index::SearchIndex index(queryFile().file, db::OpenMode::existing,
                                  search_index::SearchIndex::InCallingThread{});
  db::Connection& connection = index.connection();
  worker::EventLoop caller;
  worker::Worker peer([](worker::EventLoop&) {});
  const auto start = Clock::now();
  for (auto _ : state) {
    for (int i = 0; i < kQueries; ++i)
      benchmark::DoNotOptimize(smallQuery(connection, i));
    for (int i = 0; i < kQueries; ++i) {
      bool back = false;
      peer.executor().post([replies = caller.executor(), &back] { replies.post([&back] { back = true; }); });
      caller.runUntil([&] { return back; });
    }
  }
  floorSeconds()["background"] = secondsSince(start) / double(state.iterations());
  state.counters["ms"] = floorSeconds()["background"] * 1000;
}

void BM_Background_Queries(benchmark::State& state) {
  worker::EventLoop caller;
  search_index::SearchIndex index(queryFile().file, db::OpenMode::existing,
                                  search_index::SearchIndex::InBackground{caller.executor()});
  // The connection opens on its first statement, before the timing.
  bool opened = false;
  index.run([](db::Connection& connection) { return smallQuery(connection, 0); },
            [&opened](worker::Outcome<std::string>) { opened = true; });
  caller.runUntil([&] { return opened; });
  const auto start = Clock::now();
  for (auto _ : state) {
    for (int i = 0; i < kQueries; ++i) {
      bool back = false;
      index.run([i](db::Connection& connection) { return smallQuery(connection, i); },
                [&back](worker::Outcome<std::string> outcome) {
                  benchmark::DoNotOptimize(outcome.get());
                  back = true;
                });
      caller.runUntil([&] { return back; });
    }
  }
  reportAgainstFloor(state, "background", secondsSince(start));
  index.close();
}

BENCHMARK(BM_Background_Floor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Background_Queries)->Unit(benchmark::kMillisecond);

}  // namespace
