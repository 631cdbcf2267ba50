/*
 * Exercises creating, verifying, restoring and pruning vault backups, and compacting a vault, on
 * real folders below a scratch directory. A fixture builds a small vault and an empty backups
 * folder; a test then runs one operation, often with damaged files or a wrapped file system passed
 * in through the operation's sources. Refusals are checked by their exact error text, so a changed
 * message breaks these tests. After a failure the tests also look at the disk: the target must be
 * absent where nothing may be published, and no hidden work folder may be left beside it. The kill
 * and refusal tests are tables of rows, each run on fresh folders so that no row sees another's
 * changes.
 */
#include "vardle_storage/maintenance/vault_backup.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "filesystem_test_support.h"
#include "graph_open_test_support.h"
#include "maintenance/maintenance_test_support.h"
#include "pack_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/ids.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/maintenance/vault_storage.h"
#include "vardle_storage/packs/revision_pack.h"
#include "vardle_storage/vault_layout.h"
#include "vardle_testkit/faulty_file_system.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/replica_writes.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/writer_sources.h"
#include "writer_test_support.h"

namespace vardle {
namespace {

namespace fs = std::filesystem;
using storage_test::entriesStartingWith;
using storage_test::failureOf;
using storage_test::filesBelow;
using storage_test::fileText;
using storage_test::ScratchDirectory;
using storage_test::transactionHashes;

// A small vault with documents, an asset and a leftover staging file, in
// "<scratch>/vault"; backups go to "<scratch>/backups".
struct BackupFixture {
  // The default initialiser of `backups` has already run when this body starts, so the path is set
  // but the folder exists only after the last statement. Tests rely on that folder being empty at
  // first: several of them compare it with an empty directory after a failure.
  BackupFixture() : vault(scratch / "vault", 3) {
    for (int d = 0; d < 3; ++d)
      vault.commit({testkit::snapshotRevision(vault.newDocument(3), {}, vault.author())}, "create_document");
    std::ofstream(scratch / "photo.jpg") << "picture bytes";
    vault_asset::importVaultAsset(*FileSystem::posix(), vault.directory(), scratch / "photo.jpg");
    // Makes the vault's own file listing differ from what a backup should hold. Without a file
    // here, the tests that filter out "staging/" would pass even if staging were copied.
    std::ofstream(vault.directory() + "/staging/leftover.tmp") << "half written";
    fs::create_directory(backups);
  }
  // Only builds the path and creates nothing, because a backup demands a target that does not
  // exist yet. Tests that make two backups in one fixture must therefore pass different names.
  std::string target(const std::string& name = "Qavro-Sicherung-00000001") const {
    return backups + "/" + name;
  }
  // The null argument is the cancel token, so these backups cannot be cancelled. The result is the
  // path of the published folder, which equals `target(name)`.
  std::string backup(const std::string& name = "Qavro-Sicherung-00000001") const {
    return vault_backup::createVerifiedVaultBackup(vault.directory(), target(name), nullptr,
                                                   testkit::realSources());
  }

  // Must stay the first member: `vault` and `backups` are both built from it, and members are
  // initialised in declaration order. Destruction runs in reverse, so the scratch directory also
  // outlives the vault inside it.
  ScratchDirectory scratch;
  testkit::VaultFolder vault;
  std::string backups = scratch / "backups";
};

// The match is on plain text, so callers pass the trailing slash: "staging/" drops
// "staging/leftover.tmp" but would keep a file called "staging.json". The list is taken by value,
// which leaves the caller's copy whole.
std::vector<std::string> without(std::vector<std::string> paths, const std::string& prefix) {
  std::erase_if(paths, [&](const std::string& path) { return path.starts_with(prefix); });
  return paths;
}

// Parses the manifest, lets `change` edit it and writes it back in canonical form, the form a
// backup writes it in. A refusal afterwards is therefore due to the edited value and not to
// spacing or key order. The file is overwritten in place, so a caller that needs the old text must
// keep it.
void rewriteManifest(const std::string& backup, const std::function<void(JsonObject&)>& change) {
  Json manifest =
      strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), backup + "/backup-manifest.json");
  change(manifest.mutableObject());
  std::ofstream(backup + "/backup-manifest.json", std::ios::trunc) << canonical::canonicalJson(manifest);
}

// --- Create and verify ---------------------------------------------------------

TEST(VaultBackup, CopiesEveryVaultFileButStagingAndDeclaresEachInTheManifest) {
  BackupFixture f;
  const std::string backup = f.backup();
  EXPECT_EQ(backup, f.target());
  std::vector<std::string> expected = without(filesBelow(f.vault.directory()), "staging/");
  // The manifest is the one file a backup has beyond the vault's own. It is added at the end and
  // the list sorted again, since the comparison below is by position.
  expected.push_back("backup-manifest.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(filesBelow(backup), expected);
  for (const std::string& file : without(filesBelow(f.vault.directory()), "staging/"))
    EXPECT_EQ(fileText(backup + "/" + file), fileText(f.vault.directory() + "/" + file)) << file;

  const Json manifest =
      strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), backup + "/backup-manifest.json");
  // Reading the manifest and encoding it again must give the same bytes, which proves that it was
  // written in canonical form.
  EXPECT_EQ(fileText(backup + "/backup-manifest.json"), canonical::canonicalJson(manifest));
  EXPECT_EQ(manifest["formatId"].asString(), "vardle/backup");
  EXPECT_EQ(manifest["formatVersion"].asInt(), 1);
  EXPECT_EQ(manifest["vaultId"].asString(), f.vault.vaultId());
  // One less than the files on disk, because the manifest does not list itself. As an ASSERT it
  // also ends the test before the index below could reach into an empty list.
  ASSERT_EQ(manifest["files"].size(), expected.size() - 1);
  const Json& first = manifest["files"][0];
  // Expects the manifest's entries in the same sorted order as the listing. This works only while
  // some vault file sorts ahead of "backup-manifest.json"; otherwise `expected[0]` would be the
  // manifest, which has no entry.
  EXPECT_EQ(first["bytes"].asInt(), static_cast<std::int64_t>(fileText(backup + "/" + expected[0]).size()));
  EXPECT_EQ(first["sha256"].asString(), digest::sha256Hex(fileText(backup + "/" + expected[0])));

  EXPECT_NO_THROW(vault_backup::verifyVaultBackup(backup, testkit::realSources()));
  // The backup is assembled in a hidden folder next to the target, so a successful run must leave
  // no such folder behind.
  EXPECT_EQ(entriesStartingWith(f.backups, ".vault-backup-"), std::vector<std::string>{});
}

