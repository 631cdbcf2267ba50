// The vault worker's commits and its cache of writers.

#include "desktop_vault_worker/vault_writes.h"

namespace qavro::vault_worker {

std::string commitInTransaction(vardle::VaultWriter& writer, std::vector<vardle::Json>& states,
                                const vardle::VaultWriter::ExpectedHeads& expectedHeads,
                                std::string_view operationKind, const vardle::VaultCommitOptions& options) {
  // Begins the write and commits in one expression, so what beginWrite returns isn't kept for a
  // second commit.
  return writer.beginWrite().commitSnapshots(states, expectedHeads, operationKind, options);
}

vardle::VaultWriter transferableWriter(const vardle::VaultWriter& writer) { return writer.withMemo(nullptr); }

// Keeps one writer per vault directory and replica id. A cached writer wins over the received one,
// and is rebuilt in place when the memo or the open settings differ. The reference points into the
// cache, so it must not be used after forgetVault removes the entry.
vardle::VaultWriter& WriterCache::writerFor(vardle::VaultWriter received,
                                            std::shared_ptr<vardle::VaultGraphMemo> memo,
                                            const vardle::VaultGraphOpenSettings& graphOpens) {
  auto key = std::make_pair(received.vaultDirectory(), received.replicaId());
  auto found = writers_.find(key);
  if (found == writers_.end()) {
    found = writers_.emplace(std::move(key), std::move(received).withMemo(std::move(memo), graphOpens)).first;
  } else if (found->second.memo() != memo || found->second.graphOpens() != graphOpens) {
    found->second = std::move(found->second).withMemo(std::move(memo), graphOpens);
  }
  return found->second;
}

// Null both when the vault has no writer and when it has two or more.
const vardle::VaultWriter* WriterCache::soleWriterOf(const std::string& vaultDirectory) const {
  const vardle::VaultWriter* sole = nullptr;
  // Keys sort by directory first, so a vault's writers sit side by side and the walk can stop at
  // the next directory.
  for (auto it = writers_.lower_bound({vaultDirectory, std::string()});
       it != writers_.end() && it->first.first == vaultDirectory; ++it) {
    if (sole != nullptr) return nullptr;
    sole = &it->second;
  }
  return sole;
}

void WriterCache::forgetVault(const std::string& vaultDirectory) {
  std::erase_if(writers_, [&](const auto& entry) { return entry.first.first == vaultDirectory; });
}

}  // namespace qavro::vault_worker
