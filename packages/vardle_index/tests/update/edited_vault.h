/*
 * Gives the update tests a vault on disk that changes at random, and the means to compare an
 * updated index with one built from nothing. EditedVault fills the vault from its seed; after that
 * each change builds a state, writes it as a revision over the heads the model holds and records
 * the new heads, so model and vault must move together. randomBatch and liveDocuments choose from
 * that model. buildAndPublish makes the index a test starts from, and indexContents turns an index
 * file into rows that can be compared.
 */
#pragma once

// A random vault of the search tests' kind (search/random_search_vault.h)
// written through the real vault with every object committed, then edited
// in random batches as editing does: documents rewritten, added, deleted and
// put in conflict (and the conflict resolved by the next edit), persons and
// collections renamed or added. The model keeps each object's heads and
// state; a full build of the vault is the oracle of every update.

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "build/build_test_vaults.h"
#include "index_test_support.h"
#include "indexing/indexed_vault.h"
#include "search/random_search_vault.h"
#include "vardle_domain/digest.h"
#include "vardle_index/index_build_service.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/vault_fixture.h"

namespace vardle::index_update_test {

using search_test::SearchRandom;

class EditedVault {
 public:
  explicit EditedVault(std::uint64_t seed) : random_(seed), vault_(scratch_ / "vault", seed) {
    content_ = search_test::randomSearchVault(seed, 100);
    // Numbers for newId count from 5000. The counter is set before the loops below, because
    // documentState already draws an id for each reference run of the first documents.
    nextId_ = 5000;
    for (const search_test::SearchTerm& term : content_.terms)
      add(term.id, search_test::searchTermAggregate(term));
    for (const search_test::SearchPerson& person : content_.persons)
      add(person.id, search_test::searchPersonAggregate(person));
    for (const search_test::SearchCollection& collection : content_.collections)
      add(collection.id, collectionState(collection));
    for (const search_test::SearchDocument& document : content_.documents)
      add(document.id, documentState(document));
  }

  const std::string& directory() const { return vault_.directory(); }
  // Documents committed straight through the folder bypass objects_: liveDocuments does not list
  // them, and edit or conflict on such an id throws from objects_.at.
  testkit::VaultFolder& folder() { return vault_; }
  SearchRandom& random() { return random_; }

  // One random batch of `edits` changes; returns the documents it touched.
  std::set<std::string> randomBatch(int edits, bool entities = true) {
    std::set<std::string> touched;
    for (int n = 0; n < edits; ++n) {
      // Draws 0 to 5 change documents and 6 to 8 change persons or collections, so without
      // entities the range ends at 5. A draw of 0, 1, 3 or 4 finds no branch when no live document
      // is left, and that round changes nothing.
      const int what = random_.below(entities ? 9 : 6);
      if (what <= 1 && !liveDocuments().empty()) {
        const std::string id = random_.pick(liveDocuments());
        edit(id, documentState(randomDocument(id)));
        touched.insert(id);
      } else if (what == 2) {
        const std::string id = newId();
        add(id, documentState(randomDocument(id)));
        touched.insert(id);
      } else if (what == 3 && !liveDocuments().empty()) {
        const std::string id = random_.pick(liveDocuments());
        // The deletion is one more revision with the old data and a deletedAt, so the object stays
        // in objects_ while liveDocuments stops returning it.
        edit(id, deleted(objects_.at(id).state));
        touched.insert(id);
      } else if (what == 4 && !liveDocuments().empty()) {
        const std::string id = random_.pick(liveDocuments());
        conflict(id, documentState(randomDocument(id)), documentState(randomDocument(id)));
        touched.insert(id);
      } else if (what == 5) {
        // Resolves a conflict when there is one, else rewrites a document.
        for (const auto& [id, object] : objects_)
          if (object.heads.size() > 1) {
            // edit replaces the mapped value and neither inserts nor erases, so id and object stay
            // valid inside the loop. The break limits one draw to the first conflict in id order.
            edit(id, documentState(randomDocument(id)));
            touched.insert(id);
            break;
          }
      } else if (what == 6 && !content_.persons.empty()) {
        // Taken by reference, so the new name and role stay in content_ and agree with what the
        // vault now holds. The person's id is not put in touched, which is for documents.
        search_test::SearchPerson& person =
            content_.persons[std::size_t(random_.below(int(content_.persons.size())))];
        person.name = search_test::randomSearchWords(random_, 2);
        person.role = random_.chance(50) ? "Head of Sales" : "";
        edit(person.id, search_test::searchPersonAggregate(person));
      } else if (what == 7 && !content_.collections.empty()) {
        search_test::SearchCollection& collection =
            content_.collections[std::size_t(random_.below(int(content_.collections.size())))];
        collection.name = search_test::randomSearchWords(random_, 2);
        edit(collection.id, collectionState(collection));
      } else if (what == 8) {
        search_test::SearchPerson person{.id = newId(), .name = search_test::randomSearchWords(random_, 2)};
        content_.persons.push_back(person);
        add(person.id, search_test::searchPersonAggregate(person));
      }
    }
    return touched;
  }

