#pragma once

// What a vault worker keeps between graph opens of one vault, so that an open
// after a commit need not read and resolve the whole vault again: the last
// clean graph with what is needed to reuse or extend it, the working tables
// of the open that produced it, the transactions of every file already read
// (by file status), and the resolved revision states of the last open.
//
// Files are known by their path below the vault folder (beginning with "/")
// together with their size and modification time: a change of either makes
// everything remembered for the file void. A file rewritten with the same
// size and modification time is trusted unread.
//
// Threads: a memo belongs to the thread of the vault worker that opens its
// graphs; it and the graphs it holds are used without locks, one open at a
// time.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/file_system.h"
#include "vardle_storage/history_thinning.h"
#include "vardle_storage/vault_graph.h"

namespace vardle {

class OwnerIndex;

// Size in bytes and modification time in microseconds since the epoch.
struct FileStatus {
  std::int64_t size = 0;
  std::int64_t modifiedMicros = 0;
  friend bool operator==(const FileStatus&, const FileStatus&) = default;
};

// The status of the file at `path`, following links. FileSystemError when it
// cannot be read.
FileStatus fileStatusOf(const std::string& path, FileSystem& files = *FileSystem::posix());

// The working tables of one clean open, handed over whole so that the next
// open can continue them instead of reading every file again.
struct OpenRecord {
  // Revision hash to the accepted revision.
  JsonObject revisions;
  // Fingerprint of the accepted transactions.
  std::string fingerprint;
  // The key of the open: the vault folder, "|" and the lean flag.
  std::string key;
  // Revision hash to the id of the transaction that carries it.
  StringMap<std::string> revisionTransaction;
  // Relative path to the status of every listed transaction file and pack.
  StringMap<FileStatus> fileStats;
  // Transaction id to the accepted transaction.
  JsonObject transactions;
  // Revisions whose state hash was verified.
  StringSet verifiedRevisions;
  // Transaction id to the path of its file.
  StringMap<std::string> transactionPaths;
};

class VaultGraphMemo {
 public:
  // The transactions of one file as read at one status.
  struct RememberedFile {
    FileStatus status;
    std::vector<Json> transactions;
  };

  VaultGraphMemo() = default;
  VaultGraphMemo(const VaultGraphMemo&) = delete;
  VaultGraphMemo& operator=(const VaultGraphMemo&) = delete;

  // The owner index of the vault, or null until loaded or built.
  std::shared_ptr<OwnerIndex> owners;
  // Where the owner index is saved, or empty.
  std::string ownersFile;
  // The last graph an open without issues produced, or null.
  std::shared_ptr<VaultGraph> graph;
  // The key `graph` was opened under.
  std::string graphKey;
  // The fingerprint of `graph`.
  std::string fingerprint;
  // The working tables of the last open without issues, or null; an open
  // with issues clears it.
  std::unique_ptr<OpenRecord> openRecord;
  // Relative path to the transactions last read from that file.
  StringMap<RememberedFile> files;
  // Revision hash to the resolved state of the last open (and of the
  // generations extended from it).
  RevisionStates states;

  // The owner index saved in `ownersFile` for the vault, or a new empty one
  // when there is none usable; not stored into `owners`.
  std::shared_ptr<OwnerIndex> loadOwners(std::string_view vaultId) const;
  // The saved owner index when it loads and is validated, stored into
  // `owners`; null otherwise.
  std::shared_ptr<OwnerIndex> savedValidatedOwners(std::string_view vaultId);
  // Writes the owner index to `ownersFile` (creating its folder) once enough
  // objects changed since it was last written, so that small commits do not
  // rewrite it. File-system errors propagate.
  void saveOwnersIfWorthIt(std::string_view vaultId);

  // The remembered transactions of the file when its size and modification
  // time equal `status`; null otherwise. Valid until the memo changes.
  const std::vector<Json>* file(std::string_view relativePath, const FileStatus& status) const;
  // Remembers the transactions of the file at `status`, replacing any earlier
  // entry for the path.
  void remember(std::string_view relativePath, const FileStatus& status, std::vector<Json> transactions);
};

}  // namespace vardle
