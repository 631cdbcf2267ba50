/*
 * Runs a worker thread whose loop answers index build, graph and history thinning requests under
 * two registered port names, and holds the callers' side of those names. startBackgroundInstance
 * blocks until both names are registered. From then on a message to the index build name reaches
 * serveIndexBuildMessage on the loop, which passes the work to startReporting instead of doing it
 * there. Results, failures and the end travel back through the reply port carried in the request.
 * The calling functions look the name up at each call and have an answer for its absence: a false
 * result, a failure or doing the work locally.
 */
#include "desktop_jobs/background_instance.h"

#include <future>
#include <system_error>

#include "vardle_domain/errors.h"
#include "vardle_worker/job_threads.h"

namespace qavro::jobs {

namespace {

using vardle::worker::EventLoop;
using vardle::worker::Outcome;
using vardle::worker::PortRegistry;
using vardle::worker::ReceivePort;

// The reports of a background thread in the messages of its port.
Json failureReport(const BackgroundPort&, const std::string& text) {
  return Json::array({Json(text), Json("")});
}
Json endReport(const BackgroundPort&) { return Json(); }
// The port parameter is unused except to choose the overload, so that startReporting can build the
// right message type for either kind of port.
graph::GraphMessage failureReport(const graph::GraphReplyPort&, const std::string& text) {
  return graph::WireList{graph::Wire(text), graph::Wire("")};
}
graph::GraphMessage endReport(const graph::GraphReplyPort&) { return nullptr; }

// Starts `body` on a thread of its own that reports its failure and its end
// to `reportTo`; `startFailure` goes there when no thread can be started.
template <typename Port, typename Message>
void startReporting(const BackgroundServices& services, const std::string& name, std::function<void()> body,
                    const Port& reportTo, const Message& startFailure) {
  // The port is captured by copy because the thread can outlive this call. The end report follows
  // a failure as well as a normal return: a body that throws "disk full" yields ["disk full", ""]
  // and then the end message.
  auto run = [body = std::move(body), reportTo] {
    try {
      body();
    } catch (const std::exception& failure) {
      reportTo.send(failureReport(reportTo, failure.what()));
    } catch (...) {
      reportTo.send(failureReport(reportTo, "Unknown failure"));
    }
    reportTo.send(endReport(reportTo));
  };
  // Only std::system_error, which the standard library throws when a thread cannot be created,
  // becomes `startFailure`. No end report follows it, since `run` never ran.
  try {
    if (services.startThread)
      services.startThread(name, std::move(run));
    else
      vardle::worker::JobThreads::process().start(std::move(run), name);
  } catch (const std::system_error&) {
    reportTo.send(startFailure);
  }
}

// An index build request: six values and its reply port.
constexpr std::size_t kIndexBuildElements = 7;

// Gives null when the element holds another type. The index itself is not checked, so callers
// compare the size first.
const BackgroundPort* portAt(const BackgroundRequest& message, std::size_t index) {
  return std::get_if<BackgroundPort>(&message[index]);
}

bool isGraphRequest(const BackgroundRequest& message) {
  if (message.size() != 2) return false;
  const Json* command = std::get_if<Json>(&message[0]);
  return command && *command == Json("graph") && std::get_if<graph::GraphReplyPort>(&message[1]);
}

// The count and the last element decide: with 7 elements the port must sit at index 6. The six
// values before it are not looked at here.
bool isIndexBuildRequest(const BackgroundRequest& message) {
  return message.size() == kIndexBuildElements && portAt(message, kIndexBuildElements - 1);
}

// Registers the instance's two names on its loop, replacing earlier
// registrations.
void registerPorts(EventLoop& loop, const BackgroundServices& services, PortRegistry& registry) {
  auto requests = std::make_shared<ReceivePort<BackgroundRequest>>(loop.executor());
  // The listener keeps its own copy of the services, as it runs long after the reference passed in
  // here may be gone.
  requests->listen(
      [services](BackgroundRequest message) { serveIndexBuildMessage(services, std::move(message)); });
  loop.adopt(requests);
  registry.remove(kIndexBuildPort);
  // A refused name becomes an exception, which startBackgroundInstance hands to its caller through
  // the promise.
  if (!registry.registerPort(kIndexBuildPort, requests->sendPort()))
    throw vardle::StateError("Background port name is taken: " + std::string(kIndexBuildPort));
  registry.remove(kHistoryThinningPort);
  if (!vault_worker::startHistoryThinningService(loop, registry, services.thinning))
    throw vardle::StateError("Background port name is taken: " + std::string(kHistoryThinningPort));
}

}  // namespace

// The two request forms cannot overlap, as one has 2 elements and the other 7. A message of
// neither form is dropped without a reply.
void serveIndexBuildMessage(const BackgroundServices& services, BackgroundRequest message) {
  if (isGraphRequest(message)) {
    const graph::GraphReplyPort port = std::get<graph::GraphReplyPort>(message[1]);
    if (!services.graphWorker) {
      // Null is also the graph port's end report, so to the receiver a missing graph worker looks
      // like one that ended at once.
      port.send(nullptr);
      return;
    }
    startReporting(
        services, "graph", [serve = services.graphWorker, port] { serve(port); }, port,
        graph::GraphMessage(nullptr));
  } else if (isIndexBuildRequest(message)) {
    // Copied out before `message` is moved into the closure below; portAt points into the message
    // and must not be used after that move.
    const BackgroundPort replyTo = *portAt(message, kIndexBuildElements - 1);
    // Sent in both cases where no build runs: no index build service is set, or no thread could be
    // started. Its three elements set it apart from the two of a failure report.
    const Json startFailure = Json::array({Json("error"), Json("spawn"), Json()});
    if (!services.indexBuild) {
      replyTo.send(startFailure);
      return;
    }
    startReporting(
        services, "index-build",
        [serve = services.indexBuild, message = std::move(message)] { serve(message); }, replyTo,
        startFailure);
  }
}

// True means that the request was sent, not that a worker runs: a failed start arrives later as
// null on `reply`.
bool startGraphWorkerThroughInstance(const graph::GraphReplyPort& reply, PortRegistry& registry) {
  const auto port = registry.lookup<BackgroundRequest>(kIndexBuildPort);
  return port && port->send(BackgroundRequest{Json("graph"), reply});
}

BackgroundInstance::~BackgroundInstance() { stop(); }

// The stop request comes before the join, which would otherwise wait for a loop that nobody has
// told to end. Resetting the worker makes a second call return at once, as when the destructor
// follows an explicit stop.
void BackgroundInstance::stop() {
  if (!worker_) return;
  worker_->requestStop();
  worker_->join();
  worker_.reset();
}

std::unique_ptr<BackgroundInstance> startBackgroundInstance(BackgroundServices services,
                                                            PortRegistry& registry) {
  auto registered = std::make_shared<std::promise<void>>();
  std::future<void> ready = registered->get_future();
  std::unique_ptr<BackgroundInstance> instance(new BackgroundInstance());
  instance->worker_ = std::make_unique<vardle::worker::Worker>(
      [services = std::move(services), &registry, registered](EventLoop& loop) {
        try {
          registerPorts(loop, services, registry);
          registered->set_value();
        } catch (...) {
          // Stored before the rethrow so that the caller blocked in ready.get() receives the
          // registration error itself.
          registered->set_exception(std::current_exception());
          throw;
        }
      });
  // Waits for the registration on the worker thread, so a lookup after this function returns can
  // find both names. A registration error is rethrown here, and the instance is then destroyed,
  // which stops its worker.
  ready.get();
  return instance;
}

void historyThinningOffHeap(EventLoop& loop, const std::string& mode, const std::string& vaultPath,
                            const std::string& localStatePath, const std::string& replicaId,
                            const Json& extra, std::function<void(Json)> done, PortRegistry& registry) {
  if (const auto port = registry.lookup<vault_worker::ThinningRequest>(kHistoryThinningPort)) {
    try {
      // `done` is copied here and moved only in the last call, because the fallback still needs it
      // if this one throws StateError.
      vault_worker::requestHistoryThinning(loop, port, mode, vaultPath, localStatePath, replicaId, extra,
                                           done, vault_worker::kThinningReplyTimeLimit,
                                           realThinningSources());
      return;
    } catch (const vardle::StateError&) {
      // The instance ended since the lookup: the work is done here instead.
    }
  }
  vault_worker::requestHistoryThinning(loop, std::nullopt, mode, vaultPath, localStatePath, replicaId, extra,
                                       std::move(done), vault_worker::kThinningReplyTimeLimit,
                                       realThinningSources());
}

void requestIndexBuild(EventLoop& loop, BackgroundRequest elements, std::function<void(Outcome<Json>)> done,
                       vardle::worker::Duration timeLimit, PortRegistry& registry) {
  // The reply port, the timer and `done` live together until the first of
  // reply and time limit.
  struct Pending {
    explicit Pending(vardle::worker::Executor loop) : replies(std::move(loop)) {}
    ReceivePort<Json> replies;
    // Empty once an outcome was delivered; finish uses this as its mark that the request is over.
    std::function<void(Outcome<Json>)> done;
    vardle::worker::TimerId timer = 0;
  };
  auto pending = std::make_shared<Pending>(loop.executor());
  pending->done = std::move(done);
  // The first outcome wins. With a limit of 5 seconds and a reply after 2, the reply closes the
  // port, cancels the timer and calls `done`; any later call returns at the first line.
  const auto finish = [&loop](const std::shared_ptr<Pending>& state, Outcome<Json> outcome) {
    if (!state->done) return;
    state->replies.close();
    loop.cancelTimer(state->timer);
    auto call = std::move(state->done);
    // Cleared explicitly because a moved-from std::function has an unspecified state, and before
    // the call so that a nested finish does nothing.
    state->done = nullptr;
    call(std::move(outcome));
  };
  const auto fail = [](const char* message) {
    return Outcome<Json>::failure(std::make_exception_ptr(vardle::StateError(message)));
  };

  // The listener is stored inside Pending's own port, so a shared pointer in it would form a cycle
  // and keep Pending alive for good.
  const std::weak_ptr<Pending> weak = pending;
  pending->replies.listen([weak, finish](Json reply) {
    if (auto state = weak.lock()) finish(state, Outcome<Json>::success(std::move(reply)));
  });
  // The reply port must come last: isIndexBuildRequest expects it at index 6, after the six values
  // the caller supplies.
  elements.emplace_back(pending->replies.sendPort());
  const auto port = registry.lookup<BackgroundRequest>(kIndexBuildPort);
  if (!port || !port->send(std::move(elements))) {
    // Posted instead of called directly, so that `done` does not run before this function has
    // returned.
    loop.post([pending, finish, fail] { finish(pending, fail(kIndexBuildNotRunning)); });
    return;
  }
  // The timer's closure holds the shared pointer that keeps Pending, and with it the reply port,
  // alive during the wait.
  pending->timer =
      loop.postAfter(timeLimit, [pending, finish, fail] { finish(pending, fail(kIndexBuildNoAnswer)); });
}

}  // namespace qavro::jobs
