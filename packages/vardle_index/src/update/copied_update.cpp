/*
 * Brings a copy of the published index up to date, leaving the published file as it is. The first
 * phase opens the published index, decides whether it can serve and copies it; the second opens
 * the copy, replaces the changed documents and rebuilds the mirror tables and the vocabulary from
 * scratch. The list of changed ids is the one thing handed from phase to phase. An empty result
 * means a decline, and every decline in the reading phase comes before the copy is made. A failure
 * in either phase deletes the copy file.
 */
#include <filesystem>

#include "update/update_steps.h"
#include "vardle_index/entity_rows.h"
#include "vardle_index/graph_tables.h"
#include "vardle_index/index_update.h"
#include "vardle_index/search_index.h"
#include "vardle_index/vault_aliases.h"
#include "vardle_storage/vault_error.h"

namespace vardle::search_index {
namespace {

// The published index's side of the copied update: whether it may serve,
// and the documents to do again. Copies it when it may.
struct PublishedReading {
  std::vector<std::string> changed;
};

// True only for exactly one stored row that equals the vault id: no row fails, and so do two rows,
// even when both hold the right id.
bool holdsVault(db::Connection& connection, const std::string& vaultId) {
  db::Statement rows = connection.prepare("SELECT value FROM index_meta WHERE meta_key = ?");
  rows.bindAll(kVaultIdMetaKey);
  std::vector<std::string> values;
  while (rows.step())
    values.push_back(rows.isNull(0) ? std::string() : rows.text(0));
  return values.size() == 1 && values.front() == vaultId;
}

// Reads the published index and copies it into `copyFile`; none (and no
// copy) when it cannot serve.
std::optional<PublishedReading> readAndCopy(const std::string& published, const std::string& copyFile,
                                            const IndexUpdateInput& input,
                                            const IndexUpdateSources& sources) {
  SearchIndex index(published, db::OpenMode::existing, SearchIndex::InCallingThread{});
  // Takes the result by value, so it is complete before the index closes; both declines and the
  // successful copy leave through here.
  const auto closed = [&index](auto value) {
    index.close();
    return value;
  };
  try {
    db::Connection& connection = index.connection();
    if (!holdsVault(connection, input.graph.vaultId()) || update_steps::holdsOtherParserVersion(connection))
      return closed(std::optional<PublishedReading>());
    auto changed = update_steps::changedByHeads(input.graph, update_steps::recordedHeads(connection));
    // A count equal to the limit still passes. An empty list passes too: the copy is then made and
    // only its mirror and vocabulary are rewritten.
    if (!changed || changed->size() > kMostCopiedChanges) return closed(std::optional<PublishedReading>());
    // The run on the copy replaces document rows and has no step for entities, so one changed
    // object of another kind declines the whole update. A missing kind also compares unequal and
    // declines.
    for (const std::string& id : *changed)
      if (update_steps::headKind(input.graph, id) != std::optional<std::string>("document"))
        return closed(std::optional<PublishedReading>());
    if (input.token) input.token->throwIfCancelled();
    if (sources.atStep) sources.atStep("copy");
    db::copyDatabase(connection, copyFile);
    return closed(std::optional<PublishedReading>(PublishedReading{std::move(*changed)}));
  } catch (...) {
    index.close();
    throw;
  }
}

// Falls back to building from the graph when there is no definitions row or more than one; the
// in-place update declines in that case instead.
std::shared_ptr<const alias_mentions::AliasMatcher> copyMatcher(db::Connection& connection,
                                                                const VaultGraph& graph) {
  db::Statement rows = connection.prepare("SELECT value FROM index_meta WHERE meta_key = ?");
  rows.bindAll(kAliasDefinitionsKey);
  std::vector<std::string> values;
  while (rows.step())
    values.push_back(rows.isNull(0) ? std::string() : rows.text(0));
  if (values.size() == 1)
    return std::make_shared<alias_mentions::AliasMatcher>(
        alias_mentions::decodeAliasDefinitions(values.front()));
  return buildMatcher(graph);
}

// Good for one run. It keeps references to the connection, input and sources, which must outlive
// it, and owns the changed ids.
class CopiedRun {
 public:
  CopiedRun(db::Connection& connection, const IndexUpdateInput& input, const IndexUpdateSources& sources,
            std::vector<std::string> changed)
      : connection_(connection), input_(input), sources_(sources), changed_(std::move(changed)) {}

  IndexBuildReport run() {
    // The copy is private until published; its rollback journal stays in
    // memory, so that a document that cannot be indexed is rolled back
    // alone.
    connection_.execute("PRAGMA journal_mode = MEMORY");
    // SQLite does not let this setting change inside a transaction, so it stands before the
    // transaction opens. Without syncing, a crash may damage the file, which costs only an
    // unpublished copy.
    connection_.execute("PRAGMA synchronous = OFF");
    const std::shared_ptr<const alias_mentions::AliasMatcher> matcher =
        copyMatcher(connection_, input_.graph);
    step("copied");
    db::Transaction transaction(connection_);
    update_steps::removeDocumentRows(connection_, changed_);
    writeDocuments(*matcher);
    rewriteMirrorAndVocabulary();
    transaction.commit();
    // The check runs after the commit, so it reads the finished file; an exception from it still
    // reaches the wrapper that deletes the copy.
    step("check");
    update_steps::checkQuickCheck(connection_);
    return IndexBuildReport{.documents = documents_,
                            .blocks = blocks_,
                            .skipped = skipped_ + skippedDocuments_.count(),
                            .changedIds = std::nullopt,
                            .inPlace = false};
  }

