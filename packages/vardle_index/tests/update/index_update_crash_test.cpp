// An update killed in a child process (this test program run again with
// the child test alone) inside its transaction or during the copy must
// leave `search.sqlite` the old or the new index, sound by SQLite's quick
// check, and the next update must reach what a full build holds; a copy
// made while another writer's pages are in the file is the committed index.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "build/crash_child.h"
#include "update/edited_vault.h"
#include "vardle_index/index_update.h"
#include "vardle_testkit/writer_sources.h"

namespace vardle::index_update_test {
namespace {

namespace fs = std::filesystem;

constexpr char kVaultVariable[] = "QAVRO_UPDATE_CRASH_VAULT";
constexpr char kFolderVariable[] = "QAVRO_UPDATE_CRASH_FOLDER";
constexpr char kPointVariable[] = "QAVRO_UPDATE_CRASH_AT";

// "<road>:<step>:<n>": the in-place ("inPlace") or copied ("copied") update
// dies at the n-th time it reaches the step. Outside a crash run it does
// nothing.
TEST(IndexUpdateCrashChild, UpdatesUntilKilled) {
  const char* vault = std::getenv(kVaultVariable);
  const char* folder = std::getenv(kFolderVariable);
  const char* point = std::getenv(kPointVariable);
  if (!vault || !folder || !point) return;
  const std::string at(point);
  const std::size_t first = at.find(':');
  const std::size_t second = at.find(':', first + 1);
  const std::string road = at.substr(0, first);
  const std::string step = at.substr(first + 1, second - first - 1);
  const int killAt = std::stoi(at.substr(second + 1));
  int reached = 0;
  search_index::IndexUpdateSources sources;
  sources.atStep = [&](std::string_view name) {
    if (name == step && ++reached == killAt) ::raise(SIGKILL);
  };
  const std::shared_ptr<VaultGraph> graph = testkit::openGraph(vault);
  const std::optional<CancelToken> none;
  const search_index::IndexUpdateInput input{vault, fs::canonical(folder).string(), *graph, none, nullptr};
  if (road == "inPlace")
    search_index::updateInPlace(input, sources);
  else
    search_index::updateSearchIndexCopy(input, sources);
  std::_Exit(3);  // lived past its kill point
}

TEST(IndexUpdateCrash, AKilledUpdateLeavesTheOldOrTheNewIndexAndTheNextOneConverges) {
  EditedVault vault(11);
  testkit::ScratchDirectory scratch;
  const std::string pristine = scratch / "pristine";
  buildAndPublish(vault.directory(), pristine);
  const auto before = indexContents(pristine + "/search.sqlite");
  vault.randomBatch(6, false);
  index_build_test::commitDocuments(vault.folder(), 3);
  const std::string oracleFolder = scratch / "oracle";
  index_build_test::rebuildSearchIndex(vault.directory(), oracleFolder, false, std::nullopt, nullptr,
                                       index_build_test::testSources());
  const auto oracle = indexContents(oracleFolder + "/" + search_index::kPreparedIndexFile);

  for (const std::string point :
       {"inPlace:transaction:1", "inPlace:object:1", "inPlace:object:3", "inPlace:graphTables:1",
        "inPlace:commit:1", "copied:copy:1", "copied:copied:1", "copied:object:2", "copied:check:1"}) {
    testkit::ScratchDirectory run;
    const std::string folder = run / "index";
    fs::copy(pristine, folder, fs::copy_options::recursive);
    const int status = index_build_test::runCrashChild(
        "IndexUpdateCrashChild.*",
        {{kVaultVariable, vault.directory()}, {kFolderVariable, folder}, {kPointVariable, point}});
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << point << ": status " << status;
    const std::string published = folder + "/search.sqlite";
    ASSERT_EQ(index_build_test::quickCheck(published), "ok") << point;
    const auto left = indexContents(published);
    EXPECT_TRUE(left == before || left == oracle) << point;

    // The next build tries both updates first and reaches the full build's rows.
    index_build_test::IndexBuildSources sources = index_build_test::testSources();
    sources.roads = search_index::indexUpdateRoads({});
    const auto report =
        index_build_test::rebuildSearchIndex(vault.directory(), folder, true, std::nullopt, nullptr, sources);
    if (!report.inPlace) search_index::publishSearchIndex(folder, *FileSystem::posix());
    EXPECT_EQ(indexContents(published), oracle) << point;
  }
}

// Another connection holds a large uncommitted transaction whose pages went
// to the file already while the copy is made: the copy is the committed
// index, never the torn bytes on disk.
TEST(IndexUpdateCrash, TheCopyDuringAnotherWritersTransactionIsTheCommittedIndex) {
  EditedVault vault(12);
  testkit::ScratchDirectory scratch;
  const std::string folder = scratch / "index";
  buildAndPublish(vault.directory(), folder);
  vault.randomBatch(4, false);
  const std::string oracleFolder = scratch / "oracle";
  index_build_test::rebuildSearchIndex(vault.directory(), oracleFolder, false, std::nullopt, nullptr,
                                       index_build_test::testSources());

  std::thread writer;
  std::promise<void> spilled;
  search_index::IndexUpdateSources sources;
  sources.atStep = [&](std::string_view step) {
    if (step != "copy") return;
    writer = std::thread([&] {
      db::Connection connection(fs::path(folder) / search_index::kPublishedIndexFile, db::OpenMode::existing);
      connection.execute(
          "PRAGMA cache_size = 2; BEGIN; DELETE FROM indexed_blocks; DELETE FROM indexed_revision_heads");
      spilled.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      connection.execute("ROLLBACK");
    });
    spilled.get_future().wait();
  };
  const std::shared_ptr<VaultGraph> graph = testkit::openGraph(vault.directory());
  const std::optional<CancelToken> none;
  const auto report = search_index::updateSearchIndexCopy(
      {vault.directory(), fs::canonical(folder).string(), *graph, none, nullptr}, sources);
  if (writer.joinable()) writer.join();
  ASSERT_TRUE(report);
  const std::string copy = folder + "/" + search_index::kPreparedIndexFile;
  EXPECT_EQ(index_build_test::quickCheck(copy), "ok");
  EXPECT_EQ(indexContents(copy), indexContents(oracleFolder + "/" + search_index::kPreparedIndexFile));
}

}  // namespace
}  // namespace vardle::index_update_test
