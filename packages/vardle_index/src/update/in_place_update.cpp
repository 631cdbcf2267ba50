/*
 * Updates the published index file itself, in one transaction under the folder's write lock,
 * touching only the rows of changed objects and the counts of words they contain. A run checks
 * that the index fits the graph, finds the changed objects, records their old words and counts,
 * replaces their rows, and then moves the vocabulary by the difference. That order is essential,
 * since old words and counts can only be read while the old rows exist. An empty result is a
 * decline, and the run's own declines come before its first write. A separate entry point prepares
 * the alias matcher ahead of an update.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <unordered_set>

#include "update/update_steps.h"
#include "vardle_index/entity_rows.h"
#include "vardle_index/index_folder_lock.h"
#include "vardle_index/index_update.h"
#include "vardle_index/search_index.h"
#include "vardle_index/search_words.h"
#include "vardle_index/vault_aliases.h"
#include "vardle_storage/file_system/path_containment.h"
#include "vardle_storage/vault_error.h"

namespace vardle::search_index {
namespace {

using update_steps::WordCounts;
using update_steps::WordSet;

// The stage marks of the timing line: each stage's whole milliseconds since
// the mark before.
class StageMarks {
 public:
  explicit StageMarks(bool on) : on_(on), since_(std::chrono::steady_clock::now()) {}

  void stage(const char* name) {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    // The cast truncates and the remainder is not carried on: a stage of 1.9 ms is shown as 1, and
    // the next stage starts from zero.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now - since_).count();
    marks_ += (marks_.empty() ? "" : " ") + std::string(name) + "=" + std::to_string(millis);
    since_ = now;
  }
  bool on() const noexcept { return on_; }
  const std::string& marks() const noexcept { return marks_; }

 private:
  bool on_;
  std::chrono::steady_clock::time_point since_;
  std::string marks_;
};

// The first value of each `index_meta` key asked for.
std::map<std::string, std::string> metaValues(db::Connection& connection, const char* first,
                                              const char* second) {
  std::map<std::string, std::string> values;
  db::Statement rows = connection.prepare("SELECT meta_key, value FROM index_meta WHERE meta_key IN (?, ?)");
  rows.bindAll(first, second);
  // A null value is left out, so its key looks absent to the caller. For a repeated key
  // try_emplace keeps the value met first.
  while (rows.step())
    if (!rows.isNull(1)) values.try_emplace(rows.text(0), rows.text(1));
  return values;
}

std::optional<std::string> metaValueOf(const std::map<std::string, std::string>& values,
                                       const std::string& key) {
  const auto found = values.find(key);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

// The stored definitions when exactly one row holds them.
std::optional<std::string> storedDefinitions(db::Connection& connection) {
  db::Statement rows = connection.prepare("SELECT value FROM index_meta WHERE meta_key = ?");
  rows.bindAll(kAliasDefinitionsKey);
  std::vector<std::string> found;
  while (rows.step())
    found.push_back(rows.isNull(0) ? std::string() : rows.text(0));
  if (found.size() != 1) return std::nullopt;
  return found.front();
}

// The matcher of the index's definitions, from the cache when it holds them.
std::shared_ptr<const alias_mentions::AliasMatcher> indexMatcher(db::Connection& connection,
                                                                 const std::optional<std::string>& digest) {
  // A hit on the digest saves reading and decoding the stored definitions.
  if (digest)
    if (auto cached = cachedMatcher(*digest)) return cached;
  const std::optional<std::string> definitions = storedDefinitions(connection);
  if (!definitions) return nullptr;
  // Without a digest the definitions text itself serves as the key. warmSearchIndexUpdate chooses
  // its key by the same rule, and the two must stay in step.
  return matcherFor(*definitions, digest ? *digest : *definitions);
}

// Loads every recorded id into memory, so detectChanges turns to it only after the cheaper
// comparison with the graph's tail has failed. The count is queried first to size the set once.
std::unordered_set<std::string> appliedTransactions(db::Connection& connection) {
  std::unordered_set<std::string> applied;
  applied.reserve(
      static_cast<std::size_t>(connection.queryInteger("SELECT count(*) FROM indexed_applied_transactions")));
  db::Statement rows = connection.prepare("SELECT transaction_id FROM indexed_applied_transactions");
  while (rows.step())
    applied.insert(rows.text(0));
  return applied;
}

// A graph transaction (id and hash) not applied yet.
struct UnappliedTransaction {
  std::string id;
  Json hash;
};

// How many transactions the index records as applied, when every one of
// them is a transaction of the graph; none otherwise. Read without keeping
// the ids: a large vault records a hundred thousand.
std::optional<std::size_t> appliedCountInGraph(db::Connection& connection, const VaultGraph& graph) {
  db::Statement rows = connection.prepare("SELECT transaction_id FROM indexed_applied_transactions");
  std::size_t count = 0;
  while (rows.step()) {
    // One unknown id ends the reading. An empty table gives 0 rather than none, so the caller has
    // to test for zero itself.
    if (!graph.transactions().contains(rows.blob(0))) return std::nullopt;
    ++count;
  }
  return count;
}

// The graph's last `count` transactions when none of them is recorded as
// applied; none otherwise.
std::optional<std::vector<UnappliedTransaction>> unappliedTail(db::Connection& connection,
                                                               const VaultGraph& graph, std::size_t count) {
  // Holds pointers instead of copies, so the ids and hashes passed to the callback have to stay in
  // place until the loop below has ended.
  std::vector<std::pair<const std::string*, const Json*>> all;
  all.reserve(graph.transactions().size());
  graph.transactions().forEachHash(
      [&](const std::string& id, const Json& hash) { all.emplace_back(&id, &hash); });
  std::vector<UnappliedTransaction> tail;
  db::Statement recorded =
      connection.prepare("SELECT 1 FROM indexed_applied_transactions WHERE transaction_id = ?");
  for (std::size_t at = all.size() - count; at < all.size(); ++at) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    recorded.reset();
    recorded.bindAll(*all[at].first);
    if (recorded.step()) return std::nullopt;
    tail.push_back({*all[at].first, *all[at].second});
  }
  return tail;
}

// True for an empty set, which is why the caller also asks for at least one applied id.
bool allInGraph(const VaultGraph& graph, const std::unordered_set<std::string>& applied) {
  for (const std::string& id : applied)
    if (!graph.transactions().contains(id)) return false;
  return true;
}

// The graph's transactions (id and hash) not applied yet, in its order.
std::vector<UnappliedTransaction> unappliedTransactions(const VaultGraph& graph,
                                                        const std::unordered_set<std::string>& applied) {
  std::vector<UnappliedTransaction> unapplied;
  graph.transactions().forEachHash([&](const std::string& id, const Json& hash) {
    if (!applied.contains(id)) unapplied.push_back({id, hash});
  });
  return unapplied;
}

// The objects of the transactions, first occurrence kept.
std::vector<std::string> objectsOf(const VaultGraph& graph,
                                   const std::vector<UnappliedTransaction>& unapplied) {
  std::vector<std::string> changed;
  std::unordered_set<std::string> seen;
  for (const UnappliedTransaction& entry : unapplied) {
    const Json transaction = graph.transactions().find(entry.id);
    const Json& revisions = transaction["revisions"];
    // A transaction without a list of revisions adds no object but stays among the unapplied ones,
    // so it is still recorded if the run goes on to write.
    if (!revisions.isArray()) continue;
    for (const Json& revision : revisions.asArray()) {
      const Json& objectId = revision.isObject() ? revision["objectId"] : Json::null();
      if (objectId.isString() && seen.insert(objectId.asString()).second)
        changed.push_back(objectId.asString());
    }
  }
  return changed;
}

// Each distinct folded word of a title or name, once per title or name.
void addNameWords(std::map<std::string, std::int64_t>& counts, const std::string& name, std::int64_t step) {
  std::set<std::string> inName;
  for (std::string& word : foldSearchWords(name))
    if (inName.insert(word).second) counts[word] += step;
}

// Good for one run, as its lists are only appended to. Each stage fills the fields the next one
// reads: changes, then kinds, then words, then the counts before. It refers to the connection,
// input and sources without owning them.
class InPlaceRun {
 public:
  InPlaceRun(db::Connection& connection, const IndexUpdateInput& input, const IndexUpdateSources& sources)
      : connection_(connection), input_(input), sources_(sources), marks_(sources.timing) {}

  std::optional<IndexBuildReport> run() {
    const auto meta = metaValues(connection_, kVaultIdMetaKey, kAliasDefinitionsDigestKey);
    // An absent vault id compares unequal as well, so an index without one is declined.
    if (metaValueOf(meta, kVaultIdMetaKey) != input_.graph.vaultId()) return std::nullopt;
    // Fetched before the transaction opens; its time falls under the "meta" mark.
    matcher_ = indexMatcher(connection_, metaValueOf(meta, kAliasDefinitionsDigestKey));
    if (!matcher_) return std::nullopt;
    marks_.stage("meta");
    if (update_steps::holdsOtherParserVersion(connection_)) return std::nullopt;
    marks_.stage("versions");

    // The write lock of the file from here on: the words and counts read
    // below stay true until the commit.
    step("transaction");
    db::Transaction transaction(connection_);
    if (!detectChanges()) return std::nullopt;
    marks_.stage("changed");
    // Leaves without a commit, as nothing has been written. Unapplied transactions that name no
    // object are therefore not recorded and turn up again in the next run.
    if (changed_.empty()) {
      if (input_.progress) input_.progress->report(0, 0, /*force=*/true);
      return IndexBuildReport{.changedIds = std::vector<std::string>{}, .inPlace = true};
    }
    // The size is tested first, so the heads of an overlong list are not read. This is the last
    // decline; from here on the run ends in a commit or an exception.
    if (changed_.size() > kMostInPlaceChanges || !sortByKind()) return std::nullopt;
    if (input_.token) input_.token->throwIfCancelled();

    step("words");
    // Both this and countBefore have to precede removeRows, which takes away the rows they read.
    collectWords();
    marks_.stage("words");
    countBefore();
    marks_.stage("vocabBefore");
    marks_.stage("matcher");
    removeRows();
    writeObjects();
    marks_.stage("rows");
    step("graphTables");
    writeAppliedTransactions();
    marks_.stage("graphTables");
    moveVocabulary();
    marks_.stage("vocabAfter");
    step("commit");
    transaction.commit();
    marks_.stage("commit");
    writeTimingLine();
    VaultGraph::releaseReadWindow();
    // `changedIds` names the changed documents only; changed entities are written but not listed.
    // Deleted and conflicted documents are in the list too, although they do not count as indexed.
    return IndexBuildReport{.documents = documents_,
                            .blocks = blocks_,
                            .skipped = skipped_ + skippedDocuments_.count(),
                            .changedIds = documents(),
                            .inPlace = true};
  }

 private:
  void step(std::string_view name) const {
    if (sources_.atStep) sources_.atStep(name);
  }

  // With applied transactions recorded and all still in the graph, the
  // objects of the others; else the objects whose heads differ. The others
  // are mostly the graph's last ones (new files come last): when exactly
  // those are unrecorded, no set of a hundred thousand ids is made.
  bool detectChanges() {
    // Say the graph holds t1 to t5 and the index records t1, t2 and t4. The count is 3, so the
    // tail is t4 and t5; t4 is recorded, so the shortcut fails and the full set yields t3 and t5.
    // Had t1 to t3 been recorded, the tail alone would have been the answer.
    const std::optional<std::size_t> appliedCount = appliedCountInGraph(connection_, input_.graph);
    // The upper bound keeps the subtraction below from wrapping. Zero recorded transactions say
    // nothing about which objects the index holds, so that case goes on to the heads.
    if (appliedCount && *appliedCount > 0 && *appliedCount <= input_.graph.transactions().size())
      if (auto tail =
              unappliedTail(connection_, input_.graph, input_.graph.transactions().size() - *appliedCount)) {
        unapplied_ = std::move(*tail);
        changed_ = objectsOf(input_.graph, unapplied_);
        return true;
      }
    const std::unordered_set<std::string> applied = appliedTransactions(connection_);
    const bool byTransactions = !applied.empty() && allInGraph(input_.graph, applied);
    std::optional<std::vector<std::string>> byHeads;
    if (!byTransactions) {
      byHeads = update_steps::changedByHeads(input_.graph, update_steps::recordedHeads(connection_));
      if (!byHeads) return false;
    }
    // Needed in both cases: even when the heads name the objects, these transactions are still to
    // be recorded as applied.
    unapplied_ = unappliedTransactions(input_.graph, applied);
    changed_ = byTransactions ? objectsOf(input_.graph, unapplied_) : std::move(*byHeads);
    return true;
  }

  // Documents and entities apart; false for any other kind, or heads of
  // two kinds.
  bool sortByKind() {
    for (const std::string& id : changed_) {
      const std::vector<RevisionStatePtr> heads = input_.graph.heads(id);
      if (heads.empty()) return false;
      const std::optional<std::string> kind = update_steps::headKind(input_.graph, id);
      if (!kind) return false;
      // An object in conflict has several heads, and each must be of the same kind, since the kind
      // decides which tables its rows are removed from.
      for (const RevisionStatePtr& head : heads) {
        const Json state = head->state();
        if (!state.isObject() || state["kind"] != Json(*kind)) return false;
      }
      if (*kind == "document")
        documentIds_.push_back(id);
      else if (*kind == "person" || *kind == "project" || *kind == "topic")
        entities_.push_back(id);
      else
        return false;
    }
    return true;
  }

  std::vector<std::string> documents() const { return documentIds_; }

  // Old words from the rows as they are; new block words from the text the
  // blocks will give the index.
  void collectWords() {
    update_steps::selectIn(
        connection_,
        "SELECT body FROM indexed_blocks WHERE rowid IN (SELECT fts_rowid FROM indexed_block_rows WHERE "
        "document_id IN (?))",
        documentIds_, [&](db::Statement& row) { blockWords_.add(row.isNull(0) ? "" : row.text(0)); });
    // Takes the old names out of the delta while their rows still exist; moveVocabulary adds the
    // new ones.
    nameWordsOf(-1);
    for (const std::string& id : documentIds_) {
      const std::vector<RevisionStatePtr> heads = input_.graph.heads(id);
      // Mirrors writeObjects: a document in conflict or deleted gets no block rows, so it brings
      // no new words. The two places must agree, because a word missed here has its count left
      // unmoved.
      if (heads.size() != 1) continue;
      const Json state = heads.front()->state();
      if (!state["deletedAt"].isNull()) continue;
      for (const std::string& text : update_steps::reachableBlockTexts(state["data"]))
        blockWords_.add(text);
    }
    // Each word lands in exactly one of the two lists, which are counted in different ways. The
    // split is made once, so a word is counted the same way before and after.
    for (const std::string& word : blockWords_.inOrder())
      (update_steps::isPlainWord(word) ? plainWords_ : otherWords_).push_back(word);
  }

  // The title and name words of the changed objects' rows, counted with
  // `step` into the name delta.
  void nameWordsOf(std::int64_t step) {
    const auto add = [&](db::Statement& row) {
      addNameWords(nameDelta_, row.isNull(0) ? "" : row.text(0), step);
    };
    update_steps::selectIn(connection_, "SELECT title FROM indexed_documents WHERE document_id IN (?)",
                           documentIds_, add);
    update_steps::selectIn(connection_, "SELECT name FROM indexed_entities WHERE entity_id IN (?)", entities_,
                           add);
  }

  // Only differences from these counts are used later. Plain words are counted over the block rows
  // of the changed documents, the others through the vocabulary.
  void countBefore() {
    otherBefore_ = update_steps::vocabularyCounts(connection_, otherWords_);
    plainBefore_ = update_steps::rowCounts(connection_, plainWords_,
                                           update_steps::blockRowsOf(connection_, documentIds_));
  }

  void removeRows() {
    update_steps::removeDocumentRows(connection_, documentIds_);
    update_steps::removeIn(connection_, "DELETE FROM indexed_entities WHERE entity_id IN (?)", entities_);
    update_steps::removeIn(connection_, "DELETE FROM indexed_entity_fields WHERE entity_id IN (?)",
                           entities_);
    // Heads and conflicts go for every changed object, whatever its kind, because writeObjects
    // inserts them again with plain INSERT statements.
    update_steps::removeIn(connection_, "DELETE FROM indexed_revision_heads WHERE object_id IN (?)",
                           changed_);
    update_steps::removeIn(connection_, "DELETE FROM indexed_conflicts WHERE object_id IN (?)", changed_);
  }

  void writeObjects() {
    const auto all = static_cast<std::int64_t>(changed_.size());
    if (input_.progress) input_.progress->report(0, all, /*force=*/true);
    // The matcher is dereferenced without a test, as run declines when there is none.
    const DocumentIndexing indexing{.connection = connection_,
                                    .vaultDirectory = input_.vaultPath,
                                    .graph = input_.graph,
                                    .matcher = *matcher_,
                                    .indexDirectory = input_.indexFolder,
                                    .extraction = {*sources_.files, *sources_.pdf},
                                    .pageCaptures = sources_.pageCaptures};
    db::Statement head =
        connection_.prepare("INSERT INTO indexed_revision_heads (object_id, revision_hash) VALUES (?, ?)");
    db::Statement conflict = connection_.prepare(
        "INSERT INTO indexed_conflicts (conflict_id, object_id, head_count) VALUES (?, ?, ?)");
    for (std::size_t at = 0; at < changed_.size(); ++at) {
      if (input_.progress) input_.progress->report(static_cast<std::int64_t>(at), all);
      if (input_.token) input_.token->throwIfCancelled();
      step("object");
      const std::string& id = changed_[at];
      const std::vector<RevisionStatePtr> heads = input_.graph.heads(id);
      // Each head gets its row, also in a conflict, so that a later comparison by heads sees the
      // object as recorded.
      for (const RevisionStatePtr& revision : heads) {
        head.reset();
        head.bindAll(id, revision->revisionHash()).run();
      }
      // An object in conflict keeps its heads and one conflict row but gets no document or entity
      // rows. It counts as skipped.
      if (const std::optional<std::string> conflictId = input_.graph.conflictId(id)) {
        ++skipped_;
        conflict.reset();
        conflict.bindAll(*conflictId, id, static_cast<std::int64_t>(heads.size())).run();
        continue;
      }
      writeObject(indexing, id, *heads.front());
      heads.front()->release();
    }
  }

  void writeObject(const DocumentIndexing& indexing, const std::string& id, RevisionState& head) {
    const Json state = head.state();
    // The old rows are already gone, so returning here is all a deletion needs. It is not counted
    // as skipped.
    if (!state["deletedAt"].isNull()) return;
    if (state["kind"] == Json("document")) {
      if (const auto blocks = indexDocumentOrSkip(indexing, id, head, state, skippedDocuments_)) {
        ++documents_;
        blocks_ += *blocks;
      }
      return;
    }
    // A false result means the entity could not be written; it is counted and the run goes on with
    // the next object. Skipped documents are counted apart, in `skippedDocuments_`, and the report
    // adds the two.
    if (!update_steps::writeObjectAlone(
            connection_, id, [&] { indexEntity(connection_, id, state); }, sources_.log))
      ++skipped_;
  }

  // The graph's transactions not applied yet, and their loose files.
  void writeAppliedTransactions() {
    std::vector<std::string> looseFolders;
    const std::string loose = input_.vaultPath + "/revisions/loose";
    FileSystem& files = *sources_.files;
    // With no loose directory the folder list stays empty, and the transactions are recorded
    // without inventory rows.
    const std::optional<EntryStatus> root = files.linkStatus(loose);
    if (root && root->type == EntryType::directory)
      for (const DirectoryEntry& entry : files.list(loose))
        if (entry.type == EntryType::directory) looseFolders.push_back(loose + "/" + entry.name);
    db::Statement applied = connection_.prepare(
        "INSERT OR IGNORE INTO indexed_applied_transactions (transaction_id, transaction_hash) VALUES (?, "
        "?)");
    db::Statement inventory = connection_.prepare(
        "INSERT OR REPLACE INTO indexed_file_inventory (path, bytes, status) VALUES (?, ?, ?)");
    for (const auto& [id, hash] : unapplied_) {
      applied.reset();
      applied.bindAll(id, hash.isString() ? hash.asString() : std::string()).run();
      // The folder holding a transaction's file is not known, so each one is tried: 3 transactions
      // and 2 folders make 6 lookups.
      for (const std::string& folder : looseFolders) {
        const std::string path = folder + "/" + id + ".json";
        const std::optional<EntryStatus> status = files.linkStatus(path);
        if (!status || status->type != EntryType::regularFile) continue;
        inventory.reset();
        // Stores the path relative to the vault: for the vault "/v", cutting 3 characters from
        // "/v/revisions/loose/a/t1.json" leaves "revisions/loose/a/t1.json".
        inventory.bindAll(path.substr(input_.vaultPath.size() + 1), status->size, "applied").run();
      }
    }
  }

  // Runs after the new rows are written and before the commit, so the vocabulary changes together
  // with them. A word in 3 blocks before and 5 after moves by +2; if it also left one title, the
  // sum is +1.
  void moveVocabulary() {
    const WordCounts otherAfter = update_steps::vocabularyCounts(connection_, otherWords_);
    const WordCounts plainAfter = update_steps::rowCounts(
        connection_, plainWords_, update_steps::blockRowsOf(connection_, documentIds_));
    nameWordsOf(+1);
    std::vector<std::pair<std::string, std::int64_t>> delta;
    // A word without an entry counts as zero, which covers words that are new or have vanished.
    const auto countOf = [](const WordCounts& counts, const std::string& word) {
      const auto found = counts.find(word);
      return found == counts.end() ? std::int64_t{0} : found->second;
    };
    std::map<std::string, std::int64_t> moves;
    for (const std::string& word : otherWords_)
      moves[word] += countOf(otherAfter, word) - countOf(otherBefore_, word);
    for (const std::string& word : plainWords_)
      moves[word] += countOf(plainAfter, word) - countOf(plainBefore_, word);
    for (const auto& [word, step] : nameDelta_)
      moves[word] += step;
    // The conflict clause adds the step to the stored count: a count of 7 with a step of -2
    // becomes 5, and a new word starts at its step.
    db::Statement upsert = connection_.prepare(
        "INSERT INTO indexed_vocab (term, doc) VALUES (?, ?) ON CONFLICT(term) DO UPDATE SET doc = doc + "
        "excluded.doc");
    for (const auto& [word, step] : moves) {
      // Besides saving a write, this keeps words whose changes cancel out from being inserted with
      // a count of zero.
      if (step == 0) continue;
      upsert.reset();
      upsert.bindAll(word, step).run();
    }
    // Drops the words whose last use has gone, so the vocabulary lists only words with a positive
    // count.
    connection_.execute("DELETE FROM indexed_vocab WHERE doc <= 0");
    words_ = blockWords_.inOrder().size();
  }

  void writeTimingLine() const {
    if (!marks_.on()) return;
    const std::string line = "index_in_place changed=" + std::to_string(changed_.size()) +
                             " words=" + std::to_string(words_) + " " + marks_.marks();
    if (sources_.timingSink)
      sources_.timingSink(line);
    else
      std::cerr << line << std::endl;
  }

  db::Connection& connection_;
  const IndexUpdateInput& input_;
  const IndexUpdateSources& sources_;
  StageMarks marks_;
  std::shared_ptr<const alias_mentions::AliasMatcher> matcher_;
  // Filled by detectChanges and recorded by writeAppliedTransactions once the objects are written.
  std::vector<UnappliedTransaction> unapplied_;
  std::vector<std::string> changed_, documentIds_, entities_;
  WordSet blockWords_;
  std::vector<std::string> plainWords_, otherWords_;
  WordCounts otherBefore_, plainBefore_;
  // Net change per title or name word: negative after collectWords, final once moveVocabulary has
  // added the new names.
  std::map<std::string, std::int64_t> nameDelta_;
  SkippedDocuments skippedDocuments_;
  std::size_t words_ = 0;
  std::int64_t documents_ = 0;
  std::int64_t blocks_ = 0;
  std::int64_t skipped_ = 0;
};

}  // namespace

