// Write transactions: the vault's in-process write lock and the per-machine
// writer lock, held together for the life of one write.

#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "vardle_domain/errors.h"
#include "vardle_storage/file_system/local_writer_lock.h"
#include "vardle_storage/vault_layout.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_storage/writer/vault_writer.h"
#include "writer/machine_lock_slot.h"

namespace vardle {

namespace {

// The lock's key: the vault folder's path, lexically normalised (".", ".."
// and repeated or trailing slashes do not make a second lock). Two spellings
// through a symbolic link do; callers use the path the vault was opened with.
std::string processLockKey(std::string_view vaultDirectory) {
  // For example "/v/./a//" normalises to "/v/a/", and the loop then leaves "/v/a".
  std::string key = std::filesystem::path(vaultDirectory).lexically_normal().string();
  // The size check keeps the root "/" from becoming an empty key.
  while (key.size() > 1 && key.back() == '/')
    key.pop_back();
  return key;
}

// The mutex is recursive, so a thread that already holds a vault's lock can take it again without
// deadlocking on itself.
std::recursive_mutex& processWriteLock(std::string_view vaultDirectory) {
  static std::mutex tableMutex;
  // Entries live for the process: a handful of vaults, and a lock must never
  // be freed while a thread waits for it.
  static std::unordered_map<std::string, std::unique_ptr<std::recursive_mutex>> table;
  // Guards only the lookup and insertion. The caller locks the returned mutex after this guard is
  // gone, so waiting for one vault does not hold up the others.
  std::lock_guard lock(tableMutex);
  auto& slot = table[processLockKey(vaultDirectory)];
  if (!slot) slot = std::make_unique<std::recursive_mutex>();
  return *slot;
}

}  // namespace

// Holds the in-process lock only; the machine lock lives in the writer's slot and is not released
// with a transaction. As with any standard mutex, the thread that took the lock must be the one to
// release it.
struct WriteTransaction::Locks {
  std::unique_lock<std::recursive_mutex> process;
};

// Takes the process lock first, so the machine lock slot is examined and filled while other
// threads writing to this vault path wait. Threads of this process wait their turn, but a machine
// lock that cannot be had at once is an error.
WriteTransaction VaultWriter::beginWrite() {
  auto locks = std::make_unique<WriteTransaction::Locks>();
  locks->process = std::unique_lock(processWriteLock(vaultDirectory_));
  // A machine lock still held from an earlier write is used again; one that is absent or no longer
  // held is acquired anew.
  if (!machineLock_->lock || !machineLock_->lock->held()) {
    machineLock_->lock = LocalWriterLock::tryAcquire(localDirectory_, files());
    // Throwing here destroys the local locks object, which lets go of the process lock again.
    if (!machineLock_->lock) {
      throw FileSystemError(vault_messages::kWrittenByAnotherProcess,
                            vault_layout::writerLockPath(localDirectory_));
    }
  }
  return WriteTransaction(*this, std::move(locks));
}

WriteTransaction::WriteTransaction(VaultWriter& writer, std::unique_ptr<Locks> locks)
    : writer_(writer), locks_(std::move(locks)) {}

// Defined here, where Locks is complete. Destroying it releases the process lock, whether the
// write succeeded or threw.
WriteTransaction::~WriteTransaction() = default;

// This and the methods below pass straight to the writer. What they add is that the transaction
// holds its locks around the call, so several calls on one transaction run without another
// thread's transaction on the same vault path in between.
std::string WriteTransaction::commitSnapshots(std::vector<Json>& states,
                                              const VaultWriter::ExpectedHeads& expectedHeads,
                                              std::string_view operationKind,
                                              const VaultCommitOptions& options) {
  return writer_.commitSnapshots(states, expectedHeads, operationKind, options);
}

std::string WriteTransaction::resolveDocumentConflict(const std::string& objectId,
                                                      const std::vector<std::string>& expectedHeads,
                                                      const std::string& chosenRevisionHash) {
  return writer_.resolveDocumentConflict(objectId, expectedHeads, chosenRevisionHash);
}

std::string WriteTransaction::resolveDocumentConflictWithState(const std::string& objectId,
                                                               const std::vector<std::string>& expectedHeads,
                                                               const Json& resolved) {
  return writer_.resolveDocumentConflictWithState(objectId, expectedHeads, resolved);
}

std::string WriteTransaction::resolveJointConflict(const std::string& documentId, std::int64_t sideIndex,
                                                   const VaultWriter::ExpectedHeads& expectedHeads) {
  return writer_.resolveJointConflict(documentId, sideIndex, expectedHeads);
}

std::string WriteTransaction::publishRecoveryBranch(const Json& state,
                                                    const std::vector<std::string>& baseHeads) {
  return writer_.publishRecoveryBranch(state, baseHeads);
}

std::string WriteTransaction::adoptMirrorEdit(const std::string& objectId, const std::string& backupFolder) {
  return writer_.adoptMirrorEdit(objectId, backupFolder);
}

void WriteTransaction::discardMirrorEdit(const std::string& objectId, const std::string& backupFolder) {
  writer_.discardMirrorEdit(objectId, backupFolder);
}

void WriteTransaction::repairMirror(const std::string& objectId) { writer_.repairMirror(objectId); }

void WriteTransaction::repairMirror(const std::string& objectId, const std::string& backupFolder) {
  writer_.repairMirror(objectId, backupFolder);
}

// As in PackingSchedule::runIfDue, nullopt means there was nothing to pack.
std::optional<std::string> WriteTransaction::packLooseTransactions() {
  return writer_.packLooseTransactions();
}

}  // namespace vardle
