/*
 * Checks how index build and history thinning requests are served over ports, and what the
 * requester hears when that fails. The first tests hand messages straight to
 * serveIndexBuildMessage and run its threads inline, so each result depends only on the message.
 * The later ones start a whole instance against a PortRegistry of their own, look its ports up by
 * name and stop it again. Answers are delivered by an EventLoop, so a test must run the loop
 * before it looks at an inbox.
 */
#include "desktop_jobs/background_instance.h"

#include <gtest/gtest.h>

#include <system_error>

#include "job_test_support.h"
#include "vardle_testkit/temporary_vault.h"

namespace qavro::jobs {
namespace {

using test::Awaited;
using test::failureOf;
using vardle::worker::EventLoop;
using vardle::worker::ManualClock;
using vardle::worker::PortRegistry;
using vardle::worker::ReceivePort;

// What reached a port of the test loop, in order.
struct Inbox {
  // The listener keeps `this`, so an Inbox must stay where it was built; where one has to outlive
  // a helper function it is held by a shared pointer.
  explicit Inbox(EventLoop& loop) : port(loop.executor()) {
    port.listen([this](Json message) { received.push_back(std::move(message)); });
  }
  ReceivePort<Json> port;
  std::vector<Json> received;
};

// What reached a graph worker's reply port, in order.
struct GraphInbox {
  explicit GraphInbox(EventLoop& loop) : port(loop.executor()) {
    port.listen([this](graph::GraphMessage message) { received.push_back(std::move(message)); });
  }
  ReceivePort<graph::GraphMessage> port;
  std::vector<graph::GraphMessage> received;
};

// Threads started by the listener, run at once on the calling thread.
struct InlineThreads {
  // Thread names in the order they were started; a refused start leaves no entry, because the
  // throw comes first.
  std::vector<std::string> names;
  bool refuse = false;
  // Replaces only the thread starter and keeps the other services of `base`. The starter holds
  // `this`, so the InlineThreads must outlive the services it returns.
  BackgroundServices services(BackgroundServices base = {}) {
    base.startThread = [this](const std::string& name, std::function<void()> body) {
      // The same exception type that std::thread throws when the system has no thread to give.
      if (refuse) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      names.push_back(name);
      body();
    };
    return base;
  }
};

// The complete form of a build request: seven elements, with the progress port at index 3 and the
// reply port at index 6.
BackgroundRequest indexRequest(const BackgroundPort& replyTo, const BackgroundPort& progress) {
  return {Json("/vault"), Json("/index"),       Json("/cancel"), progress,
          Json(true),     Json("/graph-cache"), replyTo};
}

TEST(IndexBuildPort, StartsAWorkerForEachWellFormedRequestAndIgnoresTheRest) {
  EventLoop loop;
  Inbox progress(loop), replies(loop);
  GraphInbox graph(loop);
  InlineThreads threads;
  std::vector<std::size_t> served;
  // Both services are present, so a message that is ignored below is ignored for its shape and not
  // for want of a service.
  const BackgroundServices services = threads.services(
      {.graphWorker = [](graph::GraphReplyPort port) { port.send(graph::WireList{"graph ready"}); },
       .indexBuild =
           [&served](const BackgroundRequest& request) {
             served.push_back(request.size());
             std::get<BackgroundPort>(request[6]).send(Json::array({Json("done")}));
           }});
  // `g` leads to the progress inbox and `r` to the replies; the graph worker's port `gr` has a
  // type of its own.
  const BackgroundPort g = progress.port.sendPort(), r = replies.port.sendPort();
  const graph::GraphReplyPort gr = graph.port.sendPort();
  // Each entry breaks one thing. The graph messages lack a port, carry text in its place, or carry
  // a port of the wrong type; the next two use an unknown name. The build requests have five, six
  // and eight elements, or seven with text where the reply port belongs.
  const BackgroundRequest ignored[] = {
      {Json("graph")},
      {Json("graph"), Json("port")},
      {Json("graph"), g},
      {Json("other"), gr},
      {Json("other"), g},
      {Json("/vault"), Json("/index"), Json("/cancel"), g, r},
      {Json("/vault"), Json("/index"), Json("/cancel"), g, Json(true), r},
      {Json("/vault"), Json("/index"), Json("/cancel"), g, Json(true), Json(), Json("reply")},
      {Json("/vault"), Json("/index"), Json("/cancel"), g, Json(true), Json(), r, r},
  };
  for (const auto& message : ignored)
    serveIndexBuildMessage(services, message);
  // Draining the loop first matters: an answer sent by mistake would otherwise still be queued and
  // the inboxes would look empty.
  loop.runUntilIdle();
  EXPECT_TRUE(threads.names.empty());
  EXPECT_TRUE(graph.received.empty());
  EXPECT_TRUE(replies.received.empty());

  serveIndexBuildMessage(services, {Json("graph"), gr});
  serveIndexBuildMessage(services, indexRequest(r, g));
  loop.runUntilIdle();
  EXPECT_EQ(threads.names, (std::vector<std::string>{"graph", "index-build"}));
  // The service receives the request whole, with all seven elements.
  EXPECT_EQ(served, std::vector<std::size_t>{7});
  // Each worker's answers, then its end.
  EXPECT_EQ(graph.received,
            (std::vector<graph::GraphMessage>{graph::WireList{"graph ready"}, graph::GraphMessage(nullptr)}));
  EXPECT_TRUE(progress.received.empty());
  // The null after the answer marks the worker's end, as nullptr does on the graph port.
  EXPECT_EQ(replies.received, (std::vector<Json>{Json::array({Json("done")}), Json()}));
}

TEST(IndexBuildPort, StartFailuresAndCrashesReachTheRequester) {
  EventLoop loop;
  Inbox progress(loop), replies(loop);
  GraphInbox graph(loop);
  const BackgroundPort g = progress.port.sendPort(), r = replies.port.sendPort();
  const graph::GraphReplyPort gr = graph.port.sendPort();
  // What a build requester receives when no worker could be started. It comes alone, without the
  // null that ends a started worker's answers.
  const Json spawn = Json::array({Json("error"), Json("spawn"), Json()});

  // No such service in this build: the start-failure forms.
  InlineThreads threads;
  serveIndexBuildMessage(threads.services(), {Json("graph"), gr});
  serveIndexBuildMessage(threads.services(), indexRequest(r, g));
  loop.runUntilIdle();
  // The graph port has no separate error form for this case: the requester sees only the end.
  EXPECT_EQ(graph.received, std::vector<graph::GraphMessage>{graph::GraphMessage(nullptr)});
  EXPECT_EQ(replies.received, std::vector<Json>{spawn});

  // No thread: the same forms.
  const auto failing = [](auto&&...) { throw std::runtime_error("index is damaged"); };
  threads.refuse = true;
  // The services given here would throw if they ran, so a spawn reply and not "index is damaged"
  // shows that the body was never entered.
  serveIndexBuildMessage(threads.services({.graphWorker = failing, .indexBuild = failing}),
                         indexRequest(r, g));
  loop.runUntilIdle();
  EXPECT_EQ(replies.received.back(), spawn);

  // A worker that fails: its failure report, then its end.
  threads.refuse = false;
  // Cleared so that the comparison below covers exactly the messages of this one worker.
  replies.received.clear();
  serveIndexBuildMessage(threads.services({.graphWorker = failing, .indexBuild = failing}),
                         indexRequest(r, g));
  loop.runUntilIdle();
  EXPECT_EQ(replies.received, (std::vector<Json>{Json::array({Json("index is damaged"), Json("")}), Json()}));
  graph.received.clear();
  serveIndexBuildMessage(threads.services({.graphWorker = failing}), {Json("graph"), gr});
  loop.runUntilIdle();
  // The same report as on the build port, but as a WireList and followed by nullptr.
  EXPECT_EQ(graph.received, (std::vector<graph::GraphMessage>{graph::WireList{"index is damaged", ""},
                                                              graph::GraphMessage(nullptr)}));
}

// The index service of the tests: answers the vault path on its own thread.
BackgroundServices echoingIndexService() {
  BackgroundServices services;
  services.indexBuild = [](const BackgroundRequest& request) {
    std::get<BackgroundPort>(request[6]).send(Json::object({{"built", std::get<Json>(request[0])}}));
  };
  return services;
}

// A request without its reply port, which requestIndexBuild appends as the seventh element. The
// inbox is handed out through `progress` so that it lives on after the return; a second call with
// the same pointer replaces the first inbox.
BackgroundRequest sixElements(EventLoop& loop, std::shared_ptr<Inbox>& progress) {
  progress = std::make_shared<Inbox>(loop);
  return {Json("/vault"), Json("/index"), Json("/cancel"), progress->port.sendPort(), Json(false), Json()};
}

TEST(BackgroundInstance, ServesBothNamesUntilStoppedThenTheCallerWorksAlone) {
  vardle::testkit::TemporaryVault vault;
  PortRegistry registry;
  // A port left by an earlier run is replaced.
  EventLoop loop;
  ReceivePort<BackgroundRequest> stale(loop.executor());
  // Nobody listens on this port. If starting the instance left it registered, the build request
  // below would go unanswered.
  ASSERT_TRUE(registry.registerPort(kIndexBuildPort, stale.sendPort()));

  auto instance = startBackgroundInstance(echoingIndexService(), registry);
  std::shared_ptr<Inbox> progress;
  Awaited<Json> built;
  requestIndexBuild(loop, sixElements(loop, progress), built.callback(), kIndexBuildReplyTimeLimit, registry);
  EXPECT_EQ(built.wait(loop).get(), Json::object({{"built", "/vault"}}));

  // Sends the same thinning request each time, so the answers before and after stop() can be
  // compared. The loop runs until the callback has filled `reply`, which is what makes the
  // dereference valid.
  const auto retire = [&] {
    std::optional<Json> reply;
    historyThinningOffHeap(
        loop, "retire", vault.path(), vault.writer.localDirectory(), vault.writer.replicaId(),
        Json("old-laptop"), [&](Json answer) { reply = std::move(answer); }, registry);
    loop.runUntil([&] { return reply.has_value(); });
    return *reply;
  };
  EXPECT_TRUE(registry.lookup<vault_worker::ThinningRequest>(kHistoryThinningPort));
  EXPECT_EQ(retire(), Json::object({{"status", "retired"}}));

  instance->stop();
  // Stopping takes both names out of the registry, and that absence is what the callers react to
  // below.
  EXPECT_FALSE(registry.lookup<BackgroundRequest>(kIndexBuildPort));
  EXPECT_FALSE(registry.lookup<vault_worker::ThinningRequest>(kHistoryThinningPort));
  // Thinning falls back to a one-shot thread of the caller.
  EXPECT_EQ(retire(), Json::object({{"status", "retired"}}));
  Awaited<Json> refused;
  // A build request has no such fallback: with no port under the name it ends in a StateError.
  requestIndexBuild(loop, sixElements(loop, progress), refused.callback(), kIndexBuildReplyTimeLimit,
                    registry);
  EXPECT_EQ(failureOf(refused.wait(loop)),
            std::make_pair(std::string("StateError"), std::string(kIndexBuildNotRunning)));
}

// Requests of the wrong shape on the thinning port are not answered; the
// listener takes messages in order, so a well-formed request sent after them
// is answered after anything they could have caused.
TEST(BackgroundInstance, TheThinningPortIgnoresMalformedRequests) {
  vardle::testkit::TemporaryVault vault;
  PortRegistry registry;
  auto instance = startBackgroundInstance({}, registry);
  const auto port = registry.lookup<vault_worker::ThinningRequest>(kHistoryThinningPort);
  ASSERT_TRUE(port);
  EventLoop loop;
  Inbox malformed(loop), answered(loop);
  // The five strings of a well-formed request. The first message sent below drops the last of
  // them, and the second keeps all five but has no reply port.
  const std::vector<Json> request{"retire", vault.path(), vault.writer.localDirectory(),
                                  vault.writer.replicaId(), "old-laptop"};
  port->send({{request.begin(), request.end() - 1}, malformed.port.sendPort()});
  port->send({request, {}});
  port->send({request, answered.port.sendPort()});
  loop.runUntil([&] { return !answered.received.empty(); });
  // The extra run delivers whatever might still be queued, so the empty inbox below is conclusive.
  loop.runUntilIdle();
  EXPECT_EQ(answered.received, std::vector<Json>{Json::object({{"status", "retired"}})});
  EXPECT_TRUE(malformed.received.empty());
}

TEST(BackgroundInstance, ARequestNeverAnsweredEndsAtTheTimeLimit) {
  // Time moves only when the test advances this clock, so the five minutes cost no waiting.
  auto clock = std::make_shared<ManualClock>();
  EventLoop loop(clock);
  PortRegistry registry;
  // A service that takes requests and never answers.
  ReceivePort<BackgroundRequest> silent(loop.executor());
  std::vector<BackgroundRequest> swallowed;
  silent.listen([&](BackgroundRequest request) { swallowed.push_back(std::move(request)); });
  ASSERT_TRUE(registry.registerPort(kIndexBuildPort, silent.sendPort()));

  std::shared_ptr<Inbox> progress;
  Awaited<Json> answer;
  int calls = 0;
  // The wrapper counts the calls before passing the outcome on, since the callback must run
  // exactly once.
  requestIndexBuild(
      loop, sixElements(loop, progress),
      [&, inner = answer.callback()](vardle::worker::Outcome<Json> outcome) {
        ++calls;
        inner(std::move(outcome));
      },
      std::chrono::minutes(5), registry);
  loop.runUntilIdle();
  ASSERT_EQ(swallowed.size(), 1u);
  // Six elements went in; the seventh is the reply port added by requestIndexBuild, used below for
  // the late answer.
  EXPECT_EQ(swallowed[0].size(), 7u);
  // At 4:59 nothing has happened yet; one more second reaches the limit exactly, and that is
  // enough to end the request.
  clock->advance(std::chrono::minutes(5) - std::chrono::seconds(1));
  loop.runUntilIdle();
  EXPECT_EQ(calls, 0);
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(failureOf(answer.wait(loop)),
            std::make_pair(std::string("StateError"), std::string(kIndexBuildNoAnswer)));
  // A late answer is dropped.
  std::get<BackgroundPort>(swallowed[0][6]).send(Json("late"));
  loop.runUntilIdle();
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace qavro::jobs
