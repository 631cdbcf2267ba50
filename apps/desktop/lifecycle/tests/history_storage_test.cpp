// The storage dialog's texts and operations over real vaults: sizes and
// status sentences, the retention rules (stored only by a button, a lowered
// value asked first, an unchanged one starting nothing), removing packed
// loose files after a verified backup, and shortening the history into a
// new vault through a scratch folder that is always removed.

#include "desktop_lifecycle/history_storage.h"

#include <deque>
#include <fstream>

#include "desktop_lifecycle/storage_texts.h"
#include "lifecycle_fixture.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/maintenance/vault_storage.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/vault_fixture.h"

namespace qavro::lifecycle::testing {
namespace {

TEST(StorageTexts, SizesStatusSentencesAndWaitingDevices) {
  l10n::setCurrentLanguage(l10n::AppLanguage::de);
  const std::pair<std::int64_t, const char*> sizes[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1,0 KB"},
      {1536, "1,5 KB"},
      {1048576, "1,0 MB"},
      {5LL * 1073741824, "5,0 GB"},
      {1099511627776LL * 3, "3,0 TB"},
  };
  for (const auto& [bytes, text] : sizes)
    EXPECT_EQ(formatStorageBytes(bytes), text) << bytes;

  using vardle::Json;
  // No result at all means that no check has run, which is different from a result without a
  // status. A status outside the known ones, here "retired", and an empty object both end in the
  // failure sentence, so a new status needs its own text or it reads as a failure.
  const std::pair<std::optional<Json>, const char*> sentences[] = {
      {std::nullopt, texts::kThinningNotChecked},
      {Json::object({{"status", "off"}}), texts::kThinningOff},
      {Json::object({{"status", "nothing"}}), texts::kThinningNothing},
      {Json::object({{"status", "unconfirmed"}}), texts::kThinningUnconfirmed},
      {Json::object({{"status", "incomplete"}}), texts::kThinningIncomplete},
      {Json::object({{"status", "error"}, {"type", "crash"}}), texts::kThinningFailed},
      {Json::object({{"status", "retired"}}), texts::kThinningFailed},
      {Json::object({}), texts::kThinningFailed},
  };
  for (const auto& [result, text] : sentences)
    EXPECT_EQ(thinningStatusText(result), text);
  EXPECT_EQ(thinningStatusText(Json::object({{"status", "thinned"}, {"removedRevisions", 4}})),
            "Zuletzt 4 alte Versionen entfernt, 0 B frei.")
      << "no freedBytes reads as 0 B";
  EXPECT_EQ(thinningStatusText(
                Json::object({{"status", "thinned"}, {"removedRevisions", 2}, {"freedBytes", 2048}})),
            "Zuletzt 2 alte Versionen entfernt, 2,0 KB frei.");

  vardle::JsonArray two;
  two.push_back(Json("0123456789abcdef"));
  two.push_back(Json("fedcba9876543210"));
  // The list of devices counts only together with the status "unconfirmed". The same two ids under
  // "nothing" give an empty list, and so does a missing result.
  const Json unconfirmed = Json::object({{"status", "unconfirmed"}, {"waitingFor", Json(two)}});
  EXPECT_EQ(waitingDevices(unconfirmed), (std::vector<std::string>{"0123456789abcdef", "fedcba9876543210"}));
  EXPECT_TRUE(waitingDevices(Json::object({{"status", "nothing"}, {"waitingFor", Json(two)}})).empty());
  EXPECT_TRUE(waitingDevices(std::nullopt).empty());

  // The six values from 0 to 365 that pass through unchanged are the choices the dialog can show.
  // Other stored numbers, such as 5, -1 or 366, are shown as 30 instead of as an empty choice.
  for (const auto& [stored, shown] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {0, 0}, {7, 7}, {14, 14}, {30, 30}, {90, 90}, {365, 365}, {5, 30}, {-1, 30}, {366, 30}})
    EXPECT_EQ(shownRetention(stored), shown) << stored;
}

// Puts the storage dialog on top of a real vault "a". Measuring, pruning and compacting run the
// store's own functions, while packing, thinning and the dialog itself are replaced by recorders
// and ready answers. Every result is completed at once, so a test can check the outcome straight
// after showStorage().
class HistoryStorageTest : public LifecycleTest {
 protected:
  void SetUp() override {
    LifecycleTest::SetUp();
    a = makeVault("a");
    // Runs the store's cleanup inline. Whatever it throws is turned into a failed result, so the
    // lifecycle meets a refusal the same way it would from a worker. The write is declared after
    // the writer it came from and is therefore destroyed before it.
    services.prunePacked = [](const WriterPtr& writer, const std::string& backupFolder) {
      try {
        auto own = vault_worker::transferableWriter(*writer);
        auto write = own.beginWrite();
        return AsyncResult<std::int64_t>::completed(
            vardle::vault_backup::prunePackedLooseTransactions(write, backupFolder));
      } catch (...) {
        return AsyncResult<std::int64_t>::failed(std::current_exception());
      }
    };
    services.compact = [this](const std::string& folder, const std::string& target,
                              const std::string& scratch, const vardle::CancelToken& cancel) {
      // Noted before anything can fail, so a test knows the scratch path even when the compaction
      // is refused.
      scratches.push_back(scratch);
      try {
        // Rethrown inside the try, so a planted failure leaves through the same catch as one from
        // compactVaultInto. The new vault is not begun in that case.
        if (compactFailure) std::rethrow_exception(compactFailure);
        return AsyncResult<vardle::vault_storage::CompactionResult>::completed(
            vardle::vault_storage::compactVaultInto(folder, target, scratch, cancel,
                                                    vardle::testkit::realSources()));
      } catch (...) {
        return AsyncResult<vardle::vault_storage::CompactionResult>::failed(std::current_exception());
      }
    };
  }
  // The dialog goes first because its sources hold the maintenance as well. Both go before the
  // base class clears up, since their callbacks point into this fixture and the base tear-down
  // removes the vault's folder.
  void TearDown() override {
    storage.reset();
    maintenance.reset();
    LifecycleTest::TearDown();
  }

