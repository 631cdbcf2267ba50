#pragma once

// The small read queries of the search index besides its ranked search:
// listing documents by a filter alone, telling whether the index is current,
// single facts (the owner of a block, an attachment's extraction status), and
// the relation lists of one document or term (backlinks, term mentions).
//
// Each is one or a few fixed SQL statements on the index connection given,
// with a fixed order and a fixed cap or a clamped limit; none writes. Ids and
// texts from outside reach SQL only as bound parameters. Id lists are bound
// in batches of `kReadIdBatch`.
//
// Failures: every database failure passes on unchanged (db::SqliteError, or
// the index object's opening failures when called through `SearchIndex`);
// nothing retries. No row is no failure: none, an empty list, set or map, 0.
// A filter that cannot be written for the documents' column fails `browse`
// and `documentIdsMatching` with that failure.
//
// Threads: the connection's (see search_index.h for the asynchronous forms).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vardle_index/db/sqlite.h"
#include "vardle_index/search_hit.h"
#include "vardle_index/search_query.h"
#include "vardle_storage/history/history_thinning.h"

namespace vardle::search_index {

// Caps and limits of the read queries.
inline constexpr int kBrowseDefaultLimit = 50;
inline constexpr int kBrowseMaxLimit = 200;
inline constexpr int kBacklinkLimit = 100;
inline constexpr int kDocumentMentionLimit = 1000;
inline constexpr int kTermMentionLimit = 100;
// Ids bound per statement.
inline constexpr std::size_t kReadIdBatch = 500;

// One reference that points at a document or at one of its blocks.
struct BacklinkHit {
  // The document and block that hold the reference.
  std::string sourceDocumentId;
  std::string sourceBlockId;
  // The reference's id as stored; an embed block is stored under its own id.
  std::string referenceId;
  // The source document's title.
  std::string title;
  // The source block's excerpt stored with the reference.
  std::string sourceExcerpt;

  bool isEmbed() const noexcept { return referenceId == sourceBlockId; }
  friend bool operator==(const BacklinkHit&, const BacklinkHit&) = default;
};

// One recognised mention of a term in a block, as indexed.
struct TermMentionHit {
  std::string documentId;
  std::string blockId;
  std::string termId;
  std::string termName;
  // The alias that matched, and its text.
  std::string aliasId;
  // The document's title.
  std::string title;
  std::string aliasText;
  std::string sourceExcerpt;
  // UTF-16 code units of the block's visible text; the end is exclusive.
  std::int64_t startOffset = 0;
  std::int64_t endOffset = 0;
  // The document revision the mention was recorded for.
  std::string revisionHash;
  bool ambiguous = false;
  bool ignored = false;
  friend bool operator==(const TermMentionHit&, const TermMentionHit&) = default;
};

// Object id -> its revision hashes (the vault's current heads).
using HeadHashes = std::map<std::string, std::set<std::string>>;
// Document id -> its current revision hash, looked up with any text.
using CurrentRevisions = StringMap<std::string>;

namespace reads {

// The documents that pass `filter`, newest change first, then by title key
// and id, at most `limit` clamped to 1..200; each a hit with the id, title,
// type and the reason "filter".
std::vector<SearchHit> browse(db::Connection& connection, const search_query::SearchFilter& filter,
                              int limit = kBrowseDefaultLimit);

// Every document that passes `filter`, without a cap.
std::set<std::string> documentIdsMatching(db::Connection& connection,
                                          const search_query::SearchFilter& filter);

// Whether the index holds exactly these heads: false at once when any
// attachment text was extracted by another parser version than the current
// one (a single-row probe, before the heads are read; the stored version is
// compared as an integer, so a version stored as text counts as that
// number); else true exactly when both maps name the same objects with the
// same sets of hashes.
bool headsMatch(db::Connection& connection, const HeadHashes& heads);

// How many documents of `current` (document id -> current revision hash)
// the index lacks or holds at another revision. Indexed documents that
// `current` does not name do not count.
std::int64_t staleDocumentCount(db::Connection& connection, const CurrentRevisions& current);

// Document id -> indexed revision hash for the ids of `documentIds` that are
// indexed; 500 ids per statement, in list order; none for an empty list.
std::map<std::string, std::string> indexedRevisions(db::Connection& connection,
                                                    const std::vector<std::string>& documentIds);

// The indexed document that owns the block, or none.
std::optional<std::string> ownerOfBlock(db::Connection& connection, const std::string& blockId);

// The extraction status of an attachment (the first row found), or none.
std::optional<std::string> assetStatus(db::Connection& connection, const std::string& assetHash);

// The references to the document and to every block it owns (references
// from inside it included) whose source document is indexed, by the source's
// title key, document, block and reference id; at most 100.
std::vector<BacklinkHit> backlinksForDocument(db::Connection& connection, const std::string& documentId);

// The mentions of one document recorded for its indexed state at this
// revision, not ignored and whose alias still exists, by block, start and
// term; at most 1000.
std::vector<TermMentionHit> mentionsForDocument(db::Connection& connection, const std::string& documentId,
                                                const std::string& revisionHash);

// Every indexed document's current mentions of one term: ignored ones last,
// then ambiguous ones after the others, then by title key, document, block
// and start; at most 100.
std::vector<TermMentionHit> mentionsForTerm(db::Connection& connection, const std::string& termId);

// "?, ?, ?" with `count` placeholders (empty for 0).
std::string sqlPlaceholders(std::size_t count);

}  // namespace reads
}  // namespace vardle::search_index
