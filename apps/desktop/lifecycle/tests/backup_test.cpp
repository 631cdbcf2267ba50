/*
 * Drives manual backups, restores and scheduled backups through the lifecycle controller on real
 * folders, and judges them by the status line, the names left on disk and the steps the fixture
 * recorded. A test opens a vault, scripts the answers of the folder picker or the schedule dialog,
 * and then calls the controller. Schedules travel through the vault's local state on disk: the
 * tests save one there, the controller picks it up when it runs, and the outcome is read back from
 * the same place. Due times depend on the fixture's clock, which the tests advance by hand.
 */
#include <fstream>

#include "desktop_device/backup_schedule.h"
#include "lifecycle_fixture.h"

namespace qavro::lifecycle::testing {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Lists every entry of the folder, not only finished backups, so it also serves for restored
// copies and shows a broken backup that pruning left behind.
std::vector<std::string> backupsIn(const fs::path& target) { return namesIn(target); }

class BackupTest : public LifecycleTest {
 protected:
  VaultLifecycleController& openA() {
    a = makeVault("a");
    auto& lifecycle = make();
    lifecycle.openVaultAt(a);
    return lifecycle;
  }
  // Needs the vault path in a, so a test sets that before it saves or reads a schedule.
  std::string local() { return localOf(a); }
  // Only the settings are written; the target folder is left to the test, because a missing one is
  // a case of its own.
  void schedule(std::int64_t keep) {
    device::BackupSchedule::Settings settings;
    settings.enabled = true;
    settings.targetPath = (root / "backups").string();
    settings.keep = keep;
    device::BackupSchedule(settings).save(local());
  }
  device::BackupSchedule::Settings stored() { return device::BackupSchedule::load(local()).settings(); }
  // Counts the backups actually begun. A run that is not due, postponed or without its target adds
  // no step.
  std::size_t backupCount() { return std::count(steps.begin(), steps.end(), "backup"); }

