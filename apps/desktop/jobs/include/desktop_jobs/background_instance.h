#pragma once

// The background instance: the service thread that full index builds, graph
// layout workers and history thinning run under, away from the memory of the
// user-interface side. It registers two process-wide port names and starts
// one fresh thread per request on them:
//
//   "qavro.index-build"
//     ["graph", port]                   exactly two elements, the second a
//                                       graph reply port: the graph worker
//                                       serves that port (its thread is
//                                       named "graph"). Start failure: null
//                                       to the port.
//     [six elements..., reply port]     exactly seven elements, the
//                                       seventh a port: one index build
//                                       request (vault path, index folder,
//                                       cancel marker path, progress port,
//                                       in-place allowed, graph cache
//                                       folder). Start failure: ["error",
//                                       "spawn", null] to the reply port.
//   "qavro.history-thinning"            vault_worker::ThinningRequest (five
//                                       elements and a reply port), served
//                                       by startHistoryThinningService. Start
//                                       failure: {"status": "error", "type":
//                                       "spawn"}.
//
// Any other message is ignored: its requester is not answered (requesters
// carry a time limit, below). A started thread reports to its port, besides
// its regular answers, [failure text, stack text] when it ends by a failure
// (the stack text is empty: C++ keeps none), and null when it ends.
//
// A service this build does not have (the search index and the graph
// engine join later) counts as a thread that could not be started: the
// requester gets its row's start-failure message at once.
//
// The user-interface side looks the names up at every use (`PortRegistry`
// drops a port whose instance ended) and, where a name is not registered,
// does the work on a one-shot thread of its own.
//
// Threads: `startBackgroundInstance` and `BackgroundInstance::stop` from any
// thread but the instance's own; the listeners run on the instance's thread
// and only start threads, never wait for them.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop_graph/graph_worker.h"
#include "desktop_vault_worker/history_thinning_requests.h"
#include "vardle_domain/json.h"
#include "vardle_worker/event_loop.h"
#include "vardle_worker/outcome.h"
#include "vardle_worker/port_registry.h"
#include "vardle_worker/ports.h"
#include "vardle_worker/worker.h"

namespace qavro::jobs {

using vardle::Json;

inline constexpr std::string_view kIndexBuildPort = "qavro.index-build";
using vault_worker::kHistoryThinningPort;

inline constexpr char kIndexBuildNotRunning[] = "Index build service is not running";
inline constexpr char kIndexBuildNoAnswer[] = "Index build service did not answer";
// An index build of a large vault takes minutes; no answer within this time
// means the request was lost.
inline constexpr std::chrono::hours kIndexBuildReplyTimeLimit{2};

// Where a background thread reports.
using BackgroundPort = vardle::worker::SendPort<Json>;
// One element of a request on "qavro.index-build": a plain value, a port, or
// the reply port of a graph worker's client.
using BackgroundElement = std::variant<Json, BackgroundPort, graph::GraphReplyPort>;
using BackgroundRequest = std::vector<BackgroundElement>;
using BackgroundRequestPort = vardle::worker::SendPort<BackgroundRequest>;

// History thinning on the real folders of the vault and the device.
inline vardle::history_thinning::ThinningSources realThinningSources() {
  return {.fileSystem = vardle::FileSystem::posix()};
}

struct BackgroundServices {
  // Serves the graph worker on `port` until it ends; empty when this build
  // has none.
  std::function<void(graph::GraphReplyPort port)> graphWorker;
  // Serves one index build request (six elements, the last the reply port);
  // empty when this build has none.
  std::function<void(const BackgroundRequest& request)> indexBuild;
  // Where history thinning reads and writes: the real folders unless a test
  // names another file system.
  vardle::history_thinning::ThinningSources thinning = realThinningSources();
  // Starts `body` on a thread of its own named `name` (at most 15
  // characters); std::system_error when none can be started. Empty: a job
  // thread of the process (vardle_worker/job_threads.h).
  std::function<void(const std::string& name, std::function<void()> body)> startThread;
};

class BackgroundInstance {
 public:
  ~BackgroundInstance();
  BackgroundInstance(const BackgroundInstance&) = delete;
  BackgroundInstance& operator=(const BackgroundInstance&) = delete;

  // Ends the instance: its thread finishes its current message and is
  // joined; both names then lead nowhere (the registry forgets dead ports).
  // Threads already started run on to their end. Idempotent.
  void stop();

 private:
  friend std::unique_ptr<BackgroundInstance> startBackgroundInstance(BackgroundServices,
                                                                     vardle::worker::PortRegistry&);
  BackgroundInstance() = default;
  std::unique_ptr<vardle::worker::Worker> worker_;
};

// Starts the background instance on a thread of its own and returns once both
// names are registered; earlier registrations of the names are replaced.
// std::system_error when the thread cannot be started; a failure of the
// registration ends the thread and is raised here.
std::unique_ptr<BackgroundInstance> startBackgroundInstance(
    BackgroundServices services = {},
    vardle::worker::PortRegistry& registry = vardle::worker::PortRegistry::process());

// The instance's handling of one message on "qavro.index-build", on the
// calling thread; for the instance's loop and for tests.
void serveIndexBuildMessage(const BackgroundServices& services, BackgroundRequest message);

// --- The user-interface side -----------------------------------------------------

// Sends ["graph", reply] to "qavro.index-build"; false when the name is not
// registered or its port does not take the message (the caller then starts
// the graph worker itself).
bool startGraphWorkerThroughInstance(
    const graph::GraphReplyPort& reply,
    vardle::worker::PortRegistry& registry = vardle::worker::PortRegistry::process());

// History thinning off the user-interface side: through "qavro.history-
// thinning" when it is registered, otherwise on a one-shot thread of this
// instance. `done` gets the reply map on `loop` (see
// vault_worker::requestHistoryThinning for its forms; a failure of the local
// run answers {"status": "error", "type": <its type name>}). `extra` is the
// retention in days for "run", the replica to retire for "retire".
void historyThinningOffHeap(vardle::worker::EventLoop& loop, const std::string& mode,
                            const std::string& vaultPath, const std::string& localStatePath,
                            const std::string& replicaId, const Json& extra, std::function<void(Json)> done,
                            vardle::worker::PortRegistry& registry = vardle::worker::PortRegistry::process());

// Sends the six elements of an index build request with a fresh reply port
// to "qavro.index-build" and calls `done` on `loop` with the first message on
// that port, whatever its shape (the reader decides what a crash is). Fails
// `done` with StateError kIndexBuildNotRunning when the name is not
// registered or its port does not take the request, and with StateError
// kIndexBuildNoAnswer when nothing came within `timeLimit` on the loop's
// clock. `done` is called once.
void requestIndexBuild(vardle::worker::EventLoop& loop, BackgroundRequest elements,
                       std::function<void(vardle::worker::Outcome<Json>)> done,
                       vardle::worker::Duration timeLimit = kIndexBuildReplyTimeLimit,
                       vardle::worker::PortRegistry& registry = vardle::worker::PortRegistry::process());

}  // namespace qavro::jobs
