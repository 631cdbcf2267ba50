/*
 * Covers how a vault's format version is judged and how the vault is migrated, using real folders
 * on disk. `detect` reads the manifest and the journal in the per-machine folder and reports a
 * state; `migrate` confirms, refuses or runs the steps. A run copies the vault to a backup,
 * records that backup in a journal, runs the steps and then discards the journal, so a later run
 * can tell what an interrupted one left. The first fixture varies manifests and journals, the
 * second runs a real step, also under failing calls and power cuts.
 */
#include "vardle_storage/recovery/format_migration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "filesystem_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/json_text.h"
#include "vardle_storage/file_system/durable_file.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/vault_layout.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_testkit/faulty_file_system.h"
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

  void writeManifest(const std::function<void(JsonObject&)>& change) {
    // Cases depend on starting from the unchanged manifest here: after one that sets version 2,
    // the next expects the vault to be current again.
    Json manifest = folder_.manifest();
    change(manifest.mutableObject());
    folder_.writeManifest(manifest);
  }

  // A valid journal of this vault, changed by `change` before hashing (or,
  // with `rehash` false, after).
  void writeJournal(const std::function<void(JsonObject&)>& change, bool rehash = true) {
    Json journal = Json::object({{"formatId", "vardle/format-migration-journal"},
                                 {"formatVersion", 1},
                                 {"vaultId", folder_.vaultId()},
                                 {"migrationId", "00000000-0000-4000-8000-000000000077"},
                                 {"from", 1},
                                 {"files", Json::array()},
                                 {"manifest", Json::object()},
                                 {"backupPath", "/backups/x"}});
    // A change made before hashing is covered by the hash, so the changed member is the only
    // reason left to reject the journal. A change made afterwards leaves the hash stale, which
    // tests the hash itself.
    if (rehash) change(journal.mutableObject());
    journal.mutableObject().set("journalHash", Json(canonical::envelopeHash(journal, "journalHash")));
    if (!rehash) change(journal.mutableObject());
    testkit::writeJsonFile(journalPath(), journal);
  }

  // Has to be declared before `folder_`, whose initializer already uses the scratch path; members
  // are built in declaration order.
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
    bool rehashJournal;
    VaultFormatState state;
    std::vector<std::string> unsupported;
    bool interrupted;
  };
  // A journal marks an interrupted run if its hash matches, it belongs to this vault, its format
  // version is 1 and its `from` equals the vault's version. The cases break one of these at a
  // time, and the journal then counts as absent without changing the state.
  const std::vector<Case> cases{
      {"current", kNoChange, std::nullopt, true, VaultFormatState::current, {}, false},
      {"newer, not checked against this contract",
       [](JsonObject& m) {
         // Version 2 together with a member this version does not know still gets the answer
         // `newerThanApp`, not an error about the manifest's content.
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
         // Of the two required features just "x" is reported, because the other one is supported.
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
  const VaultMigrator migrator(FileSystem::posix());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the journal of the previous case, which would otherwise be found by cases that write
    // none.
    std::filesystem::remove_all(local());
    writeManifest([&](JsonObject& m) { c.manifest(m); });
    if (c.journal) writeJournal(*c.journal, c.rehashJournal);
    const VaultFormatStatus status = migrator.detect(vault(), local());
    EXPECT_EQ(status.state, c.state);
    // With no target passed to the constructor, the target is version 1.
    EXPECT_EQ(status.targetVersion, 1);
    EXPECT_TRUE(status.migrations.empty());
    EXPECT_EQ(status.unsupportedFeatures, c.unsupported);
    EXPECT_EQ(status.interruptedJournal, c.interrupted);
  }
}

TEST_F(FormatGateTest, DamagedJournalsCountAsAbsent) {
  std::filesystem::create_directories(journalPath());  // a folder, not a file
  EXPECT_FALSE(VaultMigrator(FileSystem::posix()).detect(vault(), local()).interruptedJournal);
  // Removes just the folder standing at the journal's path. Its parent stays, which the stream
  // below needs in order to create the file.
  std::filesystem::remove_all(journalPath());
  // The JSON breaks off after the first key. The temporary stream closes at the end of the
  // statement, so the text is on disk before `detect` reads it.
  std::ofstream(journalPath()) << "{\"formatId\":";
  EXPECT_FALSE(VaultMigrator(FileSystem::posix()).detect(vault(), local()).interruptedJournal);
}

TEST_F(FormatGateTest, UnusableManifestsAreRefused) {
  // A version below 1, a version that is not a number, a foreign format ID and a missing vault ID
  // all end in the same message.
  const std::vector<std::pair<const char*, Change>> cases{
      {"version 0", [](JsonObject& m) { m.set("formatVersion", Json(0)); }},
      {"string version", [](JsonObject& m) { m.set("formatVersion", Json("1")); }},
      {"another format", [](JsonObject& m) { m.set("formatId", Json("vardle/other")); }},
      {"no vault id", [](JsonObject& m) { m.erase("vaultId"); }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    writeManifest(change);
    storage_test::expectFormatError([&] { VaultMigrator(FileSystem::posix()).detect(vault(), local()); },
                                    vault_messages::kUnsupportedVaultFormat);
  }
  // A title of 1,100,000 characters pushes the manifest over the size limit, which has its own
  // message and so can be told apart from a wrong format.
  writeManifest([](JsonObject& m) { m.set("title", Json(std::string(1'100'000, 'x'))); });
  storage_test::expectFormatError([&] { VaultMigrator(FileSystem::posix()).detect(vault(), local()); },
                                  "JSON exceeds size limit");
  // Here the version and IDs checked above are fine, but the manifest lacks another required
  // member; just the exception type is fixed.
  writeManifest([](JsonObject& m) { m.erase("genesisTransactionId"); });
  EXPECT_THROW(VaultMigrator(FileSystem::posix()).detect(vault(), local()), FormatError);
}

TEST_F(FormatGateTest, MigrateConfirmsCurrentVaultsAndRefusesTheRest) {
  // Imitates a run that was interrupted after the vault had already reached the current version.
  writeJournal(kNoChange);
  const VaultMigrationResult result =
      VaultMigrator(FileSystem::posix()).migrate(vault(), local(), scratch_ / "backup");
  EXPECT_EQ(result.fromVersion, 1);
  EXPECT_EQ(result.toVersion, 1);
  // Nothing had to be migrated, so no backup is made. The leftover migration folder is deleted,
  // while the per-machine folder around it stays.
  EXPECT_EQ(result.backup, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(VaultMigrator::migrationFolder(local())));
  EXPECT_TRUE(std::filesystem::exists(local()));

  struct Case {
    const char* name;
    Change manifest;
    VaultMigrator migrator;
    VaultMigrationRefusal refusal;
  };
  // Its body fails the test when run, which shows that the refusal comes before the first step.
  const FormatMigration step{1, 2, "one-to-two", [](const std::string&) { FAIL() << "must not run"; }};
  // The first case has a vault of version 2 and a default target of 1. The others raise the target
  // to 2: one offers no step from 1, the other offers it, so the unknown feature is the sole
  // obstacle left.
  const std::vector<Case> cases{
      {"newer vault", [](JsonObject& m) { m.set("formatVersion", Json(2)); },
       VaultMigrator(FileSystem::posix()), VaultMigrationRefusal::newerFormat},
      {"no step from version 1", kNoChange, VaultMigrator(FileSystem::posix(), {}, 2),
       VaultMigrationRefusal::noMigrationPath},
      {"a step but unknown features", [](JsonObject& m) { m.set("requiredFeatures", Json::array({"x"})); },
       VaultMigrator(FileSystem::posix(), {step}, 2), VaultMigrationRefusal::unsupportedFeatures},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeManifest(c.manifest);
    // Read after the case's own change, so the comparison below shows that a refused migration
    // leaves the manifest untouched.
    const std::string before = storage_test::fileText(folder_.directory() + "/workspace.json");
    try {
      c.migrator.migrate(vault(), local(), scratch_ / "backup");
      ADD_FAILURE() << "expected a refusal";
    } catch (const VaultMigrationRefused& refused) {
      EXPECT_EQ(refused.refusal(), c.refusal);
      EXPECT_EQ(refused.message(),
                "VaultMigrationRefused(" + std::string(vaultMigrationRefusalName(c.refusal)) + ")");
    }
    EXPECT_EQ(storage_test::fileText(folder_.directory() + "/workspace.json"), before);
  }
  EXPECT_EQ(vaultFormatStateText(VaultFormatState::noMigrationPath), "VaultFormatState.noMigrationPath");
  EXPECT_EQ(vaultMigrationRefusalText(VaultMigrationRefusal::newerFormat),
            "VaultMigrationRefusal.newerFormat");
}

TEST_F(FormatGateTest, AChainOfStepsIsChosenByVersion) {
  std::vector<std::string> ran;
  // The inner lambda copies `from` and `to`, since it outlives this call, but refers to `ran`,
  // which collects the order of the runs.
  const auto step = [&](std::int64_t from, std::int64_t to) {
    return FormatMigration{from, to, std::to_string(from) + "->" + std::to_string(to),
                           [&ran, from, to](const std::string&) {
                             ran.push_back(std::to_string(from) + "->" + std::to_string(to));
                           }};
  };
  // The steps are passed in the wrong order on purpose. Starting at version 1, the chain is built
  // by matching each step's `from`: 1 to 2, then 2 to 3.
  const VaultMigrator migrator(FileSystem::posix(), {step(2, 3), step(1, 2)}, 3);
  const VaultFormatStatus status = migrator.detect(vault(), local());
  EXPECT_EQ(status.state, VaultFormatState::migrationNeeded);
  ASSERT_EQ(status.migrations.size(), 2u);
  EXPECT_EQ(status.migrations[0].name, "1->2");
  EXPECT_EQ(status.migrations[1].name, "2->3");
  // These steps just note their names and leave the manifest alone; the result still reports
  // version 3, the end of the chain.
  const VaultMigrationResult result = migrator.migrate(vault(), local(), scratch_ / "backup");
  EXPECT_EQ(ran, (std::vector<std::string>{"1->2", "2->3"}));
  EXPECT_EQ(result.fromVersion, 1);
  EXPECT_EQ(result.toVersion, 3);
}

// A vault of format version 1 to be migrated to version 2 by one step that
// rewrites the manifest, all through one file system.
class MigrationRunTest : public ::testing::Test {
 protected:
  std::string vault() const { return scratch_ / "vault"; }
  std::string local() const { return scratch_ / "local"; }
  std::string backup(int n) const { return scratch_ / ("backups/run-" + std::to_string(n)); }
  std::string manifestPath() const { return vault_layout::manifestPath(vault()); }
  std::int64_t vaultVersion() const {
    return strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), manifestPath())["formatVersion"]
        .asInt();
  }
  // Looks at the whole migration folder, so a leftover temporary file in it would count as well.
  bool journalExists() const { return std::filesystem::exists(VaultMigrator::migrationFolder(local())); }

  // The step from 1 to 2 that rewrites the manifest atomically; it fails
  // while `stepFails` is set.
  FormatMigration oneToTwo(std::shared_ptr<FileSystem> files) {
    // Captures `this` so that `stepFails` is read when the step runs, not when the migrator is
    // built.
    return {1, 2, "one-to-two", [this, files](const std::string& directory) {
              // Fails before the manifest is read or written, so a failed step leaves the vault's
              // content as it was.
              if (stepFails) throw FormatError("Step failed");
              Json manifest = strict_json::readVaultJsonFile(*files, vault_layout::manifestPath(directory));
              manifest.mutableObject().set("formatVersion", Json(2));
              const std::string target = vault_layout::manifestPath(directory);
              // A run that was cut off may have left this temporary file behind, so it is cleared
              // before the new one is written.
              files->remove(target + ".tmp");
              durable_file::replaceAtomically(*files, target + ".tmp", target, json_text::compact(manifest));
            }};
  }
  VaultMigrator migrator(std::shared_ptr<FileSystem> files = FileSystem::posix()) {
    // The ID source is replaced by a fixed one, so the journal's `migrationId` can be compared.
    return VaultMigrator(files, {oneToTwo(files)}, 2, [] { return std::string(kMigrationId); });
  }

  static constexpr char kMigrationId[] = "00000000-0000-4000-8000-0000000000aa";
  ScratchDirectory scratch_;
  testkit::VaultFolder folder_{scratch_ / "vault"};
  // Has to stay below `scratch_` and `folder_`: it reads the manifest that `folder_` must already
  // have put on disk.
  const std::string original_ = storage_test::fileText(manifestPath());
  bool stepFails = false;
};

