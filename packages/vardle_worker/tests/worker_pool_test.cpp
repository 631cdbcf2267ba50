#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vardle_worker/worker_pool.h"

using namespace vardle::worker;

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

// The program stops its job threads at its end while an operation maps its
// work over a pool: the stop waits for the work and for the pool's threads,
// and leaves nothing running. A pool built after the stop works on the
// calling thread.
TEST(WorkerPool, AStopWhileAPoolMapsLetsTheWorkFinishAndLeavesNothingRunning) {
  JobThreads threads;
  std::promise<void> mapping;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> done{0};
  std::vector<int> results;
  threads.start([&] {
    WorkerPool pool(3, threads);
    results = pool.map(8, [&](std::size_t i) {
      if (i == 0) {
        mapping.set_value();
        released.wait();
      }
      ++done;
      return static_cast<int>(i);
    });
  });
  mapping.get_future().wait();
  EXPECT_EQ(threads.running(), 4u);  // the operation and its pool

  std::thread stopper([&] { threads.stopAndJoin(); });
  while (!threads.stopped())
    std::this_thread::yield();
  release.set_value();
  stopper.join();

  EXPECT_EQ(done.load(), 8);
  EXPECT_EQ(results, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(threads.running(), 0u);

  WorkerPool late(2, threads);
  EXPECT_EQ(late.threadCount(), 0u);
  const auto here = std::this_thread::get_id();
  EXPECT_EQ(late.map(3, [](std::size_t) { return std::this_thread::get_id(); }),
            (std::vector<std::thread::id>(3, here)));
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

// Threads of a pool below other work run in the idle scheduling class; a
// pool that got no threads runs its tasks on the submitting thread, whose
// class stays as it was, and so do the threads of a normal pool.
TEST(WorkerPool, OnlyThreadsOfAPoolBelowOtherWorkRunInTheIdleClass) {
  const int callers = sched_getscheduler(0);
  const auto classesOf = [](WorkerPool& pool) {
    std::vector<std::future<int>> classes;
    for (int i = 0; i < 4; ++i)
      classes.push_back(pool.submit([] { return sched_getscheduler(0); }));
    std::vector<int> found;
    for (std::future<int>& taken : classes)
      found.push_back(taken.get());
    return found;
  };
  // A system that refuses the class leaves the threads as they were.
  bool idleAllowed = false;
  std::thread probe([&idleAllowed] {
    sched_param idle{};
    idleAllowed = sched_setscheduler(0, SCHED_IDLE, &idle) == 0;
  });
  probe.join();
  {
    WorkerPool below(2, JobThreads::process(), WorkerPool::Scheduling::belowOtherWork);
    ASSERT_GT(below.threadCount(), 0u);
    EXPECT_EQ(classesOf(below), std::vector<int>(4, idleAllowed ? SCHED_IDLE : callers));
  }
  {
    WorkerPool normal(2);
    EXPECT_EQ(classesOf(normal), std::vector<int>(4, callers));
  }
  JobThreads stopped;
  stopped.stopAndJoin();
  WorkerPool inline_(2, stopped, WorkerPool::Scheduling::belowOtherWork);
  ASSERT_EQ(inline_.threadCount(), 0u);
  EXPECT_EQ(classesOf(inline_), std::vector<int>(4, callers));
  EXPECT_EQ(sched_getscheduler(0), callers);
}
