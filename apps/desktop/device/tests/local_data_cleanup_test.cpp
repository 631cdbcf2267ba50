/*
 * Checks the measuring and cleaning of what a vault leaves on the device, and the formatting of
 * byte counts. The fixture builds a store over a scratch home and fills it with files of known
 * sizes, some in the vault's device folder and some in folders under the store's base.
 * inspectLocalData must find them by kind, and cleanLocalData must remove the rebuildable ones,
 * drafts only on request. Further tests cover links and folders that must be refused.
 */
#include "desktop_device/local_data_cleanup.h"

#include <filesystem>

#include "device_test_support.h"
#include "vardle_domain/errors.h"

namespace qavro::device {
namespace {

using test::present;
using test::writeFile;
namespace fs = std::filesystem;

constexpr std::string_view kVaultId = "3f2b8c1e-9d4a-4b6e-8f00-1a2b3c4d5e6f";

// The base class is built first, so store exists when device and base are asked from it.
struct CleanupFixture : test::DeviceFixture {
  test::ScratchDirectory vault;
  std::string device = store.vaultState(kVaultId, vault.path());
  std::string base = store.base();

  // Every kind of entry, with sizes that identify it in the totals.
  void fill() {
    // The rebuildable sizes use different decimal places and add up to 51234, so a wrong total
    // shows which file was missed or counted twice.
    writeFile(device + "/search.sqlite", std::string(1000, 's'));
    writeFile(device + "/search.next.sqlite-wal", std::string(200, 'w'));
    writeFile(device + "/graph-cache/verified-transactions.json", std::string(30, 'g'));
    writeFile(device + "/opened-documents.json", std::string(4, 'o'));
    writeFile(base + "/print/preview.pdf", std::string(50000, 'p'));
    writeFile(device + "/recovery/doc/1.json", std::string(7, 'r'));
    writeFile(device + "/recovery/doc/2.json", std::string(8, 'r'));
    writeFile(device + "/recovery/doc/notes.txt", std::string(9, 'r'));
    writeFile(base + "/mirror-edits/" + std::string(kVaultId) + "/a.md", std::string(600, 'm'));
    // This file and the four after it belong to no measured kind, and cleaning must leave them in
    // place.
    writeFile(device + "/replica.json", "{}");
    writeFile(device + "/writer.lock", "");
    writeFile(device + "/backup-schedule.json", "{}");
    writeFile(device + "/format-migration/journal.json", "{}");
    writeFile(device + "/vectors.sqlite", "v");
  }
};

TEST(LocalDataCleanup, EmptyFolderReportsZeros) {
  CleanupFixture f;
  EXPECT_EQ(inspectLocalData(f.store, kVaultId, f.device), LocalDataReport{});
}

TEST(LocalDataCleanup, MeasuresEachKindWhereItLives) {
  CleanupFixture f;
  f.fill();
  // A link in the recovery folder is neither followed nor counted.
  fs::create_symlink(f.base + "/print/preview.pdf", f.device + "/recovery/link.json");
  const LocalDataReport report = inspectLocalData(f.store, kVaultId, f.device);
  EXPECT_EQ(report.rebuildableBytes, 1000 + 200 + 30 + 4 + 50000);
  // Drafts are the two .json files, but the bytes include notes.txt: 7 + 8 + 9 = 24. Counting the
  // link would add a third draft.
  EXPECT_EQ(report.recoveryDrafts, 2);
  EXPECT_EQ(report.recoveryBytes, 7 + 8 + 9);
  EXPECT_EQ(report.mirrorEditBytes, 600);
}

TEST(LocalDataCleanup, CleaningKeepsDraftsUnlessAskedAndNeverTouchesTheWriter) {
  for (const bool includeDrafts : {false, true}) {
    CleanupFixture f;
    f.fill();
    cleanLocalData(f.store, kVaultId, f.device, includeDrafts);
    EXPECT_FALSE(present(f.device + "/search.sqlite"));
    EXPECT_FALSE(present(f.device + "/graph-cache"));
    EXPECT_FALSE(present(f.base + "/print"));
    // One switch governs both the recovery folder and the mirror edits, since both hold the user's
    // own unsaved changes.
    EXPECT_EQ(present(f.device + "/recovery"), !includeDrafts);
    EXPECT_EQ(present(f.base + "/mirror-edits/" + std::string(kVaultId)), !includeDrafts);
    for (const char* kept : {"/replica.json", "/writer.lock", "/backup-schedule.json",
                             "/format-migration/journal.json", "/vectors.sqlite"})
      EXPECT_TRUE(present(f.device + kept)) << kept;
    const LocalDataReport after = inspectLocalData(f.store, kVaultId, f.device);
    EXPECT_EQ(after.rebuildableBytes, 0);
    EXPECT_EQ(after.recoveryDrafts, includeDrafts ? 0 : 2);
  }
}

TEST(LocalDataCleanup, LinksAreRemovedNeverFollowed) {
  CleanupFixture f;
  test::ScratchDirectory outside;
  writeFile(outside / "keep/me.txt", "precious");
  fs::create_directories(f.device);
  // Cleaning removes graph-cache, here a link to a folder elsewhere. Deleting through the link
  // would destroy me.txt.
  fs::create_directory_symlink(outside / "keep", f.device + "/graph-cache");
  cleanLocalData(f.store, kVaultId, f.device, true);
  EXPECT_EQ(test::readFile(outside / "keep/me.txt"), "precious");
}

TEST(LocalDataCleanup, RefusesFoldersOutsideTheDeviceStore) {
  CleanupFixture f;
  test::ScratchDirectory outside;
  writeFile(outside / "search.sqlite", "not ours");
  // The base and its vaults folder are refused, as only a folder below vaults is accepted. The
  // path with ".." begins correctly but leads out again, and "/vaultsX/y" would pass a plain
  // comparison of the first characters.
  for (const std::string& folder : std::vector<std::string>{
           outside.path(), f.base, f.base + "/vaults", f.base + "/vaults/../../x", f.base + "/vaultsX/y"}) {
    test::expectFailure<vardle::ArgumentError>([&] { cleanLocalData(f.store, kVaultId, folder, true); },
                                               "Path outside the per-device folder");
  }
  // The folder is valid here, so the error can only come from the id, which must not act as a path
  // either.
  test::expectFailure<vardle::ArgumentError>([&] { inspectLocalData(f.store, "../x", f.device); },
                                             "Invalid vault id");
  EXPECT_TRUE(present(outside / "search.sqlite"));
}

TEST(FormatBytes, UnitsRoundingAndTheLanguagesSeparator) {
  struct Case {
    std::int64_t bytes;
    const char* german;
    const char* english;
  };
  // Below 10 a unit shows one decimal, from 10 on none, and plain bytes never do: 1536 / 1024
  // gives 1.5, while 10240 gives 10. TB is the largest unit, so 2048 TB is not converted further.
  const Case cases[] = {
      {0, "0 B", "0 B"},
      {1023, "1023 B", "1023 B"},
      {1024, "1,0 KB", "1.0 KB"},
      {1536, "1,5 KB", "1.5 KB"},
      {10240, "10 KB", "10 KB"},
      {1048576, "1,0 MB", "1.0 MB"},
      {std::int64_t{5} << 40, "5,0 TB", "5.0 TB"},
      {std::int64_t{2048} << 40, "2048 TB", "2048 TB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatBytes(c.bytes, InterfaceLanguage::german), c.german) << c.bytes;
    EXPECT_EQ(formatBytes(c.bytes, InterfaceLanguage::english), c.english) << c.bytes;
  }
}

}  // namespace
}  // namespace qavro::device
