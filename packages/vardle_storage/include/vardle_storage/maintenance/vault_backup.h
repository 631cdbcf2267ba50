#pragma once

// Verified backups of a vault folder, their restore into a new vault, the
// thinning of old backups and the removal of loose transaction files that
// revision packs already hold.
//
// A backup is a byte-for-byte copy of every file of the vault (without
// `staging/`) in a folder of its own, plus "backup-manifest.json", which
// lists every file with its size and SHA-256. A backup or restore is
// assembled in a hidden folder beside its target (".vault-backup-<id>",
// ".vault-restore-<id>"); every copied file and every folder of it is
// flushed to the device, its bytes and its revision graph are compared with
// the source, and only then does it appear under its final name by one
// rename. A failure or cancellation removes the hidden folder and never
// touches the source. A run that was killed cannot remove it: the next backup
// (or restore) beside the same target first removes the folders named
// ".vault-backup-<uuid>" (".vault-restore-<uuid>") there, links not followed,
// so backups and restores into one folder run one at a time (the window runs
// one such operation at a time).
//
// No lock is taken on the vault: the operations compare inventories and
// graphs before and after copying and fail when the vault changed meanwhile.
//
// Failures: FormatError with the texts given on each function; FileSystemError
// "Backup directory is not durable" and "Loose directory is not durable"
// (empty path); VaultError of kind `cancelled` from the cancel token. Errors of
// the file system, the strict JSON reader, the graph open and the pack reader
// pass through unchanged.
//
// Threads: each call runs in a one-shot worker; the only state shared with
// other threads is the cancel token's marker file. Every file access goes
// through the file system of `Sources`, which must take calls from several
// threads at once: files are copied and hashed on worker threads (the worker
// pool, sized by the processor count) while the calling thread waits, and a
// new backup's vault and copy are read again on a worker while the calling
// thread opens the copy's graph. A failure on a worker stops the others from
// starting further files and is rethrown on the calling thread unchanged;
// when both the second reading and the graph fail, the reading's failure is
// the one reported.
//
// Cost: a backup reads each vault file twice (once for its copy and its
// hash, once more to find changes made meanwhile) and each copy once, from
// the device; it opens the vault's graph and the copy's graph once each.

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/recovery/cancel_token.h"
#include "vardle_storage/writer/vault_writer.h"

namespace vardle {
class VaultGraph;
}

