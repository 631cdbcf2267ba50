#include "vardle_storage/maintenance/vault_integrity.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "graph_open_test_support.h"
#include "recovery_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/digest.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/maintenance/vault_fingerprint.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_storage/writer/materialized_copy.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_worker/clock.h"
#include "vardle_worker/job_threads.h"
#include "writer_test_support.h"

namespace vardle {
namespace {

namespace fs = std::filesystem;
using storage_test::expectFormatError;
using storage_test::fileText;
using storage_test::ScratchDirectory;
using storage_test::titled;
using testkit::numberedId;
using Strings = std::vector<std::string>;

const std::string kX = numberedId(601);
const std::string kY = numberedId(602);

// A vault written by the writer, so every object has its copy: the inbox, the
// settings, and the documents X and Y (X edited once).
class IntegrityCheck : public ::testing::Test {
 protected:
  IntegrityCheck() {
    replicas_.create({titled(kX, "first"), titled(kY, "other")});
    xBeforeEdit_ = fileText(copyOf(kX));
    replicas_.commit(replicas_.a(), {titled(kX, "second")});
  }
  std::string copyOf(const std::string& id) const { return replicas_.vault() + "/documents/" + id + ".json"; }
  vault_integrity::VaultIntegrityReport check() const {
    return vault_integrity::checkVaultIntegrity(replicas_.vault(), FileSystem::posix());
  }

  storage_test::TwoReplicas replicas_;
  std::string xBeforeEdit_;
};

TEST_F(IntegrityCheck, AWrittenVaultIsIntact) {
  const auto report = check();
  EXPECT_TRUE(report.intact());
  EXPECT_EQ(report.objects(), 4);
  EXPECT_EQ(report.revisions(), 5);
  EXPECT_EQ(report.pending(), 0);
  EXPECT_EQ(report.conflicts(), 0);
  EXPECT_EQ(report.assetsChecked(), 0);
  EXPECT_EQ(report.issues(), Strings{});
}

TEST_F(IntegrityCheck, AnOpenConflictAloneLeavesTheVaultIntact) {
  replicas_.race({titled(kY, "mine")}, [&] { replicas_.commit(replicas_.b(), {titled(kY, "theirs")}); });
  const auto report = check();
  EXPECT_EQ(report.conflicts(), 1);
  EXPECT_EQ(report.conflictedObjectIds(), Strings{kY});
  EXPECT_TRUE(report.intact());
}

// Missing and outdated copies are stale; copies changed by another program
// are the mirror review's and count for nothing here.
TEST_F(IntegrityCheck, StaleCopiesAreToldApartFromHandEditedOnes) {
  struct Case {
    const char* name;
    std::function<void()> damage;
    Strings stale;
    Strings edited;
  };
  const std::string current = fileText(copyOf(kX));
  const auto handEdited = [&] {
    Json copy = strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), copyOf(kX));
    copy.mutableObject().set("stateHash", Json(digest::sha256Hex("edited elsewhere")));
    std::ofstream(copyOf(kX), std::ios::trunc) << copy.dump();
  };
  const std::vector<Case> cases = {
      {"missing", [&] { fs::remove(copyOf(kX)); }, {kX}, {}},
      {"older revision", [&] { std::ofstream(copyOf(kX), std::ios::trunc) << xBeforeEdit_; }, {kX}, {}},
      {"hand edited", handEdited, {}, {kX}},
      {"not JSON", [&] { std::ofstream(copyOf(kX), std::ios::trunc) << "{ oops"; }, {}, {kX}},
      {"a folder",
       [&] {
         fs::remove(copyOf(kX));
         fs::create_directory(copyOf(kX));
       },
       {},
       {kX}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    const auto report = check();
    EXPECT_EQ(report.staleCopyObjectIds(), c.stale);
    EXPECT_EQ(report.editedCopyObjectIds(), c.edited);
    EXPECT_EQ(report.intact(), c.stale.empty());
    fs::remove_all(copyOf(kX));
    std::ofstream(copyOf(kX)) << current;
  }
  EXPECT_TRUE(check().intact());
}

// Copies that name a state of history without holding it, and a link, make
// every save of their object fail. The check lists them as stale, the repair
// rewrites them (keeping what a copy held instead of history), and the next
// save lands. Y's copy and the link's target stay as they were.
TEST_F(IntegrityCheck, CopiesThatBlockSavingAreListedRepairedAndThenSaved) {
  FileSystem& posix = *FileSystem::posix();
  const std::string backups = replicas_.scratch() / "mirror-edits";
  const std::string copyOfY = fileText(copyOf(kY));
  const auto rewriteX = [&](const std::function<void(JsonObject&)>& change) {
    Json copy = strict_json::readVaultJsonFile(posix, copyOf(kX));
    change(copy.mutableObject());
    std::ofstream(copyOf(kX), std::ios::trunc) << copy.dump();
  };
  struct Case {
    const char* name;
    std::function<void()> damage;
    const char* refusal;
    bool backedUp;
  };
  const std::vector<Case> cases = {
      {"text edited, stateHash kept",
       [&] {
         rewriteX([](JsonObject& copy) {
           Json data = copy.get("state")["data"];
           data.mutableObject().set("title", Json("edited by hand"));
           Json state = copy.get("state");
           state.mutableObject().set("data", data);
           copy.set("state", state);
         });
       },
       vault_messages::kMaterializedDiffersFromHistory, true},
      {"header names a revision of another object",
       [&] {
         const std::string yHead = replicas_.heads(kY).front();
         rewriteX([&](JsonObject& copy) {
           copy.set("headRevisionHashes", Json::array({Json(yHead)}));
           copy.set("displayRevisionHash", Json(yHead));
         });
       },
       vault_messages::kMaterializedDiffersFromHistory, true},
      {"a link",
       [&] {
         fs::remove(copyOf(kX));
         fs::create_symlink(copyOf(kY), copyOf(kX));
       },
       vault_messages::kMaterializedNotRegular, false},
  };
  int saves = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(backups);
    const std::string damagedBytes = [&] {
      c.damage();
      return fs::is_symlink(copyOf(kX)) ? std::string() : fileText(copyOf(kX));
    }();
    const auto report = check();
    EXPECT_EQ(report.staleCopyObjectIds(), Strings{kX});
    EXPECT_EQ(report.editedCopyObjectIds(), Strings{});
    EXPECT_FALSE(report.intact());
    expectFormatError([&] { replicas_.commit(replicas_.a(), {titled(kX, "refused")}); }, c.refusal);

    replicas_.a().beginWrite().repairMirror(kX, backups);
    EXPECT_FALSE(fs::is_symlink(copyOf(kX)));
    EXPECT_TRUE(check().intact());
    if (c.backedUp) {
      ASSERT_TRUE(fs::is_directory(backups));
      const fs::directory_entry backup = *fs::directory_iterator(backups);
      EXPECT_TRUE(backup.path().filename().string().starts_with(kX + ".json."));
      EXPECT_EQ(fileText(backup.path().string()), damagedBytes);
    } else {
      EXPECT_FALSE(fs::exists(backups));
    }

    const std::string title = "saved " + std::to_string(++saves);
    replicas_.commit(replicas_.a(), {titled(kX, title)});
    EXPECT_EQ(replicas_.headState(kX)["data"]["title"], Json(title));
    EXPECT_EQ(strict_json::readVaultJsonFile(posix, copyOf(kX))["state"], replicas_.headState(kX));
    EXPECT_EQ(fileText(copyOf(kY)), copyOfY);
    EXPECT_TRUE(check().intact());
  }
}

