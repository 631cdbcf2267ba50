#pragma once

// The index of a generated vault of `documents` documents (the editing
// history of testkit::writeEditingHistory, seed 7) with 500 persons and the
// full vocabulary, built once into /tmp and reused by every benchmark that
// searches it (named by the document count).

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_index/document_rows.h"
#include "vardle_index/entity_rows.h"
#include "vardle_index/pdf_text.h"
#include "vardle_index/search_index.h"
#include "vardle_index/search_words.h"
#include "vardle_index/vault_aliases.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/writer_sources.h"

namespace vardle::search_bench {

inline constexpr int kSearchBenchPersons = 500;

class NoPdfForSearch final : public pdf_text::PdfTextProgram {
 public:
  pdf_text::PdfProgramRun run(std::string_view) override { return {}; }
};

inline const std::vector<std::string>& personNameParts() {
  static const std::vector<std::string> parts{
      "Anna",  "Bernd", "Carla", "Dieter", "Eva",   "Frank",  "Greta",  "Hans",   "Ilse",     "Jonas",
      "Klara", "Lukas", "Mira",  "Nils",   "Meier", "Schulz", "Wagner", "Becker", "Hoffmann", "Krause"};
  return parts;
}

// The index of a generated vault of `documents` documents with 500 persons
// and the full vocabulary, built once.
inline std::string searchBenchIndex(int documents) {
  const std::string file = "/tmp/qavro-bench-search-d" + std::to_string(documents) + "-v1.sqlite";
  if (std::filesystem::exists(file + ".complete")) return file;
  std::filesystem::remove(file);
  testkit::ScratchDirectory scratch;
  testkit::VaultFolder vault(scratch / "vault", 7);
  testkit::writeEditingHistory(vault, documents, 0, 1, 7);
  const auto graph = testkit::openGraph(vault.directory());
  const auto matcher = search_index::buildMatcher(*graph);
  NoPdfForSearch pdf;
  search_index::SearchIndex index(file, db::OpenMode::createIfMissing,
                                  search_index::SearchIndex::InCallingThread{});
  db::Connection& connection = index.connection();
  connection.execute("PRAGMA journal_mode = OFF; PRAGMA cache_size = -65536");
  const search_index::DocumentIndexing indexing{.connection = connection,
                                                .vaultDirectory = vault.directory(),
                                                .graph = *graph,
                                                .matcher = *matcher,
                                                .indexDirectory = scratch.path(),
                                                .extraction = {*FileSystem::posix(), pdf}};
  db::Transaction transaction(connection);
  search_index::SkippedDocuments skipped;
  for (const auto& [documentId, revision] : graph->currentDocumentHeads()) {
    (void)revision;
    const RevisionStatePtr head = graph->heads(documentId).front();
    search_index::indexDocumentOrSkip(indexing, documentId, *head, head->state(), skipped);
  }
  const auto& parts = personNameParts();
  for (int n = 0; n < kSearchBenchPersons; ++n) {
    const std::string id = testkit::numberedId(900000 + n);
    const std::string name = parts[std::size_t(n) % 14] + " " + parts[14 + std::size_t(n / 14) % 6];
    search_index::indexEntity(connection, id,
                              testkit::aggregateEnvelope(id, "person",
                                                         Json::object({{"name", name},
                                                                       {"role", "Head of Sales"},
                                                                       {"team", nullptr},
                                                                       {"email", nullptr},
                                                                       {"descriptionDocumentId", nullptr},
                                                                       {"archived", false}})));
  }
  connection.execute("INSERT INTO indexed_vocab (term, doc) SELECT term, doc FROM indexed_blocks_vocab");
  search_index::addNameVocabulary(connection);
  transaction.commit();
  index.close();
  std::ofstream(file + ".complete") << "complete\n";
  return file;
}

// The first column of every row of a query, as text.
inline std::vector<std::string> firstColumn(db::Connection& connection, const std::string& sql) {
  std::vector<std::string> values;
  db::Statement statement = connection.prepare(sql);
  while (statement.step())
    values.push_back(statement.text(0));
  return values;
}

// Twenty frequent words of the bench vocabulary, most frequent first.
inline constexpr const char* kFrequentWordsSql =
    "SELECT term FROM indexed_blocks_vocab WHERE length(term) > 3 ORDER BY doc DESC LIMIT 20";

inline double medianOf(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The milliseconds of SearchIndex::search of `text` with `limit` on an index
// that answers in the calling thread: the floor the callers of the index are
// measured against.
inline double searchMilliseconds(search_index::SearchIndex& index, const std::string& text, int limit) {
  const auto start = std::chrono::steady_clock::now();
  search_index::SearchOptions options;
  options.limit = limit;
  volatile bool answered = false;
  index.search(text, options,
               [&](worker::Outcome<std::vector<search_index::SearchHit>> hits) { answered = hits.ok(); });
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace vardle::search_bench
