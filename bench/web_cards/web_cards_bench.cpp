// Showing a stored page of 20,000 blocks, each as a ratio to its floor in
// the same run (target 1.5x):
//   BM_ReadRecordFloor: reading the record from the vault alone (hash
//     check, strict parse, the record's checks);
//   BM_ReadForReader: the same read, then the reader's document with its
//     anchor (`pageCaptureReading`) and the card's excerpt
//     (`webCardLines`) for an address whose fragment names a heading;
//   BM_ExcerptLinesAlone, BM_ReaderDocumentAlone: the two steps after the
//     read on their own, to see where the time goes.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "desktop_web_cards/page_capture_reading.h"
#include "desktop_web_cards/web_card_excerpt.h"
#include "large_page_record.h"
#include "vardle_storage/page_capture/page_capture.h"
#include "vardle_storage/page_capture/page_capture_store.h"
#include "vardle_testkit/scratch_directory.h"

namespace {

using vardle::Json;

constexpr char kReaderUrl[] = "https://example.org/#ein-satz-mit-etwas-text-fett-und-ein-verweis";

// The large record stored in a vault of its own, and its reference.
struct StoredRecord {
  vardle::testkit::ScratchDirectory scratch;
  std::string vault = scratch / "vault";
  Json reference;
  StoredRecord() {
    std::filesystem::create_directory(vault);
    const auto asset = vardle::page_capture::importVaultAssetBytes(*vardle::FileSystem::posix(), vault,
                                                                   vardle::bench::largePageRecord());
    reference = Json::object({{"hash", Json(asset.hash)}, {"length", Json(asset.length)}});
  }
};

void BM_ReadRecordFloor(benchmark::State& state) {
  const StoredRecord stored;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        vardle::page_capture::readPageCapture(*vardle::FileSystem::posix(), stored.vault, stored.reference));
}
BENCHMARK(BM_ReadRecordFloor)->Unit(benchmark::kMillisecond);

void BM_ReadForReader(benchmark::State& state) {
  const StoredRecord stored;
  const std::string url = kReaderUrl;
  for (auto _ : state) {
    const vardle::page_capture::PageCapture capture =
        vardle::page_capture::readPageCapture(*vardle::FileSystem::posix(), stored.vault, stored.reference);
    benchmark::DoNotOptimize(qavro::web_cards::webCardLines(capture, url));
    benchmark::DoNotOptimize(qavro::web_cards::pageCaptureReading(capture, url));
  }
}
BENCHMARK(BM_ReadForReader)->Unit(benchmark::kMillisecond);

// The two steps after the read on their own, over a capture read once.
void BM_ExcerptLinesAlone(benchmark::State& state) {
  const StoredRecord stored;
  const auto capture =
      vardle::page_capture::readPageCapture(*vardle::FileSystem::posix(), stored.vault, stored.reference);
  for (auto _ : state)
    benchmark::DoNotOptimize(qavro::web_cards::webCardLines(capture, kReaderUrl));
}
BENCHMARK(BM_ExcerptLinesAlone)->Unit(benchmark::kMillisecond);

void BM_ReaderDocumentAlone(benchmark::State& state) {
  const StoredRecord stored;
  const auto capture =
      vardle::page_capture::readPageCapture(*vardle::FileSystem::posix(), stored.vault, stored.reference);
  for (auto _ : state)
    benchmark::DoNotOptimize(qavro::web_cards::pageCaptureReading(capture, kReaderUrl));
}
BENCHMARK(BM_ReaderDocumentAlone)->Unit(benchmark::kMillisecond);

}  // namespace
