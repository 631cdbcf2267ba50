/*
 * Checks what writeGraphTables puts into the index tables for heads, conflicts, applied
 * transactions, pending revisions and the file inventory. Each test commits revisions to a scratch
 * vault, opens graph and index, may then change files on disk, calls writeGraphTables with a
 * VanishingFiles and reads the tables back with SQL. Because the graph is read at open time, a
 * file added or removed later makes disk and graph disagree, and several tests depend on that.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "indexed_vault.h"
#include "vardle_domain/errors.h"
#include "vardle_index/graph_tables.h"
#include "vardle_testkit/forwarding_file_system.h"

namespace vardle::index_rows_test {
namespace {

using testkit::numberedId;
using testkit::paragraphBlock;
using testkit::smallDocument;

// Ids here start from 8000, so graphRowsId(1) is numberedId(8001).
std::string graphRowsId(int n) { return numberedId(8000 + n); }

// Lists and stats as the real file system does, except for the chosen paths.
class VanishingFiles final : public testkit::ForwardingFileSystem {
 public:
  std::optional<EntryStatus> linkStatus(const std::string& path) override {
    // The match is on the end of the path, so a test can name a file without knowing its scratch
    // folder. list() still returns such a file, which imitates one deleted between the listing and
    // the status call.
    if (path.ends_with(vanished)) return std::nullopt;
    return ForwardingFileSystem::linkStatus(path);
  }
  std::vector<DirectoryEntry> list(const std::string& directory) override {
    if (failListing) throw FileSystemError("List directory failed: injected", directory, 5);
    return ForwardingFileSystem::list(directory);
  }
  // Must stay non-empty by default: every string ends with the empty string, so an empty value
  // would make all paths vanish.
  std::string vanished = "/nothing-vanishes";
  bool failListing = false;
};

// Holds one document with three competing heads and one with a single head, already opened, so
// tests can call writeGraphTables straight away.
struct GraphTablesVault {
  IndexedVault vault;
  Json conflicted = smallDocument(graphRowsId(1), {graphRowsId(2)}, {paragraphBlock(graphRowsId(2), "A")});
  Json single = smallDocument(graphRowsId(3), {graphRowsId(4)}, {paragraphBlock(graphRowsId(4), "B")});

  GraphTablesVault() {
    vault.commit(single);
    const Json base = testkit::snapshotRevision(conflicted, {}, vault.vault().author());
    vault.vault().commit({base});
    // All three revisions name the same base as parent and none names another, so none replaces
    // another and the object ends with three heads. The differing titles keep their contents
    // distinct.
    for (const char* title : {"eins", "zwei", "drei"})
      vault.vault().commit(
          {testkit::snapshotRevision(testkit::withDataMember(conflicted, "title", Json(title)),
                                     {base["revisionHash"].asString()}, vault.vault().author())});
    // Comes after all commits because the graph is built from the files present now, and
    // connection() has no index to return before this call.
    vault.open();
  }

  std::vector<std::string> rows(const std::string& sql) { return queryRows(vault.connection(), sql); }
};

// The three-way conflict must give three head rows and one conflict row, while the single document
// gives one head row and no conflict row.
TEST(GraphTables, HeadsConflictsAndAppliedTransactionsMirrorTheGraph) {
  GraphTablesVault fixture;
  VanishingFiles files;
  search_index::writeGraphTables(fixture.vault.connection(), fixture.vault.vaultDirectory(),
                                 *fixture.vault.graph(), files);
  const VaultGraph& graph = *fixture.vault.graph();
  EXPECT_EQ(
      fixture
          .rows("SELECT revision_hash FROM indexed_revision_heads WHERE object_id = '" + graphRowsId(1) + "'")
          .size(),
      3u);
  EXPECT_EQ(
      fixture
          .rows("SELECT revision_hash FROM indexed_revision_heads WHERE object_id = '" + graphRowsId(3) + "'")
          .size(),
      1u);
  EXPECT_EQ(fixture.rows("SELECT conflict_id, object_id, head_count FROM indexed_conflicts"),
            (std::vector<std::string>{*graph.conflictId(graphRowsId(1)) + "|" + graphRowsId(1) + "|3"}));
  // Every parent is in the vault, so each transaction the graph knows counts as applied and no
  // revision is left pending.
  EXPECT_EQ(fixture.vault.connection().queryInteger("SELECT count(*) FROM indexed_applied_transactions"),
            static_cast<std::int64_t>(graph.transactions().size()));
  EXPECT_EQ(fixture.vault.connection().queryInteger("SELECT count(*) FROM indexed_pending_revisions"), 0);
}

TEST(GraphTables, InventoryListsLooseTransactionFilesOnly) {
  GraphTablesVault fixture;
  const std::string loose = fixture.vault.vault().looseDirectory();
  // Written after the fixture opened its graph, so the graph does not know this transaction and
  // the inventory must report it as unread. Its two bytes of content are the 2 expected in the
  // bytes column below.
  index_test::writeBytes(loose + "/00000000-0000-4000-8000-999999999999.json", "{}");
  index_test::writeBytes(loose + "/notes.txt", "x");
  // The link has the right ending but is not a regular file, so a check of the name alone would
  // wrongly list it. The text file covers the opposite case, a regular file with the wrong ending.
  std::filesystem::create_symlink(loose + "/notes.txt", loose + "/link.json");
  VanishingFiles files;
  search_index::writeGraphTables(fixture.vault.connection(), fixture.vault.vaultDirectory(),
                                 *fixture.vault.graph(), files);
  const std::vector<std::string> statuses = fixture.rows("SELECT status FROM indexed_file_inventory");
  EXPECT_EQ(static_cast<std::int64_t>(std::count(statuses.begin(), statuses.end(), "applied")),
            static_cast<std::int64_t>(fixture.vault.graph()->transactions().size()));
  const std::string replica = fixture.vault.vault().replicaId();
  // Paths are stored relative to the vault directory and include the replica's own subfolder.
  EXPECT_EQ(fixture.rows("SELECT path, bytes, status FROM indexed_file_inventory WHERE status = 'unread'"),
            (std::vector<std::string>{"revisions/loose/" + replica +
                                      "/00000000-0000-4000-8000-999999999999.json|2|unread"}));
  EXPECT_EQ(
      fixture.vault.connection().queryInteger(
          "SELECT count(*) FROM indexed_file_inventory WHERE path LIKE '%link.json' OR path LIKE '%.txt'"),
      0);
}

TEST(GraphTables, VanishedFileIsPassedOverAndAMissingFolderGivesNoRows) {
  GraphTablesVault fixture;
  const std::string loose = fixture.vault.vault().looseDirectory();
  index_test::writeBytes(loose + "/00000000-0000-4000-8000-999999999998.json", "{}");
  VanishingFiles files;
  // The suffix picks out just the file written above, which is still listed but has no status. It
  // must be passed over without a row and without an error.
  files.vanished = "999999999998.json";
  search_index::writeGraphTables(fixture.vault.connection(), fixture.vault.vaultDirectory(),
                                 *fixture.vault.graph(), files);
  EXPECT_EQ(fixture.vault.connection().queryInteger(
                "SELECT count(*) FROM indexed_file_inventory WHERE status = 'unread'"),
            0);

  GraphTablesVault withoutFolder;
  // The folder goes after the graph was opened, so the inventory finds nothing to list while the
  // heads still come from the graph in memory.
  std::filesystem::remove_all(withoutFolder.vault.vaultDirectory() + "/revisions/loose");
  search_index::writeGraphTables(withoutFolder.vault.connection(), withoutFolder.vault.vaultDirectory(),
                                 *withoutFolder.vault.graph(), files);
  EXPECT_EQ(withoutFolder.vault.connection().queryInteger("SELECT count(*) FROM indexed_file_inventory"), 0);
  EXPECT_GT(withoutFolder.vault.connection().queryInteger("SELECT count(*) FROM indexed_revision_heads"), 0);
}

TEST(GraphTables, RevisionWithoutItsBaseIsPendingAndItsTransactionNotApplied) {
  IndexedVault vault;
  const Json document =
      smallDocument(graphRowsId(5), {graphRowsId(6)}, {paragraphBlock(graphRowsId(6), "C")});
  // The delta names a base hash of 64 times 'f', which no revision in this vault has, so it cannot
  // be resolved.
  const Json delta =
      testkit::deltaRevision(std::string(64, 'f'), document,
                             testkit::withDataMember(document, "title", Json("Neu")), vault.vault().author());
  const Json orphan = vault.vault().commit({delta});
  vault.open();
  // Stops the test here if the graph did resolve the delta, since the row checks below would then
  // prove nothing.
  ASSERT_FALSE(vault.graph()->unresolved().empty());
  VanishingFiles files;
  search_index::writeGraphTables(vault.connection(), vault.vaultDirectory(), *vault.graph(), files);
  EXPECT_EQ(queryRows(vault.connection(), "SELECT revision_hash, object_id FROM indexed_pending_revisions"),
            (std::vector<std::string>{delta["revisionHash"].asString() + "|" + graphRowsId(5)}));
  EXPECT_EQ(vault.connection().queryInteger(
                "SELECT count(*) FROM indexed_applied_transactions WHERE transaction_id = '" +
                orphan["transactionId"].asString() + "'"),
            0);
  // The graph still counts the orphan's transaction among its own, so the applied rows must be
  // exactly one fewer.
  EXPECT_EQ(vault.connection().queryInteger("SELECT count(*) FROM indexed_applied_transactions"),
            static_cast<std::int64_t>(vault.graph()->transactions().size()) - 1);
}

// A listing that fails must reach the caller as an error, unlike a missing folder, which simply
// gives no inventory rows. Otherwise an unreadable folder would look like an empty one.
TEST(GraphTables, ListingFailurePropagates) {
  GraphTablesVault fixture;
  VanishingFiles files;
  files.failListing = true;
  EXPECT_THROW(search_index::writeGraphTables(fixture.vault.connection(), fixture.vault.vaultDirectory(),
                                              *fixture.vault.graph(), files),
               FileSystemError);
}

}  // namespace
}  // namespace vardle::index_rows_test
