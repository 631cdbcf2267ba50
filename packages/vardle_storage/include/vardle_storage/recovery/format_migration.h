#pragma once

// The format gate of a vault: before a vault is opened, `VaultMigrator::detect`
// tells whether this program can read its on-disk format (the format version
// of "workspace.json" and the features it requires), and `migrate` brings an
// older vault forward through a chain of migration steps, or confirms a
// current one, or refuses.
//
// This program writes format version 1 and knows no migration step, so an
// older vault has no migration path. A run of migration steps first makes a
// safety backup of the vault and writes a migration journal into the vault's
// per-machine state folder ("format-migration/journal.json"); the journal is
// removed when the run ends, so a journal found later marks a run that was
// interrupted.
//
// Threads: a migrator holds no mutable state; the opening sequence runs each
// call in a one-shot worker. Files are read through the FileSystem given.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_domain/json.h"
#include "vardle_storage/file_system/file_system.h"

namespace vardle {

// Declaration order is interface.
enum class VaultFormatState { current, migrationNeeded, newerThanApp, noMigrationPath };
enum class VaultMigrationRefusal { newerFormat, noMigrationPath, unsupportedFeatures };

// The value's name: "current", "newerFormat", ...
std::string_view vaultFormatStateName(VaultFormatState state) noexcept;
std::string_view vaultMigrationRefusalName(VaultMigrationRefusal refusal) noexcept;
// "VaultFormatState.current", "VaultMigrationRefusal.newerFormat".
std::string vaultFormatStateText(VaultFormatState state);
std::string vaultMigrationRefusalText(VaultMigrationRefusal refusal);

// One step of the migration chain: it rewrites a vault of `fromVersion` into
// `toVersion` (a later version), its manifest last. `run` receives the vault
// folder; it writes durably before it returns, and it must be able to run
// again on a vault that a power cut left half rewritten by it.
struct FormatMigration {
  std::int64_t fromVersion = 0;
  std::int64_t toVersion = 0;
  std::string name;
  std::function<void(const std::string& vaultDirectory)> run;
};

struct VaultFormatStatus {
  VaultFormatState state = VaultFormatState::current;
  // The vault's, from "workspace.json".
  std::int64_t formatVersion = 0;
  // The migrator's.
  std::int64_t targetVersion = 0;
  // The steps that would run, in order; empty unless `migrationNeeded`.
  std::vector<FormatMigration> migrations;
  // Features the vault requires and this program lacks, in every state.
  std::vector<std::string> unsupportedFeatures;
  // A valid migration journal exists whose `from` is the vault's version.
  bool interruptedJournal = false;
};

struct VaultMigrationResult {
  std::int64_t fromVersion = 0;
  std::int64_t toVersion = 0;
  // The safety backup's folder; none when no backup was made.
  std::optional<std::string> backup;
};

// The migrator's refusal; the vault is left untouched. Its text is
// "VaultMigrationRefused(<refusal name>)".
class VaultMigrationRefused : public Error {
 public:
  explicit VaultMigrationRefused(VaultMigrationRefusal refusal);
  std::string_view typeName() const noexcept override { return "VaultMigrationRefused"; }
  VaultMigrationRefusal refusal() const noexcept { return refusal_; }

 private:
  VaultMigrationRefusal refusal_;
};

// `detect` and `migrate` are virtual only so that callers' tests can stand in
// for the file work; the program uses this class as it is.
class VaultMigrator {
 public:
  static constexpr std::size_t kJournalMaxBytes = 67'108'864;

  // Every file goes through `files`. `migrations` must not be changed
  // afterwards (the migrator keeps its own copy). An empty `newId` means
  // random version-4 UUIDs for the journal's `migrationId`.
  explicit VaultMigrator(SharedFileSystem files, std::vector<FormatMigration> migrations = {},
                         std::int64_t targetVersion = 1, std::function<std::string()> newId = {});
  virtual ~VaultMigrator() = default;

  // Where the vault in `vaultDirectory` stands. Reads its manifest (at most
  // 1 MiB, strictly): FormatError "Unsupported vault format" unless
  // `formatId` is "vardle/vault", `formatVersion` an integer above 0 and
  // `vaultId` a string; a version-1 manifest must match this program's
  // "vault" contract ("Vault schema validation failed"); the strict reader's
  // failures propagate. A missing, unreadable or invalid journal in
  // `localStateDirectory` counts as none.
  virtual VaultFormatStatus detect(const std::string& vaultDirectory,
                                   const std::string& localStateDirectory) const;

  // Detects, then: VaultMigrationRefused `newerFormat` for a newer vault,
  // `noMigrationPath` when no chain of steps reaches the target,
  // `unsupportedFeatures` when a vault to migrate requires features this
  // program lacks. A current vault loses a leftover migration folder of
  // `localStateDirectory` and gives (version, version, none). A vault that
  // needs migration runs in these stages:
  //   1. the safety backup: the vault folder's sub-folders and regular files
  //      are copied into "<backupDirectory>.partial" (a leftover of an
  //      earlier attempt is removed first), flushed, and renamed to
  //      `backupDirectory`, which must not exist (FileSystemError EEXIST);
  //   2. the journal, written atomically: `formatId`
  //      "vardle/format-migration-journal", `formatVersion` 1, `vaultId`,
  //      `migrationId`, `from`, `files` (the backed-up paths, each beginning
  //      with "/"), `manifest` (the vault's manifest before the run),
  //      `backupPath` and `journalHash`;
  //   3. the steps in order;
  //   4. the journal folder is removed.
  // A valid journal of an interrupted run whose backup folder still exists
  // replaces stages 1 and 2: that backup holds the vault as it was before any
  // step, whereas the vault may now be half rewritten, so the run keeps it and
  // names it in the result. A failure in a stage propagates and leaves the
  // vault as the stages before it left it.
  virtual VaultMigrationResult migrate(const std::string& vaultDirectory,
                                       const std::string& localStateDirectory,
                                       const std::string& backupDirectory) const;

  // "<localStateDirectory>/format-migration".
  static std::string migrationFolder(const std::string& localStateDirectory);

 private:
  FileSystem& files() const;
  Json readManifest(const std::string& vaultDirectory) const;
  std::optional<Json> readJournal(const std::string& localStateDirectory, const std::string& vaultId) const;
  VaultMigrationResult runSteps(const std::string& vaultDirectory, const std::string& localStateDirectory,
                                const std::string& backupDirectory, const VaultFormatStatus& status) const;
  std::optional<std::string> interruptedRunBackup(const std::string& localStateDirectory,
                                                  const Json& manifest) const;
  std::vector<std::string> makeSafetyBackup(const std::string& vaultDirectory,
                                            const std::string& backupDirectory) const;
  void writeJournal(const std::string& localStateDirectory, const Json& journal) const;
  void discardJournal(const std::string& localStateDirectory) const;

  std::vector<FormatMigration> migrations_;
  std::int64_t targetVersion_;
  SharedFileSystem files_;
  std::function<std::string()> newId_;
};

}  // namespace vardle
