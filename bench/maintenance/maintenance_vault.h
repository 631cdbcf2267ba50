#pragma once

// The large vault of the maintenance benchmarks: 10,000 documents with ten
// transactions each (a snapshot, then edits, mostly document deltas with a
// fresh snapshot every fourth edit), the materialized copy of every object
// as the writer writes it and 100 assets of 64 KiB. It is built once into a
// folder under /tmp named by its parameters and reused by later runs (a
// marker file records that it is complete).

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../large_vault.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_testkit/writer_sources.h"

namespace maintenance_vault {

using namespace vardle;
namespace fs = std::filesystem;

constexpr int kAssets = 100;
constexpr std::size_t kAssetBytes = 65'536;

inline void addAssets(const std::string& directory, testkit::Rng& rng) {
  const std::string source = directory + ".asset";
  for (int a = 0; a < kAssets; ++a) {
    std::string bytes;
    while (bytes.size() < kAssetBytes)
      bytes += rng.sentence();
    std::ofstream(source, std::ios::binary | std::ios::trunc) << bytes;
    vault_asset::importVaultAsset(*FileSystem::posix(), directory, source);
  }
  fs::remove(source);
}

inline void generate(const std::string& directory) {
  fs::remove_all(directory);
  testkit::VaultFolder vault(directory, 42);
  testkit::writeGenesisCopies(vault);
  testkit::writeEditingHistory(
      vault, bench_vault::kDocuments, bench_vault::kEditsPerDocument, bench_vault::kSnapshotEvery, 42,
      [&](const Json& revision, const Json& state) { testkit::writeCopy(vault, revision, state); });
  testkit::Rng rng(43);
  addAssets(directory, rng);
  std::ofstream(directory + "/.complete") << "done\n";
}

inline std::string benchVault() {
  static const std::string directory = [] {
    const std::string path = "/tmp/qavro-bench-maintenance-d" + std::to_string(bench_vault::kDocuments) +
                             "-e" + std::to_string(bench_vault::kEditsPerDocument) + "-s" +
                             std::to_string(bench_vault::kSnapshotEvery) + "-a" + std::to_string(kAssets) +
                             bench_vault::kFilesVersion;
    if (!fs::exists(path + "/.complete")) generate(path);
    return path;
  }();
  return directory;
}

inline std::vector<std::string> filesOf(const std::string& directory) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(directory))
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  return files;
}

}  // namespace maintenance_vault
