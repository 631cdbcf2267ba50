// Long operations of the lifecycle: job-ledger entries and their offer at the
// next start, cancel markers, the daily-backup dialog, the integrity check,
// the first-steps guide's offer and the stage timing lines.

#include "desktop_device/backup_schedule.h"
#include "desktop_lifecycle/lifecycle_dialogs.h"
#include "lifecycle_fixture.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/writer_sources.h"

#include <fstream>
#include <iterator>

namespace qavro::lifecycle::testing {
namespace {

using Strings = std::vector<std::string>;

class LongOperationsTest : public LifecycleTest {
 protected:
  VaultLifecycleController& openA() {
    a = makeVault("a");
    auto& lifecycle = make();
    lifecycle.openVaultAt(a);
    // An ASSERT is not possible in a function that returns a value, so a failed open is reported
    // with its last status and the test runs on.
    EXPECT_TRUE(host.current) << host.lastStatus();
    return lifecycle;
  }
  // Fills a ledger entry by hand with a fresh id. `source` is what the job reads from and `parent`
  // the folder it writes under, which is how the reruns below find their target.
  device::LedgerJob job(const std::string& kind, const std::string& source, const std::string& parent) {
    return {vardle::ids::newVaultId(), kind, source, parent, now(), {}};
  }
  std::vector<device::LedgerJob> pending() { return services.jobs->pending(); }

  std::string a;
};

TEST_F(LongOperationsTest, ABackupIsInTheLedgerWhileItRunsAndCancellableThroughItsMarker) {
  auto& lifecycle = openA();
  fs::create_directories(root / "backups");
  picked = (root / "backups").string();
  std::vector<std::size_t> entriesDuring;
  bool cancelOffered = false;
  // Runs in the middle of the backup, the one moment when the entry and the cancel offer can be
  // seen, since backupVault() has finished everything when it returns.
  onBackup = [&](const vardle::CancelToken&) {
    entriesDuring.push_back(pending().size());
    cancelOffered = lifecycle.cancelAvailable();
  };
  lifecycle.backupVault();
  // A single element shows both that the hook ran once and that one job was in the ledger then.
  ASSERT_EQ(entriesDuring, (std::vector<std::size_t>{1}));
  EXPECT_TRUE(cancelOffered);
  EXPECT_TRUE(pending().empty()) << "a finished backup leaves no entry";
  EXPECT_FALSE(lifecycle.cancelAvailable());
  EXPECT_EQ(namesIn(root / "backups").size(), 1u);

  // "Vorgang abbrechen" while the worker runs: it stops with the cancelled error.
  onBackup = [&](const vardle::CancelToken&) { lifecycle.cancelOperation(); };
  // The hook now cancels before the service checks its token, so the check throws and the backup
  // fails before it writes.
  lifecycle.backupVault();
  // With an empty placeholder the translated text serves as a prefix, which leaves the wording of
  // the error itself open.
  EXPECT_TRUE(host.lastStatus().starts_with(l10n::tr(texts::kBackupFailed, {""}))) << host.lastStatus();
  EXPECT_EQ(namesIn(root / "backups").size(), 1u) << "the cancelled backup wrote nothing";
  EXPECT_TRUE(namesIn(device() + "/cancel").empty()) << "the token's markers are gone";
  EXPECT_TRUE(pending().empty());
  EXPECT_FALSE(host.isBusy);
}

TEST_F(LongOperationsTest, InterruptedJobsAreOfferedInFileOrderAndRemovedWhateverTheAnswer) {
  auto& lifecycle = openA();
  fs::create_directories(root / "backups");
  fs::create_directories(root / "restored");
  // A job that was started and never finished is what a broken-off run leaves in the ledger, so
  // these three entries stand for one.
  services.jobs->start(job("backup", a, (root / "backups").string()));
  services.jobs->start(job("export", a, (root / "exports").string()));
  services.jobs->start(job("mystery", a, (root / "elsewhere").string()));
  // One yes per entry; the order of confirmKeys below shows that the questions follow the order of
  // the entries.
  answers = {true, true, true};
  steps.clear();
  std::vector<std::string> exportsRerun;
  // Exports are rerun through this callback, not by the lifecycle's own services, so the test
  // notes the target folder instead of looking for a step.
  lifecycle.setExportRerun([&](const device::LedgerJob& job) { exportsRerun.push_back(job.parent); });

  lifecycle.offerInterruptedJobs();
  EXPECT_EQ(exportsRerun, std::vector<std::string>{(root / "exports").string()}) << "the export reruns too";
  EXPECT_EQ(confirmKeys,
            (Strings{"interrupted-job-backup", "interrupted-job-export", "interrupted-job-mystery"}));
  ASSERT_EQ(questions.size(), 3u);
  EXPECT_EQ(questions[2], l10n::tr(texts::kInterruptedText, {"mystery"})) << "an unknown kind names itself";
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "backup"), 1) << "only the backup reruns here";
  EXPECT_EQ(namesIn(root / "backups").size(), 1u) << "the rerun wrote into the remembered folder";
  EXPECT_TRUE(pending().empty());
}

