/*
 * Puts a prepared index in the place of the published one and checks what the folder holds
 * afterwards: after a refusal, beside leftover SQLite side files, after a power cut at each step,
 * and when run through an event loop. Each test starts from a `PreparedFolder`, whose two indexes
 * differ in their number of documents, so a count tells which one is in place. Publishing uses up
 * the prepared file, so another publish needs another build first.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "build/build_test_vaults.h"
#include "vardle_domain/errors.h"
#include "vardle_index/index_build_service.h"
#include "vardle_testkit/faulty_file_system.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_worker/event_loop.h"

namespace vardle::index_build_test {
namespace {

namespace fs = std::filesystem;
using search_index::publishSearchIndex;

// An index folder holding a published index of a vault of `oldDocuments`
// documents and a prepared one with `newDocuments` more.
struct PreparedFolder {
  // The first build is published before the second commit, so the two indexes differ. Passing
  // `false` rules out an update in place, which keeps the second build from changing the published
  // index.
  explicit PreparedFolder(int oldDocuments = 1, int newDocuments = 3) : vault(scratch / "vault") {
    commitDocuments(vault, oldDocuments);
    rebuildSearchIndex(vault.directory(), folder, false, std::nullopt, nullptr, testSources());
    publishSearchIndex(folder, *FileSystem::posix());
    commitDocuments(vault, newDocuments);
    rebuildSearchIndex(vault.directory(), folder, false, std::nullopt, nullptr, testSources());
    // With the defaults this gives 1 + 1 = 2 old documents and 2 + 3 = 5 new ones.
    oldCount = 1 + oldDocuments;  // with the task inbox
    newCount = oldCount + newDocuments;
  }

  std::int64_t publishedDocuments() const {
    return countRows(published(), "SELECT count(*) FROM indexed_documents");
  }
  std::string published() const { return folder + "/search.sqlite"; }
  std::string prepared() const { return folder + "/search.next.sqlite"; }

  // Declared first because `vault` and `folder` take their paths from it; it is also destroyed
  // last.
  testkit::ScratchDirectory scratch;
  testkit::VaultFolder vault;
  std::string folder = scratch / "index";
  std::int64_t oldCount = 0;
  std::int64_t newCount = 0;
};

TEST(IndexPublishing, AMissingOrIrregularPreparedFileChangesNothing) {
  PreparedFolder prepared;
  const std::string oldBytes = readText(prepared.published());
  writeText(prepared.published() + "-wal", "wal");
  writeText(prepared.published() + "-shm", "shm");
  // Moved aside and not deleted, so that the link below leads to a usable index and can be refused
  // just for being a link.
  fs::rename(prepared.prepared(), prepared.scratch / "kept.sqlite");
  // The first entry does nothing and so stands for the missing file.
  const std::function<void()> irregular[] = {
      [] {},
      [&] { fs::create_directory(prepared.prepared()); },
      [&] { fs::create_symlink(prepared.scratch / "kept.sqlite", prepared.prepared()); },
  };
  for (const auto& make : irregular) {
    // Clears what the round before made. It removes a link and not its target, and does not throw
    // when there is nothing to remove.
    fs::remove(prepared.prepared());
    make();
    try {
      publishSearchIndex(prepared.folder, *FileSystem::posix());
      ADD_FAILURE() << "published";
    } catch (const FileSystemError& failure) {
      EXPECT_STREQ(failure.what(), search_index::kPreparedIndexUnavailable);
      EXPECT_EQ(failure.path(), "");
    }
    EXPECT_EQ(readText(prepared.published()), oldBytes);
    // The side files have to survive too, so the prepared file must be checked before they are
    // deleted.
    EXPECT_EQ(readText(prepared.published() + "-wal"), "wal");
    EXPECT_EQ(readText(prepared.published() + "-shm"), "shm");
  }
}

TEST(IndexPublishing, ReplacesTheIndexAndDeletesItsSideFiles) {
  PreparedFolder prepared;
  // Read beforehand, because publishing takes this file away.
  const std::string newBytes = readText(prepared.prepared());
  for (const char* side : {"-wal", "-shm", "-journal"})
    writeText(prepared.published() + side, "left over");
  publishSearchIndex(prepared.folder, *FileSystem::posix());
  // Equal bytes show that the file was moved as it was. They are compared before the count below
  // opens it with SQLite.
  EXPECT_EQ(readText(prepared.published()), newBytes);
  EXPECT_FALSE(fs::exists(prepared.prepared()));
  for (const char* side : {"-wal", "-shm", "-journal"})
    EXPECT_FALSE(fs::exists(prepared.published() + side)) << side;
  EXPECT_EQ(prepared.publishedDocuments(), prepared.newCount);
}

TEST(IndexPublishing, AHotJournalOfTheOldIndexIsNotRolledIntoTheNewOne) {
  PreparedFolder prepared;
  // An update of the old index that died: its rollback journal, taken while
  // the transaction was open, stays beside the file.
  const std::string journal = prepared.published() + "-journal";
  {
    db::Connection connection(prepared.published(), db::OpenMode::existing);
    connection.execute("PRAGMA synchronous = OFF");
    connection.execute("BEGIN IMMEDIATE");
    connection.execute("DELETE FROM indexed_documents");
    connection.execute("DELETE FROM indexed_revision_heads");
    // Without a journal on disk at this point there would be nothing to copy, and the test would
    // prove nothing.
    ASSERT_TRUE(fs::exists(journal));
    // Has to happen inside the transaction, because the rollback ends the journal.
    fs::copy_file(journal, prepared.scratch / "hot-journal");
    connection.execute("ROLLBACK");
  }
  // `copy_file` refuses to overwrite, so this also relies on the rollback having deleted the
  // journal.
  fs::copy_file(prepared.scratch / "hot-journal", journal);

  publishSearchIndex(prepared.folder, *FileSystem::posix());

  // SQLite rolls back a hot journal when it next opens the file beside it. Pages of the old index
  // written into the new one would show up here or in the count.
  EXPECT_EQ(quickCheck(prepared.published()), "ok");
  EXPECT_EQ(prepared.publishedDocuments(), prepared.newCount);
  EXPECT_FALSE(fs::exists(journal));
}

TEST(IndexPublishing, APowerCutAtEveryStepLeavesTheOldOrTheNewIndex) {
  PreparedFolder pristine;
  bool finished = false;
  // Each round cuts one step later, until a run gets through, so the number of steps need not be
  // known; 40 is there to stop a loop without end.
  for (int point = 0; !finished; ++point) {
    ASSERT_LT(point, 40) << "publishing never finished";
    testkit::ScratchDirectory run;
    const std::string folder = run / "index";
    // A new copy for each round, so that no cut builds on what an earlier one left.
    fs::copy(pristine.folder, folder, fs::copy_options::recursive);
    testkit::FaultyFileSystem files(folder);
    finished = testkit::runUntilPowerCut(files, point, [&] { publishSearchIndex(folder, files); });
    const std::string published = folder + "/search.sqlite";
    ASSERT_EQ(quickCheck(published), "ok") << "cut at " << point;
    const std::int64_t documents = countRows(published, "SELECT count(*) FROM indexed_documents");
    if (finished) {
      // Once publishing has returned, the old count is no longer accepted.
      EXPECT_EQ(documents, pristine.newCount) << "a published index was lost to the power cut";
    } else {
      EXPECT_TRUE(documents == pristine.oldCount || documents == pristine.newCount) << "cut at " << point;
    }
    // The next build and publish put the new index in place whatever was left.
    rebuildSearchIndex(pristine.vault.directory(), folder, false, std::nullopt, nullptr, testSources());
    publishSearchIndex(folder, *FileSystem::posix());
    EXPECT_EQ(countRows(published, "SELECT count(*) FROM indexed_documents"), pristine.newCount);
  }
}

TEST(IndexPublishing, PublishesOnAOneShotThread) {
  PreparedFolder prepared;
  worker::EventLoop loop;
  std::optional<worker::Outcome<worker::Nothing>> outcome;
  search_index::publishPreparedSearchIndex(loop, prepared.folder,
                                           [&](worker::Outcome<worker::Nothing> done) { outcome = done; });
  ASSERT_TRUE(loop.runUntil([&] { return outcome.has_value(); }));
  EXPECT_TRUE(outcome->ok());
  EXPECT_EQ(prepared.publishedDocuments(), prepared.newCount);

  outcome.reset();
  search_index::publishPreparedSearchIndex(loop, prepared.folder,
                                           [&](worker::Outcome<worker::Nothing> done) { outcome = done; });
  ASSERT_TRUE(loop.runUntil([&] { return outcome.has_value(); }));
  // The first publish used up the prepared file, so this one fails. The callback receives the
  // failure as an outcome, and `get` throws it here with its type kept.
  EXPECT_THROW(outcome->get(), FileSystemError);
}

}  // namespace
}  // namespace vardle::index_build_test
