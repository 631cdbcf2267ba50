/*
 * Exercises one-shot jobs, the priority queue and the owner of job threads. Queue tests run on a
 * single thread and drive the loop by hand, so the order of starts is exact; one test compares
 * random runs with a sorted model. Thread tests use promises, flags and a gate to hold jobs at
 * known points, and one forks to check that a child starts with no threads of its parent's.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "vardle_worker/event_loop.h"
#include "vardle_worker/job_queue.h"
#include "vardle_worker/job_threads.h"
#include "vardle_worker/one_shot.h"

using namespace vardle::worker;

namespace {

TEST(OneShot, ValueAndFailureComeBackOnTheCallersLoop) {
  EventLoop here;
  const auto loopThread = std::this_thread::get_id();
  std::vector<std::string> got;
  runOneShot(
      here.executor(), [] { return std::this_thread::get_id(); },
      std::function<void(Outcome<std::thread::id>)>([&](Outcome<std::thread::id> o) {
        // The job returned the id of the thread it ran on, so a difference shows it left the
        // loop's thread, while the check below shows the callback came back to it.
        got.push_back(o.get() != loopThread ? "elsewhere" : "same thread");
        EXPECT_EQ(std::this_thread::get_id(), loopThread);
      }));
  runOneShot(
      here.executor(), []() -> int { throw std::runtime_error("disk gone"); },
      std::function<void(Outcome<int>)>([&](Outcome<int> o) {
        EXPECT_FALSE(o.ok());
        try {
          // The job's exception is thrown again here, in the callback, with its message intact.
          o.get();
        } catch (const std::runtime_error& e) {
          got.push_back(e.what());
        }
      }));
  runOneShot(
      here.executor(), [] {}, std::function<void(Outcome<Nothing>)>([&](Outcome<Nothing> o) {
        if (o.ok()) got.push_back("void");
      }));
  here.runUntil([&] { return got.size() == 3; });
  // The three jobs run on their own threads and may end in any order, so the results are sorted
  // before comparing.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"disk gone", "elsewhere", "void"}));
}

// Schedules a job that records its name when it starts.
struct Recorder {
  JobQueue& queue;
  std::vector<std::string> started;
  void sync(int priority, std::string name) {
    queue.scheduleSync(priority, [this, name] { started.push_back(name); });
  }
};

TEST(JobQueue, JobsArrivingDuringARunningJobRunByPriorityThenArrival) {
  EventLoop loop;
  JobQueue queue(loop.executor());
  Recorder r{queue, {}};
  // Kept outside the job so that the test decides when the job ends, long after its function has
  // returned.
  JobQueue::Finish finishRunning;
  queue.schedule(1, [&](JobQueue::Finish finish) {
    r.started.push_back("graph");
    finishRunning = finish;  // waits for file work
  });
  EXPECT_EQ(r.started, (std::vector<std::string>{"graph"})) << "an idle queue starts at once";
  r.sync(1, "index");
  r.sync(0, "commit");
  r.sync(0, "state");
  r.sync(0, "commit 2");
  r.sync(2, "facts");
  // The running job has not called finish, so nothing was posted to the loop and the five others
  // stay queued.
  loop.runUntilIdle();
  EXPECT_EQ(r.started.size(), 1u) << "no second job while one runs";
  finishRunning();
  finishRunning();  // a second call changes nothing
  loop.runUntilIdle();
  // The three jobs of priority 0 go first in order of arrival, then index with 1 and facts with 2,
  // though index arrived before them all.
  EXPECT_EQ(r.started, (std::vector<std::string>{"graph", "commit", "state", "commit 2", "index", "facts"}));
  EXPECT_FALSE(queue.draining());
}

TEST(JobQueue, AFailingJobIsDroppedAndTheQueueGoesOn) {
  EventLoop loop;
  JobQueue queue(loop.executor());
  Recorder r{queue, {}};
  // The wrapper calls finish and rethrows, and the queue calls finish again on catching it; the
  // second call is ignored, so one successor starts.
  queue.scheduleSync(0, [] { throw std::runtime_error("bad"); });
  queue.schedule(0, [](JobQueue::Finish) { throw std::logic_error("worse"); });
  r.sync(1, "after");
  loop.runUntilIdle();
  EXPECT_EQ(r.started, (std::vector<std::string>{"after"}));
}

TEST(JobQueue, MessagesTakenInBetweenJobsJoinTheNextChoice) {
  EventLoop loop;
  JobQueue queue(loop.executor());
  Recorder r{queue, {}};
  queue.schedule(1, [&](JobQueue::Finish finish) {
    r.started.push_back("first");
    // The loop now holds finish, second, urgent. Finish posts the next choice behind the other
    // two, so both are waiting when it is made and urgent wins with priority 0.
    loop.post(finish);  // its file work completes as a task of the loop
  });
  loop.post([&] { r.sync(1, "second"); });
  loop.post([&] { r.sync(0, "urgent"); });
  loop.runUntilIdle();
  EXPECT_EQ(r.started, (std::vector<std::string>{"first", "urgent", "second"}));
}

// Random runs against a plain model: while one job runs, the jobs waiting
// are a set ordered by (priority, arrival).
TEST(JobQueue, RandomRunsMatchTheSortedModel) {
  std::mt19937 rng(23);
  for (int run = 0; run < 50; ++run) {
    EventLoop loop;
    JobQueue queue(loop.executor());
    std::vector<int> started;
    std::vector<std::tuple<int, int>> model;  // (priority, id) waiting
    std::vector<int> expected;
    std::vector<JobQueue::Finish> running;
    int nextId = 0;
    for (int step = 0; step < 40; ++step) {
      // Schedules about two times in three, and without fail when no job is running, since there
      // is then nothing to finish.
      if (rng() % 3 != 0 || running.empty()) {
        const int priority = static_cast<int>(rng() % 3);
        const int id = nextId++;
        // Read before scheduling, which itself sets the queue draining; an idle queue must start
        // the job within the call.
        const bool idle = !queue.draining();
        queue.schedule(priority, [&, id](JobQueue::Finish finish) {
          started.push_back(id);
          running.push_back(finish);
        });
        if (idle)
          expected.push_back(id);
        else
          model.emplace_back(priority, id);
      } else {
        JobQueue::Finish finish = running.back();
        // Cleared before the loop runs, because the next job stores its own finish callback here
        // when it starts.
        running.clear();
        finish();
        loop.runUntilIdle();
        if (!model.empty()) {
          // Tuples compare by priority and then by id, and ids grow with arrival: of (1, 4), (0,
          // 6) and (0, 5) the model picks (0, 5).
          const auto first = std::min_element(model.begin(), model.end());
          expected.push_back(std::get<1>(*first));
          model.erase(first);
        }
      }
      // Checked after each step, so a mismatch is reported where it first appears, with the run
      // and step to find it by.
      ASSERT_EQ(started, expected) << "run " << run << " step " << step;
    }
  }
}

}  // namespace

namespace {

TEST(JobThreads, StoppedThreadsRefuseJobsAndJoinedThreadsAreGone) {
  JobThreads threads;
  EventLoop here;
  std::optional<int> got;
  runOneShot(
      here.executor(), [] { return 7; },
      std::function<void(Outcome<int>)>([&](Outcome<int> o) { got = o.get(); }), threads);
  threads.stopAndJoin();
  EXPECT_EQ(threads.running(), 0u);
  // The callback runs on this loop, so the value is still unset after the join until the loop
  // delivers it.
  here.runUntil([&] { return got.has_value(); });
  EXPECT_EQ(got, 7);
  bool ran = false;
  try {
    runOneShot(
        here.executor(), [&] { ran = true; }, std::function<void(Outcome<Nothing>)>([](Outcome<Nothing>) {}),
        threads);
    ADD_FAILURE() << "a stopped owner started a job";
  } catch (const std::system_error& error) {
    // Starting on a stopped owner throws before a thread is made, so the caller learns of it
    // directly and the job never runs.
    EXPECT_EQ(error.code(), std::errc::operation_canceled);
  }
  // Stopping twice is allowed: no entries are left, so it returns at once.
  threads.stopAndJoin();
  EXPECT_FALSE(ran);
}

// A child made by fork() after the process's threads ran jobs: one job ended
// unjoined, one still running in the parent. The child sees neither, and
// starts and joins a job of its own (joining the parent's ended thread there
// crashed the child).
TEST(JobThreadsFork, AChildStartsAndJoinsItsOwnJobsWithoutItsParentsThreads) {
  JobThreads& threads = JobThreads::process();
  std::promise<void> ended;
  threads.start([&ended] { ended.set_value(); });
  ended.get_future().wait();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> started{false};
  // The future is captured by value, so the job holds its own share of the state it waits on.
  threads.start([released, &started] {
    started = true;
    released.wait();
  });
  // Forking before this flag is set could miss the case wanted here, a job in the middle of its
  // run.
  while (!started)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(30);  // a child that waits on its parent's threads ends, not hangs
    // The exit code tells the parent what went wrong: 3 means the child still counted threads of
    // its parent's, 4 that its own job gave no 7 in time.
    int code = threads.running() == 0 ? 0 : 3;
    std::promise<int> ran;
    std::future<int> got = ran.get_future();
    threads.start([&ran] { ran.set_value(7); });
    if (got.wait_for(std::chrono::seconds(20)) != std::future_status::ready || got.get() != 7) code = 4;
    threads.stopAndJoin();
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  release.set_value();
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The child stopped its own copy of the object after the fork, which leaves the parent's
  // untouched.
  EXPECT_EQ(threads.stopped(), false);
}

}  // namespace

namespace {

// A job held at its start until the test lets it go.
struct HeldStart {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  void wait() {
    std::unique_lock lock(mutex);
    // The predicate makes the order of calls unimportant: a job that arrives after the release
    // finds the gate open and passes straight through.
    changed.wait(lock, [this] { return open; });
  }
  void release() {
    const std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST(JobThreads, WaitingUntilIdleWaitsForEveryRunningJobAndStillTakesNewOnes) {
  JobThreads threads;
  HeldStart gate;
  std::atomic<int> ended{0};
  for (int job = 0; job < 3; ++job)
    threads.start([&, job] {
      gate.wait();
      // The jobs end about 0, 5 and 10ms after the release, so a wait that returned at the first
      // end would likely be seen with a count below 3.
      std::this_thread::sleep_for(std::chrono::milliseconds(job * 5));
      ++ended;
    });
  std::atomic<bool> idle{false};
  std::thread waiter([&] {
    threads.waitUntilIdle();
    idle = true;
  });
  // Gives the waiter time to return too early. If its thread is slow to start the check still
  // passes, so the delay cannot cause a false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(idle) << "returned while the jobs were held";
  gate.release();
  waiter.join();
  EXPECT_EQ(ended, 3) << "returned before every job ended";
  EXPECT_EQ(threads.running(), 0u);
  EXPECT_FALSE(threads.stopped());

  bool ranLater = false;
  threads.start([&] { ranLater = true; });
  // Also joins the job's thread, which is what makes reading the plain bool below well ordered
  // after its write.
  threads.waitUntilIdle();
  EXPECT_TRUE(ranLater);
  threads.waitUntilIdle();  // nothing runs: returns at once
}

}  // namespace
