#pragma once

// What the network canvas asks of the graph worker: the network, its stop,
// drags and releases, and the worker's events. `graphWorkerNetworkClient`
// is the real one over a GraphWorker client; tests replay frames through a
// fake. Callbacks run on the UI loop. UI thread only.

#include <cstdint>
#include <functional>
#include <memory>

#include "desktop_graph/graph_worker.h"

namespace qavro::graphview {

class NetworkClient {
 public:
  using Answer = graph::GraphWorker::NetworkAnswer;
  virtual ~NetworkClient() = default;
  virtual void network(const graph::NetworkRequest& request, graph::GraphCallback<Answer> done) = 0;
  // Failures of the three below are ignored by the canvas.
  virtual void stopNetwork() = 0;
  virtual void dragNetwork(std::int64_t generation, std::int64_t node, double x, double y) = 0;
  virtual void releaseNetwork(std::int64_t generation, std::int64_t node) = 0;
  virtual int listen(std::function<void(const graph::GraphWorkerEvent&)> listener) = 0;
  virtual void unlisten(int token) = 0;
};

// The client over `worker` (kept alive by it).
std::shared_ptr<NetworkClient> graphWorkerNetworkClient(std::shared_ptr<graph::GraphWorker> worker);

}  // namespace qavro::graphview
