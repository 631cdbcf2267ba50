// The rows of documents written into a fresh index, and the matcher kept
// for stored alias definitions, each beside a floor measured in the same run
// (counter `x_floor`):
//   BM_DocumentRows_Floor        the visible text of every block of a
//                                generated vault of 2,000 documents (4 to 40
//                                blocks each) inserted into a bare
//                                FTS5 table with the index's tokenizer, each
//                                with its row-map row, in one transaction
//                                with the journal off (both with a 64 MiB
//                                page cache)
//   BM_DocumentRows              every document indexed with all its rows
//                                into the real schema, in one transaction
//                                with the journal off (target: at most 1.5x
//                                the floor; measured 3.4x to 4.5x)
//   BM_MatcherFor_First          a matcher built from stored definitions of
//                                2,000 terms (a new key each time)
//   BM_MatcherFor_Cached         the second call with the same key (target:
//                                at most 0.01x the first)
//   BM_GraphRelations_Floor      the four relation queries stepped without a
//                                callback on the indexed vault
//   BM_GraphRelations            readGraphRelations of that index (target: at
//                                most 1.5x the floor)

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vardle_domain/term_annotations.h"
#include "vardle_index/alias_mentions.h"
#include "vardle_index/document_rows.h"
#include "vardle_index/graph_relations.h"
#include "vardle_index/pdf_text.h"
#include "vardle_index/search_index.h"
#include "vardle_index/vault_aliases.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/writer_sources.h"

namespace {

using namespace vardle;
using RowsClock = std::chrono::steady_clock;

// Times three jobs against a floor measured in the same process: writing document rows, obtaining
// an alias matcher, and reading graph relations. Each floor benchmark stores its seconds per
// iteration in one shared map, and its partner looks that value up to report `x_floor`, so a floor
// has to run before its partner. The generated vault and the indexed file are built once, on first
// use, and shared by the benchmarks that need them. The times come from a steady clock read in the
// benchmark bodies, which keeps the building of fixtures out of the `ms` counter.
constexpr int kBenchDocuments = 2000;

// The generated documents hold no PDF; a parse would be a fault of the bench.
class NoPdfProgram final : public pdf_text::PdfTextProgram {
 public:
  // Returns an empty result without starting any process, so no PDF work can enter the indexing
  // time.
  pdf_text::PdfProgramRun run(std::string_view) override { return {}; }
};

// Seconds per iteration of each floor under the keys "rows", "matcher" and "relations". The values
// last only as long as the process, so a filter that leaves out a floor also removes the ratio
// from its partner.
std::map<std::string, double>& documentRowsFloors() {
  static std::map<std::string, double> floors;
  return floors;
}

// Turns the seconds of all iterations into a time per iteration, so it must be called after the
// benchmark loop has ended. With 2.4 s over 3 iterations and a stored floor of 0.2 s, `ms` is 800
// and `x_floor` is 4.
void reportDocumentRows(benchmark::State& state, const std::string& floor, double seconds) {
  const double perIteration = seconds / double(state.iterations());
  state.counters["ms"] = perIteration * 1000;
  // A floor that is missing or zero leaves the counter out rather than dividing by zero.
  const auto found = documentRowsFloors().find(floor);
  if (found != documentRowsFloors().end() && found->second > 0)
    state.counters["x_floor"] = perIteration / found->second;
}

// The generated vault, its open graph, and the inputs both row benchmarks iterate over. `scratch`
// is declared first and so destroyed last: the folder outlives the graph opened on it.
struct BenchVault {
  testkit::ScratchDirectory scratch;
  std::shared_ptr<VaultGraph> graph;
  std::vector<std::string> documentIds;
  std::vector<std::pair<std::string, std::string>> blockTexts;  // document id, text