TEST_F(IntegrityCheck, AssetsAreCheckedByNameAndContent) {
  FileSystem& posix = *FileSystem::posix();
  std::ofstream(replicas_.scratch() / "a") << "asset one";
  std::ofstream(replicas_.scratch() / "b") << "asset two";
  vault_asset::importVaultAsset(posix, replicas_.vault(), replicas_.scratch() / "a");
  const auto damaged = vault_asset::importVaultAsset(posix, replicas_.vault(), replicas_.scratch() / "b");
  EXPECT_TRUE(check().intact());
  EXPECT_EQ(check().assetsChecked(), 2);

  testkit::flipByte(vault_asset::assetFile(replicas_.vault(), damaged.hash), 1);
  std::ofstream(replicas_.vault() + "/assets/" + damaged.hash.substr(0, 2) + "/readme.txt") << "text";
  fs::create_symlink(replicas_.scratch() / "a",
                     replicas_.vault() + "/assets/" + std::string(64, 'e') + ".bin");  // also a wrong folder
  const auto report = check();
  EXPECT_EQ(report.assetsChecked(), 4);
  EXPECT_EQ(report.assetsDamaged(), 3);
  EXPECT_EQ(report.damagedAssetHashes(), Strings{damaged.hash});
  EXPECT_FALSE(report.intact());
}

TEST_F(IntegrityCheck, ADamagedTransactionIsAnIssueAndNamesItsFile) {
  EXPECT_EQ(check().unreadableFiles(), Strings{});
  Strings damaged;
  const std::string loose = replicas_.vault() + "/revisions/loose";
  for (const auto& entry : fs::recursive_directory_iterator(loose)) {
    if (!entry.is_regular_file()) continue;
    const Json tx = strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), entry.path().string());
    if (tx["operation"]["kind"] != Json("edit_document")) continue;
    testkit::flipByte(entry.path().string(), 30);
    damaged.push_back("revisions/loose/" + fs::relative(entry.path(), loose).string());
  }
  ASSERT_EQ(damaged.size(), 1u);
  // A file that is not a transaction at all is named too; other endings are
  // no history.
  const std::string stranger =
      fs::path(replicas_.vault() + "/" + damaged.front()).parent_path() / "stranger.json";
  std::ofstream(stranger) << "{\"formatId\":\"other\"}";
  std::ofstream(fs::path(stranger).replace_extension(".txt")) << "notes";
  damaged.push_back(fs::relative(stranger, replicas_.vault()).string());
  std::sort(damaged.begin(), damaged.end());
  const auto report = check();
  EXPECT_EQ(report.unreadableFiles(), damaged);
  EXPECT_EQ(report.issues(), Strings{"invalid_transaction"});
  EXPECT_FALSE(report.intact());
  // X's copy shows a revision the graph no longer has: a state of no
  // revision, so it is left to the mirror review.
  EXPECT_EQ(report.staleCopyObjectIds(), Strings{});
  EXPECT_EQ(report.editedCopyObjectIds(), Strings{kX});

  // A pack that does not read is named as well.
  fs::create_directories(replicas_.vault() + "/revisions/packs");
  const std::string pack = "revisions/packs/" + std::string(64, 'a') + ".zip";
  std::ofstream(replicas_.vault() + "/" + pack) << "no archive";
  damaged.push_back(pack);
  std::sort(damaged.begin(), damaged.end());
  EXPECT_EQ(check().unreadableFiles(), damaged);
}

// --- Many objects, examined on workers ------------------------------------------

// Enough objects and assets for the copies and assets to be examined on
// workers: every fifth object's copy shows its older revision, every fifth
// (offset) has none, and every fourth asset has a flipped byte.
class IntegrityOfManyObjects : public ::testing::Test {
 protected:
  static constexpr int kObjects = 40;
  static constexpr int kAssets = 24;

  IntegrityOfManyObjects() {
    std::vector<Json> first;
    for (int i = 0; i < kObjects; ++i) {
      ids_.push_back(numberedId(700 + i));
      first.push_back(titled(ids_.back(), "first " + std::to_string(i)));
    }
    replicas_.create(first);
    std::vector<std::string> olderCopies;
    for (const std::string& id : ids_)
      olderCopies.push_back(fileText(copyOf(id)));
    editAll();
    for (int i = 0; i < kObjects; ++i) {
      if (i % 5 == 1) {
        std::ofstream(copyOf(ids_[i]), std::ios::trunc) << olderCopies[i];
        stale_.insert(ids_[i]);
      } else if (i % 5 == 3) {
        fs::remove(copyOf(ids_[i]));
        stale_.insert(ids_[i]);
      }
    }
    addAssets();
  }

  void editAll() {
    const auto graph = replicas_.graph();
    VaultWriter::ExpectedHeads expected;
    std::vector<Json> second;
    for (std::size_t i = 0; i < ids_.size(); ++i) {
      expected[ids_[i]] = {graph->heads(ids_[i]).front()->revisionHash()};
      second.push_back(titled(ids_[i], "second " + std::to_string(i)));
    }
    replicas_.a().beginWrite().commitSnapshots(second, expected, "edit_document");
  }

  void addAssets() {
    FileSystem& posix = *FileSystem::posix();
    for (int i = 0; i < kAssets; ++i) {
      const std::string source = replicas_.scratch() / ("asset" + std::to_string(i));
      std::ofstream(source) << "asset number " << i;
      const std::string hash = vault_asset::importVaultAsset(posix, replicas_.vault(), source).hash;
      if (i % 4 != 0) continue;
      testkit::flipByte(vault_asset::assetFile(replicas_.vault(), hash), 2);
      damaged_.insert(hash);
    }
  }