  // Builds everything in the order it is needed: the lifecycle, the maintenance attached to it,
  // the dialog over both, and the vault opened last, so that the opening already finds its
  // maintenance in place. Services that a test replaces must be set before the make() call that
  // should use them.
  HistoryStorage& start() {
    auto& lifecycle = make();
    MaintenanceSources m;
    // The callbacks read the host and the fixture's fields when they are called, not when they are
    // set up. A test can therefore change host.isBusy, stored or reply after start() and the next
    // showStorage() sees it.
    m.session = [this] { return host.current; };
    m.shown = [this] { return host.isShown; };
    m.busy = [this] { return host.isBusy; };
    m.readOnly = [] { return false; };
    m.log = [](const device::LogEvent&) {};
    m.reload = [] { return AsyncResult<void>::completed(); };
    m.localState = [this](const std::string& id, const std::string& folder) { return localFor(id, folder); };
    m.retentionDays = [this] { return stored; };
    m.localNow = [] { return std::string("2026-12-19T10:00:00"); };
    m.pack = [](const WriterPtr&) { return AsyncResult<void>::completed(); };
    // Records the retention each run was given and touches no file. The run reports "nothing", so
    // the vault's contents do not change under the tests that compare them.
    m.thin = [this](const ThinningCall& call) {
      thinRuns.push_back(call.retentionDays);
      return AsyncResult<vardle::Json>::completed(vardle::Json::object({{"status", "nothing"}}));
    };
    // Time stands still unless a test advances this clock, so no scheduled run can mix with the
    // runs counted in thinRuns.
    m.timers = &clock;
    maintenance = BackgroundMaintenance::create(std::move(m));
    lifecycle.setMaintenance(maintenance);
    HistoryStorageSources s;
    s.session = [this] { return host.current; };
    s.shown = [this] { return host.isShown; };
    s.busy = [this] { return host.isBusy; };
    s.readOnly = [] { return false; };
    s.status = [this](const std::string& text) { host.status(text); };
    s.describe = [this](const std::exception_ptr& failure) { return host.describeError(failure); };
    s.measure = [](const std::string& folder, std::int64_t objects, std::int64_t versions) {
      return AsyncResult<vardle::vault_storage::VaultStorageUsage>::completed(
          vardle::vault_storage::measureVaultStorage(folder, objects, versions,
                                                     *vardle::FileSystem::posix()));
    };
    s.retentionDays = [this] { return stored; };
    // Changes the same field that the maintenance reads through its own retentionDays source, so a
    // run started after the store sees the new value.
    s.storeRetention = [this](std::int64_t days) {
      stores.push_back(days);
      stored = days;
      return AsyncResult<void>::completed();
    };
    s.confirm = services.confirm;
    s.ask = [this](const StorageQuestion& question) {
      asked.push_back(question);
      return AsyncResult<StorageAnswer>::completed(reply);
    };
    s.retire = [](const ThinningCall&, const std::string&) {
      return AsyncResult<vardle::Json>::completed(vardle::Json::object({{"status", "retired"}}));
    };
    s.localState = services.localState;
    // Goes through the controller member at the moment of the call. After a second make() the same
    // dialog therefore reaches the new controller.
    s.prune = [this] { return controller->prunePackedHistory(); };
    s.compact = [this] { return controller->compactHistory(); };
    s.maintenance = maintenance;
    storage = HistoryStorage::create(std::move(s));
    lifecycle.openVaultAt(a);
    // An EXPECT, because the fatal ASSERT macros return without a value and this method has to
    // return a reference.
    EXPECT_TRUE(host.current) << host.lastStatus();
    return *storage;
  }

