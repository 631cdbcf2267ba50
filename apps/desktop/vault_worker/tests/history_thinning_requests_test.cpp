/*
 * Tests history thinning requests from both ends. The serving side is called directly and must
 * turn a request, even a malformed one, into one status map on the reply port. The client side is
 * checked for giving its callback a single answer, also when the worker dies, stays silent or
 * cannot be started. The last tests use real threads, first through a registered service port and
 * then while the job threads are being stopped with a job still running.
 */
#include "desktop_vault_worker/history_thinning_requests.h"

#include <errno.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "vardle_domain/errors.h"
#include "vardle_domain/json.h"
#include "vardle_testkit/faulty_file_system.h"
#include "vardle_testkit/temporary_vault.h"
#include "vardle_testkit/writer_sources.h"
#include "vardle_worker/event_loop.h"
#include "vardle_worker/job_threads.h"
#include "vardle_worker/port_registry.h"

using namespace qavro::vault_worker;
using vardle::Json;
using vardle::worker::EventLoop;
using vardle::worker::ManualClock;
using vardle::worker::ReceivePort;

namespace {

// Serves a request on the test thread and returns what reached the reply port.
Json served(
    EventLoop& loop, std::vector<Json> elements,
    const vardle::history_thinning::ThinningSources& sources = vardle::testkit::realThinningSources()) {
  ReceivePort<Json> replies(loop.executor());
  std::optional<Json> reply;
  replies.listen([&](Json message) { reply = std::move(message); });
  // Serving only queues the reply on the loop's port; the listener sees it once the loop runs.
  serveHistoryThinningRequest({std::move(elements), replies.sendPort()}, sources);
  loop.runUntilIdle();
  // A missing reply becomes a string that equals none of the expected maps, so the comparison
  // fails and shows the cause.
  return reply.value_or(Json("no reply"));
}

TEST(HistoryThinningServing, AnswersEveryRequestWithOneMap) {
  vardle::testkit::TemporaryVault vault;
  const std::string local = vault.writer.localDirectory();
  const std::string me = vault.writer.replicaId();
  EventLoop loop;
  // The arguments are well formed here, so only the command name can lead to this error.
  EXPECT_EQ(served(loop, {"compact", vault.path(), local, me, 1}),
            Json::object({{"status", "error"}, {"type", "unknown"}}));
  // The last element of a run must be a number. Text that looks like one, or no element at all as
  // in the next request, is answered with a TypeError map and does not throw.
  EXPECT_EQ(served(loop, {"run", vault.path(), local, me, "30"}),
            Json::object({{"status", "error"}, {"type", "TypeError"}}));
  EXPECT_EQ(served(loop, {"run", vault.path(), local, me}),
            Json::object({{"status", "error"}, {"type", "TypeError"}}));
  // Zero switches thinning off, while 30 below really runs and finds nothing to do in this vault.
  EXPECT_EQ(served(loop, {"run", vault.path(), local, me, 0}), Json::object({{"status", "off"}}));
  const Json nothing = served(loop, {"run", vault.path(), local, me, 30});
  EXPECT_EQ(nothing["status"], Json("nothing"));
  EXPECT_EQ(nothing["waitingFor"], Json::array());
  // The day depends on the date of the test run, so only its type is compared.
  EXPECT_TRUE(nothing["cutoffDay"].isString());
  EXPECT_EQ(served(loop, {"retire", vault.path(), local, me, "old-laptop"}),
            Json::object({{"status", "retired"}}));
  // For retire the last element is a string, the reverse of run, so here the number is the wrong
  // type.
  EXPECT_EQ(served(loop, {"retire", vault.path(), local, me, 7}),
            Json::object({{"status", "error"}, {"type", "TypeError"}}));
}

TEST(HistoryThinningServing, AStorageFailureRepliesWithItsKind) {
  vardle::testkit::TemporaryVault vault;
  auto files = std::make_shared<vardle::testkit::FaultyFileSystem>(vault.path());
  // The first create call fails as if the disk were full, and the errno has to come back as a
  // named error type in the map.
  files->failCall(vardle::testkit::FaultyFileSystem::Call::create, 1, ENOSPC);
  EventLoop loop;
  const Json reply =
      served(loop, {"run", vault.path(), vault.writer.localDirectory(), vault.writer.replicaId(), 30},
             {nullptr, nullptr, files});
  EXPECT_EQ(reply, Json::object({{"status", "error"}, {"type", "VaultError.diskFull"}}));
}

TEST(HistoryThinningServing, ARequestWithoutReplyPortCannotBeAnswered) {
  // Errors are otherwise sent as maps, but without a port there is nowhere to send one, so the
  // caller gets an exception.
  EXPECT_THROW(serveHistoryThinningRequest({{"run"}, {}}, vardle::testkit::realThinningSources()),
               vardle::ArgumentError);
}

// A service port on the test loop that hands requests to `handle`.
struct FakeService {
  explicit FakeService(EventLoop& loop) : requests(loop.executor()) {}
  ReceivePort<ThinningRequest> requests;
};

TEST(HistoryThinningClient, AReplyThatIsNoMapOrNeverComesIsACrash) {
  // Time moves only through advance, so the reply limit can be crossed without waiting for it.
  auto clock = std::make_shared<ManualClock>();
  EventLoop loop(clock);
  FakeService service(loop);
  std::vector<ThinningRequest> received;
  service.requests.listen([&](ThinningRequest request) { received.push_back(std::move(request)); });

  std::optional<Json> first;
  requestHistoryThinning(
      loop, service.requests.sendPort(), "run", "/v", "/l", "r", Json(3),
      [&](Json reply) { first = std::move(reply); }, kThinningReplyTimeLimit,
      vardle::testkit::realThinningSources());
  loop.runUntilIdle();
  ASSERT_EQ(received.size(), 1u);
  // The client packs its arguments in the order the serving side reads them: command, vault path,
  // local directory, replica id, last value.
  EXPECT_EQ(received[0].elements, (std::vector<Json>{"run", "/v", "/l", "r", 3}));
  received[0].replyTo.send(Json());  // the worker died
  // The null reply has already settled the request. Were this second one passed on, first would
  // hold the off map.
  received[0].replyTo.send(Json::object({{"status", "off"}}));
  loop.runUntilIdle();
  EXPECT_EQ(first, Json::object({{"status", "error"}, {"type", "crash"}}));

  std::optional<Json> second;
  int calls = 0;
  requestHistoryThinning(
      loop, service.requests.sendPort(), "run", "/v", "/l", "r", Json(3),
      [&](Json reply) {
        second = std::move(reply);
        ++calls;
      },
      kThinningReplyTimeLimit, vardle::testkit::realThinningSources());
  loop.runUntilIdle();
  // One second short of the limit nothing may be reported; the last second, which lands exactly on
  // the limit, brings the crash reply.
  clock->advance(kThinningReplyTimeLimit - std::chrono::seconds(1));
  loop.runUntilIdle();
  EXPECT_FALSE(second);
  clock->advance(std::chrono::seconds(1));
  loop.runUntilIdle();
  EXPECT_EQ(second, Json::object({{"status", "error"}, {"type", "crash"}}));
  // An answer after the time limit must be dropped, or the callback would run twice for one
  // request.
  received[1].replyTo.send(Json::object({{"status", "off"}}));
  loop.runUntilIdle();
  EXPECT_EQ(calls, 1);
}

TEST(HistoryThinningClient, ASendToADeadPortFails) {
  EventLoop loop;
  std::optional<ThinningRequestPort> dead;
  {
    FakeService service(loop);
    // The send port is kept beyond the scope while its receiving end goes away with the service.
    dead = service.requests.sendPort();
  }
  bool called = false;
  EXPECT_THROW(requestHistoryThinning(
                   loop, dead, "run", "/v", "/l", "r", Json(1), [&](Json) { called = true; },
                   kThinningReplyTimeLimit, vardle::testkit::realThinningSources()),
               vardle::StateError);
  // The throw already told the caller, so nothing left on the loop may call back as well.
  loop.runUntilIdle();
  EXPECT_FALSE(called);
}

TEST(HistoryThinningService, RunsRequestsOnThreadsOfItsOwnOrOneShotWithoutIt) {
  vardle::testkit::TemporaryVault vault;
  EventLoop loop;
  vardle::worker::PortRegistry registry;
  ASSERT_TRUE(startHistoryThinningService(loop, registry, vardle::testkit::realThinningSources()));
  // The port name is taken in this registry by now, so a second start reports false.
  EXPECT_FALSE(startHistoryThinningService(loop, registry, vardle::testkit::realThinningSources()));
  const auto port = registry.lookup<ThinningRequest>(kHistoryThinningPort);
  ASSERT_TRUE(port);

  // The first pass goes through the registered service, the second has no port and starts a job
  // for this one request. Both must give the same answer.
  for (const std::optional<ThinningRequestPort>& through : {port, std::optional<ThinningRequestPort>()}) {
    std::optional<Json> reply;
    requestHistoryThinning(
        loop, through, "retire", vault.path(), vault.writer.localDirectory(), vault.writer.replicaId(),
        Json("old-laptop"), [&](Json answer) { reply = std::move(answer); }, kThinningReplyTimeLimit,
        vardle::testkit::realThinningSources());
    // The work happens on another thread, so the loop may be idle before the reply exists;
    // runUntilIdle could return too early.
    loop.runUntil([&] { return reply.has_value(); });
    EXPECT_EQ(reply, Json::object({{"status", "retired"}}));
  }
}

}  // namespace

