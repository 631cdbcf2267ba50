#include <filesystem>
#include <thread>
#include <utility>

#include "update/update_steps.h"
#include "vardle_domain/errors.h"
#include "vardle_index/alias_mentions.h"
#include "vardle_index/entity_rows.h"
#include "vardle_index/graph_tables.h"
#include "vardle_index/index_build.h"
#include "vardle_index/index_folder_lock.h"
#include "vardle_index/search_index.h"
#include "vardle_index/vault_aliases.h"
#include "vardle_storage/cache/cache_folder_writes.h"
#include "vardle_storage/file_system/path_containment.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/vault_error.h"

namespace vardle::search_index {
namespace {

class SilentPdfProgram final : public pdf_text::PdfTextProgram {
 public:
  pdf_text::PdfProgramRun run(std::string_view) override { return {}; }
};

pdf_text::PdfTextProgram& pdfOf(const IndexBuildSources& sources) {
  static SilentPdfProgram silent;
  return sources.pdf ? *sources.pdf : silent;
}

std::string absolutePath(const std::string& path) {
  return std::filesystem::absolute(std::filesystem::path(path)).lexically_normal().string();
}

void refuseInsideVault(const std::string& indexFolder, const std::string& vaultFolder) {
  if (path_containment::isSameOrInsidePath(indexFolder, vaultFolder))
    throw FileSystemError(kIndexOutsideVault);
}

// Creates `folder` and its missing parents.
void createFolders(FileSystem& files, const std::filesystem::path& folder) {
  if (folder.empty() || files.status(folder.string())) return;
  createFolders(files, folder.parent_path());
  try {
    files.createDirectory(folder.string());
  } catch (const FileSystemError&) {
    if (!files.status(folder.string())) throw;  // made by someone else meanwhile: fine
  }
}

// The index folder, created and resolved, checked against the vault (steps 2
// and 3 of `rebuildSearchIndex` in index_build.h); the resolved vault is
// `resolvedVault`.
std::string preparedIndexFolder(const std::string& vaultPath, const std::string& indexFolder,
                                FileSystem& files) {
  const std::string resolvedVault = files.resolvedPath(vaultPath);
  const std::string absoluteIndex = absolutePath(indexFolder);
  refuseInsideVault(absoluteIndex, resolvedVault);
  refuseInsideVault(absoluteIndex, absolutePath(vaultPath));
  createFolders(files, std::filesystem::path(absoluteIndex));
  const std::string resolvedIndex = files.resolvedPath(indexFolder);
  refuseInsideVault(resolvedIndex, resolvedVault);
  return resolvedIndex;
}

bool isCancelled(const std::optional<CancelToken>& token) {
  if (!token) return false;
  try {
    token->throwIfCancelled();
    return false;
  } catch (const VaultError& failure) {
    if (failure.kind() == VaultErrorKind::cancelled) return true;
    throw;
  }
}

void throwIfCancelled(const std::optional<CancelToken>& token) {
  if (token) token->throwIfCancelled();
}

std::string graphCacheOf(const std::string& indexFolder, const IndexBuildSources& sources) {
  if (!sources.graphCacheFolder.empty()) return sources.graphCacheFolder;
  return (std::filesystem::path(indexFolder) / kGraphCacheFolder).string();
}

// Waits, in slices that look at the cancel marker, for the writes of the
// cache folder that this process has promised; past kGraphCacheWriteWait the
// open goes on without them.
void awaitCacheWrites(const std::string& cacheFolder, const std::optional<CancelToken>& token,
                      const IndexBuildSources& sources) {
  CacheFolderWrites::process().awaitSettledInSlices(cacheFolder, kGraphCacheWriteWait, *sources.clock,
                                                    [&] { throwIfCancelled(token); });
}

std::shared_ptr<VaultGraph> openLeanGraph(const std::string& vaultPath, const std::string& indexFolder,
                                          const std::optional<CancelToken>& token,
                                          const IndexBuildSources& sources) {
  vault_graph::OpenOptions options{.fileSystem = sources.files};
  options.cacheDirectory = graphCacheOf(indexFolder, sources);
  awaitCacheWrites(options.cacheDirectory, token, sources);
  options.lean = true;
  std::shared_ptr<VaultGraph> graph = vault_graph::open(vaultPath, options);
  if (graph->isIncomplete()) throw FormatError(kVaultIncomplete);
  return graph;
}

// The prepared file and the side files SQLite would read with it: a journal
// left there would be rolled back into the next file of that name.
void deletePreparedFile(FileSystem& files, const std::string& preparedFile) {
  update_steps::deleteDatabaseFile(files, preparedFile);
}

// The build's yielding to a busy user. Before each object: after 100 ms of
// work, a pause of 100 ms while the token's busy marker is fresh. After a
// long stage that has no objects to look between (the graph open, the graph
// tables, the vocabulary), a pause as long as the stage's work, at most
// kLongestStagePause, so that the build's share of a core stays near one
// half while the user works.
class UserYield {
 public:
  UserYield(const std::optional<CancelToken>& token, const IndexBuildSources& sources)
      : token_(token), sources_(sources), stopwatch_(sources.clock->now()) {}