  std::string a;
  ui::ManualTimeSource clock;
  std::shared_ptr<BackgroundMaintenance> maintenance;
  std::shared_ptr<HistoryStorage> storage;
  std::int64_t stored = 30;
  std::vector<std::int64_t> stores;
  std::vector<std::int64_t> thinRuns;
  std::vector<StorageQuestion> asked;
  StorageAnswer reply;
  std::vector<std::string> scratches;
  std::exception_ptr compactFailure;
};

// Drives one dialog through all ways of leaving it and compares three things each time: the stored
// value, whether the question came, and whether a thinning run followed.
TEST_F(HistoryStorageTest, TheRetentionIsStoredOnlyByAButtonAndALoweredOneAsksFirst) {
  auto& screen = start();
  // A retention of 0 means off, so nothing is thinned. That is why 30 to 0 needs no question,
  // while 0 to 365 asks although the number grows: old versions that were kept without limit could
  // now go.
  struct Case {
    const char* name;
    std::int64_t before;
    std::optional<std::int64_t> chosen;  // none: Escape or a click beside the dialog
    bool answer;                         // to the question, when asked
    bool asks;
    std::int64_t after;
  };
  const Case cases[] = {
      {"dismissed after a change", 30, std::nullopt, true, false, 30},
      {"the same value", 30, 30, true, false, 30},
      {"raised", 30, 90, true, false, 90},
      {"switched off", 30, 0, true, false, 0},
      {"lowered and confirmed", 30, 7, true, true, 7},
      {"lowered and declined", 30, 7, false, true, 30},
      {"switched on again", 0, 365, true, true, 365},
  };
  for (const Case& c : cases) {
    // All cases share one dialog and one open vault, so the records of the case before are
    // emptied. The starting value is set directly and does not count as a store.
    stored = c.before;
    stores.clear();
    thinRuns.clear();
    confirmKeys.clear();
    answers.clear();
    answer = c.answer;
    reply = StorageAnswer{.action = std::nullopt, .retentionDays = c.chosen};
    screen.showStorage();
    EXPECT_EQ(stored, c.after) << c.name;
    EXPECT_EQ(!confirmKeys.empty(), c.asks) << c.name;
    if (c.asks) {
      EXPECT_EQ(confirmKeys.front(), "retention-lower") << c.name;
    }
    // Confirming 30 to 7 changes the value and gives one run. Declining it leaves 30 as it was and
    // gives none, as do the dismissed dialog and the unchanged value.
    const bool changed = c.after != c.before;
    EXPECT_EQ(thinRuns.size(), changed ? 1u : 0u) << c.name << ": a forced run follows only a stored change";
  }
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back().usage.objects,
            static_cast<std::int64_t>(host.current->contents().graph->objectIds().size()));
}

