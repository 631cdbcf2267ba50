// The user-interface side of the graph worker: the client that matches
// replies to calls and decodes events, and the host that keeps one worker.

#include <pthread.h>

#include "desktop_graph/graph_worker.h"
#include "vardle_worker/job_threads.h"

namespace qavro::graph {

namespace {

using vardle::worker::EventLoop;
using vardle::worker::Outcome;

// Turns a message into a failed outcome carrying a StateError. An empty callback is skipped, so
// callers need not test theirs first.
template <typename T>
void failCallback(const GraphCallback<T>& done, const std::string& message) {
  if (done) done(Outcome<T>::failure(std::make_exception_ptr(vardle::StateError(message))));
}

// Checks the size before any index is read, then the type of each entry, so that onMessage may
// dereference the results of as<>() directly. The second entry, the facts generation, may be null.
// It is checked here together with the milliseconds and the structural flag, but onMessage does
// not pass these three on in GraphRebuilt.
bool isRebuilt(const WireList& m) {
  return m.size() == 7 && m[0] == Wire("rebuilt") && (m[1].isNull() || m[1].as<std::int64_t>()) &&
         m[2].as<std::int64_t>() && m[3].as<std::int64_t>() && m[4].as<std::int64_t>() && m[5].as<bool>() &&
         m[6].as<bool>();
}

bool isFrame(const WireList& m) {
  return m.size() == 4 && m[0] == Wire("network-frame") && m[1].as<std::int64_t>() &&
         m[2].as<Float32List>() && m[3].as<bool>();
}

// A reply is [id, succeeded, result or error type name]. Its leading integer keeps it apart from
// the events, which lead with a text tag.
bool isReply(const WireList& m) { return m.size() == 3 && m[0].as<std::int64_t>() && m[1].as<bool>(); }

// Decodes a reply's result into T, with `decode` for a list.
template <typename T, typename Decode>
GraphCallback<Wire> decodingInto(GraphCallback<T> done, Decode decode) {
  // The returned callback owns both done and decode, since the reply arrives long after the
  // calling method has returned. With an empty done the result is not even decoded, and a failed
  // outcome passes its error on without running decode.
  return [done = std::move(done), decode = std::move(decode)](Outcome<Wire> outcome) {
    if (!done) return;
    if (!outcome.ok()) {
      done(Outcome<T>::failure(outcome.error()));
      return;
    }
    done(vardle::worker::captureOutcome([&]() -> T { return decode(std::move(outcome).get()); }));
  };
}

GraphCallback<Wire> ignoringResult(GraphCallback<vardle::worker::Nothing> done) {
  return decodingInto<vardle::worker::Nothing>(std::move(done),
                                               [](Wire) { return vardle::worker::Nothing{}; });
}

}  // namespace

// --- Starting ----------------------------------------------------------------------

struct GraphWorker::Starting {
  GraphCallback<std::shared_ptr<GraphWorker>> done;
  // A strong reference that keeps the worker alive until the start is decided, because the port's
  // listener holds it weakly.
  std::shared_ptr<GraphWorker> worker;
  vardle::worker::TimerId timer = 0;
  // Set by whichever comes first, a message or the time limit; later calls of finish then return
  // at once.
  bool finished = false;
};

// Creates the client, listens for the worker's first message and launches the worker. The outcome
// reaches done once, through finish, as success when ports arrive and as failure on another first
// message or on the time limit.
void GraphWorker::start(EventLoop& loop, const GraphWorkerLaunch& launch,
                        GraphCallback<std::shared_ptr<GraphWorker>> done) {
  std::shared_ptr<GraphWorker> worker(new GraphWorker());
  worker->receive_ = std::make_unique<vardle::worker::ReceivePort<GraphMessage>>(loop.executor());
  auto starting = std::make_shared<Starting>();
  starting->done = std::move(done);
  starting->worker = worker;
  // The flag is set before anything else runs, so a nested or late call cannot report twice. A
  // failed start disposes the worker before done hears of it. Dropping starting->worker also
  // breaks the ownership loop from worker to port to listener and back to starting. done is called
  // without a test, so start needs a callable one.
  const auto finish = [starting](Outcome<std::shared_ptr<GraphWorker>> outcome) {
    if (starting->finished) return;
    starting->finished = true;
    auto done = std::move(starting->done);
    if (!outcome.ok()) starting->worker->dispose();
    starting->worker.reset();
    done(std::move(outcome));
  };
  // The worker owns the port and the port owns this listener, so a strong capture would keep the
  // worker alive for good.
  const std::weak_ptr<GraphWorker> weak = worker;
  worker->receive_->listen([starting, finish, weak, &loop](GraphMessage message) {
    // The first message decides the start: ports mean success, and anything else, such as the
    // nullptr sent when the thread fails, means failure. Messages after that go to onMessage for
    // as long as somebody holds the worker.
    if (!starting->finished) {
      loop.cancelTimer(starting->timer);
      if (auto* ports = std::get_if<GraphWorkerPorts>(&message)) {
        starting->worker->ports_ = *ports;
        finish(Outcome<std::shared_ptr<GraphWorker>>::success(starting->worker));
      } else {
        finish(Outcome<std::shared_ptr<GraphWorker>>::failure(
            std::make_exception_ptr(vardle::StateError(kGraphWorkerNotStarted))));
      }
      return;
    }
    if (auto self = weak.lock()) self->onMessage(std::move(message));
  });
  const GraphReplyPort reply = worker->receive_->sendPort();
  // When throughInstance takes the reply port and returns true, no thread is made here and handle_
  // stays empty, which turns stopHandle into a no-op. Otherwise the worker gets its own thread,
  // and its error handler reports through the same reply port with nullptr: during the start that
  // fails the start, later it closes the client through fail.
  if (!launch.throughInstance || !launch.throughInstance(reply)) {
    worker->handle_ = std::make_shared<vardle::worker::Worker>(
        [reply, relations = launch.relations](EventLoop& workerLoop) {
          pthread_setname_np(pthread_self(), "graph");
          serveGraphWorker(workerLoop, reply, relations);
        },
        [reply](std::exception_ptr) { reply.send(nullptr); });
  }
  starting->timer = loop.postAfter(kGraphWorkerStartLimit, [finish] {
    finish(Outcome<std::shared_ptr<GraphWorker>>::failure(
        std::make_exception_ptr(TimeoutError("Graph worker did not start within 20 s"))));
  });
}

// dispose returns early if fail has already closed the client, so the thread is stopped here as
// well. A second stopHandle finds handle_ empty and does nothing.
GraphWorker::~GraphWorker() {
  dispose();
  stopHandle();
}

void GraphWorker::stopHandle() {
  if (!handle_) return;
  // The stop request goes out first, so the worker is already winding down when the job thread
  // drops the handle. Moving handle_ into the job leaves it null, which is what makes repeated
  // calls harmless.
  handle_->requestStop();
  // Joining may wait for the worker's current task: not on this thread.
  vardle::worker::JobThreads::process().start([handle = std::move(handle_)]() mutable { handle.reset(); },
                                              "graph-join");
}

// --- Messages ----------------------------------------------------------------------

void GraphWorker::onMessage(GraphMessage message) {
  if (closed_) return;
  WireList* list = std::get_if<WireList>(&message);
  if (!list) {
    fail();  // the worker ended, or sent its ports again
    return;
  }
  WireList& m = *list;
  if (isRebuilt(m)) {
    // Stored before the listeners run, so one that looks at the last rebuild from inside its
    // callback finds this one.
    lastRebuilt_ = GraphRebuilt{*m[2].as<std::int64_t>(), *m[3].as<std::int64_t>(), *m[5].as<bool>()};
    emit(*lastRebuilt_);
  } else if (m.size() == 1 && m[0] == Wire("facts-stale")) {
    emit(GraphFactsStale{});
  } else if (isFrame(m)) {
    emit(NetworkFrame{*m[1].as<std::int64_t>(), std::move(*m[2].as<Float32List>()), *m[3].as<bool>()});
  } else if (isReply(m)) {
    const auto found = pending_.find(*m[0].as<std::int64_t>());
    // A reply whose id is no longer waiting is dropped without closing the client.
    if (found == pending_.end()) return;
    // The callback is moved out and its entry erased before it runs, because it may make another
    // call or dispose the client, and both change pending_. For example, [7, true, x] removes
    // entry 7 and then hands x to its callback.
    GraphCallback<Wire> done = std::move(found->second);
    pending_.erase(found);
    if (*m[1].as<bool>()) {
      done(Outcome<Wire>::success(std::move(m[2])));
    } else {
      // The worker sends just the type name of its exception, which becomes the message of a
      // StateError here; a result that is not text becomes "Error".
      const std::string* type = m[2].as<std::string>();
      failCallback(done, type ? *type : std::string("Error"));
    }
  } else {
    // A list of no known shape means the two sides disagree about the protocol, so the client
    // closes and fails all waiting calls.
    fail();
  }
}

void GraphWorker::emit(const GraphWorkerEvent& event) {
  // Because the loop runs over a copy, a listener removed during this event is still called for
  // it, and one added during it first hears the next event.
  const auto listeners = listeners_;  // a listener may unlisten
  for (const auto& [token, listener] : listeners)
    listener(event);
}

// The token is the key the listener was stored under; the counter moves on afterwards, so tokens
// are not reused.
int GraphWorker::listen(std::function<void(const GraphWorkerEvent&)> listener) {
  listeners_.emplace(nextListener_, std::move(listener));
  return nextListener_++;
}

void GraphWorker::unlisten(int token) { listeners_.erase(token); }

// closed_ is set before the callbacks run, so a callback that calls again is refused at once
// instead of joining the waiting calls. Emptying pending_ first keeps the loop clear of changes to
// it.
void GraphWorker::fail() {
  closed_ = true;
  auto pending = std::exchange(pending_, {});
  for (auto& [id, done] : pending)
    failCallback(done, kGraphWorkerClosed);
}

// The close message is sent first, while the worker still listens. The worker does not answer
// "close", so id -1 needs no waiting entry. Waiting callbacks fail before the port closes and the
// listeners go.
void GraphWorker::dispose() {
  if (closed_) return;
  ports_.control.send(WireList{-1, "close", nullptr});
  stopHandle();
  fail();
  if (receive_) receive_->close();
  listeners_.clear();
}

// --- Calls -------------------------------------------------------------------------

void GraphWorker::call(std::string command, Wire payload, GraphCallback<Wire> done) {
  // On a closed client the failure is delivered inside this call, before it returns, and not later
  // through the loop.
  if (closed_) {
    failCallback(done, kGraphWorkerClosed);
    return;
  }
  const std::int64_t id = nextId_++;
  // An empty callback is replaced by one that does nothing, since onMessage calls a successful
  // entry without testing it. The entry is in place before the request is sent.
  pending_.emplace(
      id, done ? std::move(done) : [](Outcome<Wire>) {});
  ports_.control.send(WireList{Wire(id), Wire(std::move(command)), std::move(payload)});
}

namespace {

// The worker answers null while it has no model, which is shown as an empty scene and not as an
// error.
GraphScene decodeSceneAnswer(Wire result) {
  if (result.isNull()) return GraphScene::empty();
  WireList* list = result.as<WireList>();
  if (!list) throw GraphWireError("graph scene is not a list");
  return decodeGraphScene(std::move(*list));
}

}  // namespace

void GraphWorker::scene(const GraphRequest& request, GraphCallback<GraphScene> done) {
  call("scene", Wire(encodeGraphRequest(request)),
       decodingInto<GraphScene>(std::move(done), decodeSceneAnswer));
}

void GraphWorker::local(const LocalGraphRequest& request, GraphCallback<GraphScene> done) {
  call("local", Wire(encodeLocalRequest(request)),
       decodingInto<GraphScene>(std::move(done), decodeSceneAnswer));
}

// Null stands for both an unknown id and a worker that has no model yet; either gives an empty
// optional.
void GraphWorker::details(const std::string& id, GraphCallback<std::optional<GraphNodeDetails>> done) {
  call("details", Wire(id), decodingInto<std::optional<GraphNodeDetails>>(std::move(done), [](Wire result) {
         if (result.isNull()) return std::optional<GraphNodeDetails>();
         WireList* list = result.as<WireList>();
         if (!list) throw GraphWireError("node details are not a list");
         return std::optional<GraphNodeDetails>(decodeGraphDetails(std::move(*list)));
       }));
}

void GraphWorker::search(const std::string& query, const std::set<std::int64_t>& hiddenKinds,
                         GraphCallback<std::vector<GraphHit>> done) {
  WireList kinds;
  for (const std::int64_t k : hiddenKinds)
    kinds.emplace_back(k);
  call("search", Wire(WireList{Wire(query), Wire(std::move(kinds))}),
       decodingInto<std::vector<GraphHit>>(std::move(done), [](Wire result) {
         if (result.isNull()) return std::vector<GraphHit>();
         WireList* list = result.as<WireList>();
         if (!list) throw GraphWireError("search hits are not a list");
         return decodeGraphHits(std::move(*list));
       }));
}

// Unlike the other calls, an answer of an unexpected shape gives nullopt instead of an error, just
// as null does when the worker has no model. The generation in the answer is the one to pass to
// dragNetwork and releaseNetwork.
void GraphWorker::network(const NetworkRequest& request, GraphCallback<NetworkAnswer> done) {
  call("network", Wire(encodeNetworkRequest(request)),
       decodingInto<NetworkAnswer>(std::move(done), [](Wire result) -> NetworkAnswer {
         WireList* list = result.as<WireList>();
         if (!list || list->size() != 2 || !(*list)[0].as<std::int64_t>() || !(*list)[1].as<WireList>())
           return std::nullopt;
         const std::int64_t generation = *(*list)[0].as<std::int64_t>();
         return std::make_pair(generation, decodeNetworkScene(std::move(*(*list)[1].as<WireList>())));
       }));
}

void GraphWorker::stopNetwork(GraphCallback<Nothing> done) {
  call("network-stop", Wire(), ignoringResult(std::move(done)));
}

// The worker ignores a drag for a replaced network or a node out of range, yet still replies with
// success, so done does not tell whether the node moved.
void GraphWorker::dragNetwork(std::int64_t generation, std::int64_t node, double x, double y,
                              GraphCallback<Nothing> done) {
  call("network-drag", Wire(WireList{Wire(generation), Wire(node), Wire(x), Wire(y)}),
       ignoringResult(std::move(done)));
}

void GraphWorker::releaseNetwork(std::int64_t generation, std::int64_t node, GraphCallback<Nothing> done) {
  call("network-release", Wire(WireList{Wire(generation), Wire(node)}), ignoringResult(std::move(done)));
}

// Without an index file the payload is null, which makes the worker clear its index edges;
// changedIds is then ignored. With one, changedIds lets the worker patch edges it has already
// loaded from the same path.
void GraphWorker::loadIndex(const std::optional<std::string>& indexFile,
                            const std::optional<StringList>& changedIds, GraphCallback<Nothing> done) {
  Wire payload;
  if (indexFile) payload = WireList{Wire(*indexFile), changedIds ? Wire(*changedIds) : Wire()};
  call("index", std::move(payload), ignoringResult(std::move(done)));
}

// --- The host ----------------------------------------------------------------------

GraphWorkerHost::GraphWorkerHost(EventLoop& loop, GraphWorkerLaunch launch)
    : loop_(loop), launch_(std::move(launch)) {}

// Callbacks of a start or timer still under way hold their own copy of alive_ and test it before
// touching this object.
GraphWorkerHost::~GraphWorkerHost() {
  *alive_ = false;
  cancelDrop();
  if (worker_) worker_->dispose();
}

void GraphWorkerHost::cancelDrop() {
  if (dropTimer_ != 0) loop_.cancelTimer(dropTimer_);
  dropTimer_ = 0;
}

void GraphWorkerHost::drop() {
  cancelDrop();
  if (worker_) worker_->dispose();
  worker_.reset();
  path_.clear();
  generation.reset();
}

// Tries the cheapest way first: the kept worker if it serves this path and is open, then a start
// under way for the same path, then a new start. With a kept worker, done runs before acquire
// returns.
void GraphWorkerHost::acquire(const std::string& vaultPath,
                              GraphCallback<std::shared_ptr<GraphWorker>> done) {
  cancelDrop();
  if (worker_ && (path_ != vaultPath || worker_->closed())) drop();
  if (worker_) {
    done(Outcome<std::shared_ptr<GraphWorker>>::success(worker_));
    return;
  }
  if (starting_ && starting_->path == vaultPath) {
    starting_->waiting.push_back(std::move(done));  // share the start under way
    return;
  }
  if (starting_) {
    // A start for another vault: its worker is disposed when it comes.
    for (auto& waiter : std::exchange(starting_->waiting, {}))
      failCallback(waiter, kGraphWorkerClosed);
  }
  generation.reset();
  auto pending = std::make_shared<PendingStart>();
  pending->path = vaultPath;
  pending->waiting.push_back(std::move(done));
  // Replacing starting_ is what marks an older start as superseded. If A is starting when B is
  // asked for, A's callback later finds B's entry here and disposes its own worker.
  starting_ = pending;
  ++starts_;
  GraphWorker::start(loop_, launch_,
                     [this, alive = alive_, pending](Outcome<std::shared_ptr<GraphWorker>> outcome) {
                       if (!*alive || starting_ != pending) {
                         if (outcome.ok()) outcome.get()->dispose();
                         return;
                       }
                       // Cleared, and worker_ set, before the waiters run, so a waiter that calls
                       // acquire again gets the kept worker. After a failure both are empty and
                       // the next acquire starts afresh.
                       starting_.reset();
                       if (outcome.ok()) {
                         worker_ = outcome.get();
                         path_ = pending->path;
                       }
                       for (auto& waiter : pending->waiting)
                         waiter(outcome);
                     });
}

// Does not start anything, and puts off the idle drop just when it has a worker to return.
std::shared_ptr<GraphWorker> GraphWorkerHost::kept(const std::string& vaultPath) {
  if (!worker_ || path_ != vaultPath) return nullptr;
  cancelDrop();
  return worker_;
}

// Starts the idle delay anew on each call; acquire, or kept with a match, within that time keeps
// the worker.
void GraphWorkerHost::release() {
  cancelDrop();
  dropTimer_ = loop_.postAfter(kGraphWorkerIdleDrop, [this, alive = alive_] {
    if (!*alive) return;
    // The timer has fired, so its id is forgotten before drop would try to cancel it.
    dropTimer_ = 0;
    drop();
  });
}

}  // namespace qavro::graph
