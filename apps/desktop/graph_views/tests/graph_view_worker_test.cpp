// The view state against a real graph worker on a thread of its own, kept
// by a real worker host: the first entry starts the worker and hands it the
// whole facts; leaving and coming back finds the worker kept with its graph,
// shows it without waiting and asks the vault worker only for what came
// after the generation it holds.

#include <gtest/gtest.h>

#include "../../graph/tests/graph_fixtures.h"
#include "desktop_graph_views/graph_view_state.h"
#include "desktop_ui/time_source.h"

namespace qavro::graphview {
namespace {

using vardle::worker::Outcome;

graph::GraphFacts projectVault(std::int64_t generation) {
  graph::testing::FactsBuilder builder(generation);
  builder.project("p").doc("d1", "Angebot").edge("d1", "p", 0).doc("d2", "Hotelliste").edge("d2", "p", 0);
  builder.doc("d3", "Lose");
  return builder.take();
}

class GraphViewWorkerTest : public ::testing::Test {
 protected:
  vardle::worker::EventLoop loop;
  graph::GraphWorkerHost host{loop, graph::GraphWorkerLaunch{}};
  std::shared_ptr<GraphViewWorkers> workers = hostWorkers(host);
  std::vector<std::optional<std::int64_t>> asked;

  std::unique_ptr<GraphViewState> enter() {
    GraphViewActions actions;
    actions.sendFacts = [this](const graph::GraphPort& port, std::optional<std::int64_t> last,
                               graph::GraphCallback<std::int64_t> done) {
      asked.push_back(last);
      if (last) return done(Outcome<std::int64_t>::success(-2));
      port.send(graph::encodeGraphFacts(projectVault(5)));
      done(Outcome<std::int64_t>::success(5));
    };
    actions.indexSource = [](std::function<void(GraphIndexSource)> done) { done({}); };
    GraphViewHooks hooks;
    hooks.vaultPath = [] { return std::optional<std::string>("/vault"); };
    hooks.indexOpen = [] { return false; };
    auto state =
        std::make_unique<GraphViewState>(std::move(actions), workers, std::move(hooks), std::nullopt);
    state->showOverview();
    state->start();
    return state;
  }
  bool shown(GraphViewState& state) {
    return loop.runUntil([&] { return state.model().scene.length() > 0 && !state.loading(); });
  }
};

TEST_F(GraphViewWorkerTest, ReEntryFindsTheKeptWorkerAndAsksOnlyForNewerFacts) {
  {
    auto first = enter();
    ASSERT_TRUE(shown(*first));
    ASSERT_TRUE(first->rebuilt());
    EXPECT_EQ(first->rebuilt()->nodes, 4);
    EXPECT_EQ(asked, std::vector<std::optional<std::int64_t>>{std::nullopt});
    EXPECT_EQ(host.generation, 5);
  }
  EXPECT_EQ(host.starts(), 1);
  auto second = enter();
  EXPECT_TRUE(second->rebuilt()) << "the kept worker's graph is there at once";
  ASSERT_TRUE(shown(*second));
  EXPECT_EQ(host.starts(), 1) << "no second worker";
  EXPECT_EQ(asked.back(), 5) << "only what came after the held generation";
  // The search reaches the same worker.
  std::vector<graph::GraphHit> hits;
  ui::ManualTimeSource clock;
  {
    ui::ScopedTimeSource installed(clock);
    second->onSearch("Hotel");
    clock.advance(std::chrono::milliseconds(140));
    ASSERT_TRUE(loop.runUntil([&] { return !second->hits().empty(); }));
  }
  EXPECT_EQ(second->hits().front().id, "d2");
}

}  // namespace
}  // namespace qavro::graphview
