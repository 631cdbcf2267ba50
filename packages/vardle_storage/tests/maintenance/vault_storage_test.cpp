/*
 * Exercises copying the current state of a vault into a new one, and measuring how many bytes a
 * vault's areas take. CompactionFixture commits a source vault file by file, and the tests run
 * compactVaultInto on it, then open source and target again from disk and compare the two graphs
 * by object state. The target must not exist before a run, so a test that compacts twice with
 * success or failure in between has to clear it. Flushes and cancellation are observed through
 * file systems passed in as sources. The storage usage tests need no valid vault, just files of
 * known sizes at known paths.
 */
#include "vardle_storage/maintenance/vault_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "filesystem_test_support.h"
#include "maintenance/maintenance_test_support.h"
#include "pack_test_support.h"
#include "recovery_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/digest.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/writer_sources.h"

namespace vardle {
namespace {

namespace fs = std::filesystem;
using storage_test::entriesStartingWith;
using storage_test::failureOf;
using storage_test::ScratchDirectory;

// Object id to the canonical text of its single head's state.
std::map<std::string, std::string> currentStates(const VaultGraph& graph) {
  // The map is keyed by object id and holds states alone, so comparing two of them ignores
  // revision hashes and transaction ids, which compaction need not keep.
  std::map<std::string, std::string> states;
  for (const std::string& id : graph.objectIds()) {
    const auto heads = graph.heads(id);
    // EXPECT, as ASSERT can't be used in a function that returns a value; the id names the object
    // that has more heads than one.
    EXPECT_EQ(heads.size(), 1u) << id;
    states.emplace(id, canonical::canonicalJson(heads.front()->state()));
  }
  return states;
}

// The operation kind and revision count of every transaction, sorted.
std::vector<std::pair<std::string, std::size_t>> transactionShapes(const VaultGraph& graph) {
  std::vector<std::pair<std::string, std::size_t>> shapes;
  for (const auto& [id, tx] : graph.transactions())
    shapes.emplace_back(tx["operation"]["kind"].asString(), tx["revisions"].size());
  // Pairs sort by kind and then by count, so the expected list can be written down whatever order
  // the transactions come in: 50 stands before 200 within one kind.
  std::sort(shapes.begin(), shapes.end());
  return shapes;
}

// A source vault built file by file: the genesis (settings and inbox) and
// `documents` more documents, each with an edit, one of them deleted.
struct CompactionFixture {
  // Each document takes two transactions, a snapshot without parents and a delta on top of it. The
  // source therefore has history that compaction can drop, while the second state is the one to
  // keep.
  explicit CompactionFixture(int documents) : vault(scratch / "source", 7) {
    for (int d = 0; d < documents; ++d) {
      Json state = vault.newDocument(2);
      const Json first = testkit::snapshotRevision(state, {}, vault.author());
      vault.commit({first}, "create_document");
      Json next = state;
      next.mutableObject().set("updatedAt", Json(vault.nextInstant()));
      // The deleted document still has a head and a state, so it counts as an object and has to be
      // carried over like the others.
      if (d == 0) next.mutableObject().set("deletedAt", Json(vault.nextInstant()));
      // The delta names the snapshot's hash as its parent, which keeps the document at a single
      // head; a second head would make compaction refuse the vault.
      vault.commit({testkit::deltaRevision(first["revisionHash"].asString(), state, next, vault.author())});
    }
  }
  // Source, target and local folder are three separate places under the scratch directory. Tests
  // that watch or disturb file access pass their own sources.
  vault_storage::CompactionResult compact(const CancelToken& token,
                                          const vault_storage::Sources& sources = testkit::realSources()) {
    return vault_storage::compactVaultInto(vault.directory(), target, scratch / "local", token, sources);
  }
  CancelToken token() const {
    return CancelToken::inside(scratch.path(), "compaction", testkit::realCancelSources());
  }

