/*
 * Tests VectorIndex, a SQLite file of document rows and passage vectors, through its own interface
 * and from outside with raw connections and plain file writes. A typical test fills the store,
 * lets the handle go out of scope, alters or damages the file and opens it again. A file that is
 * not a matching store turns into an empty one, and damage met by a later statement does the same
 * and raises recreations(), whereas bad arguments, a linked folder and a held lock end in
 * exceptions. The last test kills a writing child process to check that a replacement is stored
 * whole or not at all.
 */
#include "vardle_index/semantic/vector_index.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_index/db/sqlite.h"
#include "vardle_index/semantic/text_embedder.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/scratch_directory.h"

namespace vardle::semantic {
namespace {

namespace fs = std::filesystem;

constexpr int kStoreTestDimensions = 8;

// All fields follow from the arguments, so a second call with the same ones builds the value a
// round trip must return. The scale grows with the ordinal (0.5, 1.5, 2.5), which makes mixed-up
// passages of one document compare unequal.
StoredChunk storedChunk(const std::string& id, int ordinal, std::int8_t fill,
                        int dimensions = kStoreTestDimensions) {
  StoredChunk chunk;
  chunk.chunkId = id;
  chunk.firstBlockId = "block-" + id;
  chunk.ordinal = ordinal;
  chunk.sourceHash = "hash-" + id;
  chunk.preview = "Vorschau " + id;
  chunk.vector.values.assign(static_cast<std::size_t>(dimensions), fill);
  chunk.vector.scale = 0.5 + ordinal;
  return chunk;
}

std::map<std::string, std::string> metaRows(const fs::path& file) {
  // Reads the table through a connection of its own, so the check does not depend on the class
  // under test.
  db::Connection connection(file, db::OpenMode::readOnly);
  std::map<std::string, std::string> rows;
  auto read = connection.prepare("SELECT meta_key, value FROM vector_meta");
  while (read.step())
    rows[read.text(0)] = read.text(1);
  return rows;
}

std::string bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& file, const std::string& bytes) {
  // Truncating matters where the new content is shorter than the old: the rest of the old file
  // must not stay behind it.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class VectorStoreTest : public ::testing::Test {
 protected:
  // Always the same file, so calling it with another dimension or vault id is how a test opens a
  // store that does not match.
  VectorIndex openStore(int dimensions = kStoreTestDimensions, const std::string& vault = "vault-1") {
    return VectorIndex::open(file, dimensions, vault);
  }
  // A store holding two documents and a -1 mark.
  void fillStore() {
    // The handle is local and closes on return, so the caller may then change the file by other
    // means.
    auto store = openStore();
    store.replaceDocument("doc-a", "rev-a", {storedChunk("a0", 0, 1), storedChunk("a1", 1, 2)});
    store.replaceDocument("doc-b", "rev-b", {storedChunk("b0", 0, 3)});
    store.markWithoutPassages("person-c", "rev-c");
  }

  // Declared first because the two paths below are built from it, and members are initialized in
  // the order of their declaration.
  testkit::ScratchDirectory scratch;
  fs::path folder = fs::path(scratch.path()) / "vaults" / "v1";
  fs::path file = folder / "vectors.sqlite";
};

TEST_F(VectorStoreTest, ANewStoreHasItsFolderTablesAndFourMetaRows) {
  {
    // The inner block ends the store's life before the file is inspected with raw connections.
    auto store = openStore();
    EXPECT_TRUE(store.isOpen());
    EXPECT_TRUE(store.knownRevisions().empty());
    EXPECT_EQ(store.loadMatrix().rows(), 0u);
  }
  // These rows are the store's identity: opening compares them with what the caller asks for, and
  // a difference or a missing row makes the store start afresh.
  EXPECT_EQ(metaRows(file), (std::map<std::string, std::string>{{"model_id", std::string(kEmbeddingModelId)},
                                                                {"dimensions", "8"},
                                                                {"vault_id", "vault-1"},
                                                                {"schema", "1"}}));
  db::Connection raw(file, db::OpenMode::readOnly);
  EXPECT_EQ(raw.queryInteger("SELECT count(*) FROM sqlite_master WHERE name = 'vector_chunks_document'"), 1);
  // Write-ahead logging is a lasting property of the database file, so a new connection reports it
  // without setting it.
  auto mode = raw.prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode.step());
  EXPECT_EQ(mode.text(0), "wal");
}

TEST_F(VectorStoreTest, RowsRoundTripAndAMatchingStoreKeepsThem) {
  fillStore();
  auto store = openStore();
  // knownRevisions lists all rows, with or without passages; documentRevisions leaves out the
  // object that was marked without them.
  EXPECT_EQ(store.knownRevisions(),
            (RevisionMap{{"doc-a", "rev-a"}, {"doc-b", "rev-b"}, {"person-c", "rev-c"}}));
  EXPECT_EQ(store.documentRevisions(), (RevisionMap{{"doc-a", "rev-a"}, {"doc-b", "rev-b"}}));
  const auto chunks = store.chunksOf("doc-a");
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks.at("a1"), storedChunk("a1", 1, 2));
  EXPECT_TRUE(store.chunksOf("person-c").empty());

  // Replacing drops the old passages and counts the new ones.
  store.replaceDocument("doc-a", "rev-a2", {storedChunk("a9", 0, -5)});
  EXPECT_EQ(store.chunksOf("doc-a").size(), 1u);
  EXPECT_EQ(store.knownRevisions().at("doc-a"), "rev-a2");
  store.replaceDocument("doc-b", "rev-b2", {});
  EXPECT_EQ(store.documentRevisions().at("doc-b"), "rev-b2");  // zero passages still count as stored

  // A mark takes the place of a stored document: the row gets the new key and the passages go.
  store.markWithoutPassages("doc-a", "rev-a3");
  EXPECT_TRUE(store.chunksOf("doc-a").empty());
  EXPECT_EQ(store.documentRevisions().count("doc-a"), 0u);

  // An id without a row is passed over and does not stop the removal of the others.
  store.remove({"doc-a", "person-c", "never-there"});
  EXPECT_EQ(store.knownRevisions(), (RevisionMap{{"doc-b", "rev-b2"}}));
  EXPECT_EQ(store.recreations(), 0);
}

