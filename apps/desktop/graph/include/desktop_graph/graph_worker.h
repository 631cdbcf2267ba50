#pragma once

// The graph worker: a thread with its own memory that holds the workspace
// graph of one vault and answers the graph views by messages, and its
// client on the user-interface thread.
//
// Ports. The worker's start argument is its client's reply port. It sends
// {control port, facts port} there first, then every reply and event:
//   requests on control  [id, command, payload]
//   replies               [id, true, result] / [id, false, error type name]
//   events                ["rebuilt", facts generation or null, nodes, edges,
//                          milliseconds, index loaded, structural]
//                         ["facts-stale"]
//                         ["network-frame", network generation, Float32 x,y
//                          pairs (moved, not copied), settled]
// The facts port takes the vault worker's graph facts messages directly
// (graph_facts.h). Commands: "close" (no reply; the worker ends), "index",
// "scene", "local", "network", "network-stop", "network-drag",
// "network-release", "search", "details". Unknown commands fail with
// StateError "Unknown graph command"; payloads of the wrong shape with
// StateError "Pattern matching error"; a control message that is not
// [integer id, text command, payload] is answered [id, false, "FormatError"]
// when it starts with an integer id and is dropped otherwise; malformed facts
// messages change nothing. The worker goes on in every case.
//
// The live network runs in pump slices of at most 24 ms on the worker
// loop's clock, each followed by one frame; messages waiting on the ports
// run between slices, so a drag takes effect at the next slice.
//
// Threads: `serveGraphWorker` sets the worker up on its loop; everything of
// the worker then runs on that loop. `GraphWorker` and `GraphWorkerHost`
// belong to the user-interface loop they were made on.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "desktop_graph/graph_records.h"
#include "desktop_graph/index_edges.h"
#include "desktop_graph/wire.h"
#include "vardle_domain/errors.h"
#include "vardle_worker/event_loop.h"
#include "vardle_worker/outcome.h"
#include "vardle_worker/ports.h"
#include "vardle_worker/worker.h"

namespace qavro::graph {

using GraphPort = vardle::worker::SendPort<WireList>;

struct GraphWorkerPorts {
  GraphPort control;
  GraphPort facts;
  friend bool operator==(const GraphWorkerPorts&, const GraphWorkerPorts&) = default;
};

// What the worker sends its client: its ports first, then replies and
// events; null when the worker ended (the exit notification).
using GraphMessage = std::variant<std::nullptr_t, GraphWorkerPorts, WireList>;
using GraphReplyPort = vardle::worker::SendPort<GraphMessage>;

inline constexpr char kGraphWorkerClosed[] = "Graph worker closed";
inline constexpr char kGraphWorkerNotStarted[] = "Graph worker did not start";
inline constexpr char kUnknownGraphCommand[] = "Unknown graph command";
inline constexpr char kPatternMatchingError[] = "Pattern matching error";
inline constexpr auto kGraphPumpSlice = std::chrono::milliseconds(24);
inline constexpr auto kGraphWorkerStartLimit = std::chrono::seconds(20);
inline constexpr auto kGraphWorkerIdleDrop = std::chrono::seconds(180);

class TimeoutError : public vardle::Error {
 public:
  using vardle::Error::Error;
  std::string_view typeName() const noexcept override { return "TimeoutError"; }
};

// --- The worker ----------------------------------------------------------------

// Opens the control and facts ports on `loop`, sends them to `reply` and
// serves them on the loop until "close" or until `reply` is dead (then the
// loop is asked to stop). The index file is read through `relations`.
void serveGraphWorker(vardle::worker::EventLoop& loop, GraphReplyPort reply, IndexRelations relations);

// A graph worker on the calling thread until it ends: its own loop on the
// system clock, served as above. The background instance runs this.
void runGraphWorker(GraphReplyPort reply, IndexRelations relations);

// Graph workers whose state exists in this process now.
int graphWorkersAlive() noexcept;

// --- The client -------------------------------------------------------------------

struct GraphRebuilt {
  std::int64_t nodes = 0;
  std::int64_t edges = 0;
  bool indexLoaded = false;
  friend bool operator==(const GraphRebuilt&, const GraphRebuilt&) = default;
};
struct GraphFactsStale {
  friend bool operator==(const GraphFactsStale&, const GraphFactsStale&) = default;
};
struct NetworkFrame {
  std::int64_t generation = 0;
  Float32List positions;
  bool settled = false;
};
using GraphWorkerEvent = std::variant<GraphRebuilt, GraphFactsStale, NetworkFrame>;

// How a client gets its worker started.
struct GraphWorkerLaunch {
  // Sends ["graph", reply] to the background instance; false when none is
  // registered (or it did not take the message). Empty: never.
  std::function<bool(const GraphReplyPort& reply)> throughInstance;
  // For a worker on a thread of this process, named "graph".
  IndexRelations relations;
};

template <typename T>
using GraphCallback = std::function<void(vardle::worker::Outcome<T>)>;

class GraphWorker : public std::enable_shared_from_this<GraphWorker> {
 public:
  using Nothing = vardle::worker::Nothing;
  using NetworkAnswer = std::optional<std::pair<std::int64_t, NetworkScene>>;

