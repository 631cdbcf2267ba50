/*
 * Drives the vault worker through its client and checks the order in which jobs start, the way
 * failures travel back, the measured queueing time and the recovery after a worker fails to start
 * or ends. Answers reach the test through its own event loop, so nothing arrives unless the test
 * runs that loop. Recording supplies commands that log their start, and its "hold" keeps one job
 * unfinished so that requests can pile up behind it. Such a test sets wake, sends "hold", runs the
 * loop until holding() is true, sends the rest and then calls release().
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "desktop_vault_worker/vault_worker_client.h"
#include "worker_harness.h"

using namespace qavro::vault_worker;
using namespace qavro::vault_worker::test;
using namespace std::chrono_literals;
using vardle::Json;
using vardle::worker::Outcome;

namespace {

// Commands that record the order their jobs start in; "hold" parks its job
// until the test releases it, as a job waiting for file work would.
struct Recording {
  // Guards started and held, which command handlers write on the worker's side while the test
  // reads them from its own thread.
  std::mutex mutex;
  std::vector<std::string> started;
  // Completion of the parked job. Non-empty means that a job is held, which is what holding()
  // tests.
  CommandDone held;
  // The test's loop, woken when a job is held.
  vardle::worker::Executor wake;

  // The handlers capture this, so a Recording has to outlive the worker that uses its options. The
  // tests declare it before the harness, which is therefore destroyed first.
  VaultWorkerOptions options(
      std::shared_ptr<const vardle::worker::Clock> clock = vardle::worker::systemClock()) {
    VaultWorkerOptions result = realWorkerOptions();
    result.clock = std::move(clock);
    result.extendCommands = [this](CommandTable& table) {
      // Capturing the bare pointer is enough, because the names are string literals and outlive
      // each handler.
      for (const char* name : {"commit", "state", "index", "graphFacts"})
        table[name] = syncCommand([this, name](VaultWorkerState&, const Arguments&) {
          std::lock_guard lock(mutex);
          started.push_back(name);
          return Value(Json(name));
        });
      // Keeps the completion instead of calling it, so the job stays unfinished and the queue
      // cannot move on until release().
      table["hold"] = [this](VaultWorkerState&, Arguments, CommandDone done) {
        std::lock_guard lock(mutex);
        started.push_back("hold");
        held = std::move(done);
        // The empty task only makes the test's loop run again and recheck holding(). It is posted
        // after held is set, so the recheck finds the job parked.
        wake.post([] {});
      };
      table["fail"] = syncCommand([](VaultWorkerState&, const Arguments&) -> Value {
        throw vardle::FileSystemError("Disk gone", "/vault/revisions", 28);
      });
    };
    return result;
  }
  bool holding() {
    std::lock_guard lock(mutex);
    return static_cast<bool>(held);
  }
  // Call this only once holding() is true, otherwise there is no completion to call. The
  // completion runs after the lock is dropped, because the next handler to start takes the same
  // mutex.
  void release() {
    CommandDone done;
    {
      std::lock_guard lock(mutex);
      done = std::move(held);
      // A moved-from callable is not certain to be empty, so it is cleared explicitly to keep
      // holding() correct.
      held = nullptr;
    }
    done(Outcome<Value>::success(Json(true)));
  }
  std::vector<std::string> order() {
    std::lock_guard lock(mutex);
    return started;
  }
};

// "index" arrives first but runs last, while "commit", "state" and "commit" keep their arrival
// order. This shows that "commit" and "state" share a level above "index".
TEST(VaultWorker, RequestsArrivingDuringAPriorityOneJobRunByPriorityThenArrival) {
  Recording r;
  ClientHarness h(r.options());
  r.wake = h.loop.executor();
  auto hold = h.send("hold");
  h.loop.runUntil([&] { return r.holding(); });
  std::vector<std::shared_ptr<std::optional<Outcome<Value>>>> later;
  for (const char* command : {"index", "commit", "state", "commit"})
    later.push_back(h.send(command));
  // The four are in the worker's FIFO before the held job ends, so the
  // request check has queued them all when the next job is chosen.
  r.release();
  for (auto& slot : later)
    EXPECT_TRUE(h.wait(slot).ok());
  EXPECT_TRUE(h.wait(hold).ok());
  EXPECT_EQ(r.order(), (std::vector<std::string>{"hold", "commit", "state", "commit", "index"}));
}

// Speaks to the worker over raw ports, so that the test can choose the protocol number of each
// request itself.
TEST(VaultWorker, AnotherProtocolIsAnsweredAtOnceWithoutAJob) {
  Recording r;
  vardle::worker::EventLoop here;
  vardle::worker::ReceivePort<ToClient> replies(here.executor());
  std::optional<vardle::worker::SendPort<Request>> requests;
  std::vector<Reply> got;
  // The worker first sends the port that takes requests; replies follow on the same channel and
  // are collected in arrival order.
  replies.listen([&](ToClient m) {
    if (auto* port = std::get_if<vardle::worker::SendPort<Request>>(&m)) requests = *port;
    if (auto* reply = std::get_if<Reply>(&m)) got.push_back(std::move(*reply));
  });
  const VaultWorkerOptions options = r.options();
  vardle::worker::Worker worker([to = replies.sendPort(), options](vardle::worker::EventLoop& loop) {
    vaultWorkerMain(loop, to, options);
  });
  here.runUntil([&] { return requests.has_value(); });
  r.wake = here.executor();

  requests->send(Request{1, 0, "hold", {}});
  here.runUntil([&] { return r.holding(); });
  // Protocol 2 with id 1, while the parked request used protocol 1 with id 0. The reply below is
  // therefore matched by id 1.
  requests->send(Request{2, 1, "commit", {}});
  here.runUntil([&] { return !got.empty(); });
  ASSERT_EQ(got.size(), 1u) << "answered while the queue is busy";
  EXPECT_EQ(got[0].id, 1);
  EXPECT_FALSE(got[0].ok);
  EXPECT_EQ(got[0].payload.json(), Json::array({"StateError", "Unsupported worker protocol"}));
  // The request never entered the queue, so it has no waiting time.
  EXPECT_EQ(got[0].waitedMs, 0);
  r.release();
  // The second reply belongs to "hold". Only after it is in does the order prove that "commit" was
  // not merely delayed.
  here.runUntil([&] { return got.size() == 2; });
  EXPECT_EQ(r.order(), (std::vector<std::string>{"hold"}));
}

// All three requests are sent before any answer is awaited, so "state" has to get through behind
// two failures.
TEST(VaultWorker, FailuresBecomeErrorRepliesAndTheQueueGoesOn) {
  Recording r;
  ClientHarness h(r.options());
  auto unknown = h.send("noSuchCommand");
  auto failing = h.send("fail");
  auto after = h.send("state");
  EXPECT_EQ(failureOf(h.wait(unknown)),
            std::make_pair(std::string("StateError"), std::string(kUnknownCommand)));
  const Outcome<Value> failed = h.wait(failing);
  EXPECT_EQ(failureOf(failed), std::make_pair(std::string("FileSystemError"), std::string("Disk gone")));
  // Rethrowing gives access to the typed fields: the operating system code survives the trip,
  // while the path given in the "fail" handler arrives empty.
  try {
    std::rethrow_exception(failed.error());
  } catch (const vardle::FileSystemError& e) {
    EXPECT_EQ(e.path(), "");
    EXPECT_EQ(e.osError(), std::optional<int>(28));  // a full disk stays a full disk
  }
  Outcome<Value> ok = h.wait(after);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.get().json(), Json("state"));
}

// The limit is exclusive: a wait of 1000 ms stays silent and 1001 ms fires the hook.
TEST(VaultWorker, TheSlowWaitHookFiresAboveOneSecondOfQueueing) {
  for (const auto& [waited, fires] :
       std::vector<std::pair<std::int64_t, bool>>{{1000, false}, {1001, true}}) {
    // Worker and test share this clock, so waits are exact numbers and no real time has to pass.
    auto clock = std::make_shared<vardle::worker::ManualClock>();
    Recording r;
    ClientHarness h(r.options(clock));
    r.wake = h.loop.executor();
    std::vector<std::pair<std::string, std::int64_t>> slow;
    h.client.setOnSlowWait(
        [&](const std::string& command, std::int64_t ms) { slow.emplace_back(command, ms); });
    // -1 stands for a command that has no measured wait yet.
    EXPECT_EQ(h.client.lastWaitMs("state"), -1);
    auto hold = h.send("hold");
    h.loop.runUntil([&] { return r.holding(); });
    auto state = h.send("state");  // stamped on arrival, before the clock moves
    clock->advance(std::chrono::milliseconds(waited));
    r.release();
    EXPECT_TRUE(h.wait(state).ok());
    EXPECT_TRUE(h.wait(hold).ok());
    EXPECT_EQ(h.client.lastWaitMs("state"), waited);
    // "hold" started before the clock moved, so its own wait is 0 however long it was parked.
    EXPECT_EQ(h.client.lastWaitMs("hold"), 0);
    if (fires)
      EXPECT_EQ(slow, (std::vector<std::pair<std::string, std::int64_t>>{{"state", waited}}));
    else
      EXPECT_TRUE(slow.empty());
  }
}

TEST(VaultWorker, AFailedStartFailsItsCallsAndTheNextCallStartsAgain) {
  int starts = 0;
  VaultWorkerOptions options = realWorkerOptions();
  options.onStart = [&starts](vardle::worker::EventLoop&) {
    if (++starts == 1) throw vardle::FileSystemError("No room for a thread", "/x", 12);
  };
  ClientHarness h(options);
  auto first = h.send("state", {Json("/v"), Json("h")});
  // Sent before the first failure is awaited, so both calls hang on the same failed start.
  // Awaiting in between would make this call trigger the second start.
  auto second = h.send("state", {Json("/v"), Json("h")});
  EXPECT_EQ(failureOf(h.wait(first)).second, "No room for a thread");
  EXPECT_EQ(failureOf(h.wait(second)).second, "No room for a thread");
  Outcome<Value> retried = h.call("state", {Json("/v"), Json("h")});
  ASSERT_TRUE(retried.ok());
  EXPECT_EQ(retried.get().json(), Json::object());
  // Three calls, two starts: one shared by the failed pair and one for the retry.
  EXPECT_EQ(starts, 2);
}

TEST(VaultWorker, WhenTheWorkerEndsPendingCallsFailAndTheNextCallStartsAnew) {
  VaultWorkerOptions options = realWorkerOptions();
  // "stop" asks the worker's loop to stop and never answers.
  vardle::worker::EventLoop* workerLoop = nullptr;
  // Runs at each start, so the pointer refers to the loop of the latest worker. Only the "stop"
  // handler uses it, from a job on that loop.
  options.onStart = [&workerLoop](vardle::worker::EventLoop& loop) { workerLoop = &loop; };
  options.extendCommands = [&workerLoop](CommandTable& table) {
    table["stop"] = [&workerLoop](VaultWorkerState&, Arguments, CommandDone) { workerLoop->requestStop(); };
  };
  ClientHarness h(options);
  auto stopped = h.send("stop");
  // Still unanswered when the loop stops, so it has to fail like "stop" itself instead of waiting
  // forever.
  auto queued = h.send("state", {Json("/v"), Json("h")});
  EXPECT_EQ(failureOf(h.wait(stopped)), std::make_pair(std::string("StateError"), std::string(kWorkerEnded)));
  EXPECT_EQ(failureOf(h.wait(queued)), std::make_pair(std::string("StateError"), std::string(kWorkerEnded)));
  Outcome<Value> again = h.call("state", {Json("/v"), Json("h")});
  EXPECT_TRUE(again.ok());
}

}  // namespace