  std::string copyOf(const std::string& id) const { return replicas_.vault() + "/documents/" + id + ".json"; }

  vault_integrity::VaultIntegrityReport checkOn(
      std::size_t processors, std::shared_ptr<FileSystem> files = FileSystem::posix()) const {
    const storage_test::Processors pretend(processors);
    return vault_integrity::checkVaultIntegrity(replicas_.vault(), std::move(files));
  }

  storage_test::TwoReplicas replicas_;
  Strings ids_;
  std::set<std::string> stale_;
  std::set<std::string> damaged_;
};

TEST_F(IntegrityOfManyObjects, ListsKeepTheirOrderWhenWorkersExamineCopiesAndAssets) {
  Strings staleInGraphOrder;
  const auto graph = replicas_.graph();
  for (const std::string& id : graph->objectIds())
    if (stale_.contains(id)) staleInGraphOrder.push_back(id);

  // One processor checks alone; from two on, the calling thread shares the
  // copies and assets with one worker per spare processor.
  const auto alone = checkOn(1);
  for (const std::size_t processors : {1, 2, 3, 8}) {
    SCOPED_TRACE("processors " + std::to_string(processors));
    const auto report = checkOn(processors);
    EXPECT_EQ(report.objects(), kObjects + 2);
    EXPECT_EQ(report.staleCopyObjectIds(), staleInGraphOrder);
    EXPECT_EQ(report.assetsChecked(), kAssets);
    EXPECT_EQ(report.assetsDamaged(), static_cast<std::int64_t>(damaged_.size()));
    const Strings& hashes = report.damagedAssetHashes();
    EXPECT_EQ(std::set<std::string>(hashes.begin(), hashes.end()), damaged_);
    // The damaged hashes follow the listing of the asset folder, which the
    // workers do not reorder.
    EXPECT_EQ(report.damagedAssetHashes(), alone.damagedAssetHashes());
  }
}

// From two processors on the check lets go of its graph on a job of the
// threads it is given, once the report is made, or, where no job can start
// there, before it returns. Either way the report is the one a check on one
// processor makes, and nothing of the graph outlives that: the file system
// it was opened through is held by the caller alone in the end.
TEST_F(IntegrityOfManyObjects, TheGraphIsLetGoOfOnAJobOrBeforeTheCheckReturns) {
  const auto alone = checkOn(1);
  for (const bool jobsStart : {true, false}) {
    SCOPED_TRACE(jobsStart ? "jobs start" : "no job can start");
    worker::JobThreads releasing;
    if (!jobsStart) releasing.stopAndJoin();
    const auto files = std::make_shared<testkit::ForwardingFileSystem>();
    const auto report = [&] {
      const storage_test::Processors pretend(2);
      return vault_integrity::checkVaultIntegrity(replicas_.vault(), files, releasing);
    }();
    if (!jobsStart) {
      EXPECT_EQ(files.use_count(), 1) << "the graph outlived the check";
    }
    releasing.waitUntilIdle();
    EXPECT_EQ(files.use_count(), 1) << "the graph was never let go of";
    EXPECT_EQ(report.revisions(), alone.revisions());
    EXPECT_EQ(report.objects(), alone.objects());
    EXPECT_EQ(report.issues(), alone.issues());
    EXPECT_EQ(report.staleCopyObjectIds(), alone.staleCopyObjectIds());
    EXPECT_EQ(report.editedCopyObjectIds(), alone.editedCopyObjectIds());
    EXPECT_EQ(report.damagedAssetHashes(), alone.damagedAssetHashes());
  }
}

// Fails reading the files whose paths end in one of the names, as a damaged
// disk would.
class FailingVaultReads final : public testkit::ForwardingFileSystem {
 public:
  explicit FailingVaultReads(Strings names) : names_(std::move(names)) {}
  std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) override {
    for (const std::string& name : names_)
      if (path.ends_with(name)) throw FileSystemError("read failed: Input/output error", path, 5);
    return target().readRegularFile(path, maxBytes);
  }

 private:
  Strings names_;
};

TEST_F(IntegrityOfManyObjects, AnAssetThatCannotBeReadFailsTheCheckAlikeOnWorkers) {
  const std::string unreadable = *damaged_.rbegin() + ".bin";
  const auto failure = [&](std::size_t processors) {
    try {
      checkOn(processors, std::make_shared<FailingVaultReads>(Strings{unreadable}));
    } catch (const FileSystemError& error) {
      return std::string(error.what()) + " | " + error.path();
    }
    return std::string("no failure");
  };
  const std::string alone = failure(1);
  EXPECT_TRUE(alone.starts_with("read failed: Input/output error | ")) << alone;
  EXPECT_TRUE(alone.ends_with(unreadable)) << alone;
  for (const std::size_t processors : {2, 3, 8})
    EXPECT_EQ(failure(processors), alone) << "processors " << processors;
}

// Fails listing the folders whose paths end in one of the names.
class FailingVaultListings final : public testkit::ForwardingFileSystem {
 public:
  explicit FailingVaultListings(Strings names) : names_(std::move(names)) {}
  std::vector<DirectoryEntry> list(const std::string& directory) override {
    for (const std::string& name : names_)
      if (directory.ends_with(name)) throw FileSystemError("list failed: Input/output error", directory, 5);
    return target().list(directory);
  }

 private:
  Strings names_;
};

// The copies are read from the listing of their folder while the graph
// opens; a folder that cannot be listed still has each copy the graph asks
// for looked at on its own, with the same findings.
TEST_F(IntegrityOfManyObjects, ACopyFolderThatCannotBeListedIsReadCopyByCopy) {
  const auto plain = checkOn(1);
  for (const std::size_t processors : {1, 3}) {
    SCOPED_TRACE("processors " + std::to_string(processors));
    const auto report = checkOn(processors, std::make_shared<FailingVaultListings>(Strings{"/documents"}));
    EXPECT_EQ(report.staleCopyObjectIds(), plain.staleCopyObjectIds());
    EXPECT_EQ(report.editedCopyObjectIds(), plain.editedCopyObjectIds());
    EXPECT_EQ(report.staleCopyObjectIds().size(), stale_.size());
    EXPECT_EQ(report.objects(), plain.objects());
  }
}

