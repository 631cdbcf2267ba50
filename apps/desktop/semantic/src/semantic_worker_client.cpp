/*
 * Offers search and sync as asynchronous calls to a worker that the first call starts and an idle
 * timer shuts down. A call gets an id and waits in pending_ for the reply carrying it; calls made
 * before the worker has sent its request port wait in waitingForStart_. Shutting down fails the
 * unanswered calls, and the next call starts a new worker. No lock guards this state, so calls,
 * replies and the timer must all run on one thread.
 */
#include <utility>

#include "desktop_semantic/semantic_worker.h"
#include "vardle_domain/errors.h"

namespace qavro::semantic {

using vardle::Json;
using vardle::StateError;
namespace vs = vardle::semantic;
namespace vw = vardle::worker;

namespace {

std::exception_ptr workerStopped() {
  return std::make_exception_ptr(StateError(std::string(kSemanticWorkerStopped)));
}

// Settles `promise` with `convert` applied to the value of `source`.
template <typename T, typename Convert>
device::AsyncResult<T> convertedResult(const device::AsyncResult<Json>& source, Convert convert) {
  // The callback holds its own copies of source, promise and convert, since this frame is usually
  // gone when the reply arrives.
  device::AsyncPromise<T> promise;
  source.whenReady([source, promise, convert]() mutable {
    device::settleWith(promise, [&] { return convert(source.get()); });
  });
  return promise.result();
}

}  // namespace

SemanticWorker::SemanticWorker(std::filesystem::path modelFolder, SemanticWorkerSources sources)
    : modelFolder_(std::move(modelFolder)), sources_(std::move(sources)) {}

// Calls still open fail here instead of staying unsettled.
SemanticWorker::~SemanticWorker() { shutDown(); }

device::AsyncResult<std::vector<vs::SimilarPassage>> SemanticWorker::search(const vs::RevisionMap& heads,
                                                                            const std::string& indexFolder,
                                                                            const std::string& query,
                                                                            const std::string& vaultId) {
  vardle::JsonObject headsObject;
  for (const auto& [id, hash] : heads)
    headsObject.set(id, Json(hash));
  // The worker reads these arguments by position, so their order must match its search handler.
  const auto reply =
      call("search",
           Json::array({Json(indexFolder), Json(vaultId), Json(query), Json(std::move(headsObject)),
                        Json(static_cast<long long>(kSemanticSearchLimit)), Json(kSemanticMinimumScore)}));
  return convertedResult<std::vector<vs::SimilarPassage>>(reply, [](const Json& records) {
    std::vector<vs::SimilarPassage> passages;
    for (const Json& record : records.asArray())
      passages.push_back({record["documentId"].asString(), record["blockId"].asString(),
                          record["score"].asNumber(), record["preview"].asString()});
    return passages;
  });
}

device::AsyncResult<SemanticSyncResult> SemanticWorker::sync(
    const std::string& vaultFolder, const std::string& graphCacheFolder, const std::string& indexFolder,
    const std::string& vaultId, const std::optional<std::string>& cancelMarker, Progress progress) {
  // The last argument is the worker's limit; null leaves its default in place. A null cancel
  // marker means the sync has no cancel token.
  const auto reply = call("sync",
                          Json::array({Json(vaultFolder), Json(graphCacheFolder), Json(indexFolder),
                                       Json(vaultId), cancelMarker ? Json(*cancelMarker) : Json(), Json()}),
                          std::move(progress));
  return convertedResult<SemanticSyncResult>(reply, [](const Json& record) {
    return SemanticSyncResult{record["embeddedDocuments"].asInt(), record["indexedDocuments"].asInt(),
                              record["milliseconds"].asInt(), record["remaining"].asInt()};
  });
}

device::AsyncResult<Json> SemanticWorker::call(std::string command, Json arguments, Progress progress) {
  // A new call keeps the worker alive. The member is emptied before the cancel function runs.
  if (cancelIdle_) std::exchange(cancelIdle_, {})();
  ++activeCalls_;
  Pending pending{device::AsyncPromise<Json>(), std::move(progress)};
  const device::AsyncResult<Json> result = pending.promise.result();
  // Registered before any path below can settle the promise, so each counted call is also counted
  // down, even when the start fails.
  result.whenReady([this] { callEnded(); });
  if (!worker_ && !startFailure_) start();
  // The first call normally ends in the last branch, as the worker's port arrives as a later
  // message. While a start failure is kept, calls fail with it and no new start is tried.
  if (startFailure_) {
    pending.promise.fail(startFailure_);
  } else if (requestPort_) {
    send(std::move(command), std::move(arguments), std::move(pending));
  } else {
    waitingForStart_.push_back({std::move(command), std::move(arguments), std::move(pending)});
  }
  return result;
}

void SemanticWorker::start() {
  // The port must exist before the worker, which gets its sending end. The worker's function
  // copies the folder and the sources because it runs on another thread and can outlive this
  // object.
  replies_ = std::make_unique<vw::ReceivePort<SemanticWorkerMessage>>(sources_.loop);
  replies_->listen([this](SemanticWorkerMessage message) { receive(std::move(message)); });
  try {
    worker_ = std::make_unique<vw::Worker>(
        [client = replies_->sendPort(), folder = modelFolder_, sources = sources_](vw::EventLoop& loop) {
          semanticMain(loop, client, folder, sources);
        },
        vw::Worker::ExitListener{}, sources_.clock ? sources_.clock : vw::systemClock());
  } catch (...) {
    startFailure_ = std::current_exception();
  }
}

void SemanticWorker::send(std::string command, Json arguments, Pending pending) {
  const std::int64_t id = nextId_++;
  // Copied because pending moves into the map, and a refused send must still be able to fail the
  // call. The entry is added before sending, so that a reply finds it.
  auto promise = pending.promise;
  pending_.emplace(id, std::move(pending));
  if (requestPort_->send(SemanticRequest{id, std::move(command), std::move(arguments)})) return;
  pending_.erase(id);
  promise.fail(workerStopped());
}

void SemanticWorker::receive(SemanticWorkerMessage message) {
  // The worker's first message is its port. The waiting calls then go out in the order they were
  // made.
  if (auto* port = std::get_if<SemanticRequestPort>(&message)) {
    requestPort_ = *port;
    for (auto& waiting : std::exchange(waitingForStart_, {}))
      send(std::move(waiting.command), std::move(waiting.arguments), std::move(waiting.pending));
    return;
  }
  SemanticReply& reply = std::get<SemanticReply>(message);
  const auto found = pending_.find(reply.id);
  // The call is no longer open, so its reply is dropped.
  if (found == pending_.end()) return;
  if (reply.kind == "progress") {
    if (found->second.progress) found->second.progress(reply.payload[0].asInt(), reply.payload[1].asInt());
    return;
  }
  // Taken out of the map before it is settled: settling may run callbacks that make new calls or
  // shut down, and both change pending_.
  Pending pending = std::move(found->second);
  pending_.erase(found);
  if (reply.kind == "error")
    pending.promise.fail(std::make_exception_ptr(StateError(reply.payload.asString())));
  else
    pending.promise.complete(std::move(reply.payload));
}

// The idle timer starts when the last open call ends: of two calls, the first to end takes the
// count to 1 and arms nothing. During a shutdown worker_ is already empty, so the calls failed
// there arm no timer.
void SemanticWorker::callEnded() {
  --activeCalls_;
  if (activeCalls_ != 0 || !worker_ || !sources_.armTimer) return;
  cancelIdle_ = sources_.armTimer(kSemanticIdleTime, [this] {
    // The timer has fired, so shutDown must not find a cancel function for it.
    cancelIdle_ = {};
    shutDown();
  });
}

// Moves everything into locals first and fails the calls last. A callback of a failed call may
// then call again and start a new worker without meeting the old one's state.
void SemanticWorker::shutDown() {
  if (cancelIdle_) std::exchange(cancelIdle_, {})();
  std::unique_ptr<vw::Worker> worker = std::move(worker_);
  const std::optional<SemanticRequestPort> port = std::exchange(requestPort_, std::nullopt);
  std::unique_ptr<vw::ReceivePort<SemanticWorkerMessage>> replies = std::move(replies_);
  startFailure_ = nullptr;
  std::map<std::int64_t, Pending> pending = std::exchange(pending_, {});
  std::vector<Waiting> waiting = std::exchange(waitingForStart_, {});
  if (replies) replies->close();
  if (worker) {
    if (port) port->send(SemanticRequest{-1, "close", Json::array()});
    // The close alone would wait behind a running sync; the stop request ends that sync at its
    // next yield point.
    worker->requestStop();
    vw::JobThreads& threads = sources_.threads ? *sources_.threads : vw::JobThreads::process();
    try {
      // Destroying the worker joins its thread, which can last until the sync's next yield point,
      // so another thread does it and the caller does not block.
      threads.start([worker = std::move(worker)]() mutable { worker.reset(); }, "semantic-stop");
    } catch (...) {
      // The threads were stopped (the program ends): the refused job was
      // destroyed unrun, which joined the worker here.
    }
  }
  for (auto& [id, call] : pending)
    call.promise.fail(workerStopped());
  for (auto& call : waiting)
    call.pending.promise.fail(workerStopped());
}

}  // namespace qavro::semantic
