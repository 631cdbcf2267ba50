// The document facts of a 10,000-block note (500 headings, tasks under
// them) against a plain walk that reads every block's text in reading
// order: the facts' counting of words, tasks and sections on top of the
// walk should stay a small factor of it.

#include <benchmark/benchmark.h>

#include <string>

#include "document_formats/document_facts.h"
#include "headed_note.h"

namespace {

using vardle::editor::EditorDocument;

const EditorDocument& factsBenchNote() {
  static const EditorDocument document =
      qavro::bench::headedNote(10000, 20, 5, R"({"task":{"status":"todo","due":{"date":"2025-01-04"}}})");
  return document;
}

// Floor: every block's text read in reading order.
void BM_DocumentFacts_PlainWalkFloor(benchmark::State& state) {
  const EditorDocument& document = factsBenchNote();
  for (auto _ : state)
    benchmark::DoNotOptimize(qavro::bench::reachEveryText(document));
}
BENCHMARK(BM_DocumentFacts_PlainWalkFloor)->Unit(benchmark::kMicrosecond);

void BM_DocumentFacts_TenThousandBlocks(benchmark::State& state) {
  const EditorDocument& document = factsBenchNote();
  const qavro::i18n::FixedOffsetZone utc{std::chrono::seconds{0}};
  for (auto _ : state)
    benchmark::DoNotOptimize(qavro::document_facts::documentFacts(document, "2025-01-05", utc));
}
BENCHMARK(BM_DocumentFacts_TenThousandBlocks)->Unit(benchmark::kMicrosecond);

}  // namespace
