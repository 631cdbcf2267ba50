/*
 * Answers questions about the index through SELECT statements on a connection the caller has
 * opened. Some list documents, backlinks or term mentions, others look up a single value, and a
 * third group compares the index with the vault's current heads and revisions to tell whether it
 * is out of date. Nothing is kept between calls. Browsing and filtering share one way of turning a
 * filter into a statement, and both mention lists share one select list and row reader.
 */
#include "vardle_index/index_reads.h"

#include <algorithm>

#include "vardle_index/asset_text.h"

namespace vardle::search_index::reads {
namespace {

// The documents' column that filters are written for.
constexpr char kBrowseOwner[] = "d.document_id";

// The select list both mention queries read, in `mentionHitOf`'s order.
constexpr char kMentionColumns[] =
    "SELECT m.document_id, m.block_id, m.term_id, m.alias_id, m.start_offset, m.end_offset, m.ambiguous, "
    "m.ignored, m.source_excerpt, m.revision_hash, d.title, t.term_name, t.alias_text FROM indexed_mentions "
    "AS m JOIN indexed_documents AS d ON d.document_id = m.document_id AND d.state_hash = m.state_hash AND "
    "d.revision_hash = m.revision_hash JOIN indexed_terms AS t ON t.alias_id = m.alias_id ";

// Columns are read by position, counted from 0, so the term name is 11 and the alias text 12. A
// column added in the middle of the select list shifts all those after it.
TermMentionHit mentionHitOf(const db::Statement& row) {
  return TermMentionHit{.documentId = row.text(0),
                        .blockId = row.text(1),
                        .termId = row.text(2),
                        .termName = row.text(11),
                        .aliasId = row.text(3),
                        .title = row.text(10),
                        .aliasText = row.text(12),
                        .sourceExcerpt = row.text(8),
                        .startOffset = row.integer(4),
                        .endOffset = row.integer(5),
                        .revisionHash = row.text(9),
                        .ambiguous = row.integer(6) != 0,
                        .ignored = row.integer(7) != 0};
}

std::vector<TermMentionHit> mentionHits(db::Statement& statement) {
  std::vector<TermMentionHit> hits;
  while (statement.step())
    hits.push_back(mentionHitOf(statement));
  return hits;
}

// The statement of a filter's condition over the documents, its parameters
// bound from position 1; the next free position in `next`.
db::Statement filteredDocuments(db::Connection& connection, std::string_view select,
                                const search_query::SearchFilter& filter, std::string_view tail, int& next) {
  // `select` must end right where a condition can start, and `tail` must bring its own leading
  // space. The values themselves are bound and never become part of the SQL text.
  const search_query::SqlCondition condition = filter.compile(kBrowseOwner);
  std::string sql(select);
  sql += condition.sql;
  sql += tail;
  db::Statement statement = connection.prepare(sql);
  // With two parameters in the condition they take positions 1 and 2 and `next` ends at 3, where
  // the placeholders of the tail begin.
  next = 1;
  for (const std::string& parameter : condition.parameters)
    statement.bind(next++, parameter);
  return statement;
}

// The query must take one parameter and select a text first; no row gives none.
std::optional<std::string> firstText(db::Connection& connection, const char* sql, const std::string& value) {
  db::Statement statement = connection.prepare(sql);
  statement.bind(1, value);
  if (!statement.step()) return std::nullopt;
  return statement.text(0);
}

}  // namespace

std::string sqlPlaceholders(std::size_t count) {
  std::string text;
  // An upper bound: 3 placeholders make "?, ?, ?", 7 characters of the 9 reserved. A count of 0
  // gives an empty text.
  text.reserve(count * 3);
  for (std::size_t i = 0; i < count; ++i)
    text += i == 0 ? "?" : ", ?";
  return text;
}

std::vector<SearchHit> browse(db::Connection& connection, const search_query::SearchFilter& filter,
                              int limit) {
  int next = 0;
  // Newest documents come first; the title key and then the id settle ties, so equal times do not
  // make the order vary between calls.
  db::Statement statement = filteredDocuments(
      connection, "SELECT d.document_id, d.title, d.document_type FROM indexed_documents AS d WHERE ", filter,
      " ORDER BY d.updated_at DESC, d.title_key, d.document_id LIMIT ? OFFSET ?", next);
  // A limit of 0 or less is raised to 1 and one above the maximum is lowered to it. The offset is
  // fixed at 0, so this lists only the first page.
  statement.bind(next, std::clamp(limit, 1, kBrowseMaxLimit));
  statement.bind(next + 1, 0);
  std::vector<SearchHit> hits;
  while (statement.step())
    hits.push_back(SearchHit{.documentId = statement.text(0),
                             .title = statement.text(1),
                             .documentType = statement.text(2),
                             .reason = kFilterHitReason});
  return hits;
}

// Unlike browse this has no limit, so a wide filter returns every matching id; the set puts them
// in order.
std::set<std::string> documentIdsMatching(db::Connection& connection,
                                          const search_query::SearchFilter& filter) {
  int next = 0;
  db::Statement statement = filteredDocuments(
      connection, "SELECT d.document_id FROM indexed_documents AS d WHERE ", filter, "", next);
  std::set<std::string> ids;
  while (statement.step())
    ids.insert(statement.text(0));
  return ids;
}

bool headsMatch(db::Connection& connection, const HeadHashes& heads) {
  // Writers bind the version as an integer; a text-typed one ('3') still
  // names version 3 and must not mark the index outdated for ever.
  db::Statement probe =
      connection.prepare("SELECT 1 FROM indexed_assets WHERE CAST(parser_version AS INTEGER) != ? LIMIT 1");
  // A single asset read by another parser version is enough to answer false, whatever the heads
  // are, so this runs before the larger read.
  probe.bind(1, asset_text::kParserVersion);
  if (probe.step()) return false;

  HeadHashes stored;
  db::Statement statement = connection.prepare("SELECT object_id, revision_hash FROM indexed_revision_heads");
  while (statement.step())
    stored[statement.text(0)].insert(statement.text(1));
  // Equal sizes plus every expected entry found means the two maps are the same, so no search in
  // the other direction is needed. The hashes of each object are compared likewise: stored {a, b}
  // against {a, c} passes on size and fails on c.
  if (stored.size() != heads.size()) return false;
  for (const auto& [objectId, hashes] : heads) {
    const auto found = stored.find(objectId);
    if (found == stored.end() || found->second.size() != hashes.size()) return false;
    for (const std::string& hash : hashes)
      if (!found->second.contains(hash)) return false;
  }
  return true;
}

std::int64_t staleDocumentCount(db::Connection& connection, const CurrentRevisions& current) {
  // Each indexed document of `current` at its revision is current; the rest
  // of `current` is stale (document ids are unique in the table). Rows are
  // looked up as they are read, without a copy.
  db::Statement statement = connection.prepare("SELECT document_id, revision_hash FROM indexed_documents");
  std::int64_t upToDate = 0;
  while (statement.step()) {
    const auto found = current.find(statement.blob(0));
    if (found != current.end() && found->second == statement.blob(1)) ++upToDate;
  }
  // With 10 current documents of which 7 are indexed at their revision, 3 are stale. Documents
  // missing from the index count as stale; indexed ones that `current` does not name do not count.
  return std::int64_t(current.size()) - upToDate;
}

// Ids without an indexed document are absent from the result, and an empty list runs no query.
std::map<std::string, std::string> indexedRevisions(db::Connection& connection,
                                                    const std::vector<std::string>& documentIds) {
  std::map<std::string, std::string> revisions;
  for (std::size_t first = 0; first < documentIds.size(); first += kReadIdBatch) {
    const std::size_t count = std::min(kReadIdBatch, documentIds.size() - first);
    // Prepared anew for each batch because the last one may hold fewer ids and so need fewer
    // placeholders.
    db::Statement statement =
        connection.prepare("SELECT document_id, revision_hash FROM indexed_documents WHERE document_id IN (" +
                           sqlPlaceholders(count) + ")");
    for (std::size_t i = 0; i < count; ++i)
      statement.bind(int(i + 1), documentIds[first + i]);
    while (statement.step())
      revisions[statement.text(0)] = statement.text(1);
  }
  return revisions;
}

std::optional<std::string> ownerOfBlock(db::Connection& connection, const std::string& blockId) {
  return firstText(connection, "SELECT document_id FROM indexed_block_owners WHERE block_id = ? LIMIT 1",
                   blockId);
}

// None means that the index has no row for this asset, which is different from any status a row
// may hold.
std::optional<std::string> assetStatus(db::Connection& connection, const std::string& assetHash) {
  return firstText(connection, "SELECT status FROM indexed_assets WHERE asset_hash = ? LIMIT 1", assetHash);
}

// Finds references to the document itself and to any block it owns, which is why the id is bound
// twice. References whose source is not an indexed document drop out in the join, while those from
// the document to its own blocks are included.
std::vector<BacklinkHit> backlinksForDocument(db::Connection& connection, const std::string& documentId) {
  db::Statement statement = connection.prepare(
      "SELECT r.source_document_id, r.source_block_id, r.reference_id, r.target_id, r.source_excerpt, "
      "d.title "
      "FROM indexed_references AS r JOIN indexed_documents AS d ON d.document_id = r.source_document_id "
      "WHERE r.target_id = ? OR r.target_id IN (SELECT block_id FROM indexed_block_owners WHERE document_id "
      "= ?) ORDER BY d.title_key, r.source_document_id, r.source_block_id, r.reference_id LIMIT ?");
  statement.bindAll(documentId, documentId, kBacklinkLimit);
  std::vector<BacklinkHit> hits;
  while (statement.step())
    hits.push_back(BacklinkHit{.sourceDocumentId = statement.text(0),
                               .sourceBlockId = statement.text(1),
                               .referenceId = statement.text(2),
                               .title = statement.text(5),
                               .sourceExcerpt = statement.text(4)});
  return hits;
}

// Returns nothing unless the given revision is the one indexed, because the shared join also
// demands that the document row has the same state and revision hash as the mention. Ignored
// mentions are left out.
std::vector<TermMentionHit> mentionsForDocument(db::Connection& connection, const std::string& documentId,
                                                const std::string& revisionHash) {
  db::Statement statement = connection.prepare(
      std::string(kMentionColumns) +
      "WHERE m.document_id = ? AND m.revision_hash = ? AND m.ignored = 0 ORDER BY m.block_id, "
      "m.start_offset, m.term_id LIMIT ?");
  statement.bindAll(documentId, revisionHash, kDocumentMentionLimit);
  return mentionHits(statement);
}

// Ignored and ambiguous mentions are included here but sorted to the end, so when the limit cuts
// the list, the plain ones are the last to be lost.
std::vector<TermMentionHit> mentionsForTerm(db::Connection& connection, const std::string& termId) {
  db::Statement statement = connection.prepare(
      std::string(kMentionColumns) +
      "WHERE m.term_id = ? ORDER BY m.ignored, m.ambiguous, d.title_key, m.document_id, m.block_id, "
      "m.start_offset LIMIT ?");
  statement.bindAll(termId, kTermMentionLimit);
  return mentionHits(statement);
}

}  // namespace vardle::search_index::reads
