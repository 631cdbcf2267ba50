#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "vardle_domain/worker_pool.h"

using namespace vardle;

TEST(WorkerPool, MapReturnsResultsInIndexOrder) {
  WorkerPool pool(3);
  const auto results = pool.map(100, [](std::size_t i) { return std::to_string(i * i); });
  ASSERT_EQ(results.size(), 100u);
  for (std::size_t i = 0; i < results.size(); ++i)
    EXPECT_EQ(results[i], std::to_string(i * i));
}

TEST(WorkerPool, MapRethrowsAfterEveryTaskFinished) {
  WorkerPool pool(2);
  std::atomic<int> finished{0};
  EXPECT_THROW(pool.map(20,
                        [&finished](std::size_t i) {
                          ++finished;
                          if (i == 5) throw std::runtime_error("task failed");
                          return static_cast<int>(i);
                        }),
               std::runtime_error);
  EXPECT_EQ(finished.load(), 20);
}

TEST(WorkerPool, DestructionFinishesQueuedWork) {
  std::atomic<int> done{0};
  {
    WorkerPool pool(1);
    for (int i = 0; i < 50; ++i)
      pool.submit([&done] { ++done; });
  }
  EXPECT_EQ(done.load(), 50);
}

TEST(WorkerPool, ProcessorCountCanBeForced) {
  setProcessorCountForTesting(16);
  EXPECT_EQ(processorCount(), 16u);
  setProcessorCountForTesting(0);
  EXPECT_GE(processorCount(), 1u);
}

// A thread pinned to one processor (as taskset pins a whole program) counts
// one, however many the machine has.
TEST(WorkerPool, ProcessorCountFollowsTheAffinity) {
  cpu_set_t current;
  ASSERT_EQ(sched_getaffinity(0, sizeof current, &current), 0);
  int first = 0;
  while (!CPU_ISSET(first, &current))
    ++first;
  std::size_t pinned = 0;
  std::size_t unpinned = 0;
  std::thread([&] {
    unpinned = processorCount();
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) pinned = processorCount();
  }).join();
  EXPECT_EQ(pinned, 1u);
  EXPECT_EQ(unpinned, static_cast<std::size_t>(CPU_COUNT(&current)));
}
