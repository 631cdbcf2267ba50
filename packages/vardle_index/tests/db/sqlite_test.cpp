/*
 * Exercises the SQLite layer against real database files: text repair, binding and reading, error
 * reports, transactions, batches and lazy opening. The fixture gives each of its tests a scratch
 * directory and an open connection to a database with one empty table, so no test sees another's
 * rows. Failures arrive as SqliteError, whose codes and message are checked directly or sorted by
 * the predicates for damage and schema mismatch. Transaction tests count rows after a scope has
 * closed, since only then is it settled whether the work was kept.
 */
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "vardle_index/db/query_executor.h"
#include "vardle_index/db/sqlite.h"
#include "vardle_testkit/scratch_directory.h"

namespace vardle::db {
namespace {

TEST(SqliteText, LoneSurrogatesAndIllFormedBytesBecomeTheReplacementCharacter) {
  // A surrogate in three-byte form costs one replacement character, while the overlong pair C0 AF
  // costs one per byte. ED A0 81 and ED B0 80 stand for D801 and DC00, which join to 0x10000 + (1
  // << 10) + 0 = U+10400.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"Grüße 𝐀", "Grüße 𝐀"},
      {"a\xED\xA0\x80"
       "b",
       "a\uFFFD"
       "b"},                              // lone high surrogate, generalised form
      {"a\xED\xBF\xBF", "a\uFFFD"},       // lone low surrogate
      {"\xED\xA0\x81\xED\xB0\x80", "𐐀"},  // a pair written as two halves is the pair
      {"x\xFFy", "x\uFFFDy"},
      {"x\xC3", "x\uFFFD"},          // cut sequence
      {"\xC0\xAF", "\uFFFD\uFFFD"},  // overlong
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sqliteText(c.in), c.out) << c.in;
    EXPECT_TRUE(isSqliteText(sqliteText(c.in))) << c.in;
    // Text counts as valid exactly when the repair leaves it unchanged, so the table needs no
    // separate column for it.
    EXPECT_EQ(isSqliteText(c.in), c.in == c.out) << c.in;
  }
  // The literal is split because a hex escape swallows every hex digit after it, so the b would
  // become part of the number.
  EXPECT_EQ(sqliteText(std::u16string_view(u"a\xD800"
                                           u"b")),
            "a\uFFFD"
            "b");
  // A low half before a high half is no pair, so each is replaced on its own.
  EXPECT_EQ(sqliteText(std::u16string_view(u"\xDC00\xD800")), "\uFFFD\uFFFD");
  EXPECT_EQ(sqliteText(std::u16string_view(u"\xD801\xDC00")), "𐐀");
}

class SqliteLayer : public ::testing::Test {
 protected:
  SqliteLayer() { connection.execute("CREATE TABLE t (n INTEGER, s TEXT)"); }
  std::int64_t rows() { return connection.queryInteger("SELECT count(*) FROM t"); }

  testkit::ScratchDirectory scratch;
  // Declared after scratch so that the directory exists before the file is opened, and the
  // connection is destroyed before the directory object.
  Connection connection{scratch / "layer.sqlite", OpenMode::createIfMissing};
};

TEST_F(SqliteLayer, StatementsBindByPositionAndReadColumnsBack) {
  auto insert = connection.prepare("INSERT INTO t VALUES (?1, ?2)");
  // 1 << 40 does not fit in 32 bits, so narrowing on the way in or out would show.
  insert.bindAll(std::int64_t(1) << 40, "eins").run();
  // SQLite refuses new bindings on a statement that was stepped and not reset.
  insert.reset();
  insert.bind(1, 2).bind(2, std::optional<std::string>()).run();
  auto read = connection.prepare("SELECT n, s, typeof(n) FROM t ORDER BY n");
  ASSERT_TRUE(read.step());
  EXPECT_EQ(read.integer(0), 2);
  EXPECT_FALSE(read.optionalText(1));
  ASSERT_TRUE(read.step());
  EXPECT_EQ(read.integer(0), std::int64_t(1) << 40);
  EXPECT_EQ(read.text(1), "eins");
  EXPECT_EQ(read.text(2), "integer");
  EXPECT_FALSE(read.step());
}

TEST_F(SqliteLayer, FailuresCarrySQLitesCodeAndMessage) {
  try {
    connection.prepare("SELECT missing_column FROM nowhere");
    FAIL();
  } catch (const SqliteError& failure) {
    EXPECT_EQ(failure.code(), SQLITE_ERROR);
    EXPECT_NE(std::string(failure.what()).find("no such table: nowhere"), std::string::npos)
        << failure.what();
  }
  connection.execute("CREATE TABLE u (k TEXT PRIMARY KEY)");
  connection.execute("INSERT INTO u VALUES ('a')");
  try {
    // Preparation succeeds here; the duplicate key is only found when the statement runs. The
    // extended code 1555 carries the primary code 19 in its low byte.
    connection.prepare("INSERT INTO u VALUES (?)").bindAll("a").run();
    FAIL();
  } catch (const SqliteError& failure) {
    EXPECT_EQ(failure.code(), SQLITE_CONSTRAINT);
    EXPECT_EQ(failure.extendedCode(), SQLITE_CONSTRAINT_PRIMARYKEY);
  }
}

