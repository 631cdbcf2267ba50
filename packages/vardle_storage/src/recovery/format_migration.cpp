/*
 * Brings a vault from its stored format version to the target version by running a chain of steps,
 * after copying the vault to a backup folder. detect compares the manifest's version with the
 * target and picks the steps; migrate then refuses, runs them, or finds nothing to do. The order
 * is backup, journal, steps, removal of the journal. The journal lies outside the vault's own
 * folder argument, in the local state directory, and names the backup, so that a run cut short
 * finds it again instead of copying a vault that is already partly changed.
 */
#include "vardle_storage/recovery/format_migration.h"

#include "folder_copy.h"
#include "folder_removal.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/contract_schema.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/json_text.h"
#include "vardle_storage/file_system/directory_durability.h"
#include "vardle_storage/file_system/durable_file.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_manifest.h"
#include "vardle_storage/history/history_thinning.h"
#include "vardle_storage/vault_layout.h"
#include "vardle_storage/vault_messages.h"

namespace vardle {

namespace {

constexpr std::string_view kJournalFormatId = "vardle/format-migration-journal";
constexpr std::string_view kJournalName = "/journal.json";
constexpr std::string_view kPartialBackupSuffix = ".partial";

// The hash shows a journal that was damaged or altered, and the vault id keeps a journal of
// another vault from being taken for this one's. The members checked by type here are those read
// later without a check, such as `backupPath` in interruptedRunBackup. The version 1 is the
// journal's own, not the vault's.
bool isJournal(const Json& journal, const std::string& vaultId) {
  const Json* hash = journal.find("journalHash");
  const Json* files = journal.find("files");
  const Json* manifest = journal.find("manifest");
  const Json* backupPath = journal.find("backupPath");
  return journal["formatId"] == Json(kJournalFormatId) && journal["formatVersion"] == Json(1) && hash &&
         hash->isString() && hash->asString() == canonical::envelopeHash(journal, "journalHash") &&
         journal["vaultId"] == Json(vaultId) && files && files->isArray() && manifest &&
         manifest->isObject() && backupPath && backupPath->isString();
}

// The steps from `version` to `target`, each chosen by the version reached so
// far; none when some version on the way has no step.
std::optional<std::vector<FormatMigration>> chainFrom(const std::vector<FormatMigration>& migrations,
                                                      std::int64_t version, std::int64_t target) {
  std::vector<FormatMigration> chain;
  // With steps 1 to 2 and 2 to 3 and a target of 3, `version` goes 1, 2, 3 and the chain holds
  // both steps in that order. Without the second step the search stops at 2 and there is no chain
  // at all, not a partial one.
  while (version < target) {
    const FormatMigration* next = nullptr;
    for (const FormatMigration& step : migrations) {
      // Only steps that raise the version count, so every pass moves forward and the loop must
      // end. Among several steps from the same version, the first in the list wins.
      if (step.fromVersion == version && step.toVersion > version) {
        next = &step;
        break;
      }
    }
    if (!next) return std::nullopt;
    chain.push_back(*next);
    version = next->toVersion;
  }
  return chain;
}

// "/data/backup" gives "/data", "/backup" gives "/", and "backup" gives ".", so the result can
// always be used as a folder path.
std::string parentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

Json stringList(const std::vector<std::string>& items) {
  JsonArray list;
  for (const std::string& item : items)
    list.emplace_back(item);
  return Json(std::move(list));
}

Json journalRecord(const Json& manifest, std::string_view migrationId, std::int64_t fromVersion,
                   const std::vector<std::string>& files, std::string_view backupPath) {
  Json journal = Json::object({{"formatId", Json(kJournalFormatId)},
                               {"formatVersion", 1},
                               {"vaultId", manifest["vaultId"]},
                               {"migrationId", Json(migrationId)},
                               {"from", Json(static_cast<long long>(fromVersion))},
                               {"files", stringList(files)},
                               {"manifest", manifest},
                               {"backupPath", Json(backupPath)}});
  // Set last, because the hash covers the members above. isJournal computes it again from the
  // stored record under the same member name, so a member added after this line would make every
  // journal look damaged.
  journal.mutableObject().set("journalHash", Json(canonical::envelopeHash(journal, "journalHash")));
  return journal;
}

}  // namespace

std::string_view vaultFormatStateName(VaultFormatState state) noexcept {
  switch (state) {
    case VaultFormatState::current:
      return "current";
    case VaultFormatState::migrationNeeded:
      return "migrationNeeded";
    case VaultFormatState::newerThanApp:
      return "newerThanApp";
    case VaultFormatState::noMigrationPath:
      return "noMigrationPath";
  }
  // Reached only by a value that is none of the enumerators; the function is noexcept, so it
  // answers with a name instead of throwing.
  return "current";
}

std::string_view vaultMigrationRefusalName(VaultMigrationRefusal refusal) noexcept {
  switch (refusal) {
    case VaultMigrationRefusal::newerFormat:
      return "newerFormat";
    case VaultMigrationRefusal::noMigrationPath:
      return "noMigrationPath";
    case VaultMigrationRefusal::unsupportedFeatures:
      return "unsupportedFeatures";
  }
  return "newerFormat";
}

std::string vaultFormatStateText(VaultFormatState state) {
  return "VaultFormatState." + std::string(vaultFormatStateName(state));
}

std::string vaultMigrationRefusalText(VaultMigrationRefusal refusal) {
  return "VaultMigrationRefusal." + std::string(vaultMigrationRefusalName(refusal));
}

VaultMigrationRefused::VaultMigrationRefused(VaultMigrationRefusal refusal)
    : Error("VaultMigrationRefused(" + std::string(vaultMigrationRefusalName(refusal)) + ")"),
      refusal_(refusal) {}

VaultMigrator::VaultMigrator(SharedFileSystem files, std::vector<FormatMigration> migrations,
                             std::int64_t targetVersion, std::function<std::string()> newId)
    : migrations_(std::move(migrations)),
      targetVersion_(targetVersion),
      files_(std::move(files)),
      newId_(std::move(newId)) {
  // Calling an empty std::function throws std::bad_function_call, which in runSteps would happen
  // only after the backup was made.
  if (!newId_) newId_ = [] { return ids::newVaultId(); };
}

FileSystem& VaultMigrator::files() const { return *files_; }

// Everything writeJournal puts down lies in this folder, which is why discardJournal can remove it
// whole.
std::string VaultMigrator::migrationFolder(const std::string& localStateDirectory) {
  return localStateDirectory + "/format-migration";
}

Json VaultMigrator::readManifest(const std::string& vaultDirectory) const {
  Json manifest = vault_manifest::readJson(vaultDirectory, files());
  const Json& version = manifest["formatVersion"];
  // detect and runSteps read the version and the vault id with asInt and asString and rely on
  // these checks. Zero and negative versions are refused here, so the chain search starts at 1 or
  // above.
  if (manifest["formatId"] != Json(vault_layout::kVaultFormatId) || !version.isInt() ||
      version.asInt() <= 0 || !manifest["vaultId"].isString())
    throw FormatError(vault_messages::kUnsupportedVaultFormat);
  // A newer format is not this program's to judge by its own contract.
  if (version.asInt() == 1) contract_schema::validateContract("vault", manifest);
  return manifest;
}

std::optional<Json> VaultMigrator::readJournal(const std::string& localStateDirectory,
                                               const std::string& vaultId) const {
  const std::string path = migrationFolder(localStateDirectory) + std::string(kJournalName);
  // No journal is the usual case and is answered before any reading. Of the failures while
  // reading, only FormatError counts as "no journal"; a FileSystemError reaches the caller, so an
  // unreadable device is not mistaken for a first run.
  if (!files().linkStatus(path)) return std::nullopt;
  try {
    Json journal = strict_json::readVaultJsonFile(files(), path, kJournalMaxBytes);
    if (isJournal(journal, vaultId)) return journal;
  } catch (const FormatError&) {
    // A damaged journal is no journal.
  }
  return std::nullopt;
}

VaultFormatStatus VaultMigrator::detect(const std::string& vaultDirectory,
                                        const std::string& localStateDirectory) const {
  const Json manifest = readManifest(vaultDirectory);
  VaultFormatStatus status;
  status.formatVersion = manifest["formatVersion"].asInt();
  status.targetVersion = targetVersion_;
  status.unsupportedFeatures = history_thinning::unsupportedVaultFeatures(manifest["requiredFeatures"]);
  const std::optional<Json> journal = readJournal(localStateDirectory, manifest["vaultId"].asString());
  // True only while the manifest still shows the version the journal started from. With a journal
  // from version 1 and a manifest already at 2, the flag is false, yet interruptedRunBackup still
  // uses that journal, as it does not look at `from`.
  status.interruptedJournal =
      journal && (*journal)["from"] == Json(static_cast<long long>(status.formatVersion));

  // The equal and newer cases are settled first, so chainFrom is asked only about versions below
  // the target and a chain it returns has at least one step.
  if (status.formatVersion == targetVersion_) {
    status.state = VaultFormatState::current;
  } else if (status.formatVersion > targetVersion_) {
    status.state = VaultFormatState::newerThanApp;
  } else if (auto chain = chainFrom(migrations_, status.formatVersion, targetVersion_)) {
    status.state = VaultFormatState::migrationNeeded;
    status.migrations = std::move(*chain);
  } else {
    status.state = VaultFormatState::noMigrationPath;
  }
  return status;
}

VaultMigrationResult VaultMigrator::migrate(const std::string& vaultDirectory,
                                            const std::string& localStateDirectory,
                                            const std::string& backupDirectory) const {
  const VaultFormatStatus status = detect(vaultDirectory, localStateDirectory);
  switch (status.state) {
    case VaultFormatState::newerThanApp:
      throw VaultMigrationRefused(VaultMigrationRefusal::newerFormat);
    case VaultFormatState::noMigrationPath:
      throw VaultMigrationRefused(VaultMigrationRefusal::noMigrationPath);
    case VaultFormatState::migrationNeeded:
      // Checked before runSteps, so a refusal leaves the vault, the backup folder and the journal
      // as they were.
      if (!status.unsupportedFeatures.empty())
        throw VaultMigrationRefused(VaultMigrationRefusal::unsupportedFeatures);
      return runSteps(vaultDirectory, localStateDirectory, backupDirectory, status);
    case VaultFormatState::current:
      break;
  }
  // A run killed after its last step, but before it removed its journal, leaves one beside a vault
  // that is already current. It is cleared here, and the result names no backup.
  discardJournal(localStateDirectory);
  return {status.formatVersion, status.formatVersion, std::nullopt};
}

VaultMigrationResult VaultMigrator::runSteps(const std::string& vaultDirectory,
                                             const std::string& localStateDirectory,
                                             const std::string& backupDirectory,
                                             const VaultFormatStatus& status) const {
  // Read before the copy, so that the journal names what the backup holds.
  const Json manifest = readManifest(vaultDirectory);
  std::optional<std::string> backup = interruptedRunBackup(localStateDirectory, manifest);
  // With a journal from an earlier run, no second copy is made: the vault may be partly migrated
  // by now, and the first backup holds it as it was before. The path returned is then the
  // journal's, which can differ from `backupDirectory`.
  if (!backup) {
    const std::vector<std::string> copied = makeSafetyBackup(vaultDirectory, backupDirectory);
    writeJournal(localStateDirectory,
                 journalRecord(manifest, newId_(), status.formatVersion, copied, backupDirectory));
    backup = backupDirectory;
  }
  // A step that throws leaves the journal in place, so the next run finds the backup. That run
  // picks its steps from the manifest's version at that time, so a step cut short before the
  // version changed runs again from its start.
  for (const FormatMigration& step : status.migrations)
    step.run(vaultDirectory);
  discardJournal(localStateDirectory);
  return {status.formatVersion, targetVersion_, backup};
}

std::optional<std::string> VaultMigrator::interruptedRunBackup(const std::string& localStateDirectory,
                                                               const Json& manifest) const {
  const std::optional<Json> journal = readJournal(localStateDirectory, manifest["vaultId"].asString());
  if (!journal) return std::nullopt;
  const std::string backup = (*journal)["backupPath"].asString();
  // A journal whose backup is gone is of no use, so runSteps makes a new copy and writes a new
  // journal.
  if (!files().linkStatus(backup)) return std::nullopt;
  return backup;
}

std::vector<std::string> VaultMigrator::makeSafetyBackup(const std::string& vaultDirectory,
                                                         const std::string& backupDirectory) const {
  // The copy grows under "<backup>.partial" and gets its final name only when complete, so a
  // half-made copy never bears the name the journal records.
  const std::string partial = backupDirectory + std::string(kPartialBackupSuffix);
  const std::string parent = parentOf(backupDirectory);
  directory_durability::createDirectoryDurably(files(), parent);
  // What an attempt cut short left behind.
  folder_removal::removeTree(files(), partial);
  std::vector<std::string> copied = folder_copy::copyTreeDurably(files(), vaultDirectory, partial);
  // An entry that already has the backup's name is not replaced; the rename fails and no step
  // runs.
  files().renameNoReplace(partial, backupDirectory);
  // The new name must be on the device before the journal refers to it and the steps begin to
  // change the vault.
  directory_durability::syncDirectory(files(), parent);
  return copied;
}

void VaultMigrator::writeJournal(const std::string& localStateDirectory, const Json& journal) const {
  const std::string folder = migrationFolder(localStateDirectory);
  const std::string path = folder + std::string(kJournalName);
  const std::string temporary = path + ".tmp";
  directory_durability::createDirectoryDurably(files(), folder);
  files().remove(temporary);
  // The journal is replaced in one move, so a reader finds the old one or the new one, not a part
  // of either.
  durable_file::replaceAtomically(files(), temporary, path, json_text::pretty(journal));
}

void VaultMigrator::discardJournal(const std::string& localStateDirectory) const {
  const std::string folder = migrationFolder(localStateDirectory);
  if (!files().linkStatus(folder)) return;
  folder_removal::removeTree(files(), folder);
  // Makes the removal last through a power cut. A journal that came back would make a later
  // migration take this old backup for its own and skip the copy.
  directory_durability::syncDirectory(files(), localStateDirectory);
}

}  // namespace vardle