  void beforeObject() {
    const worker::Duration worked = sources_.clock->now() - stopwatch_;
    if (worked < kBuildPauseInterval) return;
    if (isBusy()) pause(kBuildPauseInterval);
    stopwatch_ = sources_.clock->now();
  }

  void afterStage() {
    const worker::Duration worked = sources_.clock->now() - stopwatch_;
    if (worked >= kBuildPauseInterval && isBusy())
      pause(std::min<worker::Duration>(worked, kLongestStagePause));
    stopwatch_ = sources_.clock->now();
  }

 private:
  static constexpr std::chrono::seconds kLongestStagePause{2};

  bool isBusy() const { return token_ && token_->isBusy(); }

  void pause(worker::Duration length) const {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(length);
    if (sources_.wait)
      sources_.wait(micros);
    else
      std::this_thread::sleep_for(micros);
  }

  const std::optional<CancelToken>& token_;
  const IndexBuildSources& sources_;
  worker::TimePoint stopwatch_;
};

// One scratch build on an open connection: the chunks, then the tables of
// the whole vault.
class ScratchBuild {
 public:
  ScratchBuild(db::Connection& connection, const std::string& vaultPath, const std::string& indexFolder,
               const VaultGraph& graph, const std::optional<CancelToken>& token, BuildProgress* progress,
               const IndexBuildSources& sources, UserYield& yield)
      : connection_(connection),
        vaultPath_(vaultPath),
        graph_(graph),
        token_(token),
        progress_(progress),
        sources_(sources),
        yield_(yield),
        definitions_(aliasDefinitionsOf(graph)),
        matcher_(definitions_),
        indexing_{.connection = connection,
                  .vaultDirectory = vaultPath,
                  .graph = graph,
                  .matcher = matcher_,
                  .indexDirectory = indexFolder,
                  .extraction = {*sources.files, pdfOf(sources)},
                  .pageCaptures = sources.pageCaptures},
        skippedDocuments_(sources.log) {}

  IndexBuildReport run() {
    // The rollback journal stays in memory rather than off: without one
    // SQLite cannot roll back to a savepoint, and a document or entity that
    // cannot be indexed would leave half its rows. A new file journals
    // little: pages added since a transaction began are never journaled.
    connection_.execute("PRAGMA journal_mode = MEMORY");
    connection_.execute("PRAGMA synchronous = OFF");
    // The file's indexes take ids in no order; with SQLite's default cache of
    // 2 MiB the inserts of a large vault wait for pages the cache let go.
    connection_.execute("PRAGMA cache_size = -65536");
    writeObjects();
    yield_.afterStage();
    throwIfCancelled(token_);
    writeVaultTables();
    return IndexBuildReport{.documents = documents_,
                            .blocks = blocks_,
                            .skipped = skipped_ + skippedDocuments_.count(),
                            .changedIds = std::nullopt,
                            .inPlace = false};
  }

