// A start on a vault without a search index: the window's open reads and
// verifies every transaction file, and the index build that the opened vault
// sets off finds what that open verified instead of reading the vault again,
// even while the open's caches are still being written.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "desktop_jobs/index_build_jobs.h"
#include "held_cache_writes.h"
#include "lifecycle_fixture.h"
#include "vardle_index/index_build.h"
#include "vardle_storage/cache/cache_folder_writes.h"
#include "vardle_testkit/transaction_reads.h"
#include "vardle_testkit/vault_generation.h"
#include "vardle_worker/event_loop.h"
#include "vardle_worker/port_registry.h"

namespace qavro::lifecycle::testing {
namespace {

namespace search_index = vardle::search_index;

// How often each transaction file was read.
std::map<std::string, int> readsPerFile(const vardle::testkit::TransactionReadRecorder& recorder) {
  std::map<std::string, int> counts;
  for (const std::string& path : recorder.transactionReads())
    ++counts[path];
  return counts;
}

std::set<std::string> transactionFilesOf(const std::string& vault) {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(vault) / "revisions"))
    if (entry.is_regular_file()) paths.insert(entry.path().string());
  return paths;
}

// What each file was read more often in `after` than in `before`.
std::map<std::string, int> readsBetween(const std::map<std::string, int>& before,
                                        const std::map<std::string, int>& after) {
  std::map<std::string, int> added;
  for (const auto& [path, count] : after) {
    const auto earlier = before.find(path);
    const int more = count - (earlier == before.end() ? 0 : earlier->second);
    if (more > 0) added[path] = more;
  }
  return added;
}

// The vault's transaction files are read and verified by the window's open
// alone: the build that the opened vault sets off, while the open's caches
// are still being written, reads no more than the same build on a machine
// whose caches have long been written (its own reads are the heads' states,
// which a lean graph keeps in their files).
TEST_F(LifecycleTest, AStartWithoutAnIndexReadsTheVaultOnce) {
  const std::string vault = (root / "vaults" / "notes").string();
  const vardle::testkit::GeneratedVault generated =
      vardle::testkit::generateVault({.vaultDirectory = vault,
                                      .localDirectory = device() + "/generation",
                                      .documents = 40,
                                      .documentsPerSave = 8,
                                      .editSaves = 12,
                                      .seed = 14});
  const std::set<std::string> transactions = transactionFilesOf(vault);
  ASSERT_GT(transactions.size(), 10u);
  // Reads counted (timestamps settled, as a later session sees them), cache
  // writes held.
  const auto recorder = std::make_shared<vardle::testkit::TransactionReadRecorder>();
  const auto files = std::make_shared<HeldCacheWrites>(recorder);
  const std::string graphCache = device() + "/graph-cache";
  const std::string indexFolder = device() + "/index";
  const auto build = [&] {
    vardle::worker::EventLoop loop;
    vardle::worker::PortRegistry noBackgroundInstance;
    search_index::IndexBuildSources sources;
    sources.files = files;
    std::optional<vardle::worker::Outcome<search_index::IndexBuildReport>> built;
    jobs::prepareSearchIndexOffHeap(
        loop, vault, indexFolder, graphCache, std::nullopt, {},
        [&](vardle::worker::Outcome<search_index::IndexBuildReport> outcome) { built = std::move(outcome); },
        sources, noBackgroundInstance);
    loop.runUntil([&] { return built.has_value(); });
    EXPECT_TRUE(built && built->ok());
    // The generated notes and the task inbox.
    if (built && built->ok())
      EXPECT_EQ(built->get().documents, static_cast<std::int64_t>(generated.documentIds.size()) + 1);
  };

  // The window's open: its caches wait to be written.
  const ContentsPtr contents = contentsOfVault(vault, graphCache, files);
  ASSERT_TRUE(contents && contents->graph);
  const std::map<std::string, int> window = readsPerFile(*recorder);
  for (const std::string& path : transactions)
    EXPECT_TRUE(window.contains(path)) << path << " was not read";
  ASSERT_GT(vardle::CacheFolderWrites::process().pending(graphCache), 0u);

  // The build the activation sets off, while those caches are still held.
  std::thread writes([&files] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    files->release();
  });
  build();
  writes.join();
  const std::map<std::string, int> afterStart = readsPerFile(*recorder);
  EXPECT_FALSE(fs::exists(fs::path(indexFolder) / search_index::kGraphCacheFolder))
      << "the build kept caches of its own";

  // The same build again, its index gone, on caches long written.
  vardle::worker::JobThreads::process().waitUntilIdle();
  fs::remove_all(indexFolder);
  build();
  const std::map<std::string, int> settled = readsBetween(afterStart, readsPerFile(*recorder));
  EXPECT_EQ(readsBetween(window, afterStart), settled) << "the build at the start read the vault again";
}

}  // namespace
}  // namespace qavro::lifecycle::testing