TEST(VaultBackup, RefusesTargetsThatExistOrLieInsideTheVault) {
  BackupFixture f;
  fs::create_directory(f.target("taken"));
  fs::create_directory_symlink(f.vault.directory(), f.scratch / "vault-link");
  // The cases are an existing folder, the vault itself, a new path in the vault, a new path that
  // reaches the vault through a link, and a path ending in a slash. The link case needs the
  // target's parent to be resolved, since its text does not start with the vault's path.
  const std::vector<std::string> targets = {f.target("taken"), f.vault.directory(),
                                            f.vault.directory() + "/inside", f.scratch / "vault-link/inside",
                                            f.vault.directory() + "/documents/"};
  for (const std::string& target : targets) {
    EXPECT_EQ(failureOf([&] {
                vault_backup::createVerifiedVaultBackup(f.vault.directory(), target, nullptr,
                                                        testkit::realSources());
              }),
              "Destination must be new and external")
        << target;
  }
  EXPECT_FALSE(fs::exists(f.vault.directory() + "/inside"));
  // Both places are searched because the hidden folder is made beside the target: for a target in
  // the vault that would be the vault itself.
  EXPECT_EQ(entriesStartingWith(f.vault.directory(), ".vault-backup-"), std::vector<std::string>{});
  EXPECT_EQ(entriesStartingWith(f.backups, ".vault-backup-"), std::vector<std::string>{});
}

TEST(VaultBackup, RefusesSourcesItCannotCopyFaithfully) {
  BackupFixture f;
  fs::create_directory_symlink(f.vault.directory(), f.scratch / "vault-link");
  // The link leads to a good vault, so the refusal is about the source path being a link and not
  // about what it points to.
  EXPECT_EQ(failureOf([&] {
              vault_backup::createVerifiedVaultBackup(f.scratch / "vault-link", f.target(), nullptr,
                                                      testkit::realSources());
            }),
            "Backup source is not a directory");

  // A vault file of this name would collide with the manifest that the backup adds. It has to be
  // removed again before the next step, or this refusal would hide the one about the damaged
  // transaction.
  std::ofstream(f.vault.directory() + "/backup-manifest.json") << "{}";
  EXPECT_EQ(failureOf([&] { f.backup(); }), "Backup manifest name is occupied");
  fs::remove(f.vault.directory() + "/backup-manifest.json");

  // A damaged transaction makes the graph incomplete.
  const Json tx = f.vault.commit({testkit::snapshotRevision(f.vault.newDocument(1), {}, f.vault.author())});
  testkit::flipByte(f.vault.transactionPath(tx), 20);
  EXPECT_EQ(failureOf([&] { f.backup(); }), "Vault is incomplete or has invalid files");
  EXPECT_FALSE(fs::exists(f.target()));
}

// Runs `act` with the temporary folder once the copied files are flushed.
class AfterCopyFlush final : public testkit::ForwardingFileSystem {
 public:
  explicit AfterCopyFlush(std::function<void(const std::string& copy)> act) : act_(std::move(act)) {}
  // Forwards first and acts second, so `act` meets a copy whose files are already written and
  // flushed. The directory it gets is the hidden folder, not the final target, which does not
  // exist at this point.
  void flushFileSystem(const std::string& directory) override {
    target().flushFileSystem(directory);
    act_(directory);
  }

 private:
  std::function<void(const std::string& copy)> act_;
};

// A change to the vault or the copy after the copy is found by reading both
// again, and is reported before anything the copy's graph shows (a damaged
// copied transaction also leaves that graph incomplete).
TEST(VaultBackup, AChangeAfterTheCopyIsFoundAndReportedBeforeTheCopysGraph) {
  struct Case {
    const char* name;
    // Chooses which side is damaged: the copy when true, the source vault when false. Both must
    // give the same error text.
    bool inCopy;
  };
  for (const Case& c : {Case{"vault changed", false}, Case{"copy damaged", true}}) {
    SCOPED_TRACE(c.name);
    BackupFixture f;
    const Json tx = f.vault.commit({testkit::snapshotRevision(f.vault.newDocument(1), {}, f.vault.author())});
    // Taken relative to the vault so that one suffix names the same transaction on either side,
    // under the vault's folder or under the hidden folder handed to the callback.
    const std::string relative = fs::relative(f.vault.transactionPath(tx), f.vault.directory()).string();
    auto files = std::make_shared<AfterCopyFlush>([&](const std::string& copy) {
      testkit::flipByte((c.inCopy ? copy : f.vault.directory()) + "/" + relative, 20);
    });
    EXPECT_EQ(failureOf([&] {
                vault_backup::createVerifiedVaultBackup(f.vault.directory(), f.target(), nullptr,
                                                        storage_test::sourcesWith(files));
              }),
              "Vault changed during backup copy");
    // A default-made iterator is the end iterator, so the two are equal only if the folder is
    // empty. That rules out the target and a leftover hidden folder in one check.
    EXPECT_EQ(fs::directory_iterator(f.backups), fs::directory_iterator());
  }
}

// Sync clients leave links and sockets behind; a backup names the entry.
TEST(VaultBackup, ANonRegularEntryAnywhereFailsTheBackupAndNamesIt) {
  BackupFixture f;
  // Binding creates the entry in the file system, and closing the descriptor does not remove it,
  // so a socket file stays at `path` for the backup to meet.
  const auto makeSocket = [](const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // `sun_path` has a fixed size and the structure starts zeroed. Requiring the path to be
    // strictly shorter keeps at least one zero byte after it as the terminator; a longer path
    // would overrun the array in the copy below.
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
  };
  struct Case {
    std::string relative;
    std::function<void(const std::string&)> make;
  };
  // The second case shows that staging is still inspected although it is not copied: a link there
  // fails the backup just as one among the documents does. The third puts the entry directly in
  // the vault's root.
  const std::vector<Case> cases = {
      {"documents/link.json", [&](const std::string& p) { fs::create_symlink(f.scratch / "photo.jpg", p); }},
      {"staging/link.tmp", [&](const std::string& p) { fs::create_symlink(f.scratch / "photo.jpg", p); }},
      {"sync.sock", makeSocket}};
  for (const Case& c : cases) {
    const std::string path = f.vault.directory() + "/" + c.relative;
    // Does nothing if the folder exists, and makes it for a case whose parent folder the vault has
    // not needed yet.
    fs::create_directories(fs::path(path).parent_path());
    c.make(path);
    EXPECT_EQ(failureOf([&] { f.backup(); }), "Vault contains a non-regular entry: " + c.relative);
    EXPECT_FALSE(fs::exists(f.target()));
    EXPECT_EQ(entriesStartingWith(f.backups, ".vault-backup-"), std::vector<std::string>{});
    // Removes the link itself and not the picture it points to, so the next case starts with only
    // its own odd entry and its name is the one reported.
    fs::remove(path);
  }
}

