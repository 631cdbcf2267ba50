#pragma once

// The semantic worker and its client.
//
// All semantic work (embedding, the vector store, syncing) runs on the
// semantic worker: a thread with its own event loop that talks to the
// user-interface thread only by messages (plain values: texts, numbers and
// Json). `SemanticWorker` is its client on the user-interface thread: it
// starts the worker at the first call, numbers the requests from 0, routes
// replies and progress back to the callers and stops the worker 60 s after
// the last call ended.
//
// The protocol. Client to worker, a `SemanticRequest` (id, command,
// arguments as a Json list):
//   "search"  [index folder, vault id, query, current heads (object of
//             document id to revision hash), limit, minimum score]
//             -> a list of {blockId, documentId, preview, score}, best first
//   "sync"    [vault folder, graph cache folder, index folder, vault id,
//             cancel marker path or null, limit or null]
//             -> {embeddedDocuments, indexedDocuments, milliseconds, remaining}
//             Its lean graph open first waits for the writes of the graph
//             cache folder this process has promised (the window's open
//             writes its caches after it returned), at most kCacheWriteWait,
//             answering messages and looking at the cancel marker every
//             100 ms, so that it takes what the window's open verified
//             instead of reading and hashing every file again.
//   "close"   (-1, "close", []): no reply
// Worker to client, a `SemanticWorkerMessage`: first the worker's request
// port, then `SemanticReply`s: ("progress", id, [done, total]),
// ("result", id, value), ("error", id, the failure's type name, e.g.
// "VaultError" for a cancelled sync, "StateError" for "Embedding model
// unavailable").
//
// The worker keeps, between requests, the open store (one per
// "<index folder>|<vault id>", replaced when another pair comes), the search
// matrix (loaded by a search; dropped when the store changes, every 100
// handled documents of a sync, at the end of each sync and on close) and the
// embedder (opened at the first passage or query to embed, so a sync with
// nothing changed never opens the model). A search is answered as soon as it
// arrives, also during a sync: a sync lets the worker's waiting messages run
// after each stored document and inside its busy pauses, never inside a
// store transaction or an embedding call. Syncs and "close" run one after
// another in arrival order. A failed request leaves the worker serving; its
// type and message go to `Sources::failed`.
//
// Stopping: `shutDown` returns at once. It fails every pending call with
// StateError "Semantic worker stopped", asks the worker to stop and hands
// its thread to `Sources::threads`, which joins it (the program's exit joins
// them all). The worker ends after its current step: a running sync stops at
// its next yield point, a running model call finishes first. No thread is
// killed. Replies that arrive afterwards find no caller and are dropped.
//
// Threads: the client is made, called and destroyed on the user-interface
// thread, and every completion and progress callback runs there (on
// `Sources::loop`). Destroying the client shuts the worker down.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop_device/async_result.h"
#include "vardle_domain/json.h"
#include "vardle_index/semantic/text_embedder.h"
#include "vardle_index/semantic/vector_index.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_worker/clock.h"
#include "vardle_worker/event_loop.h"
#include "vardle_worker/job_threads.h"
#include "vardle_worker/ports.h"
#include "vardle_worker/worker.h"

