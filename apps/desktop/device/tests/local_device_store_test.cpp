/*
 * Checks where the device store puts its files, which of those paths it creates on request, which
 * ids and names it refuses, and how the verified-transactions cache is seeded. The stores get
 * their environment through a seam or a fixture and work below scratch folders, so the expected
 * paths can be spelled out in full. The base folder is resolved from that environment first, and
 * the other paths are built on it. Vault-specific folders also carry a hash of the vault's real
 * path, so two spellings of one folder must end at one place.
 */
#include "desktop_device/local_device_store.h"

#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "device_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/errors.h"

namespace qavro::device {
namespace {

using test::DeviceFixture;
using test::expectFailure;
using test::ScratchDirectory;
namespace fs = std::filesystem;

constexpr std::string_view kStoreVaultId = "3f2b8c1e-9d4a-4b6e-8f00-1a2b3c4d5e6f";

// The mask keeps the permission, set-id and sticky bits and drops the file type, so a comparison
// with 0700 is exact. A failed stat is reported with its path and leaves the zeroed mode behind.
unsigned modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(LocalDeviceStoreBase, FollowsXdgDataHomeThenHome) {
  ScratchDirectory home;
  struct Case {
    EnvironmentVariables environment;
    std::string expected;  // relative to the scratch folder
  };
  // An empty or relative XDG_DATA_HOME counts as unset and falls back to .local/share below HOME.
  // An absolute one is taken, and HOME then plays no part in the result.
  const std::vector<Case> cases = {
      {{{"HOME", home.path()}}, ".local/share/Qavro"},
      {{{"HOME", home.path()}, {"XDG_DATA_HOME", home / "data"}}, "data/Qavro"},
      {{{"HOME", home.path()}, {"XDG_DATA_HOME", ""}}, ".local/share/Qavro"},
      {{{"HOME", home.path()}, {"XDG_DATA_HOME", "relative/data"}}, ".local/share/Qavro"},
  };
  for (const auto& c : cases) {
    LocalDeviceStore store(DeviceStoreSeams{c.environment});
    EXPECT_EQ(store.base(), home / c.expected);
    // A successful stat also shows that asking for the base creates the folder, open to its owner
    // and nobody else.
    EXPECT_EQ(modeOf(store.base()), 0700u);
  }
}

TEST(LocalDeviceStoreBase, NoHomeFailsEveryCallTheSameWay) {
  LocalDeviceStore store(DeviceStoreSeams{{}});
  // The second round shows that the failed first resolution isn't remembered as an empty base: the
  // error and its text stay the same, also for a path derived from the base.
  for (int i = 0; i < 2; ++i) {
    expectFailure<vardle::FileSystemError>([&] { store.base(); }, "Local application data is unavailable");
    expectFailure<vardle::FileSystemError>([&] { store.preferencesFile(); },
                                           "Local application data is unavailable");
  }
}

TEST(LocalDeviceStoreBase, ConcurrentFirstRequestsShareOneResolution) {
  DeviceFixture f;
  // Sized before the threads start, so each thread writes to its own element and the vector never
  // reallocates. The joins below come before the reads, so no lock is needed.
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = f.store.base(); });
  for (auto& thread : threads)
    thread.join();
  for (const auto& base : seen)
    EXPECT_EQ(base, f.home / ".local/share/Qavro");
}

TEST(LocalDeviceStorePaths, TableOfPathsAndWhatTheyCreate) {
  DeviceFixture f;
  const std::string base = f.home / ".local/share/Qavro";
  ScratchDirectory vault;
  // Taken from the function under use, because the scratch path differs from run to run. The hash
  // itself is pinned by the test with the fixed path further down.
  const std::string hash = vaultPathHash(vault.path());

  struct Row {
    std::string path;
    std::string expected;
    bool created;
  };
  // The whole table is built before the loop looks at the disk. A row marked false therefore stays
  // absent even after the calls in the later rows, and the last three rows are the ones whose
  // folders exist as soon as their path is asked for.
  const std::vector<Row> rows = {
      {f.store.preferencesFile(), base + "/app-preferences.json", false},
      {f.store.recentVaultsFile(), base + "/recent-vaults.json", false},
      {f.store.shortcutsFile(), base + "/shortcuts.json", false},
      {f.store.jobsFile(), base + "/jobs.json", false},
      {f.store.gettingStartedChoiceFile(), base + "/getting-started-seen", false},
      {f.store.logs(), base + "/logs", false},
      {f.store.vaultState(kStoreVaultId, vault.path()),
       base + "/vaults/" + std::string(kStoreVaultId) + "-" + hash, false},
      {f.store.graphCacheFor(vault.path()), base + "/graph-cache/" + hash, false},
      {f.store.mirrorEditBackups(kStoreVaultId), base + "/mirror-edits/" + std::string(kStoreVaultId), false},
      {f.store.scratch("restore", kStoreVaultId), base + "/restore-" + std::string(kStoreVaultId), false},
      {f.store.openedAttachmentPath(std::string(64, 'a'), "Bericht.pdf"),
       base + "/opened-attachments/" + std::string(64, 'a') + "/Bericht.pdf", false},
      {f.store.cancelMarkers(), base + "/cancel", true},
      {f.store.shareStaging(), base + "/share", true},
      {f.store.printPreviews(), base + "/print", true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.path, row.expected);
    EXPECT_EQ(test::present(row.path), row.created) << row.path;
  }
  EXPECT_EQ(modeOf(base + "/share"), 0700u);
  EXPECT_EQ(modeOf(base + "/print"), 0700u);
}