bool indexTimingRequested() {
  const char* value = std::getenv(kIndexTimingVariable);
  // Only the exact value "1" switches timing on; "true" or an unset variable leaves it off.
  return value != nullptr && std::string_view(value) == "1";
}

std::optional<IndexBuildReport> updateInPlace(const IndexUpdateInput& input,
                                              const IndexUpdateSources& sources) {
  const std::string file = (std::filesystem::path(input.indexFolder) / kPublishedIndexFile).string();
  FileSystem& files = *sources.files;
  try {
    if (!files.status(file)) return std::nullopt;
    // Declared before the index, so it is released after the index is gone, also when an exception
    // passes through.
    const IndexFolderLock writeLock =
        IndexFolderLock::acquire(input.indexFolder, IndexFolderLock::Kind::write, files);
    SearchIndex index(file, db::OpenMode::existing, SearchIndex::InCallingThread{});
    std::optional<IndexBuildReport> report;
    try {
      // The run is a temporary, so its transaction and statements are gone before the index is
      // closed, on success and on failure alike.
      report = InPlaceRun(index.connection(), input, sources).run();
    } catch (...) {
      index.close();
      throw;
    }
    index.close();
    return report;
  } catch (const VaultError&) {
    throw;
  } catch (const std::exception&) {
    // Other failures become a decline, which leaves the caller free to update the index by another
    // way.
    return std::nullopt;
  }
}

