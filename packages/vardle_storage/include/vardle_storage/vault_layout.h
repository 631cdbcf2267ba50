#pragma once

// Fixed names of a vault folder and of the per-device vault folder beside it.
//
// The vault folder belongs to the user and may be copied by a sync service;
// several machines (replicas) write into it, each only into its own loose
// folder. What one machine keeps for itself (its replica identity, the writer
// lock, caches) lives in the per-device vault folder instead.

#include <string>
#include <string_view>

namespace vardle::vault_layout {

// --- Vault folder --------------------------------------------------------
inline constexpr std::string_view kManifestFile = "workspace.json";
inline constexpr std::string_view kRevisionsDirectory = "revisions";
inline constexpr std::string_view kStagingDirectory = "staging";
inline constexpr std::string_view kLooseDirectory = "revisions/loose";
inline constexpr std::string_view kPacksDirectory = "revisions/packs";
inline constexpr std::string_view kThinningDirectory = "revisions/thinning";
inline constexpr std::string_view kAcksDirectory = "revisions/acks";
inline constexpr std::string_view kDocumentsDirectory = "documents";
inline constexpr std::string_view kEntitiesDirectory = "entities";
inline constexpr std::string_view kAssetsDirectory = "assets";

inline constexpr std::string_view kVaultFormatId = "vardle/vault";
inline constexpr std::string_view kTransactionFormatId = "vardle/transaction";

// --- Per-device vault folder ----------------------------------------------
inline constexpr std::string_view kReplicaFile = "replica.json";
inline constexpr std::string_view kWriterLockFile = "writer.lock";
inline constexpr std::string_view kGraphCacheDirectory = "graph-cache";

// `directory` + "/" + `name`.
inline std::string join(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

inline std::string manifestPath(std::string_view vaultDirectory) {
  return join(vaultDirectory, kManifestFile);
}
inline std::string stagingDirectory(std::string_view vaultDirectory) {
  return join(vaultDirectory, kStagingDirectory);
}
// "<vault>/staging/<transactionId>.json": a transaction before it is
// published.
inline std::string stagedTransactionPath(std::string_view vaultDirectory, std::string_view transactionId) {
  std::string path = join(stagingDirectory(vaultDirectory), transactionId);
  path += ".json";
  return path;
}
// "<vault>/staging/workspace-<uuid>.tmp": a new vault's manifest before it is
// renamed into place.
inline std::string stagedManifestPath(std::string_view vaultDirectory, std::string_view uuid) {
  std::string name = "workspace-";
  name.append(uuid).append(".tmp");
  return join(stagingDirectory(vaultDirectory), name);
}

// "<vault>/revisions" and the revision folders in it.
inline std::string revisionsDirectory(std::string_view vaultDirectory) {
  return join(vaultDirectory, kRevisionsDirectory);
}
inline std::string looseDirectory(std::string_view vaultDirectory) {
  return join(vaultDirectory, kLooseDirectory);
}
inline std::string packsDirectory(std::string_view vaultDirectory) {
  return join(vaultDirectory, kPacksDirectory);
}
inline std::string thinningDirectory(std::string_view vaultDirectory) {
  return join(vaultDirectory, kThinningDirectory);
}

// "<vault>/revisions/loose/<replicaId>": the only folder a replica writes
// transactions into.
inline std::string replicaLooseDirectory(std::string_view vaultDirectory, std::string_view replicaId) {
  return join(join(vaultDirectory, kLooseDirectory), replicaId);
}
// "<vault>/revisions/loose/<replicaId>/<transactionId>.json".
inline std::string looseTransactionPath(std::string_view vaultDirectory, std::string_view replicaId,
                                        std::string_view transactionId) {
  std::string path = join(replicaLooseDirectory(vaultDirectory, replicaId), transactionId);
  path += ".json";
  return path;
}
// "<vault>/assets/<first two hex digits>/<sha256>.bin".
inline std::string assetPath(std::string_view vaultDirectory, std::string_view sha256) {
  std::string path = join(join(join(vaultDirectory, kAssetsDirectory), sha256.substr(0, 2)), sha256);
  path += ".bin";
  return path;
}

inline std::string replicaPath(std::string_view localDirectory) { return join(localDirectory, kReplicaFile); }
inline std::string writerLockPath(std::string_view localDirectory) {
  return join(localDirectory, kWriterLockFile);
}
inline std::string graphCacheDirectory(std::string_view localDirectory) {
  return join(localDirectory, kGraphCacheDirectory);
}

// --- History thinning ------------------------------------------------------
// "<vault>/revisions/acks" and "<vault>/revisions/acks/<replicaId>" (the
// thinning folder is with the revision folders above).
inline std::string acksDirectory(std::string_view vaultDirectory) {
  return join(vaultDirectory, kAcksDirectory);
}
inline std::string replicaAcksDirectory(std::string_view vaultDirectory, std::string_view replicaId) {
  return join(acksDirectory(vaultDirectory), replicaId);
}
// "<vault>/documents/<objectId>.json" and "<vault>/entities/<objectId>.json".
inline std::string documentCopyPath(std::string_view vaultDirectory, std::string_view objectId) {
  std::string path = join(join(vaultDirectory, kDocumentsDirectory), objectId);
  path += ".json";
  return path;
}
inline std::string entityCopyPath(std::string_view vaultDirectory, std::string_view objectId) {
  std::string path = join(join(vaultDirectory, kEntitiesDirectory), objectId);
  path += ".json";
  return path;
}
// "<local>/recovery", where unsaved drafts of this machine live.
inline constexpr std::string_view kRecoveryDirectory = "recovery";
inline std::string recoveryDirectory(std::string_view localDirectory) {
  return join(localDirectory, kRecoveryDirectory);
}

// --- Backups ----------------------------------------------------------------
// A backup is a folder of its own holding a copy of every vault file and this
// manifest; backups and restores are assembled in a hidden folder beside
// their target and become visible by one rename.
inline constexpr std::string_view kBackupManifestFile = "backup-manifest.json";
inline constexpr std::string_view kBackupFormatId = "vardle/backup";
inline constexpr std::string_view kBackupFolderPrefix = "Qavro-Sicherung-";
inline constexpr std::string_view kBackupTemporaryPrefix = ".vault-backup-";
// The backup that removing packed loose files makes first is assembled under
// this longer prefix, so that the next such run knows what a killed one left.
inline constexpr std::string_view kPruningBackupTemporaryPrefix = ".vault-backup-pruning-";
inline constexpr std::string_view kRestoreTemporaryPrefix = ".vault-restore-";

inline std::string backupManifestPath(std::string_view backupDirectory) {
  return join(backupDirectory, kBackupManifestFile);
}

// The folder holding `path` ("/" for a top-level entry, "." for a bare name);
// trailing slashes of `path` are ignored.
inline std::string parentDirectory(std::string_view path) {
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// The last non-empty segment of `path`.
inline std::string lastSegment(std::string_view path) {
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  const std::size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace vardle::vault_layout
