// The readable site of a vault of 10,000 documents showing 2,000 pictures
// (16 KiB each), against writing the same files with the same flushes,
// directory syncs and rename (the floor, measured in the same run): at most
// 2x. BM_ReadableSiteLargePictures exports 8 documents showing 8 pictures of
// 16 MiB each and reports how far the peak resident size grew as
// peak_growth_MiB: the pictures are copied and hashed in pieces, so it stays
// far below one picture's size.
//
// Rows: BM_ReadableSiteWriteFloor, BM_ReadableSiteExport, BM_ReadableSiteLargePictures.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vardle_storage/assets/vault_asset.h"
#include "vardle_storage/file_system/directory_durability.h"
#include "vardle_storage/readable_export/readable_export.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/vault_fixture.h"

namespace {

namespace fs = std::filesystem;
using vardle::Json;
namespace tk = vardle::testkit;
namespace site = vardle::readable_export;

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKiB(const std::string& field) {
  // Matches the field name with its colon at the start of a line. stol skips the blanks after it
  // and stops at the unit, so "VmHWM:   20480 kB" gives 20480. A missing field gives 0.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return 0;
}

// Starts the peak resident size anew from the current size.
void resetResidentPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A vault of `documents` notes; note n shows picture n % `pictures`.
struct SiteBenchVault {
  // Must stay declared before `vault`, whose initialiser reads its path.
  tk::ScratchDirectory scratch;
  std::string vault = scratch.path() + "/vault";
  std::set<std::string> ids;
  int runs = 0;

  // Imports the pictures first, because the documents name them by the hash and length the import
  // returns, then commits the documents in batches.
  SiteBenchVault(int documents, int pictures, std::size_t pictureBytes) {
    tk::VaultFolder folder(vault);
    std::vector<Json> assets;
    for (int n = 0; n < pictures; ++n) {
      // One source path is rewritten for each picture; the vault's imported asset is what the
      // documents refer to.
      const std::string source = scratch.path() + "/picture.bin";
      {
        // The inner scope closes the stream, so all bytes are written out before the import reads
        // the file.
        std::ofstream out(source, std::ios::binary);
        std::string bytes(pictureBytes, static_cast<char>('a' + n % 26));
        // The fill letter repeats after 26 pictures, so the number at the front keeps contents,
        // and thus hashes, distinct: pictures 3 and 29 are both filled with 'd' but start with "3"
        // and "29". Eight bytes give way to the digits, so a 16,384-byte picture 0 ends up with
        // 16,377.
        bytes.replace(0, std::min<std::size_t>(bytes.size(), 8), std::to_string(n));
        out << bytes;
      }
      const auto asset = vardle::vault_asset::importVaultAsset(*vardle::FileSystem::posix(), vault, source);
      assets.push_back(Json::object(
          {{"hash", asset.hash}, {"length", static_cast<long long>(asset.length)}, {"name", "bild.png"}}));
    }
    std::vector<Json> batch;
    for (int n = 0; n < documents; ++n) {
      // Separate number ranges keep document, text and image ids apart, as long as a vault has at
      // most 100,000 documents.
      const std::string id = tk::numberedId(100000 + n), text = tk::numberedId(200000 + n),
                        image = tk::numberedId(300000 + n);
      ids.insert(id);
      // With 2,000 pictures, document 4321 shows picture 321, and each picture is shown by five of
      // the 10,000 documents.
      const Json state = tk::smallDocument(
          id, {text, image},
          {tk::paragraphBlock(text,
                              "Absatz " + std::to_string(n) + " mit etwas Text, der gelesen werden will."),
           tk::blockWithRuns(image, "image",
                             Json::object({{"asset", assets[static_cast<std::size_t>(n % pictures)]}}),
                             Json::array())},
          "Dokument " + std::to_string(n));
      batch.push_back(tk::snapshotRevision(state, {}, folder.author()));
      // Commits at 200 revisions or at the last document: 10,000 documents make 50 commits, 8 make
      // one. The exchange hands the batch over and leaves an empty one for the next round.
      if (batch.size() == 200 || n + 1 == documents) folder.commit(std::exchange(batch, {}));
    }
  }

