#include "desktop_device/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace qavro::device