TEST_F(HistoryStorageTest, TheDialogSeesTheMeasuredSizesOfAWalkOfTheSameTree) {
  auto& screen = start();
  screen.showStorage();
  ASSERT_EQ(asked.size(), 1u);
  // Adds up regular files only, so the sizes of directories do not count. The comparison is exact
  // and holds because nothing writes to the vault between the measuring and this walk.
  std::int64_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(a))
    if (entry.is_regular_file()) bytes += static_cast<std::int64_t>(entry.file_size());
  EXPECT_EQ(asked[0].usage.totalBytes(), bytes);
  EXPECT_FALSE(asked[0].lastThinning) << "nothing ran yet";
  EXPECT_FALSE(asked[0].locked);
  host.isBusy = true;
  screen.showStorage();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_TRUE(asked[1].locked) << "busy: only Schließen works";
}

// The store makes its verified backup before it deletes anything, and none
// when nothing stands in verified packs: then no backup is claimed either.
TEST_F(HistoryStorageTest, RemovingPackedLooseFilesClaimsABackupOnlyWhenOneWasMade) {
  auto& screen = start();
  fs::create_directories(root / "backups");
  picked = (root / "backups").string();
  // The 30 days equal the stored value, so no retention question joins in and "prune" is the only
  // key expected below. The vault is freshly made and was never packed by the test, which is the
  // case with nothing to remove.
  reply = StorageAnswer{.action = "prune", .retentionDays = 30};
  screen.showStorage();
  EXPECT_EQ(confirmKeys, (std::vector<std::string>{"prune"}));
  EXPECT_EQ(pickedTitles.back(), l10n::tr(texts::kPruneTarget));
  EXPECT_TRUE(namesIn(root / "backups").empty());
  EXPECT_EQ(host.lastStatus(), l10n::tr(texts::kNothingPruned));
  EXPECT_TRUE(services.jobs->pending().empty()) << "the ledger entry is finished";
  EXPECT_FALSE(host.isBusy);

  // A refusal of the store ends in its sentence; busy is cleared.
  services.prunePacked = [](const WriterPtr&, const std::string&) {
    return AsyncResult<std::int64_t>::failed(
        std::make_exception_ptr(vardle::StateError("Vault changed before pack cleanup")));
  };
  // The replaced prunePacked is used by a controller made after it. The new controller starts
  // without maintenance and without a vault, so both are given to it again, while the dialog from
  // start() stays in use.
  make();
  controller->setMaintenance(maintenance);
  controller->openVaultAt(a);
  screen.showStorage();
  EXPECT_EQ(host.lastStatus(), l10n::tr(texts::kPruneFailed, {"Vault changed before pack cleanup"}));
  EXPECT_FALSE(host.isBusy);
}

// The loose files of the vault's transactions, relative to it.
std::set<std::string> looseFilesOf(const std::string& vault) {
  // Paths relative to the vault make the sets of two folders comparable, which the prune test uses
  // to match a backup against the vault it came from.
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(vault) / "revisions" / "loose"))
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), vault).string());
  return files;
}

// Opens the graph anew from the files on disk instead of asking the lifecycle's session, so a
// comparison shows what a later opening would find.
std::shared_ptr<vardle::VaultGraph> graphOf(const std::string& vault) {
  return vardle::vault_graph::open(vault, {.fileSystem = vardle::FileSystem::posix()});
}