  BenchVault() {
    testkit::VaultFolder vault(scratch / "vault", 7);
    testkit::writeEditingHistory(vault, kBenchDocuments, 0, 1, 7);
    graph = testkit::openGraph(vault.directory());
    for (const auto& [documentId, revision] : graph->currentDocumentHeads()) {
      (void)revision;
      documentIds.push_back(documentId);
      // A named copy keeps the JSON alive while the loop below walks an object inside it. Only the
      // first head of a document is read here, and the indexing benchmark takes the same one, so
      // both sides work on the same revision.
      const Json state = graph->heads(documentId).front()->state();
      for (const auto& [blockId, block] : state["data"]["blocksById"].asObject()) {
        (void)blockId;
        std::string text = term_annotations::visibleBlockText(block);
        // Blocks without visible text are dropped, so the floor inserts no rows for them.
        if (!text.empty()) blockTexts.emplace_back(documentId, std::move(text));
      }
    }
  }
  // Must name the same subfolder the constructor wrote the vault into.
  std::string vaultDirectory() const { return scratch / "vault"; }
};

BenchVault& benchVault() {
  static BenchVault vault;
  return vault;
}

// The texts were extracted when the vault was built, so the timed part holds only SQLite work:
// preparing two statements, the inserts and the commit. Creating the file and its tables happens
// before the clock starts.
void BM_DocumentRows_Floor(benchmark::State& state) {
  BenchVault& vault = benchVault();
  double seconds = 0;
  int round = 0;
  for (auto _ : state) {
    testkit::ScratchDirectory folder;
    db::Connection connection(folder / ("floor" + std::to_string(round++) + ".sqlite"),
                              db::OpenMode::createIfMissing);
    // A negative cache_size counts KiB, so -65536 is 64 MiB. The journal mode is set before the
    // transaction begins because SQLite does not change it inside one.
    connection.execute(
        "PRAGMA journal_mode = OFF; PRAGMA cache_size = -65536;"
        "CREATE VIRTUAL TABLE blocks USING fts5(document_id UNINDEXED, body, tokenize = 'unicode61 "
        "remove_diacritics 2');"
        "CREATE TABLE block_rows (fts_rowid INTEGER NOT NULL PRIMARY KEY, document_id TEXT NOT NULL)");
    const auto start = RowsClock::now();
    db::Transaction transaction(connection);
    db::Statement row = connection.prepare("INSERT INTO block_rows (document_id) VALUES (?)");
    // `last_insert_rowid()` gives the text the rowid that the row map has just assigned, so the
    // `block_rows` insert has to run directly before this one for every block.
    db::Statement body = connection.prepare(
        "INSERT INTO blocks (rowid, document_id, body) VALUES (last_insert_rowid(), ?, ?)");
    for (const auto& [documentId, text] : vault.blockTexts) {
      row.reset();
      row.bindAll(documentId).run();
      body.reset();
      body.bindAll(documentId, text).run();
    }
    transaction.commit();
    seconds += std::chrono::duration<double>(RowsClock::now() - start).count();
  }
  // Stored for BM_DocumentRows, which looks it up under the same key.
  documentRowsFloors()["rows"] = seconds / double(state.iterations());
  reportDocumentRows(state, "", seconds);
}

// Unlike the floor, the timed part also includes fetching each document's head and state. The
// matcher is built once, before the loop, and is not part of the time; neither is creating the
// index and its schema.
void BM_DocumentRows(benchmark::State& state) {
  BenchVault& vault = benchVault();
  const auto matcher = search_index::buildMatcher(*vault.graph);
  NoPdfProgram pdf;
  double seconds = 0;
  int round = 0;
  std::int64_t blocks = 0;
  for (auto _ : state) {
    testkit::ScratchDirectory folder;
    search_index::SearchIndex index(folder / ("rows" + std::to_string(round++) + ".sqlite"),
                                    db::OpenMode::createIfMissing,
                                    search_index::SearchIndex::InCallingThread{});
    db::Connection& connection = index.connection();
    // The same settings as the floor's connection, so the ratio compares the row work and not the
    // journal or the page cache.
    connection.execute("PRAGMA journal_mode = OFF; PRAGMA cache_size = -65536");
    const search_index::DocumentIndexing indexing{.connection = connection,
                                                  .vaultDirectory = vault.vaultDirectory(),
                                                  .graph = *vault.graph,
                                                  .matcher = *matcher,
                                                  .indexDirectory = folder.path(),
                                                  .extraction = {*FileSystem::posix(), pdf}};
    const auto start = RowsClock::now();
    db::Transaction transaction(connection);
    // Reset in each iteration, so the counter reports the blocks of one pass over the vault and
    // not the sum of all passes.
    blocks = 0;
    for (const std::string& documentId : vault.documentIds) {
      // Holding the pointer keeps the revision alive while `indexDocument` uses both it and its
      // state.
      const RevisionStatePtr head = vault.graph->heads(documentId).front();
      blocks += search_index::indexDocument(indexing, documentId, *head, head->state());
    }
    transaction.commit();
    seconds += std::chrono::duration<double>(RowsClock::now() - start).count();
  }
  state.counters["blocks"] = double(blocks);
  reportDocumentRows(state, "rows", seconds);
}

// Encodes 4,000 definitions, two for each of 2,000 terms. For i = 7 these are "Begriff Nummer 7"
// with the id "term-7", and "BN7" with the id "term-7-a", which is marked exact.
std::string storedTermDefinitions() {
  std::vector<alias_mentions::AliasDefinition> definitions;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = "term-" + std::to_string(i);
    definitions.emplace_back(alias_mentions::AliasDefinition::Fields{
        .termId = id, .id = id, .text = "Begriff Nummer " + std::to_string(i)});
    definitions.emplace_back(alias_mentions::AliasDefinition::Fields{
        .termId = id, .id = id + "-a", .text = "BN" + std::to_string(i), .exact = true});
  }
  return alias_mentions::encodeAliasDefinitions(definitions);
}

// The counter in the key gives "first-0", "first-1" and so on, so no iteration can reuse the
// matcher of the one before. Encoding the definitions stays outside the time; building the short
// key string is inside it.
void BM_MatcherFor_First(benchmark::State& state) {
  const std::string json = storedTermDefinitions();
  int key = 0;
  const auto start = RowsClock::now();
  for (auto _ : state)
    benchmark::DoNotOptimize(search_index::matcherFor(json, "first-" + std::to_string(key++)));
  const double seconds = std::chrono::duration<double>(RowsClock::now() - start).count();
  documentRowsFloors()["matcher"] = seconds / double(state.iterations());
  reportDocumentRows(state, "", seconds);
}