TEST_F(LongOperationsTest, DiscardingAnInterruptedRestoreRunsNothingAndAMissingLedgerOffersNothing) {
  auto& lifecycle = openA();
  services.jobs->start(job("restore", (root / "some-backup").string(), (root / "restored").string()));
  // Just the first question gets a no. A further one would fall back to `answer`, which is yes,
  // and its rerun would show up in `steps`.
  answers = {false};
  steps.clear();
  lifecycle.offerInterruptedJobs();
  EXPECT_EQ(confirmKeys, (Strings{"interrupted-job-restore"}));
  EXPECT_TRUE(steps.empty());
  EXPECT_TRUE(pending().empty());

  // Without its file the ledger has nothing to offer, so confirmKeys keeps the one key from
  // before.
  fs::remove(device() + "/jobs.json");
  lifecycle.offerInterruptedJobs();
  EXPECT_EQ(confirmKeys.size(), 1u);
}

TEST_F(LongOperationsTest, TheScheduleDialogSavesWhatItAnswersAndBacksUpNow) {
  auto& lifecycle = openA();
  fs::create_directories(root / "backups");
  device::BackupSchedule::Settings edited;
  edited.enabled = true;
  edited.targetPath = (root / "backups").string();
  edited.keep = 3;
  scheduleAnswer = {ScheduleAnswer::Kind::save, edited};
  lifecycle.editBackupSchedule();
  ASSERT_EQ(scheduleQuestions.size(), 1u);
  EXPECT_FALSE(scheduleQuestions[0].enabled) << "the dialog starts from the stored schedule";
  // Loaded afresh from the vault's local folder, which shows that the settings reached the disk
  // and not just the controller.
  EXPECT_EQ(device::BackupSchedule::load(localOf(a)).settings(), edited);
  EXPECT_EQ(host.lastStatus(), l10n::tr(texts::kScheduleSaved));

  // Switching off and backing up in the same answer shows that the manual backup does not depend
  // on the daily one being enabled.
  edited.enabled = false;
  scheduleAnswer = {ScheduleAnswer::Kind::backupNow, edited};
  lifecycle.editBackupSchedule();
  EXPECT_EQ(namesIn(root / "backups").size(), 1u) << "switched off, \"Jetzt sichern\" still backs up";
  EXPECT_EQ(device::BackupSchedule::load(localOf(a)).settings().lastResult, std::optional<std::string>("ok"));

  // The answer carries default settings, so storing them by mistake would change the stored keep
  // value of 3.
  scheduleAnswer = {ScheduleAnswer::Kind::cancel, {}};
  lifecycle.editBackupSchedule();
  EXPECT_EQ(device::BackupSchedule::load(localOf(a)).settings().keep, 3) << "cancel stores nothing";

  // The dialog was shown three times so far, so an unchanged count of 3 means this call asked
  // nothing.
  host.current.reset();
  lifecycle.editBackupSchedule();
  EXPECT_EQ(scheduleQuestions.size(), 3u) << "without a vault there is no dialog";
}

TEST_F(LongOperationsTest, TheScheduleLinesNameTheLastOutcome) {
  device::BackupSchedule::Settings settings;
  EXPECT_EQ(scheduleLastResult(settings), l10n::tr(texts::kScheduleNever));
  settings.lastResult = "ok";
  // The outcome is set but no time goes with it, so the line shows "?" in place of the time.
  EXPECT_EQ(scheduleLastResult(settings), l10n::tr(texts::kScheduleLastOk, {"?"}));
  settings.lastResult = "unreachable";
  EXPECT_EQ(scheduleLastResult(settings), l10n::tr(texts::kScheduleLastUnreachable));
  settings.lastResult = "failed";
  EXPECT_EQ(scheduleLastResult(settings), l10n::tr(texts::kScheduleLastFailed));
  // Values the dialog offers stay as they are; others become 7 and not the nearest choice, as 365
  // shows, which would otherwise end at 30.
  for (const auto& [stored, shown] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {1, 1}, {3, 3}, {5, 7}, {7, 7}, {14, 14}, {30, 30}, {365, 7}})
    EXPECT_EQ(shownKeep(stored), shown) << stored;
}

