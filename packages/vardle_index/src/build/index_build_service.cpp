/*
 * Runs search index builds either as a local one-shot job or through a service reached by message,
 * and moves a finished index into its published place. Both ways end in rebuildSearchIndex and
 * hand an Outcome to the caller's callback. On the message way a request is a list of JSON values
 * and ports, and the answer comes back as a JSON array, with exceptions flattened to type names by
 * the encoder and turned back into exceptions by the decoder. Publishing is a separate step that
 * needs the prepared file a build leaves in the index folder.
 */
#include "vardle_index/index_build_service.h"

#include <filesystem>
#include <memory>
#include <utility>

#include "vardle_index/index_folder_lock.h"
#include "vardle_index/search_index.h"
#include "vardle_storage/vault_error.h"
#include "vardle_worker/one_shot.h"

namespace vardle::search_index {
namespace {

using worker::Outcome;
using worker::ReceivePort;

// The request's order is fixed: vault path, index folder, cancel marker or null, progress port or
// null, in-place flag, graph cache folder or null, reply port. The sender in prepareSearchIndexVia
// and the reader in serveRequest must change together.
constexpr std::size_t kRequestElements = 7;

// The callback's progress port: every [done, all] of integers goes to it.
std::shared_ptr<ReceivePort<Json>> progressPort(worker::EventLoop& loop, IndexBuildProgress progress) {
  auto port = std::make_shared<ReceivePort<Json>>(loop.executor());
  port->listen([progress = std::move(progress)](Json message) {
    // A message of another shape is dropped rather than raised, so a bad progress report cannot
    // fail the build.
    if (!progress || !message.isArray() || message.size() != 2) return;
    const Json& done = message[0];
    const Json& all = message[1];
    if (done.isInt() && all.isInt()) progress(done.asInt(), all.asInt());
  });
  return port;
}

// Rethrows the stored exception to let the catch clauses sort it. They are tried from the top, so
// an exception derived from Error gives its own typeName, and the last clause gives a name to
// whatever is left.
std::string failureTypeOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Error& error) {
    return std::string(error.typeName());
  } catch (const IndexSchemaChanged&) {
    return "IndexSchemaChanged";
  } catch (const UnusableIndex&) {
    return "UnusableIndex";
  } catch (const db::SqliteError&) {
    return "SqliteError";
  } catch (const std::filesystem::filesystem_error&) {
    return "FileSystemError";
  } catch (const std::bad_alloc&) {
    return "OutOfMemory";
  } catch (...) {
    return "Error";
  }
}

Json errorReply(const std::string& type, Json detail = Json()) {
  return Json::array({Json("error"), Json(type), std::move(detail)});
}

// Picks the names that decodeIndexBuildReply turns back into particular exceptions; the rest go
// through failureTypeOf. Only a VaultError carries a detail, its kind's name. Message texts are
// not sent.
Json failureReply(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const VaultError& vault) {
    return errorReply("VaultError", Json(std::string(vaultErrorKindName(vault.kind()))));
  } catch (const IndexSchemaChanged&) {
    return errorReply("IndexSchemaChanged");
  } catch (const FileSystemError&) {
    return errorReply("FileSystemException");
  } catch (const std::filesystem::filesystem_error&) {
    return errorReply("FileSystemException");
  } catch (const FormatError&) {
    return errorReply("FormatException");
  } catch (...) {
    return errorReply(failureTypeOf(failure));
  }
}

// The index is not checked here: serveIndexBuildRequest has already made sure of the request's
// length.
const Json& plainAt(const IndexBuildRequest& request, std::size_t index) {
  const Json* value = std::get_if<Json>(&request[index]);
  if (!value) throw FormatError("Index build request element " + std::to_string(index) + " is a port");
  return *value;
}

const std::string& textAt(const IndexBuildRequest& request, std::size_t index) {
  const Json& value = plainAt(request, index);
  if (!value.isString())
    throw FormatError("Index build request element " + std::to_string(index) + " is not a text");
  return value.asString();
}

