// The inspector's outline of a 2,000-block note with 500 headings (open
// tasks under them) against plain walks over every block's text in reading
// order (reaching it, and reading it through), and the same outline with
// its stamp, as a rebuild of the
// inspector computes both. The outline should stay within 1.5 times the
// walk, and far inside one frame (16.7 ms): the figure is in the counter
// "frame_share" of the outline run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "desktop_workflow/document_details.h"
#include "desktop_workflow/info_panel_bodies.h"
#include "document_formats/document_facts.h"
#include "headed_note.h"

namespace {

using vardle::editor::EditorDocument;

const EditorDocument& outlineBenchNote() {
  // Every fourth block a heading, every fifth of the others an open task.
  static const EditorDocument document =
      qavro::bench::headedNote(2000, 4, 5, R"({"task":{"status":"todo"}})");
  return document;
}

const qavro::document_facts::DocumentFacts& outlineBenchFacts() {
  static const qavro::document_facts::DocumentFacts facts = qavro::document_facts::documentFacts(
      outlineBenchNote(), "2025-01-05", qavro::i18n::FixedOffsetZone{std::chrono::seconds{0}});
  return facts;
}

// Floors: every block's text reached in reading order (its length), and
// every block's text read to its last code unit.
void BM_Outline_PlainWalkFloor(benchmark::State& state) {
  const EditorDocument& document = outlineBenchNote();
  for (auto _ : state)
    benchmark::DoNotOptimize(qavro::bench::reachEveryText(document));
}
BENCHMARK(BM_Outline_PlainWalkFloor)->Unit(benchmark::kMicrosecond);

void BM_Outline_ReadingWalkFloor(benchmark::State& state) {
  const EditorDocument& document = outlineBenchNote();
  for (auto _ : state) {
    std::size_t sum = 0;
    for (const std::string& id : document.order())
      for (const char16_t unit : document.block(id).text())
        sum += unit;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_Outline_ReadingWalkFloor)->Unit(benchmark::kMicrosecond);

void BM_Outline_TwoThousandBlocks(benchmark::State& state) {
  const EditorDocument& document = outlineBenchNote();
  const auto& facts = outlineBenchFacts();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    benchmark::DoNotOptimize(qavro::workflow::outlineRows(document, &facts));
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  // The share of a 60 Hz frame one outline takes.
  state.counters["frame_share"] = spent.count() / static_cast<double>(state.iterations()) / (1.0 / 60.0);
  state.counters["rows"] = static_cast<double>(qavro::workflow::outlineRows(document, &facts).size());
}
BENCHMARK(BM_Outline_TwoThousandBlocks)->Unit(benchmark::kMicrosecond);

void BM_Outline_WithItsStamp(benchmark::State& state) {
  const EditorDocument& document = outlineBenchNote();
  const auto& facts = outlineBenchFacts();
  for (auto _ : state)
    benchmark::DoNotOptimize(qavro::workflow::outlineStamp(qavro::workflow::outlineRows(document, &facts)));
}
BENCHMARK(BM_Outline_WithItsStamp)->Unit(benchmark::kMicrosecond);

}  // namespace
