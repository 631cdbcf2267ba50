/*
 * Checks the line a StageTimer emits: the timer's name, then each stage with the milliseconds
 * since the previous one. Lines go to the sink given to the constructor, or else to the one set
 * for the whole process. A scripted clock makes the durations exact.
 */
#include "vardle_storage/stage_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vardle {
namespace {

using stage_timer::StageTimer;

// A clock that advances by the given milliseconds at each reading.
stage_timer::Clock steppingClock(std::vector<int> steps) {
  auto at = std::make_shared<std::chrono::steady_clock::time_point>();
  auto next = std::make_shared<std::size_t>(0);
  // Time and index sit behind shared pointers, so copies of the clock advance together. Once the
  // steps run out, time stands still.
  return [at, next, steps] {
    if (*next < steps.size()) *at += std::chrono::milliseconds(steps[(*next)++]);
    return *at;
  };
}

TEST(StageTimer, NamesEveryStageWithItsMillisecondsSinceThePreviousOne) {
  std::vector<std::string> lines;
  // The first step, 0, serves the starting reading, so 3 falls to "list", 10 to "read" and 0 to
  // "owners".
  StageTimer timer("graph_open", true, steppingClock({0, 3, 10, 0}),
                   [&lines](const std::string& line) { lines.push_back(line); });
  timer.stageEnded("list");
  timer.stageEnded("read");
  timer.stageEnded("owners");
  timer.emit();
  EXPECT_EQ(lines, std::vector<std::string>{"graph_open list=3 read=10 owners=0"});
}

TEST(StageTimer, WritesNothingWhenOffOrWithoutASink) {
  std::vector<std::string> lines;
  StageTimer off("commit", false, {}, [&lines](const std::string& line) { lines.push_back(line); });
  off.stageEnded("graph");
  off.emit();
  EXPECT_TRUE(lines.empty());

  StageTimer unsunk("commit", true);
  unsunk.stageEnded("graph");
  unsunk.emit();  // no sink anywhere: the line is dropped, never printed

  stage_timer::setProcessSink([&lines](const std::string& line) { lines.push_back(line); });
  StageTimer toProcess("commit", true, steppingClock({0, 2}));
  toProcess.stageEnded("graph");
  toProcess.emit();
  // The process sink refers to the local `lines`, so it must be cleared before this test returns.
  stage_timer::setProcessSink({});
  EXPECT_EQ(lines, std::vector<std::string>{"commit graph=2"});
}

}  // namespace
}  // namespace vardle
