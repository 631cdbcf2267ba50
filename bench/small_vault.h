#pragma once

// A vault small enough that each maintenance row runs in seconds: 1,000
// documents with ten transactions each, written as editing makes them (see
// large_vault.h). Built once into a folder under /tmp named by its
// parameters and reused by later runs.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "large_vault.h"

namespace vardle::bench_vault {

inline constexpr int kSmallDocuments = 1'000;

// The small vault's folder, generated when missing.
inline const std::string& smallVault() {
  static const std::string directory = [] {
    const std::string path = "/tmp/qavro-bench-small-d" + std::to_string(kSmallDocuments) + "-e" +
                             std::to_string(kEditsPerDocument) + "-s" + std::to_string(kSnapshotEvery) +
                             kFilesVersion;
    if (!std::filesystem::exists(path + "/.complete"))
      testkit::writeEditedVault(path, kSmallDocuments, kEditsPerDocument, kSnapshotEvery);
    return path;
  }();
  return directory;
}

// Every regular file below `directory`.
inline std::vector<std::string> regularFilesOf(const std::string& directory) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  return files;
}

// The floor of every operation that copies a folder and verifies the copy:
// `cp -r` of `source` to `target`, then `sha256sum` of every copied file
// once. False when either command fails.
inline bool copyAndHash(const std::string& source, const std::string& target) {
  const std::string command = "cp -r '" + source + "' '" + target + "' && cd '" + target +
                              "' && find . -type f -print0 | xargs -0 sha256sum > /dev/null";
  return std::system(command.c_str()) == 0;
}

// Runs `work` once per iteration of `state` and returns its mean time in
// milliseconds.
template <typename Work>
double meanMillisecondsOf(benchmark::State& state, Work&& work) {
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    work();
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  return total / static_cast<double>(state.iterations());
}

// Reports a row's mean time as a multiple of `floorMilliseconds` ("x_floor"),
// the mean of the floor row measured before it in the same run.
inline void reportAgainst(benchmark::State& state, double meanMilliseconds, double floorMilliseconds) {
  if (floorMilliseconds > 0) state.counters["x_floor"] = meanMilliseconds / floorMilliseconds;
}

// The mean of `totalMilliseconds` over the iterations of `state`.
inline double meanOver(benchmark::State& state, double totalMilliseconds) {
  return totalMilliseconds / static_cast<double>(state.iterations());
}

}  // namespace vardle::bench_vault
