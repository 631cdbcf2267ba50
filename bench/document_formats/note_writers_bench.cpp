// The note writers on a note of 2,000 blocks with 50 images, each as a
// ratio to a floor measured in the same run: Markdown against the
// canonical JSON text of the same data (at most 2x), the Word document
// against deflating the same part bytes with libzip alone (at most 1.5x).
//
// Rows: BM_CanonicalJsonFloor, BM_NoteToMarkdown, BM_ZipPartsFloor,
// BM_NoteToDocx.

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "document_formats/docx_writer.h"
#include "document_formats/markdown_writer.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/digest.h"

namespace {

using vardle::Json;
using vardle::JsonArray;
using vardle::JsonObject;
using namespace qavro::document_formats;

// A note and its pictures; the images are keyed by the same SHA-256 hex that an image block
// carries in its asset's hash.
struct BenchNote {
  Json data;
  ImageTable images;
};

Json benchRun(const std::string& text, bool bold) {
  return Json::object({{"kind", "text"}, {"text", Json(text)}, {"marks", Json::object({{"bold", bold}})}});
}

// Pictures of 40 KB: a PNG header and bytes that deflate only a little.
std::string benchPicture(std::mt19937& random, std::uint32_t width, std::uint32_t height) {
  // The length 16 is passed because the literal contains NUL bytes; without it the string would
  // end after the eight signature bytes.
  std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  // PNG stores both sizes as four bytes, highest first: 800 is 0x320 and becomes 00 00 03 20.
  for (const std::uint32_t value : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes.push_back(static_cast<char>(value >> shift));
  // Values from 0 to 63 use six of a byte's eight bits, so deflate can save about a quarter at
  // best.
  while (bytes.size() < 40 * 1024)
    bytes.push_back(static_cast<char>(random() % 64));
  return bytes;
}

// Built once and shared by all four benchmarks, so each writer and its floor work on the same
// data.
const BenchNote& benchNote() {
  static const BenchNote note = [] {
    std::mt19937 random(7);
    BenchNote out;
    JsonObject blocks;
    JsonArray roots;
    const char* kinds[] = {"paragraph", "heading", "bullet_item", "numbered_item", "task", "quote", "code"};
    int images = 0;
    for (int i = 0; i < 2000; ++i) {
      const std::string id = "b" + std::to_string(i);
      JsonObject block;
      block.set("id", Json(id));
      JsonObject attrs;
      // This holds for i = 20, 60, up to 1980, which is exactly 50 blocks; the other 1,950 carry
      // text. The cap on images would only matter with more than 2,000 blocks.
      if (i % 40 == 20 && images < 50) {
        // Each picture has its own width, 800 to 849, and the generator runs on, so no two share a
        // hash and the table gets 50 entries.
        const std::string picture = benchPicture(random, 800 + static_cast<std::uint32_t>(images), 600);
        const std::string hash = vardle::digest::sha256Hex(picture);
        out.images.emplace(hash, picture);
        block.set("type", Json("image"));
        attrs.set("asset", Json::object({{"hash", Json(hash)},
                                         {"name", Json("Bild " + std::to_string(images) + ".png")}}));
        ++images;
      } else {
        block.set("type", Json(kinds[i % 7]));
        // The asterisks and angle brackets have meaning in Markdown and in XML, so both writers
        // meet such characters in every text block.
        block.set(
            "runs",
            Json::array(
                {benchRun("Satz " + std::to_string(i) + " mit etwas Text, *Sternen* und <Zeichen>", false),
                 benchRun(" fett", true)}));
        // Remainder 1 is "heading" in kinds. Levels stay within 1 to 3: i = 1 gives 2, i = 8 gives
        // 3, i = 15 gives 1.
        if (i % 7 == 1) attrs.set("level", Json(1 + i % 3));
      }
      // Set only after both branches, because the move empties attrs; text blocks other than
      // headings get an empty object.
      block.set("attrs", Json(std::move(attrs)));
      block.set("children", Json::array());
      blocks.set(id, Json(std::move(block)));
      roots.emplace_back(id);
    }
    out.data = Json::object({{"title", "Bericht"},
                             {"blocksById", Json(std::move(blocks))},
                             {"rootBlockIds", Json(std::move(roots))}});
    return out;
  }();
  return note;
}

void BM_CanonicalJsonFloor(benchmark::State& state) {
  const BenchNote& note = benchNote();
  for (auto _ : state)
    benchmark::DoNotOptimize(vardle::canonical::canonicalJson(note.data));
}
BENCHMARK(BM_CanonicalJsonFloor)->Unit(benchmark::kMillisecond);

void BM_NoteToMarkdown(benchmark::State& state) {
  const BenchNote& note = benchNote();
  for (auto _ : state)
    benchmark::DoNotOptimize(documentToMarkdown(note.data, "Bericht Dateien", {}));
}
BENCHMARK(BM_NoteToMarkdown)->Unit(benchmark::kMillisecond);

void BM_ZipPartsFloor(benchmark::State& state) {
  const BenchNote& note = benchNote();
  // The parts are made before the loop so that only the packing is timed, while BM_NoteToDocx
  // starts from the note's data in each iteration.
  const std::vector<DocxPart> parts = documentToDocxParts(note.data, note.images, {});
  for (auto _ : state)
    benchmark::DoNotOptimize(zipDocxParts(parts));
}
BENCHMARK(BM_ZipPartsFloor)->Unit(benchmark::kMillisecond);

void BM_NoteToDocx(benchmark::State& state) {
  const BenchNote& note = benchNote();
  for (auto _ : state)
    benchmark::DoNotOptimize(documentToDocx(note.data, note.images, {}));
}
BENCHMARK(BM_NoteToDocx)->Unit(benchmark::kMillisecond);

}  // namespace
