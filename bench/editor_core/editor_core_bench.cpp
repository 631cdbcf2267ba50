// The editor core under every keystroke, on a generated 10,000-block
// document. Each figure runs beside a floor, the same work done the plainest
// way, in the same run:
//   building the document from state data (target under 10 ms)
//     floor: rebuilding the same JSON value by value;
//   one typed character through the engine: edit, undo grouping, two
//   listeners (target under 20 us), in an ordinary paragraph and in one of
//   10,000 characters
//     floor: inserting one character into a copy of the block's text;
//   undo and redo of a typed character (target under 20 us)
//     floor: erasing and inserting that character in a plain string;
//   caret-stop queries on a 10,000-character block (target under 1 us each)
//     floor: ICU's boundary test on an iterator already bound to the text.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/locid.h>

#include "vardle_domain/json.h"
#include "vardle_editor_core/document.h"
#include "vardle_editor_core/engine.h"
#include "vardle_editor_core/position.h"
#include "vardle_testkit/generators.h"

namespace {

using namespace vardle;
using namespace vardle::editor;

constexpr int kBlocks = 10000;
constexpr int kTypedPerBatch = 64;

const Json& documentData() {
  static const Json data = testkit::documentData(kBlocks, 20261216);
  return data;
}

// --- building

Json rebuild(const Json& value) {
  switch (value.kind()) {
    case JsonKind::String:
      return Json(std::string(value.asString()));
    case JsonKind::Array: {
      JsonArray items;
      items.reserve(value.size());
      for (const Json& item : value.asArray())
        items.push_back(rebuild(item));
      return Json(std::move(items));
    }
    case JsonKind::Object: {
      JsonObject members;
      members.reserve(value.size());
      for (const auto& [key, member] : value.asObject())
        members.set(key, rebuild(member));
      return Json(std::move(members));
    }
    default:
      return value;
  }
}

void BM_FromStateData(benchmark::State& state) {
  const Json& data = documentData();
  for (auto _ : state) {
    EditorDocument document = EditorDocument::fromStateData(data);
    benchmark::DoNotOptimize(document.blockCount());
  }
}
BENCHMARK(BM_FromStateData)->Unit(benchmark::kMillisecond);

void BM_FromStateDataFloor_RebuildJson(benchmark::State& state) {
  const Json& data = documentData();
  for (auto _ : state) {
    Json copy = rebuild(data);
    benchmark::DoNotOptimize(copy.size());
  }
}
BENCHMARK(BM_FromStateDataFloor_RebuildJson)->Unit(benchmark::kMillisecond);

void BM_ToStateData(benchmark::State& state) {
  const EditorDocument document = EditorDocument::fromStateData(documentData());
  for (auto _ : state)
    benchmark::DoNotOptimize(document.toStateData(documentData()));
}
BENCHMARK(BM_ToStateData)->Unit(benchmark::kMillisecond);

// --- typing, undo and redo

// 10,000 characters of sentences with emoji sequences, combining marks and
// flags among them.
RunList longBlock() {
  testkit::Rng rng(7);
  std::u16string text;
  while (text.size() < 10000) {
    text += toText(rng.sentence());
    if (rng.chance(20)) text += u"\U0001F469\u200D\U0001F4BB e\u0301 \U0001F1E9\U0001F1EA ";
  }
  text.resize(10000);
  return freezeRuns({textRun(text)});
}

// A paragraph of ordinary length in the middle of the document.
std::string typingBlock(const EditorDocument& document) {
  const std::vector<std::string>& order = document.order();
  for (std::size_t i = order.size() / 2; i < order.size(); ++i) {
    const Block& block = document.block(order[i]);
    if (block.type() == "paragraph" && block.acceptsText() && block.length() > 40) return block.id();
  }
  return order.front();
}

struct TypingSetup {
  EditorEngine engine{EditorDocument::fromStateData(documentData())};
  std::string blockId = typingBlock(engine.document());
  std::unordered_set<std::string> changedSinceDraft;
  std::int64_t seenRevision = 0;

