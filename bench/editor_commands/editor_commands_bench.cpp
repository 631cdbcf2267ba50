// Editing commands on a 10,000-block document, each beside a floor: the
// same change made with the bare operations (Enter, Backspace, replace-all)
// or a plain case-sensitive scan of the blocks' texts (find).
//
// Targets: Enter and Backspace at a block edge under 50 us, find of a common
// word under 20 ms, replace-all of 1,000 matches under 50 ms.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_editor_core/engine.h"
#include "vardle_editor_core/operations.h"
#include "vardle_editor_core/queries.h"
#include "vardle_editor_core/text_editing.h"

namespace vardle::editor {
namespace {

// Block numbers run from 0 to 9,999 and equal the root indexes, so block 5,000 has as many blocks
// before it as a middle block can, and both it and block 5,001 exist for the merge cases.
constexpr int kBlocks = 10000;
constexpr int kMiddle = kBlocks / 2;

// Stored ids are lower-case UUIDs; the number sits in the last group.
std::string blockId(int i) {
  // The zero padding keeps the last group at 12 characters: 5000 becomes 000000005000. A number of
  // more than 12 digits would make the unsigned subtraction wrap.
  std::string number = std::to_string(i);
  return "6f1c2a4e-8b3d-4c5a-9e7f-" + std::string(12 - number.size(), '0') + number;
}

// Paragraphs of ordinary text; every tenth also holds the word "marker".
EditorDocument makeDocument() {
  JsonObject blocks;
  JsonArray roots;
  for (int i = 0; i < kBlocks; ++i) {
    std::string text = "The quick brown fox jumps over the lazy dog near the river bank";
    // This gives 1,000 markers in 10,000 blocks, one per block at most. Block 5,000 is among them,
    // so its text is 63 + 7 = 70 characters long, while block 5,001 has 63.
    if (i % 10 == 0) text += " marker";
    const std::string id = blockId(i);
    JsonArray runs{Json::object({{"kind", Json("text")}, {"text", Json(text)}, {"marks", Json::object()}})};
    blocks.set(id, Json::object({{"id", Json(id)},
                                 {"type", Json("paragraph")},
                                 {"attrs", Json::object()},
                                 {"runs", Json(std::move(runs))},
                                 {"children", Json::array()}}));
    roots.push_back(Json(id));
  }
  return EditorDocument::fromStateData(
      Json::object({{"rootBlockIds", Json(std::move(roots))}, {"blocksById", Json(std::move(blocks))}}));
}

struct Bench {
  // The id source captures this Bench, so the object has to stay where it was built. The ids it
  // hands out, new-1, new-2 and so on, cannot collide with the UUID-shaped ids of the document.
  Bench() : engine(makeDocument(), EngineSources{[this] { return "new-" + std::to_string(++ids); }, {}}) {}

  // Keeps the history and the unsaved list from growing over a long run.
  void tidy() {
    // Confirming only past 1,000 entries keeps the list bounded without doing this work in every
    // iteration; it happens outside the measured span.
    if (engine.unconfirmed().size() > 1000)
      engine.confirm(static_cast<std::int64_t>(engine.unconfirmed().size()));
  }

  // Declared before the engine because members are initialised in this order, and the engine's id
  // source increments it.
  int ids = 0;
  EditorEngine engine;
};

// Only `timed` is measured; `restore` has to bring back the document that the next `timed` call
// expects. The rows using this loop must be registered with UseManualTime, or the reported time
// would include the restoring.
template <typename Timed, typename Restore>
void manualLoop(benchmark::State& state, Bench& bench, Timed timed, Restore restore) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    timed();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    restore();
    bench.tidy();
  }
}

// Looked up anew on each call, within the measured span in both Enter rows, so its cost is the
// same on both sides.
const DocPosition endOfMiddle(const EditorEngine& engine) {
  return {blockId(kMiddle), engine.document().block(blockId(kMiddle)).length()};
}

