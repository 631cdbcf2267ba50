#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "index_test_support.h"
#include "vardle_index/index_schema.h"
#include "vardle_index/index_tables.h"
#include "vardle_index/search_index.h"

namespace vardle::search_index {
namespace {

// The statements a new file is created with, in order, as they must stand.
const std::vector<std::string> kPinnedSchemaStatements = {
    R"sql(CREATE TABLE IF NOT EXISTS "indexed_documents" ("document_id" TEXT NOT NULL PRIMARY KEY, "vault_id" TEXT NOT NULL, "title" TEXT NOT NULL, "title_key" TEXT NOT NULL, "document_type" TEXT NOT NULL, "state_hash" TEXT NOT NULL, "revision_hash" TEXT NOT NULL, "created_at" TEXT NOT NULL DEFAULT '', "updated_at" TEXT NOT NULL DEFAULT '', "event_start" TEXT);)sql",
    R"sql(CREATE INDEX indexed_documents_updated ON indexed_documents (updated_at))sql",
    R"sql(CREATE INDEX indexed_documents_type ON indexed_documents (document_type, document_id))sql",
    R"sql(CREATE TABLE IF NOT EXISTS "indexed_document_tags" ("document_id" TEXT NOT NULL, "tag" TEXT NOT NULL, PRIMARY KEY(document_id, tag));)sql",
    R"sql(CREATE INDEX indexed_document_tags_tag ON indexed_document_tags (tag, document_id))sql",
    R"sql(CREATE TABLE IF NOT EXISTS "indexed_document_people" ("document_id" TEXT NOT NULL, "person_id" TEXT NOT NULL, "relation" TEXT NOT NULL, PRIMARY KEY(document_id, person_id, relation));)sql",
    R"sql(CREATE INDEX indexed_document_people_person ON indexed_document_people (person_id, relation, document_id))sql",
    R"sql(CREATE INDEX indexed_documents_title_key ON indexed_documents (title_key))sql",
    R"sql(CREATE TABLE IF NOT EXISTS "indexed_memberships" ("owner_id" TEXT NOT NULL, "collection_kind" TEXT NOT NULL, "collection_id" TEXT NOT NULL, PRIMARY KEY(owner_id, collection_kind, collection_id));)sql",
    R"sql(CREATE INDEX indexed_memberships_collection ON indexed_memberships (collection_kind, collection_id, owner_id))sql",
    R"sql(CREATE TABLE IF NOT EXISTS "indexed_entities" ("entity_id" TEXT NOT NULL PRIMARY KEY, "kind" TEXT NOT NULL, "name" TEXT NOT NULL, "name_key" TEXT NOT NULL, "archived" INTEGER NOT NULL DEFAULT 0);)sql",
    R"sql(CREATE INDEX indexed_entities_name_key ON indexed_entities (name_key, entity_id))sql",
    R"sql(CREATE TABLE IF NOT EXISTS "indexed_entity_fields" ("entity_id" TEXT NOT NULL, "field" TEXT NOT NULL, "value" TEXT NOT NULL, "token_key" TEXT NOT NULL, "start_offset" INTEGER NOT NULL, PRIMARY KEY(entity_id, field, start_offset));)sql",
    R"sql(CREATE INDEX indexed_entity_fields_token ON indexed_entity_fields (token_key, entity_id))sql",
    R"sql(CREATE TABLE IF NOT EXISTS "indexed_terms" ("alias_id" TEXT NOT NULL PRIMARY KEY, "term_id" TEXT NOT NULL, "term_name" TEXT NOT NULL, "alias_text" TEXT NOT NULL, "alias_key" TEXT NOT NULL, "match_policy" TEXT NOT NULL);)sql",
    R"sql(CREATE INDEX indexed_terms_alias_match ON indexed_terms (match_policy, alias_key))sql",
    R"sql(CREATE TABLE IF NOT EXISTS "indexed_mentions" ("document_id" TEXT NOT NULL, "block_id" TEXT NOT NULL, "term_id" TEXT NOT NULL, "alias_id" TEXT NOT NULL, "start_offset" INTEGER NOT NULL, "end_offset" INTEGER NOT NULL, "ambiguous" INTEGER NOT NULL, "ignored" INTEGER NOT NULL, "source_excerpt" TEXT NOT NULL, "state_hash" TEXT NOT NULL, "revision_hash" TEXT NOT NULL, PRIMARY KEY(block_id, term_id, alias_id, start_offset, end_offset));)sql",
    R"sql(CREATE INDEX indexed_mentions_term ON indexed_mentions (term_id, document_id, block_id))sql",
    R"sql(CREATE INDEX indexed_mentions_document ON indexed_mentions (document_id, revision_hash, block_id))sql",
    R"sql(CREATE TABLE IF NOT EXISTS "indexed_term_candidates" ("document_id" TEXT NOT NULL, "candidate_key" TEXT NOT NULL, "long_form" TEXT NOT NULL, "occurrences" INTEGER NOT NULL, "block_id" TEXT NOT NULL, "start_offset" INTEGER NOT NULL, "end_offset" INTEGER NOT NULL, "source_excerpt" TEXT NOT NULL, "revision_hash" TEXT NOT NULL, PRIMARY KEY(document_id, candidate_key));)sql",
    R"sql(CREATE INDEX indexed_term_candidates_key ON indexed_term_candidates (candidate_key, occurrences, long_form))sql",
    R"sql(CREATE VIRTUAL TABLE IF NOT EXISTS "indexed_blocks" USING fts5(document_id UNINDEXED, block_id UNINDEXED, body, tokenize = 'unicode61 remove_diacritics 2');)sql",
    R"sql(CREATE VIRTUAL TABLE IF NOT EXISTS "indexed_blocks_vocab" USING fts5vocab(indexed_blocks, row);)sql",
    R"sql(CREATE TABLE IF NOT EXISTS "indexed_vocab" ("term" TEXT NOT NULL PRIMARY KEY, "doc" INTEGER NOT NULL);)sql",
    R"sql(CREATE VIRTUAL TABLE IF NOT EXISTS "indexed_assets" USING fts5(document_id UNINDEXED, block_id UNINDEXED, asset_hash UNINDEXED, name, body, status UNINDEXED, state_hash UNINDEXED, revision_hash UNINDEXED, parser_version UNINDEXED, page_number UNINDEXED, tokenize = 'unicode61 remove_diacritics 2');)sql",
    R"sql(CREATE TABLE IF NOT EXISTS "indexed_block_rows" ("fts_rowid" INTEGER NOT NULL PRIMARY KEY, "document_id" TEXT NOT NULL);)sql",
    R"sql(CREATE INDEX indexed_block_rows_document ON indexed_block_rows (document_id))sql",
    R"sql(CREATE TABLE IF NOT EXISTS "indexed_asset_rows" ("fts_rowid" INTEGER NOT NULL PRIMARY KEY, "document_id" TEXT NOT NULL);)sql",
    R"sql(CREATE INDEX indexed_asset_rows_document ON indexed_asset_rows (document_id))sql",
    R"sql(CREATE TABLE IF NOT EXISTS "indexed_block_owners" ("block_id" TEXT NOT NULL PRIMARY KEY, "document_id" TEXT NOT NULL);)sql",
    R"sql(CREATE INDEX indexed_block_owners_document ON indexed_block_owners (document_id))sql",
    R"sql(CREATE TABLE IF NOT EXISTS "indexed_references" ("source_document_id" TEXT NOT NULL, "source_block_id" TEXT NOT NULL, "reference_id" TEXT NOT NULL, "target_id" TEXT NOT NULL, "target_kind" TEXT NOT NULL, "source_excerpt" TEXT NOT NULL, PRIMARY KEY(source_block_id, reference_id));)sql",
    R"sql(CREATE INDEX indexed_references_target ON indexed_references (target_id))sql",
    R"sql(CREATE INDEX indexed_references_source ON indexed_references (source_document_id))sql",
    R"sql(CREATE TABLE IF NOT EXISTS "indexed_web_links" ("document_id" TEXT NOT NULL, "site" TEXT NOT NULL, PRIMARY KEY(document_id, site));)sql",
    R"sql(CREATE TABLE IF NOT EXISTS "indexed_tasks" ("task_id" TEXT NOT NULL PRIMARY KEY, "document_id" TEXT NOT NULL, "document_type" TEXT NOT NULL, "title" TEXT NOT NULL, "status" TEXT NOT NULL, "priority" TEXT NOT NULL, "due_kind" TEXT, "due_value" TEXT, "due_zone" TEXT, "planned_date" TEXT, "completed_at" TEXT, "revision_hash" TEXT NOT NULL);)sql",
    R"sql(CREATE INDEX indexed_tasks_status_due ON indexed_tasks (status, due_value, task_id))sql",
    R"sql(CREATE INDEX indexed_tasks_document ON indexed_tasks (document_id, task_id))sql",
    R"sql(CREATE TABLE IF NOT EXISTS "indexed_task_assignees" ("task_id" TEXT NOT NULL, "person_id" TEXT NOT NULL, PRIMARY KEY(task_id, person_id));)sql",
    R"sql(CREATE INDEX indexed_task_assignees_person ON indexed_task_assignees (person_id, task_id))sql",
    R"sql(CREATE TABLE IF NOT EXISTS "index_meta" ("meta_key" TEXT NOT NULL PRIMARY KEY, "value" TEXT NOT NULL);)sql",
    R"sql(CREATE TABLE IF NOT EXISTS "indexed_revision_heads" ("object_id" TEXT NOT NULL, "revision_hash" TEXT NOT NULL, PRIMARY KEY(object_id, revision_hash));)sql",
    R"sql(CREATE TABLE IF NOT EXISTS "indexed_conflicts" ("conflict_id" TEXT NOT NULL PRIMARY KEY, "object_id" TEXT NOT NULL, "head_count" INTEGER NOT NULL);)sql",
    R"sql(CREATE INDEX indexed_conflicts_object ON indexed_conflicts (object_id))sql",
    R"sql(CREATE TABLE IF NOT EXISTS "indexed_redirects" ("redirect_id" TEXT NOT NULL PRIMARY KEY, "from_id" TEXT NOT NULL, "to_id" TEXT NOT NULL, "reason" TEXT NOT NULL);)sql",
    R"sql(CREATE INDEX indexed_redirects_from ON indexed_redirects (from_id))sql",
    R"sql(CREATE TABLE IF NOT EXISTS "indexed_applied_transactions" ("transaction_id" TEXT NOT NULL PRIMARY KEY, "transaction_hash" TEXT NOT NULL);)sql",
    R"sql(CREATE TABLE IF NOT EXISTS "indexed_pending_revisions" ("revision_hash" TEXT NOT NULL PRIMARY KEY, "object_id" TEXT NOT NULL);)sql",
    R"sql(CREATE TABLE IF NOT EXISTS "indexed_file_inventory" ("path" TEXT NOT NULL PRIMARY KEY, "bytes" INTEGER NOT NULL, "status" TEXT NOT NULL);)sql",
    R"sql(CREATE TABLE IF NOT EXISTS "indexed_extraction_jobs" ("document_id" TEXT NOT NULL, "block_id" TEXT NOT NULL, "asset_hash" TEXT NOT NULL, "status" TEXT NOT NULL, "parser_version" INTEGER NOT NULL, "pages" INTEGER NOT NULL, PRIMARY KEY(document_id, block_id));)sql",
};

TEST(IndexSchema, DeclarationsGenerateThePinnedStatementsInOrder) {
  std::vector<std::string> statements;
  for (const SchemaEntity& entity : allSchemaEntities())
    statements.push_back(entity.createStatement());
  ASSERT_EQ(statements.size(), 50u);
  for (std::size_t i = 0; i < statements.size(); ++i)
    EXPECT_EQ(statements[i], kPinnedSchemaStatements[i]) << "entity " << i + 1;
}

TEST(IndexSchema, AccessorsReachTheirEntitiesInDeclarationOrder) {
  const std::vector<const SchemaEntity*> accessed = {&schema::indexedDocuments(),
                                                     &schema::indexedDocumentsUpdated(),
                                                     &schema::indexedDocumentsType(),
                                                     &schema::indexedDocumentTags(),
                                                     &schema::indexedDocumentTagsTag(),
                                                     &schema::indexedDocumentPeople(),
                                                     &schema::indexedDocumentPeoplePerson(),
                                                     &schema::indexedDocumentsTitleKey(),
                                                     &schema::indexedMemberships(),
                                                     &schema::indexedMembershipsCollection(),
                                                     &schema::indexedEntities(),
                                                     &schema::indexedEntitiesNameKey(),
                                                     &schema::indexedEntityFields(),
                                                     &schema::indexedEntityFieldsToken(),
                                                     &schema::indexedTerms(),
                                                     &schema::indexedTermsAliasMatch(),
                                                     &schema::indexedMentions(),
                                                     &schema::indexedMentionsTerm(),
                                                     &schema::indexedMentionsDocument(),
                                                     &schema::indexedTermCandidates(),
                                                     &schema::indexedTermCandidatesKey(),
                                                     &schema::indexedBlocks(),
                                                     &schema::indexedBlocksVocab(),
                                                     &schema::indexedVocab(),
                                                     &schema::indexedAssets(),
                                                     &schema::indexedBlockRows(),
                                                     &schema::indexedBlockRowsDocument(),
                                                     &schema::indexedAssetRows(),
                                                     &schema::indexedAssetRowsDocument(),
                                                     &schema::indexedBlockOwners(),
                                                     &schema::indexedBlockOwnersDocument(),
                                                     &schema::indexedReferences(),
                                                     &schema::indexedReferencesTarget(),
                                                     &schema::indexedReferencesSource(),
                                                     &schema::indexedWebLinks(),
                                                     &schema::indexedTasks(),
                                                     &schema::indexedTasksStatusDue(),
                                                     &schema::indexedTasksDocument(),
                                                     &schema::indexedTaskAssignees(),
                                                     &schema::indexedTaskAssigneesPerson(),
                                                     &schema::indexMeta(),
                                                     &schema::indexedRevisionHeads(),
                                                     &schema::indexedConflicts(),
                                                     &schema::indexedConflictsObject(),
                                                     &schema::indexedRedirects(),
                                                     &schema::indexedRedirectsFrom(),
                                                     &schema::indexedAppliedTransactions(),
                                                     &schema::indexedPendingRevisions(),
                                                     &schema::indexedFileInventory(),
                                                     &schema::indexedExtractionJobs()};
  ASSERT_EQ(accessed.size(), allSchemaEntities().size());
  for (std::size_t i = 0; i < accessed.size(); ++i)
    EXPECT_EQ(accessed[i], &allSchemaEntities()[i]) << accessed[i]->name;
  EXPECT_EQ(schema::indexedDocuments().declarationClass, "IndexedDocuments");
  EXPECT_EQ(schema::indexedBlockRows().column("ftsRowid").name, "fts_rowid");
  EXPECT_EQ(schema::indexedDocuments().column("document_id").fieldName(), "documentId");
  EXPECT_EQ(schema::indexedAssets().columns.size(), 10u);
  EXPECT_EQ(&schemaEntity("indexedTasksStatusDue"), &schema::indexedTasksStatusDue());
  EXPECT_THROW(schemaEntity("indexed_nothing"), std::out_of_range);
}

TEST(IndexSchema, DeclarationClassesHoldTheTablesColumns) {
  EXPECT_EQ(&tables::IndexedDocuments::declaration(), &schema::indexedDocuments());
  EXPECT_EQ(tables::IndexedDocuments::tableName, "indexed_documents");
  EXPECT_EQ(tables::IndexedDocuments::eventStart.constraint, "");
  EXPECT_EQ(tables::IndexedBlockRows::ftsRowid.constraint, "NOT NULL PRIMARY KEY");
  EXPECT_EQ(tables::IndexedAssets::pageNumber.name, "page_number");
  EXPECT_EQ(&tables::IndexedExtractionJobs::declaration(), &schema::indexedExtractionJobs());
  for (const SchemaEntity& entity : allSchemaEntities()) {
    if (!entity.isTable()) continue;
    for (const ColumnDeclaration& column : entity.columns)
      EXPECT_EQ(&entity.column(column.fieldName()), &column) << entity.name << "." << column.name;
  }
}

TEST(IndexSchema, AFreshFileHoldsTheDeclaredTablesAndIndexesAtVersion22) {
  index_test::FreshIndex fresh;
  db::Connection& connection = fresh.index.connection();
  EXPECT_EQ(connection.queryInteger("PRAGMA user_version"), 22);
  std::set<std::string> tables;
  std::set<std::string> indexes;
  auto rows = connection.prepare("SELECT type, name FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%'");
  while (rows.step())
    (rows.text(0) == "index" ? indexes : tables).insert(rows.text(1));
  std::set<std::string> declaredTables;
  std::set<std::string> declaredIndexes;
  for (const SchemaEntity& entity : allSchemaEntities())
    (entity.isTable() ? declaredTables : declaredIndexes).insert(std::string(entity.name));
  EXPECT_EQ(declaredTables.size(), 28u);
  EXPECT_EQ(declaredIndexes, indexes);
  EXPECT_EQ(indexes.size(), 22u);
  // Besides the declared tables only FTS5's shadow tables of its two tables.
  for (const std::string& table : tables) {
    const bool shadow = table.rfind("indexed_blocks_", 0) == 0 || table.rfind("indexed_assets_", 0) == 0;
    EXPECT_TRUE(declaredTables.count(table) || (shadow && table != "indexed_blocks_vocab")) << table;
  }
  for (const std::string& table : declaredTables)
    EXPECT_TRUE(tables.count(table)) << table;
}

TEST(IndexSchema, FullTextRowsTakeTheRowIdOfTheirRowTable) {
  index_test::FreshIndex fresh;
  db::Connection& connection = fresh.index.connection();
  for (int i = 0; i < 3; ++i) {
    connection.prepare("INSERT INTO indexed_block_rows (document_id) VALUES (?)").bindAll("doc-a").run();
    const std::int64_t rowid = connection.lastInsertRowid();
    connection
        .prepare(
            "INSERT INTO indexed_blocks (rowid, document_id, block_id, body) VALUES (last_insert_rowid(), ?, "
            "?, ?)")
        .bindAll("doc-a", "block-" + std::to_string(i), "text " + std::to_string(i))
        .run();
    EXPECT_EQ(connection.lastInsertRowid(), rowid);
    auto row = connection.prepare("SELECT block_id FROM indexed_blocks WHERE rowid = ?");
    row.bind(1, rowid);
    ASSERT_TRUE(row.step());
    EXPECT_EQ(row.text(0), "block-" + std::to_string(i));
  }
}

TEST(IndexSchema, TheVocabularyListsAnUmlautWordLowerCasedWithoutItsDiacritic) {
  index_test::FreshIndex fresh;
  db::Connection& connection = fresh.index.connection();
  connection.prepare("INSERT INTO indexed_blocks (document_id, block_id, body) VALUES (?, ?, ?)")
      .bindAll("d", "b", "Übung macht den Meister, sagt die Übung")
      .run();
  auto row = connection.prepare("SELECT doc, cnt FROM indexed_blocks_vocab WHERE term = ?");
  row.bind(1, "ubung");
  ASSERT_TRUE(row.step());
  EXPECT_EQ(row.integer(0), 1);
  EXPECT_EQ(row.integer(1), 2);
  EXPECT_EQ(connection.queryInteger("SELECT count(*) FROM indexed_blocks_vocab WHERE term = 'übung'"), 0);
}

TEST(IndexSchema, IntegerColumnsOfTheAttachmentTableKeepTheirIntegerType) {
  index_test::FreshIndex fresh;
  db::Connection& connection = fresh.index.connection();
  connection
      .prepare(
          "INSERT INTO indexed_assets (document_id, block_id, asset_hash, name, body, status, state_hash, "
          "revision_hash, parser_version, page_number) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .bindAll("d", "b", "hash", "file.pdf", "body", "ok", "s", "r", 3, std::int64_t(7))
      .run();
  auto row = connection.prepare(
      "SELECT typeof(parser_version), typeof(page_number), CAST(page_number AS INTEGER) FROM indexed_assets");
  ASSERT_TRUE(row.step());
  EXPECT_EQ(row.text(0), "integer");
  EXPECT_EQ(row.text(1), "integer");
  EXPECT_EQ(row.integer(2), 7);
}

// Only these columns of the ordinary tables accept null.
const std::set<std::string> kNullableIndexColumns = {"event_start", "due_kind",     "due_value",
                                                     "due_zone",    "planned_date", "completed_at"};

TEST(IndexSchema, OnlyTheOptionalColumnsAcceptNullAndDefaultsFillTheRest) {
  index_test::FreshIndex fresh;
  db::Connection& connection = fresh.index.connection();
  for (const SchemaEntity& entity : allSchemaEntities()) {
    if (entity.kind != EntityKind::table) continue;
    for (const ColumnDeclaration& nulled : entity.columns) {
      std::string names;
      std::string values;
      for (const ColumnDeclaration& column : entity.columns) {
        names += (names.empty() ? "" : ", ") + std::string(column.name);
        values += values.empty() ? "" : ", ";
        values += &column == &nulled ? "NULL" : (column.type == "INTEGER" ? "1" : "'x'");
      }
      db::Transaction transaction(connection);
      bool accepted = true;
      try {
        connection.execute("INSERT INTO " + std::string(entity.name) + " (" + names + ") VALUES (" + values +
                           ")");
      } catch (const db::SqliteError& failure) {
        accepted = false;
        EXPECT_EQ(failure.code(), 19) << failure.what();  // SQLITE_CONSTRAINT
      }
      const bool rowid = nulled.name == "fts_rowid";  // INTEGER PRIMARY KEY: null allocates the next id
      EXPECT_EQ(accepted, rowid || kNullableIndexColumns.count(std::string(nulled.name)) == 1)
          << entity.name << "." << nulled.name;
    }
  }
  connection.execute(
      "INSERT INTO indexed_documents (document_id, vault_id, title, title_key, document_type, state_hash, "
      "revision_hash) VALUES ('d', 'v', 't', 't', 'note', 's', 'r')");
  connection.execute(
      "INSERT INTO indexed_entities (entity_id, kind, name, name_key) VALUES ('e', 'person', 'N', 'n')");
  EXPECT_EQ(connection.queryInteger("SELECT created_at = '' AND updated_at = '' FROM indexed_documents"), 1);
  EXPECT_EQ(connection.queryInteger("SELECT archived FROM indexed_entities"), 0);
  connection.execute("INSERT INTO indexed_document_tags VALUES ('d', 'tag')");
  EXPECT_THROW(connection.execute("INSERT INTO indexed_document_tags VALUES ('d', 'tag')"), db::SqliteError);
  connection.execute("INSERT OR IGNORE INTO indexed_document_tags VALUES ('d', 'tag')");
  EXPECT_EQ(connection.queryInteger("SELECT count(*) FROM indexed_document_tags"), 1);
}

}  // namespace
}  // namespace vardle::search_index
