/*
 * Exercises the event loop and the worker built on it: task order, timers, stopping, closing and
 * the work notifier. Timer tests use a manual clock, so deadlines pass when the test says so and
 * not by sleeping. Where a worker thread is involved, results are posted back to a loop on the
 * test's thread, so plain variables need no lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "vardle_worker/event_loop.h"
#include "vardle_worker/worker.h"

using namespace vardle::worker;
using namespace std::chrono_literals;

namespace {

TEST(EventLoop, RunsTasksInPostOrderIncludingThosePostedByTasks) {
  EventLoop loop;
  std::vector<int> order;
  loop.post([&] {
    order.push_back(1);
    loop.post([&] { order.push_back(3); });
  });
  loop.post([&] { order.push_back(2); });
  // The count includes the task posted while the loop was running: it joins the back of the queue,
  // behind 2.
  EXPECT_EQ(loop.runUntilIdle(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(EventLoop, TimersFireWhenTheManualClockReachesThemInDeadlineThenSetOrder) {
  auto clock = std::make_shared<ManualClock>();
  EventLoop loop(clock);
  std::vector<std::string> fired;
  loop.postAfter(200ms, [&] { fired.push_back("b"); });
  loop.postAfter(100ms, [&] { fired.push_back("a1"); });
  loop.postAfter(100ms, [&] { fired.push_back("a2"); });
  const TimerId cancelled = loop.postAfter(150ms, [&] { fired.push_back("never"); });
  EXPECT_TRUE(loop.cancelTimer(cancelled));
  // A cancelled timer is already out of the map, so a second cancel finds nothing.
  EXPECT_FALSE(loop.cancelTimer(cancelled));

  loop.runUntilIdle();
  EXPECT_TRUE(fired.empty());
  // One millisecond short of the earliest deadline, to show that a timer does not fire early.
  clock->advance(99ms);
  loop.runUntilIdle();
  EXPECT_TRUE(fired.empty());
  clock->advance(1ms);
  loop.runUntilIdle();
  EXPECT_EQ(fired, (std::vector<std::string>{"a1", "a2"}));
  // Now at 1100ms, well past 200ms; the cancelled timer would have been due at 150ms and must not
  // show up.
  clock->advance(1s);
  loop.runUntilIdle();
  EXPECT_EQ(fired, (std::vector<std::string>{"a1", "a2", "b"}));
}

TEST(EventLoop, AdvancingTheClockWakesALoopThatWaitsOnAnotherThread) {
  auto clock = std::make_shared<ManualClock>();
  EventLoop here;
  bool fired = false;
  // The timer fires on the worker's thread and posts to this loop, which alone writes the flag.
  Worker worker([&, ex = here.executor()](
                    EventLoop& loop) { loop.postAfter(5s, [&, ex] { ex.post([&] { fired = true; }); }); },
                {}, clock);
  // The entry set the timer before the loop took this task.
  bool armed = false;
  worker.executor().post([&, ex = here.executor()] { ex.post([&] { armed = true; }); });
  here.runUntil([&] { return armed; });
  EXPECT_FALSE(fired);
  // The worker's loop may be asleep on its timer by now; advancing wakes it through the clock's
  // list of waiters, and it then finds the deadline reached.
  clock->advance(5s);
  here.runUntil([&] { return fired; });
  EXPECT_TRUE(fired);
}

TEST(EventLoop, AClosedLoopRefusesWorkAndDropsWhatWasPending) {
  auto loop = std::make_unique<EventLoop>();
  const Executor executor = loop->executor();
  auto captured = std::make_shared<int>(1);
  EXPECT_TRUE(executor.post([captured] {}));
  // One owner is the variable here, the other the pending task's capture.
  EXPECT_EQ(captured.use_count(), 2);
  // The executor still shares the loop's core after this, so the capture is freed because closing
  // empties the queue, not because the core is gone.
  loop.reset();
  EXPECT_EQ(captured.use_count(), 1);
  EXPECT_FALSE(executor.accepting());
  EXPECT_FALSE(executor.post([] {}));
  EXPECT_FALSE(Executor().post([] {}));
}

TEST(EventLoop, StopIsCooperative) {
  EventLoop loop;
  std::vector<int> ran;
  loop.post([&] {
    loop.requestStop();
    ran.push_back(1);
  });
  loop.post([&] { ran.push_back(2); });
  // The stop is looked at before the queue, so the first task completes and the second is never
  // taken. Run then closes the loop, which is why the post below is refused.
  loop.run();
  EXPECT_EQ(ran, (std::vector<int>{1}));
  EXPECT_FALSE(loop.post([] {}));
}

TEST(Worker, RunsItsEntryThenServesItsLoopAndReportsItsEnd) {
  EventLoop here;
  std::vector<std::string> events;
  bool ended = false;
  {
    Worker worker([](EventLoop&) {},
                  [ex = here.executor(), &events, &ended](std::exception_ptr failure) {
                    // The listener is called on the worker's thread, so it hands its news to this
                    // loop instead of touching the vector there.
                    ex.post([&events, &ended, failure] {
                      events.push_back(failure ? "failed" : "stopped");
                      ended = true;
                    });
                  });
    bool answered = false;
    worker.executor().post([&, ex = here.executor()] { ex.post([&] { answered = true; }); });
    // The entry returned at once, so an answer proves that the worker goes on serving its loop
    // afterwards.
    here.runUntil([&] { return answered; });
  }
  // Leaving the scope joined the worker, so the listener's post is already queued here.
  here.runUntil([&] { return ended; });
  EXPECT_EQ(events, (std::vector<std::string>{"stopped"}));
}

TEST(Worker, AFailingEntryEndsTheWorkerWithItsFailure) {
  EventLoop here;
  std::string message;
  Worker worker([](EventLoop&) { throw std::runtime_error("no port"); },
                [ex = here.executor(), &message](std::exception_ptr failure) {
                  ex.post([&message, failure] {
                    try {
                      std::rethrow_exception(failure);
                    } catch (const std::exception& e) {
                      message = e.what();
                    }
                  });
                });
  here.runUntil([&] { return !message.empty(); });
  EXPECT_EQ(message, "no port");
  // The worker closes its loop before it calls the listener, so once the message has arrived no
  // more work is accepted.
  EXPECT_FALSE(worker.executor().accepting());
}

}  // namespace

namespace {

// A loop driven by another event system hears of every queued task and timer
// on the posting thread, and of nothing once it is closed.
TEST(EventLoop, TheWorkNotifierHearsOfEachQueuedTaskAndTimer) {
  EventLoop loop(std::make_shared<ManualClock>());
  std::atomic<int> notified{0};
  loop.setWorkNotifier([&] { ++notified; });
  std::thread poster([executor = loop.executor()] { executor.post([] {}); });
  poster.join();
  loop.postAfter(1s, [] {});
  // One for the task from the other thread and one for the timer, counted when queued and not when
  // run.
  EXPECT_EQ(notified, 2);
  // The manual clock stands still, so the timer set for one second is not due and just the task
  // runs.
  EXPECT_EQ(loop.runUntilIdle(), 1u);
  loop.close();
  EXPECT_FALSE(loop.post([] {}));
  EXPECT_EQ(notified, 2);
}

}  // namespace
