/*
 * Exercises typed message ports and the registry that finds them by name, with real threads and
 * event loops. A send port queues a message from the sending thread, and the listener runs only
 * when the receiving loop is driven with runUntil or runUntilIdle, so each test decides when
 * delivery happens. A port counts as alive while both its receiver and its loop exist, and
 * registry lookups follow the same rule.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vardle_worker/event_loop.h"
#include "vardle_worker/port_registry.h"
#include "vardle_worker/ports.h"
#include "vardle_worker/worker.h"

using namespace vardle::worker;
using namespace std::chrono_literals;

namespace {

TEST(Ports, MessagesFromManyThreadsArriveOnTheReceivingLoopInEachSendersOrder) {
  EventLoop here;
  ReceivePort<std::pair<int, int>> port(here.executor());
  std::vector<std::vector<int>> received(3);
  const auto loopThread = std::this_thread::get_id();
  bool offThread = false;
  port.listen([&](std::pair<int, int> m) {
    // Callbacks run on the thread that drives the loop, so this flag and the lists need no lock.
    offThread = offThread || std::this_thread::get_id() != loopThread;
    received[static_cast<std::size_t>(m.first)].push_back(m.second);
  });
  std::vector<std::thread> senders;
  for (int sender = 0; sender < 3; ++sender)
    senders.emplace_back([sender, out = port.sendPort()] {
      for (int i = 0; i < 200; ++i)
        out.send({sender, i});
    });
  for (auto& t : senders)
    t.join();
  // The senders have been joined, so all 3 × 200 = 600 messages are already queued before the loop
  // first runs.
  here.runUntil([&] { return received[0].size() + received[1].size() + received[2].size() == 600; });
  EXPECT_FALSE(offThread);
  for (const auto& list : received)
    for (std::size_t i = 0; i < list.size(); ++i)
      ASSERT_EQ(list[i], static_cast<int>(i));
}

TEST(Ports, MoveOnlyMessagesAreOwnedByTheReceiverAndStampedWithArrival) {
  auto clock = std::make_shared<ManualClock>();
  EventLoop here(clock);
  ReceivePort<std::unique_ptr<std::string>> port(here.executor());
  ASSERT_TRUE(port.sendPort().send(std::make_unique<std::string>("early")));
  clock->advance(7ms);
  std::vector<std::pair<std::string, Duration>> got;
  // Recovers the time of the first send: the clock has moved 7 ms since then. "early" must
  // therefore show 0 ms although it is delivered later, which proves the stamp is taken on
  // sending, not on delivery.
  const TimePoint start = clock->now() - 7ms;
  port.listenWithArrival(
      [&](std::unique_ptr<std::string> text, TimePoint at) { got.emplace_back(*text, at - start); });
  port.sendPort().send(std::make_unique<std::string>("late"));
  here.runUntilIdle();
  // Must stop the test on a wrong count, since the next lines index both entries.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::make_pair(std::string("early"), Duration(0ms)));
  EXPECT_EQ(got[1], std::make_pair(std::string("late"), Duration(7ms)));
}

TEST(Ports, ADeadPortDropsMessages) {
  auto here = std::make_unique<EventLoop>();
  auto port = std::make_unique<ReceivePort<int>>(here->executor());
  const SendPort<int> out = port->sendPort();
  EXPECT_TRUE(out.alive());
  int got = 0;
  port->listen([&](int v) { got += v; });
  out.send(1);
  port->close();
  EXPECT_FALSE(out.alive());
  EXPECT_FALSE(out.send(2));
  here->runUntilIdle();
  EXPECT_EQ(got, 0);  // queued before the close, dropped after it

  auto second = std::make_unique<ReceivePort<int>>(here->executor());
  const SendPort<int> other = second->sendPort();
  // Destroys the loop while `second` still exists, the reverse of the close above; either end
  // going away makes a send return false.
  here.reset();  // the loop ends, the port's receiver stays
  EXPECT_FALSE(other.alive());
  EXPECT_FALSE(other.send(3));
}

TEST(PortRegistry, ANameIsTakenOnceUntilItsServiceDies) {
  PortRegistry registry;
  EventLoop here;
  auto first = std::make_unique<ReceivePort<int>>(here.executor());
  ReceivePort<int> second(here.executor());

  EXPECT_TRUE(registry.registerPort("qavro.test", first->sendPort()));
  EXPECT_FALSE(registry.registerPort("qavro.test", second.sendPort()));
  // Guards the dereference on the next line.
  ASSERT_TRUE(registry.lookup<int>("qavro.test"));
  EXPECT_EQ(*registry.lookup<int>("qavro.test"), first->sendPort());
  EXPECT_FALSE(registry.lookup<std::string>("qavro.test")) << "another message type";
  EXPECT_FALSE(registry.lookup<int>("qavro.other"));

  // Destroying the receiver frees the name without a call to remove, so `second` can take it.
  first.reset();
  EXPECT_FALSE(registry.lookup<int>("qavro.test")) << "a dead service disappears";
  EXPECT_TRUE(registry.registerPort("qavro.test", second.sendPort()));
  EXPECT_TRUE(registry.remove("qavro.test"));
  EXPECT_FALSE(registry.remove("qavro.test"));
}

TEST(PortRegistry, ConcurrentRegistrationsLetExactlyOneWin) {
  auto& registry = PortRegistry::process();
  std::vector<std::unique_ptr<Worker>> workers;
  std::atomic<int> wins{0};
  std::atomic<int> done{0};
  std::mutex portsMutex;
  std::vector<std::unique_ptr<ReceivePort<int>>> ports;
  EventLoop here;
  for (int i = 0; i < 6; ++i)
    workers.push_back(std::make_unique<Worker>([&, ex = here.executor()](EventLoop& loop) {
      auto port = std::make_unique<ReceivePort<int>>(loop.executor());
      if (registry.registerPort("qavro.race", port->sendPort())) ++wins;
      std::lock_guard lock(portsMutex);
      // Keeps the port alive after the callback returns. If it died here, the name would become
      // free and a later worker could win as well.
      ports.push_back(std::move(port));
      ++done;
      // The empty task gives the waiting loop something to run, so that it checks `done` again.
      ex.post([] {});
    }));
  here.runUntil([&] { return done == 6; });
  EXPECT_EQ(wins, 1);
  // Ends the workers' loops while `ports` still holds the receivers, so the failed lookup comes
  // from the loop's end alone.
  workers.clear();
  EXPECT_FALSE(registry.lookup<int>("qavro.race")) << "its loop ended";
}

}  // namespace
