#pragma once

// The rows one live document leaves in the search index: its
// `indexed_documents` row, tags, people, memberships, block owners, one
// full-text row per block with visible text, tasks and assignees, references
// and reference embeds, web sites, term mentions, term candidates, and the
// text of its attachments and stored page captures with one extraction
// record per such block.
//
// Which rows, in which order (all plain inserts on the connection given):
// memberships (projects, the primary project when it is a text, then
// topics); the document row (`title_key` the title lower-cased,
// `event_start` from the meeting's `when`); tags lower-cased (duplicates
// ignored); then, after a depth-first walk of the block tree from
// `rootBlockIds` (each block before its children, each block id at most
// once, so children that form a cycle end the branch), the people
// (participants, then assignees and mentioned persons as met, each pair
// once), block owners, web sites, references, mentions, term candidates (in
// ascending key order), block rows, tasks with their assignees, extraction
// records and asset rows. The numerous kinds go in batches of 500 rows; a
// full-text row takes the row id its row-map row just allocated
// ("last_insert_rowid()"). Integer columns of the full-text tables get
// integer values.
//
// Excerpts: a mention or candidate shows its block's visible text from 45
// UTF-16 units before to 75 after it, a reference the first 180 code points
// of the block's visible text, a page capture at most its first 1,000,000
// units; no cut splits a surrogate pair (a cut inside one moves outward).
//
// Transactions: everything of one document is written inside a savepoint,
// within the caller's transaction when one is open; outside one the
// savepoint is the document's own transaction, and its batches commit
// together when the document is complete.
//
// Failures: when the document cannot be indexed (a run of an unknown kind,
// a field of another type, a block id its `blocksById` lacks, an invalid
// asset hash, a row its data makes twice), its rows are rolled back and
// `DocumentNotIndexable` names it; any other SQLite failure (a full disk, a
// lock held too long) also rolls the document back and propagates
// unchanged. Attachment problems are statuses (asset_text.h); a page capture
// that cannot be read gives status "unavailable" with the card's title and
// address as body.
//
// Threads: the caller's thread (an index build or update worker); the
// connection and the extraction tools are used from it alone.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_index/alias_mentions.h"
#include "vardle_index/asset_text.h"
#include "vardle_index/db/sqlite.h"
#include "vardle_storage/graph/vault_graph.h"

namespace vardle::search_index {

// Rows written per batch (statements: twice as many for full-text rows).
inline constexpr std::size_t kIndexBatchRows = 500;
// Excerpt windows, in UTF-16 code units around an occurrence.
inline constexpr std::size_t kExcerptUnitsBefore = 45;
inline constexpr std::size_t kExcerptUnitsAfter = 75;
// Code points of a reference's excerpt.
inline constexpr std::size_t kReferenceExcerptCodePoints = 180;
// UTF-16 code units of a page capture's text that enter the index.
inline constexpr std::size_t kLongestCaptureText = 1'000'000;
// The crash-guard folder of attachment extraction, inside the index folder.
inline constexpr char kExtractionGuardFolder[] = "extraction-guard";

// The plain text of a stored page capture (all its blocks depth first, empty
// ones dropped, joined by line feeds), read from the vault by its asset
// reference ({hash, length}) through the files given. Throws whatever makes
// the capture unreadable.
using PageCaptureText = std::function<std::string(FileSystem& files, const std::string& vaultDirectory,
                                                  const Json& assetReference)>;

// The reader of the captures the vault stores (`readPageCapture` and its
// `plainText`, vardle_storage/page_capture/page_capture.h): a capture that
// is missing, damaged or no capture fails, and its card's row has status
// "unavailable".
PageCaptureText storedPageCaptures();

// The statements of a run, prepared on the first document that needs them.
class DocumentStatements;

// What one document is indexed with; shared by all documents of a run (the
// statements it prepares belong to it and must not outlive the connection).
struct DocumentIndexing {
  db::Connection& connection;
  std::string vaultDirectory;
  // Its vault id goes into every document row.
  const VaultGraph& graph;
  const alias_mentions::AliasMatcher& matcher;
  // The folder of the index file; the crash guard lives inside it.
  std::string indexDirectory;
  asset_text::ExtractionTools extraction;
  PageCaptureText pageCaptures = storedPageCaptures();
  // Made by the first document indexed.
  mutable std::shared_ptr<DocumentStatements> statements = nullptr;
};

// The document could not be indexed; none of its rows stayed. `what()`:
// "Document <id> cannot be indexed: <reason>".
class DocumentNotIndexable : public std::runtime_error {
 public:
  DocumentNotIndexable(std::string documentId, std::string reason);
  const std::string& documentId() const noexcept { return documentId_; }
  const std::string& reason() const noexcept { return reason_; }

 private:
  std::string documentId_;
  std::string reason_;
};

// Writes every row of the document `documentId`, whose single head is
// `head` and whose aggregate (`createdAt`, `updatedAt`, `data`) is
// `aggregate`; none of its rows may exist yet. Returns the number of
// `indexed_blocks` rows written. Failures: see above.
std::int64_t indexDocument(const DocumentIndexing& indexing, const std::string& documentId,
                           const RevisionState& head, const Json& aggregate);

// The memberships of a document (projects of `data`, its primary project
// when not null, then topics) or, with `term`, of a term (projects and
// topics of `data.scope`, no primary project). TypeError for a scope or an
// id list of another type.
void addMemberships(db::Connection& connection, const std::string& ownerId, const Json& data,
                    bool term = false);

// A meeting's event start: the `date` of a "date" `when`, the `startsAt` of
// a "timed" one; none for anything else.
std::optional<std::string> eventStart(const Json& meeting);

// The documents of a run left out, each recorded once with its failure.
class SkippedDocuments {
 public:
  // Every new id and its failure are told to `log` once (may be empty).
  explicit SkippedDocuments(std::function<void(const std::string& line)> log = {}) : log_(std::move(log)) {}

  void record(const DocumentNotIndexable& failure);
  std::int64_t count() const noexcept { return static_cast<std::int64_t>(ids_.size()); }
  const std::vector<std::string>& ids() const noexcept { return ids_; }

 private:
  std::function<void(const std::string& line)> log_;
  std::vector<std::string> ids_;
  std::unordered_set<std::string> seen_;
};

// `indexDocument`, with a document that cannot be indexed recorded in
// `skipped` instead of failing: its block row count, or none when skipped.
// Other failures propagate.
std::optional<std::int64_t> indexDocumentOrSkip(const DocumentIndexing& indexing,
                                                const std::string& documentId, const RevisionState& head,
                                                const Json& aggregate, SkippedDocuments& skipped);

}  // namespace vardle::search_index
