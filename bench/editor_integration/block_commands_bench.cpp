// The block commands beside the engine steps they rest on, each row beside
// its floor measured in the same run:
//   BM_MoveBlock_Engine    a block of a 10,000-block document moved one place
//                          by the engine's moveBlocks through the controller
//                          (the floor)
//   BM_MoveBlock_Command   the same move through moveSelectedBlock, with the
//                          selection it is handed (target: at most 1.5x)
//   BM_Bold_Engine         bold toggled over a 2,000-block selection by the
//                          engine's toggleMark (the floor)
//   BM_Bold_Command        the same through toggleSelectedMark (target: at
//                          most 1.5x)
// Counters: x_floor on the measured rows.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench_floor.h"
#include "desktop_editor_integration/block_commands.h"
#include "vardle_editor_core/block_commands.h"
#include "vardle_editor_core/engine.h"

namespace {

namespace ed = vardle::editor;
namespace ei = qavro::editor_integration;
using BlockBenchClock = std::chrono::steady_clock;
using vardle::Json;
using vardle::JsonArray;
using vardle::JsonObject;

double blockBenchMsSince(BlockBenchClock::time_point start) {
  return std::chrono::duration<double, std::milli>(BlockBenchClock::now() - start).count();
}

// Pads `n` to twelve digits, so 5100 ends in 000000005100 and each id is 36 characters, which fits
// the buffer with its terminator. The same number gives the same id, so callers can rebuild a
// block's id instead of looking it up.
std::string blockBenchId(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// A document of `count` top-level paragraphs.
ed::EditorDocument blockBenchDocument(int count) {
  JsonArray roots;
  JsonObject byId;
  for (int i = 0; i < count; ++i) {
    // Block i carries number 100 + i. Both rows compute their selections from this offset, so it
    // must change here and there together.
    const std::string id = blockBenchId(100 + i);
    roots.push_back(Json(id));
    byId.set(id, Json::object({{"id", id},
                               {"type", "paragraph"},
                               {"attrs", Json::object()},
                               {"runs", Json::array({Json::object({{"kind", "text"},
                                                                   {"text", "Absatz " + std::to_string(i)},
                                                                   {"marks", Json::object()}})})},
                               {"children", Json::array()},
                               {"extensions", Json::object()}}));
  }
  return ed::EditorDocument::fromStateData(
      Json::object({{"rootBlockIds", Json(std::move(roots))}, {"blocksById", Json(std::move(byId))}}));
}

const ei::FailureText kBlockBenchDescribe = [](std::exception_ptr) { return std::string("?"); };

// One body serves both rows, so document, controller and loop are the same and only the branch
// inside the loop differs.
void moveRow(benchmark::State& state, bool command) {
  constexpr int kBlocks = 10'000;
  ed::EditorEngine engine(blockBenchDocument(kBlocks));
  ed::EditorController controller(engine);
  const ed::DocSelection middle = ed::DocSelection::collapsed({blockBenchId(100 + kBlocks / 2), 0});
  double total = 0;
  // The sign flips after each round, so the middle block swings between index 5000 and 4999 and
  // never nears an end of the document, where a move could have nowhere to go.
  std::int64_t delta = -1;
  for (auto _ : state) {
    // Declared ahead of the branches because each starts the clock at its own point.
    BlockBenchClock::time_point start;
    bool moved = false;
    if (command) {
      start = BlockBenchClock::now();
      // The command takes the selection as an argument, so whatever it does with it falls inside
      // the measured time.
      moved = ei::moveSelectedBlock(controller, delta, middle, kBlockBenchDescribe).edited;
    } else {
      // Selecting comes before the clock starts, which keeps its cost out of the floor.
      controller.select(middle);
      start = BlockBenchClock::now();
      moved = controller.run([delta](ed::EditorEngine& e) { return ed::moveBlocks(e, delta); }) != nullptr;
    }
    const double ms = blockBenchMsSince(start);
    // A round that changed nothing would look fast, so it is reported as an error.
    if (!moved) state.SkipWithError("nothing moved");
    delta = -delta;
    // Manual time is given in seconds, while `ms` and `total` stay in milliseconds.
    state.SetIterationTime(ms / 1000.0);
    total += ms;
  }
  record(state, total / static_cast<double>(state.iterations()), "move", !command);
}

void BM_MoveBlock_Engine(benchmark::State& state) { moveRow(state, false); }
void BM_MoveBlock_Command(benchmark::State& state) { moveRow(state, true); }
BENCHMARK(BM_MoveBlock_Engine)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveBlock_Command)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

void boldRow(benchmark::State& state, bool command) {
  constexpr int kBlocks = 2'000;
  ed::EditorEngine engine(blockBenchDocument(kBlocks));
  ed::EditorController controller(engine);
  // Runs from the start of block 100 to offset 6 in block 2099, just after "Absatz" in "Absatz
  // 1999". It is set once, outside the timing, and both rows rely on it still standing in every
  // round.
  controller.select(ed::DocSelection{{blockBenchId(100), 0}, {blockBenchId(100 + kBlocks - 1), 6}});
  double total = 0;
  for (auto _ : state) {
    const BlockBenchClock::time_point start = BlockBenchClock::now();
    // The two paths report success differently: the command through `edited`, the controller's
    // `run` through a non-null result.
    const bool toggled =
        command ? ei::toggleSelectedMark(controller, "bold", kBlockBenchDescribe).edited
                : controller.run([](ed::EditorEngine& e) { return ed::toggleMark(e, "bold"); }) != nullptr;
    const double ms = blockBenchMsSince(start);
    if (!toggled) state.SkipWithError("nothing toggled");
    state.SetIterationTime(ms / 1000.0);
    total += ms;
  }
  record(state, total / static_cast<double>(state.iterations()), "bold", !command);
}

void BM_Bold_Engine(benchmark::State& state) { boldRow(state, false); }
void BM_Bold_Command(benchmark::State& state) { boldRow(state, true); }
// Toggling alternates between setting and clearing bold, so an even count weighs both directions
// equally in the mean.
BENCHMARK(BM_Bold_Engine)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bold_Command)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace
