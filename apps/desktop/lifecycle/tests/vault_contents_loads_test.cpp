// The window's loads of its vault's contents, which continue the load before
// them: after every kind of change to the vault's files and caches, the
// contents equal those of a fresh load, an unchanged file is not read again,
// and two loads of one vault never use the kept state at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop_lifecycle/real_services.h"
#include "desktop_state/vault_session.h"
#include "desktop_vault_worker/read_models.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/maintenance/vault_backup.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/transaction_reads.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/writer_sources.h"
#include "vardle_worker/job_threads.h"

namespace qavro::lifecycle::testing {
namespace {

namespace fs = std::filesystem;

void awaitCacheWrites() { vardle::worker::JobThreads::process().waitUntilIdle(); }

std::vector<std::string> sortedIds(const vardle::VaultGraph& graph) {
  std::vector<std::string> ids = graph.bulkOrder();
  std::sort(ids.begin(), ids.end());
  return ids;
}

// A head's state, or the text of its loader's failure (a transaction file
// damaged since it was vouched for fails alike for every open).
vardle::Json stateOrFailure(vardle::RevisionState& head) {
  try {
    return head.state();
  } catch (const std::exception& failure) {
    return vardle::Json(std::string("failed: ") + failure.what());
  }
}

// The graphs deep-equal (transactions, objects, heads with their states and
// attached summaries, issues, unresolved revisions) and the lists, task rows
// and read models the window shows equal.
void expectSameContents(const state::VaultContents& kept, const state::VaultContents& fresh) {
  const vardle::VaultGraph& a = *kept.graph;
  const vardle::VaultGraph& b = *fresh.graph;
  EXPECT_TRUE(vardle::vault_backup::sameGraph(a, b));
  EXPECT_EQ(a.issues(), b.issues());
  EXPECT_EQ(vardle::Json(a.unresolved()), vardle::Json(b.unresolved()));
  ASSERT_EQ(sortedIds(a), sortedIds(b));
  for (const std::string& id : sortedIds(b)) {
    const auto keptHeads = a.heads(id);
    const auto freshHeads = b.heads(id);
    ASSERT_EQ(keptHeads.size(), freshHeads.size()) << id;
    for (std::size_t i = 0; i < keptHeads.size(); ++i) {
      EXPECT_EQ(keptHeads[i]->revisionHash(), freshHeads[i]->revisionHash()) << id;
      EXPECT_EQ(stateOrFailure(*keptHeads[i]), stateOrFailure(*freshHeads[i])) << id;
    }
    const vardle::ObjectSummary* keptSummary = a.attachedSummary(id);
    const vardle::ObjectSummary* freshSummary = b.attachedSummary(id);
    ASSERT_EQ(keptSummary == nullptr, freshSummary == nullptr) << id;
    if (keptSummary) EXPECT_EQ(*keptSummary, *freshSummary) << id;
  }
  EXPECT_EQ(kept.tasks, fresh.tasks);
  EXPECT_EQ(kept.taskInboxId, fresh.taskInboxId);
  EXPECT_EQ(kept.workspaceTimeZone, fresh.workspaceTimeZone);
  EXPECT_EQ(kept.people, fresh.people);
  EXPECT_EQ(kept.meetingIdsByPerson, fresh.meetingIdsByPerson);
  EXPECT_EQ(kept.projects, fresh.projects);
  EXPECT_EQ(kept.topics, fresh.topics);
  EXPECT_EQ(kept.terms, fresh.terms);
  EXPECT_EQ(kept.savedViews, fresh.savedViews);
  EXPECT_EQ(kept.documentIdsByEntity, fresh.documentIdsByEntity);
  ASSERT_EQ(kept.readModels == nullptr, fresh.readModels == nullptr);
  if (kept.readModels) EXPECT_TRUE(vault_worker::sameReadModels(*kept.readModels, *fresh.readModels));
}

// The counting file system of the read tests, which, when armed, holds the
// first status of a transaction file until released.
class HeldStatuses final : public vardle::testkit::ForwardingFileSystem {
 public:
  explicit HeldStatuses(std::shared_ptr<vardle::FileSystem> target)
      : ForwardingFileSystem(std::move(target)) {}

  std::optional<vardle::EntryStatus> status(const std::string& path) override {
    if (path.find("/revisions/") != std::string::npos && path.ends_with(".json")) {
      std::function<void()> hold;
      {
        const std::lock_guard lock(mutex_);
        hold = std::exchange(hold_, nullptr);
      }
      if (hold) hold();
    }
    return ForwardingFileSystem::status(path);
  }

  // `hold` runs at the next status of a transaction file, on its thread.
  void holdNextStatus(std::function<void()> hold) {
    const std::lock_guard lock(mutex_);
    hold_ = std::move(hold);
  }