std::optional<IndexBuildPort> optionalPortAt(const IndexBuildRequest& request, std::size_t index) {
  if (const auto* port = std::get_if<IndexBuildPort>(&request[index])) return *port;
  if (plainAt(request, index).isNull()) return std::nullopt;
  throw FormatError("Index build request element " + std::to_string(index) + " is neither a port nor null");
}

IndexBuildReport serveRequest(const IndexBuildRequest& request, const IndexBuildSources& sources) {
  const std::string& vaultPath = textAt(request, 0);
  const std::string& indexFolder = textAt(request, 1);
  std::optional<CancelToken> token;
  // The request carries the marker's path, and the token is built anew on this side, with this
  // side's clock and file system.
  if (!plainAt(request, 2).isNull()) token = buildCancelToken(textAt(request, 2), sources);
  std::optional<BuildProgress> progress;
  if (const auto port = optionalPortAt(request, 3)) progress.emplace(*port, sources.clock);
  const Json& inPlace = plainAt(request, 4);
  if (!inPlace.isBool()) throw FormatError("Index build request element 4 is not a boolean");
  // The sources are copied because the cache folder belongs to this one request. A null element
  // clears a folder already set in them, and graphCacheOf then falls back to one inside the index
  // folder.
  IndexBuildSources build = sources;
  build.graphCacheFolder = plainAt(request, 5).isNull() ? std::string() : textAt(request, 5);
  return rebuildSearchIndex(vaultPath, indexFolder, inPlace.asBool(), token, progress ? &*progress : nullptr,
                            build);
}

bool isIntegerAt(const JsonArray& items, std::size_t index) { return items[index].isInt(); }

// Expects items that isSuccessReply has accepted; the ids inside the array are the one thing left
// to check here.
IndexBuildReport decodeSuccess(const JsonArray& items) {
  IndexBuildReport report{.documents = items[1].asInt(),
                          .blocks = items[2].asInt(),
                          .skipped = items[3].asInt(),
                          .changedIds = std::nullopt,
                          .inPlace = items[4].asBool()};
  if (items[5].isArray()) {
    std::vector<std::string> ids;
    for (const Json& id : items[5].asArray()) {
      if (!id.isString()) throw IndexBuildServiceError("crash");
      ids.push_back(id.asString());
    }
    report.changedIds = std::move(ids);
  }
  return report;
}

bool isSuccessReply(const JsonArray& items) {
  return items.size() == 6 && items[0] == Json("ok") && isIntegerAt(items, 1) && isIntegerAt(items, 2) &&
         isIntegerAt(items, 3) && items[4].isBool() && (items[5].isArray() || items[5].isNull());
}

// SQLite finds these files by the database's name. Left behind by the old index, they could be
// applied to the new file that takes over that name.
void removeSideFiles(FileSystem& files, const std::string& targetFile) {
  for (const char* suffix : {"-journal", "-wal", "-shm"})
    files.remove(targetFile + suffix);
}

}  // namespace

IndexBuildServiceError::IndexBuildServiceError(std::string code)
    : Error("IndexBuildServiceError: " + code), code_(std::move(code)) {}

// A build from scratch with 12 documents, 340 blocks and 1 skipped object becomes ["ok", 12, 340,
// 1, false, null]. The last element stays null when the report has no changed ids, which differs
// from an empty array: the decoder keeps the two apart.
Json encodeIndexBuildReply(const Outcome<IndexBuildReport>& outcome) {
  if (!outcome.ok()) return failureReply(outcome.error());
  const IndexBuildReport& report = outcome.get();
  Json changed;
  if (report.changedIds) {
    changed = Json::array();
    for (const std::string& id : *report.changedIds)
      changed.mutableArray().push_back(Json(id));
  }
  return Json::array({Json("ok"), Json(report.documents), Json(report.blocks), Json(report.skipped),
                      Json(report.inPlace), std::move(changed)});
}

