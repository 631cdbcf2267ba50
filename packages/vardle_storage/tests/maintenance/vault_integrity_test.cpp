#include "vardle_storage/maintenance/vault_integrity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "graph_open_test_support.h"
#include "recovery_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/digest.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/maintenance/vault_fingerprint.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/vault_fixture.h"

namespace vardle {
namespace {

namespace fs = std::filesystem;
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
  };
  const std::string current = fileText(copyOf(kX));
  const auto handEdited = [&] {
    Json copy = strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), copyOf(kX));
    copy.mutableObject().set("stateHash", Json(digest::sha256Hex("edited elsewhere")));
    std::ofstream(copyOf(kX), std::ios::trunc) << copy.dump();
  };
  const std::vector<Case> cases = {
      {"missing", [&] { fs::remove(copyOf(kX)); }, {kX}},
      {"older revision", [&] { std::ofstream(copyOf(kX), std::ios::trunc) << xBeforeEdit_; }, {kX}},
      {"hand edited", handEdited, {}},
      {"not JSON", [&] { std::ofstream(copyOf(kX), std::ios::trunc) << "{ oops"; }, {}},
      {"a folder",
       [&] {
         fs::remove(copyOf(kX));
         fs::create_directory(copyOf(kX));
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    const auto report = check();
    EXPECT_EQ(report.staleCopyObjectIds(), c.stale);
    EXPECT_EQ(report.intact(), c.stale.empty());
    fs::remove_all(copyOf(kX));
    std::ofstream(copyOf(kX)) << current;
  }
  EXPECT_TRUE(check().intact());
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

TEST_F(IntegrityCheck, ADamagedTransactionIsAnIssue) {
  for (const auto& entry : fs::recursive_directory_iterator(replicas_.vault() + "/revisions/loose")) {
    if (!entry.is_regular_file()) continue;
    const Json tx = strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), entry.path().string());
    if (tx["operation"]["kind"] == Json("edit_document")) testkit::flipByte(entry.path().string(), 30);
  }
  const auto report = check();
  EXPECT_EQ(report.issues(), Strings{"invalid_transaction"});
  EXPECT_FALSE(report.intact());
  // X's copy shows a revision the graph no longer has: a state of no
  // revision, so it is left to the mirror review.
  EXPECT_EQ(report.staleCopyObjectIds(), Strings{});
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

// Fails reading one asset, as a damaged disk would.
class FailingAssetRead final : public testkit::ForwardingFileSystem {
 public:
  explicit FailingAssetRead(std::string name) : name_(std::move(name)) {}
  std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) override {
    if (path.ends_with(name_)) throw FileSystemError("read failed: Input/output error", path, 5);
    return target().readRegularFile(path, maxBytes);
  }

 private:
  std::string name_;
};

TEST_F(IntegrityOfManyObjects, AnAssetThatCannotBeReadFailsTheCheckAlikeOnWorkers) {
  const std::string unreadable = *damaged_.rbegin() + ".bin";
  const auto failure = [&](std::size_t processors) {
    try {
      checkOn(processors, std::make_shared<FailingAssetRead>(unreadable));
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

}  // namespace
}  // namespace vardle