 private:
  std::mutex mutex_;
  std::function<void()> hold_;
};

// The files read more often in `after` than in `before`.
std::set<std::string> readSince(const std::multiset<std::string>& before,
                                const std::multiset<std::string>& after) {
  std::set<std::string> read;
  for (const std::string& path : after)
    if (after.count(path) > before.count(path)) read.insert(path);
  return read;
}

// A copy of the folder whose files keep their modification times, as the
// caches' own rules read them.
void copyWithTimes(const std::string& from, const std::string& to) {
  fs::copy(from, to, fs::copy_options::recursive);
  for (const auto& entry : fs::recursive_directory_iterator(from))
    if (entry.is_regular_file())
      fs::last_write_time(to + entry.path().string().substr(from.size()), entry.last_write_time());
}

class VaultContentsLoadsTest : public ::testing::Test {
 public:
  VaultContentsLoadsTest() { startOver("first"); }
  ~VaultContentsLoadsTest() override { awaitCacheWrites(); }

  // A new vault in a folder of its own, with nothing kept.
  void startOver(const std::string& name) {
    base_ = scratch.path() + "/" + name;
    vardle::testkit::writeEditedVault(vault(), 12, 5, 2);
    loads.forget();
  }
  std::string vault() const { return base_ + "/vault"; }
  std::string cache() const { return base_ + "/graph-cache"; }
  std::string local() const { return base_ + "/device"; }

  ContentsPtr keptLoad() {
    ContentsPtr contents = loads.load(vault(), cache(), files);
    awaitCacheWrites();
    return contents;
  }
  // A fresh load over a copy of the cache folder as the kept load left it, so
  // that the fresh one's cache writes do not feed the next kept load.
  ContentsPtr freshLoad() {
    const std::string copy = base_ + "/fresh-cache-" + std::to_string(++freshLoads_);
    if (fs::exists(cache())) copyWithTimes(cache(), copy);
    ContentsPtr contents = contentsOfVault(vault(), copy, files);
    awaitCacheWrites();
    return contents;
  }

  // One new note and one edit of an existing document, committed by the
  // vault's writer; the new note's id.
  std::string commitLocally(int number) {
    auto writer = vardle::VaultWriter::open(vault(), local(), vardle::testkit::realSources());
    const std::string id = vardle::testkit::numberedId(7000 + number);
    const std::string block = vardle::testkit::numberedId(8000 + number);
    std::vector<vardle::Json> states{vardle::testkit::smallDocument(
        id, {block}, {vardle::testkit::paragraphBlock(block, "Neu")}, "Notiz " + std::to_string(number))};
    writer.beginWrite().commitSnapshots(states, {}, "create_document");
    return id;
  }

  std::vector<std::string> looseFiles() const {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(vault() + "/revisions/loose"))
      if (entry.is_regular_file() && entry.path().extension() == ".json") paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  vardle::testkit::ScratchDirectory scratch;
  // Every file written long before it is read, so that a status vouches for
  // it at once, as in a vault in use; the reads of transaction files counted.
  std::shared_ptr<vardle::testkit::TransactionReadRecorder> reads =
      std::make_shared<vardle::testkit::TransactionReadRecorder>();
  std::shared_ptr<HeldStatuses> files = std::make_shared<HeldStatuses>(reads);
  VaultContentsLoads loads;