  // Commits a new object's first revision.
  void add(const std::string& id, const Json& state) {
    const Json revision = testkit::snapshotRevision(state, {}, vault_.author());
    vault_.commit({revision});
    objects_[id] = {{revision["revisionHash"].asString()}, state};
  }

  // A revision over every current head (resolving a conflict).
  void edit(const std::string& id, const Json& state) {
    vault_.advanceClock(1);
    // at throws for an id that was not recorded before. All heads of the object go into the new
    // revision, so the two heads of a conflict become one, and the model must then hold that
    // single hash for the next edit to build on.
    Model& object = objects_.at(id);
    const Json revision = testkit::snapshotRevision(state, object.heads, vault_.author());
    vault_.commit({revision});
    object = {{revision["revisionHash"].asString()}, state};
  }

  // Rewrites a live document in a transaction whose id sorts before every
  // other, as a file synced in from an older replica may.
  void editInEarlyTransaction(const std::string& id) {
    Model& object = objects_.at(id);
    const Json state = documentState(randomDocument(id));
    const Json revision = testkit::snapshotRevision(state, object.heads, vault_.author());
    // The transaction is built by hand because its id is what matters here. early_ supplies the
    // last digit: the first call ends in 1, the second in 2. Up to nine calls keep the last group
    // at twelve digits; a tenth would make it thirteen.
    vault_.writeTransaction(testkit::makeTransaction(
        vault_.vaultId(), "00000000-0000-4000-8000-00000000000" + std::to_string(++early_), {revision}));
    object = {{revision["revisionHash"].asString()}, state};
  }

  // Two revisions over the same heads, in two transactions.
  void conflict(const std::string& id, const Json& first, const Json& second) {
    Model& object = objects_.at(id);
    const Json a = testkit::snapshotRevision(first, object.heads, vault_.author());
    // Built over the heads as they were before a, not over a itself; with a as its head this would
    // be a plain second edit and no conflict.
    const Json b = testkit::snapshotRevision(
        testkit::withDataMember(second, "title", Json("Konflikt " + id.substr(0, 4))), object.heads,
        vault_.author());
    vault_.commit({a});
    vault_.commit({b});
    // Only the first state is kept. That is enough, because liveDocuments passes over an object
    // with two heads and the next edit replaces the state whole.
    object = {{a["revisionHash"].asString(), b["revisionHash"].asString()}, first};
  }

  // Puts the document in conflict with two random rewrites.
  void conflictAt(const std::string& id) {
    conflict(id, documentState(randomDocument(id)), documentState(randomDocument(id)));
  }

