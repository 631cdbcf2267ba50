/*
 * Tests what opening a SearchIndex accepts or refuses and what it leaves on disk. A typical test
 * prepares a file (another schema version, damaged bytes, no bytes, a folder or nothing), asks for
 * the connection in the calling thread and then compares error and file with what it expects.
 * Constructing a SearchIndex does not open the file; connection() does, so the errors are expected
 * around that call. The last tests look at the settings of an open connection, at use after close
 * and at releaseMemory.
 */
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "index_test_support.h"
#include "vardle_index/search_index.h"

namespace vardle::search_index {
namespace {

using index_test::fileBytes;
using index_test::writeBytes;

SearchIndex existingIndexAt(const std::filesystem::path& file) {
  return SearchIndex(file, db::OpenMode::existing, SearchIndex::InCallingThread{});
}

// A plain database of the given user version with one table of its own.
void writeDatabaseOfVersion(const std::filesystem::path& file, int version) {
  db::Connection connection(file, db::OpenMode::createIfMissing);
  connection.execute("CREATE TABLE foreign_rows (x); PRAGMA user_version = " + std::to_string(version));
}

// Opened read-only so that the check itself cannot change the file it looks at.
std::int64_t sqliteTableCount(const std::filesystem::path& file) {
  db::Connection connection(file, db::OpenMode::readOnly);
  return connection.queryInteger("SELECT count(*) FROM sqlite_schema WHERE type = 'table'");
}

// The parameter is the user_version found in the file.
class SearchIndexOpening : public ::testing::TestWithParam<int> {};

TEST_P(SearchIndexOpening, AnotherVersionIsRefusedAndLeftAsItWas) {
  testkit::ScratchDirectory scratch;
  const std::filesystem::path file = scratch / "search.sqlite";
  writeDatabaseOfVersion(file, GetParam());
  const std::string before = fileBytes(file);
  // Even createIfMissing, the mode that may create a schema, must not convert or overwrite a file
  // of another version.
  for (db::OpenMode mode : {db::OpenMode::existing, db::OpenMode::createIfMissing}) {
    SearchIndex index(file, mode, SearchIndex::InCallingThread{});
    // Written as try and catch instead of EXPECT_THROW because the versions carried by the
    // exception are checked as well. An exception of another type leaves the test and fails it.
    try {
      index.connection();
      ADD_FAILURE() << "version " << GetParam() << " opened";
    } catch (const IndexSchemaChanged& changed) {
      EXPECT_EQ(changed.from(), GetParam());
      EXPECT_EQ(changed.to(), 22);
      EXPECT_EQ(std::string(changed.what()), "IndexSchemaChanged: " + std::to_string(GetParam()) + " -> 22");
    }
  }
  // The bytes are compared after both modes have had their turn and their SearchIndex objects are
  // gone. The one table left is foreign_rows.
  EXPECT_EQ(fileBytes(file), before);
  EXPECT_EQ(sqliteTableCount(file), 1);
}

// The direct neighbours of 22 on both sides, a far older one and a negative one, as user_version
// is a signed number. Version 0 is missing on purpose of the rule: a new, empty database has it
// and may receive the schema.
INSTANTIATE_TEST_SUITE_P(Versions, SearchIndexOpening, ::testing::Values(21, 23, 1, -1));

// A real index with rows, cut to half its length.
std::string truncatedIndexBytes(const std::filesystem::path& scratchFile) {
  {
    SearchIndex index(scratchFile, db::OpenMode::createIfMissing, SearchIndex::InCallingThread{});
    db::Connection& connection = index.connection();
    db::inBatch(connection, [&] {
      auto insert =
          connection.prepare("INSERT INTO indexed_blocks (document_id, block_id, body) VALUES (?, ?, ?)");
      for (int i = 0; i < 400; ++i) {
        // SQLite refuses new bindings on a statement that has been stepped until it is reset. On
        // the first pass the reset has no effect.
        insert.reset();
        insert.bindAll("doc", "block" + std::to_string(i),
                       "words of block number " + std::to_string(i * 7919));
        insert.run();
      }
    });
  }
  // The block above has ended, so the index is closed before its bytes are read. Half of them keep
  // the header at the start of the file but lose later pages, so the damage may only show when a
  // statement reads.
  const std::string bytes = fileBytes(scratchFile);
  return bytes.substr(0, bytes.size() / 2);
}

TEST(SearchIndexBadFiles, EveryBadFileIsAnUnusableIndexAndStaysUnchanged) {
  testkit::ScratchDirectory scratch;
  // A fixed seed gives the same noise in each run, so a failure can be repeated.
  std::mt19937 random(20261219);
  std::string noise(8192, '\0');
  for (char& c : noise)
    c = char(random());
  // The zero-length file is refused here because it is opened with OpenMode::existing; with
  // createIfMissing the same file becomes a new index, as a later test shows.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"zero-length", ""},
      {"random bytes", noise},
      {"text", "SQLite format 3 but not really\n"},
      {"truncated", truncatedIndexBytes(scratch / "whole.sqlite")},
  };
  for (const auto& badFile : cases) {
    const std::filesystem::path file = scratch / (std::string(badFile.name) + ".sqlite");
    writeBytes(file, badFile.bytes);
    SearchIndex index = existingIndexAt(file);
    // Either of two errors counts as a refusal: UnusableIndex from the opening, or SQLITE_CORRUPT
    // from the query. The flag catches the third outcome, a file that is read without complaint.
    bool refused = false;
    try {
      // Reading a row is what the callers do first.
      index.connection().queryInteger("SELECT count(*) FROM indexed_blocks");
    } catch (const UnusableIndex& unusable) {
      refused = true;
      EXPECT_NE(std::string(unusable.what()).find("No usable search index"), std::string::npos)
          << unusable.what();
    } catch (const db::SqliteError& failure) {
      // A damaged file whose header reads well fails its first statement.
      refused = true;
      EXPECT_EQ(failure.code(), SQLITE_CORRUPT) << badFile.name << ": " << failure.what();
    }
    EXPECT_TRUE(refused) << badFile.name;
    index.close();
    EXPECT_EQ(fileBytes(file), badFile.bytes) << badFile.name;
    // A leftover journal would show that a write to the bad file had been started.
    EXPECT_FALSE(std::filesystem::exists(file.string() + "-journal")) << badFile.name;
  }
}

TEST(SearchIndexBadFiles, AFolderOrAMissingFileIsAnUnusableIndex) {
  testkit::ScratchDirectory scratch;
  std::filesystem::create_directory(scratch / "search.sqlite");
  for (db::OpenMode mode : {db::OpenMode::existing, db::OpenMode::createIfMissing}) {
    SearchIndex folder(scratch / "search.sqlite", mode, SearchIndex::InCallingThread{});
    EXPECT_THROW(folder.connection(), UnusableIndex);
  }
  SearchIndex missing = existingIndexAt(scratch / "missing.sqlite");
  EXPECT_THROW(missing.connection(), UnusableIndex);
  // OpenMode::existing must not create the file it fails to find, or the next opening would meet
  // an empty database.
  EXPECT_FALSE(std::filesystem::exists(scratch / "missing.sqlite"));
  EXPECT_TRUE(std::filesystem::is_directory(scratch / "search.sqlite"));
}

TEST(SearchIndexBadFiles, AnEmptyFileBecomesANewIndexOnlyForABuild) {
  testkit::ScratchDirectory scratch;
  const std::filesystem::path file = scratch / "search.next.sqlite";
  writeBytes(file, "");
  SearchIndex build(file, db::OpenMode::createIfMissing, SearchIndex::InCallingThread{});
  // To SQLite a file of zero bytes is an empty database with user_version 0, so the schema is
  // created in it and the version becomes 22.
  EXPECT_EQ(build.connection().queryInteger("PRAGMA user_version"), 22);
  build.close();
  SearchIndex reader = existingIndexAt(file);
  EXPECT_EQ(reader.connection().queryInteger("SELECT count(*) FROM indexed_documents"), 0);
}

TEST(SearchIndexBadFiles, ASchemaCreationThatFailsMidwayLeavesNoVersion22) {
  testkit::ScratchDirectory scratch;
  const std::filesystem::path file = scratch / "search.next.sqlite";
  {
    db::Connection connection(file, db::OpenMode::createIfMissing);
    setupConnection(connection);
    // A size limit that the tables outgrow, as a full disk would.
    connection.execute("PRAGMA max_page_count = 12");
    try {
      checkOrCreateSchema(connection, db::OpenMode::createIfMissing);
      ADD_FAILURE() << "the schema fitted into 12 pages";
    } catch (const UnusableIndex& unusable) {
      EXPECT_EQ(unusable.sqliteCode(), SQLITE_FULL) << unusable.what();
    }
    // The failure must end its own transaction; a connection left inside one would keep its lock
    // on the file.
    EXPECT_FALSE(connection.inTransaction());
  }
  db::Connection reader(file, db::OpenMode::readOnly);
  // A separate connection sees only what was committed. Version 0 and no tables mean that schema
  // and version are written together or not at all, so a partial schema cannot pass for a finished
  // one.
  EXPECT_EQ(reader.queryInteger("PRAGMA user_version"), 0);
  EXPECT_EQ(reader.queryInteger("SELECT count(*) FROM sqlite_schema"), 0);
}

TEST(SearchIndexConnection, EveryConnectionWaitsForLocksAndKeepsSQLiteDefaults) {
  index_test::FreshIndex fresh;
  db::Connection& connection = fresh.index.connection();
  EXPECT_EQ(connection.queryInteger("PRAGMA busy_timeout"), 5000);
  // This setting is answered as text, so it is read from a stepped row rather than through
  // queryInteger.
  auto mode = connection.prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode.step());
  EXPECT_EQ(mode.text(0), "delete");
  // The value 2 is SQLite's FULL, its default.
  EXPECT_EQ(connection.queryInteger("PRAGMA synchronous"), 2);
  // The function is there and deterministic enough to sit in an index.
  connection.execute("CREATE TEMP TABLE t (title TEXT)");
  connection.execute("CREATE INDEX temp.t_words ON t (vd_has_words(title, 'x'))");
}

