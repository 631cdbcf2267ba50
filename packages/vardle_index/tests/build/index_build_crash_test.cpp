// A build and a publish killed at every chunk boundary and before every
// publishing step, in a child process (this test program run again with the
// child test alone), must leave `search.sqlite` the old index or the
// complete new one, and the next build must put the new one in place.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "build/build_test_vaults.h"
#include "build/crash_child.h"
#include "vardle_index/index_build_service.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/vault_fixture.h"

namespace vardle::index_build_test {
namespace {

namespace fs = std::filesystem;

constexpr char kCrashVaultVariable[] = "QAVRO_INDEX_CRASH_VAULT";
constexpr char kCrashFolderVariable[] = "QAVRO_INDEX_CRASH_FOLDER";
constexpr char kCrashPointVariable[] = "QAVRO_INDEX_CRASH_AT";

// Publishing through this file system dies before its `killAt`-th changing
// call (counting from 1).
class DyingFileSystem final : public testkit::ForwardingFileSystem {
 public:
  explicit DyingFileSystem(int killAt) : killAt_(killAt) {}
  void flushExistingFile(const std::string& path) override {
    step();
    ForwardingFileSystem::flushExistingFile(path);
  }
  bool remove(const std::string& path) override {
    step();
    return ForwardingFileSystem::remove(path);
  }
  void renameReplacing(const std::string& from, const std::string& to) override {
    step();
    ForwardingFileSystem::renameReplacing(from, to);
  }
  void flushDirectory(const std::string& directory) override {
    step();
    ForwardingFileSystem::flushDirectory(directory);
  }

 private:
  void step() {
    if (++calls_ == killAt_) ::raise(SIGKILL);
  }
  int killAt_;
  int calls_ = 0;
};

// The child: "build:<objects>" dies after the chunk that ends with that
// many objects done; "publish:<n>" publishes the prepared file and dies
// before the n-th changing call. Outside a crash run it does nothing.
TEST(IndexBuildCrashChild, BuildsOrPublishesUntilKilled) {
  const char* vault = std::getenv(kCrashVaultVariable);
  const char* folder = std::getenv(kCrashFolderVariable);
  const char* point = std::getenv(kCrashPointVariable);
  if (!vault || !folder || !point) return;
  const std::string at(point);
  const std::int64_t number = std::stoll(at.substr(at.find(':') + 1));
  if (at.starts_with("build:")) {
    IndexBuildSources sources = testSources();
    sources.afterChunk = [number](std::int64_t done) {
      if (done == number) ::raise(SIGKILL);
    };
    rebuildSearchIndex(vault, folder, true, std::nullopt, nullptr, sources);
  } else {
    DyingFileSystem files(static_cast<int>(number));
    search_index::publishSearchIndex(folder, files);
  }
  std::_Exit(3);  // lived past its kill point
}

// Runs the child for `point`; its exit status as waitpid gives it.
int runChild(const std::string& vault, const std::string& folder, const std::string& point) {
  return runCrashChild(
      "IndexBuildCrashChild.*",
      {{kCrashVaultVariable, vault}, {kCrashFolderVariable, folder}, {kCrashPointVariable, point}});
}

std::int64_t headsIn(const std::string& file) {
  return countRows(file, "SELECT count(*) FROM indexed_revision_heads");
}

TEST(IndexBuildCrash, AKilledBuildOrPublishLeavesTheOldOrTheNewIndex) {
  testkit::ScratchDirectory scratch;
  testkit::VaultFolder vault(scratch / "vault");
  commitDocuments(vault, 98);
  const std::string pristine = scratch / "pristine";
  rebuildSearchIndex(vault.directory(), pristine, false, std::nullopt, nullptr, testSources());
  search_index::publishSearchIndex(pristine, *FileSystem::posix());
  const std::int64_t oldHeads = headsIn(pristine + "/search.sqlite");
  commitDocuments(vault, 502);  // 602 objects: chunks end at 500 and 602
  const std::int64_t newHeads = oldHeads + 502;

  const std::string prepared = scratch / "prepared";
  const auto check = [&](const std::string& point, const std::string& folder) {
    const std::string published = folder + "/search.sqlite";
    ASSERT_EQ(quickCheck(published), "ok") << point;
    const std::int64_t heads = headsIn(published);
    EXPECT_TRUE(heads == oldHeads || heads == newHeads) << point << ": " << heads << " heads";
  };

  for (const std::string point : {"build:602", "build:500"}) {
    testkit::ScratchDirectory run;
    const std::string folder = run / "index";
    fs::copy(pristine, folder, fs::copy_options::recursive);
    const int status = runChild(vault.directory(), folder, point);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << point << ": status " << status;
    check(point, folder);
    EXPECT_EQ(headsIn(folder + "/search.sqlite"), oldHeads) << point;
    // The next build deletes what the killed one left and prepares the new
    // index; that folder is where the publishing runs below start.
    if (point == std::string("build:500")) {
      rebuildSearchIndex(vault.directory(), folder, true, std::nullopt, nullptr, testSources());
      fs::copy(folder, prepared, fs::copy_options::recursive);
    }
  }

  // Publishing makes six changing calls: the flush, three deletions, the
  // rename and the folder's flush.
  for (int call = 1; call <= 6; ++call) {
    const std::string point = "publish:" + std::to_string(call);
    testkit::ScratchDirectory run;
    const std::string folder = run / "index";
    fs::copy(prepared, folder, fs::copy_options::recursive);
    const int status = runChild(vault.directory(), folder, point);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << point << ": status " << status;
    check(point, folder);
    // Publishing again finishes what the killed one began.
    if (fs::exists(folder + "/search.next.sqlite"))
      search_index::publishSearchIndex(folder, *FileSystem::posix());
    EXPECT_EQ(headsIn(folder + "/search.sqlite"), newHeads) << point;
  }
}

}  // namespace
}  // namespace vardle::index_build_test