// Over five hundred packed loose transactions really go: after a verified
// backup that still holds every one of them, only the packed files are
// removed, the loose ones written after the pack stay, and the vault reopens
// with the same transactions.
// A few seconds of real files under the sanitizers: a CTest test of its own.
class HistoryPruneTest : public HistoryStorageTest {};

TEST_F(HistoryPruneTest, RemovingPackedLooseFilesKeepsTheUnpackedOnesAndTheVaultReopensEqual) {
  // 50 documents of ten transactions each, as editing writes them, packed;
  // then one more commit.
  constexpr int kPacked = 500;
  constexpr int kAfterPack = 1;
  // 500 / 10 gives 50 documents, and at ten transactions each these are the 500 that the bounds
  // below rely on. Changing one of these numbers means changing the others.
  vardle::testkit::writeEditedVault(a, kPacked / 10, 9, 4);
  {
    // The writer lives only in this block, so it is gone before start() opens the same vault. It
    // keeps its own folder below the device's.
    auto writer = vardle::VaultWriter::open(a, device() + "/author", vardle::testkit::realSources());
    const auto commit = [&](int i) {
      const std::string id = vardle::testkit::numberedId(2000 + i);
      const std::string block = vardle::testkit::numberedId(3000 + i);
      std::vector<vardle::Json> states{vardle::testkit::smallDocument(
          id, {block}, {vardle::testkit::paragraphBlock(block, "Absatz " + std::to_string(i))},
          "Notiz " + std::to_string(i))};
      writer.beginWrite().commitSnapshots(states, {}, "create_document");
    };
    // Packing must come before the last commit. That commit then stands only as a loose file, and
    // it is the one the cleanup has to leave alone.
    ASSERT_TRUE(writer.beginWrite().packLooseTransactions());
    for (int i = 0; i < kAfterPack; ++i)
      commit(i);
  }
  const std::set<std::string> looseBefore = looseFilesOf(a);
  // A lower bound of 501, which leaves room for transactions that making the vault may have
  // written itself. The exact set is kept for the comparisons after the cleanup.
  ASSERT_GE(looseBefore.size(), std::size_t{kPacked + kAfterPack});
  const auto graphBefore = graphOf(a);

  auto& screen = start();
  fs::create_directories(root / "backups");
  picked = (root / "backups").string();
  reply = StorageAnswer{.action = "prune", .retentionDays = 30};
  screen.showStorage();

  const std::vector<std::string> backups = namesIn(root / "backups");
  ASSERT_EQ(backups.size(), 1u) << host.lastStatus();
  const std::string backup = (root / "backups" / backups.front()).string();
  EXPECT_NO_THROW(vardle::vault_backup::verifyVaultBackup(backup, vardle::testkit::realSources()));
  EXPECT_EQ(looseFilesOf(backup), looseBefore) << "the backup was made before anything went";

  const std::set<std::string> looseAfter = looseFilesOf(a);
  const std::size_t removed = looseBefore.size() - looseAfter.size();
  EXPECT_GE(removed, std::size_t{kPacked});
  EXPECT_EQ(host.lastStatus(),
            l10n::tr(texts::kPruned, {static_cast<std::int64_t>(removed), backups.front()}));
  EXPECT_EQ(looseAfter.size(), std::size_t{kAfterPack}) << "the files written after the pack stay";
  // The count alone would also fit if a file had been replaced by another. Together with this
  // check it proves that what is left was there before.
  for (const std::string& file : looseAfter)
    EXPECT_TRUE(looseBefore.contains(file)) << file;

  const auto graphAfter = graphOf(a);
  EXPECT_TRUE(vardle::vault_backup::sameGraph(*graphBefore, *graphAfter));
  EXPECT_EQ(graphAfter->issues().size(), 0u);
  EXPECT_EQ(graphAfter->currentDocumentHeads().keys(), graphBefore->currentDocumentHeads().keys());
}

