#pragma once

// Vaults and file-system doubles for the tests of backups, compaction and
// the integrity check.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/vault_error.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/forwarding_file_system.h"

namespace vardle::storage_test {

// Passes every call to the real file system and runs `onCreate` before each
// new file is created, so that a test can act in the middle of a copy.
class ObservedFileSystem final : public testkit::ForwardingFileSystem {
 public:
  explicit ObservedFileSystem(std::function<void(const std::string& path)> onCreate)
      : onCreate_(std::move(onCreate)) {}

  std::unique_ptr<NewFile> createNew(const std::string& path) override {
    onCreate_(path);
    return target().createNew(path);
  }

 private:
  std::function<void(const std::string& path)> onCreate_;
};

// Writer and maintenance sources that differ from the real ones only in
// their file system.
inline VaultWriter::Sources sourcesWith(std::shared_ptr<FileSystem> files) {
  return {.fileSystem = files ? std::move(files) : FileSystem::posix()};
}

// The entries directly in `directory` whose names begin with `prefix`.
inline std::vector<std::string> entriesStartingWith(const std::string& directory, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

// Expects `call` to end with VaultError of kind `cancelled`.
inline void expectCancelled(const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "expected cancellation";
  } catch (const VaultError& error) {
    EXPECT_EQ(error.kind(), VaultErrorKind::cancelled);
  }
}

// Transaction id to transaction hash over the whole graph.
inline std::map<std::string, std::string> transactionHashes(const VaultGraph& graph) {
  std::map<std::string, std::string> hashes;
  for (const auto& [id, tx] : graph.transactions())
    hashes.emplace(id, tx["transactionHash"].asString());
  return hashes;
}

}  // namespace vardle::storage_test
