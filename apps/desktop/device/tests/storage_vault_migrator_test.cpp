/*
 * Runs the migrator made by the factory against a vault on disk. At format version 1 the vault is
 * reported as current and migrate answers version 1; once the manifest is raised to 2, the same
 * object reports it as newer and migrate refuses.
 */
#include "desktop_device/storage_vault_migrator.h"

#include <gtest/gtest.h>

#include "device_test_support.h"
#include "vardle_testkit/vault_fixture.h"

namespace qavro::device {
namespace {

TEST(StorageVaultMigrator, DetectsAndRefusesThroughTheGatesFactory) {
  test::ScratchDirectory scratch;
  vardle::testkit::VaultFolder vault(scratch.path() + "/vault");
  const std::unique_ptr<VaultMigrator> migrator = makeStorageVaultMigrator();
  const VaultFormatStatus current = migrator->detect(vault.directory(), scratch.path() + "/device");
  EXPECT_EQ(current.state, VaultFormatState::current);
  EXPECT_EQ(current.formatVersion, 1);
  EXPECT_EQ(
      migrator->migrate(vault.directory(), scratch.path() + "/device", scratch.path() + "/backup").toVersion,
      1);

  vardle::Json newer = vault.manifest();
  newer.mutableObject().set("formatVersion", vardle::Json(2));
  vault.writeManifest(newer);
  EXPECT_EQ(migrator->detect(vault.directory(), scratch.path() + "/device").state,
            VaultFormatState::newerThanApp);
  // Caught by hand because the reason inside the exception is checked; ADD_FAILURE covers the case
  // where nothing is thrown.
  try {
    migrator->migrate(vault.directory(), scratch.path() + "/device", scratch.path() + "/backup");
    ADD_FAILURE() << "expected a refusal";
  } catch (const VaultMigrationRefused& refused) {
    EXPECT_EQ(refused.refusal(), VaultMigrationRefusal::newerFormat);
  }
}

}  // namespace
}  // namespace qavro::device
