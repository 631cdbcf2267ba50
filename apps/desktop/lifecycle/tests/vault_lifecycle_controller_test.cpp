/*
 * Exercises a vault lifecycle controller against real folders on disk, from opening and closing
 * through deep links, reloads and the recent list to the state that blocks writes. A typical test
 * sets the fixture's switches (formatOutcome, spilledFailures, picked, host.saves), builds a
 * controller with make(), drives it and compares what was recorded. The record steps holds the
 * order of the work, while host holds statuses, log lines and the published session. These records
 * accumulate, so a test clears them before the part it wants to measure. make() also stores its
 * result in controller, and a reference from an earlier make() is not used after the next one.
 * Replacements in services are set before make().
 */
#include <cerrno>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "lifecycle_fixture.h"
#include "vardle_storage/maintenance/vault_fingerprint.h"
#include "vardle_testkit/call_gate.h"
#include "vardle_testkit/faulty_file_system.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/held_work.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::lifecycle::testing {
namespace {

using Strings = std::vector<std::string>;

std::string tr(const char* text) { return l10n::tr(text); }

// Asks from a child process because the question is what another process sees, not what the holder
// itself would be told. The child answers 0 when it got the lock and 1 when it did not, so
// comparing with 0 yields true for a free lock. Whatever the child acquires is a temporary that
// ends with its return statement, so asking does not keep the lock.
bool lockFreeForAnotherProcess(const std::string& local) {
  return inChild([&] {
           return vardle::LocalWriterLock::tryAcquire(local, *vardle::FileSystem::posix()) ? 0 : 1;
         }) == 0;
}

// --- Opening ---------------------------------------------------------------------

TEST_F(LifecycleTest, OpeningRunsItsStepsInOrderAndActivatesWithAWriter) {
  const auto folder = makeVault("a");
  auto& lifecycle = make();
  ASSERT_TRUE(lifecycle.openVaultAt(folder).ready());

  // The lock comes after the graph, so a refusal or a failed read up to that point has no lock to
  // give back. It comes before the writer, so no writer exists without it.
  EXPECT_EQ(steps, (Strings{"format", "fingerprint", "graph", "seed", "lock", "writer"}));
  ASSERT_TRUE(host.current);
  EXPECT_TRUE(host.current->writer());
  EXPECT_TRUE(host.current->journal());
  EXPECT_EQ(host.current->directory(), folder);
  EXPECT_EQ(host.lastStatus(), tr(texts::kReady));
  EXPECT_EQ(host.logs, Strings{"open_vault/ok"});
  ASSERT_EQ(lifecycle.recentVaults().size(), 1u);
  EXPECT_EQ(lifecycle.recentVaults()[0].vaultId(), vaultIds[folder]);
  EXPECT_EQ(lifecycle.recentVaults()[0].displayName(), "a");
  // The session holds the lock: another process cannot take it.
  EXPECT_FALSE(lockFreeForAnotherProcess(localOf(folder)));

  // The same folder again, also through a link, does nothing.
  steps.clear();
  fs::create_directory_symlink(folder, root / "link");
  lifecycle.openVaultAt((root / "link").string());
  // The link's text differs from the open directory, so an empty list means the two were matched
  // by the folder they lead to, before even the format gate ran.
  EXPECT_TRUE(steps.empty());
}

TEST_F(LifecycleTest, AStaleGraphCacheIsHealedOnceAndOnlyOnce) {
  const auto folder = makeVault("a");
  // One failing graph read is healed: the first "graph" fails, "forget" drops the cache, the
  // second "graph" succeeds and the opening goes on to the writer.
  spilledFailures = 1;
  make().openVaultAt(folder);
  EXPECT_EQ(steps, (Strings{"format", "fingerprint", "graph", "forget", "graph", "seed", "lock", "writer"}));
  EXPECT_EQ(host.logs, (Strings{"open_vault_retry/cache_reset", "open_vault/ok"}));
  ASSERT_TRUE(host.current);

  host.current.reset();
  steps.clear();
  host.logs.clear();
  // With two failures the read after "forget" fails as well. There is no third attempt, and the
  // list ends before "seed", so neither the lock nor the writer is reached.
  spilledFailures = 2;
  const auto second = makeVault("b");
  controller->openVaultAt(second);
  EXPECT_EQ(steps, (Strings{"format", "fingerprint", "graph", "forget", "graph"}));
  EXPECT_FALSE(host.current);
  EXPECT_EQ(host.lastStatus(), l10n::tr(texts::kOpenFailed, {"Spilled snapshot missing"}));
  EXPECT_EQ(host.logs.back(), "open_vault/failed");
}

TEST_F(LifecycleTest, AFolderOfAnotherVaultIsRefusedBeforeTheLock) {
  const auto folder = makeVault("a");
  // The expected id is freshly generated, so it cannot match the folder's own. The steps end with
  // "graph" because the comparison happens once the graph has been read, and the refusal leaves a
  // status but no log line.
  make().openVaultAt(folder, vardle::ids::newVaultId());
  EXPECT_EQ(steps, (Strings{"format", "fingerprint", "graph"}));
  EXPECT_FALSE(host.current);
  EXPECT_EQ(host.lastStatus(), tr(texts::kOtherVault));
  EXPECT_TRUE(host.logs.empty());
}

TEST_F(LifecycleTest, OnlyOpenAndMigratedGateOutcomesGoOn) {
  const auto folder = makeVault("a");
  // Both outcomes end the opening at the gate: with "format" as the single step, not even a
  // fingerprint is taken of a vault in a format that may not be used.
  for (const auto outcome : {device::VaultFormatOutcome::declined, device::VaultFormatOutcome::unsupported}) {
    formatOutcome = outcome;
    steps.clear();
    make().openVaultAt(folder);
    EXPECT_EQ(steps, Strings{"format"});
    EXPECT_FALSE(host.current);
  }
  formatOutcome = device::VaultFormatOutcome::migrated;
  make().openVaultAt(folder);
  EXPECT_TRUE(host.current);
}

TEST_F(LifecycleTest, TheFiveGateReportsBecomeTheirStatusAndLogLines) {
  auto& lifecycle = make();
  struct Case {
    device::VaultFormatReport report;
    std::string status;
    std::optional<std::string> log;
  };
  // The optional fields of a report fill the placeholders of its text. Unsupported passes both
  // numbers, 4 and 2; migrated passes just the second number, 2, and the backup path; refused
  // passes its reason. Declined and running change the status but write no log line, hence their
  // empty log entry.
  const std::vector<Case> cases{
      {{"unsupported", 4, 2, std::nullopt},
       l10n::tr(texts::kFormatUnsupported, {std::int64_t{4}, std::int64_t{2}}),
       "vault_format/unsupported"},
      {{"declined", std::nullopt, std::nullopt, std::nullopt}, tr(texts::kFormatDeclined), std::nullopt},
      {{"running", std::nullopt, std::nullopt, std::nullopt}, tr(texts::kFormatRunning), std::nullopt},
      {{"migrated", 1, 2, "/backups/x"},
       l10n::tr(texts::kFormatMigrated, {std::int64_t{2}, "/backups/x"}),
       "vault_format/migrated"},
      {{"refused", std::nullopt, std::nullopt, "locked"},
       l10n::tr(texts::kFormatRefused, {"locked"}),
       "vault_format/refused"},
  };
  for (const auto& entry : cases) {
    host.logs.clear();
    lifecycle.reportFormat(entry.report);
    EXPECT_EQ(host.lastStatus(), entry.status) << entry.report.status;
    EXPECT_EQ(host.logs, entry.log ? Strings{*entry.log} : Strings{}) << entry.report.status;
  }
  // The loop ends with the refused case, so its status is still the last one. Spelling the
  // sentence out shows that the reason really lands in the German text, which comparing two
  // results of the same lookup would not.
  EXPECT_EQ(host.lastStatus(),
            "Aktualisierung nicht möglich (locked); der Wissensordner bleibt unverändert.");
}

TEST_F(LifecycleTest, ALockHeldByAnotherProcessOpensReadOnly) {
  const auto folder = makeVault("a");
  const std::string local = localOf(folder);
  // Two pipes keep the processes in step: the child reports through ready whether it got the lock,
  // then blocks on release and so keeps holding it while the parent opens the vault.
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  if (child == 0) {
    auto lock = vardle::LocalWriterLock::tryAcquire(local, *vardle::FileSystem::posix());
    char byte = lock ? 1 : 0;
    (void)!write(ready[1], &byte, 1);
    (void)!read(release[0], &byte, 1);
    // Ends the child without running destructors or exit handlers. The child has a copy of the
    // whole test process, and a normal exit would run the parent's cleanup a second time.
    _exit(0);
  }
  char held = 0;
  // Waits until the child has tried the lock. Without this the opening below could run first, take
  // the lock itself and come up writable.
  ASSERT_EQ(read(ready[0], &held, 1), 1);
  ASSERT_EQ(held, 1);

  make().openVaultAt(folder);
  // The child is released and reaped before the session is checked. A failing ASSERT leaves the
  // test at once, and the child would then stay blocked on its read with the lock in hand.
  char byte = 0;
  (void)!write(release[1], &byte, 1);
  waitpid(child, nullptr, 0);
  for (int descriptor : {ready[0], ready[1], release[0], release[1]})
    close(descriptor);

  ASSERT_TRUE(host.current);
  EXPECT_FALSE(host.current->writer());
  EXPECT_FALSE(host.current->writerLock());
  EXPECT_FALSE(host.current->journal());
  EXPECT_EQ(host.lastStatus(), tr(texts::kReadOnlyLocked));
  EXPECT_EQ(host.logs, Strings{"open_vault/read_only"});
}

TEST_F(LifecycleTest, AFolderThisUserMayNotWriteOpensReadOnlyWithItsReason) {
  const auto folder = makeVault("a");
  // The session ends up in the same shape as when another process holds the lock, with the same
  // log line. What differs is the status, which names the folder as the reason, and that the lock
  // stays free.
  readOnlyFolders.insert(folder);
  make().openVaultAt(folder);
  ASSERT_TRUE(host.current);
  EXPECT_FALSE(host.current->writer());
  EXPECT_FALSE(host.current->writerLock());
  EXPECT_FALSE(host.current->journal());
  EXPECT_EQ(host.lastStatus(), tr(texts::kReadOnlyFolder));
  EXPECT_EQ(host.logs, Strings{"open_vault/read_only"});
  EXPECT_TRUE(lockFreeForAnotherProcess(localOf(folder))) << "no lock is kept for a vault nobody writes";
}

TEST_F(LifecycleTest, AFileOrAFolderOfPlainNotesIsSaidToBeNoVault) {
  const fs::path notes = root / "Notizen";
  fs::create_directories(notes);
  std::ofstream(notes / "Einkauf.md") << "# Einkauf\n";
  const fs::path file = root / "brief.txt";
  std::ofstream(file) << "Hallo";
  // Covers three kinds of wrong place: a folder without a vault, a plain file and a path that does
  // not exist. Empty steps means each is turned away before the format gate, so a folder of notes
  // cannot be migrated or written to by mistake.
  for (const fs::path& place : {notes, file, root / "missing"}) {
    SCOPED_TRACE(place.string());
    steps.clear();
    host.logs.clear();
    make().openVaultAt(place.string());
    EXPECT_FALSE(host.current);
    EXPECT_EQ(host.lastStatus(), tr(texts::kNotReadableVault));
    EXPECT_EQ(host.logs, Strings{"open_vault/failed"});
    EXPECT_TRUE(steps.empty()) << "nothing is read or written";
  }
  EXPECT_EQ(fs::directory_iterator(notes)->path().filename(), "Einkauf.md");
}

TEST_F(LifecycleTest, AFailedOpeningReleasesTheLockItTook) {
  const auto folder = makeVault("a");
  // The writer is the last step and comes after the lock, so failing here is the case where an
  // opening already owns a lock that it must give back.
  failWriter = true;
  make().openVaultAt(folder);
  EXPECT_EQ(steps.back(), "writer");
  EXPECT_FALSE(host.current);
  EXPECT_EQ(host.lastStatus(), l10n::tr(texts::kOpenFailed, {"Writer refused"}));
  EXPECT_TRUE(lockFreeForAnotherProcess(localOf(folder)));
}

TEST_F(LifecycleTest, ActivatingAnotherVaultReleasesThePreviousLockAfterPublishing) {
  const auto a = makeVault("a");
  const auto b = makeVault("b");
  auto& lifecycle = make();
  lifecycle.openVaultAt(a);
  // No closeVault() stands between the two openings, so replacing the session must itself let go
  // of the lock on the first vault. Otherwise that vault would stay blocked for other processes
  // while nobody here uses it.
  lifecycle.openVaultAt(b);
  EXPECT_EQ(host.current->directory(), b);
  EXPECT_TRUE(lockFreeForAnotherProcess(localOf(a)));
  EXPECT_FALSE(lockFreeForAnotherProcess(localOf(b)));
  ASSERT_EQ(lifecycle.recentVaults().size(), 2u);
  // The list is ordered with the latest opening first.
  EXPECT_EQ(lifecycle.recentVaults()[0].path(), b);
}

// --- Creating and closing ------------------------------------------------------------

TEST_F(LifecycleTest, CreatingMakesAVaultInTheChosenFolderAndOpensIt) {
  picked = (root / "vaults").string();
  make().createVault();
  ASSERT_TRUE(host.current) << host.lastStatus();
  const std::string folder = host.current->directory();
  EXPECT_EQ(fs::path(folder).parent_path(), root / "vaults");
  EXPECT_TRUE(fs::path(folder).filename().string().starts_with("Qavro-"));
  // "Qavro-" has 6 characters and is followed by the first 8 of the new id, which makes 14. An id
  // starting with 0badc0de gives Qavro-0badc0de, as the next test relies on.
  EXPECT_EQ(fs::path(folder).filename().string().size(), 14u);
  EXPECT_TRUE(fs::exists(fs::path(folder) / "workspace.json"));
  EXPECT_TRUE(host.current->writer());
  const std::string vaultId = host.current->contents().graph->vaultId();
  EXPECT_TRUE(fs::exists(fs::path(localFor(vaultId, folder)) / "replica.json"));
  // Once creation is done, the replica state must lie in the folder derived from the vault's id
  // and path, and nothing with the prefix "new-" may remain beside it.
  for (const auto& entry : fs::directory_iterator(device()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("new-")) << entry.path();
  EXPECT_EQ(host.lastStatus(), tr(texts::kReady));
  EXPECT_EQ(pickedTitles, Strings{texts::kCreateVaultTitle});
}

TEST_F(LifecycleTest, CreatingOverAnExistingFolderFailsAndKeepsTheOpenVault) {
  const auto a = makeVault("a");
  // Pins the id so that the name of the target folder is known in advance and can be occupied
  // before createVault() runs.
  services.newId = [] { return std::string("0badc0de-0000-4000-8000-000000000000"); };
  auto& lifecycle = make();
  lifecycle.openVaultAt(a);
  picked = (root / "vaults").string();
  fs::create_directories(root / "vaults" / "Qavro-0badc0de");
  lifecycle.createVault();
  EXPECT_EQ(host.current->directory(), a);
  // The folder that was in the way must stay empty: creation fails without putting any file into a
  // folder it did not make, and the session on the first vault goes on.
  EXPECT_TRUE(fs::is_empty(root / "vaults" / "Qavro-0badc0de"));
  EXPECT_TRUE(host.lastStatus().starts_with("Erstellen fehlgeschlagen: ")) << host.lastStatus();
}

TEST_F(LifecycleTest, ClosingEndsTheSessionAndReleasesTheLock) {
  const auto a = makeVault("a");
  auto& lifecycle = make();
  lifecycle.openVaultAt(a);
  // Closing saves first. When the save fails, the close is abandoned and the session stays, so the
  // unsaved text is not lost with it.
  host.saves = false;
  lifecycle.closeVault();
  EXPECT_TRUE(host.current) << "an unsaved document keeps the vault open";
  host.saves = true;
  lifecycle.closeVault();
  EXPECT_FALSE(host.current);
  EXPECT_EQ(host.lastStatus(), "Kein Wissensordner geöffnet");
  EXPECT_TRUE(lockFreeForAnotherProcess(localOf(a)));
}

TEST_F(LifecycleTest, TheLastShownDocumentOpensAgainWhenItsVaultIsOpenedAgain) {
  const auto a = makeVault("a");
  std::vector<std::string> ids;
  {
    // The documents are written through a separate writer with its own replica folder, in a scope
    // that ends before the lifecycle opens the vault. They have to be in the vault by then for the
    // last one to be found again.
    auto writer = vardle::VaultWriter::open(a, device() + "/author", vardle::testkit::realSources());
    std::vector<vardle::Json> states;
    for (int n = 1; n <= 3; ++n) {
      const std::string id = vardle::testkit::numberedId(700 + n);
      const std::string block = vardle::testkit::numberedId(800 + n);
      states.push_back(vardle::testkit::smallDocument(
          id, {block}, {vardle::testkit::paragraphBlock(block, "Text")}, "Notiz " + std::to_string(n)));
      ids.push_back(id);
    }
    writer.beginWrite().commitSnapshots(states, {}, "create_document");
  }
  auto& lifecycle = make();
  lifecycle.openVaultAt(a);
  EXPECT_TRUE(host.opened.empty()) << "nothing was opened here before";
  // The order shown is first, third, second. The last one shown is thus neither the first nor the
  // newest document, so choosing by id or by creation would fail the check further down. Advancing
  // the clock gives each showing its own time.
  for (const std::string& id : {ids[0], ids[2], ids[1]}) {
    clock->advance(std::chrono::seconds(5));
    lifecycle.documentShown(id);
  }
  EXPECT_TRUE(fs::exists(fs::path(localOf(a)) / "opened-documents.json"));
  host.saves = true;
  lifecycle.closeVault();

  // Another start: a new lifecycle opens the vault and its last document.
  auto& again = make();
  again.openVaultAt(a);
  EXPECT_EQ(host.opened, Strings{ids[1]});

  // Read-only: no record is read or kept.
  again.closeVault();
  host.opened.clear();
  auto& third = make();
  readOnlyFolders.insert(a);
  third.openVaultAt(a);
  EXPECT_TRUE(host.opened.empty()) << "a read-only vault keeps no record";
}

// --- Deep links ---------------------------------------------------------------------

TEST_F(LifecycleTest, DeepLinksOpenTheirTargetOrAskForTheirVault) {
  const auto a = makeVault("a");
  const auto b = makeVault("b");
  auto& lifecycle = make();
  lifecycle.openVaultAt(a);
  const std::string object = vardle::ids::newVaultId();
  const auto link = [&](const std::string& folder) {
    return "vardle://vault/" + vaultIds[folder] + "/object/" + object;
  };

  struct Case {
    std::string name;
    std::string link;
    std::optional<std::string> picked;
    std::string status;
    std::string openVault;
    Strings opened;
  };
  // The overlong link is a valid one with 300 characters appended, so its length or its tail alone
  // must make it invalid. For a link to a vault that is not open, picked stands for the chooser's
  // answer: nothing is a cancelled choice, a is the wrong vault, b the right one.
  const std::vector<Case> cases{
      {"invalid", "vardle://vault/x/object/y", std::nullopt, tr(texts::kInvalidLink), a, {}},
      {"too long", link(a) + std::string(300, 'a'), std::nullopt, tr(texts::kInvalidLink), a, {}},
      {"into the open vault", link(a), std::nullopt, "", a, {object}},
      {"chooser cancelled", link(b), std::nullopt, "", a, {}},
      {"folder of another vault", link(b), a, tr(texts::kNotLinkedVault), a, {}},
      {"into another vault", link(b), b, tr(texts::kReady), b, {object}},
  };
  for (const auto& entry : cases) {
    host.statuses.clear();
    host.opened.clear();
    steps.clear();
    picked = entry.picked;
    // Each case starts from the first vault. The statuses are cleared again afterwards, so a
    // reopening here cannot pass for the result of the link.
    if (host.current->directory() != a) lifecycle.openVaultAt(a);
    host.statuses.clear();
    lifecycle.openDeepLink(entry.link);
    // An expected empty string means that no status was set at all: a link into the open vault and
    // a cancelled choice both stay silent.
    EXPECT_EQ(host.lastStatus(), entry.status) << entry.name;
    EXPECT_EQ(host.current->directory(), entry.openVault) << entry.name;
    EXPECT_EQ(host.opened, entry.opened) << entry.name;
    if (entry.picked) {
      EXPECT_EQ(steps.front(), "format") << entry.name << ": the gate runs on this road too";
    }
  }
}

TEST_F(LifecycleTest, ADeepLinkIntoAVaultTheGateRefusesOpensNothing) {
  const auto a = makeVault("a");
  const auto b = makeVault("b");
  auto& lifecycle = make();
  lifecycle.openVaultAt(a);
  // Switched after the first vault is open, so that one passes the gate and just the vault behind
  // the link is refused. The document must not be opened either, since it would be looked for in
  // the wrong vault.
  formatOutcome = device::VaultFormatOutcome::unsupported;
  picked = b;
  steps.clear();
  lifecycle.openDeepLink("vardle://vault/" + vaultIds[b] + "/object/" + vardle::ids::newVaultId());
  EXPECT_EQ(steps, Strings{"format"});
  EXPECT_EQ(host.current->directory(), a);
  EXPECT_TRUE(host.opened.empty());
}

// --- Reloads and the outside-change monitor --------------------------------------------

TEST_F(LifecycleTest, AReloadPublishesANewGraphOnlyWhenItChanged) {
  const auto a = makeVault("a");
  auto& lifecycle = make();
  lifecycle.openVaultAt(a);
  // This copy keeps the earlier session alive next to the new one, so the two can be compared. The
  // reload must publish a different session yet carry over the same writer and lock; letting go of
  // the lock in between would give another process the chance to take it.
  const auto before = host.current;
  lifecycle.reload(true);
  EXPECT_NE(host.current, before) << "after a local save the contents are rebuilt";
  EXPECT_EQ(host.current->writer(), before->writer());
  EXPECT_EQ(host.current->writerLock(), before->writerLock());
}

// Back in the foreground with a vault open: save, reload, then the
// reminders' check; a failed save stops before the reload; without a vault,
// or while staying in the foreground, nothing runs.
TEST_F(LifecycleTest, ReturningToTheForegroundSavesReloadsAndThenChecksReminders) {
  const auto a = makeVault("a");
  auto& lifecycle = make();
  int checks = 0;
  lifecycle.setResumeFollowUp([&] { ++checks; });
  const auto monitor =
      attachMonitor([](const std::string&) { return std::string("fp"); }, [] { return false; });
  monitor->start();
  // The reload needs the change from paused to resumed. A second resumed without a pause before it
  // counts as staying in the foreground, as checked below.
  const auto backAgain = [&] {
    lifecycle.applicationStateChanged(device::AppLifecycleState::paused);
    lifecycle.applicationStateChanged(device::AppLifecycleState::resumed);
  };
  backAgain();
  EXPECT_EQ(checks, 0) << "no vault";
  lifecycle.openVaultAt(a);
  monitor->start();
  steps.clear();
  backAgain();
  // A reload reads the graph alone. Format gate, lock and writer belong to the opening and are not
  // run again.
  EXPECT_EQ(steps, Strings{"graph"});
  EXPECT_EQ(checks, 1);
  lifecycle.applicationStateChanged(device::AppLifecycleState::resumed);
  EXPECT_EQ(checks, 1) << "still in the foreground";
  host.saves = false;
  steps.clear();
  backAgain();
  EXPECT_TRUE(steps.empty()) << "a save that fails stops the reload";
  EXPECT_EQ(checks, 1);
}

TEST_F(LifecycleTest, TheMonitorKeepsAFingerprintOnlyAfterASuccessfulReload) {
  const auto a = makeVault("a");
  auto& lifecycle = make();
  std::string fingerprint = "fp";
  bool dirty = false;
  // Both functions read the test's variables by reference, so changing fingerprint or dirty takes
  // effect at the next scan. Scans are called directly, without waiting for a timer.
  const auto monitor = attachMonitor([&](const std::string&) { return fingerprint; }, [&] { return dirty; });
  lifecycle.openVaultAt(a);
  steps.clear();

  monitor->scan();
  EXPECT_TRUE(steps.empty()) << "the opening seeded its fingerprint";
  steps.clear();
  // From here the fingerprint stays "two" for the rest of the test. The scan with unsaved edits
  // and the scan with a failing save both leave it unremembered, so the third scan still sees a
  // change and reloads. The scan after that finds it remembered and does nothing. Remembering it
  // too early would lose the outside change for good.
  fingerprint = "two";
  dirty = true;
  monitor->scan();
  EXPECT_TRUE(steps.empty()) << "unsaved edits hold automatic reloads";

  dirty = false;
  host.saves = false;
  monitor->scan();
  EXPECT_TRUE(steps.empty()) << "a save that fails stops the reload";
  host.saves = true;
  monitor->scan();
  EXPECT_EQ(steps, Strings{"graph"}) << "the failed reload is tried again";
  steps.clear();
  monitor->scan();
  EXPECT_TRUE(steps.empty());

  // A scan asked for by the user reloads even though the fingerprint is unchanged, and reports
  // that it did.
  lifecycle.scanExternalChanges();
  EXPECT_EQ(steps, Strings{"graph"});
  EXPECT_EQ(host.lastStatus(), tr(texts::kRescanned));
}

// --- Recent vaults -----------------------------------------------------------------------

TEST_F(LifecycleTest, RecentEntriesAreRenamedRemappedAndForgotten) {
  const auto a = makeVault("a");
  const auto b = makeVault("b");
  auto& lifecycle = make();
  lifecycle.openVaultAt(a);
  auto entry = lifecycle.recentVaults().at(0);

  // Names are trimmed: blanks alone leave nothing, so the old name stays, while "  Arbeit " is
  // stored as "Arbeit".
  typedName = "   ";
  lifecycle.renameRecent(entry);
  EXPECT_EQ(lifecycle.recentVaults().at(0).displayName(), "a");
  typedName = "  Arbeit ";
  lifecycle.renameRecent(entry);
  EXPECT_EQ(lifecycle.recentVaults().at(0).displayName(), "Arbeit");
  // entry is a copy, so it is fetched again to carry the new name into the remapping.
  entry = lifecycle.recentVaults().at(0);

  // Three choices in turn: a folder with another vault's id, a folder that holds no vault, and the
  // moved folder itself. Only the last is accepted, because the id decides and not the path. It
  // replaces the path in the same entry, so the count stays at one and the given name survives.
  picked = b;
  lifecycle.remapRecent(entry);
  EXPECT_EQ(host.lastStatus(), tr(texts::kRemapOtherVault));
  picked = (root / "device").string();
  lifecycle.remapRecent(entry);
  EXPECT_EQ(host.lastStatus(), tr(texts::kNotReadableVault));
  fs::rename(a, root / "moved");
  picked = (root / "moved").string();
  lifecycle.remapRecent(entry);
  EXPECT_EQ(host.lastStatus(), tr(texts::kRemapped));
  ASSERT_EQ(lifecycle.recentVaults().size(), 1u);
  EXPECT_EQ(lifecycle.recentVaults().at(0).path(), *picked);
  EXPECT_EQ(lifecycle.recentVaults().at(0).displayName(), "Arbeit");

  answer = false;
  lifecycle.forgetRecent(lifecycle.recentVaults().at(0));
  EXPECT_EQ(lifecycle.recentVaults().size(), 1u);
  answer = true;
  lifecycle.forgetRecent(lifecycle.recentVaults().at(0));
  EXPECT_TRUE(lifecycle.recentVaults().empty());
  EXPECT_TRUE(fs::exists(root / "moved" / "workspace.json")) << "forgetting touches no vault file";
}

// The recent list's durable rewrite at an opening runs on a job: a disk
// that takes its time flushing holds that job, while the opening completes
// on the window's thread; the list shows once the file is written.
TEST_F(LifecycleTest, AnOpeningDoesNotWaitForTheRecentListsFlush) {
  const auto a = makeVault("a");
  // Three replacements pull the write apart: files stops at its first flush until the gate opens,
  // jobs runs the write away from the test's thread, and loop holds the answers until the test
  // lets them run.
  auto files = std::make_shared<vardle::testkit::FaultyFileSystem>(device());
  vardle::testkit::CallGate gate;
  files->beforeCall(vardle::testkit::FaultyFileSystem::Call::flushFile, 1, [&gate] { gate.wait(); });
  auto jobs = std::make_shared<device::OneShotJobs>();
  auto loop = std::make_shared<vardle::testkit::HeldWork>();
  services.recentFiles = files;
  services.recentFileWork = jobs;
  services.recentAnswers = loop;
  auto& lifecycle = make();
  const auto opened = lifecycle.openVaultAt(a);
  ASSERT_TRUE(gate.awaitReached()) << "the list was not written";
  // The opening has already returned while the flush is still held. Had it waited for the write,
  // openVaultAt() could not have come back, since the gate is opened further down on this same
  // thread.
  EXPECT_TRUE(gate.holding()) << "the opening waited for the flush";
  EXPECT_TRUE(opened.ready());
  ASSERT_TRUE(host.current);
  EXPECT_EQ(host.lastStatus(), tr(texts::kReady));
  EXPECT_TRUE(lifecycle.recentVaults().empty());
  gate.open();
  // Runs the held answers on this thread until the list is filled. Opening the gate lets the file
  // be written, but the controller shows the entry once the answer has been delivered.
  ASSERT_TRUE(loop->runUntil([&] { return !lifecycle.recentVaults().empty(); }));
  EXPECT_EQ(lifecycle.recentVaults().at(0).path(), a);
  // A fresh store reads the file itself, so this checks what is on disk and not the controller's
  // memory.
  EXPECT_EQ(device::RecentVaultStore(device() + "/recent-vaults.json", clock).load().at(0).path(), a);
}

// A rewrite that fails reports as it always did: at an opening the vault
// stays open and the list as it was; a tile's action fails its result and
// keeps the list.
TEST_F(LifecycleTest, AFailedRecentListWriteReportsAsBefore) {
  const auto a = makeVault("a");
  auto files = std::make_shared<vardle::testkit::FaultyFileSystem>(device());
  // The fault hits a single flush. The second opening below therefore writes its entry normally,
  // which supplies the entry for the failing forget.
  files->failCall(vardle::testkit::FaultyFileSystem::Call::flushFile, 1, ENOSPC);
  services.recentFiles = files;
  auto& lifecycle = make();
  ASSERT_TRUE(lifecycle.openVaultAt(a).ready());
  ASSERT_TRUE(host.current);
  EXPECT_EQ(host.lastStatus(), tr(texts::kReady));
  EXPECT_TRUE(lifecycle.recentVaults().empty());
  EXPECT_FALSE(fs::exists(device() + "/recent-vaults.json"));

  lifecycle.closeVault();
  ASSERT_TRUE(lifecycle.openVaultAt(a).ready());
  ASSERT_EQ(lifecycle.recentVaults().size(), 1u);
  files->failCall(vardle::testkit::FaultyFileSystem::Call::rename, 1, EIO);
  const auto forgotten = lifecycle.forgetRecent(lifecycle.recentVaults().at(0));
  ASSERT_TRUE(forgotten.ready());
  // ready() says that the action has finished, not that it succeeded; the error has to be asked
  // for with failure(). The entry must then remain both in memory and in the file, or the two
  // would disagree at the next start.
  EXPECT_NE(forgotten.failure(), nullptr);
  EXPECT_EQ(lifecycle.recentVaults().size(), 1u);
  EXPECT_EQ(device::RecentVaultStore(device() + "/recent-vaults.json", clock).load().size(), 1u);
}

TEST_F(LifecycleTest, OpeningARecentEntry) {
  const auto a = makeVault("a");
  auto& lifecycle = make();
  lifecycle.openVaultAt(a);
  const auto entry = lifecycle.recentVaults().at(0);
  lifecycle.closeVault();

  host.statuses.clear();
  lifecycle.openRecent(entry, true);
  // The flag true makes the opening announce itself as that of the last vault. This is the first
  // status and not the last, as later ones follow it.
  EXPECT_EQ(host.statuses.front(), tr(texts::kOpeningLast));
  EXPECT_EQ(host.current->directory(), a);
  EXPECT_FALSE(host.isBusy);
  lifecycle.closeVault();

  fs::rename(a, root / "gone");
  lifecycle.openRecent(entry, false);
  EXPECT_EQ(host.lastStatus(), tr(texts::kRecentMissing));
  // An entry whose folder is missing stays in the list, so it can still be remapped once the
  // folder turns up elsewhere.
  EXPECT_EQ(lifecycle.recentVaults().size(), 1u);

  // The folder now holds another vault.
  fs::rename(makeVault("other"), a);
  // The path exists again but leads to a different vault. The id kept in the entry exposes this,
  // so a recent entry cannot silently open the wrong vault.
  lifecycle.openRecent(entry, false);
  EXPECT_EQ(host.lastStatus(), tr(texts::kOtherVault));
  EXPECT_FALSE(host.current);
}

TEST_F(LifecycleTest, ADamagedRecentListIsSetAsideAndTwentyAreKept) {
  { std::ofstream(device() + "/recent-vaults.json") << "{ not json"; }
  auto& lifecycle = make();
  lifecycle.loadRecentVaults();
  EXPECT_TRUE(lifecycle.recentVaults().empty());
  bool setAside = false;
  // The unreadable file is kept under a name with a suffix, so its content is not overwritten by
  // the next write of the list.
  for (const auto& entry : fs::directory_iterator(device()))
    setAside |= entry.path().filename().string().starts_with("recent-vaults.json.unreadable-");
  EXPECT_TRUE(setAside);

  // Remembers v0 to v24, one second apart so that their order is clear. With the newest first and
  // a limit of 20, v24 leads, v5 is last, and v0 to v4 drop out. These folders do not exist, so
  // remembering one does not depend on finding it.
  for (int i = 0; i < 25; ++i) {
    clock->advance(std::chrono::seconds(1));
    lifecycle.rememberVault((root / ("v" + std::to_string(i))).string(), vardle::ids::newVaultId());
  }
  // Loads the list again from its file, so the limit and the order are checked as stored.
  lifecycle.loadRecentVaults();
  ASSERT_EQ(lifecycle.recentVaults().size(), 20u);
  EXPECT_EQ(lifecycle.recentVaults().front().displayName(), "v24");
  EXPECT_EQ(lifecycle.recentVaults().back().displayName(), "v5");
}

// --- First run and privacy ----------------------------------------------------------------

TEST_F(LifecycleTest, TheFirstRunGuideIsOfferedOnlyOnAFreshDevice) {
  auto& lifecycle = make();
  lifecycle.offerFirstRunGuide();
  EXPECT_TRUE(lifecycle.offerGuide());
  // Skipping the guide also leaves the marker file behind, which keeps the next call from offering
  // it again.
  lifecycle.chooseGettingStarted(false);
  EXPECT_FALSE(lifecycle.offerGuide());
  EXPECT_TRUE(fs::exists(device() + "/getting-started-seen"));
  EXPECT_TRUE(questions.empty()) << "skipping opens nothing";
  lifecycle.offerFirstRunGuide();
  EXPECT_FALSE(lifecycle.offerGuide());

  // With the marker gone, the preferences file alone must hold the guide back: a device that has
  // one has been used before and is not fresh.
  fs::remove(device() + "/getting-started-seen");
  std::ofstream(device() + "/app-preferences.json") << "{}";
  make().offerFirstRunGuide();
  EXPECT_FALSE(controller->offerGuide());

  fs::remove(device() + "/app-preferences.json");
  make().offerFirstRunGuide();
  controller->chooseGettingStarted(true);
  EXPECT_EQ(questions, Strings{"getting-started"});
  controller->chooseGettingStarted(true);
  EXPECT_EQ(questions.size(), 1u) << "once answered, the choice does nothing";
}

TEST(PrivacyNotice, SaysWhatTheProgramDoesOnLinux) {
  const std::string text = texts::kPrivacyText;
  EXPECT_NE(text.find("(LUKS)"), std::string::npos);
  EXPECT_EQ(text.find("FileVault"), std::string::npos);
  // The notice must not claim that nothing is sent to the internet, since the next check expects
  // it to say that this happens with the user's permission.
  EXPECT_EQ(text.find("sendet nichts ins Internet"), std::string::npos);
  EXPECT_NE(text.find("nur ins Internet, wenn du es erlaubst"), std::string::npos);
  EXPECT_NE(text.find("Updates"), std::string::npos);
  EXPECT_NE(text.find("Webseiten"), std::string::npos);
}

}  // namespace
}  // namespace qavro::lifecycle::testing

