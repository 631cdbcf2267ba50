/*
 * Describes the tables of a SQLite search index as compile-time constants, so that SQL and schema
 * code can take table and column names from one place. Each type is a stateless holder: its column
 * objects carry a name, an SQL type and a constraint text, and its declaration function hands out
 * the schema entity for the table. Nothing here opens a database or runs a statement. Tables are
 * tied together by shared id columns such as document_id, block_id and term_id. No foreign key
 * appears in the column constraints, so code that removes a document must clear its rows in the
 * dependent tables too.
 */
#pragma once

// The declaration class of each table of the search index (index_schema.h):
// its SQL name and one column object per column, named in lowerCamelCase
// after the column's SQL name, in column order. These constants are the
// declaration table itself: the schema's entities are made of them.

#include <string_view>

#include "vardle_index/index_schema.h"

namespace vardle::search_index::tables {

// The one row per document that the other document_id columns point back to. A second insert of
// the same id violates the key unless the statement replaces or ignores conflicts.
struct IndexedDocuments {
  static constexpr std::string_view tableName = "indexed_documents";
  // The three parts are name, type and constraint text. NOT NULL is spelled out because SQLite,
  // for historical reasons, lets a non-integer primary key hold NULL in an ordinary table.
  static constexpr ColumnDeclaration documentId{"document_id", "TEXT", "NOT NULL PRIMARY KEY"};
  static constexpr ColumnDeclaration vaultId{"vault_id", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration title{"title", "TEXT", "NOT NULL"};
  // The form that searches compare, kept beside the title that is shown: a title "Budget Plan" is
  // found under "budget plan". Both must be written together, or a renamed document stays findable
  // only by its old title.
  static constexpr ColumnDeclaration titleKey{"title_key", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration documentType{"document_type", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration stateHash{"state_hash", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration revisionHash{"revision_hash", "TEXT", "NOT NULL"};
  // The default lets an insert leave the column out: the row then holds an empty string, not NULL,
  // so a test for a missing time must compare with '' here.
  static constexpr ColumnDeclaration createdAt{"created_at", "TEXT", "NOT NULL DEFAULT ''"};
  static constexpr ColumnDeclaration updatedAt{"updated_at", "TEXT", "NOT NULL DEFAULT ''"};
  // The only nullable column of this table. A document without an event start can hold NULL, which
  // ordinary comparisons never match, so such rows need IS NULL.
  static constexpr ColumnDeclaration eventStart{"event_start", "TEXT", ""};
  // Returns a reference, so the caller does not own the entity and must not delete it.
  static const SchemaEntity& declaration();
};

// One row per document and tag, so a document with three tags takes three rows and a join on
// document_id repeats the document three times.
struct IndexedDocumentTags {
  static constexpr std::string_view tableName = "indexed_document_tags";
  static constexpr ColumnDeclaration documentId{"document_id", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration tag{"tag", "TEXT", "NOT NULL"};
  static const SchemaEntity& declaration();
};

// The relation belongs to the link, not to the person: the same person can be tied to one document
// in more than one way, so counting people needs DISTINCT.
struct IndexedDocumentPeople {
  static constexpr std::string_view tableName = "indexed_document_people";
  static constexpr ColumnDeclaration documentId{"document_id", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration personId{"person_id", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration relation{"relation", "TEXT", "NOT NULL"};
  static const SchemaEntity& declaration();
};

// A collection is named by kind and id together. A lookup by collection_id alone would mix
// collections of different kinds if they ever shared an id.
struct IndexedMemberships {
  static constexpr std::string_view tableName = "indexed_memberships";
  static constexpr ColumnDeclaration ownerId{"owner_id", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration collectionKind{"collection_kind", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration collectionId{"collection_id", "TEXT", "NOT NULL"};
  static const SchemaEntity& declaration();
};

// Entities of different kinds share this table and one id space, since entity_id alone is the key.
// A query for one kind has to filter on it.
struct IndexedEntities {
  static constexpr std::string_view tableName = "indexed_entities";
  static constexpr ColumnDeclaration entityId{"entity_id", "TEXT", "NOT NULL PRIMARY KEY"};
  static constexpr ColumnDeclaration kind{"kind", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration name{"name", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration nameKey{"name_key", "TEXT", "NOT NULL"};
  // SQLite has no boolean type, so the flag is an integer. Rows inserted without it count as not
  // archived.
  static constexpr ColumnDeclaration archived{"archived", "INTEGER", "NOT NULL DEFAULT 0"};
  static const SchemaEntity& declaration();
};

// Holds the tokens of entity fields, with the full value repeated beside each token_key. Several
// rows can therefore match one entity, and a prefix search has to reduce them to one hit per
// person.
struct IndexedEntityFields {
  static constexpr std::string_view tableName = "indexed_entity_fields";
  static constexpr ColumnDeclaration entityId{"entity_id", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration field{"field", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration value{"value", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration tokenKey{"token_key", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration startOffset{"start_offset", "INTEGER", "NOT NULL"};
  static const SchemaEntity& declaration();
};

// Keyed by alias, not by term: a term with three aliases has three rows, each repeating term_name.
// Renaming a term must update all of them, and listing terms needs grouping by term_id.
struct IndexedTerms {
  static constexpr std::string_view tableName = "indexed_terms";
  static constexpr ColumnDeclaration aliasId{"alias_id", "TEXT", "NOT NULL PRIMARY KEY"};
  static constexpr ColumnDeclaration termId{"term_id", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration termName{"term_name", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration aliasText{"alias_text", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration aliasKey{"alias_key", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration matchPolicy{"match_policy", "TEXT", "NOT NULL"};
  static const SchemaEntity& declaration();
};

// Places in the text where a term was recognised, each with the alias that matched. The excerpt
// and both hashes are stored in the row, so they go stale when the document changes unless its
// mentions are written again.
struct IndexedMentions {
  static constexpr std::string_view tableName = "indexed_mentions";
  static constexpr ColumnDeclaration documentId{"document_id", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration blockId{"block_id", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration termId{"term_id", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration aliasId{"alias_id", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration startOffset{"start_offset", "INTEGER", "NOT NULL"};
  static constexpr ColumnDeclaration endOffset{"end_offset", "INTEGER", "NOT NULL"};
  // Stored as an integer without a default, like the next flag, so every insert must supply both
  // values.
  static constexpr ColumnDeclaration ambiguous{"ambiguous", "INTEGER", "NOT NULL"};
  static constexpr ColumnDeclaration ignored{"ignored", "INTEGER", "NOT NULL"};
  static constexpr ColumnDeclaration sourceExcerpt{"source_excerpt", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration stateHash{"state_hash", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration revisionHash{"revision_hash", "TEXT", "NOT NULL"};
  static const SchemaEntity& declaration();
};

// Possible terms noted per document. The row keeps a count in occurrences but only one block,
// offset pair and excerpt, so a candidate seen five times still points to a single place.
struct IndexedTermCandidates {
  static constexpr std::string_view tableName = "indexed_term_candidates";
  static constexpr ColumnDeclaration documentId{"document_id", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration candidateKey{"candidate_key", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration longForm{"long_form", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration occurrences{"occurrences", "INTEGER", "NOT NULL"};
  static constexpr ColumnDeclaration blockId{"block_id", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration startOffset{"start_offset", "INTEGER", "NOT NULL"};
  static constexpr ColumnDeclaration endOffset{"end_offset", "INTEGER", "NOT NULL"};
  static constexpr ColumnDeclaration sourceExcerpt{"source_excerpt", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration revisionHash{"revision_hash", "TEXT", "NOT NULL"};
  static const SchemaEntity& declaration();
};

// The searchable text of blocks. The constraint texts are empty, so nothing declared on the
// columns refuses a NULL or a repeated block_id; the code that writes the rows has to keep them
// right.
struct IndexedBlocks {
  static constexpr std::string_view tableName = "indexed_blocks";
  static constexpr ColumnDeclaration documentId{"document_id", "TEXT", ""};
  static constexpr ColumnDeclaration blockId{"block_id", "TEXT", ""};
  static constexpr ColumnDeclaration body{"body", "TEXT", ""};
  static const SchemaEntity& declaration();
};

// These are the column names of SQLite's fts5vocab table in its row form, where doc counts the
// rows holding a term and cnt counts all its occurrences: a term found twice in one row and once
// in another gives doc 2 and cnt 3.
struct IndexedBlocksVocab {
  static constexpr std::string_view tableName = "indexed_blocks_vocab";
  static constexpr ColumnDeclaration term{"term", "TEXT", ""};
  static constexpr ColumnDeclaration doc{"doc", "INTEGER", ""};
  static constexpr ColumnDeclaration cnt{"cnt", "INTEGER", ""};
  static const SchemaEntity& declaration();
};

// Keeps a row count per term in a table of its own, without the total of occurrences. An update
// moves it by differences: a term in 4 rows before and 5 after raises doc by 1. Wrong counts
// before the change would therefore carry over.
struct IndexedVocab {
  static constexpr std::string_view tableName = "indexed_vocab";
  static constexpr ColumnDeclaration term{"term", "TEXT", "NOT NULL PRIMARY KEY"};
  static constexpr ColumnDeclaration doc{"doc", "INTEGER", "NOT NULL"};
  static const SchemaEntity& declaration();
};

// Attachment text with the document and block it hangs on. As with the block text, the columns
// declare no constraints, so uniqueness and completeness rest on the writer.
struct IndexedAssets {
  static constexpr std::string_view tableName = "indexed_assets";
  static constexpr ColumnDeclaration documentId{"document_id", "TEXT", ""};
  static constexpr ColumnDeclaration blockId{"block_id", "TEXT", ""};
  static constexpr ColumnDeclaration assetHash{"asset_hash", "TEXT", ""};
  static constexpr ColumnDeclaration name{"name", "TEXT", ""};
  static constexpr ColumnDeclaration body{"body", "TEXT", ""};
  static constexpr ColumnDeclaration status{"status", "TEXT", ""};
  static constexpr ColumnDeclaration stateHash{"state_hash", "TEXT", ""};
  static constexpr ColumnDeclaration revisionHash{"revision_hash", "TEXT", ""};
  static constexpr ColumnDeclaration parserVersion{"parser_version", "TEXT", ""};
  // Declared as text although it holds a number. Compared as text, "10" sorts before "9", so
  // ordering by page needs a numeric cast.
  static constexpr ColumnDeclaration pageNumber{"page_number", "TEXT", ""};
  static const SchemaEntity& declaration();
};

// Links a full-text row number to its document, so a document's rows can be found and deleted by
// number without searching the text table. Both tables must change in the same transaction, or the
// numbers point to the wrong rows.
struct IndexedBlockRows {
  static constexpr std::string_view tableName = "indexed_block_rows";
  // In an ordinary SQLite table, a column typed exactly INTEGER and marked PRIMARY KEY is the
  // rowid itself. Changing the type to INT would lose that.
  static constexpr ColumnDeclaration ftsRowid{"fts_rowid", "INTEGER", "NOT NULL PRIMARY KEY"};
  static constexpr ColumnDeclaration documentId{"document_id", "TEXT", "NOT NULL"};
  static const SchemaEntity& declaration();
};

// The same link for attachment rows. It is separate because the two text tables number their rows
// independently: row 7 can exist in both.
struct IndexedAssetRows {
  static constexpr std::string_view tableName = "indexed_asset_rows";
  static constexpr ColumnDeclaration ftsRowid{"fts_rowid", "INTEGER", "NOT NULL PRIMARY KEY"};
  static constexpr ColumnDeclaration documentId{"document_id", "TEXT", "NOT NULL"};
  static const SchemaEntity& declaration();
};

// With block_id as the key, a block has one owner at a time. Moving a block between documents must
// replace or delete the old row before the new owner is stored.
struct IndexedBlockOwners {
  static constexpr std::string_view tableName = "indexed_block_owners";
  static constexpr ColumnDeclaration blockId{"block_id", "TEXT", "NOT NULL PRIMARY KEY"};
  static constexpr ColumnDeclaration documentId{"document_id", "TEXT", "NOT NULL"};
  static const SchemaEntity& declaration();
};

// References as directed links. The source is a document and block, while the target is an id with
// its kind, so finding what points to an object means searching target_id.
struct IndexedReferences {
  static constexpr std::string_view tableName = "indexed_references";
  static constexpr ColumnDeclaration sourceDocumentId{"source_document_id", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration sourceBlockId{"source_block_id", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration referenceId{"reference_id", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration targetId{"target_id", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration targetKind{"target_kind", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration sourceExcerpt{"source_excerpt", "TEXT", "NOT NULL"};
  static const SchemaEntity& declaration();
};

// Stores the site, not the full link, so it answers which documents link to a site but cannot
// rebuild the link.
struct IndexedWebLinks {
  static constexpr std::string_view tableName = "indexed_web_links";
  static constexpr ColumnDeclaration documentId{"document_id", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration site{"site", "TEXT", "NOT NULL"};
  static const SchemaEntity& declaration();
};

// Tasks with their document's id and type copied in, so lists can filter without a join. The
// copies must be rewritten when the document changes.
struct IndexedTasks {
  static constexpr std::string_view tableName = "indexed_tasks";
  static constexpr ColumnDeclaration taskId{"task_id", "TEXT", "NOT NULL PRIMARY KEY"};
  static constexpr ColumnDeclaration documentId{"document_id", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration documentType{"document_type", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration title{"title", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration status{"status", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration priority{"priority", "TEXT", "NOT NULL"};
  // The three due columns describe one due date together and can be NULL for a task without one. A
  // filter such as due_value < x silently drops those tasks.
  static constexpr ColumnDeclaration dueKind{"due_kind", "TEXT", ""};
  static constexpr ColumnDeclaration dueValue{"due_value", "TEXT", ""};
  static constexpr ColumnDeclaration dueZone{"due_zone", "TEXT", ""};
  static constexpr ColumnDeclaration plannedDate{"planned_date", "TEXT", ""};
  static constexpr ColumnDeclaration completedAt{"completed_at", "TEXT", ""};
  static constexpr ColumnDeclaration revisionHash{"revision_hash", "TEXT", "NOT NULL"};
  static const SchemaEntity& declaration();
};

// Holds one person per row, so a task without assignees has no row here and needs a left join to
// appear in a list.
struct IndexedTaskAssignees {
  static constexpr std::string_view tableName = "indexed_task_assignees";
  static constexpr ColumnDeclaration taskId{"task_id", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration personId{"person_id", "TEXT", "NOT NULL"};
  static const SchemaEntity& declaration();
};

// Key and value pairs about the index as a whole. The value has text affinity, so a stored number
// 42 comes back as "42" and must be converted by the reader.
struct IndexMeta {
  static constexpr std::string_view tableName = "index_meta";
  static constexpr ColumnDeclaration metaKey{"meta_key", "TEXT", "NOT NULL PRIMARY KEY"};
  static constexpr ColumnDeclaration value{"value", "TEXT", "NOT NULL"};
  static const SchemaEntity& declaration();
};

// An object can have several heads, so object_id is not marked as a key. Comparing an object with
// the graph means comparing its whole set of heads, not one row.
struct IndexedRevisionHeads {
  static constexpr std::string_view tableName = "indexed_revision_heads";
  static constexpr ColumnDeclaration objectId{"object_id", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration revisionHash{"revision_hash", "TEXT", "NOT NULL"};
  static const SchemaEntity& declaration();
};

// Records the number of heads but not which they are; those are found by object_id among the
// revision heads.
struct IndexedConflicts {
  static constexpr std::string_view tableName = "indexed_conflicts";
  static constexpr ColumnDeclaration conflictId{"conflict_id", "TEXT", "NOT NULL PRIMARY KEY"};
  static constexpr ColumnDeclaration objectId{"object_id", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration headCount{"head_count", "INTEGER", "NOT NULL"};
  static const SchemaEntity& declaration();
};

// Keyed by its own id, so the column constraints alone do not stop two redirects from the same
// from_id, nor a chain such as A to B and B to C.
struct IndexedRedirects {
  static constexpr std::string_view tableName = "indexed_redirects";
  static constexpr ColumnDeclaration redirectId{"redirect_id", "TEXT", "NOT NULL PRIMARY KEY"};
  static constexpr ColumnDeclaration fromId{"from_id", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration toId{"to_id", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration reason{"reason", "TEXT", "NOT NULL"};
  static const SchemaEntity& declaration();
};

// Remembers which transactions the index already contains. A row must be committed together with
// the changes it stands for: written earlier, a failed update would be skipped later.
struct IndexedAppliedTransactions {
  static constexpr std::string_view tableName = "indexed_applied_transactions";
  static constexpr ColumnDeclaration transactionId{"transaction_id", "TEXT", "NOT NULL PRIMARY KEY"};
  static constexpr ColumnDeclaration transactionHash{"transaction_hash", "TEXT", "NOT NULL"};
  static const SchemaEntity& declaration();
};

// Keyed by revision, so one object can have several pending revisions at once.
struct IndexedPendingRevisions {
  static constexpr std::string_view tableName = "indexed_pending_revisions";
  static constexpr ColumnDeclaration revisionHash{"revision_hash", "TEXT", "NOT NULL PRIMARY KEY"};
  static constexpr ColumnDeclaration objectId{"object_id", "TEXT", "NOT NULL"};
  static const SchemaEntity& declaration();
};

// The path is compared byte by byte under SQLite's default collation, so "a/B" and "a/b" are two
// entries.
struct IndexedFileInventory {
  static constexpr std::string_view tableName = "indexed_file_inventory";
  static constexpr ColumnDeclaration path{"path", "TEXT", "NOT NULL PRIMARY KEY"};
  static constexpr ColumnDeclaration bytes{"bytes", "INTEGER", "NOT NULL"};
  static constexpr ColumnDeclaration status{"status", "TEXT", "NOT NULL"};
  static const SchemaEntity& declaration();
};

// Extraction state per document, block and attachment hash, so the same attachment used in two
// blocks can have two records.
struct IndexedExtractionJobs {
  static constexpr std::string_view tableName = "indexed_extraction_jobs";
  static constexpr ColumnDeclaration documentId{"document_id", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration blockId{"block_id", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration assetHash{"asset_hash", "TEXT", "NOT NULL"};
  static constexpr ColumnDeclaration status{"status", "TEXT", "NOT NULL"};
  // An integer here but text in the attachment table, so code reading both cannot assume one type.
  // In-place updates decline unless every record has version 3.
  static constexpr ColumnDeclaration parserVersion{"parser_version", "INTEGER", "NOT NULL"};
  static constexpr ColumnDeclaration pages{"pages", "INTEGER", "NOT NULL"};
  static const SchemaEntity& declaration();
};

}  // namespace vardle::search_index::tables