TEST(VaultBackup, CancellingDuringTheCopyLeavesNoTargetAndNoTemporaryFolder) {
  BackupFixture f;
  const CancelToken token = CancelToken::inside(f.scratch.path(), "backup", testkit::realCancelSources());
  int created = 0;
  auto files = std::make_shared<storage_test::ObservedFileSystem>([&](const std::string&) {
    // Cancels while the third file is being handled, in the middle of the copy. The exact count
    // checked later assumes files are copied one after another; with parallel copies, files
    // already begun could raise it above 3.
    if (++created == 3) token.cancel();
  });
  storage_test::expectCancelled([&] {
    vault_backup::createVerifiedVaultBackup(f.vault.directory(), f.target(), &token,
                                            storage_test::sourcesWith(files));
  });
  EXPECT_EQ(created, 3);  // the copy stopped at the next file
  EXPECT_FALSE(fs::exists(f.target()));
  EXPECT_EQ(entriesStartingWith(f.backups, ".vault-backup-"), std::vector<std::string>{});

  // A token cancelled before the start stops it before anything is made.
  storage_test::expectCancelled([&] {
    // Reuses the token from the first run, which stays cancelled. The real file system is used
    // because there is nothing left to count: the empty backups folder is the proof.
    vault_backup::createVerifiedVaultBackup(f.vault.directory(), f.target(), &token, testkit::realSources());
  });
  EXPECT_EQ(fs::directory_iterator(f.backups), fs::directory_iterator());
}

// Fails creating the copy of one file, as a full disk would.
class FailingCopyOf final : public testkit::ForwardingFileSystem {
 public:
  // The added slash makes the match cover whole path parts: "a.json" becomes "/a.json", which
  // "x/a.json" ends with and "x/ba.json" does not.
  explicit FailingCopyOf(std::string relative) : relative_("/" + std::move(relative)) {}
  std::unique_ptr<NewFile> createNew(const std::string& path) override {
    // Both conditions are needed. The ending alone would also fit the published backup or the
    // vault, so the hidden folder's name restricts the failure to the copy in progress. The error
    // carries the path and ENOSPC so that the test can see them come through unchanged.
    if (path.ends_with(relative_) && path.find("/.vault-backup-") != std::string::npos)
      throw FileSystemError("Create failed: No space left on device", path, ENOSPC);
    return target().createNew(path);
  }

 private:
  std::string relative_;
};

// Files are copied on workers once there are enough of them: a failing copy
// ends the backup with the same error as on one processor and leaves
// nothing behind, and a good run copies every file faithfully either way.
TEST(VaultBackup, CopyWorkersFailAndSucceedAsACopyOnOneProcessor) {
  BackupFixture f;
  for (int d = 0; d < 20; ++d)
    f.vault.commit({testkit::snapshotRevision(f.vault.newDocument(2), {}, f.vault.author())},
                   "create_document");
  std::vector<std::string> vaultFiles = without(filesBelow(f.vault.directory()), "staging/");
  // Guards the premise of the test: with too few files no workers would be used, and the runs with
  // 1 and 8 processors would be the same test twice.
  ASSERT_GE(vaultFiles.size(), 20u);
  // A file from the middle, so that there are files both before and after it in the list. With 20
  // files, for instance, it is the one at index 10.
  const std::string failing = vaultFiles[vaultFiles.size() / 2];

  const auto failure = [&](std::size_t processors) {
    // Stays in force for the life of this object, so it has to be a named local: a temporary would
    // end with its own statement, before the backup starts.
    const storage_test::Processors pretend(processors);
    try {
      vault_backup::createVerifiedVaultBackup(
          f.vault.directory(), f.target(), nullptr,
          storage_test::sourcesWith(std::make_shared<FailingCopyOf>(failing)));
    } catch (const FileSystemError& error) {
      // With workers the error crosses from one thread to another. Checking its path as well as
      // its text shows that it is the original error and not a general one raised in its place.
      EXPECT_TRUE(error.path().ends_with("/" + failing)) << error.path();
      return std::string(error.what());
    }
    return std::string("no failure");
  };
  const std::string alone = failure(1);
  EXPECT_EQ(alone, "Create failed: No space left on device");
  // Compared with the result for one processor, not with a second literal, so the number of
  // workers must make no difference to what the caller sees.
  EXPECT_EQ(failure(8), alone);
  EXPECT_EQ(fs::directory_iterator(f.backups), fs::directory_iterator());

  for (const std::size_t processors : {1u, 8u}) {
    const storage_test::Processors pretend(processors);
    // Each run needs its own name, because the backup of the first run still exists when the
    // second starts.
    const std::string name = "Qavro-Sicherung-" + std::to_string(processors);
    const std::string backup = f.backup(name);
    std::vector<std::string> copied = filesBelow(backup);
    std::erase(copied, "backup-manifest.json");
    EXPECT_EQ(copied, vaultFiles);
    for (const std::string& file : vaultFiles)
      EXPECT_EQ(fileText(backup + "/" + file), fileText(f.vault.directory() + "/" + file)) << file;
  }
}

TEST(VaultBackup, VerifyFindsAFlippedByteInEveryFileAndAnAddedFile) {
  BackupFixture f;
  const std::string backup = f.backup();
  for (const std::string& file : filesBelow(backup)) {
    // The manifest does not declare itself, so damage to it is not an inventory difference.
    // Malformed manifests have their own test.
    if (file == "backup-manifest.json") continue;
    SCOPED_TRACE(file);
    const std::string path = backup + "/" + file;
    const auto size = fs::file_size(path);
    // The middle offset is in range for any file with at least one byte: a size of 1 gives offset
    // 0 and a size of 9 gives offset 4.
    testkit::flipByte(path, size / 2);
    EXPECT_EQ(failureOf([&] { vault_backup::verifyVaultBackup(backup, testkit::realSources()); }),
              "Backup byte inventory differs");
    // Flipping the same byte again restores it, so each round tests one damaged file alone. The
    // verification after the loop confirms that the backup is whole again.
    testkit::flipByte(path, size / 2);
  }
  EXPECT_NO_THROW(vault_backup::verifyVaultBackup(backup, testkit::realSources()));
  // Its contents are valid JSON; it is refused only because the manifest does not list it.
  std::ofstream(backup + "/extra.json") << "{}";
  EXPECT_EQ(failureOf([&] { vault_backup::verifyVaultBackup(backup, testkit::realSources()); }),
            "Backup byte inventory differs");
}