TEST_F(MigrationRunTest, BacksUpJournalsRunsAndDiscardsTheJournal) {
  const VaultMigrationResult result = migrator().migrate(vault(), local(), backup(1));
  EXPECT_EQ(result.fromVersion, 1);
  EXPECT_EQ(result.toVersion, 2);
  EXPECT_EQ(result.backup, backup(1));
  EXPECT_EQ(vaultVersion(), 2);
  EXPECT_FALSE(journalExists());
  EXPECT_FALSE(std::filesystem::exists(backup(1) + ".partial"));
  EXPECT_EQ(storage_test::fileText(backup(1) + "/workspace.json"), original_);
  // Swaps the vault prefix for the backup folder, which gives the path of the same transaction
  // file inside the backup.
  EXPECT_EQ(storage_test::fileText(
                folder_.transactionPath(folder_.genesis()).replace(0, vault().size(), backup(1))),
            storage_test::fileText(folder_.transactionPath(folder_.genesis())));
  EXPECT_EQ(migrator().detect(vault(), local()).state, VaultFormatState::current);
}

TEST_F(MigrationRunTest, AnInterruptedRunKeepsItsJournalAndItsBackupServesTheNextRun) {
  stepFails = true;
  EXPECT_THROW(migrator().migrate(vault(), local(), backup(1)), FormatError);
  EXPECT_EQ(storage_test::fileText(manifestPath()), original_);

  // The journal has to hold what the next run needs: the starting version, the backup's place, the
  // old manifest and the files, given relative to the vault with a leading slash.
  const Json journal = strict_json::readVaultJsonFile(
      *vardle::FileSystem::posix(), VaultMigrator::migrationFolder(local()) + "/journal.json");
  EXPECT_EQ(journal["migrationId"], Json(kMigrationId));
  EXPECT_EQ(journal["from"], Json(1));
  EXPECT_EQ(journal["backupPath"], Json(backup(1)));
  EXPECT_EQ(journal["manifest"],
            strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), manifestPath()));
  EXPECT_EQ(journal["files"], Json::array({folder_.relativePath(folder_.transactionPath(folder_.genesis())),
                                           "/workspace.json"}));
  EXPECT_TRUE(migrator().detect(vault(), local()).interruptedJournal);

  // The next run keeps the first backup rather than copying a vault that a
  // step may have half rewritten.
  stepFails = false;
  // A second backup path is offered, but the journal names the first, and the result reports the
  // one that is really used.
  const VaultMigrationResult result = migrator().migrate(vault(), local(), backup(2));
  EXPECT_EQ(result.backup, backup(1));
  EXPECT_FALSE(std::filesystem::exists(backup(2)));
  EXPECT_EQ(vaultVersion(), 2);
  EXPECT_FALSE(journalExists());
}