TEST_F(HistoryStorageTest, ShorteningTheHistoryWritesANewVaultAndRemovesOnlyTheScratchFolder) {
  auto& screen = start();
  fs::create_directories(root / "backups");
  fs::create_directories(root / "place");
  // The folders are taken in the order the operation asks for them: first where the backup goes,
  // then where the new vault goes. Exchanging them would fail the name checks below.
  pickQueue = {(root / "backups").string(), (root / "place").string()};
  answers = {true, false};  // start; then "Später"
  reply = StorageAnswer{.action = "compact", .retentionDays = std::nullopt};
  screen.showStorage();
  EXPECT_EQ(confirmKeys, (std::vector<std::string>{"compact", "compact-done"}));
  const auto made = namesIn(root / "place");
  ASSERT_EQ(made.size(), 1u) << host.lastStatus();
  EXPECT_TRUE(made[0].starts_with("Qavro-kompakt-"));
  const auto backups = namesIn(root / "backups");
  ASSERT_EQ(backups.size(), 1u);
  // "Qavro-kompakt-" has 14 characters and the start of the backup's name has 16. Cutting both off
  // leaves the part that ties a backup to the vault made with it.
  EXPECT_EQ(backups[0].substr(16), made[0].substr(14)) << "one suffix for both";
  ASSERT_EQ(scratches.size(), 1u);
  EXPECT_EQ(fs::path(scratches[0]).parent_path(), fs::path(device()));
  EXPECT_TRUE(fs::path(scratches[0]).filename().string().starts_with("compaction-"));
  EXPECT_FALSE(fs::exists(scratches[0])) << "the scratch folder is removed";
  EXPECT_EQ(host.current->directory(), a) << "after Später the old vault stays open";
  EXPECT_TRUE(std::count(host.logs.begin(), host.logs.end(), "compact_vault/ok"));
  EXPECT_FALSE(host.isBusy);
}

TEST_F(HistoryStorageTest, ACompactionRefusedForConflictsOrCancelledKeepsTheBackupAndRemovesTheScratch) {
  auto& screen = start();
  fs::create_directories(root / "backups");
  fs::create_directories(root / "place");
  // The type and text of this error are what the store uses for open conflicts. The lifecycle has
  // to recognise it and show the conflict sentence instead of the general failure.
  compactFailure = std::make_exception_ptr(vardle::FormatError(texts::kResolveConflictsFirst));
  pickQueue = {(root / "backups").string(), (root / "place").string()};
  answers = {true};
  reply = StorageAnswer{.action = "compact"};
  screen.showStorage();
  EXPECT_EQ(host.lastStatus(), l10n::tr(texts::kCompactConflicts));
  EXPECT_EQ(namesIn(root / "backups").size(), 1u) << "the backup is kept";
  EXPECT_TRUE(namesIn(root / "place").empty());
  EXPECT_TRUE(std::count(host.logs.begin(), host.logs.end(), "compact_vault/failed"));

  // Cancelled during its backup: the failure sentence, no cancel marker left.
  compactFailure = nullptr;
  // Cancels from inside the backup, so the operation is already running when the request arrives.
  // The queues are filled again afterwards because the first round used them up.
  onBackup = [&](const vardle::CancelToken&) { controller->cancelOperation(); };
  pickQueue = {(root / "backups").string(), (root / "place").string()};
  answers = {true};
  screen.showStorage();
  // With an empty detail the translated sentence becomes the expected beginning, so the check does
  // not depend on the wording of the reason.
  EXPECT_TRUE(host.lastStatus().starts_with(l10n::tr(texts::kCompactFailed, {""}))) << host.lastStatus();
  EXPECT_EQ(namesIn(root / "backups").size(), 1u) << "the cancelled backup wrote nothing";
  EXPECT_TRUE(namesIn(device() + "/cancel").empty());
  EXPECT_FALSE(host.isBusy);
  for (const std::string& name : namesIn(device()))
    EXPECT_FALSE(name.starts_with("compaction-")) << name;
}