void BM_MatcherFor_Cached(benchmark::State& state) {
  const std::string json = storedTermDefinitions();
  // Fills the entry before the clock starts, so the loop times only repeated calls with a known
  // key.
  search_index::matcherFor(json, "cached");
  const auto start = RowsClock::now();
  for (auto _ : state)
    benchmark::DoNotOptimize(search_index::matcherFor(json, "cached"));
  reportDocumentRows(state, "matcher", std::chrono::duration<double>(RowsClock::now() - start).count());
}

// The bench vault indexed once, for the relation readers.
struct RelationsFile {
  testkit::ScratchDirectory folder;
  // Initialised from `folder`, so it has to stay declared after it.
  std::string file = folder / "search.sqlite";
  // The index is local to the constructor and the transaction is committed before it closes, so
  // the benchmarks later open a finished file that no writer holds.
  RelationsFile() {
    BenchVault& vault = benchVault();
    const auto matcher = search_index::buildMatcher(*vault.graph);
    NoPdfProgram pdf;
    search_index::SearchIndex index(file, db::OpenMode::createIfMissing,
                                    search_index::SearchIndex::InCallingThread{});
    const search_index::DocumentIndexing indexing{.connection = index.connection(),
                                                  .vaultDirectory = vault.vaultDirectory(),
                                                  .graph = *vault.graph,
                                                  .matcher = *matcher,
                                                  .indexDirectory = folder.path(),
                                                  .extraction = {*FileSystem::posix(), pdf}};
    db::Transaction transaction(index.connection());
    for (const std::string& documentId : vault.documentIds) {
      const RevisionStatePtr head = vault.graph->heads(documentId).front();
      search_index::indexDocument(indexing, documentId, *head, head->state());
    }
    transaction.commit();
  }
};

// Both relation benchmarks call this before starting their clock. The first call indexes the whole
// vault, and builds it too if no earlier benchmark has.
RelationsFile& relationsFile() {
  static RelationsFile file;
  return file;
}

void BM_GraphRelations_Floor(benchmark::State& state) {
  const std::string& file = relationsFile().file;
  const auto start = RowsClock::now();
  std::int64_t rows = 0;
  for (auto _ : state) {
    // Opened anew in each iteration because `readGraphRelations` is given only a path; the cost of
    // opening therefore belongs to the floor as well.
    db::Connection connection(file, db::OpenMode::readOnly);
    connection.execute("PRAGMA busy_timeout = 5000");
    for (const char* sql :
         {"SELECT source_document_id, target_id FROM indexed_references",
          "SELECT document_id, person_id FROM indexed_document_people WHERE relation <> 'participant'",
          "SELECT document_id, term_id FROM indexed_mentions WHERE ignored = 0",
          "SELECT document_id, 'web:' || site FROM indexed_web_links"}) {
      db::Statement statement = connection.prepare(sql);
      while (statement.step()) {
        // Reading both columns makes the floor pay for fetching the text, not just for stepping
        // over the rows.
        benchmark::DoNotOptimize(statement.text(0));
        benchmark::DoNotOptimize(statement.text(1));
        ++rows;
      }
    }
  }
  const double seconds = std::chrono::duration<double>(RowsClock::now() - start).count();
  documentRowsFloors()["relations"] = seconds / double(state.iterations());
  // `rows` adds up over all iterations, so it is divided here to give the rows of one pass,
  // comparable with the same counter of BM_GraphRelations.
  state.counters["rows"] = double(rows) / double(state.iterations());
  reportDocumentRows(state, "", seconds);
}

void BM_GraphRelations(benchmark::State& state) {
  const std::string& file = relationsFile().file;
  const auto start = RowsClock::now();
  std::int64_t count = 0;
  for (auto _ : state)
    count += graph_relations::readGraphRelations(
        file, [](int kind, const std::string& source, const std::string& target) {
          benchmark::DoNotOptimize(kind);
          benchmark::DoNotOptimize(source.size() + target.size());
        });
  state.counters["rows"] = double(count) / double(state.iterations());
  reportDocumentRows(state, "relations", std::chrono::duration<double>(RowsClock::now() - start).count());
}

}  // namespace

// Benchmarks run in the order they are registered, so each floor stands before the benchmark that
// reads it. The fixed iteration counts also spare the library's trial runs, which would repeat the
// costly set-up and overwrite the stored floors.
BENCHMARK(BM_DocumentRows_Floor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DocumentRows)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MatcherFor_First)->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(BM_MatcherFor_Cached)->Unit(benchmark::kMicrosecond)->Iterations(20000);
BENCHMARK(BM_GraphRelations_Floor)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_GraphRelations)->Unit(benchmark::kMillisecond)->Iterations(10);
