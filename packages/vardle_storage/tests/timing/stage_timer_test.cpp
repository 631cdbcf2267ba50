/*
 * Checks the stage line of a StageTimer against a manual clock that moves only when the test
 * advances it. It covers a sink of the timer's own, a timer that is off, and the process-wide sink
 * used when the constructor gets none.
 */
#include "vardle_storage/timing/stage_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vardle {
namespace {

using stage_timer::StageTimer;

using namespace std::chrono_literals;

TEST(StageTimer, NamesEveryStageWithItsMillisecondsSinceThePreviousOne) {
  std::vector<std::string> lines;
  const auto clock = std::make_shared<worker::ManualClock>();
  // The timer shares this clock and must be built before the first advance, since "list" is
  // measured from its construction.
  StageTimer timer("graph_open", true, clock, [&lines](const std::string& line) { lines.push_back(line); });
  clock->advance(3ms);
  timer.stageEnded("list");
  clock->advance(10ms);
  timer.stageEnded("read");
  // No advance since "read", so this stage has 0 ms and must still be named in the line.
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
  const auto clock = std::make_shared<worker::ManualClock>();
  StageTimer toProcess("commit", true, clock);
  clock->advance(2ms);
  toProcess.stageEnded("graph");
  toProcess.emit();
  // Clears the process sink, which holds a reference to the local `lines`, before that vector is
  // destroyed.
  stage_timer::setProcessSink({});
  EXPECT_EQ(lines, std::vector<std::string>{"commit graph=2"});
}

}  // namespace
}  // namespace vardle