// The copies read by a check's file system: which were read how often, how
// many by the check's own thread, and whether a read waited in vain for
// another thread. Each kind of thread holds its reads as its subclass says.
class CopyReadsCounted : public testkit::ForwardingFileSystem {
 public:
  int byTheCheck() const {
    std::lock_guard lock(mutex_);
    return byTheCheck_;
  }
  bool timedOut() const {
    std::lock_guard lock(mutex_);
    return timedOut_;
  }
  std::map<std::string, int> readsOf() const {
    std::lock_guard lock(mutex_);
    return readsOf_;
  }

 protected:
  static bool isCopy(const std::string& path) { return path.find("/documents/") != std::string::npos; }

  const std::thread::id check_ = std::this_thread::get_id();
  mutable std::mutex mutex_;
  bool timedOut_ = false;
  int byTheCheck_ = 0;
  std::map<std::string, int> readsOf_;
};

// Holds every read of a copy on a thread other than the check's own until
// the check's thread has read a copy itself (or a few seconds passed), as a
// worker starved by other work would be; counts who read which copy.
class StarvedCopyReaders final : public CopyReadsCounted {
 public:
  std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) override {
    if (isCopy(path)) {
      std::unique_lock lock(mutex_);
      if (std::this_thread::get_id() == check_) {
        ++byTheCheck_;
        released_ = true;
        release_.notify_all();
      } else {
        // Held once only: a check that waits for its workers is caught,
        // not made to wait again at every copy.
        if (!release_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; })) {
          timedOut_ = true;
          released_ = true;
        }
        ++byWorkers_;
      }
      ++readsOf_[path];
    }
    return target().readRegularFile(path, maxBytes);
  }
  int byWorkers() const {
    std::lock_guard lock(mutex_);
    return byWorkers_;
  }

 private:
  std::condition_variable release_;
  bool released_ = false;
  int byWorkers_ = 0;
};

// Every copy was read once, and `counted` reads were counted in all.
void expectEachCopyReadOnce(const CopyReadsCounted& files, int counted) {
  const std::map<std::string, int> reads = files.readsOf();
  EXPECT_EQ(counted, static_cast<int>(reads.size()));
  for (const auto& [path, count] : reads)
    EXPECT_EQ(count, 1) << path;
}

// What a check found of the copies and assets is what `alone` found.
void expectTheSameFindings(const vault_integrity::VaultIntegrityReport& report,
                           const vault_integrity::VaultIntegrityReport& alone) {
  EXPECT_EQ(report.objects(), alone.objects());
  EXPECT_EQ(report.staleCopyObjectIds(), alone.staleCopyObjectIds());
  EXPECT_EQ(report.editedCopyObjectIds(), alone.editedCopyObjectIds());
  EXPECT_EQ(report.damagedAssetHashes(), alone.damagedAssetHashes());
}

// The workers that read copies while the graph opens run below other work
// and may not get to them at all: the check's own thread then reads what
// they left once the graph is open, each copy still read once, and the
// report is the one of a check on one processor.
TEST_F(IntegrityOfManyObjects, CopiesTheWorkersLeftAreReadByTheCheckOnce) {
  const auto alone = checkOn(1);
  for (const std::size_t processors : {2, 3}) {
    SCOPED_TRACE("processors " + std::to_string(processors));
    const auto files = std::make_shared<StarvedCopyReaders>();
    const auto report = checkOn(processors, files);
    EXPECT_FALSE(files->timedOut()) << "the check waited for a worker instead of reading";
    EXPECT_GT(files->byTheCheck(), 0);
    expectEachCopyReadOnce(*files, files->byTheCheck() + files->byWorkers());
    expectTheSameFindings(report, alone);
  }
}

// Copy reads by three kinds of thread: the check's own, threads in the idle
// scheduling class (the readers below other work) and any other thread. The
// idle ones are held at their first copy until another thread read one, as
// if a busy machine gave them no processor; the check's thread waits at its
// first copy (up to 10 s) until a thread of neither kind read one, so a check
// that reads what is left on its own thread alone is caught waiting.
class IdleReadersStarved final : public CopyReadsCounted {
 public:
  std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) override {
    if (isCopy(path)) {
      std::unique_lock lock(mutex_);
      const bool idle = sched_getscheduler(0) == SCHED_IDLE;
      // Held once only: a check left on its own is caught, not made to wait
      // again at every copy.
      const auto helped = [this] { return byHelpers_ > 0 || timedOut_; };
      if (std::this_thread::get_id() == check_) {
        if (!arrived_.wait_for(lock, std::chrono::seconds(10), helped)) {
          timedOut_ = true;
          arrived_.notify_all();
        }
        ++byTheCheck_;
      } else if (idle) {
        ++byIdle_;
        arrived_.wait_for(lock, std::chrono::seconds(10), helped);
      } else {
        ++byHelpers_;
        arrived_.notify_all();
      }
      ++readsOf_[path];
    }
    return target().readRegularFile(path, maxBytes);
  }
  int byIdle() const {
    std::lock_guard lock(mutex_);
    return byIdle_;
  }
  int byHelpers() const {
    std::lock_guard lock(mutex_);
    return byHelpers_;
  }

 private:
  std::condition_variable arrived_;
  int byIdle_ = 0;
  int byHelpers_ = 0;
};

// Once the graph is open, the copies the readers below other work did not
// get to are read by the check's thread together with threads at its own
// priority, each copy still once, with the report of a check on one
// processor.
TEST_F(IntegrityOfManyObjects, CopiesLeftAfterTheOpenAreReadBesideTheCheckAtItsPriority) {
  const auto alone = checkOn(1);
  for (const std::size_t processors : {2, 3}) {
    SCOPED_TRACE("processors " + std::to_string(processors));
    const auto files = std::make_shared<IdleReadersStarved>();
    const auto report = checkOn(processors, files);
    // Where the system refuses the idle class, or the readers below other
    // work got no processor before the open ended, the threads at the
    // check's priority are all there is: the copies must still be read once.
    EXPECT_FALSE(files->timedOut()) << "no thread at the check's priority helped with the copies";
    EXPECT_GT(files->byHelpers(), 0);
    expectEachCopyReadOnce(*files, files->byTheCheck() + files->byIdle() + files->byHelpers());
    expectTheSameFindings(report, alone);
  }
}

// --- Against a plain check over randomly damaged vaults ------------------------