void BM_Enter(benchmark::State& state) {
  Bench bench;
  EditorEngine& engine = bench.engine;
  manualLoop(
      state, bench,
      [&] {
        engine.select(DocSelection::collapsed(endOfMiddle(engine)));
        benchmark::DoNotOptimize(splitBlock(engine));
      },
      [&] { deleteBackward(engine); });
}
BENCHMARK(BM_Enter)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_EnterFloor(benchmark::State& state) {
  Bench bench;
  EditorEngine& engine = bench.engine;
  // Lives outside both lambdas because the restore step needs the id that the timed step has just
  // made.
  std::string inserted;
  manualLoop(
      state, bench,
      [&] {
        engine.select(DocSelection::collapsed(endOfMiddle(engine)));
        inserted = engine.newId();
        engine.edit([&](TransactionBuilder& builder) -> std::optional<DocSelection> {
          std::vector<Block> blocks;
          blocks.emplace_back(inserted, "paragraph");
          // No parent means the root list; index 5,001 is directly behind the middle block.
          builder.add<InsertSubtree>(std::nullopt, kMiddle + 1, std::move(blocks));
          return DocSelection::collapsed({inserted, 0});
        });
      },
      [&] {
        engine.edit([&](TransactionBuilder& builder) -> std::optional<DocSelection> {
          builder.add<RemoveSubtree>(inserted);
          return std::nullopt;
        });
      });
}
BENCHMARK(BM_EnterFloor)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_Backspace(benchmark::State& state) {
  Bench bench;
  EditorEngine& engine = bench.engine;
  manualLoop(
      state, bench,
      [&] {
        // With the caret at offset 0 there is no character to delete, so the block is merged into
        // the one before it.
        engine.select(DocSelection::collapsed({blockId(kMiddle + 1), 0}));
        benchmark::DoNotOptimize(deleteBackward(engine));
      },
      [&] { engine.undo(); });
}
BENCHMARK(BM_Backspace)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_BackspaceFloor(benchmark::State& state) {
  Bench bench;
  EditorEngine& engine = bench.engine;
  const std::string target = blockId(kMiddle);
  const std::string source = blockId(kMiddle + 1);
  manualLoop(
      state, bench,
      [&] {
        engine.select(DocSelection::collapsed({source, 0}));
        engine.edit([&](TransactionBuilder& builder) -> std::optional<DocSelection> {
          // The old end of the target is both the insertion point and the final caret, so it is
          // read before the text grows: 70 here, with 63 characters added behind it.
          const std::int64_t at = builder.document().block(target).length();
          // The empty range from `at` to `at` makes this a pure insertion. The source's runs must
          // be read before the next operation removes that block.
          builder.add<ReplaceRuns>(target, at, at, builder.document().block(source).runs().runs());
          builder.add<RemoveSubtree>(source);
          return DocSelection::collapsed({target, at});
        });
      },
      [&] { engine.undo(); });
}
BENCHMARK(BM_BackspaceFloor)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_FindCommonWord(benchmark::State& state) {
  Bench bench;
  std::size_t found = 0;
  for (auto _ : state) {
    found = find(bench.engine.document(), u"the").size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_FindCommonWord)->Unit(benchmark::kMillisecond);

void BM_FindFloor(benchmark::State& state) {
  Bench bench;
  const EditorDocument& document = bench.engine.document();
  std::size_t found = 0;
  for (auto _ : state) {
    // Reset for each scan so that the counter shows one pass, not the sum of all iterations.
    found = 0;
    for (const std::string& id : document.order()) {
      const std::u16string& text = document.block(id).text();
      // Stepping by the word's three characters counts matches without overlap. The capitalised
      // "The" at the start is missed, which leaves two matches per block, 20,000 in all.
      for (std::size_t at = text.find(u"the"); at != std::u16string::npos; at = text.find(u"the", at + 3))
        ++found;
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_FindFloor)->Unit(benchmark::kMillisecond);

void BM_ReplaceAll1000(benchmark::State& state) {
  Bench bench;
  EditorEngine& engine = bench.engine;
  std::int64_t replaced = 0;
  // Without the undo the second iteration would find no "marker" left to replace, and the counter,
  // which holds the last result, would drop from 1,000.
  manualLoop(
      state, bench, [&] { replaced = replaceAll(engine, u"marker", u"signpost"); }, [&] { engine.undo(); });
  state.counters["matches"] = static_cast<double>(replaced);
}
BENCHMARK(BM_ReplaceAll1000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ReplaceAllFloor(benchmark::State& state) {
  Bench bench;
  EditorEngine& engine = bench.engine;
  // Searched once and untimed, so the floor holds the replacing alone. The positions stay valid
  // for every iteration because the undo restores the same text.
  const std::vector<DocSelection> matches = find(engine.document(), u"marker");
  manualLoop(
      state, bench,
      [&] {
        engine.edit([&](TransactionBuilder& builder) -> std::optional<DocSelection> {
          // Going from last to first keeps earlier offsets valid, since each replacement lengthens
          // its block by two characters.
          for (auto match = matches.rbegin(); match != matches.rend(); ++match)
            builder.add<ReplaceRuns>(match->anchor.blockId, match->anchor.offset, match->extent.offset,
                                     Runs{textRun(u"signpost")});
          return std::nullopt;
        });
      },
      [&] { engine.undo(); });
  state.counters["matches"] = static_cast<double>(matches.size());
}
BENCHMARK(BM_ReplaceAllFloor)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vardle::editor