TEST(LocalDeviceStorePaths, PathHashIsTheRecordHashOfTheRealPath) {
  const std::string path = "/home/anna/Tresor \"A\"";
  // The digest covers the path as a JSON string, not its raw bytes: quotes surround it and the
  // inner ones are escaped, so "A" goes in as \"A\". Hashing the bare path would give existing
  // vaults a different device folder.
  EXPECT_EQ(vaultPathHash(path), vardle::digest::sha256Hex("\"/home/anna/Tresor \\\"A\\\"\""));
}

TEST(LocalDeviceStorePaths, LinkedVaultFolderMapsToTheSameDeviceFolder) {
  DeviceFixture f;
  ScratchDirectory place;
  fs::create_directory(place / "vault");
  fs::create_directory_symlink(place / "vault", place / "link");
  // The link is resolved before hashing, so both spellings give one hash. Resolving needs the
  // folder to exist, which is why the missing one below throws instead of getting a path.
  EXPECT_EQ(f.store.vaultState(kStoreVaultId, place / "link"),
            f.store.vaultState(kStoreVaultId, place / "vault"));
  EXPECT_EQ(f.store.graphCacheFor(place / "link"), f.store.graphCacheFor(place / "vault"));
  EXPECT_THROW(f.store.vaultState(kStoreVaultId, place / "missing"), vardle::FileSystemError);
}

TEST(LocalDeviceStorePaths, CraftedIdsAndNamesAreRefused) {
  DeviceFixture f;
  ScratchDirectory vault;
  // The second id is the valid one in upper case, so the spelling has to match and not just the
  // UUID shape. The last begins with a complete valid id, which shows that the whole string is
  // checked and not a prefix.
  for (const std::string& id : std::vector<std::string>{"../../..", "3F2B8C1E-9D4A-4B6E-8F00-1A2B3C4D5E6F",
                                                        "", "a/b", std::string(kStoreVaultId) + "/../x"}) {
    expectFailure<vardle::ArgumentError>([&] { f.store.vaultState(id, vault.path()); }, "Invalid vault id");
    expectFailure<vardle::ArgumentError>([&] { f.store.mirrorEditBackups(id); }, "Invalid vault id");
  }
  expectFailure<vardle::ArgumentError>([&] { f.store.openedAttachmentPath("../x", "a.pdf"); },
                                       "Invalid asset hash");
  // The explicit length 3 keeps the NUL byte inside the last name; built from the bare literal,
  // the string would end after "a" and be an ordinary name.
  for (const std::string& name :
       std::vector<std::string>{"", ".", "..", "../a.pdf", "a/b.pdf", std::string("a\0b", 3)}) {
    expectFailure<vardle::ArgumentError>([&] { f.store.openedAttachmentPath(std::string(64, 'b'), name); },
                                         "Invalid file name");
  }
  expectFailure<vardle::ArgumentError>([&] { f.store.scratch("../new", kStoreVaultId); },
                                       "Invalid file name");
  // Here the second argument is checked as a file name, not as a vault id, hence the different
  // message from vaultState for a bad id.
  expectFailure<vardle::ArgumentError>([&] { f.store.scratch("new", "x/.."); }, "Invalid file name");
}

TEST(SeedWriterCache, CopiesOnlyIntoAnEmptyPlace) {
  ScratchDirectory dir;
  const std::string graphCache = dir / "graph-cache/abc";
  const std::string device = dir / "vaults/v";
  const std::string destination = device + "/graph-cache/verified-transactions.bin";

  seedWriterCache(graphCache, device);  // no source: nothing happens
  EXPECT_FALSE(test::present(device));

  test::writeFile(graphCache + "/verified-transactions.bin", "first");
  seedWriterCache(graphCache, device);
  EXPECT_EQ(test::readFile(destination), "first");
  EXPECT_FALSE(test::present(destination + ".seed.tmp"));

  // A cache already in place wins over a newer source: the second call must leave "first"
  // untouched, or it would overwrite what the vault's own folder has gathered since.
  test::writeFile(graphCache + "/verified-transactions.bin", "newer");
  seedWriterCache(graphCache, device);
  EXPECT_EQ(test::readFile(destination), "first");
}

TEST(SeedWriterCache, SwallowsFileSystemFailures) {
  ScratchDirectory dir;
  test::writeFile(dir / "cache/verified-transactions.bin", "x");
  // A plain file at the folder's path makes it impossible to create anything below it. Seeding is
  // optional, so this failure must not reach the caller.
  test::writeFile(dir / "device", "a file where the folder should be");
  EXPECT_NO_THROW(seedWriterCache(dir / "cache", dir / "device"));
}

}  // namespace
}  // namespace qavro::device