// The check's rules written out plainly, on the calling thread, one file
// after another: the graph opened on its own, each copy and asset examined
// through std::filesystem. The oracle of the differential below.
struct PlainIntegrityFindings {
  std::int64_t revisions = 0;
  std::int64_t objects = 0;
  std::int64_t pending = 0;
  std::int64_t assetsChecked = 0;
  std::int64_t assetsDamaged = 0;
  Strings issues;
  Strings conflicted;
  Strings stale;
  Strings edited;
  std::multiset<std::string> damagedHashes;
  // The message the open failed with (a damaged genesis transaction), or
  // empty.
  std::string failure;
};

// Whether the copy at `path` shows the head `headHash` of a state some
// revision had: "stale" for a missing copy or an older head, "review" for one
// that cannot be read or shows a state no revision had, else "current".
// A copy that names a state some revision had but does not hold that
// revision's record unchanged (its own ids, the shown revision's state) is
// stale too, and so is a link.
std::string plainCopyVerdict(const std::string& path, const std::string& vaultId, const std::string& objectId,
                             const std::map<std::string, std::string>& revisions,
                             const std::string& headHash) {
  const fs::file_status status = fs::symlink_status(path);
  if (!fs::exists(status) || fs::is_symlink(status)) return "stale";
  Json copy;
  try {
    copy = strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), path);
  } catch (const Error&) {
    return "review";
  }
  const Json& stateHash = copy["stateHash"];
  const bool named =
      stateHash.isString() && std::any_of(revisions.begin(), revisions.end(),
                                          [&](const auto& r) { return r.second == stateHash.asString(); });
  if (!named) return "review";
  const Json& display = copy["displayRevisionHash"];
  const auto shownRevision = display.isString() ? revisions.find(display.asString()) : revisions.end();
  const bool holdsIt = copy["formatId"] == Json("vardle/materialized") && copy["formatVersion"] == Json(1) &&
                       copy["vaultId"] == Json(vaultId) && copy["objectId"] == Json(objectId) &&
                       shownRevision != revisions.end() && shownRevision->second == stateHash.asString() &&
                       copy["state"].isObject() &&
                       digest::sha256Hex(canonical::canonicalJson(copy["state"])) == stateHash.asString();
  if (!holdsIt) return "stale";
  const Json& shown = copy["headRevisionHashes"];
  const bool current =
      shown.isArray() && shown.size() == 1 && shown[0].isString() && shown[0].asString() == headHash;
  return current ? "current" : "stale";
}

void plainAssetFindings(const std::string& vault, PlainIntegrityFindings& found) {
  const fs::path assets = vault + "/assets";
  if (!fs::exists(fs::symlink_status(assets))) return;
  for (const auto& entry : fs::recursive_directory_iterator(assets)) {
    const fs::file_status status = entry.symlink_status();
    if (fs::is_directory(status)) continue;
    ++found.assetsChecked;
    const std::string name = entry.path().filename().string();
    const std::string digits = name.size() == 68 ? name.substr(0, 64) : "";
    const bool wellNamed = name.ends_with(".bin") && digits.size() == 64 &&
                           std::all_of(digits.begin(), digits.end(), [](char c) {
                             return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                           });
    if (!fs::is_regular_file(status) || !wellNamed) {
      ++found.assetsDamaged;
      continue;
    }
    if (digest::sha256Hex(fileText(entry.path().string())) == digits) continue;
    ++found.assetsDamaged;
    found.damagedHashes.insert(digits);
  }
}

PlainIntegrityFindings plainIntegrityFindings(const std::string& vault) {
  PlainIntegrityFindings found;
  std::shared_ptr<VaultGraph> graph;
  try {
    graph = testkit::openGraph(vault);
  } catch (const std::exception& error) {
    found.failure = error.what();
    return found;
  }
  found.pending = static_cast<std::int64_t>(graph->unresolved().size());
  found.revisions = static_cast<std::int64_t>(graph->states().size()) + found.pending;
  found.issues = graph->issues();
  for (const std::string& objectId : graph->objectIds()) {
    ++found.objects;
    const std::vector<RevisionStatePtr> heads = graph->heads(objectId);
    if (heads.size() >= 2) found.conflicted.push_back(objectId);
    if (heads.size() != 1) continue;
    std::map<std::string, std::string> revisions;
    for (const ObjectRevision& revision : graph->revisionsOf(objectId))
      if (const Json record = revision.state->revision(); record["stateHash"].isString())
        revisions.emplace(revision.revisionHash(), record["stateHash"].asString());
    const std::string path = materialized_copy::copyPath(vault, heads.front()->state());
    const std::string verdict =
        plainCopyVerdict(path, graph->vaultId(), objectId, revisions, heads.front()->revisionHash());
    if (verdict == "stale") found.stale.push_back(objectId);
    if (verdict == "review") found.edited.push_back(objectId);
  }
  plainAssetFindings(vault, found);
  return found;
}

// Records the path of every call that looks at the vault, so that two runs
// of the check can be compared by the files they examined.
class LookRecordingFileSystem final : public testkit::ForwardingFileSystem {
 public:
  std::optional<EntryStatus> status(const std::string& path) override {
    note("status " + path);
    return target().status(path);
  }
  std::optional<EntryStatus> linkStatus(const std::string& path) override {
    note("linkStatus " + path);
    return target().linkStatus(path);
  }
  std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) override {
    note("read " + path);
    return target().readRegularFile(path, maxBytes);
  }
  std::vector<DirectoryEntry> list(const std::string& directory) override {
    note("list " + directory);
    return target().list(directory);
  }
  std::multiset<std::string> looks() const {
    std::lock_guard lock(mutex_);
    return looks_;
  }

 private:
  void note(std::string look) {
    std::lock_guard lock(mutex_);
    looks_.insert(std::move(look));
  }
  mutable std::mutex mutex_;
  std::multiset<std::string> looks_;
};

// One damage of a kind the check must find, at a random place of the copied
// vault: transaction files flipped, re-hashed wrongly or removed (a broken
// chain), foreign files among them, copies removed, outdated, edited,
// unreadable or replaced by a folder, copies no object owns or in the wrong
// folder, assets flipped, renamed, joined by strangers or replaced by links.
class VaultDamage {
 public:
  VaultDamage(std::string vault, std::mt19937& random) : vault_(std::move(vault)), random_(random) {}

  static constexpr std::size_t kKinds = 20;

  // A damage of a random kind.
  void apply() { apply(pick(kKinds)); }

