/*
 * Checks the writer lock of a folder: a request creates the folder and its `writer.lock`, a
 * refusal comes back as null, and a failure is thrown as FileSystemError. Holders in one process
 * share the lock, so exclusion shows only from another process. The tests therefore run probes in
 * child processes, which answer through exit codes or a pipe. One test swaps in a file system that
 * reports the lock as taken, to show that folder creation and locking both go through the given
 * interface.
 */
#include "vardle_storage/file_system/local_writer_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "filesystem_test_support.h"
#include "vardle_domain/errors.h"
#include "vardle_testkit/forwarding_file_system.h"

using namespace vardle;

namespace {

// Exit codes of the child probes.
constexpr int kAcquired = 10;
// The codes start at 10, so a child that ends with plain 0 or 1 cannot pass for one of these
// answers.
constexpr int kRefused = 11;
constexpr int kLeakedDescriptor = 12;
constexpr int kThrew = 13;

// Counts the entries of /proc/self/fd, which exists on Linux. Listing that folder needs a
// descriptor of its own, which is counted too, so a single result is one too high; compare two
// counts, as the callers do.
int openDescriptorCount() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                        std::filesystem::directory_iterator{}));
}

int inChild(const std::function<int()>& probe) { return storage_test::inChild(probe, kThrew); }

// What another process gets when it asks for the lock of `directory`; a
// refusal must not leave a descriptor open.
int probeFromOtherProcess(const std::string& directory) {
  return inChild([&] {
    // Counted inside the child, so descriptors inherited from the parent are in both numbers and
    // cancel out.
    const int before = openDescriptorCount();
    auto lock = LocalWriterLock::tryAcquire(directory, *vardle::FileSystem::posix());
    if (lock) return kAcquired;
    return openDescriptorCount() == before ? kRefused : kLeakedDescriptor;
  });
}

TEST(LocalWriterLock, CreatesTheFolderAndAnEmptyLockFile) {
  storage_test::ScratchDirectory scratch;
  // None of the three levels exists yet, so the request has to create `device`, `device/vaults`
  // and `device/vaults/one`.
  const std::string directory = scratch / "device/vaults/one";
  auto lock = LocalWriterLock::tryAcquire(directory, *vardle::FileSystem::posix());
  ASSERT_NE(lock, nullptr);
  EXPECT_TRUE(lock->held());
  EXPECT_EQ(lock->path(), directory + "/writer.lock");
  EXPECT_EQ(std::filesystem::file_size(lock->path()), 0u);
  lock->close();
  // close() ends the holding while the object lives on, so held() must change without the pointer
  // being reset.
  EXPECT_FALSE(lock->held());
  EXPECT_TRUE(std::filesystem::exists(directory + "/writer.lock")) << "the lock file stays after release";
}

TEST(LocalWriterLock, KeepsWhatTheLockFileHolds) {
  storage_test::ScratchDirectory scratch;
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // lock is requested. An open that truncated the file would lose it.
  std::ofstream(scratch / "writer.lock") << "left by someone";
  auto lock = LocalWriterLock::tryAcquire(scratch.path(), *vardle::FileSystem::posix());
  ASSERT_NE(lock, nullptr);
  lock.reset();
  std::ifstream in(scratch / "writer.lock");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "left by someone");
}

TEST(LocalWriterLock, AnotherProcessIsRefusedUntilTheHolderReleases) {
  storage_test::ScratchDirectory scratch;
  auto lock = LocalWriterLock::tryAcquire(scratch.path(), *vardle::FileSystem::posix());
  ASSERT_NE(lock, nullptr);
  // The child starts with a copy of this process's memory, including whatever records the lock as
  // held here. It must still be treated as another process and refused, not as one more holder
  // sharing the lock.
  EXPECT_EQ(probeFromOtherProcess(scratch.path()), kRefused);
  lock->close();
  EXPECT_EQ(probeFromOtherProcess(scratch.path()), kAcquired);
}

TEST(LocalWriterLock, DestroyingTheHolderReleases) {
  storage_test::ScratchDirectory scratch;
  {
    // The inner scope ends the holder's life without a call to close(), so the destructor alone
    // has to release.
    auto lock = LocalWriterLock::tryAcquire(scratch.path(), *vardle::FileSystem::posix());
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(probeFromOtherProcess(scratch.path()), kRefused);
  }
  EXPECT_EQ(probeFromOtherProcess(scratch.path()), kAcquired);
}

