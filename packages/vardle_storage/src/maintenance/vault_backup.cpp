#include "vardle_storage/maintenance/vault_backup.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "maintenance/maintenance_files.h"
#include "recovery/folder_removal.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_storage/file_system/directory_durability.h"
#include "vardle_storage/file_system/durable_file.h"
#include "vardle_storage/file_system/path_containment.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/packs/revision_pack.h"
#include "vardle_storage/vault_layout.h"

namespace vardle::vault_backup {
namespace {

using maintenance::below;

constexpr std::int64_t kFormatVersion = 1;

// The file system the caller named; std::invalid_argument "File system
// missing" without one.
std::shared_ptr<FileSystem> fileSystemOf(const Sources& sources) {
  return SharedFileSystem(sources.fileSystem).shared();
}

std::string newSuffix(const Sources& sources) { return sources.newId ? sources.newId() : ids::newVaultId(); }

void checkCancel(const CancelToken* cancel) {
  if (cancel) cancel->throwIfCancelled();
}

// --- Graphs --------------------------------------------------------------------

// What decides whether two graphs are the same: the vault id and each
// transaction's hash by transaction id. Holding it instead of a graph lets
// the graph's states go while the backup copies the vault and opens the copy.
struct GraphIdentity {
  std::string vaultId;
  std::unordered_map<std::string, Json> transactionHashes;
};

GraphIdentity identityOf(const VaultGraph& graph) {
  GraphIdentity identity{graph.vaultId(), {}};
  identity.transactionHashes.reserve(graph.transactions().size());
  graph.transactions().forEachHash(
      [&](const std::string& id, const Json& hash) { identity.transactionHashes.emplace(id, hash); });
  return identity;
}

bool isGraphOf(const VaultGraph& graph, const GraphIdentity& identity) {
  if (graph.vaultId() != identity.vaultId || graph.transactions().size() != identity.transactionHashes.size())
    return false;
  bool same = true;
  graph.transactions().forEachHash([&](const std::string& id, const Json& hash) {
    const auto found = identity.transactionHashes.find(id);
    if (found == identity.transactionHashes.end() || found->second != hash) same = false;
  });
  return same;
}

// The identity of the vault's graph, opened and found complete.
GraphIdentity completeGraphIdentity(const std::shared_ptr<FileSystem>& shared, const std::string& directory) {
  const std::shared_ptr<VaultGraph> graph = maintenance::openGraph(shared, directory);
  requireComplete(*graph);
  return identityOf(*graph);
}

// Opens the graph of `directory` and requires it complete and of `identity`;
// FormatError `differs` when it is complete but another graph.
void requireGraphOf(const std::shared_ptr<FileSystem>& shared, const std::string& directory,
                    const GraphIdentity& identity, const char* differs) {
  const std::shared_ptr<VaultGraph> graph = maintenance::openGraph(shared, directory);
  requireComplete(*graph);
  if (!isGraphOf(*graph, identity)) throw FormatError(differs);
}

// --- Targets -------------------------------------------------------------------

// The target's path with its parent folder's links resolved, checked to be
// new and outside `source` (links resolved too).
std::string requireNewExternalDirectory(FileSystem& files, const std::string& source,
                                        const std::string& target) {
  const std::string resolvedSource = files.resolvedPath(source);
  const std::string resolvedTarget =
      below(files.resolvedPath(vault_layout::parentDirectory(target)), vault_layout::lastSegment(target));
  if (path_containment::isSameOrInsidePath(resolvedTarget, resolvedSource) ||
      files.linkStatus(resolvedTarget))
    throw FormatError("Destination must be new and external");
  return resolvedTarget;
}

// A hidden folder beside `target` named `prefix` and a fresh id.
std::string createTemporaryBeside(FileSystem& files, const std::string& target, std::string_view prefix,
                                  const Sources& sources) {
  const std::string temporary =
      below(vault_layout::parentDirectory(target), std::string(prefix) + newSuffix(sources));
  files.createDirectory(temporary);
  return temporary;
}

// Removes the hidden folders of `prefix` and an id that a killed run of the
// same operation left beside `target` (links and other names are left
// alone). The pruning's own backups are cleared by the pruning, which knows
// no other pruning runs beside it.
void clearLeftovers(FileSystem& files, const std::string& target, std::string_view prefix) {
  if (prefix == vault_layout::kPruningBackupTemporaryPrefix) return;
  folder_removal::removeLeftIdFolders(files, vault_layout::parentDirectory(target), prefix);
}

// Runs `assemble` on the temporary folder and removes the folder when it
// fails.
template <typename Assemble>
void assembleOrRemove(FileSystem& files, const std::string& temporary, Assemble assemble) {
  try {
    assemble();
  } catch (...) {
    maintenance::removeTreeQuietly(files, temporary);
    throw;
  }
}

// --- Inventories -----------------------------------------------------------------

std::string nonRegularEntry(const std::string& relative) {
  return "Vault contains a non-regular entry: " + relative;
}

// The relative paths an inventory of `directory` lists, in ascending order.
std::vector<std::string> inventoryPaths(FileSystem& files, const std::string& directory, bool skipManifest) {
  const std::string staging = std::string(vault_layout::kStagingDirectory) + "/";
  std::vector<std::string> relatives;
  maintenance::walkTree(files, directory, [&](const std::string& relative, EntryType type) {
    if (type == EntryType::directory) return true;
    if (type != EntryType::regularFile) throw FormatError(nonRegularEntry(relative));
    const bool left = relative == vault_layout::kStagingDirectory || relative.starts_with(staging) ||
                      (skipManifest && relative == vault_layout::kBackupManifestFile);
    if (!left) relatives.push_back(relative);
    return true;
  });
  std::sort(relatives.begin(), relatives.end());
  return relatives;
}

// `paths` (ascending) with the facts of the same index.
Inventory inventoryOf(const std::vector<std::string>& paths, std::vector<FileFacts> facts) {
  Inventory found;
  for (std::size_t i = 0; i < paths.size(); ++i)
    found.emplace_hint(found.end(), paths[i], std::move(facts[i]));
  return found;
}

std::vector<std::string> pathsOf(const Inventory& inventory) {
  std::vector<std::string> paths;
  paths.reserve(inventory.size());
  for (const auto& entry : inventory)
    paths.push_back(entry.first);
  return paths;
}

// --- Copy ----------------------------------------------------------------------

// Copies the regular file `from` to the new file `to` piece by piece and
// returns the facts of the bytes copied. `to` is made with the first piece
// (or at the end for an empty file), so nothing is made when `from` is no
// regular file: "Copy source changed during copy".
FileFacts copyFile(FileSystem& files, const std::string& from, const std::string& to) {
  std::unique_ptr<NewFile> copy;
  std::optional<FileFacts> copied = maintenance::digestRegular(files, from, [&](std::string_view chunk) {
    if (!copy) copy = files.createNew(to);
    copy->write(chunk);
  });
  if (!copied) throw FormatError("Copy source changed during copy");
  if (!copy) {
    copy = files.createNew(to);
    copy->write({});
  }
  copy->close();
  return std::move(*copied);
}

// Copies every file of `paths` from `source` into the same place below
// `target` and returns the inventory of the bytes it copied: each source file
// is read once, in pieces, for its copy and its hash. Folders are made first, each
// durable in its parent; the copies themselves reach the device together
// through one flush of the whole file system, which costs far less than one
// flush per file.
Inventory copyFiles(FileSystem& files, const std::string& source, const std::string& target,
                    const std::vector<std::string>& paths, const CancelToken* cancel) {
  std::string lastParent;
  for (const std::string& relative : paths) {
    // Paths arrive sorted, so a folder's files follow each other.
    std::string parent = vault_layout::parentDirectory(below(target, relative));
    if (parent == lastParent) continue;
    directory_durability::createDirectoryDurably(files, parent);
    lastParent = std::move(parent);
  }
  std::vector<FileFacts> facts(paths.size());
  maintenance::forEachIndex(paths.size(), [&](std::size_t i) {
    checkCancel(cancel);
    facts[i] = copyFile(files, below(source, paths[i]), below(target, paths[i]));
  });
  files.flushFileSystem(target);
  return inventoryOf(paths, std::move(facts));
}

// Moves the finished temporary folder to `target` and makes the new name
// durable.
void publish(FileSystem& files, const std::string& temporary, const std::string& target) {
  maintenance::syncTree(files, temporary);
  files.renameNoReplace(temporary, target);
  directory_durability::syncDirectory(files, vault_layout::parentDirectory(target));
}

// --- Manifest ------------------------------------------------------------------

std::string manifestText(const std::string& vaultId, const Inventory& inventory) {
  JsonArray declared;
  declared.reserve(inventory.size());
  for (const auto& [path, facts] : inventory)
    declared.push_back(
        Json::object({{"bytes", Json(facts.bytes)}, {"path", Json(path)}, {"sha256", Json(facts.sha256)}}));
  return canonical::canonicalJson(Json::object({{"files", Json(std::move(declared))},
                                                {"formatId", Json(vault_layout::kBackupFormatId)},
                                                {"formatVersion", Json(kFormatVersion)},
                                                {"vaultId", Json(vaultId)}}));
}

struct DeclaredBackup {
  std::string vaultId;
  Inventory files;
};

DeclaredBackup readManifest(FileSystem& files, const std::string& backupDirectory) {
  const Json manifest = strict_json::readVaultJsonFile(
      files, vault_layout::backupManifestPath(backupDirectory), kManifestMaxBytes);
  const Json& formatId = manifest["formatId"];
  const Json& formatVersion = manifest["formatVersion"];
  const Json& vaultId = manifest["vaultId"];
  const Json& declared = manifest["files"];
  if (!formatId.isString() || formatId.asString() != vault_layout::kBackupFormatId ||
      !formatVersion.isInt() || formatVersion.asInt() != kFormatVersion || !vaultId.isString() ||
      !declared.isArray())
    throw FormatError("Invalid backup manifest");
  DeclaredBackup backup{vaultId.asString(), {}};
  for (const Json& entry : declared.asArray()) {
    const Json& path = entry["path"];
    const Json& bytes = entry["bytes"];
    const Json& sha256 = entry["sha256"];
    if (!entry.isObject() || !path.isString() || !bytes.isInt() || !sha256.isString() ||
        !ids::isLowerHexDigest(sha256.asString()) ||
        !backup.files.emplace(path.asString(), FileFacts{bytes.asInt(), sha256.asString()}).second)
      throw FormatError("Invalid backup file declaration");
  }
  return backup;
}

// What the backup being assembled has already established about its
// folder: the inventory read from it (without the manifest) and the vault id
// of its graph, opened and found complete. Neither changes before the backup
// is renamed into place, so the verification of the new backup does not read
// them again.
struct CheckedFolder {
  const Inventory* files = nullptr;
  const std::string* vaultId = nullptr;
};

std::string completeGraphVaultId(const std::shared_ptr<FileSystem>& shared, const std::string& directory) {
  const std::shared_ptr<VaultGraph> graph = maintenance::openGraph(shared, directory);
  requireComplete(*graph);
  return graph->vaultId();
}

// Checks the backup in `backupDirectory`.
void verifyFolder(FileSystem& files, const std::shared_ptr<FileSystem>& shared,
                  const std::string& backupDirectory, CheckedFolder checked = {}) {
  const DeclaredBackup declared = readManifest(files, backupDirectory);
  if (declared.files != (checked.files ? *checked.files : inventory(files, backupDirectory, true)))
    throw FormatError("Backup byte inventory differs");
  const std::string vaultId =
      checked.vaultId ? *checked.vaultId : completeGraphVaultId(shared, backupDirectory);
  if (vaultId != declared.vaultId) throw FormatError("Backup vault ID differs");
}

// --- Packed loose files ----------------------------------------------------

// Transaction id to hash over every pack of the vault, each checked against
// the validated history of `graph`. A member that a thinning record removed
// is no longer history: it is left out, and no loose file is pruned for it.
StringMap<std::string> packedHashes(FileSystem& files, const std::string& vaultDirectory,
                                    const VaultGraph& graph) {
  StringMap<std::string> packed;
  const std::string packs = revision_pack::packsDirectory(vaultDirectory);
  if (!files.linkStatus(packs)) return packed;
  for (const DirectoryEntry& entry : files.list(packs)) {
    if (entry.type != EntryType::regularFile || !entry.name.ends_with(".zip")) continue;
    for (const Json& tx : revision_pack::readRevisionPack(files, below(packs, entry.name), graph.vaultId())) {
      const std::string& id = tx["transactionId"].asString();
      const std::string& hash = tx["transactionHash"].asString();
      if (graph.thinning()->removes(id, hash)) continue;
      if (!graph.transactions().contains(id) || graph.transactions().hashOf(id) != tx["transactionHash"])
        throw FormatError("Pack differs from validated history");
      const auto [it, added] = packed.emplace(id, hash);
      if (!added && it->second != hash) throw FormatError("Conflicting packed transaction");
    }
  }
  return packed;
}

// Whether the loose file at `path` holds a transaction that the packs hold
// with the same hash.
bool isPacked(FileSystem& files, const std::string& path, const StringMap<std::string>& packed) {
  const Json tx = strict_json::readVaultJsonFile(files, path);
  const Json& id = tx["transactionId"];
  const Json& hash = tx["transactionHash"];
  if (!id.isString() || !hash.isString()) return false;
  const auto found = packed.find(id.asString());
  return found != packed.end() && found->second == hash.asString();
}

std::vector<std::string> packedLooseFiles(FileSystem& files, const std::string& vaultDirectory,
                                          const StringMap<std::string>& packed) {
  std::vector<std::string> candidates;
  const std::string loose = below(vaultDirectory, vault_layout::kLooseDirectory);
  maintenance::walkTree(files, loose, [&](const std::string& relative, EntryType type) {
    const std::string path = below(loose, relative);
    if (type == EntryType::regularFile && relative.ends_with(".json") && isPacked(files, path, packed))
      candidates.push_back(path);
    return true;
  });
  std::sort(candidates.begin(), candidates.end());
  return candidates;
}

void syncOrFail(FileSystem& files, const std::string& directory, const char* message) {
  try {
    directory_durability::syncDirectory(files, directory);
  } catch (const FileSystemError&) {
    throw FileSystemError(message);
  }
}

}  // namespace

// --- Steps ---------------------------------------------------------------------

Inventory inventory(FileSystem& files, const std::string& directory, bool skipManifest) {
  const std::vector<std::string> relatives = inventoryPaths(files, directory, skipManifest);
  std::vector<FileFacts> facts(relatives.size());
  maintenance::forEachIndex(relatives.size(), [&](std::size_t i) {
    std::optional<FileFacts> found = maintenance::digestRegular(files, below(directory, relatives[i]));
    if (!found) throw FormatError(nonRegularEntry(relatives[i]));
    facts[i] = std::move(*found);
  });
  return inventoryOf(relatives, std::move(facts));
}

bool sameGraph(const VaultGraph& left, const VaultGraph& right) { return isGraphOf(left, identityOf(right)); }

void requireComplete(const VaultGraph& graph) {
  if (graph.isIncomplete()) throw FormatError("Vault is incomplete or has invalid files");
}

// --- Operations ----------------------------------------------------------------

namespace {

// A verified backup assembled in a hidden folder named `temporaryPrefix` and
// a fresh id beside `backupDirectory`.
std::string backUp(const std::string& vaultDirectory, const std::string& backupDirectory,
                   const CancelToken* cancel, const Sources& sources, std::string_view temporaryPrefix) {
  const std::shared_ptr<FileSystem> shared = fileSystemOf(sources);
  FileSystem& files = *shared;
  const std::optional<EntryStatus> source = files.linkStatus(vaultDirectory);
  if (!source || source->type != EntryType::directory) throw FormatError("Backup source is not a directory");
  requireNewExternalDirectory(files, vaultDirectory, backupDirectory);
  // Only the graph's identity is kept, so its states are freed before the
  // copy's graph is opened.
  const GraphIdentity vaultGraph = completeGraphIdentity(shared, vaultDirectory);
  const std::vector<std::string> paths = inventoryPaths(files, vaultDirectory, false);
  if (std::binary_search(paths.begin(), paths.end(), vault_layout::kBackupManifestFile))
    throw FormatError("Backup manifest name is occupied");
  checkCancel(cancel);

  clearLeftovers(files, backupDirectory, temporaryPrefix);
  const std::string temporary = createTemporaryBeside(files, backupDirectory, temporaryPrefix, sources);
  assembleOrRemove(files, temporary, [&] {
    // The vault's inventory is taken from the very bytes the copy reads; the
    // vault read again and the copy read back from the device must both
    // match it. Both are read beside the open of the copy's graph, which
    // leaves processors idle, and a difference is reported before anything
    // the graph shows.
    const Inventory before = copyFiles(files, vaultDirectory, temporary, paths, cancel);
    checkCancel(cancel);
    const Inventory copiedFiles = maintenance::runBeside(
        [&] {
          Inventory copied = inventory(files, temporary);
          if (inventory(files, vaultDirectory) != before || copied != before)
            throw FormatError("Vault changed during backup copy");
          return copied;
        },
        [&] { requireGraphOf(shared, temporary, vaultGraph, "Backup graph differs from source"); });
    durable_file::writeNewFile(files, vault_layout::backupManifestPath(temporary),
                               manifestText(vaultGraph.vaultId, before));
    verifyFolder(files, shared, temporary, CheckedFolder{&copiedFiles, &vaultGraph.vaultId});
    checkCancel(cancel);
    publish(files, temporary, backupDirectory);
  });
  return backupDirectory;
}

}  // namespace

std::string createVerifiedVaultBackup(const std::string& vaultDirectory, const std::string& backupDirectory,
                                      const CancelToken* cancel, const Sources& sources) {
  return backUp(vaultDirectory, backupDirectory, cancel, sources, vault_layout::kBackupTemporaryPrefix);
}

void verifyVaultBackup(const std::string& backupDirectory, const Sources& sources) {
  const std::shared_ptr<FileSystem> shared = fileSystemOf(sources);
  verifyFolder(*shared, shared, backupDirectory);
}

VaultWriter restoreVaultBackup(const std::string& backupDirectory, const std::string& vaultDirectory,
                               const std::string& localDirectory, const Sources& sources) {
  const std::shared_ptr<FileSystem> shared = fileSystemOf(sources);
  FileSystem& files = *shared;
  verifyFolder(files, shared, backupDirectory);
  const std::string vaultTarget = requireNewExternalDirectory(files, backupDirectory, vaultDirectory);
  const std::string localTarget = requireNewExternalDirectory(files, backupDirectory, localDirectory);
  if (path_containment::isSameOrInsidePath(vaultTarget, localTarget) ||
      path_containment::isSameOrInsidePath(localTarget, vaultTarget))
    throw FormatError("Local replica state must stay outside vault");
  const Inventory before = inventory(files, backupDirectory, true);
  const GraphIdentity backup = identityOf(*maintenance::openGraph(shared, backupDirectory));

  clearLeftovers(files, vaultDirectory, vault_layout::kRestoreTemporaryPrefix);
  const std::string temporary =
      createTemporaryBeside(files, vaultDirectory, vault_layout::kRestoreTemporaryPrefix, sources);
  assembleOrRemove(files, temporary, [&] {
    copyFiles(files, backupDirectory, temporary, pathsOf(before), nullptr);
    if (inventory(files, backupDirectory, true) != before || inventory(files, temporary) != before)
      throw FormatError("Backup changed during restore");
    requireGraphOf(shared, temporary, backup, "Restored graph differs from backup");
    publish(files, temporary, vaultDirectory);
  });
  return VaultWriter::open(vaultDirectory, localDirectory, sources);
}

PruneResult pruneVaultBackups(const std::string& directory, std::int64_t keep, const Sources& sources) {
  if (keep < 1) throw FormatError("Keep at least one backup");
  FileSystem& files = *fileSystemOf(sources);
  std::vector<std::pair<std::int64_t, std::string>> candidates;
  for (const DirectoryEntry& entry : files.list(directory)) {
    if (entry.type != EntryType::directory || !entry.name.starts_with(vault_layout::kBackupFolderPrefix))
      continue;
    const std::string folder = below(directory, entry.name);
    const std::optional<EntryStatus> manifest = files.linkStatus(vault_layout::backupManifestPath(folder));
    if (manifest) candidates.emplace_back(manifest->modifiedMicros, folder);
  }
  // Newest first; equal times by name, so the order never depends on the listing.
  std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second > b.second;
  });
  PruneResult result;
  std::int64_t verified = 0;
  for (const auto& [modified, folder] : candidates) {
    try {
      verifyVaultBackup(folder, sources);
    } catch (const Error&) {
      ++result.skipped;
      continue;
    }
    if (++verified <= keep) continue;
    folder_removal::removeTree(files, folder);
    ++result.deleted;
  }
  return result;
}

