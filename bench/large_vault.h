#pragma once

// The large vault the graph-open benchmarks share: 10,000 documents and
// 100,000 transactions, written as editing makes them: each document starts
// with a snapshot and gets nine edits, mostly document deltas with a fresh
// snapshot every fourth edit. Its transaction files hold the compact text
// the vault's writer commits, not the records' canonical text, so the opens
// hash every record by writing it again, as they do in a user's vault. Like
// a user's vault it holds the materialized copy of every object, written by
// the writer's own code (so its copies are not canonical text either).
// Generating it takes a while, so it is built once into a folder under /tmp
// named by its parameters and reused by later runs (a marker file records
// that it is complete; kFilesVersion names the form of its files).

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "measured_child.h"
#include "vardle_testkit/vault_fixture.h"

namespace vardle::bench_vault {

inline constexpr int kDocuments = 10'000;
inline constexpr int kEditsPerDocument = 9;  // 10 transactions per document
inline constexpr int kSnapshotEvery = 4;
// The last part of the name of every generated benchmark vault: "-v3" names
// vaults whose every file holds what the writer writes (transactions, the
// manifest and the materialized copies compact in their records' member
// order). A vault of an older form is generated anew beside it.
inline constexpr char kFilesVersion[] = "-v3";

inline void generate(const std::string& directory) {
  testkit::writeEditedVault(directory, kDocuments, kEditsPerDocument, kSnapshotEvery);
}

struct BenchVault {
  std::string directory;
  std::vector<std::string> files;
};

// The vault under `prefix` plus its parameters, generated when missing, with
// its transaction files.
inline BenchVault benchVaultIn(const std::string& prefix) {
  BenchVault built;
  built.directory = prefix + "-d" + std::to_string(kDocuments) + "-e" + std::to_string(kEditsPerDocument) +
                    "-s" + std::to_string(kSnapshotEvery) + kFilesVersion;
  if (!std::filesystem::exists(built.directory + "/.complete")) generate(built.directory);
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(built.directory + "/revisions/loose"))
    if (entry.is_regular_file()) built.files.push_back(entry.path().string());
  return built;
}

// The folder of the vault under `prefix`, generated when missing, found and
// listed in a forked child so that none of that work stays in this
// process's heap: a measured child forked later would otherwise write into
// the pages the allocator kept, each copied on its first write. Throws
// "the benchmark vault could not be prepared" when the child failed.
inline std::string benchVaultDirectoryIn(const std::string& prefix) {
  const std::optional<std::string> directory =
      measured_child::bytesFromChild([&] { return benchVaultIn(prefix).directory; });
  if (!directory) throw std::runtime_error("the benchmark vault could not be prepared");
  return *directory;
}

// The cold-open vault of the graph-open benchmarks, generated once per
// process when missing.
inline const BenchVault& graphOpenVault() {
  static const BenchVault vault = benchVaultIn("/tmp/qavro-bench-graph-open");
  return vault;
}

}  // namespace vardle::bench_vault
