// Storing and reading page captures, each as a ratio to its floor in the
// same run:
//   BM_ImportFloor/BM_StorePageCapture: a page of 1 MiB with 40 images of
//     1 MiB each, imported as 41 files through `importVaultAsset` alone,
//     against storing the whole capture (staging copies, image checks, the
//     record) into a fresh vault each time;
//   BM_StrictParseFloor/BM_ReadPageCapture: the strict JSON parse of a
//     record of 20,000 blocks alone, against reading it from the vault
//     (hash check, parse, the record's checks).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "large_page_record.h"
#include "vardle_domain/json_reader.h"
#include "vardle_domain/json_text.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_storage/page_capture/page_capture.h"
#include "vardle_storage/page_capture/page_capture_store.h"
#include "vardle_testkit/scratch_directory.h"

namespace {

namespace fs = std::filesystem;
using vardle::Json;

constexpr std::size_t kMiB = 1 << 20;
constexpr int kImages = 40;

// A PNG header of 640 x 480 followed by random bytes, `bytes` long.
std::string benchImage(std::size_t bytes, std::uint32_t seed) {
  // The explicit length is needed because the literal contains zero bytes: without it the string
  // would end after the 8-byte signature. The 33 bytes are signature 8, chunk length 4, chunk name
  // 4, header data 13 and checksum 4. The sizes are big-endian, so 02 80 is 640 and 01 E0 is 480.
  std::string out("\x89PNG\r\n\x1a\n\0\0\0\x0DIHDR\0\0\x02\x80\0\0\x01\xE0\x08\x06\0\0\0\0\0\0\0", 33);
  // A fixed seed yields the same bytes in every run, while different seeds keep the images
  // distinct from each other.
  std::mt19937 random(seed);
  // Adds one byte per draw. A `bytes` below 33 skips the loop and returns the whole header, longer
  // than asked.
  while (out.size() < bytes)
    out += static_cast<char>(random());
  return out;
}

// Built once on the first call and then shared, so the floor and the store work on identical
// bytes. Both benchmarks call it before their loop, which keeps the building out of the timing.
const vardle::page_capture::CapturedPage& benchPage() {
  static const vardle::page_capture::CapturedPage page = [] {
    vardle::page_capture::CapturedPage made;
    made.capturedAt = std::chrono::sys_days{std::chrono::year{2026} / 1 / 1};
    made.requestedUrl = made.finalUrl = "https://example.org/";
    made.mode = "plain";
    made.status = 200;
    // Cutting 40 bytes removes the 33-byte header and 7 random bytes, so the page does not begin
    // as a PNG and is 1,048,536 bytes long. Seed 999 lies outside the image seeds 0 to 39.
    made.pageBytes = benchImage(kMiB, 999).substr(40);
    made.extract.title = "Bilder";
    // One index ties the lists together: for 3, block "i3" has `pendingImage` 3, its address is
    // `images[3]` and its bytes are `imageBytes[3]`. All must be appended in the same pass.
    for (int i = 0; i < kImages; ++i) {
      const std::string id = "i" + std::to_string(i);
      made.extract.rootBlockIds.push_back(id);
      made.extract.images.push_back("https://example.org/" + id + ".png");
      made.extract.blocksById.mutableObject().set(
          id, Json::object({{"id", Json(id)},
                            {"type", Json("image")},
                            {"attrs", Json::object({{"pendingImage", Json(i)}, {"alt", Json("Bild")}})},
                            {"runs", Json::array()},
                            {"children", Json::array()},
                            {"extensions", Json::object()}}));
      made.imageBytes.emplace_back(benchImage(kMiB, static_cast<std::uint32_t>(i)));
    }
    return made;
  }();
  return page;
}

// A fresh vault folder below the scratch folder for each run of the loop.
class FreshVaults {
 public:
  // The counter only rises, so a name is not reused within one object and no run finds files that
  // an earlier one stored.
  std::string next() {
    const std::string path = scratch_ / ("vault-" + std::to_string(++count_));
    fs::create_directory(path);
    return path;
  }
  void drop(const std::string& path) { fs::remove_all(path); }
  const vardle::testkit::ScratchDirectory& scratch() const { return scratch_; }

 private:
  vardle::testkit::ScratchDirectory scratch_;
  int count_ = 0;
};

void BM_ImportFloor(benchmark::State& state) {
  FreshVaults vaults;
  const auto& page = benchPage();
  std::vector<std::string> sources;
  auto write = [&](const std::string& bytes) {
    // The name takes the size before the push, so the page is source-0 and the images are source-1
    // to source-40.
    sources.push_back(vaults.scratch() / ("source-" + std::to_string(sources.size())));
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before an import reads it.
    std::ofstream(sources.back(), std::ios::binary) << bytes;
  };
  write(page.pageBytes);
  for (const auto& image : page.imageBytes)
    write(*image);
  auto& files = *vardle::FileSystem::posix();
  for (auto _ : state) {
    // Creating and deleting the vault folder stays outside the timing; only the 41 imports count.
    state.PauseTiming();
    const std::string vault = vaults.next();
    state.ResumeTiming();
    for (const std::string& source : sources)
      benchmark::DoNotOptimize(vardle::vault_asset::importVaultAsset(files, vault, source));
    state.PauseTiming();
    vaults.drop(vault);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ImportFloor)->Unit(benchmark::kMillisecond);

void BM_StorePageCapture(benchmark::State& state) {
  FreshVaults vaults;
  const auto& page = benchPage();
  auto& files = *vardle::FileSystem::posix();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string vault = vaults.next();
    state.ResumeTiming();
    // Starts from bytes in memory, whereas the floor starts from files written before its loop.
    benchmark::DoNotOptimize(vardle::page_capture::storePageCapture(files, vault, page));
    state.PauseTiming();
    vaults.drop(vault);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StorePageCapture)->Unit(benchmark::kMillisecond);

void BM_StrictParseFloor(benchmark::State& state) {
  const std::string record = vardle::bench::largePageRecord();
  vardle::json_reader::ReaderOptions options;
  // 67,108,864 bytes; the record, at a few hundred bytes per block, stays well below.
  options.maxBytes = 64 * kMiB;
  for (auto _ : state)
    benchmark::DoNotOptimize(vardle::json_reader::parse(record, options));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record.size()));
}
BENCHMARK(BM_StrictParseFloor)->Unit(benchmark::kMillisecond);

void BM_ReadPageCapture(benchmark::State& state) {
  FreshVaults vaults;
  const std::string vault = vaults.next();
  const std::string record = vardle::bench::largePageRecord();
  auto& files = *vardle::FileSystem::posix();
  // Stored once before the loop, so only reading is timed. The returned hash and length form the
  // reference by which each pass reads the record.
  const auto asset = vardle::page_capture::importVaultAssetBytes(files, vault, record);
  const Json reference = Json::object({{"hash", Json(asset.hash)}, {"length", Json(asset.length)}});
  for (auto _ : state)
    benchmark::DoNotOptimize(vardle::page_capture::readPageCapture(files, vault, reference));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record.size()));
}
BENCHMARK(BM_ReadPageCapture)->Unit(benchmark::kMillisecond);

}  // namespace
