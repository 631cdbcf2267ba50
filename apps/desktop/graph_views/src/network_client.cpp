/*
 * Adapts a shared graph worker to the NetworkClient interface. Every override passes its arguments
 * straight to the one worker the adapter holds, adding no state, check or queue of its own, so
 * generations, listener tokens and callbacks mean exactly what the worker makes of them.
 */
#include "desktop_graph_views/network_client.h"

namespace qavro::graphview {
namespace {

class GraphWorkerNetworkClient final : public NetworkClient {
 public:
  explicit GraphWorkerNetworkClient(std::shared_ptr<graph::GraphWorker> worker)
      : worker_(std::move(worker)) {}
  void network(const graph::NetworkRequest& request, graph::GraphCallback<Answer> done) override {
    worker_->network(request, std::move(done));
  }
  void stopNetwork() override { worker_->stopNetwork(); }
  void dragNetwork(std::int64_t generation, std::int64_t node, double x, double y) override {
    worker_->dragNetwork(generation, node, x, y);
  }
  void releaseNetwork(std::int64_t generation, std::int64_t node) override {
    worker_->releaseNetwork(generation, node);
  }
  int listen(std::function<void(const graph::GraphWorkerEvent&)> listener) override {
    return worker_->listen(std::move(listener));
  }
  void unlisten(int token) override { worker_->unlisten(token); }

 private:
  // Shared ownership keeps the worker alive for as long as a client made from it exists.
  std::shared_ptr<graph::GraphWorker> worker_;
};

}  // namespace

std::shared_ptr<NetworkClient> graphWorkerNetworkClient(std::shared_ptr<graph::GraphWorker> worker) {
  return std::make_shared<GraphWorkerNetworkClient>(std::move(worker));
}

}  // namespace qavro::graphview