namespace {

// The threads of this process, as the kernel lists them.
std::size_t processThreads() {
  // Linux keeps one entry per thread in this directory, so the number of entries is the thread
  // count.
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                std::filesystem::directory_iterator()));
}

// A clock whose wall time holds the job that asks it until `release`.
struct HeldClock final : vardle::worker::Clock {
  // The clock interface is const, yet wallNow has to lock, record its entry and wait.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  mutable bool entered = false;
  bool released = false;

  // Does not block, so timers and deadlines go on while a job is held in wallNow.
  vardle::worker::TimePoint now() const override { return vardle::worker::systemClock()->now(); }
  vardle::worker::Instant wallNow() const override {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    // Waiting gives up the mutex, which lets awaitEntered and release take it. Once released stays
    // true, later calls pass straight through.
    changed.wait(lock, [&] { return released; });
    return vardle::worker::systemClock()->wallNow();
  }
  std::optional<vardle::worker::TimePoint> realDeadline(vardle::worker::TimePoint deadline) const override {
    return deadline;
  }
  void watch(std::weak_ptr<vardle::worker::Wakeable>) const override {}
  void awaitEntered() {
    std::unique_lock lock(mutex);
    // The flag is never reset, so this returns at once if the job got there first.
    changed.wait(lock, [&] { return entered; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

TEST(HistoryThinningShutdown, StoppingTheWorkersWhileAJobRunsLetsItFinishAndLeavesNothingRunning) {
  vardle::testkit::TemporaryVault vault;
  // Counted before any job starts, as the baseline for the check after the stop.
  const std::size_t before = processThreads();
  vardle::worker::JobThreads threads;
  auto held = std::make_shared<HeldClock>();
  vardle::history_thinning::ThinningSources sources{.fileSystem = vardle::FileSystem::posix()};
  sources.clock = held;

  EventLoop loop;
  std::optional<Json> first;
  requestHistoryThinning(
      loop, std::nullopt, "run", vault.path(), vault.writer.localDirectory(), vault.writer.replicaId(),
      Json(30), [&](Json reply) { first = std::move(reply); }, kThinningReplyTimeLimit, sources, threads);
  // From here on the job is known to be in the middle of its work, which makes the count of one
  // below certain.
  held->awaitEntered();
  EXPECT_EQ(threads.running(), 1u);

  // stopAndJoin waits for the held job, and only this test releases it, so calling it on the test
  // thread would deadlock.
  std::thread stopper([&] { threads.stopAndJoin(); });
  // The stop is visible before the join ends. The next request must come after it, or it could
  // still be accepted as a normal job.
  while (!threads.stopped())
    std::this_thread::yield();
  std::optional<Json> late;
  requestHistoryThinning(
      loop, std::nullopt, "run", vault.path(), vault.writer.localDirectory(), vault.writer.replicaId(),
      Json(30), [&](Json reply) { late = std::move(reply); }, kThinningReplyTimeLimit, sources, threads);
  loop.runUntil([&] { return late.has_value(); });
  // A refused job is reported through the callback like other failures, without an exception.
  EXPECT_EQ(late, Json::object({{"status", "error"}, {"type", "spawn"}}));
  EXPECT_FALSE(first) << "the running job was cut short";

  // Must come before the join, since the stopper cannot finish while the job is held.
  held->release();
  stopper.join();
  EXPECT_EQ(threads.running(), 0u);
  // A thread of an earlier job may end meanwhile; none may be added.
  EXPECT_LE(processThreads(), before);
  // The job's reply outlives its thread: it is delivered once the loop runs again, with the result
  // of a complete run.
  loop.runUntil([&] { return first.has_value(); });
  ASSERT_TRUE(first->isObject());
  EXPECT_EQ((*first)["status"], Json("nothing"));
}

}  // namespace