namespace vardle::vault_backup {

// Where files, fresh ids (the hidden folders' suffixes) and, for the writer a
// restore opens, the time come from. The file system is required: without
// one every operation throws std::invalid_argument "File system missing";
// other empty members mean the real ones.
using Sources = VaultWriter::Sources;

// One file of a folder: its size in bytes and the lower-case hex SHA-256 of
// its content.
struct FileFacts {
  std::int64_t bytes = 0;
  std::string sha256;
  bool operator==(const FileFacts&) const = default;
};
// Relative path ("/" between segments, no leading "/") to its facts, in
// ascending path order. Two inventories are the same when they are equal.
using Inventory = std::map<std::string, FileFacts>;

struct PruneResult {
  std::int64_t deleted = 0;
  std::int64_t skipped = 0;
  bool operator==(const PruneResult&) const = default;
};

// The manifest lists about 200 bytes per file, so a cap of 16 MiB would
// refuse every backup of a vault of more than some 80,000 files (a vault of
// 10,000 documents with their history has more). The strict reader's general
// cap of 128 MiB still bounds what a hostile manifest can make us read.
inline constexpr std::size_t kManifestMaxBytes = strict_json::kDefaultMaxBytes;

// Copies the vault in `vaultDirectory` into the new folder `backupDirectory`
// and returns that path. Texts: "Backup source is not a directory" (a link or
// no folder), "Destination must be new and external" (the target exists or
// lies inside the vault, links resolved), "Vault is incomplete or has
// invalid files", "Vault contains a non-regular entry: <path>" (a link,
// socket or device anywhere in the vault; the path is relative to it),
// "Backup manifest name is occupied", "Copy source changed during copy",
// "Vault changed during backup copy", "Backup graph differs from source",
// and those of verifyVaultBackup. `cancel`, when given, is checked before
// and after the copy, before every file and once more before the rename.
std::string createVerifiedVaultBackup(const std::string& vaultDirectory, const std::string& backupDirectory,
                                      const CancelToken* cancel, const Sources& sources);

// Fails unless `backupDirectory` holds an intact backup: "Invalid backup
// manifest" (wrong format id or version, no text vaultId, no list files),
// "Invalid backup file declaration" (an entry without text path, integer
// bytes and lower-case hex sha256, or a path given twice), "Backup byte
// inventory differs" (a file added, missing or changed), "Vault is incomplete
// or has invalid files", "Backup vault ID differs"; a manifest over
// kManifestMaxBytes fails with the strict reader's "JSON exceeds size limit".
void verifyVaultBackup(const std::string& backupDirectory, const Sources& sources);

// Restores the backup into the new vault folder `vaultDirectory`, bound to the
// new per-device folder `localDirectory`, and returns the writer of the
// restored vault, which has a new replica id on this machine. Texts: those of
// verifyVaultBackup, "Destination must be new and external" (either target
// exists or lies inside the backup), "Local replica state must stay outside
// vault" (one target inside the other), "Backup changed during restore",
// "Restored graph differs from backup". Every path the copy writes lies below
// the hidden restore folder: the inventory is taken from the folder itself,
// never from the manifest's paths.
VaultWriter restoreVaultBackup(const std::string& backupDirectory, const std::string& vaultDirectory,
                               const std::string& localDirectory, const Sources& sources);

// Keeps the `keep` newest verifiable backups among the folders named
// "Qavro-Sicherung-..." directly in `directory` that hold a manifest (newest
// by the manifest's modification time) and deletes the older verifiable
// ones. A backup that fails verification is counted as skipped and never
// deleted. "Keep at least one backup" when `keep` is below 1.
PruneResult pruneVaultBackups(const std::string& directory, std::int64_t keep, const Sources& sources);

// Deletes, inside `transaction` and through its writer's sources, the loose
// transaction files of its vault whose transactions the vault's packs hold
// with the same hash, after a fresh verified backup into the new folder
// `backupDirectory`, and returns how many it deleted. Without such files it
// returns 0 and makes no backup. Each deletion is flushed before the next.
// Its backup is assembled in ".vault-backup-pruning-<id>"; such folders that
// a killed run left beside `backupDirectory` are removed first, so callers
// run one at a time per backup folder (the transaction's locks see to it for
// one vault). Pack members that a thinning record removed are no history:
// they are not checked against it, and their loose files stay.
// Texts: "Vault is incomplete or has invalid files", "Pack differs from
// validated history", "Conflicting packed transaction", "Vault changed before
// pack cleanup", "Loose transaction changed during cleanup", "Pack cleanup
// changed the revision graph", those of createVerifiedVaultBackup, and the
// FileSystemErrors "Backup directory is not durable", "Loose directory is not
// durable".
std::int64_t prunePackedLooseTransactions(WriteTransaction& transaction, const std::string& backupDirectory);

// --- Steps, exposed for the other maintenance operations and for tests -----

// The inventory of every regular file below `directory`, links not followed,
// without `staging/` (and a top-level entry "staging") and, with
// `skipManifest`, without a top-level "backup-manifest.json". FormatError
// "Vault contains a non-regular entry: <path>" for any other kind of entry,
// `staging/` included.
Inventory inventory(FileSystem& files, const std::string& directory, bool skipManifest = false);

// True when both graphs have the same vault id and the same transaction
// hashes by transaction id.
bool sameGraph(const VaultGraph& left, const VaultGraph& right);

// FormatError "Vault is incomplete or has invalid files" when the graph lists
// an issue or holds a revision without a state.
void requireComplete(const VaultGraph& graph);

}  // namespace vardle::vault_backup
