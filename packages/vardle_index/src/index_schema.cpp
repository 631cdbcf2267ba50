/*
 * Holds the schema of an SQLite search index as constant data and turns that data into CREATE
 * statements. Column lists, key constraints and index columns are small constant arrays, and
 * kSchemaEntities ties them together into one ordered list of tables, virtual tables and indexes.
 * Callers reach an entry by walking the whole list, by looking up its name, or through the
 * functions in schema and tables, which use fixed positions in the list. createStatement then
 * reads the entry's kind to decide which of its fields form the SQL. Because of the fixed
 * positions, the list and the numbers at the end must change together.
 */
#include "vardle_index/index_schema.h"

#include <stdexcept>

#include "vardle_index/index_tables.h"

namespace vardle::search_index {
namespace {

// Columns, table constraints and indexed columns of each entity, in
// declaration order.
constexpr ColumnDeclaration kIndexedDocumentsColumns[] = {
    tables::IndexedDocuments::documentId,   tables::IndexedDocuments::vaultId,
    tables::IndexedDocuments::title,        tables::IndexedDocuments::titleKey,
    tables::IndexedDocuments::documentType, tables::IndexedDocuments::stateHash,
    tables::IndexedDocuments::revisionHash, tables::IndexedDocuments::createdAt,
    tables::IndexedDocuments::updatedAt,    tables::IndexedDocuments::eventStart};
// These arrays hold their own ColumnDeclaration objects, initialised from the constants in tables,
// so compare columns by name and not by address.
constexpr ColumnDeclaration kIndexedDocumentTagsColumns[] = {tables::IndexedDocumentTags::documentId,
                                                             tables::IndexedDocumentTags::tag};
constexpr ColumnDeclaration kIndexedDocumentPeopleColumns[] = {tables::IndexedDocumentPeople::documentId,
                                                               tables::IndexedDocumentPeople::personId,
                                                               tables::IndexedDocumentPeople::relation};
constexpr ColumnDeclaration kIndexedMembershipsColumns[] = {tables::IndexedMemberships::ownerId,
                                                            tables::IndexedMemberships::collectionKind,
                                                            tables::IndexedMemberships::collectionId};
// No table constraint goes with this list, so a key or uniqueness rule for the table can only come
// from the constraint text of its columns, which createStatement writes after the column type.
constexpr ColumnDeclaration kIndexedEntitiesColumns[] = {
    tables::IndexedEntities::entityId, tables::IndexedEntities::kind, tables::IndexedEntities::name,
    tables::IndexedEntities::nameKey, tables::IndexedEntities::archived};
constexpr ColumnDeclaration kIndexedEntityFieldsColumns[] = {
    tables::IndexedEntityFields::entityId, tables::IndexedEntityFields::field,
    tables::IndexedEntityFields::value, tables::IndexedEntityFields::tokenKey,
    tables::IndexedEntityFields::startOffset};
constexpr ColumnDeclaration kIndexedTermsColumns[] = {
    tables::IndexedTerms::aliasId,   tables::IndexedTerms::termId,   tables::IndexedTerms::termName,
    tables::IndexedTerms::aliasText, tables::IndexedTerms::aliasKey, tables::IndexedTerms::matchPolicy};
// The order here becomes the column order of the created table, so moving an entry changes what
// SELECT * returns and what an INSERT without a column list expects.
constexpr ColumnDeclaration kIndexedMentionsColumns[] = {
    tables::IndexedMentions::documentId,    tables::IndexedMentions::blockId,
    tables::IndexedMentions::termId,        tables::IndexedMentions::aliasId,
    tables::IndexedMentions::startOffset,   tables::IndexedMentions::endOffset,
    tables::IndexedMentions::ambiguous,     tables::IndexedMentions::ignored,
    tables::IndexedMentions::sourceExcerpt, tables::IndexedMentions::stateHash,
    tables::IndexedMentions::revisionHash};
constexpr ColumnDeclaration kIndexedTermCandidatesColumns[] = {
    tables::IndexedTermCandidates::documentId,  tables::IndexedTermCandidates::candidateKey,
    tables::IndexedTermCandidates::longForm,    tables::IndexedTermCandidates::occurrences,
    tables::IndexedTermCandidates::blockId,     tables::IndexedTermCandidates::startOffset,
    tables::IndexedTermCandidates::endOffset,   tables::IndexedTermCandidates::sourceExcerpt,
    tables::IndexedTermCandidates::revisionHash};
// For a full-text table createStatement uses the entry's module text and ignores this list. The
// names and order are therefore written twice, here and inside fts5(...), and must be edited
// together. Only body is searchable, as the two ids are UNINDEXED and merely stored. The unicode61
// tokenizer with remove_diacritics 2 folds case and accents, so a search for "cafe" also finds
// "Café".
constexpr ColumnDeclaration kIndexedBlocksColumns[] = {
    tables::IndexedBlocks::documentId, tables::IndexedBlocks::blockId, tables::IndexedBlocks::body};
// These are the columns that fts5vocab itself defines for its "row" type: the term, the number of
// rows containing it and its total number of occurrences. They can't be renamed or extended here,
// since the module and not this list decides them.
constexpr ColumnDeclaration kIndexedBlocksVocabColumns[] = {
    tables::IndexedBlocksVocab::term, tables::IndexedBlocksVocab::doc, tables::IndexedBlocksVocab::cnt};
// An ordinary table with the same term and doc columns as the vocabulary table but without cnt.
// Its rows are stored, so unlike the vocabulary table it doesn't follow changes to indexed_blocks
// by itself and has to be filled explicitly.
constexpr ColumnDeclaration kIndexedVocabColumns[] = {tables::IndexedVocab::term, tables::IndexedVocab::doc};
// Must match the column list in the fts5 module text of indexed_assets, name for name and in the
// same order. Only name and body are searchable there. The tokenizer settings equal those of
// indexed_blocks, so a search word is folded the same way against both tables.
constexpr ColumnDeclaration kIndexedAssetsColumns[] = {
    tables::IndexedAssets::documentId,    tables::IndexedAssets::blockId,
    tables::IndexedAssets::assetHash,     tables::IndexedAssets::name,
    tables::IndexedAssets::body,          tables::IndexedAssets::status,
    tables::IndexedAssets::stateHash,     tables::IndexedAssets::revisionHash,
    tables::IndexedAssets::parserVersion, tables::IndexedAssets::pageNumber};
constexpr ColumnDeclaration kIndexedBlockRowsColumns[] = {tables::IndexedBlockRows::ftsRowid,
                                                          tables::IndexedBlockRows::documentId};
constexpr ColumnDeclaration kIndexedAssetRowsColumns[] = {tables::IndexedAssetRows::ftsRowid,
                                                          tables::IndexedAssetRows::documentId};
constexpr ColumnDeclaration kIndexedBlockOwnersColumns[] = {tables::IndexedBlockOwners::blockId,
                                                            tables::IndexedBlockOwners::documentId};
constexpr ColumnDeclaration kIndexedReferencesColumns[] = {
    tables::IndexedReferences::sourceDocumentId, tables::IndexedReferences::sourceBlockId,
    tables::IndexedReferences::referenceId,      tables::IndexedReferences::targetId,
    tables::IndexedReferences::targetKind,       tables::IndexedReferences::sourceExcerpt};
constexpr ColumnDeclaration kIndexedWebLinksColumns[] = {tables::IndexedWebLinks::documentId,
                                                         tables::IndexedWebLinks::site};
constexpr ColumnDeclaration kIndexedTasksColumns[] = {
    tables::IndexedTasks::taskId,      tables::IndexedTasks::documentId,  tables::IndexedTasks::documentType,
    tables::IndexedTasks::title,       tables::IndexedTasks::status,      tables::IndexedTasks::priority,
    tables::IndexedTasks::dueKind,     tables::IndexedTasks::dueValue,    tables::IndexedTasks::dueZone,
    tables::IndexedTasks::plannedDate, tables::IndexedTasks::completedAt, tables::IndexedTasks::revisionHash};
constexpr ColumnDeclaration kIndexedTaskAssigneesColumns[] = {tables::IndexedTaskAssignees::taskId,
                                                              tables::IndexedTaskAssignees::personId};
constexpr ColumnDeclaration kIndexMetaColumns[] = {tables::IndexMeta::metaKey, tables::IndexMeta::value};
constexpr ColumnDeclaration kIndexedRevisionHeadsColumns[] = {tables::IndexedRevisionHeads::objectId,
                                                              tables::IndexedRevisionHeads::revisionHash};
constexpr ColumnDeclaration kIndexedConflictsColumns[] = {tables::IndexedConflicts::conflictId,
                                                          tables::IndexedConflicts::objectId,
                                                          tables::IndexedConflicts::headCount};
constexpr ColumnDeclaration kIndexedRedirectsColumns[] = {
    tables::IndexedRedirects::redirectId, tables::IndexedRedirects::fromId, tables::IndexedRedirects::toId,
    tables::IndexedRedirects::reason};
constexpr ColumnDeclaration kIndexedAppliedTransactionsColumns[] = {
    tables::IndexedAppliedTransactions::transactionId, tables::IndexedAppliedTransactions::transactionHash};
constexpr ColumnDeclaration kIndexedPendingRevisionsColumns[] = {
    tables::IndexedPendingRevisions::revisionHash, tables::IndexedPendingRevisions::objectId};
constexpr ColumnDeclaration kIndexedFileInventoryColumns[] = {tables::IndexedFileInventory::path,
                                                              tables::IndexedFileInventory::bytes,
                                                              tables::IndexedFileInventory::status};
constexpr ColumnDeclaration kIndexedExtractionJobsColumns[] = {
    tables::IndexedExtractionJobs::documentId,    tables::IndexedExtractionJobs::blockId,
    tables::IndexedExtractionJobs::assetHash,     tables::IndexedExtractionJobs::status,
    tables::IndexedExtractionJobs::parserVersion, tables::IndexedExtractionJobs::pages};
// From here on the strings go into the SQL verbatim, as constraint text or index columns. Neither
// the compiler nor createStatement checks them against the column arrays above, so a renamed
// column must be changed here by hand.
constexpr std::string_view kIndexedDocumentsUpdatedColumns[] = {"updated_at"};
// Rows with one document_type sit together in the index, sorted by document_id. A query that
// filters on the type and needs just the ids can be answered from the index without reading the
// table.
constexpr std::string_view kIndexedDocumentsTypeColumns[] = {"document_type", "document_id"};
// The key allows many tags per document but each tag once, so inserting the same pair again is a
// conflict the writer must handle. It also serves lookups by document, as document_id comes first.
constexpr std::string_view kIndexedDocumentTagsConstraints[] = {"PRIMARY KEY(document_id, tag)"};
// The reverse of the primary key. SQLite can search an index only by its leading columns, so
// finding the documents of a tag needs an index that starts with tag.
constexpr std::string_view kIndexedDocumentTagsTagColumns[] = {"tag", "document_id"};
// relation is part of the key, so one person can be linked to the same document several times as
// long as the relation differs.
constexpr std::string_view kIndexedDocumentPeopleConstraints[] = {
    "PRIMARY KEY(document_id, person_id, relation)"};
// Serves both "this person" and "this person in this relation", as both are leading parts of the
// index. A search by relation alone can't use it the same way.
constexpr std::string_view kIndexedDocumentPeoplePersonColumns[] = {"person_id", "relation", "document_id"};
constexpr std::string_view kIndexedDocumentsTitleKeyColumns[] = {"title_key"};
// All three columns form the key, so a collection_id needs to be unique only together with its
// collection_kind, and an owner can belong to any number of collections.
constexpr std::string_view kIndexedMembershipsConstraints[] = {
    "PRIMARY KEY(owner_id, collection_kind, collection_id)"};
// Starts with the collection to list its owners, the opposite direction from the primary key,
// which starts with owner_id. Kind comes before id because the id is distinguished by kind in the
// key.
constexpr std::string_view kIndexedMembershipsCollectionColumns[] = {"collection_kind", "collection_id",
                                                                     "owner_id"};
constexpr std::string_view kIndexedEntitiesNameKeyColumns[] = {"name_key", "entity_id"};
// start_offset lets one field of an entity have several rows, one per position. Two rows for the
// same entity and field at the same offset conflict, even if their token_key differs.
constexpr std::string_view kIndexedEntityFieldsConstraints[] = {
    "PRIMARY KEY(entity_id, field, start_offset)"};
// Goes from a token to the entities that contain it. Having entity_id in the index means the ids
// can be read without visiting the table row.
constexpr std::string_view kIndexedEntityFieldsTokenColumns[] = {"token_key", "entity_id"};
// match_policy comes first because it suits an equality test, after which alias_key can be matched
// exactly or as a range. With the order reversed, a range on alias_key would leave the policy to
// be checked row by row.
constexpr std::string_view kIndexedTermsAliasMatchColumns[] = {"match_policy", "alias_key"};
// Both offsets belong to the key, so the same alias can occur repeatedly in a block and
// overlapping matches of different length can coexist. document_id is not part of it, so two
// documents can't both hold a row for the same block, term, alias and offsets.
constexpr std::string_view kIndexedMentionsConstraints[] = {
    "PRIMARY KEY(block_id, term_id, alias_id, start_offset, end_offset)"};
constexpr std::string_view kIndexedMentionsTermColumns[] = {"term_id", "document_id", "block_id"};
// Narrows by document, then by revision, and returns the matching rows in block order. Lookups by
// document alone also work, as document_id leads.
constexpr std::string_view kIndexedMentionsDocumentColumns[] = {"document_id", "revision_hash", "block_id"};
// Each candidate has at most one row per document, so repeated finds within a document have to be
// folded into occurrences instead of added as further rows.
constexpr std::string_view kIndexedTermCandidatesConstraints[] = {"PRIMARY KEY(document_id, candidate_key)"};
// Groups the rows of a candidate across documents. occurrences and long_form are included so that
// a query needing just these values can be answered from the index alone.
constexpr std::string_view kIndexedTermCandidatesKeyColumns[] = {"candidate_key", "occurrences", "long_form"};
// document_id is UNINDEXED in the full-text table, where filtering on it means a scan. This
// ordinary index lets the rows of one document be found in indexed_block_rows by search, together
// with their ftsRowid.
constexpr std::string_view kIndexedBlockRowsDocumentColumns[] = {"document_id"};
// Plays the same part for indexed_assets, whose document_id is UNINDEXED as well.
constexpr std::string_view kIndexedAssetRowsDocumentColumns[] = {"document_id"};
constexpr std::string_view kIndexedBlockOwnersDocumentColumns[] = {"document_id"};
// reference_id has to be unique only within its source block. The source document is not in the
// key, which is why finding all references of a document has an index of its own below.
constexpr std::string_view kIndexedReferencesConstraints[] = {"PRIMARY KEY(source_block_id, reference_id)"};
// Supports the backward question of what points at a given target, which the primary key can't
// answer because it starts with the source block.
constexpr std::string_view kIndexedReferencesTargetColumns[] = {"target_id"};
constexpr std::string_view kIndexedReferencesSourceColumns[] = {"source_document_id"};
// At most one row per document and site, so a document with five links to one site still takes a
// single row, and the writer must drop or ignore the repeats.
constexpr std::string_view kIndexedWebLinksConstraints[] = {"PRIMARY KEY(document_id, site)"};
// For a fixed status the index delivers tasks ordered by due_value, with ties ordered by task_id,
// so a sorted list needs no separate sort step. That works only while status is tested for
// equality.
constexpr std::string_view kIndexedTasksStatusDueColumns[] = {"status", "due_value", "task_id"};
constexpr std::string_view kIndexedTasksDocumentColumns[] = {"document_id", "task_id"};
// A task can have several people and a person several tasks, but the same pair is stored once.
constexpr std::string_view kIndexedTaskAssigneesConstraints[] = {"PRIMARY KEY(task_id, person_id)"};
// Reverse direction of the primary key, to list the tasks of one person.
constexpr std::string_view kIndexedTaskAssigneesPersonColumns[] = {"person_id", "task_id"};
// The hash is part of the key, so an object can have more than one head at a time. Replacing a
// head therefore means deleting the old row, since inserting the new hash alone adds a second one.
constexpr std::string_view kIndexedRevisionHeadsConstraints[] = {"PRIMARY KEY(object_id, revision_hash)"};
constexpr std::string_view kIndexedConflictsObjectColumns[] = {"object_id"};
constexpr std::string_view kIndexedRedirectsFromColumns[] = {"from_id"};
// One row per document and block. asset_hash and parser_version are outside the key, so a job for
// a newer parser or a changed asset has to replace the existing row and can't stand beside it.
constexpr std::string_view kIndexedExtractionJobsConstraints[] = {"PRIMARY KEY(document_id, block_id)"};

// Position is part of the contract: the functions in schema and tables index this array with
// literal numbers, so inserting or moving an entry shifts what every later number returns. Append
// new entries at the end, or renumber both groups. An index must also follow its table, and
// indexed_blocks_vocab follows indexed_blocks, so that the statements can be run in list order.
// Tables fill columns and perhaps tableConstraints, virtual tables fill module, and indexes fill
// table and indexColumns.
constexpr SchemaEntity kSchemaEntities[] = {
    {.name = "indexed_documents",
     .kind = EntityKind::table,
     .accessor = "indexedDocuments",
     .declarationClass = "IndexedDocuments",
     .columns = kIndexedDocumentsColumns},
    {.name = "indexed_documents_updated",
     .kind = EntityKind::index,
     .accessor = "indexedDocumentsUpdated",
     .table = "indexed_documents",
     .indexColumns = kIndexedDocumentsUpdatedColumns},
    {.name = "indexed_documents_type",
     .kind = EntityKind::index,
     .accessor = "indexedDocumentsType",
     .table = "indexed_documents",
     .indexColumns = kIndexedDocumentsTypeColumns},
    {.name = "indexed_document_tags",
     .kind = EntityKind::table,
     .accessor = "indexedDocumentTags",
     .declarationClass = "IndexedDocumentTags",
     .columns = kIndexedDocumentTagsColumns,
     .tableConstraints = kIndexedDocumentTagsConstraints},
    {.name = "indexed_document_tags_tag",
     .kind = EntityKind::index,
     .accessor = "indexedDocumentTagsTag",
     .table = "indexed_document_tags",
     .indexColumns = kIndexedDocumentTagsTagColumns},
    {.name = "indexed_document_people",
     .kind = EntityKind::table,
     .accessor = "indexedDocumentPeople",
     .declarationClass = "IndexedDocumentPeople",
     .columns = kIndexedDocumentPeopleColumns,
     .tableConstraints = kIndexedDocumentPeopleConstraints},
    {.name = "indexed_document_people_person",
     .kind = EntityKind::index,
     .accessor = "indexedDocumentPeoplePerson",
     .table = "indexed_document_people",
     .indexColumns = kIndexedDocumentPeoplePersonColumns},
    {.name = "indexed_documents_title_key",
     .kind = EntityKind::index,
     .accessor = "indexedDocumentsTitleKey",
     .table = "indexed_documents",
     .indexColumns = kIndexedDocumentsTitleKeyColumns},
    {.name = "indexed_memberships",
     .kind = EntityKind::table,
     .accessor = "indexedMemberships",
     .declarationClass = "IndexedMemberships",
     .columns = kIndexedMembershipsColumns,
     .tableConstraints = kIndexedMembershipsConstraints},
    {.name = "indexed_memberships_collection",
     .kind = EntityKind::index,
     .accessor = "indexedMembershipsCollection",
     .table = "indexed_memberships",
     .indexColumns = kIndexedMembershipsCollectionColumns},
    {.name = "indexed_entities",
     .kind = EntityKind::table,
     .accessor = "indexedEntities",
     .declarationClass = "IndexedEntities",
     .columns = kIndexedEntitiesColumns},
    {.name = "indexed_entities_name_key",
     .kind = EntityKind::index,
     .accessor = "indexedEntitiesNameKey",
     .table = "indexed_entities",
     .indexColumns = kIndexedEntitiesNameKeyColumns},
    {.name = "indexed_entity_fields",
     .kind = EntityKind::table,
     .accessor = "indexedEntityFields",
     .declarationClass = "IndexedEntityFields",
     .columns = kIndexedEntityFieldsColumns,
     .tableConstraints = kIndexedEntityFieldsConstraints},
    {.name = "indexed_entity_fields_token",
     .kind = EntityKind::index,
     .accessor = "indexedEntityFieldsToken",
     .table = "indexed_entity_fields",
     .indexColumns = kIndexedEntityFieldsTokenColumns},
    {.name = "indexed_terms",
     .kind = EntityKind::table,
     .accessor = "indexedTerms",
     .declarationClass = "IndexedTerms",
     .columns = kIndexedTermsColumns},
    {.name = "indexed_terms_alias_match",
     .kind = EntityKind::index,
     .accessor = "indexedTermsAliasMatch",
     .table = "indexed_terms",
     .indexColumns = kIndexedTermsAliasMatchColumns},
    {.name = "indexed_mentions",
     .kind = EntityKind::table,
     .accessor = "indexedMentions",
     .declarationClass = "IndexedMentions",
     .columns = kIndexedMentionsColumns,
     .tableConstraints = kIndexedMentionsConstraints},
    {.name = "indexed_mentions_term",
     .kind = EntityKind::index,
     .accessor = "indexedMentionsTerm",
     .table = "indexed_mentions",
     .indexColumns = kIndexedMentionsTermColumns},
    {.name = "indexed_mentions_document",
     .kind = EntityKind::index,
     .accessor = "indexedMentionsDocument",
     .table = "indexed_mentions",
     .indexColumns = kIndexedMentionsDocumentColumns},
    {.name = "indexed_term_candidates",
     .kind = EntityKind::table,
     .accessor = "indexedTermCandidates",
     .declarationClass = "IndexedTermCandidates",
     .columns = kIndexedTermCandidatesColumns,
     .tableConstraints = kIndexedTermCandidatesConstraints},
    {.name = "indexed_term_candidates_key",
     .kind = EntityKind::index,
     .accessor = "indexedTermCandidatesKey",
     .table = "indexed_term_candidates",
     .indexColumns = kIndexedTermCandidatesKeyColumns},
    {.name = "indexed_blocks",
     .kind = EntityKind::fullTextTable,
     .accessor = "indexedBlocks",
     .declarationClass = "IndexedBlocks",
     .columns = kIndexedBlocksColumns,
     .module =
         "fts5(document_id UNINDEXED, block_id UNINDEXED, body, tokenize = 'unicode61 remove_diacritics 2')"},
    {.name = "indexed_blocks_vocab",
     .kind = EntityKind::vocabularyTable,
     .accessor = "indexedBlocksVocab",
     .declarationClass = "IndexedBlocksVocab",
     .columns = kIndexedBlocksVocabColumns,
     .module = "fts5vocab(indexed_blocks, row)"},
    {.name = "indexed_vocab",
     .kind = EntityKind::table,
     .accessor = "indexedVocab",
     .declarationClass = "IndexedVocab",
     .columns = kIndexedVocabColumns},
    {.name = "indexed_assets",
     .kind = EntityKind::fullTextTable,
     .accessor = "indexedAssets",
     .declarationClass = "IndexedAssets",
     .columns = kIndexedAssetsColumns,
     .module = "fts5(document_id UNINDEXED, block_id UNINDEXED, asset_hash UNINDEXED, name, body, status "
               "UNINDEXED, state_hash UNINDEXED, revision_hash UNINDEXED, parser_version UNINDEXED, "
               "page_number UNINDEXED, tokenize = 'unicode61 remove_diacritics 2')"},
    {.name = "indexed_block_rows",
     .kind = EntityKind::table,
     .accessor = "indexedBlockRows",
     .declarationClass = "IndexedBlockRows",
     .columns = kIndexedBlockRowsColumns},
    {.name = "indexed_block_rows_document",
     .kind = EntityKind::index,
     .accessor = "indexedBlockRowsDocument",
     .table = "indexed_block_rows",
     .indexColumns = kIndexedBlockRowsDocumentColumns},
    {.name = "indexed_asset_rows",
     .kind = EntityKind::table,
     .accessor = "indexedAssetRows",
     .declarationClass = "IndexedAssetRows",
     .columns = kIndexedAssetRowsColumns},
    {.name = "indexed_asset_rows_document",
     .kind = EntityKind::index,
     .accessor = "indexedAssetRowsDocument",
     .table = "indexed_asset_rows",
     .indexColumns = kIndexedAssetRowsDocumentColumns},
    {.name = "indexed_block_owners",
     .kind = EntityKind::table,
     .accessor = "indexedBlockOwners",
     .declarationClass = "IndexedBlockOwners",
     .columns = kIndexedBlockOwnersColumns},
    {.name = "indexed_block_owners_document",
     .kind = EntityKind::index,
     .accessor = "indexedBlockOwnersDocument",
     .table = "indexed_block_owners",
     .indexColumns = kIndexedBlockOwnersDocumentColumns},
    {.name = "indexed_references",
     .kind = EntityKind::table,
     .accessor = "indexedReferences",
     .declarationClass = "IndexedReferences",
     .columns = kIndexedReferencesColumns,
     .tableConstraints = kIndexedReferencesConstraints},
    {.name = "indexed_references_target",
     .kind = EntityKind::index,
     .accessor = "indexedReferencesTarget",
     .table = "indexed_references",
     .indexColumns = kIndexedReferencesTargetColumns},
    {.name = "indexed_references_source",
     .kind = EntityKind::index,
     .accessor = "indexedReferencesSource",
     .table = "indexed_references",
     .indexColumns = kIndexedReferencesSourceColumns},
    {.name = "indexed_web_links",
     .kind = EntityKind::table,
     .accessor = "indexedWebLinks",
     .declarationClass = "IndexedWebLinks",
     .columns = kIndexedWebLinksColumns,
     .tableConstraints = kIndexedWebLinksConstraints},
    {.name = "indexed_tasks",
     .kind = EntityKind::table,
     .accessor = "indexedTasks",
     .declarationClass = "IndexedTasks",
     .columns = kIndexedTasksColumns},
    {.name = "indexed_tasks_status_due",
     .kind = EntityKind::index,
     .accessor = "indexedTasksStatusDue",
     .table = "indexed_tasks",
     .indexColumns = kIndexedTasksStatusDueColumns},
    {.name = "indexed_tasks_document",
     .kind = EntityKind::index,
     .accessor = "indexedTasksDocument",
     .table = "indexed_tasks",
     .indexColumns = kIndexedTasksDocumentColumns},
    {.name = "indexed_task_assignees",
     .kind = EntityKind::table,
     .accessor = "indexedTaskAssignees",
     .declarationClass = "IndexedTaskAssignees",
     .columns = kIndexedTaskAssigneesColumns,
     .tableConstraints = kIndexedTaskAssigneesConstraints},
    {.name = "indexed_task_assignees_person",
     .kind = EntityKind::index,
     .accessor = "indexedTaskAssigneesPerson",
     .table = "indexed_task_assignees",
     .indexColumns = kIndexedTaskAssigneesPersonColumns},
    {.name = "index_meta",
     .kind = EntityKind::table,
     .accessor = "indexMeta",
     .declarationClass = "IndexMeta",
     .columns = kIndexMetaColumns},
    {.name = "indexed_revision_heads",
     .kind = EntityKind::table,
     .accessor = "indexedRevisionHeads",
     .declarationClass = "IndexedRevisionHeads",
     .columns = kIndexedRevisionHeadsColumns,
     .tableConstraints = kIndexedRevisionHeadsConstraints},
    {.name = "indexed_conflicts",
     .kind = EntityKind::table,
     .accessor = "indexedConflicts",
     .declarationClass = "IndexedConflicts",
     .columns = kIndexedConflictsColumns},
    {.name = "indexed_conflicts_object",
     .kind = EntityKind::index,
     .accessor = "indexedConflictsObject",
     .table = "indexed_conflicts",
     .indexColumns = kIndexedConflictsObjectColumns},
    {.name = "indexed_redirects",
     .kind = EntityKind::table,
     .accessor = "indexedRedirects",
     .declarationClass = "IndexedRedirects",
     .columns = kIndexedRedirectsColumns},
    {.name = "indexed_redirects_from",
     .kind = EntityKind::index,
     .accessor = "indexedRedirectsFrom",
     .table = "indexed_redirects",
     .indexColumns = kIndexedRedirectsFromColumns},
    {.name = "indexed_applied_transactions",
     .kind = EntityKind::table,
     .accessor = "indexedAppliedTransactions",
     .declarationClass = "IndexedAppliedTransactions",
     .columns = kIndexedAppliedTransactionsColumns},
    {.name = "indexed_pending_revisions",
     .kind = EntityKind::table,
     .accessor = "indexedPendingRevisions",
     .declarationClass = "IndexedPendingRevisions",
     .columns = kIndexedPendingRevisionsColumns},
    {.name = "indexed_file_inventory",
     .kind = EntityKind::table,
     .accessor = "indexedFileInventory",
     .declarationClass = "IndexedFileInventory",
     .columns = kIndexedFileInventoryColumns},
    {.name = "indexed_extraction_jobs",
     .kind = EntityKind::table,
     .accessor = "indexedExtractionJobs",
     .declarationClass = "IndexedExtractionJobs",
     .columns = kIndexedExtractionJobsColumns,
     .tableConstraints = kIndexedExtractionJobsConstraints},
};

// Quotes a name in the SQL way, so that keywords and unusual characters are accepted as
// identifiers. An empty name gives a pair of quotes.
std::string quotedSqlIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // A quote inside the name is doubled, otherwise it would end the identifier early. For example
    // a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Joins the parts unchanged and unquoted, so {"document_type", "document_id"} becomes
// document_type, document_id. An empty list gives an empty string.
std::string joinedIndexColumns(std::span<const std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) {
    // Tests the text built so far and not the position, which relies on the first part not being
    // empty.
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

}  // namespace

// Derives the camelCase form of the SQL name, which column() accepts as an alternative spelling:
// document_id becomes documentId. Underscores are dropped, so a run of them acts like one, a
// leading one capitalises the first letter and a trailing one vanishes.
std::string ColumnDeclaration::fieldName() const {
  std::string out;
  bool upper = false;
  for (char c : name) {
    if (c == '_') {
      upper = true;
    } else {
      // Only ASCII a to z is shifted, independent of the locale. In document_id the 'i' after the
      // underscore becomes 'i' - 'a' + 'A' = 105 - 97 + 65 = 73, which is 'I'. A digit after an
      // underscore is copied as it is.
      out += upper && c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
      // Cleared after any character other than an underscore, so only the first one of each word
      // is raised.
      upper = false;
    }
  }
  return out;
}

// Accepts either spelling, such as updated_at or updatedAt, and returns the first match in
// declaration order. The reference points into the static column array when the entity comes from
// this schema, so it stays valid for the whole run. Entries for indexes leave columns unset and
// keep their columns in indexColumns, which is not searched here.
const ColumnDeclaration& SchemaEntity::column(std::string_view wanted) const {
  for (const ColumnDeclaration& candidate : columns)
    if (candidate.name == wanted || candidate.fieldName() == wanted) return candidate;
  // An unknown name is an error and not an empty result, so callers needing a mere test must catch
  // std::out_of_range or walk columns themselves.
  throw std::out_of_range("No column " + std::string(wanted) + " in " + std::string(name));
}

// Builds the SQL text only and runs nothing. Tables and virtual tables get IF NOT EXISTS and a
// closing semicolon, while indexes get neither.
std::string SchemaEntity::createStatement() const {
  switch (kind) {
    case EntityKind::table: {
      std::string definitions;
      for (const ColumnDeclaration& c : columns) {
        if (!definitions.empty()) definitions += ", ";
        definitions += quotedSqlIdentifier(c.name);
        definitions += ' ';
        definitions += c.type;
        // The constraint is optional. Skipping an empty one avoids a stray space before the next
        // comma.
        if (!c.constraint.empty()) {
          definitions += ' ';
          definitions += c.constraint;
        }
      }
      // SQL requires table constraints to come after all column definitions, hence a second loop.
      // The comma is written unconditionally, which assumes that the table has at least one
      // column.
      for (std::string_view constraint : tableConstraints) {
        definitions += ", ";
        definitions += constraint;
      }
      // With IF NOT EXISTS an existing table is left as it is, even if its columns differ.
      // Changing a column array therefore affects newly created databases only, and older ones
      // need to be rebuilt or altered.
      return "CREATE TABLE IF NOT EXISTS " + quotedSqlIdentifier(name) + " (" + definitions + ");";
    }
    // Both kinds are SQLite virtual tables whose columns are set by the module text, for example
    // CREATE VIRTUAL TABLE IF NOT EXISTS "indexed_blocks_vocab" USING fts5vocab(indexed_blocks,
    // row);
    case EntityKind::fullTextTable:
    case EntityKind::vocabularyTable:
      return "CREATE VIRTUAL TABLE IF NOT EXISTS " + quotedSqlIdentifier(name) + " USING " +
             std::string(module) + ";";
    // Gives for example CREATE INDEX indexed_references_target ON indexed_references (target_id).
    // SQLite rejects this if the index already exists, so it is meant for a database without it.
    // Names are written unquoted, which works because those in the list consist of lower-case
    // letters and underscores.
    case EntityKind::index:
      return "CREATE INDEX " + std::string(name) + " ON " + std::string(table) + " (" +
             joinedIndexColumns(indexColumns) + ")";
  }
  // Reached only if kind holds a value that no case covers. The switch has no default, so a
  // compiler with switch warnings can point out a newly added kind.
  return {};
}

// A view of the static array, valid for the whole run and free of copying. Its order is suitable
// for creating the schema from front to back.
std::span<const SchemaEntity> allSchemaEntities() noexcept { return kSchemaEntities; }

// Finds an entry by SQL name or by accessor, so indexed_tasks and indexedTasks give the same
// object. The class spelling IndexedTasks is not compared and ends in the exception. The two
// spellings can't clash, since each name in the list contains an underscore and no accessor does.
const SchemaEntity& schemaEntity(std::string_view name) {
  for (const SchemaEntity& entity : kSchemaEntities)
    if (entity.name == name || entity.accessor == name) return entity;
  throw std::out_of_range("No schema entity " + std::string(name));
}

namespace schema {
// Each function returns the entry whose accessor field equals the function's name. Nothing checks
// this at compile time or at run time, so a wrong number silently yields another entity.
const SchemaEntity& indexedDocuments() { return kSchemaEntities[0]; }
const SchemaEntity& indexedDocumentsUpdated() { return kSchemaEntities[1]; }
const SchemaEntity& indexedDocumentsType() { return kSchemaEntities[2]; }
const SchemaEntity& indexedDocumentTags() { return kSchemaEntities[3]; }
const SchemaEntity& indexedDocumentTagsTag() { return kSchemaEntities[4]; }
const SchemaEntity& indexedDocumentPeople() { return kSchemaEntities[5]; }
const SchemaEntity& indexedDocumentPeoplePerson() { return kSchemaEntities[6]; }
// This index sits at 7, apart from the other indexes of indexed_documents at 1 and 2, so positions
// can't be worked out by grouping entries by table.
const SchemaEntity& indexedDocumentsTitleKey() { return kSchemaEntities[7]; }
const SchemaEntity& indexedMemberships() { return kSchemaEntities[8]; }
const SchemaEntity& indexedMembershipsCollection() { return kSchemaEntities[9]; }
const SchemaEntity& indexedEntities() { return kSchemaEntities[10]; }
const SchemaEntity& indexedEntitiesNameKey() { return kSchemaEntities[11]; }
const SchemaEntity& indexedEntityFields() { return kSchemaEntities[12]; }
const SchemaEntity& indexedEntityFieldsToken() { return kSchemaEntities[13]; }
const SchemaEntity& indexedTerms() { return kSchemaEntities[14]; }
const SchemaEntity& indexedTermsAliasMatch() { return kSchemaEntities[15]; }
const SchemaEntity& indexedMentions() { return kSchemaEntities[16]; }
const SchemaEntity& indexedMentionsTerm() { return kSchemaEntities[17]; }
const SchemaEntity& indexedMentionsDocument() { return kSchemaEntities[18]; }
const SchemaEntity& indexedTermCandidates() { return kSchemaEntities[19]; }
const SchemaEntity& indexedTermCandidatesKey() { return kSchemaEntities[20]; }
const SchemaEntity& indexedBlocks() { return kSchemaEntities[21]; }
const SchemaEntity& indexedBlocksVocab() { return kSchemaEntities[22]; }
const SchemaEntity& indexedVocab() { return kSchemaEntities[23]; }
const SchemaEntity& indexedAssets() { return kSchemaEntities[24]; }
const SchemaEntity& indexedBlockRows() { return kSchemaEntities[25]; }
const SchemaEntity& indexedBlockRowsDocument() { return kSchemaEntities[26]; }
const SchemaEntity& indexedAssetRows() { return kSchemaEntities[27]; }
const SchemaEntity& indexedAssetRowsDocument() { return kSchemaEntities[28]; }
const SchemaEntity& indexedBlockOwners() { return kSchemaEntities[29]; }
const SchemaEntity& indexedBlockOwnersDocument() { return kSchemaEntities[30]; }
const SchemaEntity& indexedReferences() { return kSchemaEntities[31]; }
const SchemaEntity& indexedReferencesTarget() { return kSchemaEntities[32]; }
const SchemaEntity& indexedReferencesSource() { return kSchemaEntities[33]; }
const SchemaEntity& indexedWebLinks() { return kSchemaEntities[34]; }
const SchemaEntity& indexedTasks() { return kSchemaEntities[35]; }
const SchemaEntity& indexedTasksStatusDue() { return kSchemaEntities[36]; }
const SchemaEntity& indexedTasksDocument() { return kSchemaEntities[37]; }
const SchemaEntity& indexedTaskAssignees() { return kSchemaEntities[38]; }
const SchemaEntity& indexedTaskAssigneesPerson() { return kSchemaEntities[39]; }
const SchemaEntity& indexMeta() { return kSchemaEntities[40]; }
const SchemaEntity& indexedRevisionHeads() { return kSchemaEntities[41]; }
const SchemaEntity& indexedConflicts() { return kSchemaEntities[42]; }
const SchemaEntity& indexedConflictsObject() { return kSchemaEntities[43]; }
const SchemaEntity& indexedRedirects() { return kSchemaEntities[44]; }
const SchemaEntity& indexedRedirectsFrom() { return kSchemaEntities[45]; }
const SchemaEntity& indexedAppliedTransactions() { return kSchemaEntities[46]; }
const SchemaEntity& indexedPendingRevisions() { return kSchemaEntities[47]; }
const SchemaEntity& indexedFileInventory() { return kSchemaEntities[48]; }
// The last position of the 50 entries. An entry appended to the list gets number 50 and leaves the
// numbers above untouched.
const SchemaEntity& indexedExtractionJobs() { return kSchemaEntities[49]; }
}  // namespace schema

namespace tables {
// These return the same objects as the functions in schema, so the two routes give equal
// addresses. Only tables and virtual tables have a declaration class, which is why the numbers
// skip the index entries, here 1 and 2. The bodies have to be in this source file because
// kSchemaEntities is in an unnamed namespace.
const SchemaEntity& IndexedDocuments::declaration() { return kSchemaEntities[0]; }
const SchemaEntity& IndexedDocumentTags::declaration() { return kSchemaEntities[3]; }
const SchemaEntity& IndexedDocumentPeople::declaration() { return kSchemaEntities[5]; }
const SchemaEntity& IndexedMemberships::declaration() { return kSchemaEntities[8]; }
const SchemaEntity& IndexedEntities::declaration() { return kSchemaEntities[10]; }
const SchemaEntity& IndexedEntityFields::declaration() { return kSchemaEntities[12]; }
const SchemaEntity& IndexedTerms::declaration() { return kSchemaEntities[14]; }
const SchemaEntity& IndexedMentions::declaration() { return kSchemaEntities[16]; }
const SchemaEntity& IndexedTermCandidates::declaration() { return kSchemaEntities[19]; }
const SchemaEntity& IndexedBlocks::declaration() { return kSchemaEntities[21]; }
const SchemaEntity& IndexedBlocksVocab::declaration() { return kSchemaEntities[22]; }
const SchemaEntity& IndexedVocab::declaration() { return kSchemaEntities[23]; }
const SchemaEntity& IndexedAssets::declaration() { return kSchemaEntities[24]; }
const SchemaEntity& IndexedBlockRows::declaration() { return kSchemaEntities[25]; }
const SchemaEntity& IndexedAssetRows::declaration() { return kSchemaEntities[27]; }
const SchemaEntity& IndexedBlockOwners::declaration() { return kSchemaEntities[29]; }
const SchemaEntity& IndexedReferences::declaration() { return kSchemaEntities[31]; }
const SchemaEntity& IndexedWebLinks::declaration() { return kSchemaEntities[34]; }
const SchemaEntity& IndexedTasks::declaration() { return kSchemaEntities[35]; }
const SchemaEntity& IndexedTaskAssignees::declaration() { return kSchemaEntities[38]; }
const SchemaEntity& IndexMeta::declaration() { return kSchemaEntities[40]; }
const SchemaEntity& IndexedRevisionHeads::declaration() { return kSchemaEntities[41]; }
const SchemaEntity& IndexedConflicts::declaration() { return kSchemaEntities[42]; }
const SchemaEntity& IndexedRedirects::declaration() { return kSchemaEntities[44]; }
const SchemaEntity& IndexedAppliedTransactions::declaration() { return kSchemaEntities[46]; }
const SchemaEntity& IndexedPendingRevisions::declaration() { return kSchemaEntities[47]; }
const SchemaEntity& IndexedFileInventory::declaration() { return kSchemaEntities[48]; }
// Must stay equal to the number in schema::indexedExtractionJobs, as the positions of tables are
// written down in both groups.
const SchemaEntity& IndexedExtractionJobs::declaration() { return kSchemaEntities[49]; }
}  // namespace tables

}  // namespace vardle::search_index
