// The graph worker's side of the protocol: its ports, every command, the
// rebuild rules and the network pump.

#include <chrono>
#include <filesystem>

#include "desktop_graph/graph_facts.h"
#include "desktop_graph/graph_worker.h"
#include "desktop_graph/network_graph.h"
#include "desktop_graph/workspace_graph.h"

namespace qavro::graph {

namespace {

using vardle::worker::EventLoop;
using vardle::worker::ReceivePort;

// Atomic because workers are created and destroyed on their own threads while graphWorkersAlive
// may be read from another.
std::atomic<int> liveGraphWorkers{0};

// Inside a command the throw ends in onControl, which answers the request with the exception's
// type name.
[[noreturn]] void patternMismatch() { throw vardle::StateError(kPatternMatchingError); }

// Moves the list out, so the caller's value must not be read again.
WireList listOrMismatch(Wire& value) {
  WireList* list = value.as<WireList>();
  if (!list) patternMismatch();
  return std::move(*list);
}

std::int64_t intOrMismatch(const Wire& value) {
  const auto* number = value.as<std::int64_t>();
  if (!number) patternMismatch();
  return *number;
}

// Accepts an integer where a double is expected, so a coordinate sent as 3 is read as 3.0.
double numberOrMismatch(const Wire& value) {
  if (const auto* number = value.as<std::int64_t>()) return double(*number);
  if (const auto* number = value.as<double>()) return *number;
  patternMismatch();
}

// Takes either a list of integers or a packed 32-bit column. Duplicates collapse, so [2, 2, 5]
// gives {2, 5}, and a negative kind rejects the whole value.
std::set<std::int64_t> kindsOrMismatch(const Wire& value) {
  std::set<std::int64_t> kinds;
  if (const auto* list = value.as<WireList>()) {
    for (const Wire& entry : *list)
      kinds.insert(intOrMismatch(entry));
  } else if (const auto* column = value.as<Int32List>()) {
    kinds.insert(column->begin(), column->end());
  } else {
    patternMismatch();
  }
  for (const std::int64_t k : kinds)
    if (k < 0) patternMismatch();
  return kinds;
}

// Holds the facts, the index edges, the model built from both and the running network. Commands,
// facts and pump slices all run as tasks of one loop, which is why nothing here is locked.
class GraphWorkerState {
 public:
  GraphWorkerState(EventLoop& loop, GraphReplyPort reply, IndexRelations relations)
      : loop_(loop),
        reply_(std::move(reply)),
        relations_(std::move(relations)),
        control_(loop.executor()),
        facts_(loop.executor()) {
    ++liveGraphWorkers;
  }
  ~GraphWorkerState() { --liveGraphWorkers; }
  GraphWorkerState(const GraphWorkerState&) = delete;
  GraphWorkerState& operator=(const GraphWorkerState&) = delete;

  void open(const std::shared_ptr<GraphWorkerState>& self) {
    const std::weak_ptr<GraphWorkerState> weak = self;
    // The ports must be the first message, because the client treats any other first message as a
    // failed start.
    send(GraphWorkerPorts{control_.sendPort(), facts_.sendPort()});
    // The state owns both ports, so their listeners hold it weakly to avoid a cycle.
    control_.listen([weak](WireList message) {
      if (auto state = weak.lock()) state->onControl(std::move(message));
    });
    facts_.listen([weak](WireList message) {
      if (auto state = weak.lock()) state->onFacts(std::move(message));
    });
  }

 private:
  // --- Sending ---
  void send(GraphMessage message) {
    // A failed send ends the worker: the ports close and the loop is asked to stop.
    if (!reply_.send(std::move(message))) close();  // nobody listens any more
  }
  void close() {
    control_.close();
    facts_.close();
    loop_.requestStop();
  }
  double millisecondsSince(vardle::worker::TimePoint started) const {
    return std::chrono::duration<double, std::milli>(loop_.now() - started).count();
  }
  // Needs model_ to be set. The order of the entries must match isRebuilt in the client, and the
  // milliseconds are cut to a whole number, so 12.9 is sent as 12. structural is false when just
  // labels were patched.
  void sendRebuilt(double milliseconds, bool structural) {
    const GraphFacts* facts = store_.facts();
    send(WireList{"rebuilt", facts ? Wire(facts->generation) : Wire(), Wire(model_->nodeCount() - 4),
                  Wire(model_->edgeCount()), Wire(std::int64_t(milliseconds)), Wire(indexLoaded_),
                  Wire(structural)});
  }