std::int64_t prunePackedLooseTransactions(WriteTransaction& transaction, const std::string& backupDirectory) {
  const std::string& vaultDirectory = transaction.writer().vaultDirectory();
  const Sources& sources = transaction.writer().sources();
  const std::shared_ptr<FileSystem> shared = fileSystemOf(sources);
  FileSystem& files = *shared;
  folder_removal::removeLeftFolders(files, vault_layout::parentDirectory(backupDirectory),
                                    vault_layout::kPruningBackupTemporaryPrefix);
  const auto graph = maintenance::openGraph(shared, vaultDirectory);
  requireComplete(*graph);
  const StringMap<std::string> packed = packedHashes(files, vaultDirectory, *graph);
  const std::vector<std::string> candidates = packedLooseFiles(files, vaultDirectory, packed);
  if (candidates.empty()) return 0;

  backUp(vaultDirectory, backupDirectory, nullptr, sources, vault_layout::kPruningBackupTemporaryPrefix);
  verifyFolder(files, shared, backupDirectory);
  syncOrFail(files, vault_layout::parentDirectory(backupDirectory), "Backup directory is not durable");
  if (inventory(files, vaultDirectory) != inventory(files, backupDirectory, true) ||
      !sameGraph(*maintenance::openGraph(shared, vaultDirectory), *graph))
    throw FormatError("Vault changed before pack cleanup");

  for (const std::string& path : candidates) {
    if (!isPacked(files, path, packed)) throw FormatError("Loose transaction changed during cleanup");
    files.remove(path);
    syncOrFail(files, vault_layout::parentDirectory(path), "Loose directory is not durable");
  }
  const auto after = maintenance::openGraph(shared, vaultDirectory);
  if (after->isIncomplete() || !sameGraph(*after, *graph))
    throw FormatError("Pack cleanup changed the revision graph");
  return static_cast<std::int64_t>(candidates.size());
}

}  // namespace vardle::vault_backup