  void apply(std::size_t kind) {
    switch (kind) {
      case 0: {
        const std::string file = any(transactions());
        testkit::flipByte(file, pick(200));
        break;
      }
      case 1:
        rehashWrongly(any(transactions()));
        break;
      case 2:
        fs::remove(any(transactions()));
        break;
      case 12:
        // The creating transaction: every later revision waits for it.
        if (const std::string file = transactionOfKind("create_document"); !file.empty()) fs::remove(file);
        break;
      case 13:
        if (const std::string file = transactionOfKind("create_vault"); !file.empty())
          testkit::flipByte(file, 40);
        break;
      case 3:
        write(fs::path(any(transactions())).parent_path() / "foreign.json", "{\"formatId\":\"other\"}");
        break;
      case 4:
        fs::remove(any(copies()));
        break;
      case 5:
        showParentAsHead(any(copies()));
        break;
      case 6:
        write(any(copies()), "{ not json");
        break;
      case 7: {
        const std::string copy = any(copies());
        fs::remove(copy);
        fs::create_directory(copy);
        break;
      }
      case 8: {
        const std::string asset = any(assets());
        testkit::flipByte(asset, pick(8));
        break;
      }
      case 9: {
        const std::string asset = any(assets());
        fs::rename(asset, asset + ".moved");
        break;
      }
      case 10:
        write(fs::path(any(assets())).parent_path() / "notes.txt", "stranger");
        break;
      case 11:
        replaceByLink(any(assets()));
        break;
      case 14:
        editStateInPlace(any(copies()));
        break;
      case 15:
        replaceByLink(any(copies()));
        break;
      case 16:
        // A copy no object of the vault owns: read beside the open, never
        // judged.
        write(fs::path(vault_) / "documents" / (numberedId(990) + ".json"), fileText(any(copies())));
        break;
      case 17: {
        // A document's copy in the folder of other kinds: its own place is
        // empty (stale), and the stray file is never judged.
        const fs::path copy = any(copies());
        fs::create_directories(fs::path(vault_) / "entities");
        fs::rename(copy, fs::path(vault_) / "entities" / copy.filename());
        break;
      }
      case 18:
        editStateInPlace(any(copies()), Written::canonically);
        break;
      case 19: {
        // The same record in other bytes than the writer's (white space after
        // the opening brace): judged as the record it holds.
        const std::string copy = any(copies());
        write(copy, "{ " + fileText(copy).substr(1));
        break;
      }
    }
  }

 private:
  std::size_t pick(std::size_t count) {
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_);
  }
  std::string any(const Strings& paths) { return paths.at(pick(paths.size())); }

  Strings regularFilesBelow(const std::string& folder) const {
    Strings paths;
    for (const auto& entry : fs::recursive_directory_iterator(vault_ + "/" + folder))
      if (fs::is_regular_file(entry.symlink_status())) paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  Strings transactions() const { return regularFilesBelow("revisions/loose"); }
  // The file of the transaction of that operation kind; empty when an
  // earlier damage removed it.
  std::string transactionOfKind(const std::string& kind) const {
    for (const std::string& path : transactions())
      if (strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), path)["operation"]["kind"] ==
          Json(kind))
        return path;
    return {};
  }
  Strings copies() const { return regularFilesBelow("documents"); }
  Strings assets() const { return regularFilesBelow("assets"); }

  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc | std::ios::binary) << text;
  }
  // Valid JSON whose stored transaction hash no longer matches its content.
  static void rehashWrongly(const std::string& path) {
    Json tx = strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), path);
    tx.mutableObject().set("transactionHash", Json(digest::sha256Hex("not this transaction")));
    write(path, tx.dump());
  }
  void replaceByLink(const std::string& path) const {
    fs::remove(path);
    fs::create_symlink(vault_ + "/workspace.json", path);
  }
  // A copy whose state was edited while its stateHash was kept, as a text
  // editor or a sync tool's merge leaves it: stale.
  enum class Written { asDumped, canonically };
  static void editStateInPlace(const std::string& path, Written written = Written::asDumped) {
    Json copy = strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), path);
    Json state = copy["state"];
    state.mutableObject().set("extensions", Json::object({{"edited", Json("by hand")}}));
    copy.mutableObject().set("state", state);
    write(path, written == Written::canonically ? canonical::canonicalJson(copy) : copy.dump());
  }
  // A copy whose head list names the head's parent (or nothing): stale.
  static void showParentAsHead(const std::string& path) {
    Json copy = strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), path);
    copy.mutableObject().set("headRevisionHashes", Json::array({Json(std::string(64, '0'))}));
    write(path, copy.dump());
  }

  std::string vault_;
  std::mt19937& random_;
};

// The check against the plain one over damaged vaults, told one, two and
// three processors: one vault for each kind of damage alone, then vaults
// with two or three random damages; also every run of one vault looks at the
// same files the same number of times.
TEST_F(IntegrityOfManyObjects, FindsWhatAPlainCheckFindsInRandomlyDamagedVaults) {
  constexpr int kRounds = static_cast<int>(VaultDamage::kKinds) + 4;
  int damagedRounds = 0;
  int failedRounds = 0;
  int roundsWithIssues = 0;
  int roundsWithPending = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::mt19937 random(static_cast<std::uint32_t>(round));
    const std::string vault = replicas_.scratch() / ("damaged-" + std::to_string(round));
    fs::copy(replicas_.vault(), vault, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    VaultDamage damage(vault, random);
    if (round < static_cast<int>(VaultDamage::kKinds)) {
      damage.apply(static_cast<std::size_t>(round));
    } else {
      for (int i = 0, count = 2 + static_cast<int>(random() % 2); i < count; ++i)
        damage.apply();
    }

    const PlainIntegrityFindings plain = plainIntegrityFindings(vault);
    roundsWithIssues += plain.issues.empty() ? 0 : 1;
    roundsWithPending += plain.pending == 0 ? 0 : 1;
    std::optional<std::multiset<std::string>> firstLooks;
    for (const std::size_t processors : {1, 2, 3}) {
      SCOPED_TRACE("processors " + std::to_string(processors));
      const storage_test::Processors pretend(processors);
      const auto recording = std::make_shared<LookRecordingFileSystem>();
      if (!plain.failure.empty()) {
        try {
          vault_integrity::checkVaultIntegrity(vault, recording);
          ADD_FAILURE() << "expected the open to fail with " << plain.failure;
        } catch (const std::exception& error) {
          EXPECT_EQ(std::string(error.what()), plain.failure);
        }
        ++failedRounds;
        continue;
      }
      const auto report = vault_integrity::checkVaultIntegrity(vault, recording);
      EXPECT_EQ(report.revisions(), plain.revisions);
      EXPECT_EQ(report.objects(), plain.objects);
      EXPECT_EQ(report.pending(), plain.pending);
      EXPECT_EQ(report.issues(), plain.issues);
      EXPECT_EQ(report.conflictedObjectIds(), plain.conflicted);
      EXPECT_EQ(report.staleCopyObjectIds(), plain.stale);
      EXPECT_EQ(report.editedCopyObjectIds(), plain.edited);
      EXPECT_EQ(report.assetsChecked(), plain.assetsChecked);
      EXPECT_EQ(report.assetsDamaged(), plain.assetsDamaged);
      const Strings& hashes = report.damagedAssetHashes();
      EXPECT_EQ(std::multiset<std::string>(hashes.begin(), hashes.end()), plain.damagedHashes);
      if (!firstLooks) firstLooks = recording->looks();
      EXPECT_TRUE(recording->looks() == *firstLooks) << "the files looked at differ";
      if (processors == 1 && !report.intact()) ++damagedRounds;
    }
  }
  // The fixture's own stale copies and damaged assets already fail each
  // round; this only guards against a vault that was never checked.
  EXPECT_EQ(damagedRounds + failedRounds / 3, kRounds);
  // The rounds met damaged transactions (issues), a broken chain (pending
  // revisions) and a graph that cannot be opened (a damaged genesis).
  EXPECT_GT(roundsWithIssues, 0);
  EXPECT_GT(roundsWithPending, 0);
  EXPECT_GT(failedRounds, 0);
}