TEST(VaultBackup, VerifyRefusesMalformedManifests) {
  BackupFixture f;
  const std::string backup = f.backup();
  // Kept to undo each case. Without the reset at the end of a round, a later case could fail for
  // an earlier case's reason.
  const std::string original = fileText(backup + "/backup-manifest.json");
  // Builds a complete entry with its three fields, so a case can spoil one of them and carry the
  // others over unchanged.
  const auto entry = [](const Json& path, const Json& bytes, const Json& sha) {
    return Json::object({{"bytes", bytes}, {"path", path}, {"sha256", sha}});
  };
  struct Case {
    std::string name;
    std::function<void(JsonObject&)> change;
    std::string message;
  };
  // The messages tell where the check failed: wrong top-level fields make the whole manifest
  // invalid, a wrong entry in the list is an invalid file declaration, and a well-formed ID of
  // another vault gets its own text.
  const std::vector<Case> cases = {
      {"format id", [](JsonObject& m) { m.set("formatId", Json("vardle/vault")); },
       "Invalid backup manifest"},
      {"version", [](JsonObject& m) { m.set("formatVersion", Json(2)); }, "Invalid backup manifest"},
      {"vault id type", [](JsonObject& m) { m.set("vaultId", Json(7)); }, "Invalid backup manifest"},
      {"files type", [](JsonObject& m) { m.set("files", Json::object()); }, "Invalid backup manifest"},
      {"upper-case hash",
       [&](JsonObject& m) {
         // Works on a copy of the list, which must be set back into the manifest for the change to
         // be written.
         Json files = m.get("files");
         JsonArray& list = files.mutableArray();
         std::string sha = list[0]["sha256"].asString();
         // Digits stay and the letters a to f become capitals. The hash still stands for the same
         // value, so the refusal is about its spelling and not about the file's contents.
         std::transform(sha.begin(), sha.end(), sha.begin(), ::toupper);
         list[0] = entry(list[0]["path"], list[0]["bytes"], Json(sha));
         m.set("files", files);
       },
       "Invalid backup file declaration"},
      {"duplicate path",
       [](JsonObject& m) {
         Json files = m.get("files");
         // Repeats the first entry unchanged. Its size and hash are true, so only the second
         // appearance of the path can be the reason for the refusal.
         files.mutableArray().push_back(files[0]);
         m.set("files", files);
       },
       "Invalid backup file declaration"},
      {"bytes as text",
       [&](JsonObject& m) {
         Json files = m.get("files");
         // The size becomes the text "12" in place of a number, while path and hash stay correct.
         files.mutableArray()[0] = entry(files[0]["path"], Json("12"), files[0]["sha256"]);
         m.set("files", files);
       },
       "Invalid backup file declaration"},
      {"other vault", [](JsonObject& m) { m.set("vaultId", Json("00000000-0000-4000-8000-000000000000")); },
       "Backup vault ID differs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rewriteManifest(backup, c.change);
    EXPECT_EQ(failureOf([&] { vault_backup::verifyVaultBackup(backup, testkit::realSources()); }), c.message);
    std::ofstream(backup + "/backup-manifest.json", std::ios::trunc) << original;
  }
  EXPECT_NO_THROW(vault_backup::verifyVaultBackup(backup, testkit::realSources()));

  // The size is checked before anything is read (the grown file is sparse).
  fs::resize_file(backup + "/backup-manifest.json", vault_backup::kManifestMaxBytes + 1);
  // The file still begins with the good manifest and is padded with zero bytes to one byte above
  // the limit. An error about the size, and not about JSON syntax, shows which check came first.
  EXPECT_EQ(failureOf([&] { vault_backup::verifyVaultBackup(backup, testkit::realSources()); }),
            "JSON exceeds size limit");
}

// The names directly in `directory`, links not followed.
std::set<std::string> namesIn(const std::string& directory) {
  // A set, since directory iteration gives names in no fixed order and the callers compare whole
  // listings.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.insert(entry.path().filename().string());
  return names;
}

// A backup or a restore killed at any write step leaves either nothing or
// its verified result and never touches its source; the hidden folder a
// killed run leaves behind is removed by the next run into the same folder,
// which then holds what it held before plus the new result. Folders of other
// operations and names, and a link named like a leftover, stay as they were.
TEST(VaultBackupKilled, TheNextRunClearsWhatAKilledBackupOrRestoreLeft) {
  ScratchDirectory templateScratch;
  // The vault and its backup are built once and copied for each cut, so each round starts from the
  // same files and the cut is the only difference.
  testkit::VaultFolder model(templateScratch / "vault", 5);
  model.commit({testkit::snapshotRevision(model.newDocument(2), {}, model.author())}, "create_document");
  const std::string modelBackup = vault_backup::createVerifiedVaultBackup(
      model.directory(), templateScratch / "backup", nullptr, testkit::realSources());
  const std::vector<std::string> vaultFiles = filesBelow(model.directory());
  const std::vector<std::string> backupFiles = filesBelow(modelBackup);
  // A well-formed lower-case UUID, used in the names of the other operations' folders. Their
  // endings thus look like real leftovers, and only the prefix can keep them from being removed.
  const std::string kId = "0c1d2e3f-4a5b-4c6d-8e7f-8091a2b3c4d5";

  struct Row {
    const char* name;
    // The hidden folder the operation assembles in.
    std::string_view prefix;
    // The other operation's hidden folder: not this one's to remove.
    std::string_view otherPrefix;
    // Runs the operation from the scratch folder's source into `target`.
    std::function<void(const ScratchDirectory& scratch, const std::string& target, const std::string& local,
                       const vault_backup::Sources& sources)>
        run;
    // The source that must stay as it was, and the result that must verify.
    std::function<void(const std::string& target)> verify;
  };
  // A backup is checked through its own manifest. A restored vault has none, so it is checked by
  // comparing its graph with that of the model backup. The backup row ignores the `local` path,
  // since only a restore sets up replica state.
  const std::vector<Row> rows = {
      {"backup", vault_layout::kBackupTemporaryPrefix, vault_layout::kRestoreTemporaryPrefix,
       [](const ScratchDirectory& scratch, const std::string& target, const std::string&,
          const vault_backup::Sources& sources) {
         vault_backup::createVerifiedVaultBackup(scratch / "vault", target, nullptr, sources);
       },
       [](const std::string& target) { vault_backup::verifyVaultBackup(target, testkit::realSources()); }},
      {"restore", vault_layout::kRestoreTemporaryPrefix, vault_layout::kBackupTemporaryPrefix,
       [](const ScratchDirectory& scratch, const std::string& target, const std::string& local,
          const vault_backup::Sources& sources) {
         vault_backup::restoreVaultBackup(scratch / "backup", target, local, sources);
       },
       [&](const std::string& target) {
         EXPECT_TRUE(vault_backup::sameGraph(*testkit::openGraph(target), *testkit::openGraph(modelBackup)));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int leftoversCleared = 0;
    // Has no upper bound on purpose: the cut moves one step further each round until a run
    // finishes before it is reached. The number of write steps can therefore change without this
    // test being adjusted.
    for (int cut = 0;; ++cut) {
      SCOPED_TRACE(cut);
      ScratchDirectory scratch;
      fs::copy(model.directory(), scratch / "vault", fs::copy_options::recursive);
      fs::copy(modelBackup, scratch / "backup", fs::copy_options::recursive);
      const std::string out = scratch / "out";
      fs::create_directories(out + "/Qavro-Sicherung-older");
      std::ofstream(out + "/notes.txt") << "mine";
      fs::create_directories(out + "/" + std::string(vault_layout::kPruningBackupTemporaryPrefix) + kId);
      fs::create_directories(out + "/" + std::string(row.otherPrefix) + kId);
      // Has this operation's own prefix but no UUID after it, so it must survive. Together with
      // the folders above it pins both halves of the rule for a leftover's name.
      fs::create_directories(out + "/" + std::string(row.prefix) + "not-an-id");
      const std::set<std::string> before = namesIn(out);

      auto files = std::make_shared<testkit::FaultyFileSystem>(scratch.path());
      const bool finished = testkit::runUntilPowerCut(*files, cut, [&] {
        row.run(scratch, out + "/first", scratch / "local-1", storage_test::sourcesWith(files));
      });
      EXPECT_EQ(filesBelow(scratch / "vault"), vaultFiles);
      EXPECT_EQ(filesBelow(scratch / "backup"), backupFiles);
      // Starts from the names present before the run and gains only what may be added: "first" if
      // the killed run got as far as publishing it, then the link, then "second". A leftover is
      // not added, so the comparison further down fails if one remains.
      std::set<std::string> expected = before;
      if (fs::exists(out + "/first")) {
        // If the target is there at all, it must be complete, however early the run was cut. A
        // partly filled target would fail here.
        row.verify(out + "/first");
        expected.insert("first");
      }
      const std::set<std::string> left = namesIn(out);
      // Counts real folders with this row's prefix and a UUID behind it, added up over the cuts.
      // The folder ending in "not-an-id" is left out, as it was there before the run.
      leftoversCleared += std::count_if(left.begin(), left.end(), [&](const std::string& name) {
        return name.starts_with(row.prefix) && ids::isLowerUuid(name.substr(row.prefix.size())) &&
               !fs::is_symlink(fs::symlink_status(out + "/" + name));
      });

      // The fault-injecting file system keeps no links, so the link comes
      // after its run: the next run is the one that clears.
      const std::string link = std::string(row.prefix) + "00000000-0000-4000-8000-000000000009";
      fs::create_directories(scratch / "linked");
      std::ofstream(scratch / "linked/kept.txt") << "kept";
      fs::create_directory_symlink(scratch / "linked", out + "/" + link);
      expected.insert(link);

      // Runs on the real file system with a target and local folder of its own. Being the next run
      // into `out`, it has to clear the leftover and also succeed itself.
      row.run(scratch, out + "/second", scratch / "local-2", testkit::realSources());
      expected.insert("second");
      EXPECT_EQ(namesIn(out), expected);
      row.verify(out + "/second");
      // Removing through the link would delete this file in the folder it points to, even if the
      // link itself stayed in place.
      EXPECT_EQ(fileText(scratch / "linked/kept.txt"), "kept");
      // Placed after the checks, so the round whose first run finished also goes through a second
      // run and its comparison.
      if (finished) break;
    }
    // The table met runs killed with their hidden folder on the device.
    EXPECT_GT(leftoversCleared, 0);
  }
}

// --- Restore -------------------------------------------------------------------

TEST(VaultBackup, RestoreGivesTheSameGraphUnderANewReplica) {
  BackupFixture f;
  const std::string backup = f.backup();
  const std::string restoredPath = f.scratch / "restored";
  const VaultWriter writer = vault_backup::restoreVaultBackup(
      backup, restoredPath, f.scratch / "restored-local", testkit::realSources());
  // The restored vault keeps its identity but gets a new replica ID, so later writes from the two
  // places can be told apart.
  EXPECT_EQ(writer.vaultId(), f.vault.vaultId());
  EXPECT_NE(writer.replicaId(), f.vault.replicaId());
  EXPECT_TRUE(ids::isLowerUuid(writer.replicaId()));
  EXPECT_FALSE(fs::exists(restoredPath + "/backup-manifest.json"));
  // Also shows that opening the returned writer has added no file to the restored vault yet: the
  // listing equals that of the source without staging.
  EXPECT_EQ(filesBelow(restoredPath), without(filesBelow(f.vault.directory()), "staging/"));
  const auto source = testkit::openGraph(f.vault.directory());
  const auto restored = testkit::openGraph(restoredPath);
  EXPECT_TRUE(vault_backup::sameGraph(*source, *restored));
  EXPECT_EQ(transactionHashes(*restored), transactionHashes(*source));
  EXPECT_EQ(entriesStartingWith(f.scratch.path(), ".vault-restore-"), std::vector<std::string>{});
}

TEST(VaultBackup, RestoreRefusesTargetsInsideEachOtherOrTheBackup) {
  BackupFixture f;
  const std::string backup = f.backup();
  const auto restoreInto = [&](const std::string& vault, const std::string& local) {
    return failureOf([&] { vault_backup::restoreVaultBackup(backup, vault, local, testkit::realSources()); });
  };
  // The same new path serves as vault and as local state, so the local state would lie in the
  // vault.
  EXPECT_EQ(restoreInto(f.scratch / "new", f.scratch / "new"), "Local replica state must stay outside vault");
  fs::create_directory(f.scratch / "parent");
  // The folder is empty, yet it is refused: a restore target must not exist at all.
  EXPECT_EQ(restoreInto(f.scratch / "parent", f.scratch / "parent-local"),
            "Destination must be new and external");
  // A vault or local state placed in the backup would add files to it that its manifest does not
  // declare, so both arguments are tested against the backup's folder.
  EXPECT_EQ(restoreInto(backup + "/inner", f.scratch / "local"), "Destination must be new and external");
  EXPECT_EQ(restoreInto(f.scratch / "new", backup + "/local"), "Destination must be new and external");
  EXPECT_FALSE(fs::exists(f.scratch / "new"));
  EXPECT_EQ(entriesStartingWith(f.scratch.path(), ".vault-restore-"), std::vector<std::string>{});
}

// A manifest that names a file outside the backup, with its true size and
// hash, must not make a restore read or write there.
TEST(VaultBackup, ACraftedManifestWithParentPathsIsRefused) {
  BackupFixture f;
  const std::string backup = f.backup();
  // Lies next to the backup folder, which is where "../secret.txt" leads from inside it. The
  // second path goes down into "documents" and up twice, to the same file, so looking only at the
  // start of a path would miss it.
  std::ofstream(f.backups + "/secret.txt") << "outside";
  for (const std::string& path : {std::string("../secret.txt"), std::string("documents/../../secret.txt")}) {
    SCOPED_TRACE(path);
    rewriteManifest(backup, [&](JsonObject& m) {
      Json files = m.get("files");
      // "outside" is 7 bytes long and its hash is the real one. The declaration is true for the
      // file it reaches, which leaves the path as the reason to refuse it.
      files.mutableArray().push_back(Json::object(
          {{"bytes", Json(7)}, {"path", Json(path)}, {"sha256", Json(digest::sha256Hex("outside"))}}));
      m.set("files", files);
    });
    EXPECT_EQ(failureOf([&] { vault_backup::verifyVaultBackup(backup, testkit::realSources()); }),
              "Backup byte inventory differs");
    EXPECT_EQ(failureOf([&] {
                vault_backup::restoreVaultBackup(backup, f.scratch / "new", f.scratch / "local",
                                                 testkit::realSources());
              }),
              "Backup byte inventory differs");
    EXPECT_FALSE(fs::exists(f.scratch / "new"));
    // Where "../secret.txt" would end up if it were written relative to a restore into "new".
    EXPECT_FALSE(fs::exists(f.scratch / "secret.txt"));
  }
}

// --- Pruning -------------------------------------------------------------------

TEST(VaultBackup, PruneKeepsTheNewestVerifiableBackupsAndNeverDeletesADamagedOne) {
  BackupFixture f;
  const std::vector<std::string> names = {"Qavro-Sicherung-aaaa0001", "Qavro-Sicherung-vor-Migration-b2",
                                          "Qavro-Sicherung-cccc0003", "Qavro-Sicherung-dddd0004",
                                          "Qavro-Sicherung-eeee0005"};
  const auto now = fs::file_time_type::clock::now();
  for (std::size_t i = 0; i < names.size(); ++i) {
    f.backup(names[i]);
    // Sets the ages explicitly, as backups made in quick succession could share a time. The first
    // manifest becomes 10 hours old and the fifth 6 hours old, so the array runs from oldest to
    // newest.
    fs::last_write_time(f.target(names[i]) + "/backup-manifest.json", now - std::chrono::hours(10 - i));
  }
  // The newest one is damaged, and a folder without a manifest is no candidate.
  testkit::flipByte(f.target(names[4]) + "/workspace.json", 3);
  fs::create_directory(f.target("Qavro-Sicherung-empty"));

  // The count checked next also covers this call: the two backups due for removal can only be
  // reported there if nothing was deleted here.
  EXPECT_EQ(failureOf([&] { vault_backup::pruneVaultBackups(f.backups, 0, testkit::realSources()); }),
            "Keep at least one backup");
  // With two to keep, the two newest backups that verify, names[2] and names[3], stay, and
  // names[0] and names[1] go, which is the 2. The damaged names[4] is the 1: it neither uses up
  // one of the two places nor gets deleted.
  EXPECT_EQ(vault_backup::pruneVaultBackups(f.backups, 2, testkit::realSources()),
            (vault_backup::PruneResult{2, 1}));
  EXPECT_FALSE(fs::exists(f.target(names[0])));
  EXPECT_FALSE(fs::exists(f.target(names[1])));
  for (const std::string& kept : {names[2], names[3], names[4], std::string("Qavro-Sicherung-empty")})
    EXPECT_TRUE(fs::exists(f.target(kept))) << kept;
  // A second run finds just the two backups it keeps, so it removes nothing and reports the
  // damaged one again.
  EXPECT_EQ(vault_backup::pruneVaultBackups(f.backups, 2, testkit::realSources()),
            (vault_backup::PruneResult{0, 1}));
}

// --- Packed loose files --------------------------------------------------------

// A killed pruning leaves its half-made backup folder; the next pruning into
// the same folder removes it, and nothing of another operation.
TEST(VaultBackup, PruningRemovesTheBackupFoldersAKilledPruningLeft) {
  BackupFixture f;
  // Differs from the next name only by "pruning-" after the shared ".vault-backup-". The cleanup
  // must match the longer prefix, or it would also delete the folder of a backup that is still
  // running.
  const std::string left = f.backups + "/.vault-backup-pruning-killed";
  const std::string otherBackup = f.backups + "/.vault-backup-running";
  const std::string restore = f.backups + "/.vault-restore-running";
  fs::create_directories(left + "/revisions/loose");
  std::ofstream(left + "/revisions/loose/half.json") << "{";
  fs::create_directories(otherBackup);
  fs::create_directories(restore);
  const std::string published = f.backup();

  // The result is 0 because this vault has no pack, so no loose file may go. The leftover folder
  // is cleared all the same.
  EXPECT_EQ(testkit::prunePackedLooseTransactions(f.vault.directory(), f.target("Qavro-Sicherung-2")), 0);
  EXPECT_FALSE(fs::exists(left));
  for (const std::string& kept : {otherBackup, restore, published})
    EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_NO_THROW(vault_backup::verifyVaultBackup(published, testkit::realSources()));
}

TEST(VaultBackup, PackedLooseFilesGoOnlyAfterAVerifiedBackup) {
  BackupFixture f;
  // Nothing is packed yet, so no loose file can be removed, and the backup that would guard the
  // removal is not made either.
  EXPECT_EQ(testkit::prunePackedLooseTransactions(f.vault.directory(), f.target()), 0);
  EXPECT_FALSE(fs::exists(f.target()));

  const auto before = testkit::openGraph(f.vault.directory());
  std::vector<std::string> loose;
  for (const std::string& file : filesBelow(f.vault.looseDirectory()))
    loose.push_back(f.vault.looseDirectory() + "/" + file);
  // Only two of the loose transactions are packed, so the check below can tell removing packed
  // files from removing loose files in general.
  const std::vector<std::string> packed(loose.begin(), loose.begin() + 2);
  revision_pack::writeRevisionPack(*FileSystem::posix(), f.vault.directory(), f.vault.vaultId(), packed,
                                   before->transactions());
  EXPECT_EQ(testkit::prunePackedLooseTransactions(f.vault.directory(), f.target()), 2);
  for (const std::string& file : loose)
    EXPECT_EQ(fs::exists(file), std::find(packed.begin(), packed.end(), file) == packed.end()) << file;
  EXPECT_NO_THROW(vault_backup::verifyVaultBackup(f.target(), testkit::realSources()));
  // The backup was made before the removal, so it still has the loose file that has just gone from
  // the vault.
  EXPECT_TRUE(fs::exists(f.target() + "/" + f.vault.relativePath(packed[0]).substr(1)));
  const auto after = testkit::openGraph(f.vault.directory());
  // The two removed transactions must now be read from the pack: the graph is complete and has the
  // same IDs and hashes as before.
  EXPECT_FALSE(after->isIncomplete());
  EXPECT_EQ(transactionHashes(*after), transactionHashes(*before));

  // Nothing left to remove: no second backup.
  EXPECT_EQ(testkit::prunePackedLooseTransactions(f.vault.directory(), f.target("Qavro-Sicherung-2")), 0);
  EXPECT_FALSE(fs::exists(f.target("Qavro-Sicherung-2")));
}

// --- Refusals of deleting or re-creating history ------------------------------

// The real file system with hooks at chosen calls, where a concurrent change
// or a failing device comes in while an operation is half way.
class Hooked final : public testkit::ForwardingFileSystem {
 public:
  // Each hook sees the path and how often a call of its kind met it before.
  using Hook = std::function<void(const std::string& path, int seen)>;
  // Whether a hook runs before or after its call matters. A change made before a listing is
  // visible in that listing, while one made after a remove or rename finds that step already done.
  // An unset hook is skipped, and its calls are not counted.
  Hook beforeList, afterRemove, beforeFlushDirectory, afterRename, beforeCreate;
  // Reads of a path this accepts find no regular file there.
  std::function<bool(const std::string& path)> notRegular;

  std::vector<DirectoryEntry> list(const std::string& directory) override {
    if (beforeList) beforeList(directory, countCall("list", directory));
    return target().list(directory);
  }
  bool remove(const std::string& path) override {
    const bool removed = target().remove(path);
    if (afterRemove) afterRemove(path, countCall("remove", path));
    return removed;
  }
  void flushDirectory(const std::string& directory) override {
    if (beforeFlushDirectory) beforeFlushDirectory(directory, countCall("flush", directory));
    target().flushDirectory(directory);
  }
  void renameNoReplace(const std::string& from, const std::string& to) override {
    target().renameNoReplace(from, to);
    // Passes the new path, not the old one, because the interesting moment is when a target
    // appears under its final name.
    if (afterRename) afterRename(to, countCall("rename", to));
  }
  std::unique_ptr<NewFile> createNew(const std::string& path) override {
    if (beforeCreate) beforeCreate(path, countCall("create", path));
    return target().createNew(path);
  }
  bool readRegularFileInChunks(const std::string& path, std::size_t chunkBytes,
                               const std::function<void(std::string_view chunk)>& onChunk) override {
    // Returns false without calling `onChunk`, the answer for a path that has no regular file,
    // although the file on disk is untouched.
    if (notRegular && notRegular(path)) return false;
    return target().readRegularFileInChunks(path, chunkBytes, onChunk);
  }

 private:
  // How often a call of `kind` met `path` before; the backup lists and reads
  // on two threads at once, so the count is taken under a lock.
  int countCall(const char* kind, const std::string& path) {
    // The lock covers the count alone. It is released before the hook runs, so a slow hook does
    // not block the other thread, but hooks on two threads can overlap.
    std::lock_guard lock(seenMutex_);
    // Returns the count before adding one, so the first call for a path gives 0. A hook that waits
    // for `seen == 1` acts on the second call.
    return seen_[{kind, path}]++;
  }

  std::mutex seenMutex_;
  std::map<std::pair<std::string, std::string>, int> seen_;
};

struct RefusalFixture : BackupFixture {
  RefusalFixture() {
    const auto graph = testkit::openGraph(vault.directory());
    for (const std::string& file : filesBelow(vault.looseDirectory()))
      loose.push_back(vault.looseDirectory() + "/" + file);
    packed.assign(loose.begin(), loose.begin() + 2);
    // Writes the pack but leaves the two loose files in place. That is the state in which pruning
    // has something to do: each of the two transactions exists both packed and loose.
    revision_pack::writeRevisionPack(*FileSystem::posix(), vault.directory(), vault.vaultId(), packed,
                                     graph->transactions());
    history = transactionHashes(*graph);
    // Takes a name other than the default, so that `target()` is still free for the operation
    // under test. Being made after the pack, this backup contains it too.
    published = backup("Qavro-Sicherung-0");
  }

  // Where a compaction writes its new vault.
  std::string compacted() const { return scratch / "compacted"; }

  // A transaction written by another writer meanwhile.
  void commitElsewhere() {
    // Goes through the vault's own writer and not through the hooked file system, so a hook can
    // call it without setting off further hooks.
    vault.commit({testkit::snapshotRevision(vault.newDocument(2), {}, vault.author())}, "create_document");
  }

  // Both hold full paths. `packed` is the first two entries of `loose`, so `loose.back()` is a
  // transaction that exists only as a loose file as long as there are more than two.
  std::vector<std::string> loose, packed;
  std::map<std::string, std::string> history;
  std::string published;
};

// Every refusal that guards deleting or re-creating history, driven by a
// failing device or a change made while the operation runs: each is reported
// with its text, and no transaction of the vault is lost.
TEST(VaultBackupRefusals, EachGuardStopsTheOperationAndNothingIsLost) {
  enum class Operation { prune, backup, restore, compact };
  struct Row {
    const char* expected;
    Operation operation;
    // Sets hooks that refer to the fixture by reference, so the fixture has to live as long as the
    // operation runs; the loop below declares both in the same scope.
    std::function<void(Hooked&, RefusalFixture&)> arrange;
  };
  const auto isLoose = [](const std::string& path) {
    return path.find("/revisions/loose/") != std::string::npos;
  };
  const std::vector<Row> rows = {
      {"Pack differs from validated history", Operation::prune,
       [](Hooked& files, RefusalFixture& f) {
         // Another replica packs a transaction after this run opened its graph.
         files.beforeList = [&f](const std::string& path, int seen) {
           // Waits for the second listing of the packs folder. A pack added before the first would
           // simply be part of the graph the run opens, and there would be no difference to find.
           if (path != f.vault.directory() + "/revisions/packs" || seen != 1) return;
           f.commitElsewhere();
           const auto now = testkit::openGraph(f.vault.directory());
           std::vector<std::string> newest;
           for (const std::string& file : filesBelow(f.vault.looseDirectory()))
             newest.push_back(f.vault.looseDirectory() + "/" + file);
           // Leaves just the file of the new commit, by dropping the paths known since the fixture
           // was built. The pack then holds a transaction that the running operation's graph has
           // never seen.
           std::erase_if(newest,
                         [&](const std::string& p) { return std::count(f.loose.begin(), f.loose.end(), p); });
           revision_pack::writeRevisionPack(*FileSystem::posix(), f.vault.directory(), f.vault.vaultId(),
                                            newest, now->transactions());
         };
       }},
      {"Vault changed before pack cleanup", Operation::prune,
       [](Hooked& files, RefusalFixture& f) {
         files.afterRename = [&f](const std::string& to, int) {
           // The rename to the target is the moment the guarding backup is published. A commit
           // right after it is in the vault but not in that backup, so cleanup must not begin.
           if (to == f.target()) f.commitElsewhere();
         };
       }},
      {"Loose transaction changed during cleanup", Operation::prune,
       [&](Hooked& files, RefusalFixture& f) {
         files.afterRemove = [&f, isLoose](const std::string& path, int) {
           if (!isLoose(path)) return;
           // The second packed file now holds another transaction.
           const std::string other = f.loose.back();
           for (const std::string& candidate : f.packed)
             if (candidate != path && fs::exists(candidate))
               fs::copy_file(other, candidate, fs::copy_options::overwrite_existing);
         };
       }},
      {"Pack cleanup changed the revision graph", Operation::prune,
       [&](Hooked& files, RefusalFixture& f) {
         // The counter lives in the lambda, hence `mutable`. Two files are packed, so the second
         // removal is the last, and the commit lands after the cleanup but before the graph is
         // compared again.
         files.afterRemove = [&f, isLoose, removed = 0](const std::string& path, int) mutable {
           if (isLoose(path) && ++removed == 2) f.commitElsewhere();
         };
       }},
      {"Loose directory is not durable", Operation::prune,
       [&](Hooked& files, RefusalFixture& f) {
         // Throws only once the first packed file is gone, so earlier flushes of the same folder
         // pass and the failure hits the one that should make the removals durable.
         files.beforeFlushDirectory = [&f](const std::string& path, int) {
           if (path == f.vault.looseDirectory() && !fs::exists(f.packed[0]))
             throw FileSystemError("Disk gone");
         };
       }},
      {"Backup directory is not durable", Operation::prune,
       [](Hooked& files, RefusalFixture& f) {
         // Lets the first flush of the backups folder through and fails a later one, once the
         // target is visible there. The loose files may not be removed while the backup's own
         // directory entry could still be lost.
         files.beforeFlushDirectory = [&f](const std::string& path, int seen) {
           if (path == f.backups && fs::exists(f.target()) && seen >= 1) throw FileSystemError("Disk gone");
         };
       }},
      {"Copy source changed during copy", Operation::backup,
       [&](Hooked& files, RefusalFixture& f) {
         // The exact path in the vault is matched, so just the source of this one copy seems to
         // have vanished as a regular file.
         const std::string victim = f.loose.back();
         files.notRegular = [victim](const std::string& path) { return path == victim; };
       }},
      {"Backup graph differs from source", Operation::backup,
       [](Hooked& files, RefusalFixture& f) {
         // A commit lands after the graph is taken and before the files are listed.
         files.beforeList = [&f](const std::string& path, int seen) {
           if (path == f.vault.directory() && seen == 0) f.commitElsewhere();
         };
       }},
      {"Backup changed during restore", Operation::restore,
       [](Hooked& files, RefusalFixture& f) {
         // Fires for each file created in the restore's hidden folder. Writing the same stray file
         // again changes nothing further, so no count is needed.
         files.beforeCreate = [&f](const std::string& path, int) {
           if (path.find("/.vault-restore-") != std::string::npos)
             std::ofstream(f.published + "/stray.txt") << "added meanwhile";
         };
       }},
      {"Restored graph differs from backup", Operation::restore,
       [](Hooked& files, RefusalFixture& f) {
         // The copy matches the backup byte for byte; then a transaction
         // turns up in it before its graph is read.
         files.beforeList = [&f](const std::string& path, int seen) {
           // Picks the replica's loose folder in the restored copy, at its second listing. At the
           // first the added file would show up as a difference in bytes, and the graph would not
           // be reached.
           if (path.find("/.vault-restore-") == std::string::npos || !path.ends_with(f.vault.replicaId()) ||
               seen != 1)
             return;
           // Remembers the files from before the commit so that only the new one is copied.
           // Committing to the source vault is a way to get a genuine transaction that the backup
           // does not have.
           const std::vector<std::string> before = filesBelow(f.vault.looseDirectory());
           f.commitElsewhere();
           for (const std::string& file : filesBelow(f.vault.looseDirectory()))
             if (std::find(before.begin(), before.end(), file) == before.end())
               fs::copy_file(f.vault.looseDirectory() + "/" + file, path + "/" + file);
         };
       }},
      {"Ambiguous workspace settings", Operation::compact,
       [](Hooked&, RefusalFixture& f) {
         // A replica that made settings of its own.
         Json settings =
             testkit::genesisStates(f.vault.nextId(), f.vault.nextId(), f.vault.nextInstant()).settings;
         // Stored before the compaction starts, so this row needs no hooks. With a second settings
         // entity under its own ID there is no single one to carry over.
         f.vault.commit({testkit::snapshotRevision(settings, {}, f.vault.author())}, "create_vault");
       }},
      {"Compacted vault differs from source", Operation::compact,
       [](Hooked& files, RefusalFixture& f) {
         // An imported transaction of the new vault is lost before the new
         // vault is checked against the source.
         files.beforeList = [&f](const std::string& path, int) {
           const std::string loose = f.compacted() + "/revisions/loose";
           // The slash limits this to folders below the loose one. Running before the listing, the
           // hook removes the file in time for the listing to miss it.
           if (!path.starts_with(loose + "/")) return;
           for (const std::string& file : filesBelow(path))
             if (fileText(path + "/" + file).find("compact_import") != std::string::npos)
               fs::remove(path + "/" + file);
         };
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    RefusalFixture f;
    auto files = std::make_shared<Hooked>();
    // Comes after the fixture is built, whose own work used other file systems, so the call counts
    // start at 0 with the operation under test.
    row.arrange(*files, f);
    const vault_backup::Sources sources{.fileSystem = files};
    const std::string restored = f.scratch / "restored";
    const std::string failure = failureOf([&] {
      switch (row.operation) {
        case Operation::prune:
          testkit::prunePackedLooseTransactions(f.vault.directory(), f.target(), sources);
          break;
        case Operation::backup:
          vault_backup::createVerifiedVaultBackup(f.vault.directory(), f.target(), nullptr, sources);
          break;
        case Operation::restore:
          vault_backup::restoreVaultBackup(f.published, restored, f.scratch / "restored-local", sources);
          break;
        case Operation::compact:
          vault_storage::compactVaultInto(
              f.vault.directory(), f.compacted(), f.scratch / "compacted-local",
              CancelToken::inside(f.scratch.path(), "compaction", testkit::realCancelSources()), sources);
          break;
      }
    });
    EXPECT_EQ(failure, row.expected);
    // Whatever came in meanwhile stays; nothing that was there is gone.
    const std::map<std::string, std::string> now =
        transactionHashes(*testkit::openGraph(f.vault.directory()));
    // Compares by ID and hash and not by file, since pruning may rightly have removed a loose file
    // whose transaction is now read from the pack. Transactions added by a hook are ignored.
    for (const auto& [id, hash] : f.history) {
      const auto found = now.find(id);
      EXPECT_TRUE(found != now.end() && found->second == hash) << id;
    }
    for (const std::string& path : f.loose) {
      // Only the two packed files may be missing; a loose file without a packed copy must still be
      // there whatever the operation was.
      if (std::find(f.packed.begin(), f.packed.end(), path) == f.packed.end()) {
        EXPECT_TRUE(fs::exists(path)) << path;
      }
    }
    EXPECT_FALSE(row.operation == Operation::restore && fs::exists(restored));
    // Pruning is not included here: some of its rows fail only after its backup has been
    // published, and that backup may stay.
    EXPECT_FALSE(row.operation == Operation::backup && fs::exists(f.target()));
    EXPECT_TRUE(entriesStartingWith(f.backups, ".vault-").empty());
  }
}

}  // namespace
}  // namespace vardle