  // --- Control port ---
  void onControl(WireList message) {
    // For example, [7, "scene"] has an id but lacks a payload and is answered with [7, false,
    // "FormatError"], while ["scene"] names no id and is dropped.
    const std::int64_t* id = message.empty() ? nullptr : message[0].as<std::int64_t>();
    if (message.size() != 3 || !id || !message[1].as<std::string>()) {
      // Not a request: answer it when it names one, else drop it.
      if (id) send(WireList{Wire(*id), false, "FormatError"});
      return;
    }
    const std::int64_t requestId = *id;
    const std::string command = *message[1].as<std::string>();
    if (command == "close") {
      close();
      return;
    }
    // Whatever a command throws is turned into a failure reply, so the caller is not left waiting
    // and the loop goes on.
    try {
      Wire result = run(command, std::move(message[2]));
      send(WireList{Wire(requestId), true, std::move(result)});
    } catch (...) {
      send(WireList{Wire(requestId), false, vardle::typeNameOf(std::current_exception())});
    }
  }

  // Payloads are decoded before the model is looked at, so a malformed request fails even when no
  // facts have arrived. A well-formed query without a model gets null, or an empty list for
  // "search".
  Wire run(const std::string& command, Wire payload) {
    if (command == "index") return indexCommand(std::move(payload));
    if (command == "scene") {
      GraphRequest request = decodeGraphRequest(listOrMismatch(payload));
      if (!model_) return Wire();
      return Wire(encodeGraphScene(model_->scene(request)));
    }
    if (command == "local") {
      LocalGraphRequest request = decodeLocalRequest(listOrMismatch(payload));
      if (!model_) return Wire();
      return Wire(encodeGraphScene(model_->localScene(request)));
    }
    if (command == "network") return networkCommand(std::move(payload));
    if (command == "network-stop") {
      stopNetwork();
      return Wire();
    }
    if (command == "network-drag") {
      const WireList* list = payload.as<WireList>();
      if (!list || list->size() != 4) patternMismatch();
      const std::int64_t generation = intOrMismatch((*list)[0]), node = intOrMismatch((*list)[1]);
      const double x = numberOrMismatch((*list)[2]), y = numberOrMismatch((*list)[3]);
      // holds also bounds node by the simulation's count, which makes the narrowing to int
      // lossless. The pump is started again because it ends once the network has settled.
      if (holds(generation, node)) {
        network_->simulation.pin(int(node), x, y);
        startPump();
      }
      return Wire();
    }
    if (command == "network-release") {
      const WireList* list = payload.as<WireList>();
      if (!list || list->size() != 2) patternMismatch();
      const std::int64_t generation = intOrMismatch((*list)[0]), node = intOrMismatch((*list)[1]);
      if (holds(generation, node)) {
        network_->simulation.release(int(node));
        startPump();
      }
      return Wire();
    }
    if (command == "search") {
      const WireList* list = payload.as<WireList>();
      if (!list || list->size() != 2 || !(*list)[0].as<std::string>()) patternMismatch();
      const std::set<std::int64_t> hidden = kindsOrMismatch((*list)[1]);
      if (!model_) return Wire(WireList{});
      return Wire(encodeGraphHits(model_->search(*(*list)[0].as<std::string>(), hidden)));
    }
    if (command == "details") {
      const std::string* id = payload.as<std::string>();
      if (!id) patternMismatch();
      if (!model_) return Wire();
      const auto details = model_->details(*id);
      return details ? Wire(encodeGraphDetails(*details)) : Wire();
    }
    throw vardle::StateError(kUnknownGraphCommand);
  }

  // --- Index edges ---
  Wire indexCommand(Wire payload) {
    std::optional<std::string> path;
    std::optional<StringList> changed;
    if (!payload.isNull()) {
      WireList* list = payload.as<WireList>();
      if (!list || list->size() != 2) patternMismatch();
      if (const auto* text = (*list)[0].as<std::string>())
        path = *text;
      else if (!(*list)[0].isNull())
        patternMismatch();
      if (auto* ids = (*list)[1].as<StringList>()) {
        changed = std::move(*ids);
      } else if (auto* entries = (*list)[1].as<WireList>()) {
        changed.emplace();
        for (Wire& entry : *entries) {
          auto* text = entry.as<std::string>();
          if (!text) patternMismatch();
          changed->push_back(std::move(*text));
        }
      } else if (!(*list)[1].isNull()) {
        patternMismatch();
      }
    }
    // No path means no index: the waiting path is forgotten too, or the next facts would load it
    // again.
    if (!path) {
      pendingPath_.reset();
      loadedPath_.reset();
      indexEdges_ = IndexEdges::empty();
      indexLoaded_ = false;
      rebuild();
      return Wire();
    }
    // Reading edges needs the model's ids, so the path waits for the first facts. The changed ids
    // are not kept, since onFacts reads the index in full; a later path replaces a waiting one.
    if (!model_) {
      pendingPath_ = std::move(path);
      return Wire();
    }
    readIndex(*path, changed ? &*changed : nullptr);
    return Wire();
  }

