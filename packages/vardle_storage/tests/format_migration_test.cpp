/*
 * Checks how a vault's format version decides what may happen to it, by running VaultMigrator's
 * detect and migrate on folders in a scratch directory. The fixture holds a vault folder and a
 * separate per-machine state folder. The tests write a changed manifest, a changed migration
 * journal or both, then compare the reported status, the refusal or the thrown error. Detection is
 * exercised with a default migrator, whose target is version 1. Migration also uses migrators
 * built with a list of steps and a higher target, so that refusals and chains of steps can be
 * reached.
 */
#include "vardle_storage/format_migration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "filesystem_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_testkit/vault_fixture.h"
#include "writer_test_support.h"

namespace vardle {
namespace {

using storage_test::ScratchDirectory;

// A vault folder with a valid manifest, a per-machine state folder, and a way
// to change the manifest and the migration journal member by member.
class FormatGateTest : public ::testing::Test {
 protected:
  std::string vault() const { return scratch_ / "vault"; }
  std::string local() const { return scratch_ / "local"; }
  std::string journalPath() const { return VaultMigrator::migrationFolder(local()) + "/journal.json"; }

  // Starts from the fixture's own manifest, so a case states just its difference. The tables
  // depend on this: the case after the one with version 2 expects a current vault again.
  void writeManifest(const std::function<void(JsonObject&)>& change) {
    Json manifest = folder_.manifest();
    change(manifest.mutableObject());
    folder_.writeManifest(manifest);
  }

  // A valid journal of this vault, changed by `change` before hashing (or,
  // with `rehash` false, after).
  void writeJournal(const std::function<void(JsonObject&)>& change, bool rehash = true) {
    // Matches the fixture's vault in vault id and in version (from 1). Left unchanged, it
    // therefore counts as an interrupted run of this vault.
    Json journal = Json::object({{"formatId", "vardle/format-migration-journal"},
                                 {"formatVersion", 1},
                                 {"vaultId", folder_.vaultId()},
                                 {"migrationId", "00000000-0000-4000-8000-000000000077"},
                                 {"from", 1},
                                 {"files", Json::array()},
                                 {"manifest", Json::object()},
                                 {"backupPath", "/backups/x"}});
    if (rehash) change(journal.mutableObject());
    // The hash is computed from what the journal holds at this moment. A change made before it
    // gives a consistent journal with other contents; one made after it leaves a stored hash that
    // no longer fits.
    journal.mutableObject().set("journalHash", Json(canonical::envelopeHash(journal, "journalHash")));
    if (!rehash) change(journal.mutableObject());
    testkit::writeJsonFile(journalPath(), journal);
  }