  // Starts a worker (through the background instance when it takes the
  // request, else on a thread of its own) and calls `done` on `loop` once
  // with the open client, or with TimeoutError when the ports did not come
  // within 20 s on the loop's clock, or StateError kGraphWorkerNotStarted
  // when something else came first.
  static void start(vardle::worker::EventLoop& loop, const GraphWorkerLaunch& launch,
                    GraphCallback<std::shared_ptr<GraphWorker>> done);
  ~GraphWorker();

  // Requests; `done` runs on the loop with the decoded answer, or fails with
  // StateError (the worker's error type name, or kGraphWorkerClosed).
  void scene(const GraphRequest& request, GraphCallback<GraphScene> done);
  void local(const LocalGraphRequest& request, GraphCallback<GraphScene> done);
  void details(const std::string& id, GraphCallback<std::optional<GraphNodeDetails>> done);
  void search(const std::string& query, const std::set<std::int64_t>& hiddenKinds,
              GraphCallback<std::vector<GraphHit>> done);
  void network(const NetworkRequest& request, GraphCallback<NetworkAnswer> done);
  void stopNetwork(GraphCallback<Nothing> done = {});
  void dragNetwork(std::int64_t generation, std::int64_t node, double x, double y,
                   GraphCallback<Nothing> done = {});
  void releaseNetwork(std::int64_t generation, std::int64_t node, GraphCallback<Nothing> done = {});
  void loadIndex(const std::optional<std::string>& indexFile, const std::optional<StringList>& changedIds,
                 GraphCallback<Nothing> done = {});
  // A raw request, for protocol checks.
  void call(std::string command, Wire payload, GraphCallback<Wire> done);

  // Listeners of the events, called on the loop in arrival order.
  int listen(std::function<void(const GraphWorkerEvent&)> listener);
  void unlisten(int token);

  // The port the vault worker sends graph facts to.
  const GraphPort& factsPort() const noexcept { return ports_.facts; }
  bool closed() const noexcept { return closed_; }
  const std::optional<GraphRebuilt>& lastRebuilt() const noexcept { return lastRebuilt_; }

  // Ends the worker ("close", and a stop from outside when this client
  // started it); pending calls fail with kGraphWorkerClosed. Idempotent.
  void dispose();

 private:
  struct Starting;
  GraphWorker() = default;
  void onMessage(GraphMessage message);
  void fail();
  void stopHandle();
  void emit(const GraphWorkerEvent& event);

  GraphWorkerPorts ports_;
  std::unique_ptr<vardle::worker::ReceivePort<GraphMessage>> receive_;
  std::shared_ptr<vardle::worker::Worker> handle_;
  std::map<std::int64_t, GraphCallback<Wire>> pending_;
  std::map<int, std::function<void(const GraphWorkerEvent&)>> listeners_;
  int nextListener_ = 0;
  std::int64_t nextId_ = 0;
  bool closed_ = false;
  std::optional<GraphRebuilt> lastRebuilt_;
};

// Keeps at most one graph worker, bound to one vault folder, and drops it
// 180 s after the graph section released it. Two acquires while one start is
// under way share that start.
class GraphWorkerHost {
 public:
  GraphWorkerHost(vardle::worker::EventLoop& loop, GraphWorkerLaunch launch);
  ~GraphWorkerHost();
  GraphWorkerHost(const GraphWorkerHost&) = delete;
  GraphWorkerHost& operator=(const GraphWorkerHost&) = delete;

  // The worker of `vaultPath`, started when needed (a kept worker of another
  // vault is disposed first); `done` runs on the loop.
  void acquire(const std::string& vaultPath, GraphCallback<std::shared_ptr<GraphWorker>> done);
  // The kept worker of `vaultPath` (cancelling a pending drop), else null.
  std::shared_ptr<GraphWorker> kept(const std::string& vaultPath);
  // Arms the drop for 180 s from now.
  void release();

  // The facts generation last delivered to the kept worker; none: the next
  // facts must be whole.
  std::optional<std::int64_t> generation;

  // Starts made since this host was built.
  int starts() const noexcept { return starts_; }

 private:
  void drop();
  void cancelDrop();

  vardle::worker::EventLoop& loop_;
  GraphWorkerLaunch launch_;
  std::shared_ptr<GraphWorker> worker_;
  std::string path_;
  vardle::worker::TimerId dropTimer_ = 0;
  // The start under way: its path and who waits for it.
  struct PendingStart {
    std::string path;
    std::vector<GraphCallback<std::shared_ptr<GraphWorker>>> waiting;
  };
  std::shared_ptr<PendingStart> starting_;
  int starts_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qavro::graph