  // An object counts when it has exactly one head, is a document and carries no deletedAt. The ids
  // come in the map's ascending order, so front and back are the smallest and the largest.
  std::vector<std::string> liveDocuments() const {
    std::vector<std::string> ids;
    for (const auto& [id, object] : objects_)
      if (object.heads.size() == 1 && object.state["kind"] == Json("document") &&
          object.state["deletedAt"].isNull())
        ids.push_back(id);
    return ids;
  }

  std::string newId() { return testkit::numberedId(nextId_++); }

  // A random document with the vault's persons, terms and projects.
  search_test::SearchDocument randomDocument(const std::string& id) {
    // Makes only the value: neither the vault's revisions nor the model know of it until add, edit
    // or conflict takes its state. It does use up ids and random draws.
    search_test::SearchDocument document{.id = id, .title = search_test::randomSearchWords(random_, 3)};
    for (int b = random_.below(5); b > 0; --b) {
      search_test::SearchBlock block{.id = newId(), .text = search_test::randomSearchWords(random_, 6)};
      if (!content_.terms.empty() && random_.chance(25)) {
        const search_test::SearchTerm& term = random_.pick(content_.terms);
        block.termReference = term.id;
        block.termLabel = term.name;
      }
      if (!content_.persons.empty() && random_.chance(20)) block.assignee = random_.pick(content_.persons).id;
      document.blocks.push_back(block);
    }
    if (random_.chance(25))
      document.attachments.push_back({.blockId = newId(),
                                      .name = random_.pick(search_test::searchWordPool()) + ".txt",
                                      .text = search_test::randomSearchWords(random_, 5)});
    if (random_.chance(30)) document.tags = {random_.chance(50) ? "Alpha" : "beta"};
    return document;
  }

 private:
  // What the vault holds for one object: one head after add or edit, two after conflict.
  struct Model {
    std::vector<std::string> heads;
    Json state;
  };

  // The state with a reference run id of its own for every reference.
  Json documentState(const search_test::SearchDocument& document) {
    // Reference runs get fresh ids on each call, so states built twice from one document differ
    // wherever it has a reference. The rebuilt blocks are a separate object and count only once
    // they are set into data, and data into state.
    Json state = storedDocumentState(document);
    Json data = state["data"];
    JsonObject blocks;
    for (const auto& [blockId, stored] : data["blocksById"].asObject()) {
      Json block = stored;
      JsonArray runs = block["runs"].asArray();
      for (Json& run : runs)
        if (run["kind"] == Json("reference")) run.mutableObject().set("id", Json(newId()));
      block.mutableObject().set("runs", Json(std::move(runs)));
      blocks.set(blockId, std::move(block));
    }
    data.mutableObject().set("blocksById", Json(std::move(blocks)));
    state.mutableObject().set("data", std::move(data));
    return state;
  }

  Json storedDocumentState(const search_test::SearchDocument& document) {
    // Called with an attachment's bytes, this stores them under their SHA-256 and returns the hash
    // for the state to refer to: a hash beginning with ab12 goes into assets/ab, under the full
    // hash with .bin added. The file is written while the state is built, thus before the revision
    // that names it is committed.
    return search_test::searchDocumentState(document, [this](const std::string& bytes) {
      const std::string hash = digest::sha256Hex(bytes);
      const std::filesystem::path file =
          std::filesystem::path(vault_.directory()) / "assets" / hash.substr(0, 2) / (hash + ".bin");
      std::filesystem::create_directories(file.parent_path());
      index_test::writeBytes(file, bytes);
      return hash;
    });
  }

  // A project or topic as the vault stores it.
  static Json collectionState(const search_test::SearchCollection& collection) {
    Json data = Json::object({{"name", collection.name},
                              {"description", ""},
                              {"iconId", "folder"},
                              {"colorToken", nullptr},
                              {"descriptionDocumentId", nullptr},
                              {"archived", collection.archived}});
    if (collection.kind == "topic") data.mutableObject().set("parentTopicId", nullptr);
    return testkit::aggregateEnvelope(collection.id, collection.kind, std::move(data));
  }