  // Declared first because vault and target are built from its path, and members are initialized
  // in the order of their declaration.
  ScratchDirectory scratch;
  testkit::VaultFolder vault;
  // Only the path is set here. Compaction creates the folder itself and refuses one that is
  // already there.
  std::string target = scratch / "Qavro-kompakt-00000001";
};

TEST(VaultCompaction, KeepsEveryCurrentStateInBatchesWithoutHistory) {
  CompactionFixture f(449);  // with the inbox, 450 objects besides the settings
  const auto source = testkit::openGraph(f.vault.directory());
  // The result holds the objects, then the assets: 449 documents, the inbox and the settings make
  // 451, the deleted document included.
  EXPECT_EQ(f.compact(f.token()), (vault_storage::CompactionResult{451, 0}));
  const auto compacted = testkit::openGraph(f.target);
  EXPECT_FALSE(compacted->isIncomplete());
  // The copy is a vault of its own with a new id, although its states equal those of the source.
  EXPECT_NE(compacted->vaultId(), source->vaultId());
  EXPECT_EQ(currentStates(*compacted), currentStates(*source));
  // The settings go alone into the compact_vault transaction. The other 450 objects are split into
  // batches of at most 200, which gives 200, 200 and 50.
  EXPECT_EQ(
      transactionShapes(*compacted),
      (std::vector<std::pair<std::string, std::size_t>>{
          {"compact_import", 50}, {"compact_import", 200}, {"compact_import", 200}, {"compact_vault", 1}}));
  // This walks all revisions and not just the heads, so a leftover delta or an older revision with
  // a parent would show up here.
  for (const auto& [id, revisions] : compacted->byObject())
    for (const ObjectRevision& revision : revisions)
      EXPECT_EQ(revision.state->revision()["parents"].size(), 0u) << id;
}

// Records, in order, each flush of a file ("file"), of a folder ("folder")
// below the tree, and of a whole file system ("system <folder>").
class TreeFlushes final : public testkit::ForwardingFileSystem {
 public:
  explicit TreeFlushes(std::string tree) : tree_(std::move(tree)) {}

  // Files outside the tree are handed back unwrapped. The slash in the prefix keeps out a sibling
  // whose name merely begins like the tree's, such as "new-local" beside "new".
  std::unique_ptr<NewFile> createNew(const std::string& path) override {
    std::unique_ptr<NewFile> file = target().createNew(path);
    if (!path.starts_with(tree_ + "/")) return file;
    // The wrapper keeps a reference to events, so this file system must outlive the files it hands
    // out.
    return std::make_unique<Counted>(std::move(file), events);
  }
  void flushDirectory(const std::string& directory) override {
    // The root is compared by itself because it doesn't begin with its own path plus a slash.
    if (directory == tree_ || directory.starts_with(tree_ + "/")) events.push_back("folder");
    target().flushDirectory(directory);
  }
  void flushFileSystem(const std::string& directory) override {
    // Recorded whatever the folder, with its name in the event, so the test can ask for the flush
    // of exactly the target. The event is noted before the call is passed on, which fixes its
    // place in the order.
    events.push_back("system " + directory);
    target().flushFileSystem(directory);
  }

  std::vector<std::string> events;

 private:
  class Counted final : public NewFile {
   public:
    Counted(std::unique_ptr<NewFile> file, std::vector<std::string>& events)
        : file_(std::move(file)), events_(events) {}
    void write(std::string_view bytes) override { file_->write(bytes); }
    void flush() override {
      events_.push_back("file");
      file_->flush();
    }
    void close() override { file_->close(); }

