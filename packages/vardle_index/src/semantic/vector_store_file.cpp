/*
 * Keeps a SQLite file that matches the embedding model, dimensions, vault id and schema version it
 * is opened for, and replaces it when it does not. The constructor checks its arguments and the
 * folder, then openMatching either accepts the existing file or calls recreate, which closes the
 * connection, deletes the old files and writes schema and meta rows anew. Later damage reaches
 * startAfresh through healing, which takes the same path and counts it. While connection_ is
 * empty, after close() or a failed recreate, connection() throws.
 */
#include "vector_store_file.h"

#include <array>
#include <map>
#include <string_view>
#include <system_error>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_index/semantic/text_embedder.h"

namespace vardle::semantic {
namespace {

namespace fs = std::filesystem;

// The integer dot products of the search stay within 32 bits up to this
// many dimensions (127 × 127 × 65536 < 2^31).
constexpr int kMaxVectorDimensions = 65536;
// Written to the meta rows and compared on opening. A change to the tables below needs a new value
// here, or files with the old tables would still be accepted.
constexpr std::string_view kVectorSchemaVersion = "1";
// The database itself and the companions SQLite puts beside it. They are checked and deleted
// together, so that a leftover log is not applied to a new database.
constexpr std::array<std::string_view, 4> kVectorStoreSuffixes = {"", "-wal", "-shm", "-journal"};

// Plain CREATE statements that fail on existing tables, so this runs only on a new file. The index
// on document_id serves the reads and deletes by document.
constexpr char kVectorStoreSchema[] =
    "CREATE TABLE vector_meta (meta_key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE vector_documents (document_id TEXT PRIMARY KEY, revision_hash TEXT NOT NULL,"
    " chunk_count INTEGER NOT NULL);"
    "CREATE TABLE vector_chunks (chunk_id TEXT PRIMARY KEY, document_id TEXT NOT NULL,"
    " first_block_id TEXT NOT NULL, ordinal INTEGER NOT NULL, source_hash TEXT NOT NULL,"
    " scale REAL NOT NULL, vec BLOB NOT NULL, preview TEXT NOT NULL);"
    "CREATE INDEX vector_chunks_document ON vector_chunks(document_id);";

[[noreturn]] void failOnStoreEntry(const std::string& what, const fs::path& entry,
                                   const std::error_code& error) {
  throw FileSystemError(what + entry.string() + ": " + error.message(), entry.string(), error.value());
}

}  // namespace

VectorStoreFile::VectorStoreFile(const fs::path& file, int dimensions, std::string vaultId)
    : dimensions_(dimensions), vaultId_(std::move(vaultId)) {
  // Checked before anything is created on disk.
  if (dimensions < 1 || dimensions > kMaxVectorDimensions)
    throw ArgumentError("Vector dimension out of range: " + std::to_string(dimensions));
  // Made absolute once, so a later change of working directory cannot point the store elsewhere.
  file_ = fs::absolute(file).lexically_normal();
  const fs::path name = file_.filename();
  if (name.empty() || name == "." || name == "..") throw ArgumentError("Not a store file: " + file.string());
  folder_ = file_.parent_path();
  std::error_code error;
  fs::create_directories(folder_, error);
  if (error) failOnStoreEntry("Cannot create ", folder_, error);
  // Needed even after a successful create_directories, which also accepts an existing link to a
  // folder.
  checkFolder();
  openMatching();
}

db::Connection& VectorStoreFile::connection() {
  if (!connection_) throw StateError("Vector store is closed");
  return *connection_;
}

// Foreign entries are looked for before SQLite opens anything, so a link is not followed. A
// replacement made here does not raise recreations_, which counts only those made through healing.
void VectorStoreFile::openMatching() {
  try {
    if (hasForeignEntries()) {
      recreate();
    } else {
      connection_.emplace(file_, db::OpenMode::createIfMissing);
      if (!metaMatches()) recreate();
    }
    // Inside the try because damage may first show when the journal mode is set. Errors other than
    // damage are passed on, leaving the files alone.
    useWriteAheadLog();
  } catch (const db::SqliteError& failure) {
    if (!db::isDamagedDatabase(failure)) throw;
    recreate();
    useWriteAheadLog();
  }
}

// False means the file should be replaced. A missing or differently built meta table counts as no
// match; other database errors are thrown, since they do not show that the content is wrong.
bool VectorStoreFile::metaMatches() {
  std::map<std::string, std::string, std::less<>> meta;
  try {
    auto read = connection().prepare("SELECT meta_key, value FROM vector_meta");
    while (read.step())
      meta[read.text(0)] = read.text(1);
  } catch (const db::SqliteError& failure) {
    if (db::isDamagedDatabase(failure) || db::isSchemaMismatch(failure)) return false;
    throw;
  }
  const auto valueOf = [&](std::string_view key) {
    const auto found = meta.find(key);
    return found == meta.end() ? std::string() : found->second;
  };
  return valueOf("model_id") == kEmbeddingModelId && valueOf("dimensions") == std::to_string(dimensions_) &&
         valueOf("vault_id") == db::sqliteText(vaultId_) && valueOf("schema") == kVectorSchemaVersion;
}

void VectorStoreFile::startAfresh() {
  // Raised before the work, so an attempt that throws is counted too.
  ++recreations_;
  recreate();
  useWriteAheadLog();
}

void VectorStoreFile::recreate() {
  // The connection must be closed before its files are deleted. If deleting fails, the store stays
  // closed.
  connection_.reset();
  deleteFiles();
  connection_.emplace(file_, db::OpenMode::createIfMissing);
  // Tables and meta rows are committed together, so an interrupted start does not leave tables
  // without the rows that identify them.
  db::Transaction transaction(*connection_);
  connection_->execute(kVectorStoreSchema);
  {
    auto insert = connection_->prepare("INSERT INTO vector_meta VALUES (?, ?)");
    // The array below holds only views, so this string has to live until the inserts have run.
    const std::string dimensions = std::to_string(dimensions_);
    const std::array<std::pair<std::string_view, std::string_view>, 4> rows = {
        {{"model_id", kEmbeddingModelId},
         {"dimensions", dimensions},
         {"vault_id", vaultId_},
         {"schema", kVectorSchemaVersion}}};
    for (const auto& [key, value] : rows) {
      insert.bindAll(key, value).run();
      insert.reset();
    }
  }
  transaction.commit();
}

// symlink_status looks at the entry itself, so a link to a folder is told apart from a real one.
// deleteFiles calls this again, as the folder may have been swapped since opening.
void VectorStoreFile::checkFolder() const {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(folder_, error);
  if (error) failOnStoreEntry("Cannot read ", folder_, error);
  if (fs::is_symlink(status))
    throw FileSystemError("Vector store folder is a link: " + folder_.string(), folder_.string());
  if (!fs::is_directory(status))
    throw FileSystemError("Vector store folder is not a folder: " + folder_.string(), folder_.string());
}

bool VectorStoreFile::hasForeignEntries() const {
  const std::string name = file_.filename().string();
  for (const std::string_view suffix : kVectorStoreSuffixes) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(folder_ / (name + std::string(suffix)), error);
    if (fs::exists(status) && !fs::is_regular_file(status)) return true;
  }
  return false;
}

void VectorStoreFile::deleteFiles() const {
  checkFolder();
  const std::string name = file_.filename().string();
  // Every entry is checked before the first goes, so a store that cannot be
  // deleted whole is left as it is.
  std::vector<fs::path> doomed;
  for (const std::string_view suffix : kVectorStoreSuffixes) {
    fs::path entry = folder_ / (name + std::string(suffix));
    std::error_code error;
    const fs::file_status status = fs::symlink_status(entry, error);
    // Tested before the error, because a missing entry may set the error code as well; a store
    // without a log file is normal.
    if (status.type() == fs::file_type::not_found) continue;
    if (error) failOnStoreEntry("Cannot delete ", entry, error);
    // A link goes itself; what it points at stays where it is.
    if (!fs::is_regular_file(status) && !fs::is_symlink(status))
      throw FileSystemError("Vector store file is not a file: " + entry.string(), entry.string());
    doomed.push_back(std::move(entry));
  }
  for (const fs::path& entry : doomed) {
    std::error_code error;
    // remove() returns false without an error when the entry has gone in the meantime, which is as
    // good as deleted.
    if (!fs::remove(entry, error) && error) failOnStoreEntry("Cannot delete ", entry, error);
  }
}

// Has to run for each new connection: SQLite keeps WAL mode in the file, but `synchronous` belongs
// to the connection. It comes after recreate has committed, since the journal mode cannot switch
// to WAL inside a transaction.
void VectorStoreFile::useWriteAheadLog() {
  connection().execute("PRAGMA journal_mode = WAL");
  connection().execute("PRAGMA synchronous = OFF");
}

}  // namespace vardle::semantic