TEST_F(MigrationRunTest, AJournalWhoseBackupIsGoneGetsAFreshBackup) {
  stepFails = true;
  EXPECT_THROW(migrator().migrate(vault(), local(), backup(1)), FormatError);
  // The journal still names this folder. As the failed step changed nothing, a new copy still
  // holds the original manifest.
  std::filesystem::remove_all(backup(1));
  stepFails = false;
  EXPECT_EQ(migrator().migrate(vault(), local(), backup(2)).backup, backup(2));
  EXPECT_EQ(storage_test::fileText(backup(2) + "/workspace.json"), original_);
}

TEST_F(MigrationRunTest, AnExistingBackupFolderIsNeverOverwritten) {
  std::filesystem::create_directories(backup(1));
  // The error carries the path and `EEXIST`. It comes early enough that neither the vault, the
  // journal nor the given folder has changed.
  storage_test::expectSystemFailure([&] { migrator().migrate(vault(), local(), backup(1)); }, backup(1),
                                    EEXIST);
  EXPECT_EQ(storage_test::fileText(manifestPath()), original_);
  EXPECT_FALSE(journalExists());
  EXPECT_TRUE(std::filesystem::is_empty(backup(1)));
}

TEST_F(MigrationRunTest, AFailedWriteLeavesTheVaultAsItWas) {
  using Call = testkit::FaultyFileSystem::Call;
  // Names six kinds of file system call and the error each one reports; the same error number must
  // come out of `migrate`.
  const std::vector<std::pair<Call, int>> cases{
      {Call::makeDirectory, ENOSPC}, {Call::create, ENOSPC}, {Call::write, EIO},
      {Call::flushFile, EIO},        {Call::rename, EACCES}, {Call::flushDirectory, EIO},
  };
  int run = 0;
  for (const auto& [call, errnoValue] : cases) {
    SCOPED_TRACE("call kind " + std::to_string(static_cast<int>(call)));
    // A new instance for each case, so that the failure hits the first call of its kind in this
    // run.
    const auto files = std::make_shared<testkit::FaultyFileSystem>(scratch_.path());
    files->failCall(call, 1, errnoValue);
    try {
      // Each attempt gets its own backup path, so what a failed one may leave cannot block the
      // next.
      migrator(files).migrate(vault(), local(), backup(++run));
      ADD_FAILURE() << "expected a failure";
    } catch (const FileSystemError& error) {
      EXPECT_EQ(error.osError(), errnoValue);
    }
    EXPECT_EQ(storage_test::fileText(manifestPath()), original_);
    EXPECT_FALSE(journalExists());
  }
  // The seventh run uses the real file system and must succeed despite the six failures before it
  // in the same folders.
  EXPECT_EQ(migrator().migrate(vault(), local(), backup(++run)).toVersion, 2);
}

