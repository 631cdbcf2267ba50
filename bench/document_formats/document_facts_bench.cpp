// The document facts of a 10,000-block note (500 headings, tasks under
// them) against a plain walk that reads every block's text in reading
// order: the facts' counting of words, tasks and sections on top of the
// walk should stay a small factor of it.

#include <benchmark/benchmark.h>

#include <string>

#include "document_formats/document_facts.h"
#include "vardle_domain/json_reader.h"

namespace {

using vardle::editor::EditorDocument;

EditorDocument factsBenchDocument(int blocks) {
  std::string roots;
  std::string byId;
  for (int i = 0; i < blocks; ++i) {
    const std::string id = "b" + std::to_string(i);
    if (i > 0) {
      roots += ",";
      byId += ",";
    }
    roots += "\"" + id + "\"";
    const char* type = i % 20 == 0 ? "heading" : i % 5 == 0 ? "task" : "paragraph";
    const std::string attrs = i % 20 == 0  ? "{\"level\":" + std::to_string(1 + (i / 20) % 3) + "}"
                              : i % 5 == 0 ? R"({"task":{"status":"todo","due":{"date":"2025-01-04"}}})"
                                           : "{}";
    byId += "\"" + id + "\":{\"id\":\"" + id + "\",\"type\":\"" + type + "\",\"attrs\":" + attrs +
            R"(,"runs":[{"kind":"text","text":"Ein Satz mit sieben Wörtern, Nummer )" + std::to_string(i) +
            R"(","marks":{}}],"children":[]})";
  }
  return EditorDocument::fromStateData(
      vardle::json_reader::parse("{\"rootBlockIds\":[" + roots + "],\"blocksById\":{" + byId + "}}"));
}

const EditorDocument& factsBenchNote() {
  static const EditorDocument document = factsBenchDocument(10000);
  return document;
}

// Floor: every block's text read in reading order.
void BM_DocumentFacts_PlainWalkFloor(benchmark::State& state) {
  const EditorDocument& document = factsBenchNote();
  for (auto _ : state) {
    std::size_t units = 0;
    for (const std::string& id : document.order())
      units += document.block(id).text().size();
    benchmark::DoNotOptimize(units);
  }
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