// Returns the report or throws the failure the reply describes. A reply that fits neither shape
// becomes an IndexBuildServiceError with the code "crash", the same as a service that never
// answers.
IndexBuildReport decodeIndexBuildReply(const Json& reply) {
  if (!reply.isArray()) throw IndexBuildServiceError("crash");
  const JsonArray& items = reply.asArray();
  if (isSuccessReply(items)) return decodeSuccess(items);
  if (items.size() == 3 && items[0] == Json("error") && items[1].isString()) {
    const std::string& type = items[1].asString();
    if (type == "VaultError" && items[2].isString())
      throw VaultError(vaultErrorKindFromName(items[2].asString()));
    if (type == "FormatException") throw FormatError(kIndexBuildFailed);
    if (type == "FileSystemException") throw FileSystemError(kIndexBuildFailed);
    // Types without a branch above keep their name as the code, so IndexSchemaChanged arrives as
    // an IndexBuildServiceError and not as its own exception type.
    throw IndexBuildServiceError(type);
  }
  throw IndexBuildServiceError("crash");
}

// Without the right length and a port in the last place there is nowhere to answer, so such a
// request is dropped and its sender waits for its time limit. Later failures, malformed elements
// included, are captured and sent as a reply.
void serveIndexBuildRequest(const IndexBuildRequest& request, const IndexBuildSources& sources) {
  if (request.size() != kRequestElements) return;
  const auto* replyTo = std::get_if<IndexBuildPort>(&request[kRequestElements - 1]);
  if (!replyTo) return;
  replyTo->send(
      encodeIndexBuildReply(worker::captureOutcome([&] { return serveRequest(request, sources); })));
}

void prepareSearchIndex(worker::EventLoop& loop, const std::string& vaultPath, const std::string& indexFolder,
                        const std::string& graphCacheFolder, const std::optional<CancelToken>& token,
                        IndexBuildProgress progress, IndexBuildDone done, IndexBuildSources sources,
                        worker::JobThreads& threads) {
  sources.graphCacheFolder = graphCacheFolder;
  std::shared_ptr<ReceivePort<Json>> port = progressPort(loop, std::move(progress));
  // The job owns copies of what it needs, since the reference parameters may be gone when it runs.
  // Of the token it takes the marker's path and builds its own from that.
  auto work = [vaultPath, indexFolder, marker = token ? std::optional(token->tokenFile()) : std::nullopt,
               progressTo = port->sendPort(), sources = std::move(sources)] {
    std::optional<CancelToken> jobToken;
    if (marker) jobToken = buildCancelToken(*marker, sources);
    BuildProgress reporter(progressTo, sources.clock);
    return rebuildSearchIndex(vaultPath, indexFolder, /*inPlaceAllowed=*/true, jobToken, &reporter, sources);
  };
  // Holding the port here keeps it alive until the job is over. It is closed before `done` runs,
  // so the caller gets no progress after the result.
  auto finish = [port, done = std::move(done)](Outcome<IndexBuildReport> outcome) {
    port->close();
    done(std::move(outcome));
  };
  try {
    worker::runOneShot(loop.executor(), std::move(work), std::move(finish), threads);
  } catch (const std::system_error&) {
    // The job did not start, so `finish` will not run and the port has to be closed here.
    port->close();
    throw;
  }
}

void prepareSearchIndexVia(worker::EventLoop& loop, const worker::SendPort<IndexBuildRequest>& service,
                           const std::string& vaultPath, const std::string& indexFolder,
                           const std::string& graphCacheFolder, const std::optional<CancelToken>& token,
                           IndexBuildProgress progress, IndexBuildDone done, worker::Duration timeLimit) {
  prepareSearchIndexVia(
      loop, [service](const IndexBuildRequest& request) { return service.send(request); }, vaultPath,
      indexFolder, graphCacheFolder, token, std::move(progress), std::move(done), timeLimit);
}

