#pragma once

// Helpers for tests of the vault writer's commits and vault creation.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vardle_domain/errors.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/writer_sources.h"

namespace vardle::storage_test {

// The epoch as clock and ids "00000000-0000-4000-8000-<n as 12 digits>" in
// order, so that a vault built twice holds the same bytes.
inline VaultWriter::Sources fixedSources() { return testkit::numberedSources(); }
using testkit::writerThrough;

// fixedSources with a fresh graph memo, as the vault worker's writer keeps.
inline VaultWriter::Sources sourcesWithMemo() {
  VaultWriter::Sources sources = fixedSources();
  sources.memo = std::make_shared<VaultGraphMemo>();
  return sources;
}

inline std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every regular file below `directory` as a path relative to it, sorted;
// empty when the folder is missing.
inline std::vector<std::string> filesBelow(const std::string& directory) {
  std::vector<std::string> files;
  if (!std::filesystem::exists(directory)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    if (entry.is_regular_file()) files.push_back(std::filesystem::relative(entry.path(), directory).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Every file directly in `folder` by name, with its bytes; empty when the
// folder is missing.
inline std::map<std::string, std::string> filesWithBytesIn(const std::string& folder) {
  std::map<std::string, std::string> files;
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files[entry.path().filename().string()] = fileText(entry.path().string());
  return files;
}

// Expects `call` to fail with FormatError `message`.
inline void expectFormatError(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "expected \"" << message << "\"";
  } catch (const FormatError& error) {
    EXPECT_EQ(error.message(), message);
  }
}

}  // namespace vardle::storage_test
