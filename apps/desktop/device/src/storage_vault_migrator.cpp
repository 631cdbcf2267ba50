/*
 * Builds a vault migrator that works on the POSIX file system.
 */
#include "desktop_device/storage_vault_migrator.h"

namespace qavro::device {

std::unique_ptr<VaultMigrator> makeStorageVaultMigrator() {
  return std::make_unique<VaultMigrator>(vardle::FileSystem::posix());
}

}  // namespace qavro::device