// A power cut at any point of a run leaves the old vault, or a complete
// backup of it named by a journal, or the migrated vault with a complete
// backup; and a second run always finishes the migration.
TEST_F(MigrationRunTest, APowerCutAtAnyPointLosesNothing) {
  // Each round needs the vault at version 1, but the previous round ends with it migrated, so an
  // untouched copy is kept as the source.
  const std::string pristine = scratch_ / "pristine-vault";
  std::filesystem::copy(vault(), pristine, std::filesystem::copy_options::recursive);
  int point = 0;
  // `point` moves the cut one call further each round until a run gets through without being cut,
  // which ends the loop.
  for (bool finished = false; !finished; ++point) {
    SCOPED_TRACE("power cut at call " + std::to_string(point));
    std::filesystem::remove_all(vault());
    std::filesystem::remove_all(local());
    std::filesystem::remove_all(scratch_ / "backups");
    std::filesystem::copy(pristine, vault(), std::filesystem::copy_options::recursive);
    const auto files = std::make_shared<testkit::FaultyFileSystem>(scratch_.path());
    finished = testkit::runUntilPowerCut(*files, point,
                                         [&] { migrator(files).migrate(vault(), local(), backup(1)); });

    // Inspected through the real file system, as a program started after the cut would see it.
    const bool journaled = migrator().detect(vault(), local()).interruptedJournal;
    const bool backedUp = std::filesystem::exists(backup(1) + "/workspace.json");
    // A vault still at version 1 must be byte for byte the old one; a migrated vault must have its
    // backup.
    if (vaultVersion() == 1) {
      EXPECT_EQ(storage_test::fileText(manifestPath()), original_);
    } else {
      EXPECT_TRUE(backedUp);
    }
    // Also checks the order of writing: a journal may not exist before its backup is complete, and
    // the backup's final path may not show a partial copy.
    if (journaled || backedUp) {
      EXPECT_EQ(storage_test::fileText(backup(1) + "/workspace.json"), original_);
    }
    if (finished) {
      EXPECT_FALSE(journalExists());
    }

    // Offers a different backup path, so the result tells whether the journal's backup was reused
    // or a new one was made.
    const VaultMigrationResult rerun = migrator().migrate(vault(), local(), backup(2));
    EXPECT_EQ(vaultVersion(), 2);
    EXPECT_FALSE(journalExists());
    if (journaled) {
      EXPECT_EQ(rerun.backup, backup(1));
    }
    // No backup is reported when the cut came after the vault had reached version 2, since nothing
    // is left to migrate then.
    if (rerun.backup) {
      EXPECT_EQ(storage_test::fileText(*rerun.backup + "/workspace.json"), original_);
    }
  }
  // Guards against a loop that ends too soon: passing takes at least eleven rounds, which means
  // ten cuts before the run that finishes.
  EXPECT_GT(point, 10);
}

}  // namespace
}  // namespace vardle
