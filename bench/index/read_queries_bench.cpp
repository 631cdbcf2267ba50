// The index's small read queries on a bench index of 10,000 documents, each
// beside its floor measured in the same run (counter `x_floor`):
//   BM_Backlinks_Floor        the backlinks SELECT of a document with 100
//                             backlinks (half to it, half to its blocks),
//                             prepared and stepped directly
//   BM_Backlinks              backlinksForDocument of it (target: at most 2x)
//   BM_StaleCount_Floor       the document id and revision columns of every
//                             document read raw
//   BM_StaleCount             staleDocumentCount of every document, a tenth
//                             at another revision (target: at most 1.5x)
//   BM_BrowseTag_Floor        the SQL of a compiled tag filter (a tag of one
//                             document in ten) prepared and stepped
//   BM_BrowseTag              browse with that filter (target: at most 2x)
//   BM_TermSuggestions_Floor  the candidates' GROUP BY statement alone (3,000
//                             keys over 30,000 rows, 800 term aliases and
//                             entity names)
//   BM_TermSuggestions        termSuggestions (target: at most 3x)

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "vardle_index/index_reads.h"
#include "vardle_index/search_index.h"
#include "vardle_index/term_suggestions.h"
#include "vardle_testkit/scratch_directory.h"

namespace {

using namespace vardle;
using ReadsClock = std::chrono::steady_clock;

// Ids and expected row counts below derive from these sizes. Block numbers must stay below 10 and
// document numbers below 1,000,000, or the ids built by readsBlockId start to collide.
constexpr int kReadsDocuments = 10'000;
constexpr int kReadsBlocks = 5;
constexpr int kReadsCandidateKeys = 3000;

// The fixed prefix has 24 characters and the zero-padded number 12, so an id has 36 and fits the
// buffer with its terminator. readsRevision relies on that split when it cuts at 24.
std::string readsDocumentId(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}
// Gives each block a number of its own above the document numbers: block 3 of document 4242
// becomes 1,042,423. A block id therefore never equals a document id, and a reference target
// matches either a document or a block, not both.
std::string readsBlockId(int document, int block) {
  return readsDocumentId(1'000'000 + document * 10 + block);
}
// 52 letters plus the id's last 12 digits give 64 characters, and different n give different
// revisions.
std::string readsRevision(int n) { return std::string(52, 'a') + readsDocumentId(n).substr(24); }

// The document that 100 references point at.
constexpr int kReadsTarget = 4242;

// A bench index of hand-written rows, shared by all rows of this file.
struct ReadsIndex {
  // Declared before the index because the index's path is built from it. Members are destroyed in
  // reverse order, so the index goes before its folder does.
  testkit::ScratchDirectory folder;
  search_index::SearchIndex index{folder / "search.sqlite", db::OpenMode::createIfMissing,
                                  search_index::SearchIndex::InCallingThread{}};
  // The revisions handed to staleDocumentCount as the current state, filled along with the
  // document rows so that a known share of them disagrees.
  search_index::CurrentRevisions current;