// Of the four entries in the device folder two match, the real scratch folder and the link, hence
// the 2. "compactionless" lacks the dash after the word and "restore-1a2b3c4d" has another prefix,
// so both must stay.
TEST_F(HistoryStorageTest, ScratchFoldersLeftByACrashGoAtStartUpAndNothingOutsideTheDeviceFolder) {
  const fs::path dev = device();
  fs::create_directories(dev / "compaction-1a2b3c4d" / "documents");
  std::ofstream(dev / "compaction-1a2b3c4d" / "documents" / "x.json") << "{}";
  fs::create_directories(dev / "compactionless");
  fs::create_directories(dev / "restore-1a2b3c4d");
  fs::create_directories(root / "outside");
  std::ofstream(root / "outside" / "keep.txt") << "keep";
  fs::create_directory_symlink(root / "outside", dev / "compaction-link");
  EXPECT_EQ(removeLeftCompactionScratch(dev.string()), 2);
  EXPECT_FALSE(fs::exists(dev / "compaction-1a2b3c4d"));
  // symlink_status looks at the link itself. A plain exists() follows it and would also report a
  // link as gone when only its target was missing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dev / "compaction-link")));
  EXPECT_TRUE(fs::exists(root / "outside" / "keep.txt")) << "a link's target is never touched";
  EXPECT_TRUE(fs::exists(dev / "compactionless"));
  EXPECT_TRUE(fs::exists(dev / "restore-1a2b3c4d"));
  // A device folder that does not exist yet counts as nothing to remove and must not throw.
  EXPECT_EQ(removeLeftCompactionScratch((root / "missing").string()), 0);
}

// Bench mode types into the vault it runs on: it works only on a copy that
// holds the bench script's marker, and tells any other vault so.
TEST_F(LifecycleTest, BenchModeIsReadyOnlyOnABenchCopyAndLeavesAnyOtherVaultAlone) {
  const auto folder = makeVault("bench");
  {
    auto writer = vardle::VaultWriter::open(folder, device() + "/author", vardle::testkit::realSources());
    const std::string id = vardle::testkit::numberedId(901);
    const std::string block = vardle::testkit::numberedId(902);
    std::vector<vardle::Json> states{vardle::testkit::smallDocument(
        id, {block}, {vardle::testkit::paragraphBlock(block, "Text")}, "Notiz")};
    writer.beginWrite().commitSnapshots(states, {}, "create_document");
  }
  ui::ManualTimeSource timers;
  // Installed before the run starts, so its waiting depends on advance() and not on real time.
  // Being declared after the clock, it is taken out again before the clock is destroyed.
  ui::ScopedTimeSource installed(timers);
  std::vector<std::string> lines;
  services.benchLine = [&](const std::string& line) { lines.push_back(line); };
  services.benchVault = [](const std::string& vault) {
    return fs::exists(fs::path(vault) / ".qavro-bench-vault");
  };
  auto& lifecycle = make();
  const auto waiting = lifecycle.runBench("start");
  timers.advance(std::chrono::seconds(2));
  EXPECT_TRUE(lines.empty()) << "no vault yet: it waits and writes nothing";
  EXPECT_FALSE(waiting.ready());
  lifecycle.openVaultAt(folder);
  const auto before = namesIn(folder);
  timers.advance(std::chrono::milliseconds(10));
  ASSERT_TRUE(waiting.ready());
  EXPECT_EQ(lines, (std::vector<std::string>{"VD_BENCH error not-a-bench-vault"}));
  EXPECT_EQ(namesIn(folder), before) << "nothing touched";

  lines.clear();
  // The marker is added while the vault is already open, and the second run accepts it. The check
  // is thus made for each run and not once at opening.
  std::ofstream(fs::path(folder) / ".qavro-bench-vault") << "bench copy\n";
  const auto ready = lifecycle.runBench("start");
  timers.advance(std::chrono::milliseconds(10));
  ASSERT_TRUE(ready.ready());
  EXPECT_EQ(lines, (std::vector<std::string>{"VD_BENCH ready"}));
}

}  // namespace
}  // namespace qavro::lifecycle::testing