namespace qavro::lifecycle::testing {
namespace {

// A sync tool brings another machine's transaction: the next scan sees a
// new fingerprint and the read models hold the new object afterwards.
TEST_F(LifecycleTest, ATransactionOfAnotherReplicaCopiedInAppearsAfterTheNextScan) {
  const auto a = makeVault("a");
  const auto replica = (root / "replica").string();
  // Copied before the lifecycle opens the original, so both folders start out as the same vault
  // with the same content.
  fs::copy(a, replica, fs::copy_options::recursive);
  const auto fingerprint = [](const std::string& folder) {
    return vardle::vault_fingerprint::vaultFingerprint(folder, *vardle::FileSystem::posix());
  };
  // The opening and the monitor must compute the fingerprint in the same way. With two different
  // functions the first scan would differ from the seeded value and reload although nothing
  // changed.
  services.fingerprint = [fingerprint](const std::string& folder) {
    return AsyncResult<std::string>::completed(fingerprint(folder));
  };
  auto& lifecycle = make();
  const auto monitor = attachMonitor(fingerprint, [] { return false; });
  lifecycle.openVaultAt(a);
  steps.clear();
  monitor->scan();
  EXPECT_TRUE(steps.empty()) << "nothing changed";

  // The replica is written with a device folder of its own, so its transaction comes from a
  // different replica than the session's writer.
  auto writer =
      vardle::VaultWriter::open(replica, device() + "/other-machine", vardle::testkit::realSources());
  std::vector<vardle::Json> states{vardle::testkit::aggregate("person", 7)};
  const std::string personId = states[0]["id"].asString();
  writer.beginWrite().commitSnapshots(states, {}, "edit_document");
  for (const auto& entry : fs::recursive_directory_iterator(replica)) {
    const auto relative = fs::relative(entry.path(), replica);
    // Copies just the files that the original lacks, as a sync tool delivering new transactions
    // would. Files already there are not overwritten while the session is using them.
    if (entry.is_regular_file() && !fs::exists(fs::path(a) / relative)) {
      fs::create_directories((fs::path(a) / relative).parent_path());
      fs::copy_file(entry.path(), fs::path(a) / relative);
    }
  }
  // Copying alone changes nothing in memory: the session answers from its loaded graph until a
  // scan publishes a new one.
  EXPECT_TRUE(host.current->contents().graph->heads(personId).empty());
  monitor->scan();
  EXPECT_EQ(steps, Strings{"graph"});
  // A single head means the object arrived without a conflict.
  EXPECT_EQ(host.current->contents().graph->heads(personId).size(), 1u);
  EXPECT_TRUE(host.current->writer()) << "the session keeps its writer";
}

}  // namespace
}  // namespace qavro::lifecycle::testing

