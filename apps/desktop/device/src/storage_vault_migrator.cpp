#include "desktop_device/storage_vault_migrator.h"

#include "vardle_storage/format_migration.h"

namespace qavro::device {

namespace {

class StorageVaultMigrator final : public VaultMigrator {
 public:
  VaultFormatStatus detect(const std::string& vaultFolder, const std::string& vaultDeviceFolder) override {
    const vardle::VaultFormatStatus found = migrator_.detect(vaultFolder, vaultDeviceFolder);
    VaultFormatStatus status;
    status.state = found.state;
    status.formatVersion = found.formatVersion;
    status.targetVersion = found.targetVersion;
    for (const vardle::FormatMigration& step : found.migrations)
      status.migrations.push_back(step.name);
    status.unsupportedFeatures = found.unsupportedFeatures;
    status.interruptedMigrationPending = found.interruptedJournal;
    return status;
  }

  VaultMigrationResult migrate(const std::string& vaultFolder, const std::string& vaultDeviceFolder,
                               const std::string& backupFolder) override {
    const vardle::VaultMigrationResult done = migrator_.migrate(vaultFolder, vaultDeviceFolder, backupFolder);
    return {done.fromVersion, done.toVersion, done.backup};
  }

 private:
  vardle::VaultMigrator migrator_;
};

}  // namespace

std::unique_ptr<VaultMigrator> makeStorageVaultMigrator() { return std::make_unique<StorageVaultMigrator>(); }

}  // namespace qavro::device