  // Types into a paragraph of ordinary length, or into a new paragraph of
  // 10,000 characters.
  explicit TypingSetup(bool longParagraph = false) {
    if (longParagraph) {
      blockId = "long-paragraph";
      engine.edit([&](TransactionBuilder& builder) -> std::optional<DocSelection> {
        builder.add<InsertSubtree>(std::nullopt, 0,
                                   std::vector<Block>{Block(blockId, "paragraph", {}, longBlock())});
        return std::nullopt;
      });
      engine.history().dropLastUndo();
      engine.confirm(1);
    }
    // What an open document's session listens with: blocks changed since the
    // last recovery draft, and the revision a view last drew.
    engine.addListener([this](const TransactionPtr& transaction) {
      for (const std::string& id : transaction->changeSet.changed().ids())
        changedSinceDraft.insert(id);
    });
    engine.addListener([this](const TransactionPtr&) { seenRevision = engine.document().revision(); });
    engine.select(DocSelection::collapsed({blockId, 10}));
  }

  void typeOne() {
    const std::int64_t caret = engine.selection()->extent.offset;
    const std::string& id = blockId;
    engine.edit(
        [&](TransactionBuilder& builder) -> std::optional<DocSelection> {
          builder.add<ReplaceRuns>(id, caret, caret, Runs{textRun(u"k")});
          return DocSelection::collapsed({id, caret + 1});
        },
        UndoGrouping::typing, "type:" + id);
  }
};

void BM_TypeOneCharacter(benchmark::State& state) {
  TypingSetup setup(state.range(0) != 0);
  for (auto _ : state) {
    setup.engine.history().breakGroup();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kTypedPerBatch; ++i)
      setup.typeOne();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    setup.engine.undo();  // back to the starting text, untimed
    setup.engine.select(DocSelection::collapsed({setup.blockId, 10}));
    setup.engine.confirm(static_cast<std::int64_t>(setup.engine.unconfirmed().size()));
  }
  state.counters["per_char"] = benchmark::Counter(
      kTypedPerBatch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TypeOneCharacter)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("long")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_TypeOneCharacterFloor_StringInsert(benchmark::State& state) {
  TypingSetup setup(state.range(0) != 0);
  const std::u16string original = setup.engine.document().block(setup.blockId).text();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kTypedPerBatch; ++i) {
      std::u16string text = original;
      text.insert(10 + static_cast<std::size_t>(i % 8), 1, u'k');
      benchmark::DoNotOptimize(text.data());
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
  state.counters["per_char"] = benchmark::Counter(
      kTypedPerBatch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TypeOneCharacterFloor_StringInsert)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("long")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_UndoRedoOfTypedCharacter(benchmark::State& state) {
  TypingSetup setup;
  setup.typeOne();
  for (auto _ : state) {
    setup.engine.undo();
    setup.engine.redo();
    if (setup.engine.unconfirmed().size() > 4096) {
      setup.engine.confirm(static_cast<std::int64_t>(setup.engine.unconfirmed().size()));
    }
  }
}
BENCHMARK(BM_UndoRedoOfTypedCharacter)->Unit(benchmark::kMicrosecond);

void BM_UndoRedoFloor_StringEraseInsert(benchmark::State& state) {
  TypingSetup setup;
  std::u16string text = setup.engine.document().block(setup.blockId).text();
  for (auto _ : state) {
    std::u16string undone = text;
    undone.erase(10, 1);
    std::u16string redone = undone;
    redone.insert(10, 1, u'k');
    benchmark::DoNotOptimize(redone.data());
  }
}
BENCHMARK(BM_UndoRedoFloor_StringEraseInsert)->Unit(benchmark::kMicrosecond);

// --- caret stops

void BM_CaretStopQueries(benchmark::State& state) {
  const RunList runs = longBlock();
  const auto length = static_cast<std::int64_t>(runs.length());
  std::int64_t offset = 0;
  for (auto _ : state) {
    // One step to the right, one test where the caret lands.
    offset = nextCaretStop(runs, offset);
    benchmark::DoNotOptimize(isCaretStop(runs, offset));
    if (offset >= length) offset = 0;
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_CaretStopQueries);

void BM_CaretStopFloor_BoundIcuIterator(benchmark::State& state) {
  const RunList runs = longBlock();
  const std::u16string& text = runs.text();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> iterator(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  icu::UnicodeString bound(false, text.data(), static_cast<std::int32_t>(text.size()));
  iterator->setText(bound);
  std::int32_t offset = 0;
  for (auto _ : state) {
    offset = iterator->following(offset);
    benchmark::DoNotOptimize(iterator->isBoundary(offset));
    if (offset >= static_cast<std::int32_t>(text.size()) || offset < 0) offset = 0;
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_CaretStopFloor_BoundIcuIterator);

}  // namespace