  std::string a;
};

TEST_F(BackupTest, ABackupIsRestoredIntoANewVaultThroughTheFormatGate) {
  auto& lifecycle = openA();
  fs::create_directories(root / "backups");
  picked = (root / "backups").string();
  lifecycle.backupVault();
  const auto names = backupsIn(root / "backups");
  ASSERT_EQ(names.size(), 1u) << host.lastStatus();
  EXPECT_TRUE(names[0].starts_with("Qavro-Sicherung-"));
  EXPECT_EQ(host.lastStatus(), l10n::tr(texts::kBackupDone, {names[0]}));
  EXPECT_FALSE(host.isBusy);

  // Unsaved edits do not stop a backup the user asks for; the status line then says that they are
  // not in it.
  host.dirty = true;
  lifecycle.backupVault();
  auto both = backupsIn(root / "backups");
  both.erase(std::find(both.begin(), both.end(), names[0]));
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(host.lastStatus(), l10n::tr(texts::kBackupWithoutNewEdits, {both[0]}));
  host.dirty = false;

  fs::create_directories(root / "restored");
  // The picker is asked twice, first for the backup and then for the folder that receives the new
  // vault, so the order matters.
  pickQueue = {(root / "backups" / names[0]).string(), (root / "restored").string()};
  // Drops the steps of the opening and the two backups, so that the list below is the restore
  // alone.
  steps.clear();
  lifecycle.restoreVault();
  ASSERT_TRUE(host.current);
  EXPECT_EQ(fs::path(host.current->directory()).parent_path(), root / "restored");
  EXPECT_EQ(host.current->contents().graph->vaultId(), vaultIds[a]);
  EXPECT_TRUE(host.current->writer());
  EXPECT_EQ(host.lastStatus(), l10n::tr(texts::kRestoreDone));
  // The format check comes before the graph is read and before lock and writer are taken, just as
  // for a vault opened by hand.
  EXPECT_EQ(steps, (Strings{"restore", "format", "graph", "lock", "writer"}));
  EXPECT_TRUE(lifecycle.vaultActionTaken());
}

TEST_F(BackupTest, ARestoreWhileTheEditorChangedFailsAndKeepsTheOpenVault) {
  auto& lifecycle = openA();
  fs::create_directories(root / "backups");
  picked = (root / "backups").string();
  lifecycle.backupVault();
  const auto backup = (root / "backups" / backupsIn(root / "backups")[0]).string();

  fs::create_directories(root / "restored");
  pickQueue = {backup, (root / "restored").string()};
  // Moves the editor on while the restore is running, after the controller has begun but before it
  // can switch vaults.
  onRestore = [&] { ++host.epoch; };
  lifecycle.restoreVault();
  EXPECT_EQ(host.current->directory(), a);
  EXPECT_EQ(host.lastStatus(), l10n::tr(texts::kRestoreFailed, {texts::kEditorChangedDuringRestore}));
  EXPECT_FALSE(host.isBusy);
  // The restored copy stays on disk, unopened and unlocked.
  const auto restored = backupsIn(root / "restored");
  ASSERT_EQ(restored.size(), 1u);
  const std::string restoredLocal = localFor(vaultIds[a], (root / "restored" / restored[0]).string());
  // Tried from a child process, which sees the lock as another program would; 0 means it was free
  // to take.
  EXPECT_EQ(inChild([&] {
              return vardle::LocalWriterLock::tryAcquire(restoredLocal, *vardle::FileSystem::posix()) ? 0 : 1;
            }),
            0);
}

TEST_F(BackupTest, TheScheduleBacksUpDailyCatchesUpOnceAndRecordsAnUnreachableTarget) {
  auto& lifecycle = openA();
  fs::create_directories(root / "backups");
  schedule(2);

  lifecycle.runScheduledBackup(false);
  EXPECT_EQ(backupCount(), 1u) << "never backed up: due at once";
  EXPECT_EQ(stored().lastResult, "ok");
  EXPECT_EQ(stored().lastSuccess, now());
  EXPECT_EQ(host.logs.back(), "scheduled_backup/ok");

  clock->advance(23h + 59min);
  lifecycle.runScheduledBackup(false);
  EXPECT_EQ(backupCount(), 1u);
  // Completes exactly 24 h since the last success, so the limit itself already counts as due.
  clock->advance(1min);
  lifecycle.runScheduledBackup(false);
  EXPECT_EQ(backupCount(), 2u) << "due 24 h after the last success";

  clock->advance(72h);  // missed while the program was closed
  lifecycle.runScheduledBackup(false);
  // The first run set the last success to the present time, so the two other missed days are not
  // made up.
  lifecycle.runScheduledBackup(false);
  EXPECT_EQ(backupCount(), 3u) << "caught up once";

  host.dirty = true;
  clock->advance(24h);
  lifecycle.runScheduledBackup(false);
  EXPECT_EQ(backupCount(), 3u) << "unsaved edits postpone it";
  lifecycle.runScheduledBackup(true);
  EXPECT_EQ(backupCount(), 4u) << "a forced run is not postponed";
  host.dirty = false;

  const auto lastSuccess = stored().lastSuccess;
  // Stands for a drive that was removed: the target path in the schedule no longer exists.
  fs::rename(root / "backups", root / "unplugged");
  clock->advance(24h);
  lifecycle.runScheduledBackup(false);
  EXPECT_EQ(backupCount(), 4u);
  EXPECT_EQ(stored().lastResult, "unreachable");
  EXPECT_EQ(stored().lastAttempt, now());
  // A failed attempt moves only the time of the attempt; the last success must stay, as it tells
  // how old the newest backup is.
  EXPECT_EQ(stored().lastSuccess, lastSuccess);
  EXPECT_EQ(host.lastStatus(), l10n::tr(texts::kScheduleUnreachable));
}

TEST_F(BackupTest, BackingUpNowFromTheScheduleDialogReportsTheUsersOwnBackup) {
  auto& lifecycle = openA();
  fs::create_directories(root / "backups");
  schedule(2);
  scheduleAnswer.kind = ScheduleAnswer::Kind::backupNow;
  scheduleAnswer.settings = stored();
  lifecycle.editBackupSchedule();
  ASSERT_EQ(backupCount(), 1u);
  const auto made = backupsIn(root / "backups");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(host.lastStatus(), l10n::tr(texts::kBackupDone, {made[0]}));

  fs::rename(root / "backups", root / "unplugged");
  lifecycle.editBackupSchedule();
  EXPECT_EQ(host.lastStatus(), l10n::tr(texts::kBackupNowUnreachable));
  // The timer's own run still speaks of the schedule.
  lifecycle.runScheduledBackup(false);
  EXPECT_EQ(host.lastStatus(), l10n::tr(texts::kScheduleUnreachable));
}

TEST_F(BackupTest, PruningKeepsTheNewestVerifiedBackupsAndNeverAnUnverifiedOne) {
  auto& lifecycle = openA();
  fs::create_directories(root / "backups" / "Qavro-Sicherung-broken");
  // A manifest without content cannot be verified, so this folder neither counts towards the two
  // to keep nor may be deleted.
  std::ofstream(root / "backups" / "Qavro-Sicherung-broken" / "backup-manifest.json") << "{}";
  schedule(2);
  for (int i = 0; i < 4; ++i) {
    lifecycle.runScheduledBackup(true);
    clock->advance(1min);
  }
  const auto names = backupsIn(root / "backups");
  // Four backups are made and two of them pruned; the two newest and the broken folder make three.
  EXPECT_EQ(names.size(), 3u);
  EXPECT_NE(std::find(names.begin(), names.end(), "Qavro-Sicherung-broken"), names.end());
}

TEST_F(BackupTest, AReadOnlyVaultIsNeverBackedUpOnSchedule) {
  a = makeVault("a");
  fs::create_directories(root / "backups");
  schedule(2);
  // With neither a writer nor a lock to be had, the vault still opens, but only for reading.
  services.openWriter = [](const std::string&, const std::string&) -> WriterPtr { return nullptr; };
  services.tryLock = [](const std::string&) -> LockPtr { return nullptr; };
  auto& lifecycle = make();
  lifecycle.openVaultAt(a);
  ASSERT_TRUE(host.current);
  lifecycle.runScheduledBackup(true);
  EXPECT_EQ(backupCount(), 0u);
}

}  // namespace
}  // namespace qavro::lifecycle::testing