 private:
  void writeObjects() {
    const std::vector<std::string> ids = graph_.bulkOrder();
    const auto all = static_cast<std::int64_t>(ids.size());
    if (progress_) progress_->report(0, all, /*force=*/true);
    for (std::size_t start = 0; start < ids.size() && !cancelled_; start += kObjectsPerBuildTransaction) {
      const std::size_t end = std::min(ids.size(), start + kObjectsPerBuildTransaction);
      writeChunk(ids, start, end, all);
      if (sources_.afterChunk) sources_.afterChunk(done_);
    }
    if (previous_) previous_->release();
    previous_.reset();
  }

  // The chunk's transaction commits what was written even when an object
  // failed; the failure follows the commit.
  void writeChunk(const std::vector<std::string>& ids, std::size_t start, std::size_t end, std::int64_t all) {
    db::Transaction transaction(connection_);
    std::exception_ptr failure;
    try {
      for (std::size_t at = start; at < end; ++at) {
        if (progress_) progress_->report(done_, all);
        ++done_;
        if (isCancelled(token_)) {
          cancelled_ = true;
          break;
        }
        if (token_) yield_.beforeObject();
        writeObject(ids[at]);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    transaction.commit();
    if (failure) std::rethrow_exception(failure);
  }

  void writeObject(const std::string& objectId) {
    if (previous_) previous_->release();
    previous_.reset();
    const std::vector<RevisionStatePtr> heads = graph_.heads(objectId);
    if (heads.size() != 1) {
      ++skipped_;
      return;
    }
    previous_ = heads.front();
    const Json aggregate = previous_->state();
    if (!aggregate.isObject() || !aggregate["deletedAt"].isNull()) return;
    const Json& kind = aggregate["kind"];
    if (kind == Json("document")) {
      if (const auto blocks =
              indexDocumentOrSkip(indexing_, objectId, *previous_, aggregate, skippedDocuments_)) {
        ++documents_;
        blocks_ += *blocks;
      }
    } else if (kind == Json("term")) {
      writeAlone(objectId, [&] { indexTerm(connection_, objectId, aggregate); });
    } else if (kind == Json("person") || kind == Json("project") || kind == Json("topic")) {
      writeAlone(objectId, [&] { indexEntity(connection_, objectId, aggregate); });
    } else if (kind == Json("link_redirect")) {
      writeAlone(objectId, [&] { indexRedirect(connection_, objectId, aggregate); });
    }
  }

  // The rows of one entity, term or redirect inside a savepoint: an object
  // whose data cannot be indexed leaves none and is skipped.
  template <typename Write>
  void writeAlone(const std::string& objectId, Write write) {
    if (!update_steps::writeObjectAlone(connection_, objectId, write, sources_.log)) ++skipped_;
  }

  // One transaction for all of them: each statement committing on its own
  // would write its pages out once per row.
  void writeVaultTables() {
    db::Transaction transaction(connection_);
    db::Statement meta = connection_.prepare("INSERT INTO index_meta (meta_key, value) VALUES (?, ?)");
    meta.bindAll(kVaultIdMetaKey, graph_.vaultId()).run();
    const std::string definitions = alias_mentions::encodeAliasDefinitions(definitions_);
    meta.reset();
    meta.bindAll(kAliasDefinitionsKey, definitions).run();
    meta.reset();
    meta.bindAll(kAliasDefinitionsDigestKey, definitionsDigest(definitions)).run();
    writeGraphTables(connection_, vaultPath_, graph_, *sources_.files);
    VaultGraph::releaseReadWindow();
    yield_.afterStage();
    connection_.execute("INSERT INTO indexed_vocab (term, doc) SELECT term, doc FROM indexed_blocks_vocab");
    addNameVocabulary(connection_);
    transaction.commit();
    yield_.afterStage();
    checkIntegrity();
  }

  void checkIntegrity() { update_steps::checkQuickCheck(connection_); }

  db::Connection& connection_;
  const std::string& vaultPath_;
  const VaultGraph& graph_;
  const std::optional<CancelToken>& token_;
  BuildProgress* progress_;
  const IndexBuildSources& sources_;
  UserYield& yield_;
  std::vector<alias_mentions::AliasDefinition> definitions_;
  alias_mentions::AliasMatcher matcher_;
  DocumentIndexing indexing_;
  SkippedDocuments skippedDocuments_;
  RevisionStatePtr previous_;
  std::int64_t done_ = 0;
  std::int64_t documents_ = 0;
  std::int64_t blocks_ = 0;
  std::int64_t skipped_ = 0;
  bool cancelled_ = false;
};

// The scratch build into the prepared file: the file is closed on every
// road and deleted on failure.
IndexBuildReport buildFromScratch(const std::string& vaultPath, const std::string& indexFolder,
                                  const VaultGraph& graph, const std::optional<CancelToken>& token,
                                  BuildProgress* progress, const IndexBuildSources& sources,
                                  UserYield& yield) {
  const std::string preparedFile = (std::filesystem::path(indexFolder) / kPreparedIndexFile).string();
  IndexBuildReport report;
  {
    SearchIndex index(preparedFile, db::OpenMode::createIfMissing, SearchIndex::InCallingThread{});
    try {
      ScratchBuild build(index.connection(), vaultPath, indexFolder, graph, token, progress, sources, yield);
      report = build.run();
    } catch (...) {
      index.close();
      deletePreparedFile(*sources.files, preparedFile);
      throw;
    }
    index.close();
  }
  throwIfCancelled(token);
  return report;
}

}  // namespace

BuildProgress::BuildProgress(worker::SendPort<Json> port, std::shared_ptr<const worker::Clock> clock)
    : port_(std::move(port)), clock_(clock ? std::move(clock) : worker::systemClock()) {}

void BuildProgress::report(std::int64_t done, std::int64_t all, bool force) {
  const worker::TimePoint now = clock_->now();
  if (!force && sent_ && now - lastSent_ < kProgressInterval) return;
  lastSent_ = now;
  sent_ = true;
  port_.send(Json::array({Json(done), Json(all)}));
}

std::shared_ptr<pdf_text::PdfTextProgram> noPdfProgram() { return std::make_shared<SilentPdfProgram>(); }

CancelToken buildCancelToken(const std::string& markerPath, const IndexBuildSources& sources) {
  return CancelToken(markerPath, CancelToken::Sources{.clock = sources.clock, .fileSystem = sources.files});
}

IndexBuildReport rebuildSearchIndex(const std::string& vaultPath, const std::string& indexFolder,
                                    bool inPlaceAllowed, const std::optional<CancelToken>& token,
                                    BuildProgress* progress, const IndexBuildSources& sources) {
  throwIfCancelled(token);
  FileSystem& files = *sources.files;
  const std::string folder = preparedIndexFolder(vaultPath, indexFolder, files);
  UserYield yield(token, sources);
  const std::shared_ptr<VaultGraph> graph = openLeanGraph(vaultPath, indexFolder, token, sources);
  yield.afterStage();

  const IndexFolderLock buildLock = IndexFolderLock::acquire(folder, IndexFolderLock::Kind::build, files);
  const std::string preparedFile = (std::filesystem::path(folder) / kPreparedIndexFile).string();
  deletePreparedFile(files, preparedFile);
  const IndexUpdateInput input{vaultPath, folder, *graph, token, progress};
  if (inPlaceAllowed && sources.roads.inPlace)
    if (auto report = sources.roads.inPlace(input)) return std::move(*report);
  if (sources.roads.copied) {
    if (auto report = sources.roads.copied(input)) {
      throwIfCancelled(token);
      return std::move(*report);
    }
    deletePreparedFile(files, preparedFile);
  }
  return buildFromScratch(vaultPath, folder, *graph, token, progress, sources, yield);
}

}  // namespace vardle::search_index
