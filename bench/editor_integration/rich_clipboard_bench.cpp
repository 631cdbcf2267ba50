// The rich clipboard with 5,000 blocks, each row beside its floor measured
// in the same run:
//   BM_PasteFragment_Engine  the subtrees of a 5,000-block fragment inserted
//                            through the engine directly (the floor)
//   BM_PasteFragment_Rich    the same fragment pasted from the clipboard's
//                            text: parsed, given new ids and inserted
//                            (target: at most 2x)
//   BM_Copy_SelectedJson     selectionBlocks over all 5,000 blocks and the
//                            JSON text of its blocks (the floor)
//   BM_Copy_Rich             a copy of the same selection: blocks, HTML, the
//                            fragment and its check, handed to the clipboard
//                            (target: at most 2x)
// Counters: x_floor on the measured rows.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench_floor.h"
#include "desktop_documents/document_editor.h"
#include "desktop_documents/selection_blocks.h"
#include "desktop_editor_integration/rich_clipboard.h"
#include "vardle_domain/clipboard_fragment.h"
#include "vardle_domain/json_text.h"
#include "vardle_editor_core/engine.h"
#include "vardle_editor_core/operations.h"

namespace {

namespace ed = vardle::editor;
namespace ei = qavro::editor_integration;
using Clock = std::chrono::steady_clock;
using vardle::Json;
using vardle::JsonArray;
using vardle::JsonObject;

constexpr int kFragmentBlocks = 5000;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Yields an id in UUID form with `n` padded to twelve digits, so 100 ends in 000000000100. The 36
// characters and the terminator fit the 40 bytes.
std::string blockId(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// A divider gets no runs, and `text` is then ignored. Other types get one run whose "bold" mark is
// always present, true when `n` is a multiple of 3.
Json paragraph(const std::string& id, const std::string& type, const std::string& text, int n) {
  JsonArray runs;
  if (type != "divider")
    runs.push_back(
        Json::object({{"kind", "text"}, {"text", text}, {"marks", Json::object({{"bold", n % 3 == 0}})}}));
  return Json::object({{"id", id},
                       {"type", type},
                       {"attrs", Json::object()},
                       {"runs", Json(std::move(runs))},
                       {"children", Json::array()},
                       {"extensions", Json::object()}});
}

// A document of `count` top-level blocks, every tenth a divider, every third
// text bold.
Json documentState(int count, int firstId) {
  // Block ids run from firstId to firstId + count - 1. They must not reach 1, which is the
  // document's own id. Blocks have no children, so the roots are the whole document.
  JsonArray roots;
  JsonObject byId;
  for (int i = 0; i < count; ++i) {
    const std::string id = blockId(firstId + i);
    roots.push_back(Json(id));
    byId.set(id, paragraph(id, i % 10 == 9 ? "divider" : "paragraph",
                           "Absatz " + std::to_string(i) + " mit Text", i));
  }
  return Json::object({{"id", blockId(1)},
                       {"kind", "document"},
                       {"data", Json::object({{"title", "Bench"},
                                              {"rootBlockIds", Json(std::move(roots))},
                                              {"blocksById", Json(std::move(byId))}})}});
}

std::unique_ptr<qavro::documents::DocumentEditor> editorOf(const Json& state) {
  return std::make_unique<qavro::documents::DocumentEditor>(state);
}

// The clipboard holding one text, and the editor it is pasted into.
struct Bench {
  std::unique_ptr<qavro::documents::DocumentEditor> editor;
  vardle::bridge::RichClipboardData clipboard;
  // The callbacks capture `this`, so a Bench must stay where it was built; a moved one would leave
  // them pointing at the old object.
  std::shared_ptr<ei::RichClipboard> rich = ei::RichClipboard::create({
      .isOpen = [this](const qavro::documents::DocumentEditor& open) { return &open == editor.get(); },
      .vaultId = [] { return std::optional<std::string>("bench-vault"); },
      .read =
          [this](vardle::bridge::Done<vardle::bridge::RichClipboardData> done) {
            // Answers before returning, with no event loop involved, so the time of a paste
            // includes the read.
            done(vardle::bridge::Outcome<vardle::bridge::RichClipboardData>::success(clipboard));
          },
      .write =
          [this](const vardle::bridge::RichClipboardData& data,
                 vardle::bridge::Done<vardle::bridge::Nothing> done) {
            // Replaces the held data at once. fragmentText() and copyRow() read `clipboard`
            // straight after copy() and rely on this.
            clipboard = data;
            done(vardle::bridge::Outcome<vardle::bridge::Nothing>::success({}));
          },
  });
};

// The fragment of all blocks of a 5,000-block document, as copy writes it.
const std::string& fragmentText() {
  // Built on the first call and kept until the program ends. pasteRow() makes that call before its
  // loop, so the copy is not in the measured time.
  static const std::string text = [] {
    Bench bench;
    bench.editor = editorOf(documentState(kFragmentBlocks, 100));
    const std::vector<std::string>& roots = bench.editor->document().rootBlockIds();
    // The last block, number 4999, is a divider without text, so offset 0 is its end as well as
    // its start.
    bench.editor->setSelection(ed::DocSelection{{roots.front(), 0}, {roots.back(), 0}});
    bench.rich->copy(*bench.editor, false);
    // Returned as a copy, since `bench` and its clipboard are gone after this line. The copy above
    // must have set the structured text.
    return *bench.clipboard.structured;
  }();
  return text;
}

void pasteRow(benchmark::State& state, bool rich) {
  const std::string& text = fragmentText();
  // Parsed and given ids ahead of the loop, so the floor pays only for the insertion. The ids are
  // the same in each round, which works because each round inserts into a new editor.
  const vardle::clipboard_fragment::MaterializedFragment materialized =
      vardle::clipboard_fragment::materializeClipboardFragment(
          vardle::clipboard_fragment::parseClipboardFragment(text), [](std::string_view) { return true; },
          "bench-vault");
  double total = 0;
  for (auto _ : state) {
    // A new editor per round keeps the target at one block; reusing it would make the document
    // grow by 5,000 blocks each time. Building and destroying it fall outside the measured span.
    Bench bench;
    // 90000 lies outside the fragment source's ids, 100 to 5099, so the target's block shares no
    // id with them.
    bench.editor = editorOf(documentState(1, 90000));
    bench.clipboard.structured = text;
    bench.editor->setSelection(ed::DocSelection::collapsed({blockId(90000), 0}));
    const Clock::time_point start = Clock::now();
    if (rich) {
      bench.rich->paste(*bench.editor);
    } else {
      ed::EditorEngine& engine = bench.editor->engine();
      // One edit takes all the insertions, so the floor is a single transaction and not 5,000.
      engine.edit([&](ed::TransactionBuilder& builder) -> std::optional<ed::DocSelection> {
        // Index 0 is the target's own block, so the roots land at 1 to 5,000 in their order.
        std::int64_t index = 1;
        // Each subtree is a single block because documentState() nests nothing; with children, the
        // vector would have to hold them too. Converting the JSON to a block is part of the floor.
        for (const Json& root : materialized.rootBlockIds.asArray())
          builder.add<ed::InsertSubtree>(
              std::nullopt, index++,
              std::vector<ed::Block>{ed::Block::fromJson(materialized.blocksById[root.asString()])});
        return std::nullopt;
      });
    }
    const double ms = msSince(start);
    // The engine's row ends with 5,001 roots, the target's own and the 5,000 inserted. Without
    // this check a paste that did nothing would pass as a very fast one.
    if (bench.editor->document().rootBlockIds().size() < kFragmentBlocks)
      state.SkipWithError("nothing pasted");
    // The library expects seconds, while `ms` and `total` are in milliseconds.
    state.SetIterationTime(ms / 1000.0);
    total += ms;
  }
  record(state, total / static_cast<double>(state.iterations()), "paste", !rich);
}

void BM_PasteFragment_Engine(benchmark::State& state) { pasteRow(state, false); }
void BM_PasteFragment_Rich(benchmark::State& state) { pasteRow(state, true); }
// Manual time keeps the building of the editors out of the result. The floor is registered first
// and benchmarks run in that order, so its mean is recorded before the rich row's.
BENCHMARK(BM_PasteFragment_Engine)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PasteFragment_Rich)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// Unlike pasteRow(), both variants use one editor for the whole loop, built before the timing
// starts.
void copyRow(benchmark::State& state, bool rich) {
  Bench bench;
  bench.editor = editorOf(documentState(kFragmentBlocks, 100));
  const std::vector<std::string>& roots = bench.editor->document().rootBlockIds();
  // The same selection is set on the editor for the rich copy and passed to selectionBlocks() for
  // the floor, so both cover the same blocks.
  const ed::DocSelection all{{roots.front(), 0}, {roots.back(), 0}};
  bench.editor->setSelection(all);
  double total = 0;
  // Adds up the bytes produced; handing the sum to DoNotOptimize after the loop keeps the floor's
  // JSON text from being optimized away.
  std::size_t written = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    if (rich) {
      bench.rich->copy(*bench.editor, false);
      written += bench.clipboard.structured ? bench.clipboard.structured->size() : 0;
    } else {
      const qavro::documents::SelectedBlocks selected =
          qavro::documents::selectionBlocks(bench.editor->document(), all);
      // Building the Json value from the selected blocks is timed along with writing its text.
      written += vardle::json_text::compact(Json(selected.blocksById)).size();
    }
    const double ms = msSince(start);
    state.SetIterationTime(ms / 1000.0);
    total += ms;
  }
  benchmark::DoNotOptimize(written);
  record(state, total / static_cast<double>(state.iterations()), "copy", !rich);
}

void BM_Copy_SelectedJson(benchmark::State& state) { copyRow(state, false); }
void BM_Copy_Rich(benchmark::State& state) { copyRow(state, true); }
BENCHMARK(BM_Copy_SelectedJson)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copy_Rich)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
