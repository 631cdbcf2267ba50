// Cleaning this device's data of the open vault over a real device store:
// the size texts, the order (the index stops before anything is deleted and
// is scheduled again whatever happened), the drafts only when ticked, and
// the kept copies measured where the review of hand-edited files keeps them.

#include "desktop_lifecycle/local_data_cleaning.h"

#include <fstream>

#include "lifecycle_fixture.h"

namespace qavro::lifecycle::testing {
namespace {

TEST(CleanupSize, KilobytesRoundUpAndMegabytesTakeOneDecimal) {
  // Below 1048576 bytes the size is given in whole kilobytes, rounded up: 1025 / 1024 is just over
  // 1 and gives 2 KB. That is why 1048575 shows as 1024 KB, while one byte more switches to
  // megabytes, where 1572864 / 1048576 gives 1.5.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 KB"},          {1, "1 KB"},         {1024, "1 KB"},      {1025, "2 KB"},
      {1048575, "1024 KB"}, {1048576, "1.0 MB"}, {1572864, "1.5 MB"},
  };
  for (const auto& [bytes, text] : cases)
    EXPECT_EQ(cleanupSize(bytes), text) << bytes;
}

class LocalDataCleaningTest : public LifecycleTest {
 protected:
  void SetUp() override {
    // The base comes first because makeVault and make() need its folders and services.
    LifecycleTest::SetUp();
    a = makeVault("a");
    make().openVaultAt(a);
    // A fatal failure here also skips the test body, which would otherwise read a null session
    // just like the next line.
    ASSERT_TRUE(host.current);
    vaultId = host.current->contents().graph->vaultId();
    // The data home lies under `root`, so the store never touches the user's real data and
    // TearDown removes what it wrote.
    store = std::make_shared<device::LocalDeviceStore>(
        device::DeviceStoreSeams{.environment = {{"XDG_DATA_HOME", (root / "xdg").string()}}});
    state = store->vaultState(vaultId, a);
    fs::create_directories(fs::path(state) / "recovery");
    fs::create_directories(fs::path(state) / "graph-cache");
    // The unnamed stream closes at the end of the statement, so the full size is on disk when it
    // is measured. These 3000 bytes and the 2 of opened-documents.json are the rebuildable part.
    std::ofstream(fs::path(state) / "graph-cache" / "g.bin") << std::string(3000, 'g');
    std::ofstream(fs::path(state) / "opened-documents.json") << "{}";
    std::ofstream(fs::path(state) / "recovery" / "draft.json") << "{\"draft\":1}";
    // Found by vault id alone, unlike `state`, which also depends on the folder.
    kept = store->mirrorEditBackups(vaultId);
    fs::create_directories(kept);
    std::ofstream(fs::path(kept) / "note.json.20261219T100000Z.bak") << std::string(2048, 'k');
  }
  // Inspecting and cleaning work on the real store, while the question, the save and the index
  // steps are scripted. The lambdas read `choice` and cleanFails when called, so each run can set
  // them anew.
  LocalDataCleaningSources sources() {
    return {
        .session = [this] { return host.current; },
        .shown = [] { return true; },
        .busy = [this] { return host.isBusy; },
        .saveAll = [] { return AsyncResult<bool>::completed(true); },
        .status = [this](const std::string& text) { host.status(text); },
        .describe = [this](const std::exception_ptr& failure) { return host.describeError(failure); },
        .localState = [this](const std::string& id,
                             const std::string& folder) { return store->vaultState(id, folder); },
        .inspect = [this](const std::string& id,
                          const std::string& folder) { return device::inspectLocalData(*store, id, folder); },
        .ask =
            [this](const device::LocalDataReport& report) {
              reports.push_back(report);
              return AsyncResult<std::optional<bool>>::completed(choice);
            },
        .stopIndex =
            [this] {
              steps.push_back("stop-index");
              return AsyncResult<void>::completed();
            },
        .clean =
            [this](const std::string& id, const std::string& folder, bool drafts) {
              steps.push_back(drafts ? "clean-all" : "clean");
              // Thrown after the step is recorded and before anything is deleted, so a failed run
              // still shows "clean" in `steps`.
              if (cleanFails) throw vardle::StateError("file in use");
              device::cleanLocalData(*store, id, folder, drafts);
            },
        .scheduleIndex = [this] { steps.push_back("schedule-index"); },
    };
  }
  std::string a, vaultId, state, kept;
  std::shared_ptr<device::LocalDeviceStore> store;
  std::vector<device::LocalDataReport> reports;
  // Three answers: empty cancels, false cleans but keeps the drafts, true deletes them as well.
  std::optional<bool> choice;
  bool cleanFails = false;
};

TEST_F(LocalDataCleaningTest, CancelledTickedUntickedAndFailedCleanings) {
  // Opening the vault in SetUp already recorded steps, which would hide whether a cancelled
  // cleaning did anything.
  steps.clear();
  cleanLocalAppData(sources());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].recoveryDrafts, 1);
  EXPECT_EQ(reports[0].mirrorEditBytes, 2048) << "the kept copies of the device folder's mirror-edits";
  // 3000 + 2 bytes were written in SetUp; the comparison is a lower bound, so other rebuildable
  // files may add to it.
  EXPECT_GE(reports[0].rebuildableBytes, 3002);
  EXPECT_TRUE(steps.empty()) << "Abbrechen deletes nothing";
  EXPECT_TRUE(fs::exists(fs::path(state) / "opened-documents.json"));

  // The runs share one folder and build on each other: this one removes the index data and must
  // leave the draft and the kept copy for the last run to delete.
  choice = false;
  cleanLocalAppData(sources());
  EXPECT_EQ(steps, (std::vector<std::string>{"stop-index", "clean", "schedule-index"}));
  EXPECT_FALSE(fs::exists(fs::path(state) / "opened-documents.json"));
  EXPECT_FALSE(fs::exists(fs::path(state) / "graph-cache"));
  EXPECT_TRUE(fs::exists(fs::path(state) / "recovery" / "draft.json")) << "drafts stay unticked";
  EXPECT_EQ(fs::file_size(fs::path(kept) / "note.json.20261219T100000Z.bak"), 2048u);
  EXPECT_EQ(host.lastStatus(),
            "Index und Zwischenspeicher bereinigt; Entwürfe bleiben erhalten. Der Index wird neu aufgebaut.");

  steps.clear();
  // The files are gone by now, so this shows that cleaning without anything to delete goes through
  // the same three steps.
  cleanLocalAppData(sources());
  EXPECT_EQ(steps, (std::vector<std::string>{"stop-index", "clean", "schedule-index"})) << "twice in a row";

  steps.clear();
  // The index was stopped before the failure, so it must be scheduled again or it would stay off
  // after a failed cleaning.
  cleanFails = true;
  cleanLocalAppData(sources());
  EXPECT_EQ(steps, (std::vector<std::string>{"stop-index", "clean", "schedule-index"})) << "scheduled anyway";
  EXPECT_EQ(host.lastStatus(), "Bereinigen fehlgeschlagen: file in use");

  cleanFails = false;
  // The ticked run removes the whole recovery folder and the kept copies, and its status text says
  // so.
  choice = true;
  cleanLocalAppData(sources());
  EXPECT_FALSE(fs::exists(fs::path(state) / "recovery"));
  EXPECT_FALSE(fs::exists(kept)) << "ticked: the kept copies go too";
  EXPECT_EQ(host.lastStatus(),
            "Lokale Daten bereinigt, einschließlich der Entwürfe. Der Index wird neu aufgebaut.");
  EXPECT_TRUE(fs::exists(a + "/vault.json") || !fs::is_empty(a)) << "the vault folder is untouched";
}

}  // namespace
}  // namespace qavro::lifecycle::testing