namespace qavro::semantic {

inline constexpr std::chrono::seconds kSemanticIdleTime{60};
inline constexpr std::size_t kSemanticSearchLimit = 8;
inline constexpr double kSemanticMinimumScore = 0.82;
// A sync drops the search matrix whenever this many more documents were
// handled, so searches during a long sync see what was stored so far.
inline constexpr std::size_t kMatrixRefreshEvery = 100;
inline constexpr std::chrono::seconds kCacheWriteWait{60};
inline constexpr std::string_view kSemanticWorkerStopped = "Semantic worker stopped";
inline constexpr std::string_view kEmbeddingModelUnavailable = "Embedding model unavailable";
inline constexpr std::string_view kUnknownSemanticCommand = "Unknown semantic command";
inline constexpr std::string_view kVectorStoreFileName = "vectors.sqlite";

struct SemanticRequest {
  std::int64_t id = 0;
  std::string command;
  vardle::Json arguments;  // a list
};

struct SemanticReply {
  std::string kind;  // "progress", "result" or "error"
  std::int64_t id = 0;
  vardle::Json payload;
};

using SemanticRequestPort = vardle::worker::SendPort<SemanticRequest>;
using SemanticWorkerMessage = std::variant<SemanticRequestPort, SemanticReply>;

// The reply of a sync.
struct SemanticSyncResult {
  std::int64_t embeddedDocuments = 0;
  std::int64_t indexedDocuments = 0;
  std::int64_t milliseconds = 0;
  std::int64_t remaining = 0;
};

// What the worker uses of the world. Everything has a production default
// but `loop` and `armTimer`.
struct SemanticWorkerSources {
  // The user-interface thread's loop: replies, progress and completions run
  // there.
  vardle::worker::Executor loop;
  // Runs `fire` on the user-interface thread after `delay` unless the
  // returned cancel function ran first (the idle close).
  std::function<std::function<void()>(vardle::worker::Duration delay, std::function<void()> fire)> armTimer;
  // The worker loop's clock: its stopwatch, the busy checks and pauses, the
  // sync's recency cutoff.
  std::shared_ptr<const vardle::worker::Clock> clock = vardle::worker::systemClock();
  // Where the vault, its graph cache and the cancel markers are read
  // (required).
  vardle::SharedFileSystem fileSystem;
  // Who joins a stopped worker's thread (the process's job threads).
  vardle::worker::JobThreads* threads = nullptr;
  // On the worker thread: opens the embedder of the model folder, none when
  // it is incomplete (OnnxTextEmbedder::tryOpen), and the vectors' dimension
  // from its configuration, none without one (OnnxTextEmbedder::describe).
  std::function<std::unique_ptr<vardle::semantic::TextEmbedder>(const std::filesystem::path&)> openEmbedder;
  std::function<std::optional<int>(const std::filesystem::path&)> dimensionsOf;
  // On the worker thread, for every failed request and every document the
  // sync had to leave without passages: the failure's type name and message.
  std::function<void(std::string_view typeName, std::string_view message)> failed;
};

// The worker's entry: opens its request port, sends it to `client` and
// serves requests until "close" or a stop.
void semanticMain(vardle::worker::EventLoop& loop, vardle::worker::SendPort<SemanticWorkerMessage> client,
                  std::filesystem::path modelFolder, SemanticWorkerSources sources);

class SemanticWorker {
 public:
  using Progress = std::function<void(std::int64_t done, std::int64_t total)>;

  // No worker is started yet.
  SemanticWorker(std::filesystem::path modelFolder, SemanticWorkerSources sources);
  ~SemanticWorker();
  SemanticWorker(const SemanticWorker&) = delete;
  SemanticWorker& operator=(const SemanticWorker&) = delete;

  // Similar passages of `query` among the documents of `heads`, at most 8,
  // scored at least 0.82.
  device::AsyncResult<std::vector<vardle::semantic::SimilarPassage>> search(
      const vardle::semantic::RevisionMap& heads, const std::string& indexFolder, const std::string& query,
      const std::string& vaultId);
  // Brings the store up to date with the vault, without a cap; `progress`
  // receives every progress message of the call.
  device::AsyncResult<SemanticSyncResult> sync(const std::string& vaultFolder,
                                               const std::string& graphCacheFolder,
                                               const std::string& indexFolder, const std::string& vaultId,
                                               const std::optional<std::string>& cancelMarker,
                                               Progress progress = {});
  void shutDown();

  // Sends one request once the worker runs; completes with its reply value.
  device::AsyncResult<vardle::Json> call(std::string command, vardle::Json arguments, Progress progress = {});

  bool running() const noexcept { return worker_ != nullptr; }
  std::int64_t nextRequestId() const noexcept { return nextId_; }
  std::size_t activeCalls() const noexcept { return activeCalls_; }

 private:
  struct Pending {
    device::AsyncPromise<vardle::Json> promise;
    Progress progress;
  };
  void start();
  void send(std::string command, vardle::Json arguments, Pending pending);
  void receive(SemanticWorkerMessage message);
  void callEnded();

  std::filesystem::path modelFolder_;
  SemanticWorkerSources sources_;
  std::unique_ptr<vardle::worker::Worker> worker_;
  std::optional<SemanticRequestPort> requestPort_;
  std::unique_ptr<vardle::worker::ReceivePort<SemanticWorkerMessage>> replies_;
  std::exception_ptr startFailure_;
  // Calls made while the worker starts, sent once its port arrived.
  struct Waiting {
    std::string command;
    vardle::Json arguments;
    Pending pending;
  };
  std::vector<Waiting> waitingForStart_;
  std::int64_t nextId_ = 0;
  std::map<std::int64_t, Pending> pending_;
  std::function<void()> cancelIdle_;
  std::size_t activeCalls_ = 0;
};

}  // namespace qavro::semantic
