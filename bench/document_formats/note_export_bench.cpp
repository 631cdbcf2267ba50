// The Markdown export of a note with 50 images of 1 MiB each into a fresh
// folder, against writing the same 50 files with new_file::writeNewFile
// alone (the floor, measured in the same run): at most 1.3x. The export's
// extra work is reading each asset from the vault and checking its length
// and SHA-256 digest.
//
// Rows: BM_WriteNewFilesFloor, BM_MarkdownNoteExport.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "document_formats/note_export.h"
#include "vardle_domain/digest.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_storage/file_system/new_file.h"

namespace {

using vardle::Json;
namespace fs = std::filesystem;

constexpr int kImages = 50;
// 1 << 20 is 1,048,576 bytes, so the 50 images come to 52,428,800 bytes per iteration.
constexpr std::size_t kImageBytes = 1 << 20;

// A vault folder holding the 50 assets, and the note that shows them.
struct ExportBenchVault {
  std::string root;
  // The image bytes stay in memory so that the floor writes them without reading the vault; entry
  // i belongs to the block "image-i".
  std::vector<std::string> images;
  Json data;

  ExportBenchVault() {
    // An unset or empty TMPDIR falls back to /tmp, and the process id in the name keeps two
    // benchmark processes running at once out of each other's folder.
    const char* base = std::getenv("TMPDIR");
    root = (fs::path(base && *base ? base : "/tmp") / ("qavro-export-bench-" + std::to_string(::getpid())))
               .string();
    // Process ids get reused, so a folder left by an earlier process that ended without its
    // destructor is cleared first.
    fs::remove_all(root);
    std::mt19937 random(7);
    vardle::JsonObject blocks;
    vardle::JsonArray roots;
    for (int i = 0; i < kImages; ++i) {
      std::string bytes(kImageBytes, '\0');
      // Each byte keeps the low eight bits of one draw. The generator runs on from image to image,
      // so the contents differ and each image gets its own hash and its own asset file.
      for (char& byte : bytes)
        byte = static_cast<char>(random());
      // This hash both picks the asset's path and goes into the block's attrs; the two have to
      // agree with the bytes, or the export's digest check would not match.
      const std::string hash = vardle::digest::sha256Hex(bytes);
      const std::string file = vardle::vault_asset::assetFile(root + "/vault", hash);
      // The folders must exist before the next line, because std::ofstream creates a file but not
      // its parent directories.
      fs::create_directories(fs::path(file).parent_path());
      std::ofstream(file, std::ios::binary) << bytes;
      const std::string id = "image-" + std::to_string(i);
      blocks.set(id, Json::object(
                         {{"id", Json(id)},
                          {"type", Json("image")},
                          {"attrs", Json::object({{"asset", Json::object({{"hash", Json(hash)},
                                                                          {"length", Json(long(kImageBytes))},
                                                                          {"name", Json(id + ".png")}})}})},
                          {"runs", Json::array()},
                          {"children", Json::array()}}));
      roots.emplace_back(id);
      // The move comes last, since it empties bytes after they have been hashed and written.
      images.push_back(std::move(bytes));
    }
    data = Json::object({{"title", Json("Bilder")},
                         {"blocksById", Json(std::move(blocks))},
                         {"rootBlockIds", Json(std::move(roots))}});
  }
  ~ExportBenchVault() { fs::remove_all(root); }

  // A new, empty target folder for one run.
  std::string freshTarget(int run) const {
    const std::string target = root + "/out-" + std::to_string(run);
    fs::create_directories(target);
    return target;
  }
};

// Built on the first call, which both benchmarks make before their timed loop, so hashing and
// writing the assets is not measured.
const ExportBenchVault& exportBenchVault() {
  static const ExportBenchVault vault;
  return vault;
}

void BM_WriteNewFilesFloor(benchmark::State& state) {
  const ExportBenchVault& vault = exportBenchVault();
  int run = 0;
  for (auto _ : state) {
    // Creating the folder is timed here and in BM_MarkdownNoteExport alike, so it doesn't favour
    // either side of the ratio.
    const std::string target = vault.freshTarget(run++);
    for (int i = 0; i < kImages; ++i)
      vardle::new_file::writeNewFile(*vardle::FileSystem::posix(),
                                     target + "/image-" + std::to_string(i) + ".png",
                                     vault.images[std::size_t(i)]);
    // Deleting 50 MiB stays out of the measurement. It also frees the name: run starts at 0 again
    // whenever the library calls this function anew, and out-0 must then be empty.
    state.PauseTiming();
    fs::remove_all(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kImages * std::int64_t(kImageBytes));
}
BENCHMARK(BM_WriteNewFilesFloor)->Unit(benchmark::kMillisecond);

void BM_MarkdownNoteExport(benchmark::State& state) {
  const ExportBenchVault& vault = exportBenchVault();
  int run = 0;
  for (auto _ : state) {
    const std::string target = vault.freshTarget(run++);
    benchmark::DoNotOptimize(qavro::document_formats::exportNoteFile(
        *vardle::FileSystem::posix(), vault.root + "/vault", vault.data, target, {},
        qavro::document_formats::NoteFileFormat::markdown));
    state.PauseTiming();
    fs::remove_all(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kImages * std::int64_t(kImageBytes));
}
BENCHMARK(BM_MarkdownNoteExport)->Unit(benchmark::kMillisecond);

}  // namespace
