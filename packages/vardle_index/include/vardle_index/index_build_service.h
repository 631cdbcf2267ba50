#pragma once

// Running a full index build (index_build.h) away from the user interface's
// thread, getting its report back, and publishing the prepared file.
//
// Two ways, both with the vault folder, the index folder, the vault's graph
// cache folder on this device (empty: the build's own inside the index
// folder; IndexBuildSources::graphCacheFolder), a cancel token (or none) and
// a progress callback (objects done, objects in all), both allowing the
// in-place update, both answering an IndexBuildReport:
// - `prepareSearchIndex`: a one-shot job of this process runs the build;
//   its failure reaches `done` as the build raised it.
// - `prepareSearchIndexVia`: sends an index build request to the service
//   port of the background instance and decodes the first message on its
//   reply port. The request is exactly seven elements:
//     [vault folder, index folder, cancel marker path or null,
//      progress port or null, in-place allowed (always true),
//      graph cache folder or null, reply port]
//   Progress comes as [done, all]. The reply is
//     ["ok", documents, blocks, skipped, inPlace, changedIds or null]  or
//     ["error", type, detail or null].
//   Failures arrive rebuilt: a VaultError of the kind named (unknown names:
//   `unknown`; no operation id), FormatError and FileSystemError (empty
//   path) with the text kIndexBuildFailed, and IndexBuildServiceError for
//   everything else: its code is the type named by the reply ("spawn" when
//   the instance could not start a thread for it), or "crash" when the first
//   message has no proper shape (the thread's failure report or its end
//   notice) or no answer came within the time limit.
// Both close their ports on every road; late progress is dropped.
//
// `serveIndexBuildRequest` is the background instance's side of one request:
// it takes the reply port (element 6), reads the other elements, runs the
// build and sends exactly one reply. A malformed element fails like the
// build: it becomes the reply ("FormatException"), never a crash.
//
// Publishing (`publishPreparedSearchIndex`) puts `search.next.sqlite` in the
// place of `search.sqlite`, under the folder's build and write locks
// (index_folder_lock.h): the prepared entry must be a regular file (links
// not followed), else FileSystemError kPreparedIndexUnavailable with an
// empty path and nothing changes; the prepared file is flushed to the
// device; the old file's side files "search.sqlite-journal" (a hot journal
// of an update that died would be rolled back into the new file),
// "search.sqlite-wal" and "search.sqlite-shm" are deleted; the prepared file
// is renamed over the target and the folder flushed, so the new index
// survives a power cut (it was written unsynchronised). Failures of the
// deletions and of the rename propagate unchanged and leave the old
// `search.sqlite` in place. Whoever publishes closes its own connection to
// `search.sqlite` before and opens a new one after.
//
// Threads: `prepareSearchIndex`, `prepareSearchIndexVia` and
// `publishPreparedSearchIndex` on a thread that runs `loop`; their `done`
// comes as a task of that loop, exactly once. `serveIndexBuildRequest`,
// `publishSearchIndex` and `replaceIndexFile` block their thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_domain/json.h"
#include "vardle_index/index_build.h"
#include "vardle_storage/recovery/cancel_token.h"
#include "vardle_worker/event_loop.h"
#include "vardle_worker/job_threads.h"
#include "vardle_worker/outcome.h"
#include "vardle_worker/ports.h"

namespace vardle::search_index {

inline constexpr char kIndexBuildFailed[] = "Index build failed";
inline constexpr char kPreparedIndexUnavailable[] = "Prepared search index is unavailable";
// A build of a large vault takes minutes; no answer within this time means
// the request was lost.
inline constexpr std::chrono::hours kIndexBuildReplyTimeLimit{2};

// One element of a request: a plain value or a port.
using IndexBuildPort = worker::SendPort<Json>;
using IndexBuildElement = std::variant<Json, IndexBuildPort>;
using IndexBuildRequest = std::vector<IndexBuildElement>;

// A failure of the service itself, or one that has no rebuilt form. Text:
// "IndexBuildServiceError: <code>".
class IndexBuildServiceError : public Error {
 public:
  explicit IndexBuildServiceError(std::string code);
  std::string_view typeName() const noexcept override { return "IndexBuildServiceError"; }
  const std::string& code() const noexcept { return code_; }

 private:
  std::string code_;
};

using IndexBuildProgress = std::function<void(std::int64_t done, std::int64_t all)>;
using IndexBuildDone = std::function<void(worker::Outcome<IndexBuildReport>)>;

void prepareSearchIndex(worker::EventLoop& loop, const std::string& vaultPath, const std::string& indexFolder,
                        const std::string& graphCacheFolder, const std::optional<CancelToken>& token,
                        IndexBuildProgress progress, IndexBuildDone done, IndexBuildSources sources,
                        worker::JobThreads& threads = worker::JobThreads::process());

void prepareSearchIndexVia(worker::EventLoop& loop, const worker::SendPort<IndexBuildRequest>& service,
                           const std::string& vaultPath, const std::string& indexFolder,
                           const std::string& graphCacheFolder, const std::optional<CancelToken>& token,
                           IndexBuildProgress progress, IndexBuildDone done,
                           worker::Duration timeLimit = kIndexBuildReplyTimeLimit);
// The same through a service whose port carries a wider request type: `send`
// hands the request on and answers whether the port took it.
using IndexBuildSend = std::function<bool(const IndexBuildRequest& request)>;
void prepareSearchIndexVia(worker::EventLoop& loop, const IndexBuildSend& send, const std::string& vaultPath,
                           const std::string& indexFolder, const std::string& graphCacheFolder,
                           const std::optional<CancelToken>& token, IndexBuildProgress progress,
                           IndexBuildDone done, worker::Duration timeLimit = kIndexBuildReplyTimeLimit);

void serveIndexBuildRequest(const IndexBuildRequest& request, const IndexBuildSources& sources);

// The reply for a build's outcome, and the report or rebuilt failure of a
// reply (throws as described above).
Json encodeIndexBuildReply(const worker::Outcome<IndexBuildReport>& outcome);
IndexBuildReport decodeIndexBuildReply(const Json& reply);

void publishPreparedSearchIndex(worker::EventLoop& loop, const std::string& indexFolder,
                                std::function<void(worker::Outcome<worker::Nothing>)> done,
                                SharedFileSystem files = FileSystem::posix(),
                                worker::JobThreads& threads = worker::JobThreads::process());

// The steps of publishing, on the calling thread.
void publishSearchIndex(const std::string& indexFolder, FileSystem& files);
void replaceIndexFile(const std::string& preparedFile, const std::string& targetFile, FileSystem& files);

}  // namespace vardle::search_index