// The manifest and an asset cannot be read: the open's failure wins, as it
// did when the assets were examined only after the graph was open.
TEST_F(IntegrityOfManyObjects, AGraphThatCannotBeOpenedFailsTheCheckBeforeAnAsset) {
  const std::string unreadable = *damaged_.begin() + ".bin";
  for (const std::size_t processors : {1, 2, 3}) {
    SCOPED_TRACE("processors " + std::to_string(processors));
    try {
      checkOn(processors, std::make_shared<FailingVaultReads>(Strings{"/workspace.json", unreadable}));
      ADD_FAILURE() << "no failure";
    } catch (const FileSystemError& error) {
      EXPECT_EQ(std::string(error.what()), "read failed: Input/output error");
      EXPECT_TRUE(error.path().ends_with("/workspace.json")) << error.path();
    }
  }
}

// Steady time that moves one millisecond each time it is read, from any
// thread: every stage measured on it lasts as many milliseconds as reads of
// the clock fell into it.
class TickingClock final : public worker::Clock {
 public:
  worker::TimePoint now() const override {
    return worker::TimePoint(std::chrono::milliseconds(ticks_.fetch_add(1) + 1));
  }
  worker::Instant wallNow() const override { return worker::Instant{}; }
  std::optional<worker::TimePoint> realDeadline(worker::TimePoint) const override { return std::nullopt; }
  void watch(std::weak_ptr<worker::Wakeable>) const override {}

 private:
  mutable std::atomic<std::int64_t> ticks_{0};
};

// "<label> a=1 b=2" as the label and its stages in order.
std::pair<std::string, std::vector<std::pair<std::string, std::int64_t>>> stagesOf(const std::string& line) {
  std::istringstream words(line);
  std::pair<std::string, std::vector<std::pair<std::string, std::int64_t>>> parsed;
  words >> parsed.first;
  for (std::string word; words >> word;) {
    const std::size_t equals = word.find('=');
    if (equals == std::string::npos) return {};
    parsed.second.emplace_back(word.substr(0, equals), std::stoll(word.substr(equals + 1)));
  }
  return parsed;
}

// A timed check writes its open's line and then its own, both on the clock
// it is given and to the sink it is given, and reports what an untimed check
// reports; its open lies within its stage "open". A check that fails writes
// its open's line at most, never its own.
TEST_F(IntegrityOfManyObjects, ATimedCheckWritesItsOpensStagesAndItsOwnAndReportsAsAnUntimedOne) {
  const auto alone = checkOn(1);
  const std::map<std::size_t, Strings> stagesOn = {
      {1, {"open", "facts", "assets", "copies", "judge", "report"}},
      {2, {"open", "assets", "facts", "copies", "judge", "release", "report"}},
      {3, {"open", "assets", "facts", "copies", "judge", "release", "report"}}};
  for (const auto& [processors, expected] : stagesOn) {
    SCOPED_TRACE("processors " + std::to_string(processors));
    const storage_test::Processors pretend(processors);
    Strings lines;
    worker::JobThreads releasing;
    const vault_integrity::CheckTiming timing{
        .on = true, .clock = std::make_shared<TickingClock>(), .sink = [&](const std::string& line) {
          lines.push_back(line);
        }};
    const auto report =
        vault_integrity::checkVaultIntegrity(replicas_.vault(), FileSystem::posix(), releasing, timing);
    releasing.waitUntilIdle();
    EXPECT_EQ(report.revisions(), alone.revisions());
    EXPECT_EQ(report.objects(), alone.objects());
    EXPECT_EQ(report.staleCopyObjectIds(), alone.staleCopyObjectIds());
    EXPECT_EQ(report.editedCopyObjectIds(), alone.editedCopyObjectIds());
    EXPECT_EQ(report.damagedAssetHashes(), alone.damagedAssetHashes());
    ASSERT_EQ(lines.size(), 2u);
    const auto open = stagesOf(lines[0]);
    const auto check = stagesOf(lines[1]);
    EXPECT_EQ(open.first, "graph_open") << lines[0];
    ASSERT_FALSE(open.second.empty()) << lines[0];
    EXPECT_EQ(open.second.front().first, "list") << lines[0];
    EXPECT_EQ(check.first, "integrity") << lines[1];
    Strings names;
    for (const auto& [name, ms] : check.second)
      names.push_back(name);
    EXPECT_EQ(names, expected) << lines[1];
    std::int64_t opened = 0;
    for (const auto& [name, ms] : open.second)
      opened += ms;
    ASSERT_FALSE(check.second.empty());
    EXPECT_GT(check.second.front().second, opened) << lines[0] << " / " << lines[1];
    for (const auto& [name, ms] : check.second)
      EXPECT_GE(ms, 1) << name << " not measured on the clock given: " << lines[1];

    lines.clear();
    const vault_integrity::CheckTiming failingTiming{
        .on = true, .sink = [&](const std::string& line) { lines.push_back(line); }};
    EXPECT_THROW(vault_integrity::checkVaultIntegrity(
                     replicas_.vault(), std::make_shared<FailingVaultReads>(Strings{"/workspace.json"}),
                     releasing, failingTiming),
                 FileSystemError);
    for (const std::string& line : lines)
      EXPECT_FALSE(line.starts_with("integrity")) << line;
  }
}