 private:
  std::string base_;
  int freshLoads_ = 0;
};

struct VaultChange {
  const char* name;
  std::function<void(VaultContentsLoadsTest&)> apply;
};

// What happens to a vault between two loads of the window.
const std::vector<VaultChange>& vaultChanges() {
  static const std::vector<VaultChange> changes{
      {"a local commit", [](VaultContentsLoadsTest& test) { test.commitLocally(1); }},
      {"a file replaced by a sync tool with the same size and time",
       [](VaultContentsLoadsTest& test) {
         const std::string path = test.looseFiles()[7];
         const auto time = fs::last_write_time(path);
         vardle::testkit::flipByte(path, fs::file_size(path) / 2);
         fs::last_write_time(path, time);
       }},
      {"a file deleted", [](VaultContentsLoadsTest& test) { fs::remove(test.looseFiles()[10]); }},
      {"the caches damaged",
       [](VaultContentsLoadsTest& test) {
         for (const auto& entry : fs::recursive_directory_iterator(test.cache()))
           if (entry.is_regular_file() && fs::file_size(entry.path()) > 16)
             vardle::testkit::flipByte(entry.path(), fs::file_size(entry.path()) / 2);
       }},
      {"the caches removed", [](VaultContentsLoadsTest& test) { fs::remove_all(test.cache()); }},
  };
  return changes;
}

TEST_F(VaultContentsLoadsTest, AfterEveryChangeAReloadShowsWhatAFreshLoadShows) {
  for (const VaultChange& change : vaultChanges()) {
    SCOPED_TRACE(change.name);
    startOver(std::string("case-") + std::to_string(&change - vaultChanges().data()));
    keptLoad();
    ASSERT_TRUE(loads.keeps(vault(), cache(), files));
    change.apply(*this);
    expectSameContents(*keptLoad(), *freshLoad());
    // The load after the change goes on from there (the writer refuses a
    // vault left with unreadable revisions).
    std::optional<std::string> id;
    try {
      id = commitLocally(2);
    } catch (const vardle::Error&) {
    }
    const ContentsPtr next = keptLoad();
    if (id) EXPECT_TRUE(next->graph->currentDocumentHeads().contains(*id));
    expectSameContents(*next, *freshLoad());
  }
}

// Random runs of commits, replacements, deletions and cache damage, each
// reload against a fresh load.
TEST_F(VaultContentsLoadsTest, RandomChangesKeepTheReloadsEqualToFreshLoads) {
  keptLoad();
  std::uint64_t seed = 5;
  for (int step = 0; step < 8; ++step) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const VaultChange& change = vaultChanges()[(seed >> 33) % vaultChanges().size()];
    SCOPED_TRACE(std::to_string(step) + ": " + change.name);
    try {
      if (std::string(change.name) == "a local commit")
        commitLocally(100 + step);
      else
        change.apply(*this);
    } catch (const vardle::Error&) {
      // The writer refuses a vault left with unreadable revisions.
    }
    expectSameContents(*keptLoad(), *freshLoad());
  }
}

TEST_F(VaultContentsLoadsTest, AReloadAfterNewNotesReadsTheNewFilesOnly) {
  keptLoad();
  for (int note = 1; note <= 3; ++note) {
    SCOPED_TRACE(note);
    const std::vector<std::string> before = looseFiles();
    commitLocally(note);
    const std::multiset<std::string> readBefore = reads->transactionReads();
    const ContentsPtr reloaded = keptLoad();
    const std::set<std::string> read = readSince(readBefore, reads->transactionReads());
    EXPECT_FALSE(read.empty());
    for (const std::string& path : read)
      EXPECT_FALSE(std::binary_search(before.begin(), before.end(), path)) << path << " was read again";
    expectSameContents(*reloaded, *freshLoad());
  }
}

// The second vault is a copy of the first whose one file a sync tool
// replaced keeping its size and time: what the first vault's load kept
// would vouch for the old bytes.
TEST_F(VaultContentsLoadsTest, AnotherVaultNeverContinuesWhatTheFirstLeft) {
  const std::string other = scratch.path() + "/other";
  fs::copy(vault(), other, fs::copy_options::recursive);
  for (const std::string& path : looseFiles())
    fs::last_write_time(other + path.substr(vault().size()), fs::last_write_time(path));
  const std::string replaced = other + looseFiles()[7].substr(vault().size());
  const auto time = fs::last_write_time(replaced);
  vardle::testkit::flipByte(replaced, fs::file_size(replaced) / 2);
  fs::last_write_time(replaced, time);
  keptLoad();

  const std::string otherCache = scratch.path() + "/other-cache";
  const ContentsPtr second = loads.load(other, otherCache, files);
  awaitCacheWrites();
  EXPECT_FALSE(loads.keeps(vault(), cache(), files));
  EXPECT_TRUE(loads.keeps(other, otherCache, files));
  const ContentsPtr fresh = contentsOfVault(other, scratch.path() + "/other-fresh-cache", files);
  awaitCacheWrites();
  expectSameContents(*second, *fresh);
}

// A second load of the vault while the first still runs does not wait for
// it: it starts fresh, sees what was committed meanwhile, and both show what
// a fresh load shows; the next load goes on from whichever ended last.
TEST_F(VaultContentsLoadsTest, ALoadWhileAnotherRunsStartsFreshBesideIt) {
  keptLoad();
  std::promise<void> held, release;
  std::shared_future<void> released = release.get_future().share();
  files->holdNextStatus([&held, released] {
    held.set_value();
    released.wait();
  });
  auto first = std::async(std::launch::async, [&] { return loads.load(vault(), cache(), files); });
  held.get_future().wait();
  const std::string id = commitLocally(1);
  auto second = std::async(std::launch::async, [&] { return loads.load(vault(), cache(), files); });
  const bool secondEnded = second.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(secondEnded) << "the second load waited for the first";
  const ContentsPtr beside = second.get();
  first.get();
  awaitCacheWrites();
  EXPECT_TRUE(beside->graph->currentDocumentHeads().contains(id));
  expectSameContents(*beside, *freshLoad());
  const ContentsPtr next = keptLoad();
  EXPECT_TRUE(next->graph->currentDocumentHeads().contains(id));
  expectSameContents(*next, *freshLoad());
}

TEST_F(VaultContentsLoadsTest, AFailedLoadKeepsNothingAndForgetDropsWhatIsKept) {
  keptLoad();
  EXPECT_TRUE(loads.keeps(vault(), cache(), files));
  loads.forget();
  EXPECT_FALSE(loads.keeps(vault(), cache(), files));
  keptLoad();
  fs::remove(vault() + "/workspace.json");
  EXPECT_ANY_THROW(loads.load(vault(), cache(), files));
  awaitCacheWrites();
  EXPECT_FALSE(loads.keeps(vault(), cache(), files));
}

}  // namespace
}  // namespace qavro::lifecycle::testing