  // Must stay declared before folder_, whose initializer takes its path from it. Members are
  // destroyed in reverse, so the directory object also outlives the vault folder object.
  ScratchDirectory scratch_;
  testkit::VaultFolder folder_{scratch_ / "vault"};
};

using Change = std::function<void(JsonObject&)>;
const Change kNoChange = [](JsonObject&) {};

TEST_F(FormatGateTest, StatesFromManifestsAndJournals) {
  struct Case {
    const char* name;
    Change manifest;
    std::optional<Change> journal;  // none: no journal
    // Passed on to writeJournal; has no effect in a case without a journal.
    bool rehashJournal;
    VaultFormatState state;
    std::vector<std::string> unsupported;
    bool interrupted;
  };
  const std::vector<Case> cases{
      {"current", kNoChange, std::nullopt, true, VaultFormatState::current, {}, false},
      {"newer, not checked against this contract",
       [](JsonObject& m) {
         // The unknown member goes with the higher version: the vault must be reported as newer,
         // not refused for a member this contract does not know.
         m.set("formatVersion", Json(2));
         m.set("somethingNew", Json(true));
       },
       std::nullopt,
       true,
       VaultFormatState::newerThanApp,
       {},
       false},
      {"unknown features do not change the state",
       [](JsonObject& m) {
         // Of the two required features just "x" is expected back as unsupported, so the other one
         // must count as known.
         m.set("requiredFeatures", Json::array({"history-thinning-v1", "x"}));
       },
       std::nullopt,
       true,
       VaultFormatState::current,
       {"x"},
       false},
      {"interrupted run from this version", kNoChange, kNoChange, true, VaultFormatState::current, {}, true},
      {"journal from another version",
       kNoChange,
       [](JsonObject& j) { j.set("from", Json(0)); },
       true,
       VaultFormatState::current,
       {},
       false},
      {"journal with a wrong hash",
       kNoChange,
       [](JsonObject& j) { j.set("backupPath", Json("/elsewhere")); },
       false,
       VaultFormatState::current,
       {},
       false},
      {"journal of another vault",
       kNoChange,
       [](JsonObject& j) { j.set("vaultId", Json("00000000-0000-4000-8000-000000000099")); },
       true,
       VaultFormatState::current,
       {},
       false},
      {"journal of a newer format",
       kNoChange,
       [](JsonObject& j) { j.set("formatVersion", Json(2)); },
       true,
       VaultFormatState::current,
       {},
       false},
  };
  const VaultMigrator migrator;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the journal of the previous case; otherwise a case without one could be reported as
    // interrupted.
    std::filesystem::remove_all(local());
    writeManifest([&](JsonObject& m) { c.manifest(m); });
    if (c.journal) writeJournal(*c.journal, c.rehashJournal);
    const VaultFormatStatus status = migrator.detect(vault(), local());
    EXPECT_EQ(status.state, c.state);
    // The target belongs to the migrator, not to the vault, so it stays 1 even for the vault at
    // version 2.
    EXPECT_EQ(status.targetVersion, 1);
    EXPECT_TRUE(status.migrations.empty());
    EXPECT_EQ(status.unsupportedFeatures, c.unsupported);
    EXPECT_EQ(status.interruptedJournal, c.interrupted);
  }
}

TEST_F(FormatGateTest, DamagedJournalsCountAsAbsent) {
  std::filesystem::create_directories(journalPath());  // a folder, not a file
  EXPECT_FALSE(VaultMigrator().detect(vault(), local()).interruptedJournal);
  // Removes the folder standing in the journal's place but keeps its parent, which the stream
  // below needs because it creates no folders.
  std::filesystem::remove_all(journalPath());
  std::ofstream(journalPath()) << "{\"formatId\":";
  EXPECT_FALSE(VaultMigrator().detect(vault(), local()).interruptedJournal);
}

TEST_F(FormatGateTest, UnusableManifestsAreRefused) {
  const std::vector<std::pair<const char*, Change>> cases{
      {"version 0", [](JsonObject& m) { m.set("formatVersion", Json(0)); }},
      {"string version", [](JsonObject& m) { m.set("formatVersion", Json("1")); }},
      {"another format", [](JsonObject& m) { m.set("formatId", Json("vardle/other")); }},
      {"no vault id", [](JsonObject& m) { m.erase("vaultId"); }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    writeManifest(change);
    storage_test::expectFormatError([&] { VaultMigrator().detect(vault(), local()); },
                                    "Unsupported vault format");
  }
  // The version and ids stay valid here, so the 1,100,000 character title alone causes the
  // failure, and the message is the size limit's rather than that of an unsupported format.
  writeManifest([](JsonObject& m) { m.set("title", Json(std::string(1'100'000, 'x'))); });
  storage_test::expectFormatError([&] { VaultMigrator().detect(vault(), local()); },
                                  "JSON exceeds size limit");
  writeManifest([](JsonObject& m) { m.erase("genesisTransactionId"); });
  EXPECT_THROW(VaultMigrator().detect(vault(), local()), FormatError);
}

TEST_F(FormatGateTest, MigrateConfirmsCurrentVaultsAndRefusesTheRest) {
  // Leaves an interrupted run behind. Migrating a vault already at the target makes no backup and
  // removes the migration folder, while the local state folder around it stays.
  writeJournal(kNoChange);
  const VaultMigrationResult result = VaultMigrator().migrate(vault(), local(), scratch_ / "backup");
  EXPECT_EQ(result.fromVersion, 1);
  EXPECT_EQ(result.toVersion, 1);
  EXPECT_EQ(result.backup, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(VaultMigrator::migrationFolder(local())));
  EXPECT_TRUE(std::filesystem::exists(local()));

  struct Case {
    const char* name;
    Change manifest;
    VaultMigrator migrator;
    VaultMigrationRefusal refusal;
  };
  // Would lead from 1 to 2, so in the case using it the unknown feature is what stands in the way.
  // Running it fails the test, which shows that the refusal comes before the steps.
  const FormatMigration step{1, 2, "one-to-two", [](const std::string&) { FAIL() << "must not run"; }};
  const std::vector<Case> cases{
      {"newer vault", [](JsonObject& m) { m.set("formatVersion", Json(2)); }, VaultMigrator(),
       VaultMigrationRefusal::newerFormat},
      {"no step from version 1", kNoChange, VaultMigrator({}, 2), VaultMigrationRefusal::noMigrationPath},
      {"a step but unknown features", [](JsonObject& m) { m.set("requiredFeatures", Json::array({"x"})); },
       VaultMigrator({step}, 2), VaultMigrationRefusal::unsupportedFeatures},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeManifest(c.manifest);
    const std::string before = storage_test::fileText(folder_.directory() + "/workspace.json");
    try {
      c.migrator.migrate(vault(), local(), scratch_ / "backup");
      ADD_FAILURE() << "expected a refusal";
    } catch (const VaultMigrationRefused& refused) {
      EXPECT_EQ(refused.refusal(), c.refusal);
      EXPECT_EQ(refused.message(),
                "VaultMigrationRefused(" + std::string(vaultMigrationRefusalName(c.refusal)) + ")");
    }
    // A refusal must leave the manifest byte for byte as it was.
    EXPECT_EQ(storage_test::fileText(folder_.directory() + "/workspace.json"), before);
  }
  EXPECT_EQ(vaultFormatStateText(VaultFormatState::noMigrationPath), "VaultFormatState.noMigrationPath");
  EXPECT_EQ(vaultMigrationRefusalText(VaultMigrationRefusal::newerFormat),
            "VaultMigrationRefusal.newerFormat");
}

TEST_F(FormatGateTest, AChainOfStepsIsChosenByVersion) {
  std::vector<std::string> ran;
  const auto step = [&](std::int64_t from, std::int64_t to) {
    return FormatMigration{from, to, std::to_string(from) + "->" + std::to_string(to),
                           [&ran, from, to](const std::string&) {
                             // Records the run in order. The versions are captured by value
                             // because the parameters are gone once the outer lambda returns; the
                             // list is captured by reference and outlives the migrator.
                             ran.push_back(std::to_string(from) + "->" + std::to_string(to));
                           }};
  };
  // The steps are given in reverse on purpose: from version 1 with target 3, the chain must be
  // 1->2 and then 2->3, following the versions and not the list.
  const VaultMigrator migrator({step(2, 3), step(1, 2)}, 3);
  const VaultFormatStatus status = migrator.detect(vault(), local());
  EXPECT_EQ(status.state, VaultFormatState::migrationNeeded);
  ASSERT_EQ(status.migrations.size(), 2u);
  EXPECT_EQ(status.migrations[0].name, "1->2");
  EXPECT_EQ(status.migrations[1].name, "2->3");
  const VaultMigrationResult result = migrator.migrate(vault(), local(), scratch_ / "backup");
  EXPECT_EQ(ran, (std::vector<std::string>{"1->2", "2->3"}));
  EXPECT_EQ(result.fromVersion, 1);
  EXPECT_EQ(result.toVersion, 3);
}

}  // namespace
}  // namespace vardle
