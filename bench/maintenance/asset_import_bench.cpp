// Importing a large asset against its floor, measured in the same run: the
// same import of a tiny file. Each import runs in a forked child, so its peak
// resident size is its own; an import that streams its file in pieces peaks
// close to the floor (target: at most 1.2 times), one that held the file
// whole would need its size several times over.
//
// Counters: the peak resident size of each import in MiB, and their ratio.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "../measured_child.h"
#include "vardle_storage/assets/vault_asset.h"

namespace {

using namespace vardle;
namespace fs = std::filesystem;

constexpr std::size_t kLargeBytes = std::size_t{256} << 20;

// Writes `bytes` bytes of varied content to `path`, a piece at a time.
void writeSource(const std::string& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string piece(std::size_t{1} << 20, '\0');
  for (std::size_t written = 0, seed = 1; written < bytes; written += piece.size(), ++seed) {
    for (std::size_t i = 0; i < piece.size(); ++i)
      piece[i] = static_cast<char>((i * 2654435761u + seed * 40503u) >> 13);
    out.write(piece.data(), static_cast<std::streamsize>(std::min(piece.size(), bytes - written)));
  }
}

// The figures of importing a fresh source of `bytes` bytes into an empty vault.
measured_child::Figures importInChild(const std::string& scratch, std::size_t bytes) {
  const std::string vault = scratch + "/vault";
  const std::string source = scratch + "/source.bin";
  fs::remove_all(scratch);
  fs::create_directories(vault);
  // Written by a child of its own, so that its piece buffer does not stay in
  // this process's heap for the measured child to inherit.
  measured_child::apart([&] { writeSource(source, bytes); }, "the source could not be written");
  const measured_child::Figures figures =
      measured_child::inChild([] {},
                              [&] {
                                const auto start = std::chrono::steady_clock::now();
                                vault_asset::importVaultAsset(*FileSystem::posix(), vault, source);
                                return measured_child::millisecondsSince(start);
                              });
  fs::remove_all(scratch);
  return figures;
}

void BM_AssetImportPeakAgainstATinyFile(benchmark::State& state) {
  const std::string scratch = (fs::temp_directory_path() / "qavro-bench-asset-import").string();
  measured_child::Figures tiny, large;
  for (auto _ : state) {
    tiny = importInChild(scratch, 16);
    large = importInChild(scratch, kLargeBytes);
    if (!tiny.ok || !large.ok) {
      state.SkipWithError("the measured import failed");
      return;
    }
    state.SetIterationTime(large.milliseconds / 1000.0);
  }
  state.counters["tinyPeakMiB"] = tiny.residentPeakMiB;
  state.counters["largePeakMiB"] = large.residentPeakMiB;
  state.counters["peakRatio"] = large.residentPeakMiB / tiny.residentPeakMiB;
  state.counters["largeMiBPerSecond"] =
      static_cast<double>(kLargeBytes >> 20) / (large.milliseconds / 1000.0);
}
BENCHMARK(BM_AssetImportPeakAgainstATinyFile)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