std::optional<IndexBuildReport> updateSearchIndexInPlace(const std::string& vaultPath,
                                                         const std::string& indexFolder,
                                                         const VaultGraph& graph,
                                                         const std::optional<CancelToken>& token,
                                                         const IndexUpdateSources& sources) {
  // An incomplete graph could make objects look changed or missing when they are not, so it is
  // declined before any file is looked at.
  if (graph.isIncomplete()) return std::nullopt;
  FileSystem& files = *sources.files;
  const std::string resolvedVault = files.resolvedPath(vaultPath);
  if (!files.status(indexFolder)) return std::nullopt;
  const std::string resolvedIndex = files.resolvedPath(indexFolder);
  // Both paths are resolved before they are compared. An index folder inside the vault is an error
  // for the caller, not a decline.
  if (path_containment::isSameOrInsidePath(resolvedIndex, resolvedVault))
    throw FileSystemError(kIndexOutsideVault);
  // Passes no progress reporter, which is why each report in the run tests the pointer first.
  const IndexUpdateInput input{vaultPath, resolvedIndex, graph, token, nullptr};
  return updateInPlace(input, sources);
}

void warmSearchIndexUpdate(const std::string& indexFolder) {
  const std::string file = (std::filesystem::path(indexFolder) / kPublishedIndexFile).string();
  std::error_code missing;
  // The error code overload does not throw; a failed lookup reads as a missing file and ends the
  // warming.
  if (!std::filesystem::exists(file, missing)) return;
  try {
    SearchIndex index(file, db::OpenMode::existing, SearchIndex::InCallingThread{});
    try {
      const auto meta = metaValues(index.connection(), kAliasDefinitionsDigestKey, kAliasDefinitionsKey);
      const std::optional<std::string> definitions = metaValueOf(meta, kAliasDefinitionsKey);
      if (definitions) {
        const std::optional<std::string> digest = metaValueOf(meta, kAliasDefinitionsDigestKey);
        // The result is dropped on purpose: the call is made for the matcher it prepares under
        // this key, the one indexMatcher will ask for.
        matcherFor(*definitions, digest ? *digest : *definitions);
      }
    } catch (const std::exception&) {
      // An unreadable index warms nothing.
    }
    // The inner handler swallows a failed read so that this close is still reached.
    index.close();
  } catch (const std::exception&) {
    // Likewise.
  }
}

}  // namespace vardle::search_index
