/*
 * Checks that a manual clock moves its steady and wall times as told, and that the system clock
 * agrees with the standard library's. Expected values are written as offsets from the starting
 * times.
 */
#include <gtest/gtest.h>

#include "vardle_worker/clock.h"

using namespace vardle::worker;
using namespace std::chrono_literals;

namespace {

// The readings the test expects after each move, on both times.
struct Reading {
  Duration steady;
  std::chrono::microseconds wall;
};

TEST(ManualClock, AdvanceMovesBothTimesWhileSetWallMovesOnlyTheWallTime) {
  const Instant wallStart{1'700'000'000s};
  ManualClock clock(TimePoint{5s}, wallStart);
  const auto expect = [&](Reading r) {
    EXPECT_EQ(clock.now(), TimePoint{5s} + r.steady);
    EXPECT_EQ(clock.wallNow(), wallStart + r.wall);
  };
  expect({0s, 0s});
  clock.advance(1500ms);
  expect({1500ms, 1500ms});
  // The wall offset becomes minus one hour while the steady one stays at 1500ms.
  clock.setWall(wallStart - 1h);  // the user set the machine's clock back
  expect({1500ms, -1h});
  clock.advance(2us);
  expect({1500ms + 2us, -1h + 2us});
}

TEST(ManualClock, SteppingMovesTheTimeReadAfterEachReadingUntilStopped) {
  ManualClock clock{Instant{0s}};
  clock.stepEachReading(3ms);
  EXPECT_EQ(clock.now(), TimePoint{});
  EXPECT_EQ(clock.now(), TimePoint{3ms});
  EXPECT_EQ(clock.wallNow(), Instant{0s});
  EXPECT_EQ(clock.wallNow(), Instant{3ms});
  clock.advance(1s);
  // Two earlier steady readings added 3ms each, which gives the 6ms on top of the second.
  EXPECT_EQ(clock.now(), TimePoint{1s + 6ms});
  EXPECT_EQ(clock.wallNow(), Instant{1s + 6ms});
  clock.stepEachReading(0s);
  // The reading before the step was cleared still added its 3ms, hence 9ms; from here on readings
  // repeat.
  EXPECT_EQ(clock.now(), TimePoint{1s + 9ms});
  EXPECT_EQ(clock.now(), TimePoint{1s + 9ms});
}

TEST(SystemClock, TellsTheMachinesTimes) {
  const auto clock = systemClock();
  const auto wallBefore = std::chrono::system_clock::now();
  const auto steadyBefore = std::chrono::steady_clock::now();
  EXPECT_GE(clock->now(), steadyBefore);
  // The second of slack allows for the wall time being adjusted backwards between the two
  // readings, which a steady clock rules out.
  EXPECT_GE(clock->wallNow(), std::chrono::floor<std::chrono::microseconds>(wallBefore) - 1s);
  EXPECT_EQ(clock->realDeadline(steadyBefore), steadyBefore);
}

}  // namespace
