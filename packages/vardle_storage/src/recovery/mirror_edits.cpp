// Hand edits of materialized copies: finding them, adopting one as a revision,
// discarding one (after a backup), and repairing a copy from history.

#include "vardle_storage/recovery/mirror_edits.h"

#include <algorithm>
#include <cerrno>

#include "recovery_messages.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/validation.h"
#include "vardle_storage/file_system/directory_durability.h"
#include "vardle_storage/file_system/durable_file.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/history/history_thinning.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_storage/writer/materialized_copy.h"
#include "vardle_storage/writer/vault_writer.h"

namespace vardle {

namespace {

constexpr std::string_view kCopySuffix = ".json";
constexpr char kImportKind[] = "import_external_edit";
// Backups are read whole into memory; a copy is a single object's state.
constexpr std::size_t kBackupMaxBytes = strict_json::kDefaultMaxBytes;

bool isString(const Json& value, std::string_view text) {
  return value.isString() && value.asString() == text;
}

// True when the copy record shows a state of the object's history unchanged.
bool showsHistory(const Json& record, std::string_view vaultId, const std::string& objectId,
                  const StringSet& stateHashes) {
  const Json& state = record["state"];
  const Json& stateHash = record["stateHash"];
  return isString(record["formatId"], materialized_copy::kFormatId) && isString(record["vaultId"], vaultId) &&
         isString(record["objectId"], objectId) && state.isObject() && isString(state["id"], objectId) &&
         stateHash.isString() && canonical::jsonHash(state) == stateHash.asString() &&
         stateHashes.contains(stateHash.asString());
}

StringSet stateHashesOf(const VaultGraph& graph, const std::string& objectId) {
  StringSet hashes;
  for (const ObjectRevision& revision : graph.revisionsOf(objectId)) {
    const Json record = revision.state->revision();
    const Json& hash = record["stateHash"];
    if (hash.isString()) hashes.insert(hash.asString());
  }
  return hashes;
}

// The copy of one file, or none when it shows history.
std::optional<ModifiedMirror> inspectCopy(FileSystem& files, const std::string& path,
                                          std::string_view vaultId, const std::string& objectId,
                                          const std::string& folder, const StringSet& stateHashes) {
  Json record;
  try {
    record = strict_json::readVaultJsonFile(files, path);
  } catch (const std::exception&) {
    return ModifiedMirror{objectId, folder, Json()};
  }
  if (showsHistory(record, vaultId, objectId, stateHashes)) return std::nullopt;
  const Json& state = record["state"];
  return ModifiedMirror{objectId, folder,
                        state.isObject() && isString(state["id"], objectId) ? state : Json()};
}

// The one head of `objectId`; FormatError `message` otherwise.
RevisionStatePtr singleHead(const VaultGraph& graph, const std::string& objectId, const char* message) {
  std::vector<RevisionStatePtr> heads = graph.heads(objectId);
  if (heads.size() != 1) throw FormatError(message);
  return heads.front();
}

std::string fileNameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// Writes `bytes` to a new file at `backup`, or to the same name with "-2",
// "-3", ... before ".bak" while the name holds other bytes: an earlier backup
// is never replaced. Returns the path written (or the one already holding
// these bytes).
std::string writeBackup(FileSystem& files, const std::string& backup, const std::string& bytes) {
  const std::string stem = backup.substr(0, backup.size() - 4);
  for (int attempt = 1;; ++attempt) {
    const std::string path = attempt == 1 ? backup : stem + "-" + std::to_string(attempt) + ".bak";
    try {
      durable_file::writeNewFile(files, path, bytes);
      return path;
    } catch (const FileSystemError& error) {
      if (error.osError() != EEXIST) throw;
      const std::optional<std::string> existing = files.readRegularFile(path, bytes.size() + 1);
      if (existing == bytes) return path;
    }
  }
}

}  // namespace

namespace mirror_edits {

std::optional<std::string> objectIdOfFileName(std::string_view name) {
  if (name.size() <= kCopySuffix.size() || name.substr(name.size() - kCopySuffix.size()) != kCopySuffix)
    return std::nullopt;
  const std::string_view id = name.substr(0, name.size() - kCopySuffix.size());
  if (!ids::isLowerUuid(id)) return std::nullopt;
  return std::string(id);
}

std::vector<ModifiedMirror> findModifiedMirrors(const std::string& vaultDirectory, const VaultGraph& graph,
                                                FileSystem& files) {
  std::vector<ModifiedMirror> modified;
  for (const char* folder : {"documents", "entities"}) {
    const std::string directory = vaultDirectory + "/" + folder;
    const std::optional<EntryStatus> status = files.linkStatus(directory);
    if (!status || status->type != EntryType::directory) continue;
    for (const DirectoryEntry& entry : files.list(directory)) {
      if (entry.type != EntryType::regularFile) continue;
      const std::optional<std::string> objectId = objectIdOfFileName(entry.name);
      if (!objectId || graph.revisionsOf(*objectId).empty()) continue;
      if (auto copy = inspectCopy(files, directory + "/" + entry.name, graph.vaultId(), *objectId, folder,
                                  stateHashesOf(graph, *objectId)))
        modified.push_back(std::move(*copy));
    }
  }
  std::stable_sort(modified.begin(), modified.end(),
                   [](const ModifiedMirror& a, const ModifiedMirror& b) { return a.objectId < b.objectId; });
  return modified;
}

std::string backupFileName(std::string_view copyFileName, std::string_view isoTimestamp) {
  std::string stamp;
  for (char c : isoTimestamp) {
    if (c >= '0' && c <= '9') stamp.push_back(c);
  }
  return std::string(copyFileName) + "." + stamp + ".bak";
}

}  // namespace mirror_edits

namespace {

// What a backup of the copy at `copyFile` holds: the file's bytes, or for a
// symbolic link (a sync tool or a user put one there) the link's target text.
// A link is never followed: its target may lie outside the vault.
std::string backedUpBytes(FileSystem& files, const std::string& copyFile) {
  const std::optional<EntryStatus> status = files.linkStatus(copyFile);
  std::optional<std::string> bytes;
  if (status && status->type == EntryType::symlink) bytes = files.readLink(copyFile);
  if (status && status->type == EntryType::regularFile)
    bytes = files.readRegularFile(copyFile, kBackupMaxBytes);
  if (!bytes) throw FormatError(vault_messages::kMaterializedNotRegular);
  return std::move(*bytes);
}

// Copies the bytes of the copy at `copyFile` into `backupFolder` and checks
// the backup's length. Returns the backup's path.
std::string preserveEditedMirror(FileSystem& files, const std::string& copyFile,
                                 const std::string& backupFolder, const std::string& timestamp) {
  directory_durability::createDirectoryDurably(files, backupFolder);
  const std::string backup =
      backupFolder + "/" + mirror_edits::backupFileName(fileNameOf(copyFile), timestamp);
  const std::string bytes = backedUpBytes(files, copyFile);
  const std::string written = writeBackup(files, backup, bytes);
  if (files.readFile(written).size() != bytes.size())
    throw FormatError(vault_messages::kMirrorBackupIncomplete);
  // The copy is rewritten next, so the backup's name must be on the device
  // first: otherwise a power cut could keep the rewrite and lose the backup.
  directory_durability::syncDirectory(files, backupFolder);
  return written;
}

}  // namespace

std::string VaultWriter::adoptMirrorEdit(const std::string& objectId, const std::string& backupFolder) {
  resetCanonicalMemo();
  const std::shared_ptr<VaultGraph> graph = openGraph();
  recovery_ops::requireCompleteGraph(*graph);
  const RevisionStatePtr head = singleHead(*graph, objectId, vault_messages::kObjectHasConflict);

  std::vector<ModifiedMirror> edits;
  for (ModifiedMirror& mirror : mirror_edits::findModifiedMirrors(vaultDirectory_, *graph, files())) {
    if (mirror.objectId == objectId && !mirror.state.isNull()) edits.push_back(std::move(mirror));
  }
  // With an edited copy in both folders, neither is taken over.
  if (edits.size() != 1) throw FormatError(vault_messages::kNotAHandEdit);

  Json state = recovery_ops::copyThroughText(edits.front().state);
  if (state["kind"] != head->state()["kind"]) throw FormatError(vault_messages::kEditChangedKind);
  validation::validateAggregate(state);
  preserveEditedMirror(files(), materialized_copy::copyPath(vaultDirectory_, state), backupFolder,
                       timestamp());

  // The edited copy is safe in the backup folder now: the commit may write
  // over it, and writes the adopted state in its place.
  std::vector<Json> states{std::move(state)};
  mirrorExemptions_.insert(objectId);
  try {
    std::string hash = commitSnapshots(states, {{objectId, {head->revisionHash()}}}, kImportKind);
    mirrorExemptions_.erase(objectId);
    return hash;
  } catch (...) {
    mirrorExemptions_.erase(objectId);
    throw;
  }
}

void VaultWriter::discardMirrorEdit(const std::string& objectId, const std::string& backupFolder) {
  resetCanonicalMemo();
  const std::shared_ptr<VaultGraph> graph = openGraph();
  recovery_ops::requireCompleteGraph(*graph);
  const RevisionStatePtr head = singleHead(*graph, objectId, vault_messages::kObjectHasConflict);
  const Json state = head->state();
  const std::string copy = materialized_copy::copyPath(vaultDirectory_, state);
  if (files().linkStatus(copy)) preserveEditedMirror(files(), copy, backupFolder, timestamp());
  materialized_copy::writeCopy(
      vaultDirectory_, vaultId_, head->revision(), state, [this] { return newId(); }, files());
}

void VaultWriter::repairMirror(const std::string& objectId) { repairMirrorKeeping(objectId, nullptr); }

void VaultWriter::repairMirror(const std::string& objectId, const std::string& backupFolder) {
  repairMirrorKeeping(objectId, &backupFolder);
}

void VaultWriter::repairMirrorKeeping(const std::string& objectId, const std::string* backupFolder) {
  resetCanonicalMemo();
  const std::shared_ptr<VaultGraph> graph = openGraph();
  recovery_ops::requireCompleteGraph(*graph);
  const RevisionStatePtr head = singleHead(*graph, objectId, vault_messages::kMirrorRepairNeedsOneHead);
  const Json state = head->state();
  const std::string copy = materialized_copy::copyPath(vaultDirectory_, state);
  // A link in place of the copy holds nothing of the vault: it is replaced,
  // and its target, wherever it lies, is neither read nor touched.
  const std::optional<EntryStatus> entry = files().linkStatus(copy);
  if (entry && entry->type != EntryType::symlink) {
    try {
      materialized_copy::ensureMirrorSafe(vaultDirectory_, vaultId_, state, *graph, files());
    } catch (const FormatError&) {
      // Whatever the copy holds instead of history is kept before it goes.
      if (backupFolder == nullptr || entry->type != EntryType::regularFile) throw;
      preserveEditedMirror(files(), copy, *backupFolder, timestamp());
    }
  }
  materialized_copy::writeCopy(
      vaultDirectory_, vaultId_, head->revision(), state, [this] { return newId(); }, files());
}

}  // namespace vardle