TEST_F(VectorStoreTest, AStoreOfAnotherVaultModelDimensionOrSchemaStartsAfresh) {
  struct Case {
    const char* name;
    int dimensions;
    std::string vault;
    std::string metaUpdate;  // applied to the old store before reopening
  };
  // Each case departs from the filled store in one point, either in the arguments of the reopening
  // or in a changed meta row, so a single mismatch has to be enough.
  const std::vector<Case> cases = {
      {"another vault", kStoreTestDimensions, "vault-2", ""},
      {"another dimension", 16, "vault-1", ""},
      {"another model", kStoreTestDimensions, "vault-1",
       "UPDATE vector_meta SET value = 'other-model' WHERE meta_key = 'model_id'"},
      {"another schema", kStoreTestDimensions, "vault-1",
       "UPDATE vector_meta SET value = '2' WHERE meta_key = 'schema'"},
      {"a missing meta row", kStoreTestDimensions, "vault-1",
       "DELETE FROM vector_meta WHERE meta_key = 'vault_id'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fillStore();
    // The connection is a temporary and is closed at the end of the statement, before the store is
    // opened again.
    if (!c.metaUpdate.empty()) db::Connection(file, db::OpenMode::existing).execute(c.metaUpdate);
    // SQLite may replay a rollback journal into the database beside it, so the companion files
    // have to go together with the old store.
    writeFile(file.string() + "-journal", "stale journal");
    auto store = openStore(c.dimensions, c.vault);
    EXPECT_TRUE(store.knownRevisions().empty());
    EXPECT_EQ(store.loadMatrix().rows(), 0u);
    EXPECT_FALSE(fs::exists(file.string() + "-journal"));
    store.close();
    const auto meta = metaRows(file);
    EXPECT_EQ(meta.size(), 4u);
    // The new meta rows carry the values just asked for, so the next opening with the same
    // arguments keeps the store.
    EXPECT_EQ(meta.at("dimensions"), std::to_string(c.dimensions));
    EXPECT_EQ(meta.at("vault_id"), c.vault);
    EXPECT_EQ(meta.at("model_id"), kEmbeddingModelId);
  }
}

TEST_F(VectorStoreTest, FilesThatAreNoStoreBecomeAnEmptyStore) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  const std::vector<Case> cases = {
      {"not a database",
       [&] {
         fs::create_directories(folder);
         std::string garbage;
         for (int i = 0; i < 200; ++i)
           garbage += "no database here ";
         writeFile(file, garbage);
       }},
      {"a database of something else",
       [&] {
         fs::create_directories(folder);
         // A sound database without the store's tables: opening it raises no error, so the missing
         // meta rows have to give it away.
         db::Connection(file, db::OpenMode::createIfMissing).execute("CREATE TABLE notes (body TEXT)");
       }},
      {"a store cut to its first page",
       [&] {
         fillStore();
         const std::string bytes = bytesOf(file);
         // The database header fits in the 1,024 bytes kept, but the pages it refers to are gone.
         writeFile(file, bytes.substr(0, 1024));
       }},
      {"an empty file",
       [&] {
         fs::create_directories(folder);
         // SQLite takes an empty file for an empty database, so this too is recognised by what is
         // missing rather than by an error.
         writeFile(file, "");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    c.prepare();
    auto store = openStore();
    EXPECT_TRUE(store.knownRevisions().empty());
    // Writing and reading back proves that the tables were created and the store is not merely
    // empty.
    store.replaceDocument("doc-new", "rev", {storedChunk("n0", 0, 7)});
    EXPECT_EQ(store.loadMatrix().rows(), 1u);
    store.close();
    EXPECT_EQ(metaRows(file).size(), 4u);
  }
}

// Overwrites every page after the first few with noise: the meta rows still
// read, the passages do not.
void damagePassagePages(const fs::path& file) {
  std::string bytes = bytesOf(file);
  // The damage begins at page 9, so more than 16 pages make sure that at least half of the file is
  // hit. A failed assertion here leaves this helper only, not the calling test.
  ASSERT_GT(bytes.size(), 16u * 4096u);
  // Starts at byte 32,768, which leaves the header and the early pages readable, so opening
  // succeeds and the damage shows up later.
  for (std::size_t at = 8 * 4096; at < bytes.size(); ++at)
    bytes[at] = static_cast<char>(0xA5 ^ (at * 31));
  writeFile(file, bytes);
}

TEST_F(VectorStoreTest, DamageFoundByAnyLaterStatementStartsTheStoreAfresh) {
  using Operation = std::function<void(VectorIndex&)>;
  struct Case {
    const char* name;
    Operation operation;
  };
  // Each operation is the first to touch a damaged page. Reads then answer as an empty store
  // would, and a write is carried out on the fresh store, so its document is the only one left.
  const std::vector<Case> cases = {
      {"loading the matrix", [](VectorIndex& store) { EXPECT_EQ(store.loadMatrix().rows(), 0u); }},
      {"reading a document's passages",
       [](VectorIndex& store) { EXPECT_TRUE(store.chunksOf("doc-000").empty()); }},
      {"replacing a document",
       [](VectorIndex& store) {
         store.replaceDocument("doc-000", "rev-new", {storedChunk("fresh", 0, 1, 384)});
         EXPECT_EQ(store.knownRevisions(), (RevisionMap{{"doc-000", "rev-new"}}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    {
      // Closing the last connection brings the write-ahead log into the main file, which is the
      // one the damage is written to.
      auto store = openStore(384);
      // 60 documents with 5 passages of 384 bytes make 115,200 bytes of vectors alone, above the
      // 65,536 that damagePassagePages asks for.
      for (int d = 0; d < 60; ++d) {
        char id[16];
        std::snprintf(id, sizeof id, "doc-%03d", d);
        std::vector<StoredChunk> chunks;
        for (int k = 0; k < 5; ++k)
          chunks.push_back(
              storedChunk(std::string(id) + "-" + std::to_string(k), k, static_cast<std::int8_t>(k), 384));
        store.replaceDocument(id, "rev", chunks);
      }
    }
    damagePassagePages(file);
    auto store = openStore(384);
    c.operation(store);
    EXPECT_EQ(store.recreations(), 1);
    // The fresh store works.
    store.replaceDocument("doc-after", "rev", {storedChunk("after", 0, 2, 384)});
    // The replacing case has already put one passage of doc-000 into the fresh store, so one more
    // makes two; in the other cases the new passage is alone.
    EXPECT_EQ(store.loadMatrix().rows(), store.knownRevisions().count("doc-000") ? 2u : 1u);
  }
}

TEST_F(VectorStoreTest, StoredVectorsOfTheWrongLengthAreDamageOrCutToTheDimension) {
  fillStore();
  // Ten bytes for a dimension of eight: the first eight are used and the surplus is ignored, so
  // this does not count as damage.
  db::Connection(file, db::OpenMode::existing)
      .execute("UPDATE vector_chunks SET vec = x'0102030405060708090A' WHERE chunk_id = 'b0'");
  {
    auto store = openStore();
    const auto matrix = store.loadMatrix();
    ASSERT_EQ(matrix.rows(), 3u);
    for (std::size_t row = 0; row < matrix.rows(); ++row)
      if (matrix.chunkId(row) == "b0")
        EXPECT_EQ(std::vector<std::int8_t>(matrix.values(row).begin(), matrix.values(row).end()),
                  (std::vector<std::int8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(store.chunksOf("doc-b").at("b0").vector.values.size(), 8u);
  }
  // Two bytes cannot fill eight components. A vector that is too short is damage and costs the
  // whole store, not just its own row.
  db::Connection(file, db::OpenMode::existing)
      .execute("UPDATE vector_chunks SET vec = x'0102' WHERE chunk_id = 'b0'");
  {
    auto store = openStore();
    EXPECT_TRUE(store.chunksOf("doc-b").empty());
    EXPECT_EQ(store.recreations(), 1);
  }
  // The store was emptied by the block before, so it is filled again before the case of a vector
  // with no bytes.
  fillStore();
  db::Connection(file, db::OpenMode::existing)
      .execute("UPDATE vector_chunks SET vec = x'' WHERE chunk_id = 'a1'");
  auto store = openStore();
  // No rows at all, although a0 and b0 were intact: the store is rebuilt as a whole.
  EXPECT_EQ(store.loadMatrix().rows(), 0u);
  EXPECT_EQ(store.recreations(), 1);
}

TEST_F(VectorStoreTest, FilesAreDeletedOnlyInsideTheStoreFolderAndLinksAreNotFollowed) {
  const fs::path outside = fs::path(scratch.path()) / "outside";
  fs::create_directories(outside);
  {
    SCOPED_TRACE("a store folder that is a link fails and leaves its target alone");
    // Creates the parent alone, so that the store folder itself can be made as a link.
    fs::create_directories(fs::path(scratch.path()) / "vaults");
    fs::create_directory_symlink(outside, folder);
    writeFile(outside / "vectors.sqlite", "precious");
    try {
      openStore();
      ADD_FAILURE() << "no failure";
    } catch (const FileSystemError& failure) {
      EXPECT_EQ(std::string(failure.what()), "Vector store folder is a link: " + folder.string());
    }
    EXPECT_EQ(bytesOf(outside / "vectors.sqlite"), "precious");
    // Removes the link and not the folder it points to, which the next block still needs with its
    // file in it.
    fs::remove(folder);
  }
  {
    SCOPED_TRACE("a store file or companion that is a link is replaced, its target kept");
    fs::create_directories(folder);
    fs::create_symlink(outside / "vectors.sqlite", file);
    fs::create_symlink(outside / "elsewhere-wal", file.string() + "-wal");
    writeFile(outside / "elsewhere-wal", "other wal");
    {
      // The links are removed and a regular file is created in place of the first. Writing through
      // them would have changed the files outside.
      auto store = openStore();
      store.replaceDocument("doc", "rev", {storedChunk("c", 0, 1)});
    }
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(bytesOf(outside / "vectors.sqlite"), "precious");
    EXPECT_EQ(bytesOf(outside / "elsewhere-wal"), "other wal");
    // The document is found on reopening, so the write really went into the new file.
    EXPECT_EQ(openStore().knownRevisions().size(), 1u);
  }
  {
    SCOPED_TRACE("a companion that is a folder makes the recreation fail");
    fs::remove_all(folder);
    fillStore();
    // A folder with something in it stands where a companion file would be. The other dimension
    // below forces a recreation, which has to refuse it before deleting anything.
    fs::create_directories(file.string() + "-journal");
    writeFile(fs::path(file.string() + "-journal") / "inside", "kept");
    try {
      openStore(16);
      ADD_FAILURE() << "no failure";
    } catch (const FileSystemError& failure) {
      EXPECT_EQ(std::string(failure.what()),
                "Vector store file is not a file: " + file.string() + "-journal");
    }
    EXPECT_EQ(bytesOf(fs::path(file.string() + "-journal") / "inside"), "kept");
    EXPECT_TRUE(fs::exists(file));  // nothing went before the check failed
  }
}

TEST_F(VectorStoreTest, BadArgumentsAndAClosedStoreFailClearly) {
  EXPECT_THROW(openStore(0), ArgumentError);
  auto store = openStore();
  // Seven components in a store of eight. The length is checked before anything is stored, so no
  // row for the document remains.
  EXPECT_THROW(store.replaceDocument("doc", "rev", {storedChunk("c", 0, 1, 7)}), ArgumentError);
  EXPECT_TRUE(store.knownRevisions().empty());
  store.close();
  // Closing twice is allowed; after that, reads and writes alike throw StateError.
  store.close();
  EXPECT_FALSE(store.isOpen());
  EXPECT_THROW(store.knownRevisions(), StateError);
  EXPECT_THROW(store.remove({"x"}), StateError);
  EXPECT_THROW(store.loadMatrix(), StateError);
}

TEST_F(VectorStoreTest, WritesRollBackOnFailureAndAnEmptyRemovalIssuesNoStatement) {
  fillStore();
  auto store = openStore();
  // Two passages with one id: the second insert fails, the first and the
  // deletion before it are rolled back.
  EXPECT_THROW(store.replaceDocument("doc-a", "rev-x", {storedChunk("dup", 0, 1), storedChunk("dup", 1, 1)}),
               db::SqliteError);
  // Both old passages are back, which shows that the deletion and the inserts share one
  // transaction.
  EXPECT_EQ(store.chunksOf("doc-a").size(), 2u);
  EXPECT_EQ(store.knownRevisions().at("doc-a"), "rev-a");

  // While another connection holds the write lock, every statement that
  // begins a transaction fails at once; an empty removal runs none.
  db::Connection other(file, db::OpenMode::existing);
  // Takes the write lock at once and not at the first write, so the lock is held without changing
  // any data.
  other.execute("BEGIN IMMEDIATE");
  EXPECT_NO_THROW(store.remove({}));
  EXPECT_THROW(store.remove({"doc-a"}), db::SqliteError);
  other.execute("ROLLBACK");
  // Looked at after the lock is released: the refused removal took neither the row nor its
  // passages.
  EXPECT_EQ(store.knownRevisions().count("doc-a"), 1u);
  EXPECT_EQ(store.chunksOf("doc-a").size(), 2u);
}

// A child process rewrites one document's passages over and over, each
// version with its own number of passages, and reports every commit; it is
// killed at an arbitrary moment, mostly inside a transaction. The store then
// holds one whole version: the last reported or the one after it.
std::vector<StoredChunk> crashVersion(int version) {
  std::vector<StoredChunk> chunks;
  // Between 150 and 310 passages; version 7 gives 150 + 2 * 40 = 230. Neighbouring versions always
  // differ in number, so a mix of two shows in the count.
  const int count = 150 + (version % 5) * 40;
  for (int k = 0; k < count; ++k) {
    // The version is part of the passage id, so a row left over from another version is noticed
    // even if the count happens to fit.
    StoredChunk chunk = storedChunk("v" + std::to_string(version) + "-" + std::to_string(k), k,
                                    static_cast<std::int8_t>(version % 100), 32);
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

[[noreturn]] void rewriteUntilKilled(const fs::path& file, int reports) {
  // Runs in the forked child and must not return into the test. It leaves through _exit, which
  // skips destructors and exit handlers, so the child cannot delete the scratch folder it shares
  // with its parent.
  try {
    auto store = VectorIndex::open(file, 32, "vault-1");
    for (int version = 1;; ++version) {
      store.replaceDocument("doc", "rev-" + std::to_string(version), crashVersion(version));
      // Sent after the replacement has returned, so a reported version is already committed and
      // the store can be one version ahead of the reports at most.
      if (::write(reports, &version, sizeof version) != sizeof version) ::_exit(3);
    }
  } catch (...) {
    ::_exit(2);
  }
}

TEST_F(VectorStoreTest, AProcessKilledInsideReplaceDocumentLeavesTheOldOrTheNewRowsNeverAMix) {
  // The store is a temporary and closes with the statement. A SQLite connection must not be
  // carried across a fork, so the parent holds none when the child is made.
  openStore(32).replaceDocument("doc", "rev-0", crashVersion(0));
  testkit::Rng rng(72);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipeEnds[0]);
      rewriteUntilKilled(file, pipeEnds[1]);
    }
    ::close(pipeEnds[1]);
    int reported = 0;
    // Between 2 and 7 reports. Each child counts from version 1 again, so waiting for its commits
    // makes sure that the row left by the previous round has been replaced.
    const int wanted = 2 + round;
    while (reported < wanted) {
      int version = 0;
      ASSERT_EQ(::read(pipeEnds[0], &version, sizeof version), static_cast<ssize_t>(sizeof version));
      reported = version;
    }
    ::usleep(static_cast<useconds_t>(rng.below(3000)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that ended through _exit was not killed while writing, so the round would prove
    // nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;
    int version = 0;
    // Collects reports sent between the last wait and the kill. The write end is closed in the
    // parent and gone with the child, so reading ends once the pipe is empty.
    while (::read(pipeEnds[0], &version, sizeof version) == static_cast<ssize_t>(sizeof version))
      reported = version;
    ::close(pipeEnds[0]);

    auto store = openStore(32);
    const std::string revision = store.knownRevisions().at("doc");
    // Drops the four characters of "rev-", so "rev-12" gives 12.
    const int stored = std::stoi(revision.substr(4));
    // One ahead means that the child was killed after the commit but before its report.
    EXPECT_TRUE(stored == reported || stored == reported + 1) << stored << " after " << reported;
    const auto chunks = store.chunksOf("doc");
    const auto expected = crashVersion(stored);
    // The count finds leftover or missing rows, and the loop then compares each expected passage
    // field by field with what was stored.
    ASSERT_EQ(chunks.size(), expected.size());
    for (const auto& chunk : expected)
      EXPECT_EQ(chunks.at(chunk.chunkId), chunk);
    EXPECT_EQ(store.loadMatrix().rows(), expected.size());
  }
}

}  // namespace
}  // namespace vardle::semantic