  void readIndex(const std::string& path, const StringList* changed) {
    // A patch builds on indexEdges_, so it applies just when those edges came from this same path.
    // If the patch leaves the edges unchanged, the model and the running network stay as they are.
    if (changed && loadedPath_ == path) {
      try {
        PatchedIndexEdges patched =
            patchIndexEdges(relations_, path, model_->ids(), model_->indexOf(), indexEdges_, *changed);
        indexEdges_ = std::move(patched.edges);
        if (patched.changed) rebuild();
        return;
      } catch (...) {
        // read it in full below
      }
    }
    // Forgotten before reading and set again after success, so a read that throws leaves no path
    // to patch against and the next index command reads in full.
    loadedPath_.reset();
    indexEdges_ = IndexEdges::empty();
    indexEdges_ = readIndexEdges(relations_, path, model_->ids(), model_->indexOf());
    loadedPath_ = path;
    indexLoaded_ = true;
    rebuild();
  }

  // --- Facts port ---
  void onFacts(WireList message) {
    // A GraphWireError ends the handling here, so a waiting path is not tried on the strength of a
    // malformed message.
    try {
      takeFacts(std::move(message));
    } catch (const GraphWireError&) {
      return;  // a malformed message changes nothing
    }
    if (pendingPath_ && model_) {
      const std::string path = std::move(*pendingPath_);
      // Cleared before the read, so a failing index is not retried with each facts message. No
      // request is left to answer, as the index command was answered when the path was put aside.
      pendingPath_.reset();
      try {
        readIndex(path, nullptr);
      } catch (...) {
        loadedPath_.reset();
        indexEdges_ = IndexEdges::empty();
      }
    }
  }

  // Tells three shapes apart by the first entry: "delta" changes the stored facts, another text
  // tag is a part for the collector, and a list with no tag is a complete set of facts.
  void takeFacts(WireList message) {
    const std::string* tag = message.empty() ? nullptr : message[0].as<std::string>();
    if (tag && *tag == "delta") {
      std::optional<GraphFactsDelta> delta = GraphFactsDelta::decode(std::move(message));
      std::optional<GraphFactsChange> change = delta ? store_.apply(std::move(*delta)) : std::nullopt;
      if (!change) {
        // Covers a delta that cannot be decoded and one the store refuses; the client passes this
        // on to its listeners as GraphFactsStale.
        send(WireList{"facts-stale"});
        return;
      }
      takeChange(*change);
    } else if (tag) {
      std::optional<GraphFacts> whole = collector_.add(std::move(message));
      // Nothing to take yet: the collector has not returned a whole set.
      if (!whole) return;
      takeChange(store_.replace(std::move(*whole)));
    } else {
      takeChange(store_.replace(decodeGraphFacts(std::move(message))));
    }
  }

  // Picks the least work for the change. Unchanged facts are skipped and label changes patched in
  // place, which leaves a running network and its generation alone. Both shortcuts need a model,
  // so the first facts lead to a full build.
  void takeChange(GraphFactsChange change) {
    if (model_ && change == GraphFactsChange::none) return;
    if (model_ && change == GraphFactsChange::labels) {
      const auto started = loop_.now();
      model_->patchLabels(*store_.facts(), store_.labelChanges());
      sendRebuilt(millisecondsSince(started), false);
      return;
    }
    if (loadedPath_ && !store_.addedIds().empty()) {
      try {
        // The ids come from the new facts, because model_ still holds the graph from before this
        // change.
        const auto ids = graphIdsOf(*store_.facts());
        const IdIndex index = idIndexOf(*ids);
        indexEdges_ =
            patchIndexEdges(relations_, *loadedPath_, ids, index, indexEdges_, store_.addedIds(), true).edges;
      } catch (...) {
        // The edges held so far stay in use for the rebuild below, but with the path forgotten the
        // next index command reads in full.
        loadedPath_.reset();
      }
    }
    rebuild();
  }

  void rebuild() {
    const GraphFacts* facts = store_.facts();
    if (!facts) return;
    const auto started = loop_.now();
    // The old model is released before the new one is built, so the two are not held in memory
    // together.
    model_.reset();
    stopNetwork();
    model_ = WorkspaceGraph::build(*facts, indexEdges_);
    sendRebuilt(millisecondsSince(started), true);
  }

