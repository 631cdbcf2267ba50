#pragma once

// The declarations of the search index database: 50 entities (25 ordinary
// tables, the FTS5 tables `indexed_blocks` and `indexed_assets`, the
// fts5vocab table `indexed_blocks_vocab` and 22 secondary indexes) in their
// declaration order, which is also the order in which a new file creates
// them. The declarations serve to create the schema; rows are read and
// written with plain SQL statements with positional parameters. Each table's
// declaration class with its column objects is in index_tables.h.
//
// Statements generated (`createStatement`):
//   ordinary table  CREATE TABLE IF NOT EXISTS "t" ("c" TYPE CONSTRAINT, ..., TABLE CONSTRAINT);
//   virtual table   CREATE VIRTUAL TABLE IF NOT EXISTS "t" USING module(arguments);
//   index           CREATE INDEX i ON t (c1, c2)
// Only the types TEXT and INTEGER occur; a column whose constraint is empty
// is the only kind that accepts null.
//
// Everything here is constant data; safe from any thread.

#include <span>
#include <string>
#include <string_view>

namespace vardle::search_index {

// The schema version kept in the file's user version.
inline constexpr int kSchemaVersion = 22;

enum class EntityKind {
  table,
  fullTextTable,    // FTS5
  vocabularyTable,  // fts5vocab
  index,
};

struct ColumnDeclaration {
  std::string_view name;        // the SQL name
  std::string_view type;        // "TEXT" or "INTEGER"
  std::string_view constraint;  // as written into the definition; empty: nullable
  // The column object's name: the lowerCamelCase form of the SQL name.
  std::string fieldName() const;
};

struct SchemaEntity {
  std::string_view name;
  EntityKind kind;
  std::string_view accessor;          // lowerCamelCase of `name`
  std::string_view declarationClass;  // tables only: UpperCamelCase of `name`
  // Tables (for virtual tables as their readers see them).
  std::span<const ColumnDeclaration> columns;
  std::span<const std::string_view> tableConstraints;
  // Virtual tables: the module and its arguments.
  std::string_view module;
  // Indexes: the table and the indexed columns in order.
  std::string_view table;
  std::span<const std::string_view> indexColumns;

  bool isTable() const noexcept { return kind != EntityKind::index; }
  // The table's SQL name as queries alias it (the table name itself).
  std::string_view aliasedName() const noexcept { return name; }
  // The column of that SQL or lowerCamelCase name; throws std::out_of_range.
  const ColumnDeclaration& column(std::string_view name) const;
  // The statement that creates the entity in a new file.
  std::string createStatement() const;
};

// The 50 entities in declaration order.
std::span<const SchemaEntity> allSchemaEntities() noexcept;
// The entity of that SQL name or accessor name; throws std::out_of_range.
const SchemaEntity& schemaEntity(std::string_view name);

// One accessor per entity, in declaration order.
namespace schema {
const SchemaEntity& indexedDocuments();
const SchemaEntity& indexedDocumentsUpdated();
const SchemaEntity& indexedDocumentsType();
const SchemaEntity& indexedDocumentTags();
const SchemaEntity& indexedDocumentTagsTag();
const SchemaEntity& indexedDocumentPeople();
const SchemaEntity& indexedDocumentPeoplePerson();
const SchemaEntity& indexedDocumentsTitleKey();
const SchemaEntity& indexedMemberships();
const SchemaEntity& indexedMembershipsCollection();
const SchemaEntity& indexedEntities();
const SchemaEntity& indexedEntitiesNameKey();
const SchemaEntity& indexedEntityFields();
const SchemaEntity& indexedEntityFieldsToken();
const SchemaEntity& indexedTerms();
const SchemaEntity& indexedTermsAliasMatch();
const SchemaEntity& indexedMentions();
const SchemaEntity& indexedMentionsTerm();
const SchemaEntity& indexedMentionsDocument();
const SchemaEntity& indexedTermCandidates();
const SchemaEntity& indexedTermCandidatesKey();
const SchemaEntity& indexedBlocks();
const SchemaEntity& indexedBlocksVocab();
const SchemaEntity& indexedVocab();
const SchemaEntity& indexedAssets();
const SchemaEntity& indexedBlockRows();
const SchemaEntity& indexedBlockRowsDocument();
const SchemaEntity& indexedAssetRows();
const SchemaEntity& indexedAssetRowsDocument();
const SchemaEntity& indexedBlockOwners();
const SchemaEntity& indexedBlockOwnersDocument();
const SchemaEntity& indexedReferences();
const SchemaEntity& indexedReferencesTarget();
const SchemaEntity& indexedReferencesSource();
const SchemaEntity& indexedWebLinks();
const SchemaEntity& indexedTasks();
const SchemaEntity& indexedTasksStatusDue();
const SchemaEntity& indexedTasksDocument();
const SchemaEntity& indexedTaskAssignees();
const SchemaEntity& indexedTaskAssigneesPerson();
const SchemaEntity& indexMeta();
const SchemaEntity& indexedRevisionHeads();
const SchemaEntity& indexedConflicts();
const SchemaEntity& indexedConflictsObject();
const SchemaEntity& indexedRedirects();
const SchemaEntity& indexedRedirectsFrom();
const SchemaEntity& indexedAppliedTransactions();
const SchemaEntity& indexedPendingRevisions();
const SchemaEntity& indexedFileInventory();
const SchemaEntity& indexedExtractionJobs();
}  // namespace schema

}  // namespace vardle::search_index
