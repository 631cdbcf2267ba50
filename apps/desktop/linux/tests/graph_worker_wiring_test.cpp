/*
 * Starts a graph worker through a background instance, sends it two nodes, loads an index holding
 * one reference and asks for the edge between them. The instance has to be in the registry before
 * the host acquires the worker. Answers come back on one event loop, so after each request the
 * test runs the loop until a callback has filled a local variable.
 */
#include "desktop_host/graph_worker_wiring.h"

#include <gtest/gtest.h>

#include "../../graph/tests/index_fixture.h"

namespace qavro::host {
namespace {

using vardle::worker::EventLoop;
using vardle::worker::Outcome;
using vardle::worker::PortRegistry;

graph::WireList twoDocuments() {
  graph::GraphFacts facts;
  // The lists run in parallel: each loop turn adds one entry to every list, even an empty one, so
  // that a position means the same node throughout.
  facts.generation = 4;
  for (const char* id : {"d1", "d2"}) {
    facts.ids.push_back(id);
    facts.kinds.push_back(0);
    facts.labels.push_back(id);
    facts.details.emplace_back();
    facts.colors.emplace_back();
  }
  return graph::encodeGraphFacts(std::move(facts));
}

// The program's background instance serves the graph worker, which reads the
// references of a real search index file.
TEST(GraphWorkerWiring, TheBackgroundInstanceServesTheGraphWorkerOverTheSearchIndex) {
  graph::testing::IndexFixture index("wiring");
  index.reference("d1", "d2");
  PortRegistry registry;
  EventLoop loop;
  const graph::GraphWorkerLaunch launch = graphWorkerLaunch(registry);
  // The same launch succeeds further down once an instance is registered, so the registry is
  // consulted at each call and not when the launch is made.
  EXPECT_FALSE(launch.throughInstance(graph::GraphReplyPort())) << "no instance registered yet";

  jobs::BackgroundServices services;
  serveGraphWorkers(services);
  const auto instance = jobs::startBackgroundInstance(std::move(services), registry);
  int throughInstance = 0;
  graph::GraphWorkerLaunch counted = launch;
  // Passes the call on unchanged and counts only the accepted ones; the 1 expected below shows
  // that the worker came through the instance.
  counted.throughInstance = [&](const graph::GraphReplyPort& reply) {
    const bool taken = launch.throughInstance(reply);
    throughInstance += taken ? 1 : 0;
    return taken;
  };
  std::optional<Outcome<std::shared_ptr<graph::GraphWorker>>> started;
  graph::GraphWorkerHost host(loop, counted);
  host.acquire("/vault",
               [&](Outcome<std::shared_ptr<graph::GraphWorker>> o) { started.emplace(std::move(o)); });
  ASSERT_TRUE(loop.runUntil([&] { return started.has_value(); }));
  const auto worker = started->get();
  EXPECT_EQ(throughInstance, 1);

  worker->factsPort().send(twoDocuments());
  bool loaded = false;
  worker->loadIndex(index.path().string(), std::nullopt, [&](Outcome<vardle::worker::Nothing> o) {
    o.get();
    loaded = true;
  });
  // The load's answer alone is not enough: the edge count is read from the last rebuild, which
  // must be one made with the index loaded.
  ASSERT_TRUE(
      loop.runUntil([&] { return loaded && worker->lastRebuilt() && worker->lastRebuilt()->indexLoaded; }));
  EXPECT_EQ(worker->lastRebuilt()->edges, 1);

  std::optional<Outcome<std::optional<graph::GraphNodeDetails>>> details;
  worker->details("d1", [&](auto o) { details.emplace(std::move(o)); });
  ASSERT_TRUE(loop.runUntil([&] { return details.has_value(); }));
  ASSERT_TRUE(details->get().has_value());
  EXPECT_EQ(details->get()->edgeKindCounts[graph::kEdgeReference], 1);
  worker->dispose();
  instance->stop();
}

}  // namespace
}  // namespace qavro::host