TEST(SearchIndexConnection, AClosedIndexRefusesWork) {
  index_test::FreshIndex fresh;
  fresh.index.connection();
  fresh.index.close();
  EXPECT_THROW(fresh.index.connection(), std::logic_error);
  bool answered = false;
  // The same refusal takes two forms: connection() throws, while run hands the error to the
  // callback, before it returns in this mode.
  fresh.index.run([](db::Connection&) { return 1; },
                  [&](worker::Outcome<int> outcome) {
                    answered = true;
                    EXPECT_THROW(outcome.get(), std::logic_error);
                  });
  EXPECT_TRUE(answered);
}

TEST(SearchIndexConnection, ReleaseMemoryRunsOnTheOpenConnectionAndOpensNone) {
  testkit::ScratchDirectory scratch;
  SearchIndex unopened(scratch / "search.sqlite", db::OpenMode::createIfMissing,
                       SearchIndex::InCallingThread{});
  bool released = false;
  // Without an open connection the call succeeds and creates nothing.
  unopened.releaseMemory([&](worker::Outcome<worker::Nothing> outcome) { released = outcome.ok(); });
  EXPECT_TRUE(released);
  EXPECT_FALSE(std::filesystem::exists(scratch / "search.sqlite"));
  unopened.connection();
  // Cleared so that the second check cannot pass on the first answer.
  released = false;
  unopened.releaseMemory([&](worker::Outcome<worker::Nothing> outcome) { released = outcome.ok(); });
  EXPECT_TRUE(released);
}

}  // namespace
}  // namespace vardle::search_index