  // --- The network ---
  Wire networkCommand(Wire payload) {
    const NetworkRequest request = decodeNetworkRequest(listOrMismatch(payload));
    // Runs before the new network is made, so that saved_ holds the positions of the one being
    // replaced and request.resume can continue from them.
    stopNetwork();
    if (!model_) return Wire();
    network_.emplace(
        network_graph::networkOf(*model_, request, request.resume && saved_ ? &*saved_ : nullptr));
    // The reply gets a full copy. The kept scene then drops its labels and subtypes, but must keep
    // the ids and links that stopNetwork saves.
    NetworkScene scene = network_->scene;
    network_->scene.labels.clear();
    network_->scene.subtypes.clear();
    // The pump is posted to the loop, so the reply carrying the generation is sent before the
    // first frame of this network.
    startPump();
    return Wire(WireList{Wire(networkGeneration_), Wire(encodeNetworkScene(std::move(scene)))});
  }

  bool holds(std::int64_t generation, std::int64_t node) const {
    return network_ && generation == networkGeneration_ && node >= 0 && node < network_->simulation.count();
  }

  // Saves positions when a network is running, and raises the generation in either case. A drag
  // made for generation 4 is therefore ignored once the counter stands at 5.
  void stopNetwork() {
    if (network_) {
      saved_ =
          NetworkPositions{network_->scene.ids, network_->simulation.positions(), network_->scene.linkSources,
                           network_->scene.linkTargets, network_->simulation.alpha()};
      network_.reset();
    }
    ++networkGeneration_;
  }

  // pumping_ allows a single queued slice at a time. If a network is replaced while a slice waits,
  // that slice simply carries on with the new one.
  void startPump() {
    if (pumping_) return;
    pumping_ = true;
    schedulePump();
  }
  // Posting each slice separately lets commands and facts that arrived meanwhile run between
  // slices.
  void schedulePump() {
    loop_.post([weak = weak_from_state()] {
      if (auto state = weak.lock()) state->pumpSlice();
    });
  }
  std::weak_ptr<GraphWorkerState> weak_from_state() { return self_; }

  void pumpSlice() {
    const std::int64_t generation = networkGeneration_;
    if (!network_) {
      pumping_ = false;
      return;
    }
    NetworkSimulation& simulation = network_->simulation;
    const auto started = loop_.now();
    // The time is checked between steps, so a slice may overrun by the length of one step. A
    // network already at rest takes no step but still sends a frame marked settled, which ends the
    // pump.
    while (!simulation.atRest() && loop_.now() - started < kGraphPumpSlice)
      simulation.step();
    const bool settled = simulation.atRest();
    send(WireList{"network-frame", Wire(generation), Wire(simulation.positions()), Wire(settled)});
    if (settled)
      pumping_ = false;
    else
      schedulePump();
  }

 public:
  // Must be set before the first pump slice is scheduled, since schedulePump reaches the state
  // through it.
  std::weak_ptr<GraphWorkerState> self_;

 private:
  EventLoop& loop_;
  GraphReplyPort reply_;
  IndexRelations relations_;
  ReceivePort<WireList> control_;
  ReceivePort<WireList> facts_;
  GraphFactsStore store_;
  GraphFactsCollector collector_;
  IndexEdges indexEdges_ = IndexEdges::empty();
  bool indexLoaded_ = false;
  std::optional<std::string> loadedPath_;
  // A path received before there was a model; onFacts takes it up.
  std::optional<std::string> pendingPath_;
  std::optional<WorkspaceGraph> model_;
  std::optional<Network> network_;
  // Outlives the network it came from, and is overwritten when the next running network stops.
  std::optional<NetworkPositions> saved_;
  std::int64_t networkGeneration_ = 0;
  bool pumping_ = false;
};

}  // namespace

// The listeners hold the state weakly, so the loop's hold through adopt is what keeps it after
// this function returns. self_ is set first because open lets messages in.
void serveGraphWorker(EventLoop& loop, GraphReplyPort reply, IndexRelations relations) {
  auto state = std::make_shared<GraphWorkerState>(loop, std::move(reply), std::move(relations));
  state->self_ = state;
  loop.adopt(state);
  state->open(state);
}

// Blocks the calling thread until the loop is stopped, for instance by a "close" command or a
// failed send.
void runGraphWorker(GraphReplyPort reply, IndexRelations relations) {
  EventLoop loop;
  serveGraphWorker(loop, std::move(reply), std::move(relations));
  loop.run();
}

int graphWorkersAlive() noexcept { return liveGraphWorkers.load(); }

}  // namespace qavro::graph
