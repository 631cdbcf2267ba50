#pragma once

// What the vault format gate needs of the storage layer's format migrator:
// where a vault's format stands, and running the registered migrations with
// a safety backup. The storage package provides the migrator; the gate makes
// one through a factory inside each worker that needs it, so a migrator never
// crosses threads.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_storage/format_migration.h"

namespace qavro::device {

// The format states, refusals and the refusal error are the storage
// migrator's own.
using vardle::VaultFormatState;
using vardle::VaultMigrationRefusal;
using vardle::vaultMigrationRefusalName;
using vardle::VaultMigrationRefused;

struct VaultFormatStatus {
  VaultFormatState state = VaultFormatState::current;
  std::int64_t formatVersion = 1;                // the vault's
  std::int64_t targetVersion = 1;                // this application's
  std::vector<std::string> migrations;           // the steps that would run
  std::vector<std::string> unsupportedFeatures;  // required by the vault, unknown here
  bool interruptedMigrationPending = false;
};

struct VaultMigrationResult {
  std::int64_t fromVersion = 0;
  std::int64_t toVersion = 0;
  std::optional<std::string> backupPath;  // none when no backup was made
};

class VaultMigrator {
 public:
  virtual ~VaultMigrator() = default;
  // Reads the vault's manifest and the device folder's migration journal.
  // Reading failures propagate.
  virtual VaultFormatStatus detect(const std::string& vaultFolder, const std::string& vaultDeviceFolder) = 0;
  // Detects first; throws VaultMigrationRefused when no migration applies.
  virtual VaultMigrationResult migrate(const std::string& vaultFolder, const std::string& vaultDeviceFolder,
                                       const std::string& backupFolder) = 0;
};

// Makes a fresh migrator; called on worker threads, so it must be safe to
// call from any thread.
using VaultMigratorFactory = std::function<std::unique_ptr<VaultMigrator>()>;

}  // namespace qavro::device
