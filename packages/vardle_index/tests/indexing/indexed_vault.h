/*
 * Builds a vault and index for a test and gives two independent views of the rows: those read back
 * by SQL and those computed directly from the document JSON. A test commits states and stores
 * assets, calls open(), then indexAll(). For the expected side it calls addOracleRows once per
 * document and sortedOracle at the end, and compares the result with indexedRows. Both sides use
 * the table keys of oracleQueries and the "|"-joined text form of queryRows, so they can be
 * compared as plain maps. rowInvariantProblems and rowsOfDocument check the tables without needing
 * an oracle.
 */
#pragma once

// A small vault written file by file (real hashes, real graph open) and a
// fresh index beside it, with the documents indexed through the real
// document writer; a plain oracle of the rows a document must leave; and the
// cross-table invariants every indexed document keeps. Shared by the tests of
// document rows and, later, the differential tests of builds and updates.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "asset_text/fake_pdf_program.h"
#include "index_test_support.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/text_case.h"
#include "vardle_index/document_rows.h"
#include "vardle_index/vault_aliases.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/writer_sources.h"

namespace vardle::index_rows_test {

// Every row of a query, its columns joined by "|" (NULL as "NULL"), sorted.
inline std::vector<std::string> queryRows(db::Connection& connection, const std::string& sql) {
  // A row with the columns a, NULL and 3 becomes "a|NULL|3". A real NULL and the text "NULL" come
  // out the same, and a "|" inside a value is not escaped.
  std::vector<std::string> rows;
  db::Statement statement = connection.prepare(sql);
  while (statement.step()) {
    std::string row;
    for (int column = 0; column < statement.columnCount(); ++column) {
      if (column > 0) row += "|";
      row += statement.isNull(column) ? "NULL" : statement.text(column);
    }
    rows.push_back(row);
  }
  // Sorting here frees callers from adding ORDER BY and from depending on insertion order.
  // Duplicate rows are kept, so a row written twice still shows up in a comparison.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Works in two phases: commits and assets go in first, then open() creates the graph, the matcher
// and the index. Until then those three pointers are null, so connection(), indexDirectory(),
// indexing(), indexAll() and documentIds() must not be called. Commits made after open() are on
// disk but not in the graph held here.
class IndexedVault {
 public:
  IndexedVault() : vault_(scratch_ / "vault") {}

  testkit::VaultFolder& vault() { return vault_; }
  const std::string& vaultDirectory() const { return vault_.directory(); }
  std::string indexDirectory() const { return index_->scratch.path(); }
  db::Connection& connection() { return index_->index.connection(); }
  pdf_text::FakePdfProgram& pdf() { return pdf_; }
  const std::shared_ptr<VaultGraph>& graph() const { return graph_; }

  // Commits a snapshot of each state as one transaction.
  void commit(const Json& state) { vault_.commit({testkit::snapshotRevision(state, {}, vault_.author())}); }

  // Stores `bytes` as an asset of the vault; returns its hash.
  std::string storeAsset(const std::string& bytes) {
    // The file is named by the hash of its content, under a folder of the first two hex digits: a
    // hash starting with "ab" goes to assets/ab/. Storing the same bytes again writes the same
    // path and returns the same hash.
    const std::string hash = digest::sha256Hex(bytes);
    const std::filesystem::path file =
        std::filesystem::path(vaultDirectory()) / "assets" / hash.substr(0, 2) / (hash + ".bin");
    std::filesystem::create_directories(file.parent_path());
    index_test::writeBytes(file, bytes);
    return hash;
  }

  // Opens the graph and a fresh index in the scratch folder.
  void open() {
    // The matcher is built from the graph's terms, so the graph has to come first. A second call
    // replaces all three objects, which gives a freshly read graph and an index without the rows
    // written before.
    graph_ = testkit::openGraph(vaultDirectory());
    matcher_ = search_index::buildMatcher(*graph_);
    index_ = std::make_unique<index_test::FreshIndex>();
  }

  search_index::DocumentIndexing indexing() {
    // Put together anew on each call from the current graph, matcher and index, so open() must
    // have run, and a value taken before a later open() should not be used after it. A change to
    // pageCaptures takes effect with the next call.
    return search_index::DocumentIndexing{.connection = connection(),
                                          .vaultDirectory = vaultDirectory(),
                                          .graph = *graph_,
                                          .matcher = *matcher_,
                                          .indexDirectory = index_->scratch.path(),
                                          .extraction = {*FileSystem::posix(), pdf_},
                                          .pageCaptures = pageCaptures};
  }

  // Indexes every live document with one head, each in bulk order, with
  // `replaced` states standing in for the stored ones; returns the block
  // rows written.
  std::int64_t indexAll(search_index::SkippedDocuments& skipped,
                        const std::map<std::string, Json>& replaced = {}) {
    std::int64_t blocks = 0;
    const search_index::DocumentIndexing with = indexing();
    for (const auto& [documentId, revisionHash] : graph_->currentDocumentHeads()) {
      (void)revisionHash;
      // The loop covers documents with one head, so the front one is the only one.
      const RevisionStatePtr head = graph_->heads(documentId).front();
      const auto replacement = replaced.find(documentId);
      // A replacement changes only the aggregate handed to the writer; the head is still the
      // stored revision. This lets a test index content that was never committed to the vault.
      const Json aggregate = replacement != replaced.end() ? replacement->second : head->state();
      // A skipped document returns no count and adds 0 to the sum, so the total alone does not
      // show a skip; callers look at `skipped` for that.
      blocks += search_index::indexDocumentOrSkip(with, documentId, *head, aggregate, skipped).value_or(0);
    }
    return blocks;
  }

  // The document ids the graph holds live, in its order.
  std::vector<std::string> documentIds() const {
    std::vector<std::string> ids;
    for (const auto& [documentId, revisionHash] : graph_->currentDocumentHeads()) {
      (void)revisionHash;
      ids.push_back(documentId);
    }
    return ids;
  }

  // Public so that a test can put its own page capture source in place before indexing; the
  // default reads the stored ones.
  search_index::PageCaptureText pageCaptures = search_index::storedPageCaptures();

 private:
  // Declared before vault_ because the constructor builds the vault's path from it. Members are
  // destroyed in reverse order, so the folder also outlives everything declared below it.
  testkit::ScratchDirectory scratch_;
  testkit::VaultFolder vault_;
  pdf_text::FakePdfProgram pdf_;
  std::shared_ptr<VaultGraph> graph_;
  std::shared_ptr<const alias_mentions::AliasMatcher> matcher_;
  std::unique_ptr<index_test::FreshIndex> index_;
};

// --- The oracle ---------------------------------------------------------------------------

// Visible text of a block, written out plainly.
inline std::string oracleVisibleText(const Json& block) {
  // Runs are joined without a separator, so spaces must be part of the runs: "Ask " followed by a
  // reference labelled "Anna" gives "Ask Anna".
  std::string text;
  for (const Json& run : block["runs"].asArray()) {
    const std::string kind = run["kind"].asString();
    // A reference shows its own label only when its mode is custom and the label is a string. A
    // custom mode with a null label falls back to fallbackLabel, as does every other mode.
    if (kind == "reference")
      text += run["labelMode"] == Json("custom") && run["label"].isString() ? run["label"].asString()
                                                                            : run["fallbackLabel"].asString();
    else
      text += run["text"].asString();
  }
  return text;
}

// The rows a document must leave in the plain tables, as `queryRows` gives
// them for the queries of `kOracleQueries`.
using OracleRows = std::map<std::string, std::vector<std::string>>;

// The column order of each SELECT must match the order in which addOracleRows and oracleWalk join
// their values under the same key. Adding, removing or moving a column therefore means changing
// both sides.
inline const std::map<std::string, std::string>& oracleQueries() {
  static const std::map<std::string, std::string> queries{
      {"documents",
       "SELECT document_id, title, title_key, document_type, created_at, updated_at, event_start FROM "
       "indexed_documents"},
      {"tags", "SELECT document_id, tag FROM indexed_document_tags"},
      {"memberships", "SELECT owner_id, collection_kind, collection_id FROM indexed_memberships"},
      {"owners", "SELECT block_id, document_id FROM indexed_block_owners"},
      {"blocks", "SELECT document_id, block_id, body FROM indexed_blocks"},
      {"references",
       "SELECT source_document_id, source_block_id, reference_id, target_id, target_kind FROM "
       "indexed_references"},
      {"tasks", "SELECT task_id, document_id, title, status, priority FROM indexed_tasks"},
      {"people", "SELECT document_id, person_id, relation FROM indexed_document_people"},
  };
  return queries;
}

// Walks a block and its children depth first and adds their expected rows. Owners, blocks, tasks
// and references go straight into `rows`, while people are gathered in a set that the caller adds
// once the whole document is done.
inline void oracleWalk(const std::string& documentId, const Json& blocksById, const std::string& blockId,
                       std::set<std::string>& seen, OracleRows& rows, std::set<std::string>& people) {
  // A block reached a second time, through another parent or root, adds nothing, so it has one
  // owner row. The same check ends the recursion should the children form a cycle.
  if (!seen.insert(blockId).second) return;
  const Json& block = blocksById[blockId];
  rows["owners"].push_back(blockId + "|" + documentId);
  const std::string text = oracleVisibleText(block);
  // A block without visible text has an owner row but no text row.
  if (!text.empty()) rows["blocks"].push_back(documentId + "|" + blockId + "|" + text);
  const Json& attrs = block["attrs"];
  // The task takes its id from the block and its title from the block's visible text, so a task
  // block with text is expected in both tables. An empty text still gives a task row, with an
  // empty title.
  if (attrs["task"].isObject()) {
    const Json& task = attrs["task"];
    rows["tasks"].push_back(blockId + "|" + documentId + "|" + text + "|" + task["status"].asString() + "|" +
                            task["priority"].asString());
    // The relation is part of the entry, so a person both assigned and mentioned in a document
    // gets two rows, but one assigned in two of its tasks gets only one.
    if (task["assigneeIds"].isArray())
      for (const Json& person : task["assigneeIds"].asArray())
        people.insert(documentId + "|" + person.asString() + "|assignee");
  }
  for (const Json& run : block["runs"].asArray())
    if (run["kind"] == Json("reference")) {
      // References are not merged: two runs pointing to the same target give two rows, told apart
      // by their run ids.
      rows["references"].push_back(documentId + "|" + blockId + "|" + run["id"].asString() + "|" +
                                   run["targetId"].asString() + "|" + run["targetKind"].asString());
      if (run["targetKind"] == Json("person"))
        people.insert(documentId + "|" + run["targetId"].asString() + "|mentioned");
    }
  // An embed has no run to supply a reference id, so the block's own id fills both the source
  // block and the reference column. Without both target fields as strings no row is expected.
  if (block["type"] == Json("reference_embed") && attrs["targetId"].isString() &&
      attrs["targetKind"].isString())
    rows["references"].push_back(documentId + "|" + blockId + "|" + blockId + "|" +
                                 attrs["targetId"].asString() + "|" + attrs["targetKind"].asString());
  for (const Json& child : block["children"].asArray())
    oracleWalk(documentId, blocksById, child.asString(), seen, rows, people);
}

// Appends the expected rows of one document without sorting, so calls for several documents can
// share one `rows`. Calling it twice for the same document would double its rows.
inline void addOracleRows(const std::string& documentId, const Json& aggregate, OracleRows& rows) {
  const Json& data = aggregate["data"];
  const Json& meeting = data["meeting"];
  // Spelled as queryRows prints a NULL column. It stays for documents without a meeting, for
  // meetings without a time, and for a `when` of any kind other than date or timed.
  std::string eventStart = "NULL";
  if (meeting.isObject() && meeting["when"].isObject()) {
    const Json& when = meeting["when"];
    if (when["kind"] == Json("date")) eventStart = when["date"].asString();
    if (when["kind"] == Json("timed")) eventStart = when["startsAt"].asString();
  }
  const std::string title = data["title"].asString();
  rows["documents"].push_back(documentId + "|" + title + "|" + text::lowerCase(title) + "|" +
                              data["documentType"].asString() + "|" + aggregate["createdAt"].asString() +
                              "|" + aggregate["updatedAt"].asString() + "|" + eventStart);
  // The set works on lower-cased tags, so "Work" and "work" on one document lead to a single row.
  std::set<std::string> tags;
  for (const Json& tag : data["tags"].asArray())
    tags.insert(documentId + "|" + text::lowerCase(tag.asString()));
  rows["tags"].insert(rows["tags"].end(), tags.begin(), tags.end());
  // The primary project is often one of the listed projects, and the set then keeps it to one row.
  // With projects p1 and p2, a primary of p1 gives two rows and a primary of p3 gives three.
  std::set<std::string> memberships;
  for (const Json& project : data["projectIds"].asArray())
    memberships.insert(documentId + "|project|" + project.asString());
  if (data["primaryProjectId"].isString())
    memberships.insert(documentId + "|project|" + data["primaryProjectId"].asString());
  for (const Json& topic : data["topicIds"].asArray())
    memberships.insert(documentId + "|topic|" + topic.asString());
  rows["memberships"].insert(rows["memberships"].end(), memberships.begin(), memberships.end());
  // Participants and the people found by the walk share this set, so each pair of person and
  // relation counts once per document.
  std::set<std::string> people;
  if (meeting.isObject())
    for (const Json& person : meeting["participantIds"].asArray())
      people.insert(documentId + "|" + person.asString() + "|participant");
  // Shared by all roots of the document, so a block listed under two roots is still walked once.
  // It starts empty for each document.
  std::set<std::string> seen;
  for (const Json& root : data["rootBlockIds"].asArray())
    oracleWalk(documentId, data["blocksById"], root.asString(), seen, rows, people);
  rows["people"].insert(rows["people"].end(), people.begin(), people.end());
}

inline OracleRows sortedOracle(OracleRows rows) {
  for (const auto& [table, sql] : oracleQueries()) {
    (void)sql;
    // The lookup also creates an empty entry for a table that got no rows. indexedRows has an
    // entry for every query, so without this a vault with no tasks, for example, would compare as
    // different.
    std::sort(rows[table].begin(), rows[table].end());
  }
  return rows;
}

// Produces the actual side of the comparison, with the same keys and row order as sortedOracle.
inline OracleRows indexedRows(db::Connection& connection) {
  OracleRows rows;
  for (const auto& [table, sql] : oracleQueries())
    rows[table] = queryRows(connection, sql);
  return rows;
}

// --- Invariants -------------------------------------------------------------------------------

// Problems found: rows of documents the index has no document row for, and
// full-text rows without exactly one row-map row of the same id and
// document. Empty when the index keeps its invariants.
inline std::vector<std::string> rowInvariantProblems(db::Connection& connection) {
  std::vector<std::string> problems;
  // Each query returns a label and an id per offending row, which makes a failing test readable.
  // Assignees are checked against tasks because their rows are matched by task id. The "text"
  // queries ask for a count other than 1, so they catch both a missing and a doubled map row; the
  // "map" queries catch the reverse, map rows whose text row is gone.
  const char* const orphanQueries[] = {
      "SELECT 'tasks ' || document_id FROM indexed_tasks WHERE document_id NOT IN (SELECT document_id FROM "
      "indexed_documents)",
      "SELECT 'tags ' || document_id FROM indexed_document_tags WHERE document_id NOT IN (SELECT document_id "
      "FROM indexed_documents)",
      "SELECT 'people ' || document_id FROM indexed_document_people WHERE document_id NOT IN (SELECT "
      "document_id FROM indexed_documents)",
      "SELECT 'mentions ' || document_id FROM indexed_mentions WHERE document_id NOT IN (SELECT document_id "
      "FROM indexed_documents)",
      "SELECT 'candidates ' || document_id FROM indexed_term_candidates WHERE document_id NOT IN (SELECT "
      "document_id FROM indexed_documents)",
      "SELECT 'owners ' || document_id FROM indexed_block_owners WHERE document_id NOT IN (SELECT "
      "document_id "
      "FROM indexed_documents)",
      "SELECT 'references ' || source_document_id FROM indexed_references WHERE source_document_id NOT IN "
      "(SELECT document_id FROM indexed_documents)",
      "SELECT 'web ' || document_id FROM indexed_web_links WHERE document_id NOT IN (SELECT document_id FROM "
      "indexed_documents)",
      "SELECT 'jobs ' || document_id FROM indexed_extraction_jobs WHERE document_id NOT IN (SELECT "
      "document_id "
      "FROM indexed_documents)",
      "SELECT 'assignees ' || task_id FROM indexed_task_assignees WHERE task_id NOT IN (SELECT task_id FROM "
      "indexed_tasks)",
      "SELECT 'block rows ' || document_id FROM indexed_block_rows WHERE document_id NOT IN (SELECT "
      "document_id FROM indexed_documents)",
      "SELECT 'asset rows ' || document_id FROM indexed_asset_rows WHERE document_id NOT IN (SELECT "
      "document_id FROM indexed_documents)",
      "SELECT 'block text ' || b.rowid FROM indexed_blocks b WHERE (SELECT count(*) FROM indexed_block_rows "
      "r "
      "WHERE r.fts_rowid = b.rowid AND r.document_id = b.document_id) <> 1",
      "SELECT 'asset text ' || a.rowid FROM indexed_assets a WHERE (SELECT count(*) FROM indexed_asset_rows "
      "r "
      "WHERE r.fts_rowid = a.rowid AND r.document_id = a.document_id) <> 1",
      "SELECT 'block map ' || fts_rowid FROM indexed_block_rows WHERE fts_rowid NOT IN (SELECT rowid FROM "
      "indexed_blocks)",
      "SELECT 'asset map ' || fts_rowid FROM indexed_asset_rows WHERE fts_rowid NOT IN (SELECT rowid FROM "
      "indexed_assets)",
  };
  // All queries run even after one has found something, so a single failure lists every problem.
  for (const char* sql : orphanQueries)
    for (const std::string& row : queryRows(connection, sql))
      problems.push_back(row);
  return problems;
}

// Rows of any of the document tables that name `documentId`.
inline std::int64_t rowsOfDocument(db::Connection& connection, const std::string& documentId) {
  // Adds up the counts over all tables, so 0 means none of them names the document: one document
  // row, two tags and three owned blocks give 6. The text tables are not queried themselves; their
  // row maps are, and rowInvariantProblems checks that the two agree.
  std::int64_t count = 0;
  const char* const queries[] = {
      "SELECT count(*) FROM indexed_documents WHERE document_id = ?",
      "SELECT count(*) FROM indexed_document_tags WHERE document_id = ?",
      "SELECT count(*) FROM indexed_document_people WHERE document_id = ?",
      "SELECT count(*) FROM indexed_memberships WHERE owner_id = ?",
      "SELECT count(*) FROM indexed_mentions WHERE document_id = ?",
      "SELECT count(*) FROM indexed_term_candidates WHERE document_id = ?",
      "SELECT count(*) FROM indexed_block_owners WHERE document_id = ?",
      "SELECT count(*) FROM indexed_references WHERE source_document_id = ?",
      "SELECT count(*) FROM indexed_web_links WHERE document_id = ?",
      "SELECT count(*) FROM indexed_extraction_jobs WHERE document_id = ?",
      "SELECT count(*) FROM indexed_tasks WHERE document_id = ?",
      "SELECT count(*) FROM indexed_block_rows WHERE document_id = ?",
      "SELECT count(*) FROM indexed_asset_rows WHERE document_id = ?",
  };
  for (const char* sql : queries) {
    db::Statement statement = connection.prepare(sql);
    // Each query has exactly one placeholder, whether the column is called document_id, owner_id
    // or source_document_id, so one bind serves them all.
    statement.bindAll(documentId);
    if (statement.step()) count += statement.integer(0);
  }
  return count;
}

}  // namespace vardle::index_rows_test
