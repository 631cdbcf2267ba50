#pragma once

// The vault worker's writers. One writer per vault in this process is the
// storage's rule: every write runs in a vardle::WriteTransaction, which holds
// the vault's in-process write lock.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/writer/vault_writer.h"

namespace vardle {
class VaultGraphMemo;
}

namespace qavro::vault_worker {

// VaultWriter::commitSnapshots in a write transaction of `writer`; its
// failures propagate unchanged.
std::string commitInTransaction(vardle::VaultWriter& writer, std::vector<vardle::Json>& states,
                                const vardle::VaultWriter::ExpectedHeads& expectedHeads,
                                std::string_view operationKind,
                                const vardle::VaultCommitOptions& options = {});

// A copy of `writer` fit to cross into another thread: it carries no memo (a
// memo belongs to the thread that opened its graphs).
vardle::VaultWriter transferableWriter(const vardle::VaultWriter& writer);

// The vault worker's own writers, one per (vault folder, replica id). Lives in
// the worker's memory; no lock.
class WriterCache {
 public:
  // The cached writer of `received`'s folder and replica; `received` itself is
  // stored when there is none yet, and ignored otherwise (the cached writer's
  // settings stand). The cached writer gets `memo`, and opens its graphs as
  // `graphOpens` says, so that it continues the other opens sharing `memo`.
  vardle::VaultWriter& writerFor(vardle::VaultWriter received, std::shared_ptr<vardle::VaultGraphMemo> memo,
                                 const vardle::VaultGraphOpenSettings& graphOpens = {});

  // The cached writer of that vault folder when there is exactly one; null
  // otherwise.
  const vardle::VaultWriter* soleWriterOf(const std::string& vaultDirectory) const;

  // Drops the writers of that vault folder, of every replica.
  void forgetVault(const std::string& vaultDirectory);

  std::size_t size() const noexcept { return writers_.size(); }

 private:
  std::map<std::pair<std::string, std::string>, vardle::VaultWriter> writers_;
};

}  // namespace qavro::vault_worker