void prepareSearchIndexVia(worker::EventLoop& loop, const IndexBuildSend& send, const std::string& vaultPath,
                           const std::string& indexFolder, const std::string& graphCacheFolder,
                           const std::optional<CancelToken>& token, IndexBuildProgress progress,
                           IndexBuildDone done, worker::Duration timeLimit) {
  // The ports, the timer and `done` live together until the first of reply
  // and time limit.
  struct Pending {
    explicit Pending(worker::Executor on) : replies(std::move(on)) {}
    ReceivePort<Json> replies;
    std::shared_ptr<ReceivePort<Json>> progress;
    IndexBuildDone done;
    worker::TimerId timer = 0;
  };
  auto pending = std::make_shared<Pending>(loop.executor());
  pending->progress = progressPort(loop, std::move(progress));
  pending->done = std::move(done);
  // Reply, time limit and failed send all end here, and the first one wins: it takes `done` out of
  // the state, and a later one finds it empty and returns.
  const auto finish = [&loop](const std::shared_ptr<Pending>& state, Outcome<IndexBuildReport> outcome) {
    if (!state->done) return;
    state->replies.close();
    state->progress->close();
    loop.cancelTimer(state->timer);
    IndexBuildDone call = std::move(state->done);
    // Emptied before the call because a move alone need not leave it empty, and the call itself
    // could lead back here.
    state->done = nullptr;
    call(std::move(outcome));
  };
  // The listener is owned by `replies`, inside Pending, so a strong pointer would make the state
  // own itself. The timer's or posted callback keeps it alive instead.
  const std::weak_ptr<Pending> weak = pending;
  pending->replies.listen([weak, finish](Json reply) {
    if (auto state = weak.lock())
      finish(state, worker::captureOutcome([&] { return decodeIndexBuildReply(reply); }));
  });
  const IndexBuildRequest request{Json(vaultPath),
                                  Json(indexFolder),
                                  token ? Json(token->tokenFile()) : Json(),
                                  pending->progress->sendPort(),
                                  Json(true),
                                  graphCacheFolder.empty() ? Json() : Json(graphCacheFolder),
                                  pending->replies.sendPort()};
  const auto crash = [] {
    return Outcome<IndexBuildReport>::failure(std::make_exception_ptr(IndexBuildServiceError("crash")));
  };
  if (!send(request)) {
    // Posted rather than called, so the caller gets `done` from the loop and not from inside this
    // call.
    loop.post([pending, finish, crash] { finish(pending, crash()); });
    return;
  }
  // Running out of time ends the waiting, not the service's build: nothing here signals the cancel
  // marker.
  pending->timer = loop.postAfter(timeLimit, [pending, finish, crash] { finish(pending, crash()); });
}

void replaceIndexFile(const std::string& preparedFile, const std::string& targetFile, FileSystem& files) {
  files.renameReplacing(preparedFile, targetFile);
}

// Both locks are held until the return. The build lock keeps rebuildSearchIndex, which deletes and
// rewrites the prepared file under it, away between the check and the rename.
void publishSearchIndex(const std::string& indexFolder, FileSystem& files) {
  const std::string folder = files.resolvedPath(indexFolder);
  const std::string preparedFile = (std::filesystem::path(folder) / kPreparedIndexFile).string();
  const std::string targetFile = (std::filesystem::path(folder) / kPublishedIndexFile).string();
  const IndexFolderLock buildLock = IndexFolderLock::acquire(folder, IndexFolderLock::Kind::build, files);
  const IndexFolderLock writeLock = IndexFolderLock::acquire(folder, IndexFolderLock::Kind::write, files);
  const std::optional<EntryStatus> prepared = files.linkStatus(preparedFile);
  if (!prepared || prepared->type != EntryType::regularFile) throw FileSystemError(kPreparedIndexUnavailable);
  // The contents must be on disk before the rename, or a power loss could leave the published name
  // on a half-written file. A scratch build writes with synchronous off, so it has not seen to
  // this itself.
  files.flushExistingFile(preparedFile);
  removeSideFiles(files, targetFile);
  replaceIndexFile(preparedFile, targetFile, files);
  // Makes the rename itself last through a power loss.
  files.flushDirectory(folder);
}

void publishPreparedSearchIndex(worker::EventLoop& loop, const std::string& indexFolder,
                                std::function<void(Outcome<worker::Nothing>)> done, SharedFileSystem files,
                                worker::JobThreads& threads) {
  worker::runOneShot(
      loop.executor(), [indexFolder, files = std::move(files)] { publishSearchIndex(indexFolder, *files); },
      std::move(done), threads);
}

}  // namespace vardle::search_index