  ReadsIndex() {
    db::Connection& connection = index.connection();
    // Stands before the transaction because SQLite does not change the journal mode inside one. A
    // negative cache_size counts KiB, so this allows 64 MiB of pages.
    connection.execute("PRAGMA journal_mode = OFF; PRAGMA cache_size = -65536");
    // One generator with a fixed seed feeds all the rows. Adding or removing a draw shifts every
    // later value, and with it the data the rows below are timed on.
    std::mt19937 random(7);
    // One transaction around all the inserts; without it SQLite would commit each row on its own.
    db::Transaction transaction(connection);
    db::Statement document = connection.prepare(
        "INSERT INTO indexed_documents (document_id, vault_id, title, title_key, document_type, state_hash, "
        "revision_hash, created_at, updated_at) VALUES (?, 'v', ?, lower(?), 'note', ?, ?, '', ?)");
    db::Statement tag =
        connection.prepare("INSERT INTO indexed_document_tags (document_id, tag) VALUES (?, ?)");
    db::Statement owner =
        connection.prepare("INSERT INTO indexed_block_owners (block_id, document_id) VALUES (?, ?)");
    db::Statement reference = connection.prepare(
        "INSERT INTO indexed_references (source_document_id, source_block_id, reference_id, target_id, "
        "target_kind, source_excerpt) VALUES (?, ?, ?, ?, 'document', 'Ein Auszug des Absatzes mit dem "
        "Verweis')");
    db::Statement candidate = connection.prepare(
        "INSERT INTO indexed_term_candidates (document_id, candidate_key, long_form, occurrences, block_id, "
        "start_offset, end_offset, source_excerpt, revision_hash) VALUES (?, ?, ?, ?, ?, 4, 7, 'Das ABC "
        "hilft', ?)");
    for (int i = 0; i < kReadsDocuments; ++i) {
      const std::string id = readsDocumentId(i);
      // 5,000 possible titles for 10,000 documents make equal title keys common, so the later
      // ORDER BY columns of the queries have ties to settle.
      const std::string title = "Titel " + std::to_string(random() % 5000);
      char day[32];
      // Days stop at 28 so that each month is valid, and the fixed width makes text order the
      // order of time. Only 336 different stamps exist, so sorting by updated_at leaves many ties
      // to title_key.
      std::snprintf(day, sizeof day, "2026-%02d-%02dT10:00:00.000Z", int(1 + random() % 12),
                    int(1 + random() % 28));
      document.reset();
      document.bindAll(id, title, title, readsRevision(i), readsRevision(i), std::string(day)).run();
      // Every tenth document (0, 10, 20 and so on) gets its neighbour's revision, which differs
      // from the one just stored: 1,000 of the 10,000 are stale.
      current[id] = i % 10 == 0 ? readsRevision(i + 1) : readsRevision(i);
      // One tag from tag0 to tag9 and one from tag10 to tag19, so a document never gets the same
      // tag twice and each tag falls on about one document in ten.
      for (const int tagNumber : {int(random() % 10), int(10 + random() % 10)}) {
        tag.reset();
        tag.bindAll(id, "tag" + std::to_string(tagNumber)).run();
      }
      for (int block = 0; block < kReadsBlocks; ++block) {
        owner.reset();
        owner.bindAll(readsBlockId(i, block), id).run();
      }
      for (int n = 0; n < 3; ++n) {
        const int target = int(random() % kReadsDocuments);
        // Random references leave the target out, so its backlinks are exactly the 100 added after
        // this loop.
        if (target == kReadsTarget) continue;
        reference.reset();
        reference
            .bindAll(id, readsBlockId(i, n), "ref-" + std::to_string(i * 3 + n),
                     n == 0 ? readsDocumentId(target) : readsBlockId(target, n))
            .run();
      }
      const int firstKey = int(random() % kReadsCandidateKeys);
      for (int n = 0; n < 3; ++n) {
        // Steps of a third of the key range keep a document's three keys distinct: a first key of
        // 2500 gives 2500, 500 and 1500. COUNT(*) per key in the suggestions floor therefore
        // counts documents.
        const int key = (firstKey + n * (kReadsCandidateKeys / 3)) % kReadsCandidateKeys;
        candidate.reset();
        candidate
            .bindAll(id, "K" + std::to_string(key), random() % 5 == 0 ? "Kurz " + std::to_string(key) : "",
                     int(1 + random() % 4), readsBlockId(i, n), readsRevision(i))
            .run();
      }
    }
    // The sources are documents 0, 7, up to 693, so the target never refers to itself. They use
    // block 4, which the random references leave free. Even n point at the document, odd n at its
    // blocks, ten at each of the five.
    for (int n = 0; n < 100; ++n) {
      reference.reset();
      reference
          .bindAll(readsDocumentId(n * 7), readsBlockId(n * 7, 4), "to-target-" + std::to_string(n),
                   n % 2 == 0 ? readsDocumentId(kReadsTarget) : readsBlockId(kReadsTarget, n % kReadsBlocks))
          .run();
    }
    db::Statement term = connection.prepare(
        "INSERT INTO indexed_terms (alias_id, term_id, term_name, alias_text, alias_key, match_policy) "
        "VALUES (?, "
        "?, ?, ?, lower(?), ?)");
    db::Statement entity = connection.prepare(
        "INSERT INTO indexed_entities (entity_id, kind, name, name_key) VALUES (?, 'person', ?, lower(?))");
    for (int n = 0; n < 400; ++n) {
      // Aliases take the keys K0, K7, up to K2793 and entities the names k3, k10, up to k2796. The
      // two sets never share a number, and all 800 lie within the candidates' range. Entity names
      // differ from the candidate keys in case.
      const std::string key = "K" + std::to_string(n * 7);
      term.reset();
      term.bindAll("alias-" + std::to_string(n), "term-" + std::to_string(n), "Begriff " + std::to_string(n),
                   key, key, n % 2 == 0 ? "exact" : "folded")
          .run();
      entity.reset();
      entity
          .bindAll("person-" + std::to_string(n), "k" + std::to_string(n * 7 + 3),
                   "k" + std::to_string(n * 7 + 3))
          .run();
    }
    // Ends the one transaction that holds every row above; the benchmarks then read through the
    // same connection.
    transaction.commit();
  }
};

// Built on the first call. Each benchmark calls this before timeReads starts its clock, so the
// build is not part of a measured time, except that the index and its page cache are shared by the
// rows that follow.
ReadsIndex& readsIndex() {
  static ReadsIndex index;
  return index;
}

std::map<std::string, double>& readsFloors() {
  static std::map<std::string, double> floors;
  return floors;
}

// Times the loop's body; a floor row records its time, a measured row its
// ratio to the floor of that name.
template <typename Body>
void timeReads(benchmark::State& state, const std::string& floor, bool isFloor, Body body) {
  const auto start = ReadsClock::now();
  for (auto _ : state)
    body();
  const double perIteration =
      std::chrono::duration<double>(ReadsClock::now() - start).count() / double(state.iterations());
  state.counters["us"] = perIteration * 1e6;
  if (isFloor) {
    // Google Benchmark may call a row several times with growing iteration counts; each call
    // overwrites the floor, so the last one stands.
    readsFloors()[floor] = perIteration;
    return;
  }
  const auto found = readsFloors().find(floor);
  // Without a recorded floor, for example when a filter skips that row, the counter is left out
  // instead of dividing by zero.
  if (found != readsFloors().end() && found->second > 0)
    state.counters["x_floor"] = perIteration / found->second;
}

// Finds references to the document itself or to one of its blocks, hence the document id is bound
// twice. The ratio means overhead only as long as this does the same work as backlinksForDocument.
constexpr char kBacklinksSql[] =
    "SELECT r.source_document_id, r.source_block_id, r.reference_id, r.target_id, r.source_excerpt, d.title "
    "FROM indexed_references AS r JOIN indexed_documents AS d ON d.document_id = r.source_document_id "
    "WHERE r.target_id = ? OR r.target_id IN (SELECT block_id FROM indexed_block_owners WHERE document_id "
    "= ?) ORDER BY d.title_key, r.source_document_id, r.source_block_id, r.reference_id LIMIT ?";

void BM_Backlinks_Floor(benchmark::State& state) {
  db::Connection& connection = readsIndex().index.connection();
  const std::string target = readsDocumentId(kReadsTarget);
  std::int64_t rows = 0;
  timeReads(state, "backlinks", true, [&] {
    // Prepared inside the timed body, so the floor also pays for compiling the SQL.
    db::Statement statement = connection.prepare(kBacklinksSql);
    statement.bindAll(target, target, 100);
    // Reset for each pass, so the counter shows the rows of one pass, here 100, and not a sum over
    // the iterations.
    rows = 0;
    while (statement.step())
      ++rows;
  });
  state.counters["rows"] = double(rows);
}

void BM_Backlinks(benchmark::State& state) {
  db::Connection& connection = readsIndex().index.connection();
  const std::string target = readsDocumentId(kReadsTarget);
  std::size_t hits = 0;
  timeReads(state, "backlinks", false,
            [&] { hits = search_index::reads::backlinksForDocument(connection, target).size(); });
  state.counters["rows"] = double(hits);
}

void BM_StaleCount_Floor(benchmark::State& state) {
  db::Connection& connection = readsIndex().index.connection();
  timeReads(state, "stale", true, [&] {
    db::Statement statement = connection.prepare("SELECT document_id, revision_hash FROM indexed_documents");
    std::size_t bytes = 0;
    // Touches both columns of every row: 36 bytes of id and 64 of revision, 1,000,000 bytes over
    // the whole table. DoNotOptimize keeps the sum from being dropped as unused.
    while (statement.step())
      bytes += statement.blob(0).size() + statement.blob(1).size();
    benchmark::DoNotOptimize(bytes);
  });
}

void BM_StaleCount(benchmark::State& state) {
  ReadsIndex& index = readsIndex();
  std::int64_t stale = 0;
  timeReads(state, "stale", false, [&] {
    stale = search_index::reads::staleDocumentCount(index.index.connection(), index.current);
  });
  state.counters["stale"] = double(stale);
}

const search_query::SearchTags& benchTag() {
  // tag3 is in the first range of tag numbers, so about 1,000 documents match, far more than the
  // 50 rows asked for.
  static const search_query::SearchTags tag({"tag3"});
  return tag;
}

void BM_BrowseTag_Floor(benchmark::State& state) {
  db::Connection& connection = readsIndex().index.connection();
  // Compiled before the clock starts, so the floor holds only preparing, binding and stepping. The
  // column name must use the alias d of the SELECT below.
  const search_query::SqlCondition condition = benchTag().compile("d.document_id");
  timeReads(state, "browse", true, [&] {
    db::Statement statement = connection.prepare(
        "SELECT d.document_id, d.title, d.document_type FROM indexed_documents AS d WHERE " + condition.sql +
        " ORDER BY d.updated_at DESC, d.title_key, d.document_id LIMIT ? OFFSET ?");
    // Parameters are numbered from 1 in the order of the SQL text: the filter's come first, then
    // LIMIT and OFFSET. With one filter parameter, LIMIT is 2 and OFFSET 3.
    int position = 1;
    for (const std::string& parameter : condition.parameters)
      statement.bind(position++, parameter);
    statement.bind(position, 50);
    statement.bind(position + 1, 0);
    while (statement.step()) {
    }
  });
}

void BM_BrowseTag(benchmark::State& state) {
  db::Connection& connection = readsIndex().index.connection();
  std::size_t hits = 0;
  timeReads(state, "browse", false,
            [&] { hits = search_index::reads::browse(connection, benchTag(), 50).size(); });
  state.counters["rows"] = double(hits);
}

void BM_TermSuggestions_Floor(benchmark::State& state) {
  db::Connection& connection = readsIndex().index.connection();
  timeReads(state, "suggestions", true, [&] {
    // A key passes when at least one of its rows has a long form, since the comparison yields 0 or
    // 1 and MAX keeps the 1, or when it occurs in at least three documents.
    db::Statement statement = connection.prepare(
        "SELECT candidate_key, COUNT(*) AS documents, SUM(occurrences) AS occurrences, MAX(long_form <> '') "
        "AS "
        "defined FROM indexed_term_candidates GROUP BY candidate_key HAVING defined = 1 OR documents >= ?");
    statement.bind(1, 3);
    while (statement.step()) {
    }
  });
}

void BM_TermSuggestions(benchmark::State& state) {
  db::Connection& connection = readsIndex().index.connection();
  std::size_t suggestions = 0;
  timeReads(state, "suggestions", false, [&] {
    // K1 and K2 lie in the candidates' key range but match none of the alias or entity numbers,
    // which are multiples of 7 or 3 above one.
    suggestions = search_index::reads::termSuggestions(connection, {"K1", "K2"}).size();
  });
  state.counters["rows"] = double(suggestions);
}

// Each floor is registered directly before the row that divides by it, as rows run in this order
// by default. UseRealTime makes the library go by wall time, as timeReads does with its steady
// clock.
BENCHMARK(BM_Backlinks_Floor)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Backlinks)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StaleCount_Floor)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StaleCount)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BrowseTag_Floor)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BrowseTag)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TermSuggestions_Floor)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TermSuggestions)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