 private:
  void step(std::string_view name) const {
    if (sources_.atStep) sources_.atStep(name);
  }

  void writeDocuments(const alias_mentions::AliasMatcher& matcher) {
    // Both `files` and `pdf` are dereferenced here, so neither may be null.
    const DocumentIndexing indexing{.connection = connection_,
                                    .vaultDirectory = input_.vaultPath,
                                    .graph = input_.graph,
                                    .matcher = matcher,
                                    .indexDirectory = input_.indexFolder,
                                    .extraction = {*sources_.files, *sources_.pdf},
                                    .pageCaptures = sources_.pageCaptures};
    const auto all = static_cast<std::int64_t>(changed_.size());
    if (input_.progress) input_.progress->report(0, all, /*force=*/true);
    for (std::size_t at = 0; at < changed_.size(); ++at) {
      // Reports the objects finished before this one: with three changes the calls give 0, 1 and 2
      // of 3, after the forced 0.
      if (input_.progress) input_.progress->report(static_cast<std::int64_t>(at), all);
      if (input_.token) input_.token->throwIfCancelled();
      step("object");
      const std::vector<RevisionStatePtr> heads = input_.graph.heads(changed_[at]);
      // Without a single head there is no one state to index. The old rows were removed
      // beforehand, so the document stays out of the index and counts as skipped.
      if (heads.size() != 1) {
        ++skipped_;
        continue;
      }
      const Json state = heads.front()->state();
      // A deleted document gets no new rows and counts neither as indexed nor as skipped.
      if (state["kind"] == Json("document") && state["deletedAt"].isNull())
        if (const auto blocks =
                indexDocumentOrSkip(indexing, changed_[at], *heads.front(), state, skippedDocuments_)) {
          ++documents_;
          blocks_ += *blocks;
        }
      heads.front()->release();
    }
  }

  // Must follow writeDocuments, because the vocabulary is refilled from the block words as they
  // stand then. Names are added last, on top of the block words.
  void rewriteMirrorAndVocabulary() {
    for (const char* table : {"indexed_revision_heads", "indexed_conflicts", "indexed_applied_transactions",
                              "indexed_pending_revisions", "indexed_file_inventory", "indexed_vocab"})
      connection_.execute(std::string("DELETE FROM ") + table);
    step("graphTables");
    writeGraphTables(connection_, input_.vaultPath, input_.graph, *sources_.files);
    VaultGraph::releaseReadWindow();
    connection_.execute("INSERT INTO indexed_vocab (term, doc) SELECT term, doc FROM indexed_blocks_vocab");
    addNameVocabulary(connection_);
  }

  db::Connection& connection_;
  const IndexUpdateInput& input_;
  const IndexUpdateSources& sources_;
  std::vector<std::string> changed_;
  SkippedDocuments skippedDocuments_;
  std::int64_t documents_ = 0;
  std::int64_t blocks_ = 0;
  std::int64_t skipped_ = 0;
};

// Runs `step`; on a failure the copy is deleted and only a cancellation
// passes on (anything else is a decline).
template <typename Step>
auto deletingCopyOnFailure(FileSystem& files, const std::string& copyFile, Step step) -> decltype(step()) {
  try {
    return step();
  } catch (const VaultError&) {
    update_steps::deleteDatabaseFile(files, copyFile);
    throw;
  } catch (const std::exception&) {
    update_steps::deleteDatabaseFile(files, copyFile);
    return std::nullopt;
  }
}

}  // namespace

std::optional<IndexBuildReport> updateSearchIndexCopy(const IndexUpdateInput& input,
                                                      const IndexUpdateSources& sources) {
  const std::string published = (std::filesystem::path(input.indexFolder) / kPublishedIndexFile).string();
  const std::string copyFile = (std::filesystem::path(input.indexFolder) / kPreparedIndexFile).string();
  FileSystem& files = *sources.files;
  std::optional<PublishedReading> reading =
      deletingCopyOnFailure(files, copyFile, [&]() -> std::optional<PublishedReading> {
        if (!files.status(published)) return std::nullopt;
        return readAndCopy(published, copyFile, input, sources);
      });
  if (!reading) return std::nullopt;
  return deletingCopyOnFailure(files, copyFile, [&]() -> std::optional<IndexBuildReport> {
    SearchIndex copy(copyFile, db::OpenMode::existing, SearchIndex::InCallingThread{});
    IndexBuildReport report;
    try {
      report = CopiedRun(copy.connection(), input, sources, std::move(reading->changed)).run();
    } catch (...) {
      // Closed before the exception reaches the wrapper, which then deletes a file that is no
      // longer open here.
      copy.close();
      throw;
    }
    copy.close();
    return report;
  });
}

IndexUpdateSources updateSourcesOf(const IndexBuildSources& sources) {
  IndexUpdateSources update;
  update.files = sources.files;
  // A null `pdf` leaves the default of the update's own sources in place.
  if (sources.pdf) update.pdf = sources.pdf;
  update.pageCaptures = sources.pageCaptures;
  update.log = sources.log;
  update.timing = indexTimingRequested();
  return update;
}

IndexBuildRoads indexUpdateRoads(IndexUpdateSources sources) {
  // Both functions share one constant set of sources, which lives as long as either of them does.
  auto shared = std::make_shared<const IndexUpdateSources>(std::move(sources));
  return IndexBuildRoads{
      .inPlace = [shared](const IndexUpdateInput& input) { return updateInPlace(input, *shared); },
      .copied = [shared](const IndexUpdateInput& input) { return updateSearchIndexCopy(input, *shared); },
  };
}

}  // namespace vardle::search_index
