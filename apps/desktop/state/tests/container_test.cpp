/*
 * Checks how a Container builds, caches, rebuilds and disposes what its providers describe. Most
 * tests share one chain: a counter, its parity derived by watching it, and a follower that watches
 * the parity, so a change has to pass through the parity before it reaches the follower. Disposals
 * and parity builds are recorded in globals that the fixture resets before each of its tests.
 */
#include "desktop_state/container.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qavro::state {
namespace {

class Counter : public Notifier<int> {
 public:
  explicit Counter(std::vector<std::string>* log = nullptr, std::string name = "counter")
      : Notifier(0), log_(log), name_(std::move(name)) {}
  void set(int value) { setState(value); }

 private:
  void disposed() override {
    if (log_) log_->push_back("dispose " + name_);
  }
  std::vector<std::string>* log_;
  std::string name_;
};

// Shared by all tests in the process, so counts and order checks hold only because SetUp clears
// both globals first.
std::vector<std::string> disposalLog;
int derivedBuilds = 0;

const NotifierProvider<Counter> counterProvider("counterProvider", [](BuildContext&) {
  return std::make_shared<Counter>(&disposalLog, "counter");
});

const Provider<int> parityProvider("parityProvider", [](BuildContext& context) {
  ++derivedBuilds;
  // The parity is a plain int without a disposed() hook, so its end is logged through the context
  // instead.
  context.onDispose([] { disposalLog.push_back("dispose parity"); });
  return context.watch(counterProvider) % 2;
});

const NotifierProvider<Counter> followerProvider("followerProvider", [](BuildContext& context) {
  // The watched value is thrown away: watching serves only to have the follower rebuilt, with a
  // fresh Counter at 0, when the parity changes.
  context.watch(parityProvider);
  return std::make_shared<Counter>(&disposalLog, "follower");
});

const Provider<std::string> requiredProvider("requiredProvider",
                                             Provider<std::string>::mustBeOverridden("requiredProvider"));

class ContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    disposalLog.clear();
    derivedBuilds = 0;
  }
};

TEST_F(ContainerTest, BuildsOnFirstUseOnce) {
  Container container;
  EXPECT_FALSE(container.contains(parityProvider));
  EXPECT_EQ(container.read(parityProvider), 0);
  EXPECT_EQ(container.read(parityProvider), 0);
  EXPECT_EQ(derivedBuilds, 1);
  // Nobody read the counter directly; building the parity created it through watch.
  EXPECT_TRUE(container.contains(counterProvider));
}

TEST_F(ContainerTest, MissingOverrideFailsWithTheHoldersName) {
  Container container;
  try {
    container.read(requiredProvider);
    // Reached only if the read did not throw, which would otherwise let the test pass unnoticed.
    FAIL();
  } catch (const vardle::StateError& error) {
    EXPECT_STREQ(error.what(), "requiredProvider must be overridden");
  }
  Container overridden({requiredProvider.overrideWithValue("given")});
  EXPECT_EQ(overridden.read(requiredProvider), "given");
}

TEST_F(ContainerTest, TwoOverridesOfOneHolderAreRefused) {
  EXPECT_THROW(Container({requiredProvider.overrideWithValue("a"), requiredProvider.overrideWithValue("b")}),
               vardle::ArgumentError);
}

TEST_F(ContainerTest, ListenersHearOnlyRealChanges) {
  Container container;
  std::vector<int> heard;
  auto subscription = container.listen(counterProvider, [&](int value) { heard.push_back(value); });
  container.notifier(counterProvider).set(0);
  // Of the values set, 0 equals the initial state and the second 3 repeats the first, so only 3
  // and 4 are heard; 5 comes after the cancel.
  container.notifier(counterProvider).set(3);
  container.notifier(counterProvider).set(3);
  container.notifier(counterProvider).set(4);
  subscription.cancel();
  container.notifier(counterProvider).set(5);
  EXPECT_EQ(heard, (std::vector<int>{3, 4}));
}

TEST_F(ContainerTest, WatchersRebuildOnlyWhenTheWatchedValueChanges) {
  Container container;
  std::vector<int> parities;
  auto subscription = container.listen(parityProvider, [&](int value) { parities.push_back(value); });
  container.notifier(followerProvider).set(7);
  auto& counter = container.notifier(counterProvider);
  counter.set(2);  // parity stays 0: no rebuild downstream
  EXPECT_EQ(container.read(followerProvider), 7);
  counter.set(3);  // parity becomes 1: the follower starts over
  EXPECT_EQ(container.read(followerProvider), 0);
  EXPECT_EQ(parities, (std::vector<int>{1}));
  // One build for the listener, one for the counter at 2 and one at 3. The build at 2 gave 0
  // again, which is why the follower kept its 7.
  EXPECT_EQ(derivedBuilds, 3);
}

TEST_F(ContainerTest, RebuildEndsTheOldInstancesLife) {
  Container container;
  container.read(followerProvider);
  // The token is taken from the old instance and stays callable after that instance has been
  // replaced.
  Alive before = container.notifier(followerProvider).aliveToken();
  container.notifier(counterProvider).set(1);
  EXPECT_FALSE(before());
  EXPECT_TRUE(container.notifier(followerProvider).aliveToken()());
}

TEST_F(ContainerTest, DisposesInReverseCreationOrderOnce) {
  auto container = std::make_unique<Container>();
  container->read(followerProvider);  // creates counter, parity, follower
  Alive counterAlive = container->notifier(counterProvider).aliveToken();
  container->dispose();
  container->dispose();
  // Each build finishes only after the one it watches, so creation runs counter, parity, follower,
  // and disposal runs backwards: a dependent goes before what it depends on.
  EXPECT_EQ(disposalLog, (std::vector<std::string>{"dispose follower", "dispose parity", "dispose counter"}));
  EXPECT_FALSE(counterAlive());
  EXPECT_THROW(container->read(counterProvider), vardle::StateError);
  // Destroying a container that was already disposed must not add to the three log entries.
  container.reset();
  EXPECT_EQ(disposalLog.size(), 3u);
}

TEST_F(ContainerTest, SubscriptionMayOutliveTheContainer) {
  Subscription subscription;
  {
    Container container;
    subscription = container.listen(counterProvider, [](int) {});
  }
  subscription.cancel();
}

TEST_F(ContainerTest, ListenerMayCancelItselfWhileBeingCalled) {
  Container container;
  Subscription first;
  int secondCalls = 0;
  // The callback captures the variable by reference, so it has to be declared before listen fills
  // it. Cancelling during the first notification must not cost the second listener its call.
  first = container.listen(counterProvider, [&](int) { first.cancel(); });
  auto second = container.listen(counterProvider, [&](int) { ++secondCalls; });
  container.notifier(counterProvider).set(1);
  container.notifier(counterProvider).set(2);
  EXPECT_EQ(secondCalls, 2);
}

const Provider<int> selfProvider("selfProvider",
                                 [](BuildContext& context) -> int { return context.watch(selfProvider); });

TEST_F(ContainerTest, AHolderThatWatchesItselfFails) {
  Container container;
  EXPECT_THROW(container.read(selfProvider), vardle::StateError);
}

}  // namespace
}  // namespace qavro::state
