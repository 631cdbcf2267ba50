/*
 * Drives the graph worker at three levels: the raw message protocol, the GraphWorker client, and
 * the host that shares one client per vault. A worker first sends its ports, then takes facts on
 * one port and requests on the other, and answers with replies matched by id, mixed with events
 * such as "rebuilt" and "network-frame". A null message marks its exit. Replies and events arrive
 * on the test's EventLoop, so a test has to run that loop before it can see them. Workers run on
 * real threads even where the loop's clock is manual.
 */
#include "desktop_graph/graph_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "graph_fixtures.h"
#include "vardle_worker/job_threads.h"

namespace qavro::graph {
namespace {

using testing::FactsBuilder;
using vardle::worker::EventLoop;
using vardle::worker::ManualClock;
using vardle::worker::Outcome;
using vardle::worker::ReceivePort;
using namespace std::chrono_literals;

// Relations of an index file that exists only in memory: "index" holds one
// reference from d1 to d2, "damaged" cannot be read, anything else is
// missing.
IndexRelations memoryRelations() {
  IndexRelations relations;
  relations.readAll = [](const std::filesystem::path& file, const RelationCallback& deliver) {
    if (file == "damaged") throw vardle::FormatError("file is not a database");
    if (file == "index") deliver(0, "d1", "d2");
  };
  // Ignores the documents asked for and delivers the same single reference as readAll, so a full
  // and a partial read give the same edge.
  relations.readOf = [](const std::filesystem::path& file, const std::vector<std::string>&,
                        const RelationCallback& deliver, bool) {
    if (file == "damaged") throw vardle::FormatError("file is not a database");
    if (file == "index") deliver(0, "d1", "d2");
  };
  return relations;
}

// Three nodes and two edges, both to "p". The index's reference from d1 to d2 makes a third edge,
// which is how the tests tell whether the index was read. A new label changes d1 only, not the
// structure.
GraphFacts smallVault(std::int64_t generation = 1, const std::string& label = "one") {
  FactsBuilder builder(generation);
  builder.project("p").node("d1", 0, label).edge("d1", "p", 0).doc("d2").edge("d2", "p", 0);
  return builder.take();
}

// A graph worker on a thread of its own, spoken to by hand: every message it
// sends lands in `inbox`, on the test's loop.
class RawGraphWorker {
 public:
  RawGraphWorker() : inbox_(loop_.executor()) {
    inbox_.listen([this](GraphMessage message) { received_.push_back(std::move(message)); });
    const GraphReplyPort reply = inbox_.sendPort();
    // The second callback runs when the worker ends and sends null, the message waitForExit looks
    // for.
    worker_ = std::make_unique<vardle::worker::Worker>(
        [reply](EventLoop& loop) { serveGraphWorker(loop, reply, memoryRelations()); },
        [reply](std::exception_ptr) { reply.send(nullptr); });
    // The ports must be the first message. Clearing the list afterwards lets the tests count only
    // what they caused.
    EXPECT_TRUE(loop_.runUntil([&] { return !received_.empty(); }));
    ports_ = std::get<GraphWorkerPorts>(received_.front());
    received_.clear();
  }

  // A request is a list of id, command and payload. The caller chooses the id and has to keep it
  // unique within a test, since reply matches on nothing else.
  void request(std::int64_t id, std::string command, Wire payload = Wire()) {
    ports_.control.send(WireList{Wire(id), Wire(std::move(command)), std::move(payload)});
  }
  void raw(WireList message) { ports_.control.send(std::move(message)); }
  void facts(WireList message) { ports_.facts.send(std::move(message)); }

