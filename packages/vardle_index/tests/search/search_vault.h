/*
 * Builds JSON aggregates and document states from plain structs and turns them into a complete
 * search index. SearchVault's constructor does all of it in one pass: terms and documents are
 * committed, the vault is opened and its documents are indexed, then persons, collections and
 * terms get their index rows, and the spelling vocabulary is filled last. The free functions only
 * build JSON, so they can be called without a vault; a document's attachment bytes leave through a
 * callback. Persons and collections are not committed to the vault here and exist only as index
 * rows.
 */
#pragma once

// A small vault described as plain values (documents with blocks, tasks,
// term references and text attachments; persons with fields; projects,
// topics; terms with aliases), written through the real vault and indexed
// through the real document and entity writers, with the spelling
// vocabulary as a full build leaves it. Shared by the search tests and their
// random runs; the values stay available to an oracle.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "indexing/indexed_vault.h"
#include "vardle_index/entity_rows.h"
#include "vardle_testkit/generators.h"

namespace vardle::search_test {

struct SearchBlock {
  std::string id;
  // Empty text gives a block without a text run, so a block can consist of a term reference alone
  // or have no runs at all.
  std::string text;
  // A reference run to this term after the text (its label is the term's
  // name, which then belongs to the visible text).
  std::optional<std::string> termReference;
  // Read only when termReference is set; a reference without a label is written with the label
  // "Begriff".
  std::optional<std::string> termLabel;
  // Makes the block a task assigned to this person.
  std::optional<std::string> assignee;
};

struct SearchAttachment {
  // The attachment becomes a block of its own under this id, placed after all entries of
  // SearchDocument::blocks.
  std::string blockId;
  std::string name;  // ends in ".txt": the text is read as it is
  std::string text;
};

struct SearchDocument {
  std::string id;
  std::string title;
  // Goes into documentType as it stands. Participants do not change it, so a test that wants both
  // the type "meeting" and participants sets both.
  std::string type = "note";
  std::vector<SearchBlock> blocks;
  std::vector<SearchAttachment> attachments;
  // Makes the document a meeting with these participants.
  std::vector<std::string> participants;
  std::vector<std::string> tags;
  std::vector<std::string> projectIds;
};

struct SearchPerson {
  std::string id;
  std::string name;
  std::string role;
  std::string team;
  std::string email;
  std::string company;
  bool archived = false;
};

struct SearchCollection {
  std::string id;
  // Used directly as the kind of the aggregate.
  std::string kind;  // "project" or "topic"
  std::string name;
  bool archived = false;
};

struct SearchAlias {
  std::string id;
  std::string text;
  std::string policy;  // "exact" or "folded"
};

struct SearchTerm {
  std::string id;
  std::string name;
  std::vector<SearchAlias> aliases;
  // The projects of its scope.
  std::vector<std::string> projectIds = {};
};

struct SearchVaultContent {
  std::vector<SearchDocument> documents;
  std::vector<SearchPerson> persons;
  std::vector<SearchCollection> collections;
  std::vector<SearchTerm> terms;
};

// Runs twice for a term, once for the vault commit and once for the index rows, both times from
// the same SearchTerm, so that vault and index describe the same term. Project ids go into the
// scope of the term; an alias gets a scope without projects or topics.
inline Json searchTermAggregate(const SearchTerm& term) {
  JsonArray aliases;
  for (const SearchAlias& alias : term.aliases)
    aliases.push_back(
        Json::object({{"id", alias.id},
                      {"text", alias.text},
                      {"matchPolicy", alias.policy},
                      {"scope", Json::object({{"projectIds", Json::array()}, {"topicIds", Json::array()}})},
                      {"expansion", nullptr}}));
  return testkit::aggregateEnvelope(
      term.id, "term",
      Json::object({{"name", term.name},
                    {"description", ""},
                    {"definitionDocumentId", nullptr},
                    {"scope", Json::object({{"projectIds", testkit::idArray(term.projectIds)},
                                            {"topicIds", Json::array()}})},
                    {"aliases", Json(std::move(aliases))}}));
}

inline Json searchPersonAggregate(const SearchPerson& person) {
  // An empty string in SearchPerson stands for a value that is absent: a role of "" is written as
  // null, a role of "Lead" as text.
  const auto orNull = [](const std::string& value) { return value.empty() ? Json(nullptr) : Json(value); };
  Json extensions = Json::object();
  // The company is not part of the person's own data but sits in the extension "qavro.person".
  // Without a company the extensions stay an empty object.
  if (!person.company.empty())
    extensions = Json::object({{"qavro.person", Json::object({{"company", person.company}})}});
  return testkit::aggregateEnvelope(person.id, "person",
                                    Json::object({{"name", person.name},
                                                  {"role", orNull(person.role)},
                                                  {"team", orNull(person.team)},
                                                  {"email", orNull(person.email)},
                                                  {"descriptionDocumentId", nullptr},
                                                  {"archived", person.archived}}),
                                    std::move(extensions));
}

inline Json searchCollectionAggregate(const SearchCollection& collection) {
  return testkit::aggregateEnvelope(
      collection.id, collection.kind,
      Json::object({{"name", collection.name}, {"description", ""}, {"archived", collection.archived}}));
}

// The document state of `document`; `storeAsset` keeps an attachment's bytes
// in the vault and answers their hash.
inline Json searchDocumentState(const SearchDocument& document,
                                const std::function<std::string(const std::string&)>& storeAsset) {
  // roots and blocks grow in step, so the order of the struct's lists is the order of the blocks
  // in the document.
  std::vector<std::string> roots;
  std::vector<Json> blocks;
  for (const SearchBlock& block : document.blocks) {
    roots.push_back(block.id);
    JsonArray runs;
    if (!block.text.empty()) runs.push_back(testkit::textRun(block.text));
    // The run needs an id of its own, derived from the block: the first 24 characters are kept and
    // twelve f follow. For an id in the 36-character UUID form this replaces the last group and
    // leaves the rest, hyphens included.
    if (block.termReference)
      runs.push_back(testkit::referenceRun({.id = block.id.substr(0, 24) + "ffffffffffff",
                                            .targetId = *block.termReference,
                                            .targetKind = "term",
                                            .fallbackLabel = block.termLabel.value_or("Begriff")}));
    // The assignee decides two things that must agree, the attributes here and the block kind
    // below: with one the block is a "task" carrying the assignee, without one a "paragraph" with
    // empty attributes.
    const Json attrs = block.assignee
                           ? testkit::taskAttrs({.assigneeIds = testkit::idArray({*block.assignee})})
                           : Json::object();
    blocks.push_back(testkit::blockWithRuns(block.id, block.assignee ? "task" : "paragraph", attrs,
                                            Json(std::move(runs))));
  }
  for (const SearchAttachment& attachment : document.attachments) {
    roots.push_back(attachment.blockId);
    // The bytes are stored before the block is built, because the block refers to them by the hash
    // that storing returns. The length beside it counts bytes, not characters.
    const std::string hash = storeAsset(attachment.text);
    blocks.push_back(testkit::blockWithRuns(
        attachment.blockId, "attachment",
        Json::object({{"asset", Json::object({{"hash", hash},
                                              {"length", std::int64_t(attachment.text.size())},
                                              {"name", attachment.name}})}}),
        Json::array()));
  }
  Json state = testkit::smallDocument(document.id, roots, blocks, document.title);
  state = testkit::withDataMember(state, "documentType", Json(document.type));
  state = testkit::withDataMember(state, "tags", testkit::idArray(document.tags));
  state = testkit::withDataMember(state, "projectIds", testkit::idArray(document.projectIds));
  // The testkit's meeting serves as a template: its meeting object is copied, the participants are
  // replaced and the copy is put into this state. With no participants no meeting is set here.
  if (!document.participants.empty()) {
    Json meeting = testkit::meetingNoteState(0, 7)["data"]["meeting"];
    meeting.mutableObject().set("participantIds", testkit::idArray(document.participants));
    state = testkit::withDataMember(state, "meeting", meeting);
  }
  return state;
}

class SearchVault {
 public:
  // The loops read content_, since the parameter has been moved from by the time the body runs. An
  // exception from any step leaves no SearchVault behind, so a test never works on a half-built
  // index.
  explicit SearchVault(SearchVaultContent content) : content_(std::move(content)) {
    for (const SearchTerm& term : content_.terms)
      vault_.commit(searchTermAggregate(term));
    for (const SearchDocument& document : content_.documents)
      vault_.commit(documentState(document));
    vault_.open();
    search_index::SkippedDocuments skipped;
    vault_.indexAll(skipped);
    // A skipped document would have no rows in the index while content() still lists it, and an
    // oracle would then report false differences. Stopping here names the real cause.
    if (skipped.count() != 0) throw std::runtime_error("a test document could not be indexed");
    db::Connection& connection = vault_.connection();
    for (const SearchPerson& person : content_.persons)
      search_index::indexEntity(connection, person.id, searchPersonAggregate(person));
    for (const SearchCollection& collection : content_.collections)
      search_index::indexEntity(connection, collection.id, searchCollectionAggregate(collection));
    for (const SearchTerm& term : content_.terms)
      search_index::indexTerm(connection, term.id, searchTermAggregate(term));
    // Both vocabulary steps come last, when the rows of documents, entities and terms are in
    // place. A row added later through connection() is not reflected in this copy.
    connection.execute("INSERT INTO indexed_vocab (term, doc) SELECT term, doc FROM indexed_blocks_vocab");
    search_index::addNameVocabulary(connection);
  }

  const SearchVaultContent& content() const { return content_; }
  db::Connection& connection() { return vault_.connection(); }
  std::string indexFile() const { return vault_.indexDirectory() + "/search.sqlite"; }

 private:
  // Attachment bytes are stored while the state is being built, which is before the commit that
  // receives the finished state. The lambda holds this but is used only during the call.
  Json documentState(const SearchDocument& document) {
    return searchDocumentState(document,
                               [this](const std::string& bytes) { return vault_.storeAsset(bytes); });
  }

  // Declared before vault_, so the content is in place before the vault is constructed and
  // outlives it on destruction.
  SearchVaultContent content_;
  index_rows_test::IndexedVault vault_;
};

}  // namespace vardle::search_test