namespace qavro::lifecycle::testing {
namespace {

TEST_F(LifecycleTest, IncompleteVaultsBlockWritesAndExplainWhy) {
  const auto a = makeVault("a");
  auto& lifecycle = make();
  lifecycle.openVaultAt(a);
  EXPECT_FALSE(lifecycle.vaultFilesBlockWrites());
  EXPECT_EQ(lifecycle.incompleteVaultText(), "");

  // Online-only files alone show the banner but leave writes allowed.
  lifecycle.setPlaceholderPaths({"assets/x", "assets/y", "documents/z"});
  EXPECT_FALSE(lifecycle.vaultFilesBlockWrites());
  EXPECT_EQ(lifecycle.incompleteVaultText(), l10n::tr(texts::kOnlineOnly, {3}));
  // Remembers the host's change counter, so that the reordered list can be shown to cause no
  // further notification. Paths are compared as a set.
  const int changes = host.changes;
  lifecycle.setPlaceholderPaths({"documents/z", "assets/y", "assets/x"});
  EXPECT_EQ(host.changes, changes) << "the same set in another order changes nothing";
  lifecycle.setPlaceholderPaths({});

  // A document unknown to the graph (or in conflict) blocks writes while open.
  lifecycle.setOpenDocument(vardle::ids::newVaultId());
  EXPECT_TRUE(lifecycle.vaultFilesBlockWrites());
  // Closes the unknown document again. Otherwise it would still block writes, and the check after
  // the damaged file would pass without that file having any effect.
  lifecycle.setOpenDocument(std::nullopt);

  // A damaged transaction file arrives from outside.
  std::ofstream(fs::path(a) / "revisions" / "loose" / "broken.json") << "{ damaged";
  lifecycle.reload();
  EXPECT_TRUE(lifecycle.vaultFilesBlockWrites());
  EXPECT_EQ(host.lastStatus(), l10n::tr(texts::kFilesBlockWrites));
  const std::string text = lifecycle.incompleteVaultText();
  // Compares the fixed closing sentence and the part about unreadable files, and leaves the rest
  // of the text open.
  EXPECT_TRUE(text.ends_with(". Betroffenes bleibt bis dahin schreibgeschützt.")) << text;
  EXPECT_NE(text.find("Dateien sind nicht lesbar"), std::string::npos) << text;
}

}  // namespace
}  // namespace qavro::lifecycle::testing