TEST_F(SqliteLayer, BlobsReadBackByteForByteWithoutACopy) {
  connection.execute("CREATE TABLE b (v BLOB)");
  // The explicit length keeps the leading zero byte, at which a plain C string would end.
  const std::string bytes("\x00\x7F\x80\xFF", 4);
  connection.prepare("INSERT INTO b VALUES (?)").bindBlob(1, bytes).run();
  // A zero-length blob and NULL both read back as empty, so emptiness alone does not tell them
  // apart.
  connection.prepare("INSERT INTO b VALUES (?)").bindBlob(1, "").run();
  connection.execute("INSERT INTO b VALUES (NULL)");
  auto read = connection.prepare("SELECT v FROM b ORDER BY rowid");
  ASSERT_TRUE(read.step());
  EXPECT_EQ(read.blob(0), bytes);
  ASSERT_TRUE(read.step());
  EXPECT_TRUE(read.blob(0).empty());
  ASSERT_TRUE(read.step());
  EXPECT_TRUE(read.blob(0).empty());
}

TEST_F(SqliteLayer, DamagedFilesAndMismatchedStatementsAreToldApart) {
  const auto failureOf = [](auto&& work) -> SqliteError {
    try {
      work();
    } catch (const SqliteError& failure) {
      return failure;
    }
    throw std::logic_error("no failure");
  };
  const SqliteError missingTable = failureOf([&] { connection.prepare("SELECT * FROM nowhere"); });
  EXPECT_TRUE(isSchemaMismatch(missingTable));
  EXPECT_FALSE(isDamagedDatabase(missingTable));

  const auto garbage = scratch / "garbage.sqlite";
  {
    std::FILE* out = std::fopen(garbage.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // Writes 64 * 27 = 1728 bytes, well past SQLite's 100-byte header. An empty file would instead
    // pass as a new database.
    for (int i = 0; i < 64; ++i)
      std::fputs("this is no database at all ", out);
    std::fclose(out);
  }
  // Opening stays outside failureOf because it must succeed: SQLite reads the header only when a
  // query first needs it.
  Connection foreign(garbage, OpenMode::existing);
  const SqliteError notADatabase =
      failureOf([&] { foreign.queryInteger("SELECT count(*) FROM sqlite_master"); });
  EXPECT_TRUE(isDamagedDatabase(notADatabase));
  EXPECT_FALSE(isSchemaMismatch(notADatabase));

  connection.execute("CREATE TABLE u (k TEXT PRIMARY KEY)");
  connection.execute("INSERT INTO u VALUES ('a')");
  const SqliteError constraint = failureOf([&] { connection.execute("INSERT INTO u VALUES ('a')"); });
  EXPECT_FALSE(isDamagedDatabase(constraint));
  EXPECT_FALSE(isSchemaMismatch(constraint));
}

TEST_F(SqliteLayer, ATransactionCommitsOnlyWhenToldAndRollsBackOtherwise) {
  {
    Transaction transaction(connection);
    connection.execute("INSERT INTO t VALUES (1, 'a')");
    EXPECT_TRUE(connection.inTransaction());
  }
  EXPECT_FALSE(connection.inTransaction());
  EXPECT_EQ(rows(), 0);
  {
    Transaction transaction(connection);
    connection.execute("INSERT INTO t VALUES (1, 'a')");
    transaction.commit();
  }
  EXPECT_EQ(rows(), 1);
}

TEST_F(SqliteLayer, ABatchJoinsTheCallersTransactionOrOpensItsOwn) {
  // The batch opened its own transaction, so the exception undoes the insert and still reaches the
  // caller with its type intact.
  EXPECT_THROW(inBatch(connection,
                       [&] {
                         connection.execute("INSERT INTO t VALUES (1, 'a')");
                         throw std::runtime_error("stop");
                       }),
               std::runtime_error);
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(inBatch(connection,
                    [&] {
                      connection.execute("INSERT INTO t VALUES (1, 'a')");
                      return connection.changes();
                    }),
            1);
  EXPECT_FALSE(connection.inTransaction());
  {
    Transaction outer(connection);
    inBatch(connection, [&] { connection.execute("INSERT INTO t VALUES (2, 'b')"); });
    EXPECT_TRUE(connection.inTransaction());  // the batch left the caller's transaction open
  }
  EXPECT_EQ(rows(), 1);  // and the caller's rollback took the batch with it
}

TEST_F(SqliteLayer, ALazyConnectionOpensOnFirstUseAndAgainAfterAFailedPreparation) {
  int prepared = 0;
  bool failPreparation = true;
  // The callback reads failPreparation by reference, so clearing the flag lets the second attempt
  // through. The count goes to 1 on the failed get, to 2 on the next, and stays there when the
  // open connection is reused.
  LazyConnection lazy(
      {.path = scratch / "lazy.sqlite", .mode = OpenMode::createIfMissing, .prepare = [&](Connection&) {
         ++prepared;
         if (failPreparation) throw std::runtime_error("not yet");
       }});
  EXPECT_FALSE(lazy.isOpen());
  EXPECT_THROW(lazy.get(), std::runtime_error);
  EXPECT_FALSE(lazy.isOpen());
  failPreparation = false;
  Connection& opened = lazy.get();
  EXPECT_EQ(&lazy.get(), &opened);
  EXPECT_EQ(prepared, 2);
}

}  // namespace
}  // namespace vardle::db