  Json deleted(Json state) {
    state.mutableObject().set("deletedAt", Json(vault_.nextInstant()));
    return state;
  }

  SearchRandom random_;
  // Declared before vault_, which is created inside it: members are built in this order and
  // destroyed in reverse, so the directory outlives the vault.
  testkit::ScratchDirectory scratch_;
  testkit::VaultFolder vault_;
  search_test::SearchVaultContent content_;
  std::map<std::string, Model> objects_;
  int nextId_ = 0;
  int early_ = 0;
};

// A full build of the vault into `folder`, published there.
inline void buildAndPublish(const std::string& vault, const std::string& folder) {
  // The rebuild leaves its result as kPreparedIndexFile and publishing then puts it in place, so
  // the order is fixed. A test that only reads a full build can stop after the rebuild.
  index_build_test::rebuildSearchIndex(vault, folder, false, std::nullopt, nullptr,
                                       index_build_test::testSources());
  search_index::publishSearchIndex(folder, *FileSystem::posix());
}

// The tables of an index file as sorted rows, table by table; full-text
// rows as document, block and body, row maps without their row ids.
inline std::map<std::string, std::vector<std::string>> indexContents(const std::string& file) {
  // Row ids depend on the order of insertion, which may differ between an update and a full build
  // with equal contents, hence the named columns for those tables. A table not listed here is not
  // compared.
  static const std::vector<std::pair<std::string, std::string>> kTables{
      {"index_meta", "SELECT * FROM index_meta"},
      {"indexed_documents", "SELECT * FROM indexed_documents"},
      {"indexed_document_tags", "SELECT * FROM indexed_document_tags"},
      {"indexed_document_people", "SELECT * FROM indexed_document_people"},
      {"indexed_memberships", "SELECT * FROM indexed_memberships"},
      {"indexed_mentions", "SELECT * FROM indexed_mentions"},
      {"indexed_term_candidates", "SELECT * FROM indexed_term_candidates"},
      {"indexed_block_owners", "SELECT * FROM indexed_block_owners"},
      {"indexed_references", "SELECT * FROM indexed_references"},
      {"indexed_web_links", "SELECT * FROM indexed_web_links"},
      {"indexed_extraction_jobs", "SELECT * FROM indexed_extraction_jobs"},
      {"indexed_tasks", "SELECT * FROM indexed_tasks"},
      {"indexed_task_assignees", "SELECT * FROM indexed_task_assignees"},
      {"indexed_blocks", "SELECT document_id, block_id, body FROM indexed_blocks"},
      {"indexed_block_rows", "SELECT document_id FROM indexed_block_rows"},
      {"indexed_assets", "SELECT document_id, block_id, asset_hash, name, body, status FROM indexed_assets"},
      {"indexed_asset_rows", "SELECT document_id FROM indexed_asset_rows"},
      {"indexed_entities", "SELECT * FROM indexed_entities"},
      {"indexed_entity_fields", "SELECT * FROM indexed_entity_fields"},
      {"indexed_terms", "SELECT * FROM indexed_terms"},
      {"indexed_redirects", "SELECT * FROM indexed_redirects"},
      {"indexed_revision_heads", "SELECT * FROM indexed_revision_heads"},
      {"indexed_conflicts", "SELECT * FROM indexed_conflicts"},
      {"indexed_applied_transactions", "SELECT * FROM indexed_applied_transactions"},
      {"indexed_pending_revisions", "SELECT * FROM indexed_pending_revisions"},
      {"indexed_file_inventory", "SELECT * FROM indexed_file_inventory"},
      {"indexed_vocab", "SELECT * FROM indexed_vocab"},
  };
  db::Connection connection(file, db::OpenMode::readOnly);
  std::map<std::string, std::vector<std::string>> contents;
  for (const auto& [table, sql] : kTables)
    contents[table] = index_rows_test::queryRows(connection, sql);
  return contents;
}

}  // namespace vardle::index_update_test