TEST_F(LongOperationsTest, TheIntegrityCheckOffersRepairOnlyForTheOpenVaultAndRewritesStaleCopies) {
  auto& lifecycle = openA();
  const std::string other = makeVault("b");
  // A readable copy that went missing: the history can write it again.
  std::string removed;
  for (const char* kind : {"documents", "entities"}) {
    // Iterating a missing folder would throw, so a kind the new vault does not have is skipped.
    if (!fs::exists(fs::path(a) / kind)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(a) / kind))
      if (removed.empty() && entry.is_regular_file()) removed = entry.path().string();
  }
  ASSERT_FALSE(removed.empty());
  fs::remove(removed);
  const auto fileText = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  // Vault "b" is known but not open, so the check may report on it but offers no repair; its files
  // are untouched and the report is intact.
  lifecycle.checkRecentIntegrity(device::RecentVault::create("b", now(), other, vaultIds[other]));
  ASSERT_EQ(integrityQuestions.size(), 1u);
  EXPECT_TRUE(integrityQuestions[0].report.intact());
  EXPECT_FALSE(integrityQuestions[0].offerRepair);
  EXPECT_FALSE(integrityQuestions[0].offerConflicts);
  EXPECT_EQ(host.lastStatus(), l10n::tr(texts::kIntegrityIntact));

  // Another copy edited outside the app: listed apart and rewritten too,
  // after a copy of it was kept on the device.
  std::string edited;
  for (const char* kind : {"documents", "entities"})
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(a) / kind))
      if (edited.empty() && entry.is_regular_file() && entry.path().string() != removed)
        edited = entry.path().string();
  ASSERT_FALSE(edited.empty());
  const std::string editedText = "{\"edited\":\"elsewhere\"}";
  // The stream closes within the statement, so the check below reads the full edited text.
  std::ofstream(edited, std::ios::trunc) << editedText;

  integrityAnswer = "repair";
  steps.clear();
  lifecycle.checkOpenIntegrity();
  ASSERT_EQ(integrityQuestions.size(), 2u);
  const auto& question = integrityQuestions[1];
  // The removed file counts as stale and the overwritten one as edited, one object each, which
  // shows that the report keeps the two apart.
  ASSERT_EQ(question.report.staleCopyObjectIds().size(), 1u);
  ASSERT_EQ(question.report.editedCopyObjectIds().size(), 1u);
  EXPECT_TRUE(question.offerRepair);
  EXPECT_FALSE(question.offerRestore);
  EXPECT_EQ(question.keptCopiesFolder, device() + "/mirror-edits/" + vaultIds[a]);
  // Nothing was recorded before the repair, so the check itself takes none of the recorded steps.
  EXPECT_EQ(steps.front(), "repair");
  EXPECT_TRUE(fs::exists(removed)) << "the copy was written again";
  EXPECT_NE(fileText(edited), editedText);
  // Fatal, because opening the iterator on a missing folder in the next line would throw.
  ASSERT_TRUE(fs::is_directory(question.keptCopiesFolder));
  // One copy was edited, so the first file found is the one kept. It holds the text from before
  // the repair.
  EXPECT_EQ(fileText((*fs::directory_iterator(question.keptCopiesFolder)).path().string()), editedText);
  // The 2 is the removed copy plus the edited one.
  EXPECT_EQ(host.lastStatus(), l10n::tr(texts::kIntegrityRepaired, {2}));
  EXPECT_TRUE(vardle::vault_integrity::checkVaultIntegrity(a, vardle::FileSystem::posix()).intact());

  // A folder that does not exist ends in a status text, not in an exception to the caller.
  lifecycle.checkRecentIntegrity(device::RecentVault::create("x", now(), (root / "nowhere").string(), "id"));
  EXPECT_EQ(host.lastStatus(), l10n::tr(texts::kIntegrityUnreadable));
}

// A damaged transaction of the open vault: the report names its file, offers
// no rewrite (the history is incomplete) but the restore, which asks for the
// backup to restore from.
TEST_F(LongOperationsTest, TheReportOfDamagedHistoryNamesTheFileAndOffersTheRestore) {
  auto& lifecycle = openA();
  // A second transaction, written by another machine, is the one damaged.
  auto other = vardle::VaultWriter::open(a, device() + "/other-machine", vardle::testkit::realSources());
  std::vector<vardle::Json> states{vardle::testkit::aggregate("person", 7)};
  // One write by this replica leaves one file to damage, while the history written when the vault
  // was created stays readable.
  other.beginWrite().commitSnapshots(states, {}, "edit_document");
  // The replica has committed once, so the first entry of its folder is that transaction.
  const std::string damaged =
      (*fs::directory_iterator(fs::path(a) / "revisions/loose" / other.replicaId())).path().string();
  std::ofstream(damaged, std::ios::trunc) << "{ damaged";

  // `picked` is unset, so the restore gets an empty choice and stops after asking for its backup.
  // That one title is what the test checks.
  integrityAnswer = "restore";
  pickedTitles.clear();
  lifecycle.checkOpenIntegrity();
  ASSERT_EQ(integrityQuestions.size(), 1u);
  const auto& question = integrityQuestions[0];
  // The report names files relative to the vault folder, so the full path is shortened before
  // comparing.
  EXPECT_EQ(question.report.unreadableFiles(), Strings{fs::relative(damaged, a).string()});
  EXPECT_TRUE(question.offerRestore);
  EXPECT_EQ(pickedTitles, Strings{texts::kRestoreSourceTitle}) << "the restore asked for its backup";
}