TEST(LocalWriterLock, IsRefusedWhileAnotherProcessHoldsItAndFreedWhenThatProcessExits) {
  storage_test::ScratchDirectory scratch;
  // `ready` carries the child's one-byte answer to the parent; `finish` carries no data and only
  // keeps the child waiting until the parent closes its end.
  int ready[2];
  int finish[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(finish), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    ::close(finish[1]);
    // Stays 0 if the request throws. The handler then sends that 0, which is neither 'y' nor 'n',
    // so the parent's check fails instead of waiting.
    char byte = 0;
    try {
      auto lock = LocalWriterLock::tryAcquire(scratch.path(), *vardle::FileSystem::posix());
      byte = lock ? 'y' : 'n';
      (void)::write(ready[1], &byte, 1);
      (void)::read(finish[0], &byte, 1);  // returns when the parent closes its end
      lock.release();                     // exit without closing: the exit must free the lock
    } catch (...) {
      (void)::write(ready[1], &byte, 1);
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(finish[0]);
  char reply = 0;
  // The parent has closed its own copy of the write end, so a child that dies without answering
  // gives a read of 0 here rather than an endless wait.
  ASSERT_EQ(::read(ready[0], &reply, 1), 1);
  ASSERT_EQ(reply, 'y');

  // Taken while the pipes are open and the child holds the lock, so the refused request is the
  // only thing between the two counts.
  const int before = openDescriptorCount();
  EXPECT_EQ(LocalWriterLock::tryAcquire(scratch.path(), *vardle::FileSystem::posix()), nullptr);
  EXPECT_EQ(openDescriptorCount(), before) << "a refused request keeps no descriptor";

  ::close(finish[1]);
  int status = 0;
  // `finish` must be closed before this wait, or child and parent would wait for each other.
  // Waiting also makes sure the child is gone before the lock is requested again.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(ready[0]);
  auto lock = LocalWriterLock::tryAcquire(scratch.path(), *vardle::FileSystem::posix());
  EXPECT_NE(lock, nullptr);
}

TEST(LocalWriterLock, HoldersInOneProcessShareTheLockUntilTheLastLetsGo) {
  storage_test::ScratchDirectory scratch;
  std::filesystem::create_directory(scratch / "real");
  std::filesystem::create_directory_symlink(scratch / "real", scratch / "alias");

  auto first = LocalWriterLock::tryAcquire(scratch / "real", *vardle::FileSystem::posix());
  ASSERT_NE(first, nullptr);
  // The same folder reached through a link is the same lock file.
  auto second = LocalWriterLock::tryAcquire(scratch / "alias", *vardle::FileSystem::posix());
  ASSERT_NE(second, nullptr);
  // Requested through `alias`, the second holder still reports the path the first one does, so
  // both names lead to one shared lock.
  EXPECT_EQ(second->path(), first->path());

  // With two descriptors, closing one would drop the process's lock.
  first->close();
  // The second close of the same holder must not count as a release. If it did, two holders minus
  // two closes would leave none, and the lock would go while `second` still relies on it.
  first->close();
  EXPECT_EQ(probeFromOtherProcess(scratch / "real"), kRefused);
  second->close();
  EXPECT_EQ(probeFromOtherProcess(scratch / "real"), kAcquired);

  // After the last release a new acquisition takes a fresh lock.
  auto third = LocalWriterLock::tryAcquire(scratch / "real", *vardle::FileSystem::posix());
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(probeFromOtherProcess(scratch / "real"), kRefused);
}

TEST(LocalWriterLock, FolderAndFileFailuresPropagate) {
  struct Case {
    const char* name;
    std::function<void(const storage_test::ScratchDirectory&)> prepare;
    std::string folder;
    int errnoValue;
  };
  // In the first case `file` is a regular file, so no folder can be made below it (ENOTDIR). In
  // the second the folder is fine, but a directory stands where the lock file should be opened
  // (EISDIR).
  const std::vector<Case> cases = {
      {"folder path is a file", [](const auto& s) { std::ofstream(s / "file") << "x"; }, "file/device",
       ENOTDIR},
      {"lock file is a directory",
       [](const auto& s) { std::filesystem::create_directories(s / "d/writer.lock"); }, "d", EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    storage_test::ScratchDirectory scratch;
    c.prepare(scratch);
    try {
      (void)LocalWriterLock::tryAcquire(scratch / c.folder, *vardle::FileSystem::posix());
      ADD_FAILURE() << "expected a failure";
    } catch (const FileSystemError& error) {
      EXPECT_EQ(error.osError(), c.errnoValue) << error.what();
      EXPECT_FALSE(error.path().empty());
    }
  }
}

// The folder, the lock file and the lock itself are asked of the file system
// the caller names: one that reports the lock as held elsewhere is believed,
// and nothing is held then.
TEST(LocalWriterLock, GoesThroughTheFileSystemItIsGiven) {
  // Records each request. Folders are really created through target(), while the lock request is
  // answered with null without touching the real file, so no lock is taken.
  class HeldElsewhere final : public testkit::ForwardingFileSystem {
   public:
    std::vector<std::string> made;
    std::vector<std::string> locked;
    void createDirectory(const std::string& path) override {
      made.push_back(path);
      target().createDirectory(path);
    }
    std::unique_ptr<HeldFileLock> tryLockFile(const std::string& path) override {
      locked.push_back(path);
      return nullptr;
    }
  };
  storage_test::ScratchDirectory scratch;
  HeldElsewhere files;
  EXPECT_EQ(LocalWriterLock::tryAcquire(scratch / "a/b", files), nullptr);
  // Missing levels are created parent first, one call each. The scratch folder already exists and
  // is not asked for.
  EXPECT_EQ(files.made, (std::vector<std::string>{scratch / "a", scratch / "a/b"}));
  ASSERT_EQ(files.locked.size(), 1u);
  EXPECT_EQ(std::filesystem::path(files.locked.front()).filename(), "writer.lock");
  // Nothing of this process holds the lock afterwards.
  EXPECT_EQ(probeFromOtherProcess(scratch / "a/b"), kAcquired);
}

}  // namespace