  // Waits for the reply to `id`; the messages before it stay in `before`.
  WireList reply(std::int64_t id) {
    // Scans forward without discarding, running the loop whenever the list is used up. A reply has
    // three slots and starts with the numeric id, which keeps it apart from events that start with
    // a tag.
    for (std::size_t at = 0;; ++at) {
      EXPECT_TRUE(loop_.runUntil([&] { return received_.size() > at; }));
      auto* list = std::get_if<WireList>(&received_[at]);
      if (list && list->size() == 3 && (*list)[0] == Wire(id)) {
        // Moved out first, because list points into received_ and the erase below would leave it
        // dangling.
        WireList found = std::move(*list);
        // Replaces what an earlier reply stored, so before() has to be read before the next call
        // of reply. Messages after the reply stay in received_ for later calls.
        before_.assign(std::make_move_iterator(received_.begin()),
                       std::make_move_iterator(received_.begin() + std::ptrdiff_t(at)));
        received_.erase(received_.begin(), received_.begin() + std::ptrdiff_t(at) + 1);
        return found;
      }
    }
  }
  // The next message that starts with `tag`; those before it are dropped.
  WireList next(const std::string& tag) {
    for (;;) {
      EXPECT_TRUE(loop_.runUntil([&] { return !received_.empty(); }));
      GraphMessage message = std::move(received_.front());
      received_.erase(received_.begin());
      auto* list = std::get_if<WireList>(&message);
      if (list && !list->empty() && (*list)[0] == Wire(tag)) return std::move(*list);
    }
  }
  // Events with `tag` among the messages before the last reply.
  std::vector<WireList> before(const std::string& tag) const {
    std::vector<WireList> out;
    for (const GraphMessage& message : before_)
      if (const auto* list = std::get_if<WireList>(&message); list && (*list)[0] == Wire(tag))
        out.push_back(*list);
    return out;
  }
  // Leaves the messages in place, so waiting() still counts the exit message along with whatever
  // else arrived.
  void waitForExit() {
    EXPECT_TRUE(loop_.runUntil([&] {
      return std::any_of(received_.begin(), received_.end(),
                         [](const GraphMessage& m) { return std::holds_alternative<std::nullptr_t>(m); });
    }));
  }
  std::size_t waiting() const { return received_.size(); }
  EventLoop& loop() { return loop_; }