   private:
    std::unique_ptr<NewFile> file_;
    std::vector<std::string>& events_;
  };
  std::string tree_;
};

// The new vault becomes durable as a whole, as a backup's copy does: no file
// or folder of it is flushed one by one while it is written; one flush of its
// file system, then each of its folders, comes before the result.
TEST(VaultCompaction, TheNewVaultIsMadeDurableAtOnceBeforeItIsVerified) {
  CompactionFixture f(30);
  auto files = std::make_shared<TreeFlushes>(f.target);
  // 30 documents, the inbox and the settings make the 32 objects.
  EXPECT_EQ(f.compact(f.token(), storage_test::sourcesWith(files)).objects, 32);
  const auto system = std::find(files->events.begin(), files->events.end(), "system " + f.target);
  // ASSERT, because the counts below use this iterator as the border between the time before and
  // after the flush.
  ASSERT_NE(system, files->events.end());
  // The range ends just before the system flush, so a single file or folder flushed earlier makes
  // the count nonzero.
  EXPECT_EQ(std::count(files->events.begin(), system, "file"), 0);
  EXPECT_EQ(std::count(files->events.begin(), system, "folder"), 0);
  // The recursive walk visits the folders below the target but not the target itself; the
  // comparison adds one for it. Equality also rules out a folder that is flushed twice.
  std::size_t folders = 0;
  for (const auto& entry : fs::recursive_directory_iterator(f.target))
    folders += entry.is_directory() ? 1 : 0;
  EXPECT_EQ(static_cast<std::size_t>(std::count(system, files->events.end(), "folder")), folders + 1);
  EXPECT_EQ(currentStates(*testkit::openGraph(f.target)),
            currentStates(*testkit::openGraph(f.vault.directory())));
}

TEST(VaultCompaction, AVaultOfSettingsAloneGivesOneObject) {
  ScratchDirectory scratch;
  VaultCreateOptions create;
  // Of the genesis states only the settings are passed on, so this vault lacks even the inbox.
  // That is the smallest case: there is nothing to fill an import batch with.
  create.settingsState =
      testkit::genesisStates(testkit::numberedId(1), testkit::numberedId(2), "2026-01-01T00:00:00.000Z")
          .settings;
  VaultWriter::create(scratch / "source", scratch / "source-local", create, vardle::testkit::realSources());
  const auto result = vault_storage::compactVaultInto(
      scratch / "source", scratch / "new", scratch / "local",
      CancelToken::inside(scratch.path(), "c", testkit::realCancelSources()), testkit::realSources());
  EXPECT_EQ(result, (vault_storage::CompactionResult{1, 0}));
  EXPECT_EQ(currentStates(*testkit::openGraph(scratch / "new")),
            currentStates(*testkit::openGraph(scratch / "source")));
}

TEST(VaultCompaction, RefusesConflictsAndLeavesNothingBehind) {
  storage_test::TwoReplicas replicas;
  const std::string id = testkit::numberedId(42);
  replicas.create({storage_test::titled(id, "base")});
  // The callback commits "theirs" from the other replica while "mine" is being committed, so both
  // build on "base" and the object ends up with two heads.
  replicas.race({storage_test::titled(id, "mine")},
                [&] { replicas.commit(replicas.b(), {storage_test::titled(id, "theirs")}); });
  const std::string target = replicas.scratch() / "compact";
  EXPECT_EQ(failureOf([&] {
              vault_storage::compactVaultInto(
                  replicas.vault(), target, replicas.scratch() / "local",
                  CancelToken::inside(replicas.scratch().path(), "c", testkit::realCancelSources()),
                  testkit::realSources());
            }),
            "Resolve conflicts before compacting");
  // The refusal comes without a target left on disk, unlike a failure while assets are copied,
  // which leaves the new vault in place.
  EXPECT_FALSE(fs::exists(target));
}

TEST(VaultCompaction, CarriesAssetsAndRefusesOneWhoseContentDiffersFromItsName) {
  // Two documents, the inbox and the settings give the 4 objects of the result.
  CompactionFixture f(2);
  std::ofstream(f.scratch / "a.bin") << "first asset";
  std::ofstream(f.scratch / "b.bin") << "second asset";
  vault_asset::importVaultAsset(*FileSystem::posix(), f.vault.directory(), f.scratch / "a.bin");
  const auto b =
      vault_asset::importVaultAsset(*FileSystem::posix(), f.vault.directory(), f.scratch / "b.bin");
  // A file in the asset folder that isn't named like an asset is passed over: the run succeeds and
  // still counts 2 assets.
  std::ofstream(f.vault.directory() + "/assets/notes.txt") << "not an asset";
  EXPECT_EQ(f.compact(f.token()), (vault_storage::CompactionResult{4, 2}));
  EXPECT_TRUE(vault_asset::verifyVaultAsset(*FileSystem::posix(), f.target, b.hash, b.length));

  // Without this the second run would be refused for its existing target and never reach the
  // changed asset.
  fs::remove_all(f.target);
  // Flipping a byte keeps the length, so only hashing the content can tell that it no longer fits
  // the name.
  testkit::flipByte(vault_asset::assetFile(f.vault.directory(), b.hash), 0);
  EXPECT_EQ(failureOf([&] { f.compact(f.token()); }), "Asset hash differs from its name");
  EXPECT_TRUE(fs::exists(f.target));  // only cancellation removes the new vault
}

TEST(VaultCompaction, CancellingRemovesTheNewVault) {
  CompactionFixture f(3);
  // The contents differ because assets are named by their hash; equal ones would give a single
  // file. Two are needed so that another entry follows the one during which the token is
  // cancelled.
  for (const std::string content : {"asset one", "asset two"}) {
    std::ofstream(f.scratch / "a.bin", std::ios::trunc) << content;
    vault_asset::importVaultAsset(*FileSystem::posix(), f.vault.directory(), f.scratch / "a.bin");
  }
  const CancelToken token = f.token();

  // Cancelled before the start: nothing is created.
  token.cancel();
  storage_test::expectCancelled([&] { f.compact(token); });
  EXPECT_FALSE(fs::exists(f.target));
  // The same token serves the second run, which is meant to start uncancelled and be stopped
  // midway.
  token.dispose();

  // Cancelled while the first asset is imported: the next entry of the
  // asset folder stops it.
  auto files = std::make_shared<storage_test::ObservedFileSystem>([&](const std::string& path) {
    // The observer only sets the token and lets the file operation go on. The source's own assets
    // were imported through another file system, so their staging files don't trigger it.
    if (path.find("/staging/asset-") != std::string::npos) token.cancel();
  });
  storage_test::expectCancelled([&] { f.compact(token, storage_test::sourcesWith(files)); });
  EXPECT_FALSE(fs::exists(f.target));
  // Cancelling takes back the new vault but not the local folder given to the run.
  EXPECT_TRUE(fs::exists(f.scratch / "local"));
}

TEST(VaultCompaction, AnExistingTargetIsRefusedAndKept) {
  CompactionFixture f(1);
  fs::create_directory(f.target);
  std::ofstream(f.target + "/mine.txt") << "keep";
  EXPECT_EQ(failureOf([&] { f.compact(f.token()); }), vault_messages::kVaultDirectoryExists);
  // The run didn't create this folder, so its failure must not clear it away.
  EXPECT_TRUE(fs::exists(f.target + "/mine.txt"));
}

// --- Storage usage -------------------------------------------------------------

TEST(VaultStorageUsage, CountsEveryRegularFileInItsArea) {
  ScratchDirectory scratch;
  const std::string vault = scratch / "vault";
  // The sizes are chosen so that a file counted in the wrong area changes a sum. "other" collects
  // 10 + 7 + 3 + 1 + 2 = 23 bytes in 5 files, "transactions" 100 + 50 = 150 in 2.
  const std::vector<std::pair<std::string, std::size_t>> files = {{"workspace.json", 10},
                                                                  {"revisions/loose/r/t1.json", 100},
                                                                  {"revisions/loose/r/t2.json", 50},
                                                                  {"revisions/packs/p.zip", 300},
                                                                  {"revisions/thinning/x.json", 7},
                                                                  {"revisions/acks/r/a.json", 3},
                                                                  {"assets/ab/c.bin", 1000},
                                                                  {"documents/d.json", 20},
                                                                  {"entities/e.json", 30},
                                                                  {"staging/s.tmp", 1},
                                                                  {"stray.txt", 2}};
  for (const auto& [path, size] : files) {
    fs::create_directories(fs::path(vault + "/" + path).parent_path());
    std::ofstream(vault + "/" + path) << std::string(size, 'x');
  }
  // If the link were followed, "current" would grow by 1000 bytes and one file.
  fs::create_symlink(vault + "/assets/ab/c.bin", vault + "/documents/link.json");
  const auto usage = vault_storage::measureVaultStorage(vault, 5, 9, *vardle::FileSystem::posix());
  // The result is a list of pairs, so the order of the areas is checked along with their sums.
  EXPECT_EQ(usage.bytes,
            (std::vector<std::pair<std::string, std::int64_t>>{
                {"transactions", 150}, {"packs", 300}, {"assets", 1000}, {"current", 50}, {"other", 23}}));
  EXPECT_EQ(usage.files,
            (std::vector<std::pair<std::string, std::int64_t>>{
                {"transactions", 2}, {"packs", 1}, {"assets", 1}, {"current", 2}, {"other", 5}}));
  EXPECT_EQ(usage.totalBytes(), 1523);
  EXPECT_EQ(usage.objects, 5);
  EXPECT_EQ(usage.revisions, 9);

  const auto empty =
      vault_storage::measureVaultStorage(scratch / "missing", 0, 0, *vardle::FileSystem::posix());
  // A vault folder that doesn't exist measures as zero instead of failing, and the five areas are
  // still listed.
  EXPECT_EQ(empty.totalBytes(), 0);
  EXPECT_EQ(empty.bytes.size(), 5u);
}

TEST(VaultStorageUsage, AreasFollowTheFirstSegments) {
  // Backslashes separate segments just as slashes do. "assets" is an area from its first segment
  // alone, while "revisions" needs a second one, loose or packs, to be more than "other".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"revisions/loose/a/b.json", "transactions"},
      {"revisions\\loose\\a.json", "transactions"},
      {"revisions/packs/x.zip", "packs"},
      {"revisions/thinning/t.json", "other"},
      {"assets", "assets"},
      {"assets/ab/x.bin", "assets"},
      {"documents/x.json", "current"},
      {"entities/x.json", "current"},
      {"revisions", "other"},
      {"workspace.json", "other"}};
  for (const auto& [path, area] : cases)
    EXPECT_EQ(vault_storage::areaOf(path), area) << path;
}

}  // namespace
}  // namespace vardle
