/*
 * Checks how directories are flushed to disk and how missing directory levels are created, mostly
 * against the real POSIX file system inside a new scratch directory for each test. The creation
 * tests pass a callback that receives the parent of a level just made, and the recorded list shows
 * both which levels were created and in what order. Failures come in two kinds: store failures,
 * matched by message and sometimes errno, and system failures, matched by path and errno. A
 * refused call must also leave nothing behind on disk, which two of the tests check afterwards.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "filesystem_test_support.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/file_system/directory_durability.h"
#include "vardle_testkit/faulty_file_system.h"

using namespace vardle;
using namespace vardle::directory_durability;
using storage_test::expectStoreFailure;
using storage_test::expectSystemFailure;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Uses lstat, so a symbolic link to a directory counts as no directory, in line with the refusal
// of links tested below.
bool isDirectory(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The temporary stream is closed at the end of the statement, so the file is complete on return.
void writeFile(const std::string& path) { std::ofstream(path) << "x"; }

}  // namespace

TEST(SyncDirectory, SucceedsOnAnExistingDirectory) {
  storage_test::ScratchDirectory scratch;
  EXPECT_TRUE(syncDirectory(*vardle::FileSystem::posix(), scratch.path()));
  EXPECT_TRUE(syncDirectory(*vardle::FileSystem::posix(), scratch.path() + "/"));
}

TEST(SyncDirectory, ReportsTheErrnoOfAFailedOpen) {
  storage_test::ScratchDirectory scratch;
  writeFile(scratch / "file");
  // The number in the message is the errno: 2 is ENOENT, 20 is ENOTDIR on Linux. The regular file
  // has to fail at the open, since an fsync on it could succeed.
  const std::tuple<std::string, std::string, int> cases[] = {
      {scratch / "missing", "Directory open for sync failed (2)", ENOENT},
      {scratch / "file", "Directory open for sync failed (20)", ENOTDIR},
      {scratch / "missing/deeper", "Directory open for sync failed (2)", ENOENT},
  };
  for (const auto& [path, message, errnoValue] : cases) {
    SCOPED_TRACE(path);
    // Before C++20 a lambda cannot capture a structured binding, so the path gets an ordinary name
    // first.
    const std::string& directory = path;
    expectStoreFailure([&directory] { syncDirectory(*vardle::FileSystem::posix(), directory); }, message,
                       errnoValue);
  }
}

TEST(SyncDirectory, ReportsTheErrnoOfAFailedSync) {
  // procfs directories refuse fsync with EINVAL.
  const int fd = ::open("/proc", O_RDONLY | O_DIRECTORY);
  if (fd < 0) GTEST_SKIP() << "/proc is not available";
  const bool syncs = ::fsync(fd) == 0;
  ::close(fd);
  // The probe skips only when fsync succeeds, because then there is no failure to provoke. The
  // result was taken before the close.
  if (syncs) GTEST_SKIP() << "/proc accepts fsync here";
  expectStoreFailure([] { syncDirectory(*vardle::FileSystem::posix(), "/proc"); },
                     "Directory sync failed (22)", EINVAL);
}

TEST(CreateDirectoryDurably, CreatesMissingLevelsOutermostFirstAndSyncsEachParent) {
  storage_test::ScratchDirectory scratch;
  const std::string a = scratch / "a";
  ASSERT_EQ(::mkdir(a.c_str(), 0777), 0);

  std::vector<std::string> synced;
  EXPECT_TRUE(createDirectoryDurably(*vardle::FileSystem::posix(), a + "/b/c", [&](const std::string& dir) {
    // Each parent is synchronised right after its child appeared, before the next level.
    EXPECT_TRUE(isDirectory(dir));
    synced.push_back(dir);
  }));
  EXPECT_TRUE(isDirectory(a + "/b/c"));
  // Making b reports a, and making c reports a/b. The last level, c, is not reported because
  // nothing was created in it.
  EXPECT_THAT(synced, ElementsAre(a, a + "/b"));
}

TEST(CreateDirectoryDurably, ExistingDirectorySyncsNothing) {
  storage_test::ScratchDirectory scratch;
  std::vector<std::string> synced;
  // One recorder serves all three calls, so a sync by any of them breaks the single check at the
  // end.
  const auto record = [&](const std::string& dir) { synced.push_back(dir); };
  EXPECT_TRUE(createDirectoryDurably(*vardle::FileSystem::posix(), scratch.path(), record));
  EXPECT_TRUE(createDirectoryDurably(*vardle::FileSystem::posix(), scratch.path() + "//", record));
  EXPECT_TRUE(createDirectoryDurably(*vardle::FileSystem::posix(), "/", record));
  EXPECT_THAT(synced, IsEmpty());
}

TEST(CreateDirectoryDurably, TrailingSlashesCreateEachLevelOnce) {
  storage_test::ScratchDirectory scratch;
  std::vector<std::string> synced;
  EXPECT_TRUE(createDirectoryDurably(*vardle::FileSystem::posix(), scratch / "x/y/",
                                     [&](const std::string& dir) { synced.push_back(dir); }));
  EXPECT_TRUE(isDirectory(scratch / "x/y"));
  // An empty level taken from the trailing slash would add x/y as a third entry.
  EXPECT_THAT(synced, ElementsAre(scratch.path(), scratch / "x"));
}

TEST(CreateDirectoryDurably, RefusesPathsThroughNonDirectories) {
  storage_test::ScratchDirectory scratch;
  const std::string target = scratch / "target";
  ASSERT_EQ(::mkdir(target.c_str(), 0777), 0);
  writeFile(scratch / "file");
  ASSERT_EQ(::symlink(target.c_str(), (scratch / "link").c_str()), 0);
  // Nothing creates "nowhere", so a check that follows links would see a missing entry here
  // instead of a link.
  ASSERT_EQ(::symlink((scratch / "nowhere").c_str(), (scratch / "dangling").c_str()), 0);

  const std::string cases[] = {
      scratch / "file",         // the target is a regular file
      scratch / "file/below",   // below a regular file
      scratch / "file/a/b",     // further below a regular file
      scratch / "link",         // a link, even one to a directory
      scratch / "link/inside",  // below a link to a directory
      scratch / "dangling",     // a link to nothing
  };
  for (const auto& path : cases) {
    SCOPED_TRACE(path);
    expectStoreFailure([&] { createDirectoryDurably(*vardle::FileSystem::posix(), path); },
                       "Vault directory path is not a directory");
  }
  // Creating link/inside through the link would have made this directory, so the refusal has to
  // come before any mkdir.
  EXPECT_FALSE(std::filesystem::exists(target + "/inside"));
}

// An empty path is not taken as the working directory.
TEST(CreateDirectoryDurably, EmptyPathHasNoExistingAncestor) {
  expectStoreFailure([] { createDirectoryDurably(*vardle::FileSystem::posix(), ""); },
                     "No existing directory ancestor");
}

TEST(CreateDirectoryDurably, SystemFailuresKeepTheirPathAndErrno) {
  storage_test::ScratchDirectory scratch;
  // 300 characters exceed the usual 255-byte limit for one name. The error carries the whole
  // requested path, child included, not just the overlong part.
  const std::string tooLong = scratch / std::string(300, 'n');
  expectSystemFailure([&] { createDirectoryDurably(*vardle::FileSystem::posix(), tooLong + "/child"); },
                      tooLong + "/child", ENAMETOOLONG);
}

TEST(CreateDirectoryDurably, RefusedCreationPropagatesTheSystemError) {
  storage_test::ScratchDirectory scratch;
  testkit::FaultyFileSystem files(scratch.path());
  ASSERT_TRUE(createDirectoryDurably(files, scratch / "locked"));
  // The count starts here: creating "locked" already used a makeDirectory call, and the next one,
  // for locked/a, is the one that fails. The error therefore names that level and not the
  // requested locked/a/b.
  files.failCall(testkit::FaultyFileSystem::Call::makeDirectory, 1, EACCES);
  expectSystemFailure([&] { createDirectoryDurably(files, scratch / "locked/a/b"); }, scratch / "locked/a",
                      EACCES);
  EXPECT_FALSE(std::filesystem::exists(scratch / "locked/a"));
}

TEST(CreateDirectoryDurably, GoesOnFromLevelsLeftByAnEarlierCall) {
  storage_test::ScratchDirectory scratch;
  ASSERT_TRUE(createDirectoryDurably(*vardle::FileSystem::posix(), scratch / "a/b"));
  std::vector<std::string> synced;
  EXPECT_TRUE(createDirectoryDurably(*vardle::FileSystem::posix(), scratch / "a/b/c/d",
                                     [&](const std::string& dir) { synced.push_back(dir); }));
  // Only the parents of the new levels c and d appear; the scratch directory and a, synced for the
  // earlier call, are not repeated.
  EXPECT_THAT(synced, ElementsAre(scratch / "a/b", scratch / "a/b/c"));
}
