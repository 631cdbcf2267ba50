/*
 * Checks that a step runs at most once per item, one at a time and in index order, while threads
 * mark items ready in shuffled order. runSteps marks from its own threads, awaits every index on
 * the calling thread and returns what it recorded, which the tests compare with upTo. The last
 * test drives instances by hand, without a step and after a stop.
 */
#include "graph/in_order_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <numeric>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vardle {
namespace {

using in_order_steps::InOrderSteps;

// Items marked ready by several threads in a shuffled order, each thread
// also running the due steps, while the taker waits for every item in turn.
struct StepRun {
  std::vector<std::size_t> order;  // items in the order the step met them
  // Filled by the awaiting thread alone, one entry per index: 1 where await returned true, 0 where
  // it returned false.
  std::vector<char> settledAsStepped;
  bool overlapped = false;
};

StepRun runSteps(std::size_t count, std::size_t threads, std::uint32_t seed,
                 const std::function<bool(std::size_t)>& passes) {
  StepRun run;
  std::atomic<int> inside{0};
  InOrderSteps steps(count, [&](std::size_t index) {
    // A count above zero means another step is still inside. The push to order takes no lock, so
    // it relies on steps not overlapping.
    if (inside.fetch_add(1) != 0) run.overlapped = true;
    run.order.push_back(index);
    const bool passed = passes(index);
    inside.fetch_sub(1);
    return passed;
  });
  std::vector<std::size_t> items(count);
  std::iota(items.begin(), items.end(), std::size_t{0});
  std::shuffle(items.begin(), items.end(), std::mt19937(seed));
  std::vector<std::thread> markers;
  for (std::size_t t = 0; t < threads; ++t)
    markers.emplace_back([&, t] {
      // Thread t takes places t, t + threads and so on, so each item is marked once. With three
      // threads, thread 0 gets places 0, 3, 6 and never calls runDue.
      for (std::size_t k = t; k < count; k += threads) {
        steps.markReady(items[k], items[k] + 1);
        if (k % 3 != 0) steps.runDue();  // some marks leave the steps to others
      }
    });
  for (std::size_t index = 0; index < count; ++index)
    run.settledAsStepped.push_back(steps.await(index) ? 1 : 0);
  // The markers use this function's locals and may append to order, so they must end before run is
  // returned.
  for (std::thread& marker : markers)
    marker.join();
  return run;
}

std::vector<std::size_t> upTo(std::size_t end) {
  std::vector<std::size_t> indexes(end);
  std::iota(indexes.begin(), indexes.end(), std::size_t{0});
  return indexes;
}

TEST(InOrderSteps, EveryItemIsSteppedOnceInOrderHoweverItemsBecomeReady) {
  for (const std::uint32_t seed : {1u, 2u, 3u, 4u}) {
    for (const std::size_t threads : {1u, 3u}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", threads " << threads);
      const StepRun run = runSteps(500, threads, seed, [](std::size_t) { return true; });
      EXPECT_FALSE(run.overlapped);
      EXPECT_EQ(run.order, upTo(500));
      EXPECT_EQ(run.settledAsStepped, std::vector<char>(500, 1));
    }
  }
}

TEST(InOrderSteps, AStepThatStopsLeavesItsItemAndAllAfterItUnstepped) {
  struct Case {
    const char* name;
    std::function<bool(std::size_t)> passes;
  };
  const Case cases[] = {
      {"returns false", [](std::size_t index) { return index != 137; }},
      {"throws",
       [](std::size_t index) {
         if (index == 137) throw std::runtime_error("stop");
         return true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StepRun run = runSteps(300, 3, 9, c.passes);
    // Item 137 is met but not passed: order holds 0 to 137, while only 0 to 136 count as stepped.
    EXPECT_EQ(run.order, upTo(138));
    std::vector<char> expected(300, 0);
    std::fill(expected.begin(), expected.begin() + 137, 1);
    EXPECT_EQ(run.settledAsStepped, expected);
  }
}

TEST(InOrderSteps, WithoutAStepOrOnceStoppedNothingIsStepped) {
  InOrderSteps none(3, {});
  // The end is exclusive: this marks items 0, 1 and 2.
  none.markReady(0, 3);
  none.runDue();
  EXPECT_TRUE(none.settled(2));
  EXPECT_FALSE(none.await(0));

  std::vector<std::size_t> met;
  InOrderSteps stopped(3, [&](std::size_t index) {
    met.push_back(index);
    return true;
  });
  stopped.markReady(0, 1);
  EXPECT_FALSE(stopped.settled(0));  // ready, but no thread ran the steps yet
  EXPECT_TRUE(stopped.await(0));     // the waiting thread runs them
  stopped.stop();
  stopped.markReady(1, 3);
  EXPECT_FALSE(stopped.await(2));
  EXPECT_EQ(met, std::vector<std::size_t>{0});
}

}  // namespace
}  // namespace vardle
