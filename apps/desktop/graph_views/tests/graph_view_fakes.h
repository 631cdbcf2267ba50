/*
 * Turns each request of the view state into a recorded entry, so a test decides when, in what
 * order and with what outcome it is answered. The state gets its worker from ManualWorkers, kept
 * or acquired; from then on a request appends its arguments and callback to a vector and stays
 * open until the test calls that callback. Events run the other way, from emit to the stored
 * listener.
 */
#pragma once

// A graph worker and its host whose answers the graph view tests give by
// hand, in any order.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop_graph_views/graph_view_state.h"

namespace qavro::graphview::fakes {

using graph::GraphScene;
using vardle::worker::Outcome;

template <typename T>
Outcome<T> ok(T value) {
  return Outcome<T>::success(std::move(value));
}
template <typename T>
Outcome<T> failed(const std::string& text) {
  // Wraps the error without throwing it, so a failure can be handed over as a plain value, just
  // like ok.
  return Outcome<T>::failure(std::make_exception_ptr(vardle::StateError(text)));
}

// A graph worker whose answers the test gives by hand, in any order.
class ManualWorker final : public GraphViewWorker {
 public:
  struct SceneCall {
    // Set by local and empty for scene, which tells the two kinds of request apart in the one
    // shared list.
    std::optional<std::string> center;
    graph::GraphRequest overview;
    graph::GraphCallback<GraphScene> done;
  };
  std::vector<SceneCall> scenes;
  std::vector<std::string> detailCalls;
  std::vector<std::pair<std::string, graph::GraphCallback<std::optional<graph::GraphNodeDetails>>>> details_;
  std::vector<std::pair<std::string, graph::GraphCallback<std::vector<graph::GraphHit>>>> searches;
  std::vector<GraphIndexSource> indexLoads;
  std::vector<graph::GraphCallback<vardle::worker::Nothing>> indexDone;
  std::optional<graph::GraphRebuilt> rebuilt;
  std::function<void(const graph::GraphWorkerEvent&)> listener;
  int listens = 0;

  void scene(const graph::GraphRequest& request, graph::GraphCallback<GraphScene> done) override {
    scenes.push_back({std::nullopt, request, std::move(done)});
  }
  void local(const graph::LocalGraphRequest& request, graph::GraphCallback<GraphScene> done) override {
    scenes.push_back({request.center, {}, std::move(done)});
  }
  void details(const std::string& id,
               graph::GraphCallback<std::optional<graph::GraphNodeDetails>> done) override {
    detailCalls.push_back(id);
    details_.emplace_back(id, std::move(done));
  }
  void search(const std::string& query, const std::set<std::int64_t>&,
              graph::GraphCallback<std::vector<graph::GraphHit>> done) override {
    searches.emplace_back(query, std::move(done));
  }
  void loadIndex(const std::optional<std::string>& file, const std::optional<std::vector<std::string>>& ids,
                 graph::GraphCallback<vardle::worker::Nothing> done) override {
    indexLoads.push_back({file, ids});
    // Grows in step with indexLoads, so the same position in both belongs to one load.
    indexDone.push_back(std::move(done));
  }
  const graph::GraphPort& factsPort() const override { return port_; }
  std::optional<graph::GraphRebuilt> lastRebuilt() const override { return rebuilt; }
  int listen(std::function<void(const graph::GraphWorkerEvent&)> next) override {
    listener = std::move(next);
    return ++listens;
  }
  void unlisten(int) override { listener = {}; }
  std::shared_ptr<NetworkClient> networkClient() override { return nullptr; }

  void emit(const graph::GraphWorkerEvent& event) {
    // Stored before the listener runs, so a listener that asks for lastRebuilt already gets this
    // rebuild.
    if (event.index() == 0) rebuilt = std::get<graph::GraphRebuilt>(event);
    if (listener) listener(event);
  }

 private:
  graph::GraphPort port_;
};

// Keeps one worker per vault like the host: kept after a release, until the
// test drops it.
class ManualWorkers final : public GraphViewWorkers {
 public:
  std::shared_ptr<ManualWorker> worker = std::make_shared<ManualWorker>();
  // Turned on by the first acquire answered at once and left on by release, so a later view finds
  // the worker through kept.
  bool keeping = false;
  int acquires = 0;
  int releases = 0;
  std::vector<graph::GraphCallback<std::shared_ptr<GraphViewWorker>>> pending;
  bool answerAtOnce = true;
  std::optional<std::int64_t> held;

  std::shared_ptr<GraphViewWorker> kept(const std::string&) override { return keeping ? worker : nullptr; }
  void acquire(const std::string&, graph::GraphCallback<std::shared_ptr<GraphViewWorker>> done) override {
    ++acquires;
    // The worker is not yet kept here; the test must call the pending callback to hand it over.
    if (!answerAtOnce) return pending.push_back(std::move(done));
    keeping = true;
    done(ok<std::shared_ptr<GraphViewWorker>>(worker));
  }
  void release() override { ++releases; }
  // Hands out a reference, so a generation written by one view is still held for the next view on
  // this host.
  std::optional<std::int64_t>& generation() override { return held; }
};

}  // namespace qavro::graphview::fakes
