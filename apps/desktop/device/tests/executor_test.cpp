#include "desktop_device/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "vardle_testkit/held_work.h"
#include "vardle_worker/event_loop.h"
#include "vardle_worker/job_threads.h"

namespace qavro::device {
namespace {

TEST(OneShotJobs, EachPieceRunsOffTheCallerAndDestructionWaitsForAll) {
  constexpr int kPieces = 16;
  std::atomic<int> finished{0};
  std::atomic<int> onCaller{0};
  const auto caller = std::this_thread::get_id();
  {
    OneShotJobs jobs;
    for (int i = 0; i < kPieces; ++i) {
      jobs.post([&] {
        if (std::this_thread::get_id() == caller) ++onCaller;
        ++finished;
      });
    }
  }
  EXPECT_EQ(finished.load(), kPieces);
  EXPECT_EQ(onCaller.load(), 0);
}

// The last owner of the executor may go with the work of one of its own
// jobs (a closed loop drops the answer, and the object holding the executor
// with it): the executor then goes on that job's thread, waiting for its
// other jobs but not for the one it runs in.
TEST(OneShotJobs, ItsLastOwnerMayGoWithOneOfItsJobs) {
  std::atomic<bool> release{false}, otherFinished{false}, dropped{false}, gone{false}, otherEndedFirst{false};
  auto jobs = std::make_shared<OneShotJobs>();
  jobs->post([&] {
    while (!release.load())
      std::this_thread::yield();
    otherFinished = true;
  });
  auto last = std::make_shared<std::shared_ptr<OneShotJobs>>(jobs);
  jobs->post([&, last] {
    while (!dropped.load())
      std::this_thread::yield();
    release = true;
    last->reset();  // the executor goes here, on its own job's thread
    otherEndedFirst = otherFinished.load();
    gone = true;
  });
  jobs.reset();
  last.reset();
  dropped = true;
  vardle::worker::JobThreads::process().waitUntilIdle();
  EXPECT_TRUE(gone.load());
  EXPECT_TRUE(otherEndedFirst.load()) << "the executor went before its other job ended";
}

// Work that settles on the loop of the worker layer: the result arrives as a
// task of that loop, on its thread.
TEST(LoopExecutor, RunOffThreadSettlesOnTheCallersLoop) {
  vardle::worker::EventLoop loop;
  const Executor jobs(std::make_shared<OneShotJobs>());
  std::thread::id settledOn;
  AsyncResult<std::string> result = runOffThread(jobs, loop.executor(), [] { return std::string("read"); });
  result.whenReady([&] { settledOn = std::this_thread::get_id(); });
  loop.runUntil([&] { return result.ready(); });
  EXPECT_EQ(result.get(), "read");
  EXPECT_EQ(settledOn, std::this_thread::get_id());
}

TEST(LoopExecutor, WorkPostedAfterTheLoopClosedIsDropped) {
  auto loop = std::make_unique<vardle::worker::EventLoop>();
  const Executor executor = loop->executor();
  loop.reset();
  bool ran = false;
  EXPECT_FALSE(executor.post([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

// Work that the worker refuses (its threads were stopped at the program's
// end) fails the result instead of leaving it pending.
TEST(LoopExecutor, RefusedWorkFailsTheResult) {
  struct Refusing final : vardle::worker::ExecutorTarget {
    bool post(vardle::worker::Task) override { return false; }
  };
  const AsyncResult<int> result = runOffThread(Executor(std::make_shared<Refusing>()),
                                               vardle::worker::inlineExecutor(), [] { return 1; });
  ASSERT_TRUE(result.ready());
  EXPECT_THROW(result.get(), std::system_error);
}

// The tests' held work runs each task once, when and in the order the test
// says, against a plain record of what ran.
TEST(HeldWork, RunsEachTaskOnceInTheOrderAsked) {
  vardle::testkit::HeldWork held;
  std::vector<int> ran;
  const auto task = [&](int n) { return [&ran, n] { ran.push_back(n); }; };
  for (int n = 0; n < 4; ++n)
    held.post(task(n));
  held.run(2);
  held.run(0);
  EXPECT_EQ(held.arrived(), 4u);
  EXPECT_EQ(held.pending(), 2u);
  EXPECT_THROW(held.run(2), std::logic_error);
  EXPECT_THROW(held.run(0), std::logic_error);
  EXPECT_THROW(held.run(4), std::out_of_range);
  EXPECT_TRUE(held.runOne());  // the oldest left: 1
  held.post([&] {
    ran.push_back(4);
    held.post(task(5));
  });
  EXPECT_EQ(held.runHeld(), 2u) << "3 and 4, not 5 that 4 posted";
  EXPECT_EQ(held.pending(), 1u);
  EXPECT_EQ(held.runAll(), 1u);
  EXPECT_FALSE(held.runOne());
  EXPECT_EQ(ran, (std::vector<int>{2, 0, 1, 3, 4, 5}));
  EXPECT_EQ(held.arrived(), 6u);
  EXPECT_THROW(held.run(5), std::logic_error);
}

TEST(HeldWork, WaitsForWorkPostedFromAnotherThreadAndGivesUpAtItsLimit) {
  vardle::testkit::HeldWork held;
  int ran = 0;
  EXPECT_FALSE(held.runNext(std::chrono::milliseconds(20)));
  EXPECT_FALSE(held.runUntil([&] { return ran > 0; }, std::chrono::milliseconds(20)));
  std::thread poster([&] {
    for (int n = 0; n < 3; ++n)
      held.post([&ran] { ++ran; });
  });
  EXPECT_TRUE(held.waitForArrived(3));
  poster.join();
  EXPECT_TRUE(held.waitForPending(3));
  EXPECT_FALSE(held.waitForPending(4, std::chrono::milliseconds(20)));
  EXPECT_TRUE(held.runNext());
  EXPECT_TRUE(held.runUntil([&] { return ran == 3; }));
  EXPECT_FALSE(held.waitForPending(1, std::chrono::milliseconds(20)));
}

}  // namespace
}  // namespace qavro::device