  // Counts up for the life of the vault, so benchmarks sharing it never get the same folder twice.
  std::string nextDestination() { return scratch.path() + "/site-" + std::to_string(++runs); }

  site::ReadableExportReport exportSite(const std::string& destination) {
    return site::exportReadableVault({vault, destination, ids, true, true}, {vardle::FileSystem::posix()});
  }
};

// Built at the first call and then shared by the floor and the export. Both call it ahead of their
// timed loop, so building is not measured.
SiteBenchVault& largeVault() {
  static SiteBenchVault vault(10000, 2000, 16 * 1024);
  return vault;
}

// Every file of a site with its bytes, by path below the site.
std::vector<std::pair<std::string, std::string>> siteFiles(const std::string& folder) {
  // Holds all contents in memory, so the floor's timed loop writes without reading the site from
  // disk.
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files.emplace_back(fs::relative(entry.path(), folder).string(),
                       std::string(std::istreambuf_iterator<char>(in), {}));
  }
  return files;
}

// Exports one site before the timed loop and uses its files as the model, so the floor writes the
// same names and sizes as the export it is compared with.
void BM_ReadableSiteWriteFloor(benchmark::State& state) {
  SiteBenchVault& vault = largeVault();
  const std::string model = vault.nextDestination();
  vault.exportSite(model);
  const auto files = siteFiles(model);
  vardle::FileSystem& posix = *vardle::FileSystem::posix();
  for (auto _ : state) {
    // The rename at the end of an iteration frees this name for the next one.
    const std::string temporary = vault.scratch.path() + "/.floor-temporary";
    posix.createDirectory(temporary);
    posix.createDirectory(temporary + "/documents");
    posix.createDirectory(temporary + "/assets");
    for (const auto& [path, bytes] : files) {
      const auto file = posix.createNew(temporary + "/" + path);
      file->write(bytes);
      file->flush();
      file->close();
    }
    // Subfolders are synced before the folder holding them, and all of them before the rename, so
    // the final name cannot appear durably ahead of the entries below it.
    for (const char* folder : {"/documents", "/assets", ""})
      vardle::directory_durability::syncDirectory(posix, temporary + folder);
    const std::string destination = vault.nextDestination();
    posix.renameNoReplace(temporary, destination);
    // The rename changes the parent directory, which needs its own sync to make the new name
    // durable.
    vardle::directory_durability::syncDirectory(posix, vault.scratch.path());
    // Removing the site is not part of the work compared, and without it each iteration would
    // leave a full copy on disk.
    state.PauseTiming();
    fs::remove_all(destination);
    state.ResumeTiming();
  }
  state.counters["files"] = static_cast<double>(files.size());
}
BENCHMARK(BM_ReadableSiteWriteFloor)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadableSiteExport(benchmark::State& state) {
  SiteBenchVault& vault = largeVault();
  // Declared outside the loop because the counters below use the last iteration's report.
  site::ReadableExportReport report;
  for (auto _ : state) {
    const std::string destination = vault.nextDestination();
    report = vault.exportSite(destination);
    state.PauseTiming();
    fs::remove_all(destination);
    state.ResumeTiming();
  }
  state.counters["documents"] = static_cast<double>(report.documentCount);
  state.counters["assets"] = static_cast<double>(report.assetCount);
}
BENCHMARK(BM_ReadableSiteExport)->Unit(benchmark::kMillisecond)->Iterations(3);

// The vault is built before the peak is reset, so the memory used to create the 16 MiB pictures
// does not count as growth. The order matters: build, reset, read the current size, export, read
// the peak.
void BM_ReadableSiteLargePictures(benchmark::State& state) {
  static SiteBenchVault vault(8, 8, 16 * 1024 * 1024);
  resetResidentPeak();
  const long before = statusKiB("VmRSS");
  for (auto _ : state) {
    const std::string destination = vault.nextDestination();
    vault.exportSite(destination);
    state.PauseTiming();
    fs::remove_all(destination);
    state.ResumeTiming();
  }
  // The peak since the reset minus the size before the export, from KiB to MiB: a growth of 20,480
  // KiB is reported as 20.
  state.counters["peak_growth_MiB"] = static_cast<double>(statusKiB("VmHWM") - before) / 1024.0;
}
BENCHMARK(BM_ReadableSiteLargePictures)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