 private:
  // Keep this order: inbox_ needs the loop's executor, and members are destroyed in reverse, so
  // worker_ goes before the port and the loop its messages pass through.
  EventLoop loop_;
  ReceivePort<GraphMessage> inbox_;
  std::unique_ptr<vardle::worker::Worker> worker_;
  GraphWorkerPorts ports_;
  std::vector<GraphMessage> received_;
  std::vector<GraphMessage> before_;
};

TEST(GraphWorkerProtocol, BeforeFactsEveryQueryAnswersEmpty) {
  RawGraphWorker worker;
  worker.request(1, "scene", encodeGraphRequest({}));
  EXPECT_EQ(worker.reply(1), (WireList{1, true, nullptr}));
  worker.request(2, "local", encodeLocalRequest({.center = "p"}));
  EXPECT_EQ(worker.reply(2), (WireList{2, true, nullptr}));
  worker.request(3, "network", encodeNetworkRequest({}));
  EXPECT_EQ(worker.reply(3), (WireList{3, true, nullptr}));
  // Search differs from the other queries: without facts it answers an empty list, not null.
  worker.request(4, "search", WireList{"p", WireList{}});
  EXPECT_EQ(worker.reply(4), (WireList{4, true, WireList{}}));
  worker.request(5, "details", "p");
  EXPECT_EQ(worker.reply(5), (WireList{5, true, nullptr}));
}

TEST(GraphWorkerProtocol, AnIndexBeforeFactsIsReadOnceTheFirstModelExists) {
  RawGraphWorker worker;
  // The command succeeds although there is no model to add the edges to yet. The worker keeps the
  // index and reads it after the first facts arrive.
  worker.request(1, "index", WireList{"index", nullptr});
  EXPECT_EQ(worker.reply(1), (WireList{1, true, nullptr}));
  worker.facts(encodeGraphFacts(smallVault()));
  const WireList first = worker.next("rebuilt");
  // One facts message gives two rebuilds: first the facts alone with 2 edges, then the index with
  // 3. Slot 5 tells whether the index is included and slot 6 whether the structure changed. Slot 4
  // is compared with itself because its value is not fixed.
  EXPECT_EQ(first, (WireList{"rebuilt", std::int64_t(1), 3, 2, first[4], false, true}));
  const WireList second = worker.next("rebuilt");
  EXPECT_EQ(second, (WireList{"rebuilt", std::int64_t(1), 3, 3, second[4], true, true}));

  // A null payload forgets the index, which causes a rebuild without it.
  worker.request(2, "index", nullptr);
  EXPECT_EQ(worker.reply(2), (WireList{2, true, nullptr}));
  const auto forgotten = worker.before("rebuilt");
  ASSERT_EQ(forgotten.size(), 1u);
  EXPECT_EQ(forgotten[0][5], Wire(false));

  worker.request(3, "index", WireList{"missing", nullptr});
  EXPECT_EQ(worker.reply(3), (WireList{3, true, nullptr}));
  EXPECT_EQ(worker.before("rebuilt").at(0)[3], Wire(2)) << "a missing file has no edges";
  // A damaged file fails the command by error name and triggers no rebuild, unlike a missing file,
  // which counts as an index without edges.
  worker.request(4, "index", WireList{"damaged", nullptr});
  EXPECT_EQ(worker.reply(4), (WireList{4, false, "FormatError"}));
  EXPECT_TRUE(worker.before("rebuilt").empty());
  worker.request(5, "details", "d1");
  const WireList details = worker.reply(5);
  EXPECT_EQ(details[1], Wire(true)) << "the worker goes on";
}

TEST(GraphWorkerProtocol, DeltasPatchLabelsKeepTheNetworkOrAskForWholeFacts) {
  RawGraphWorker worker;
  worker.facts(encodeGraphFacts(smallVault()));
  worker.next("rebuilt");
  worker.request(1, "network", encodeNetworkRequest({}));
  const WireList network = worker.reply(1);
  ASSERT_EQ(network[1], Wire(true));
  // The network's own generation, not that of the facts. Drag requests must quote it, and each
  // frame carries it in slot 1.
  const Wire generation = (*network[2].as<WireList>())[0];

  // A retitled document: labels only, the network runs on.
  GraphFactsDelta relabel;
  // A delta names the generation it builds on and carries the next one in its facts: 1 to 2 here.
  relabel.baseGeneration = 1;
  relabel.facts = FactsBuilder(2).node("d1", 0, "renamed").edge("d1", "p", 0).take();
  worker.facts(std::move(relabel).encode());
  const WireList patched = worker.next("rebuilt");
  EXPECT_EQ(patched[1], Wire(std::int64_t(2)));
  EXPECT_EQ(patched[6], Wire(false));
  // The payload is generation, node index, x and y. Node 0 owns the first two floats of a frame,
  // and 1.5 has an exact float form, so comparing for equality works.
  worker.request(2, "network-drag", WireList{generation, 0, 1.5, 2.5});
  EXPECT_EQ(worker.reply(2), (WireList{2, true, nullptr}));
  const WireList frame = worker.next("network-frame");
  EXPECT_EQ(frame[1], generation) << "a label patch does not stop the network";
  EXPECT_EQ((*frame[2].as<Float32List>())[0], 1.5f);
  // Finding one hit shows that the patch reached the search data as well, and that case is
  // ignored.
  worker.request(3, "search", WireList{"RENAMED", WireList{}});
  EXPECT_EQ(worker.reply(3)[2].as<WireList>()->size(), 1u);

  // A delta on an old generation.
  GraphFactsDelta stale;
  // The worker is at generation 2 by now, so a delta based on 1 is dropped: d9 stays unknown and a
  // "facts-stale" event asks for whole facts.
  stale.baseGeneration = 1;
  stale.facts = FactsBuilder(3).doc("d9").take();
  worker.facts(std::move(stale).encode());
  // Facts and requests travel on separate ports, yet the assertions need the delta handled before
  // this request. Its reply therefore also marks the point by which the delta's events must have
  // arrived.
  worker.request(4, "details", "d9");
  EXPECT_EQ(worker.reply(4), (WireList{4, true, nullptr}));
  EXPECT_EQ(worker.before("facts-stale").size(), 1u);
  EXPECT_TRUE(worker.before("rebuilt").empty());

  // A new document: a structural rebuild stops the network.
  GraphFactsDelta added;
  // Based on generation 2, so it applies despite the stale delta in between. The fourth node
  // changes the structure.
  added.baseGeneration = 2;
  added.facts = FactsBuilder(3).doc("d3").edge("d3", "p", 0).take();
  worker.facts(std::move(added).encode());
  // The network this generation belonged to has been stopped. A late drag is still answered with
  // success, so a client need not treat that race as an error.
  worker.request(5, "network-drag", WireList{generation, 0, 9.0, 9.0});
  EXPECT_EQ(worker.reply(5), (WireList{5, true, nullptr}));
  const auto rebuilt = worker.before("rebuilt");
  ASSERT_EQ(rebuilt.size(), 1u);
  EXPECT_EQ(rebuilt[0][6], Wire(true));
  EXPECT_EQ(rebuilt[0][2], Wire(4));
}

TEST(GraphWorkerProtocol, BadCommandsFailOnlyThemselves) {
  RawGraphWorker worker;
  worker.facts(encodeGraphFacts(smallVault()));
  // Each failure is a reply with false and an error name. An unknown command or a wrong number of
  // arguments gives StateError, a payload or message that cannot be decoded gives FormatError.
  worker.request(1, "fly");
  EXPECT_EQ(worker.reply(1), (WireList{1, false, "StateError"}));
  worker.request(2, "search", WireList{"p"});
  EXPECT_EQ(worker.reply(2), (WireList{2, false, "StateError"}));
  worker.request(3, "network-release", WireList{0, 1, 2});
  EXPECT_EQ(worker.reply(3), (WireList{3, false, "StateError"}));
  worker.request(4, "scene", WireList{1, 2});
  EXPECT_EQ(worker.reply(4), (WireList{4, false, "FormatError"}));
  worker.raw(WireList{5, "scene"});  // not a request, but it names one
  EXPECT_EQ(worker.reply(5), (WireList{5, false, "FormatError"}));
  // These messages carry no usable id, so no reply can be awaited. The requests after them show
  // that the worker survived.
  worker.raw(WireList{"nonsense"});
  worker.raw(WireList{});
  worker.facts(WireList{"chunk", 1});  // a malformed chunk
  worker.facts(WireList{Wire(3.5)});   // not whole facts either
  // An overlong query is answered as a search without hits, not as an error.
  worker.request(6, "search", WireList{std::string(10000, 'x'), WireList{0}});
  EXPECT_EQ(worker.reply(6), (WireList{6, true, WireList{}}));
  worker.request(7, "details", "d1");
  EXPECT_EQ(worker.reply(7)[1], Wire(true)) << "the worker keeps serving";
}

TEST(GraphWorkerProtocol, DragsTakeEffectAtTheNextSliceAndStaleDragsChangeNothing) {
  RawGraphWorker worker;
  // The project and 600 documents make 601 nodes, with indices 0 to 600 and 1202 floats per frame.
  // Node 5 owns floats 10 and 11.
  FactsBuilder builder;
  builder.project("p");
  for (int i = 0; i < 600; ++i)
    builder.doc("d" + std::to_string(i)).edge("d" + std::to_string(i), "p", 0);
  worker.facts(encodeGraphFacts(builder.take()));
  worker.request(1, "network", encodeNetworkRequest({}));
  const WireList answer = worker.reply(1);
  const std::int64_t generation = *(*answer[2].as<WireList>())[0].as<std::int64_t>();

  // Requests sent while the simulation runs are answered between slices,
  // long before it comes to rest (six hundred dots take hundreds of
  // milliseconds to settle).
  worker.request(2, "network-drag", WireList{generation - 1, 0, 100.0, 100.0});
  worker.request(3, "network-drag", WireList{generation, 601, 100.0, 100.0});
  worker.request(4, "network-drag", WireList{generation, 5, 400.0, -400.0});
  for (const std::int64_t id : {2, 3, 4}) {
    EXPECT_EQ(worker.reply(id), (WireList{id, true, nullptr}));
    // Slot 3 of a frame is the settled flag. A settled frame ahead of a reply would mean that the
    // simulation had finished before the request was looked at.
    for (const WireList& before : worker.before("network-frame"))
      EXPECT_EQ(before[3], Wire(false)) << "the request waited for the simulation to come to rest";
  }
  const WireList frame = worker.next("network-frame");
  ASSERT_EQ(frame[1], Wire(generation));
  const auto& positions = *frame[2].as<Float32List>();
  ASSERT_EQ(positions.size(), 1202u);
  EXPECT_EQ(positions[10], 400.0f) << "the frame after the drag's reply holds the node";
  EXPECT_EQ(positions[11], -400.0f);
  // Node 0 was the target of the drag with the old generation, so 100 here would mean it had been
  // applied.
  EXPECT_NE(positions[0], 100.0f);
  // A position that is not a number is answered with success but must not reach the simulation,
  // where it could spread to other nodes. The loop below checks every float up to the settled
  // frame.
  worker.request(5, "network-drag", WireList{generation, 5, std::nan(""), 3.0});
  EXPECT_EQ(worker.reply(5), (WireList{5, true, nullptr}));
  worker.request(6, "network-release", WireList{generation, 5});
  EXPECT_EQ(worker.reply(6), (WireList{6, true, nullptr}));
  // Ends only at a settled frame, so every frame has to be read in order and the network must come
  // to rest after the release.
  for (;;) {
    const WireList next = worker.next("network-frame");
    for (const float value : *next[2].as<Float32List>())
      ASSERT_TRUE(std::isfinite(value));
    if (next[3] == Wire(true)) break;
  }
  worker.request(7, "network-stop");
  EXPECT_EQ(worker.reply(7), (WireList{7, true, nullptr}));
  EXPECT_TRUE(worker.before("network-frame").empty()) << "a settled network sends no more frames";

  // Resuming an unchanged, settled network: one settled frame.
  NetworkRequest resume;
  resume.resume = true;
  worker.request(8, "network", encodeNetworkRequest(resume));
  EXPECT_EQ(worker.reply(8)[1], Wire(true));
  EXPECT_EQ(worker.next("network-frame")[3], Wire(true));
}

TEST(GraphWorkerProtocol, CloseEndsTheWorkerWithoutAReply) {
  RawGraphWorker worker;
  // The details request is already queued behind the close, and it gets no reply either: the exit
  // message is the only one left.
  worker.request(1, "close");
  worker.request(2, "details", "p");
  worker.waitForExit();
  EXPECT_EQ(worker.waiting(), 1u) << "only the exit notification";
}

// --- Client and host ----------------------------------------------------------------

template <typename T>
struct Result {
  std::optional<Outcome<T>> outcome;
  // The callback keeps a pointer to this Result, which therefore must stay in place and outlive
  // the call it is given to.
  GraphCallback<T> callback() {
    return [this](Outcome<T> o) { outcome.emplace(std::move(o)); };
  }
  // Call it only once outcome is set. It returns the message of the stored exception, or an empty
  // string for a success.
  std::string failure() const {
    try {
      outcome->get();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
};

// With no throughInstance function, the client starts the worker on a thread of its own.
GraphWorkerLaunch threadLaunch() { return GraphWorkerLaunch{{}, memoryRelations()}; }

// A stand-in for the background instance: serves the graph worker on a job
// thread of its own, as the instance does.
GraphWorkerLaunch instanceLaunch(std::shared_ptr<std::atomic<int>> served) {
  GraphWorkerLaunch launch;
  launch.throughInstance = [served](const GraphReplyPort& reply) {
    // Counts the starts that go through the instance. The counter is shared because the launch is
    // copied and may outlive the caller's scope.
    ++*served;
    vardle::worker::JobThreads::process().start(
        [reply] {
          runGraphWorker(reply, memoryRelations());
          // Sent once the worker has returned, so the client learns of the exit just as it does
          // from a worker thread.
          reply.send(nullptr);
        },
        "graph");
    return true;
  };
  return launch;
}

// Turns the asynchronous start into a blocking one by running the loop. A failed start throws from
// get().
std::shared_ptr<GraphWorker> started(EventLoop& loop, const GraphWorkerLaunch& launch) {
  Result<std::shared_ptr<GraphWorker>> result;
  GraphWorker::start(loop, launch, result.callback());
  EXPECT_TRUE(loop.runUntil([&] { return result.outcome.has_value(); }));
  return result.outcome->get();
}

TEST(GraphWorkerClient, BothStartPathsServeTheSameProtocol) {
  auto served = std::make_shared<std::atomic<int>>(0);
  for (const bool viaInstance : {false, true}) {
    EventLoop loop;
    auto worker = started(loop, viaInstance ? instanceLaunch(served) : threadLaunch());
    std::vector<GraphWorkerEvent> events;
    worker->listen([&](const GraphWorkerEvent& e) { events.push_back(e); });

    Result<GraphScene> before;
    worker->scene({}, before.callback());
    ASSERT_TRUE(loop.runUntil([&] { return before.outcome.has_value(); }));
    // The protocol's null answers are translated by the client: an empty scene here, an empty
    // optional for the network below.
    EXPECT_EQ(before.outcome->get(), GraphScene::empty());
    Result<GraphWorker::NetworkAnswer> none;
    worker->network({}, none.callback());
    ASSERT_TRUE(loop.runUntil([&] { return none.outcome.has_value(); }));
    EXPECT_FALSE(none.outcome->get().has_value());

    worker->factsPort().send(encodeGraphFacts(smallVault()));
    Result<std::optional<GraphNodeDetails>> details;
    ASSERT_TRUE(loop.runUntil([&] { return worker->lastRebuilt().has_value(); }));
    // Three nodes, two edges and no index, the same figures as in the raw "rebuilt" event.
    EXPECT_EQ(*worker->lastRebuilt(), (GraphRebuilt{3, 2, false}));
    worker->details("d1", details.callback());
    ASSERT_TRUE(loop.runUntil([&] { return details.outcome.has_value(); }));
    EXPECT_EQ(details.outcome->get()->label, "one");
    Result<GraphWorker::NetworkAnswer> network;
    worker->network({}, network.callback());
    ASSERT_TRUE(loop.runUntil([&] { return network.outcome.has_value(); }));
    ASSERT_TRUE(network.outcome->get().has_value());
    EXPECT_EQ(network.outcome->get()->second.ids.size(), 3u);
    ASSERT_TRUE(loop.runUntil([&] {
      return std::any_of(events.begin(), events.end(), [](const GraphWorkerEvent& e) {
        return std::holds_alternative<NetworkFrame>(e) && std::get<NetworkFrame>(e).settled;
      });
    }));
    Result<std::vector<GraphHit>> hits;
    worker->search("ONE", {}, hits.callback());
    ASSERT_TRUE(loop.runUntil([&] { return hits.outcome.has_value(); }));
    EXPECT_EQ(hits.outcome->get().size(), 1u);
    Result<Wire> failed;
    worker->call("fly", Wire(), failed.callback());
    ASSERT_TRUE(loop.runUntil([&] { return failed.outcome.has_value(); }));
    EXPECT_EQ(failed.failure(), "StateError");

    worker->dispose();
    // A second dispose has to be harmless. The call after it fails at once, without the loop
    // running, which is why its failure is read directly.
    worker->dispose();
    Result<GraphScene> after;
    worker->scene({}, after.callback());
    EXPECT_EQ(after.failure(), kGraphWorkerClosed);
  }
  // Two passes but one count: the thread path must not go through the instance.
  EXPECT_EQ(served->load(), 1);
}

TEST(GraphWorkerClient, TheWorkersExitFailsPendingCalls) {
  EventLoop loop;
  auto worker = started(loop, threadLaunch());
  Result<Wire> closing, pending;
  worker->call("close", Wire(), closing.callback());
  // Repacks the typed outcome as a Wire so that both calls can be held in the same kind of Result.
  // Only success or the error matters here.
  worker->details("p", [&](Outcome<std::optional<GraphNodeDetails>> o) {
    pending.outcome.emplace(o.ok() ? Outcome<Wire>::success(Wire()) : Outcome<Wire>::failure(o.error()));
  });
  ASSERT_TRUE(loop.runUntil([&] { return pending.outcome.has_value(); }));
  EXPECT_EQ(pending.failure(), kGraphWorkerClosed);
  // Read without another wait: the exit fails all pending calls together, including the close
  // itself, which never gets a reply.
  EXPECT_EQ(closing.failure(), kGraphWorkerClosed);
  EXPECT_TRUE(worker->closed());
}

TEST(GraphWorkerClient, AStartWithoutPortsFailsOrTimesOut) {
  auto clock = std::make_shared<ManualClock>();
  EventLoop loop(clock);
  Result<std::shared_ptr<GraphWorker>> silent;
  // This launch reports success but never sends ports. Time stands still until the clock is
  // advanced, so the start stays open until the 20 seconds have passed.
  GraphWorker::start(loop, GraphWorkerLaunch{[](const GraphReplyPort&) { return true; }, {}},
                     silent.callback());
  loop.runUntilIdle();
  EXPECT_FALSE(silent.outcome.has_value());
  clock->advance(20s);
  loop.runUntilIdle();
  ASSERT_TRUE(silent.outcome.has_value());
  EXPECT_THROW(silent.outcome->get(), TimeoutError);

  Result<std::shared_ptr<GraphWorker>> refused;
  // A null message before any ports means that the worker ended without starting. The start fails
  // at once, with no need to wait for the timeout.
  GraphWorker::start(loop,
                     GraphWorkerLaunch{[](const GraphReplyPort& reply) { return reply.send(nullptr); }, {}},
                     refused.callback());
  loop.runUntilIdle();
  ASSERT_TRUE(refused.outcome.has_value());
  EXPECT_EQ(refused.failure(), kGraphWorkerNotStarted);
}

TEST(GraphWorkerClient, PortsSentAgainAfterTheStartMarkTheClientFailed) {
  EventLoop loop;
  // The test plays the worker here: it owns both ports and keeps the reply port, so it decides
  // what the client receives and when.
  ReceivePort<WireList> control(loop.executor()), facts(loop.executor());
  std::vector<WireList> requests;
  control.listen([&](WireList m) { requests.push_back(std::move(m)); });
  GraphReplyPort reply;
  const GraphWorkerPorts ports{control.sendPort(), facts.sendPort()};
  auto worker = started(loop, GraphWorkerLaunch{[&](const GraphReplyPort& r) {
                                                  reply = r;
                                                  return r.send(ports);
                                                },
                                                {}});
  Result<Wire> answered, pending;
  worker->call("details", "a", answered.callback());
  worker->call("details", "b", pending.callback());
  ASSERT_TRUE(loop.runUntil([&] { return requests.size() == 2; }));
  // The client numbers its requests from 0, so the hand-written reply below with id 0 answers the
  // first call and leaves the second pending.
  EXPECT_EQ(requests[0], (WireList{0, "details", "a"}));
  reply.send(WireList{0, true, "found"});
  reply.send(WireList{77, true, nullptr});  // nobody asked: ignored
  ASSERT_TRUE(loop.runUntil([&] { return answered.outcome.has_value(); }));
  EXPECT_EQ(answered.outcome->get(), Wire("found"));
  EXPECT_FALSE(worker->closed());
  // Ports are valid only as the first message. A second set closes the client, and the call still
  // pending fails with it.
  reply.send(ports);
  ASSERT_TRUE(loop.runUntil([&] { return pending.outcome.has_value(); }));
  EXPECT_EQ(pending.failure(), kGraphWorkerClosed);
  EXPECT_TRUE(worker->closed());
}

// Workers end on their own threads, so the count drops a little later than the dispose. Polls in
// real time for up to 500 × 10 ms, five seconds.
bool noWorkersLeft() {
  for (int i = 0; i < 500 && graphWorkersAlive() > 0; ++i)
    std::this_thread::sleep_for(10ms);
  return graphWorkersAlive() == 0;
}

TEST(GraphWorkerHost, TwoAcquiresDuringOneStartShareIt) {
  // The count covers the whole process, so workers of earlier tests must be gone before exactly
  // one can be expected below.
  ASSERT_TRUE(noWorkersLeft());
  EventLoop loop;
  {
    GraphWorkerHost host(loop, threadLaunch());
    Result<std::shared_ptr<GraphWorker>> first, second;
    host.acquire("/vault", first.callback());
    host.release();  // leaving the section at once
    // Acquired again before the first start has finished: the release in between neither cancels
    // that start nor causes a second one.
    host.acquire("/vault", second.callback());
    ASSERT_TRUE(loop.runUntil([&] { return first.outcome && second.outcome; }));
    EXPECT_EQ(first.outcome->get(), second.outcome->get());
    EXPECT_EQ(host.starts(), 1);
    EXPECT_EQ(graphWorkersAlive(), 1);

    Result<std::shared_ptr<GraphWorker>> other;
    // The generation belongs to the current vault's worker, so switching vaults must clear it.
    // Both this and the closing of the old worker happen inside acquire, before the loop runs
    // again.
    host.generation = 7;
    host.acquire("/other", other.callback());
    EXPECT_TRUE(first.outcome->get()->closed()) << "the worker of the first vault is disposed";
    EXPECT_FALSE(host.generation.has_value());
    ASSERT_TRUE(loop.runUntil([&] { return other.outcome.has_value(); }));
    EXPECT_NE(other.outcome->get(), first.outcome->get());
    EXPECT_EQ(host.kept("/vault"), nullptr);
    EXPECT_EQ(host.kept("/other"), other.outcome->get());
  }
  EXPECT_TRUE(noWorkersLeft());
}

TEST(GraphWorkerHost, AReleasedWorkerIsDroppedAfterThreeMinutesOnTheLoopsClock) {
  // A manual clock lets three minutes pass at once. The worker itself still runs on a real thread,
  // so its start is awaited with runUntil.
  auto clock = std::make_shared<ManualClock>();
  EventLoop loop(clock);
  auto served = std::make_shared<std::atomic<int>>(0);
  GraphWorkerHost host(loop, instanceLaunch(served));
  Result<std::shared_ptr<GraphWorker>> acquired;
  host.acquire("/vault", acquired.callback());
  ASSERT_TRUE(loop.runUntil([&] { return acquired.outcome.has_value(); }));
  const auto worker = acquired.outcome->get();
  host.release();
  // One second short of the limit, so the worker must still be there. The full 180 seconds after
  // the next release drop it.
  clock->advance(179s);
  loop.runUntilIdle();
  EXPECT_EQ(host.kept("/vault"), worker) << "back within 180 s: the same worker";
  host.release();
  clock->advance(180s);
  loop.runUntilIdle();
  EXPECT_EQ(host.kept("/vault"), nullptr);
  EXPECT_TRUE(worker->closed());
  EXPECT_EQ(served->load(), 1);
  // Dropping the client must also end the thread behind it, which happens in real time and not on
  // the manual clock.
  EXPECT_TRUE(noWorkersLeft());
}

}  // namespace
}  // namespace qavro::graph
