// The vault worker's in-process write lock and its cache of writers.

#include "desktop_vault_worker/vault_writes.h"

#include <filesystem>
#include <unordered_map>

namespace qavro::vault_worker {

namespace {

std::string lockKey(std::string_view vaultDirectory) {
  std::string key = std::filesystem::path(vaultDirectory).lexically_normal().string();
  while (key.size() > 1 && key.back() == '/')
    key.pop_back();
  return key;
}

std::mutex& vaultMutex(std::string_view vaultDirectory) {
  static std::mutex tableMutex;
  // Entries live for the process: a handful of vaults, and a lock must never
  // be freed while a thread waits for it.
  static std::unordered_map<std::string, std::unique_ptr<std::mutex>> table;
  std::lock_guard lock(tableMutex);
  auto& slot = table[lockKey(vaultDirectory)];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

}  // namespace

VaultWriteLock::VaultWriteLock(std::string_view vaultDirectory) : lock_(vaultMutex(vaultDirectory)) {}

std::string commitUnderVaultLock(vardle::VaultWriter& writer, std::vector<vardle::Json>& states,
                                 const vardle::VaultWriter::ExpectedHeads& expectedHeads,
                                 std::string_view operationKind, const vardle::VaultCommitOptions& options) {
  VaultWriteLock lock(writer.vaultDirectory());
  return writer.commitSnapshots(states, expectedHeads, operationKind, options);
}

vardle::VaultWriter transferableWriter(const vardle::VaultWriter& writer) { return writer.withMemo(nullptr); }

vardle::VaultWriter& WriterCache::writerFor(vardle::VaultWriter received,
                                            std::shared_ptr<vardle::VaultGraphMemo> memo) {
  auto key = std::make_pair(received.vaultDirectory(), received.replicaId());
  auto found = writers_.find(key);
  if (found == writers_.end()) {
    found = writers_.emplace(std::move(key), std::move(received).withMemo(std::move(memo))).first;
  } else if (found->second.memo() != memo) {
    found->second = std::move(found->second).withMemo(std::move(memo));
  }
  return found->second;
}

void WriterCache::forgetVault(const std::string& vaultDirectory) {
  std::erase_if(writers_, [&](const auto& entry) { return entry.first.first == vaultDirectory; });
}

}  // namespace qavro::vault_worker
