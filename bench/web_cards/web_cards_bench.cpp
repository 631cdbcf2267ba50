// Showing a stored page of 20,000 blocks, each as a ratio to its floor in
// the same run (target 1.5x):
//   BM_ReadRecordFloor: reading the record from the vault alone (hash
//     check, strict parse, the record's checks);
//   BM_ReadForReader: the same read, then the reader's document with its
//     anchor (`pageCaptureReading`) and the card's excerpt
//     (`webCardLines`) for an address whose fragment names a heading;
//   BM_ExcerptLinesAlone, BM_ReaderDocumentAlone: the two steps after the
//     read on their own, to see where the time goes;
//   BM_PreparedDisplaysFloor/BM_CachedCardDisplays: what 50 rows of embeds
//     ask for when they are laid out: 50 prepared displays of 8 lines
//     handed out (as for reference embeds whose content is known), against
//     the displays of 50 web cards whose excerpts are cached (target
//     1.2x).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "desktop_web_cards/page_capture_reading.h"
#include "desktop_web_cards/web_card_display.h"
#include "desktop_web_cards/web_card_excerpt.h"
#include "desktop_web_cards/web_card_excerpt_cache.h"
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

constexpr int kShownCards = 50;

qavro::web_cards::WebCardExcerptCache::Lines eightLines() {
  qavro::web_cards::WebCardExcerptCache::Lines lines(8);
  for (std::size_t i = 0; i < lines.size(); ++i)
    lines[i].text = "Absatz " + std::to_string(i) + " über das Speichern von Seiten als Karten.";
  return lines;
}

void BM_PreparedDisplaysFloor(benchmark::State& state) {
  std::vector<vardle::editor::EmbedDisplay> prepared(kShownCards);
  for (auto& display : prepared) {
    display.title = "Ein Artikel";
    display.sourceLabel = "example.org · Gespeichert am 01.03.2026 10:30";
    display.lines = eightLines();
  }
  for (auto _ : state)
    for (const auto& display : prepared) {
      vardle::editor::EmbedDisplay handedOut = display;
      benchmark::DoNotOptimize(handedOut);
    }
}
BENCHMARK(BM_PreparedDisplaysFloor)->Unit(benchmark::kMicrosecond);

void BM_CachedCardDisplays(benchmark::State& state) {
  qavro::web_cards::WebCardExcerptCache cache;
  cache.useRoot("/vault");
  std::vector<Json> cards;
  for (int i = 0; i < kShownCards; ++i) {
    const std::string hash = std::string(60, 'a') + std::to_string(1000 + i);
    const std::string url = "https://example.org/artikel-" + std::to_string(i);
    cards.push_back(Json::object(
        {{"url", Json(url)},
         {"title", Json("Ein Artikel")},
         {"snapshots", Json::array({Json::object(
                           {{"id", Json("v1")},
                            {"capturedAt", Json("2026-03-01T09:30:00.000Z")},
                            {"asset", Json::object({{"hash", Json(hash)}, {"length", Json(10)}})}})})},
         {"current", Json("v1")}}));
    cache.store("/vault", {hash, url}, eightLines());
  }
  for (auto _ : state)
    for (const Json& card : cards)
      benchmark::DoNotOptimize(qavro::web_cards::webCardDisplay(card, false, cache));
}
BENCHMARK(BM_CachedCardDisplays)->Unit(benchmark::kMicrosecond);

}  // namespace
