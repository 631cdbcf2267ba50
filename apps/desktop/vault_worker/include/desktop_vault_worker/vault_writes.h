#pragma once

// One writer per vault in this process.
//
// The per-machine lock file ("writer.lock") keeps other processes away from a
// vault, but a record lock belongs to the whole process and does not order its
// threads. The vault worker's cached writer and the one-shot jobs that write
// (packing, conflict resolution, recovery branches, mirror repair) each hold a
// writer of their own; two of them could both pass the head check of one
// object before either publishes, leaving an unintended second head. So every
// write of this process runs under the vault's in-process write lock, held
// around the one writer operation and never while waiting for anything else.
//
// The lock is keyed by the vault folder's path, lexically normalised (".",
// ".." and repeated or trailing slashes do not make a second lock). Two
// spellings through a symbolic link do; callers use the path the vault was
// opened with.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/vault_writer.h"

namespace vardle {
class VaultGraphMemo;
}

namespace qavro::vault_worker {

// Holds the vault's in-process write lock for its lifetime; blocks until it is
// free. Not re-entrant: a thread that holds it must not take it again.
class VaultWriteLock {
 public:
  explicit VaultWriteLock(std::string_view vaultDirectory);
  VaultWriteLock(const VaultWriteLock&) = delete;
  VaultWriteLock& operator=(const VaultWriteLock&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
};

// VaultWriter::commitSnapshots under the writer's vault lock; its failures
// propagate unchanged.
std::string commitUnderVaultLock(vardle::VaultWriter& writer, std::vector<vardle::Json>& states,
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
  // settings stand). The cached writer gets `memo`.
  vardle::VaultWriter& writerFor(vardle::VaultWriter received, std::shared_ptr<vardle::VaultGraphMemo> memo);

  // Drops the writers of that vault folder, of every replica.
  void forgetVault(const std::string& vaultDirectory);

  std::size_t size() const noexcept { return writers_.size(); }

 private:
  std::map<std::pair<std::string, std::string>, vardle::VaultWriter> writers_;
};

}  // namespace qavro::vault_worker