// --- Fingerprint ---------------------------------------------------------------

TEST(VaultFingerprint, ChangesWithEveryRevisionFileAndNothingElse) {
  ScratchDirectory scratch;
  const std::string vault = scratch / "vault";
  fs::create_directory(vault);
  const std::string empty = vault_fingerprint::vaultFingerprint(vault, *vardle::FileSystem::posix());
  EXPECT_EQ(empty, canonical::jsonHash(Json::array()));

  const auto write = [&](const std::string& relative, const std::string& text) {
    fs::create_directories(fs::path(vault + "/" + relative).parent_path());
    std::ofstream(vault + "/" + relative, std::ios::trunc) << text;
  };
  const Strings counted = {"revisions/loose/r/t.json", "revisions/packs/p.zip", "revisions/thinning/h.json"};
  const Strings ignored = {"revisions/loose/r/.t.json", "revisions/loose/r/t.tmp", "revisions/acks/r/a.json",
                           "documents/d.json", "revisions/packs/p.zip.part"};
  for (const std::string& file : counted)
    write(file, "abc");
  std::string last = vault_fingerprint::vaultFingerprint(vault, *vardle::FileSystem::posix());
  EXPECT_NE(last, empty);
  EXPECT_EQ(vault_fingerprint::vaultFingerprint(vault, *vardle::FileSystem::posix()), last);

  const auto changes = [&](const std::function<void()>& act) {
    act();
    const std::string now = vault_fingerprint::vaultFingerprint(vault, *vardle::FileSystem::posix());
    const bool changed = now != last;
    last = now;
    return changed;
  };
  for (const std::string& file : ignored)
    EXPECT_FALSE(changes([&] { write(file, "x"); })) << file;
  for (const std::string& file : counted) {
    SCOPED_TRACE(file);
    const std::string path = vault + "/" + file;
    EXPECT_TRUE(changes([&] { write(file, "abcd"); }));  // resized
    EXPECT_TRUE(changes(
        [&] { fs::last_write_time(path, fs::last_write_time(path) - std::chrono::seconds(5)); }));  // touched
    EXPECT_TRUE(changes([&] { fs::remove(path); }));
    EXPECT_TRUE(changes([&] { write(file, "abcd"); }));
  }
  EXPECT_TRUE(changes([&] { write("revisions/loose/r2/new.json", "n"); }));
  // A link is no revision file.
  EXPECT_FALSE(
      changes([&] { fs::create_symlink(vault + "/" + counted[0], vault + "/revisions/loose/l.json"); }));
}

namespace {

// The real file system with one file whose status cannot be read and one
// that vanishes between the listing and its status.
class FingerprintStatusFaults final : public testkit::ForwardingFileSystem {
 public:
  FingerprintStatusFaults(std::string failing, std::string vanished)
      : failing_(std::move(failing)), vanished_(std::move(vanished)) {}
  std::optional<EntryStatus> linkStatus(const std::string& path) override {
    if (!failing_.empty() && path.ends_with(failing_)) throw FileSystemError("status failed", path, 5);
    if (!vanished_.empty() && path.ends_with(vanished_)) return std::nullopt;
    return ForwardingFileSystem::linkStatus(path);
  }

 private:
  std::string failing_;
  std::string vanished_;
};

}  // namespace

// Many files: their statuses are read on several threads, and the
// fingerprint is the hash of the lines an independent walk of the folders
// gives, whatever the processor count. A file gone before its status was
// read is left out; a status that fails fails the fingerprint.
TEST(VaultFingerprint, ManyFilesGiveTheHashOfEveryCountedLineOnAnyProcessorCount) {
  ScratchDirectory scratch;
  const std::string vault = scratch / "vault";
  const auto write = [&](const std::string& relative, std::size_t bytes) {
    fs::create_directories(fs::path(vault + "/" + relative).parent_path());
    std::ofstream(vault + "/" + relative, std::ios::trunc) << std::string(bytes, 'x');
  };
  for (int i = 0; i < 60; ++i)
    write("revisions/loose/r" + std::to_string(i % 3) + "/t" + std::to_string(i) + ".json",
          static_cast<std::size_t>(i + 1));
  for (int i = 0; i < 3; ++i) {
    write("revisions/packs/p" + std::to_string(i) + ".zip", 7);
    write("revisions/thinning/h" + std::to_string(i) + ".json", 9);
  }
  write("revisions/loose/r0/.hidden.json", 1);
  write("revisions/loose/r1/t.tmp", 1);
  write("revisions/acks/r/a.json", 1);
  const std::string vanished = "/revisions/loose/r1/t4.json";

  // The lines, by a walk of the standard library.
  const auto expected = [&](const std::string& leftOut) {
    Strings lines;
    for (const auto& entry : fs::recursive_directory_iterator(vault + "/revisions")) {
      const std::string path = entry.path().string();
      const std::string relative = path.substr(vault.size());
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || entry.is_symlink() || relative.starts_with("/revisions/acks/") ||
          name.starts_with('.') || !(name.ends_with(".json") || name.ends_with(".zip")) ||
          relative == leftOut)
        continue;
      const FileStatus status = fileStatusOf(path, *FileSystem::posix());
      lines.push_back(relative + "|" + std::to_string(status.size) + "|" +
                      std::to_string(status.modifiedMicros));
    }
    std::sort(lines.begin(), lines.end());
    JsonArray items;
    for (const std::string& line : lines)
      items.emplace_back(line);
    return canonical::jsonHash(Json(std::move(items)));
  };
  for (const std::size_t processors : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    SCOPED_TRACE("processors " + std::to_string(processors));
    const storage_test::Processors machine(processors);
    EXPECT_EQ(vault_fingerprint::vaultFingerprint(vault, *FileSystem::posix()), expected(""));
    FingerprintStatusFaults gone("", vanished);
    EXPECT_EQ(vault_fingerprint::vaultFingerprint(vault, gone), expected(vanished));
    FingerprintStatusFaults failing("/revisions/packs/p1.zip", "");
    try {
      vault_fingerprint::vaultFingerprint(vault, failing);
      ADD_FAILURE() << "no failure";
    } catch (const FileSystemError& error) {
      EXPECT_TRUE(error.path().ends_with("/revisions/packs/p1.zip")) << error.path();
    }
  }
}

}  // namespace
}  // namespace vardle