TEST_F(LongOperationsTest, TheReportListsFiftyIdsAndCountsTheRest) {
  std::vector<std::string> ids;
  // Gives 51 ids, "id-100-long" to "id-150-long", one more than the list shows.
  for (int i = 0; i < 51; ++i)
    ids.push_back("id-" + std::to_string(100 + i) + "-long");
  const auto label = [](const std::string& id) { return id.substr(0, 8); };
  const std::string counted = integrityList(ids, label, true);
  EXPECT_EQ(std::count(counted.begin(), counted.end(), '\n'), 50);
  EXPECT_TRUE(counted.ends_with(l10n::tr(texts::kIntegrityMore, {1})));
  // The label cuts each id to 8 characters, so the first line reads "id-100-l" after its bullet.
  EXPECT_TRUE(counted.starts_with("• id-100-"));
  const std::string uncounted = integrityList(ids, label, false);
  EXPECT_EQ(std::count(uncounted.begin(), uncounted.end(), '\n'), 49)
      << "damaged assets get no overflow line";
}

TEST_F(LongOperationsTest, TheGuideOffersTheActionsTheWindowCanTakeNowAndRunsTheChosenOne) {
  auto& lifecycle = make();
  // Four calls follow, in order: no vault, no vault while busy, an open vault, and a read-only
  // one. guideOffers holds them by that index.
  lifecycle.showGettingStarted();
  host.isBusy = true;
  lifecycle.showGettingStarted();
  host.isBusy = false;
  a = makeVault("a");
  lifecycle.openVaultAt(a);
  // Choosing "tasks" must run its command once; the later call resets the answer, so it adds no
  // command.
  guideAnswer = "tasks";
  lifecycle.showGettingStarted();
  // Read-only: another process holds the vault's lock.
  host.current =
      std::make_shared<state::VaultSession>(a, nullptr, nullptr, nullptr, host.current->sharedContents());
  guideAnswer.reset();
  lifecycle.showGettingStarted();

  const auto topics = [](const GuideOffer& offer) {
    Strings names;
    for (const auto& action : offer.actions)
      names.push_back(action.first);
    return names;
  };
  ASSERT_EQ(guideOffers.size(), 4u);
  EXPECT_EQ(guideOffers[0].initialTopic, "vault");
  EXPECT_EQ(topics(guideOffers[0]), (Strings{"vault", "capture"}));
  // While busy, opening a vault is not offered, but capturing still is.
  EXPECT_EQ(topics(guideOffers[1]), (Strings{"capture"}));
  EXPECT_EQ(guideOffers[2].initialTopic, "notes");
  EXPECT_EQ(topics(guideOffers[2]), (Strings{"notes", "tasks", "search", "capture"}));
  // Notes and tasks would write into the vault, so a read-only session is left with search and
  // capture.
  EXPECT_EQ(topics(guideOffers[3]), (Strings{"search", "capture"}));
  EXPECT_EQ(host.commands, (Strings{"task.createInbox"}));
}

TEST_F(LongOperationsTest, ReloadsWriteTheirStageTimesOnlyWhenTimingIsOn) {
  // Set before openA(), because make() passes the services to the controller there.
  services.timing = [this](const std::string& line) { timingLines.push_back(line); };
  auto& lifecycle = openA();
  ASSERT_EQ(timingLines.size(), 1u);
  EXPECT_TRUE(timingLines[0].starts_with("open_parts gate")) << timingLines[0];
  lifecycle.reload(true);
  ASSERT_EQ(timingLines.size(), 2u);
  EXPECT_TRUE(timingLines[1].starts_with("reload_parts worker")) << timingLines[1];
  EXPECT_TRUE(timingLines[1].ends_with("_reminders0"));
  // The log gets the reload once; the line written when the vault was opened is logged under
  // another operation or not at all.
  EXPECT_EQ(std::count(host.logs.begin(), host.logs.end(), "reload_parts/ok"), 1);

  // A second controller is needed for the change to count, since services are handed over in
  // make(). The unchanged count of 2 shows that its reload wrote no line.
  services.timing = nullptr;
  auto& quiet = make();
  quiet.reload(true);
  EXPECT_EQ(timingLines.size(), 2u);
}

}  // namespace
}  // namespace qavro::lifecycle::testing
