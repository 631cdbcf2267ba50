/*
 * Reads and writes the quantized passage vectors of documents in a SQLite store, together with the
 * revision each document was indexed at. The work on the tables goes through
 * VectorStoreFile::healing, which hands over the connection and, if the file proves damaged, runs
 * the same lambda a second time on an empty store. So a read can come back empty and a write can
 * land in a store that has lost its other documents; recreations() rises when that happens. The
 * store object is shared with the matrices made by loadMatrix, so closing the index also closes it
 * for them.
 */
#include "vardle_index/semantic/vector_index.h"

#include <string>
#include <utility>

#include "vardle_domain/errors.h"
#include "vector_store_file.h"

namespace vardle::semantic {
namespace {

RevisionMap revisionsOf(db::Connection& connection, std::string_view sql) {
  RevisionMap revisions;
  auto read = connection.prepare(sql);
  while (read.step())
    revisions.emplace(read.text(0), read.text(1));
  return revisions;
}

// Borrows the values without copying, so the vector must stay alive and unchanged until the
// statement that binds the view has run.
std::string_view vectorBytes(const QuantizedVector& vector) {
  return {reinterpret_cast<const char*>(vector.values.data()), vector.values.size()};
}

}  // namespace

VectorIndex::VectorIndex(std::shared_ptr<VectorStoreFile> store) : store_(std::move(store)) {}
VectorIndex::VectorIndex(VectorIndex&&) noexcept = default;
VectorIndex& VectorIndex::operator=(VectorIndex&&) noexcept = default;

// A moved-from index holds no store, so its destructor closes nothing and the connection lives on
// in the index moved to.
VectorIndex::~VectorIndex() { close(); }

VectorIndex VectorIndex::open(const std::filesystem::path& storeFile, int dimensions,
                              std::string_view vaultId) {
  return VectorIndex(std::make_shared<VectorStoreFile>(storeFile, dimensions, std::string(vaultId)));
}

void VectorIndex::close() noexcept {
  if (store_) store_->close();
}

// Like close(), this tolerates a moved-from index. The three getters below read through store_
// without a check and need an index that still has one; they keep working after close(), which
// drops only the connection.
bool VectorIndex::isOpen() const noexcept { return store_ && store_->isOpen(); }
int VectorIndex::dimensions() const noexcept { return store_->dimensions(); }
const std::filesystem::path& VectorIndex::file() const noexcept { return store_->file(); }
int VectorIndex::recreations() const noexcept { return store_->recreations(); }

// Includes the documents marked as having no passages, so a caller can tell them from documents
// never looked at.
RevisionMap VectorIndex::knownRevisions() {
  return store_->healing([](db::Connection& connection) {
    return revisionsOf(connection, "SELECT document_id, revision_hash FROM vector_documents");
  });
}

// Leaves out the rows markWithoutPassages writes with a count of -1. A document stored by
// replaceDocument with an empty list has count 0 and is still returned.
RevisionMap VectorIndex::documentRevisions() {
  return store_->healing([](db::Connection& connection) {
    return revisionsOf(connection,
                       "SELECT document_id, revision_hash FROM vector_documents WHERE chunk_count >= 0");
  });
}

std::unordered_map<std::string, StoredChunk> VectorIndex::chunksOf(std::string_view documentId) {
  const auto dimensions = static_cast<std::size_t>(store_->dimensions());
  return store_->healing([&](db::Connection& connection) {
    // Built inside the lambda, so a second run after healing starts from an empty map and not from
    // a half-read one.
    std::unordered_map<std::string, StoredChunk> chunks;
    auto read = connection.prepare(
        "SELECT chunk_id, first_block_id, ordinal, source_hash, scale, vec, preview FROM vector_chunks "
        "WHERE document_id = ?");
    read.bind(1, documentId);
    while (read.step()) {
      const std::string_view bytes = read.blob(5);
      // Must come before the copy below, which reads exactly `dimensions` bytes. The exception
      // makes healing start the store afresh; a longer blob is cut to the first `dimensions`
      // values.
      if (bytes.size() < dimensions) throw DamagedVectorStore("Stored vector too short");
      StoredChunk chunk;
      chunk.chunkId = read.text(0);
      chunk.firstBlockId = read.text(1);
      chunk.ordinal = static_cast<int>(read.integer(2));
      chunk.sourceHash = read.text(3);
      chunk.vector.scale = read.real(4);
      chunk.vector.values.assign(reinterpret_cast<const std::int8_t*>(bytes.data()),
                                 reinterpret_cast<const std::int8_t*>(bytes.data()) + dimensions);
      chunk.preview = read.text(6);
      // The key is copied first because the chunk, with its own id, is moved away in the same
      // call.
      std::string id = chunk.chunkId;
      chunks.insert_or_assign(std::move(id), std::move(chunk));
    }
    return chunks;
  });
}

// Swaps all passages of one document for the given ones and records the revision they belong to.
// Sizes are checked before the store is touched, so a wrong vector leaves the old passages in
// place. chunk_id is the primary key of the whole table: an id repeated in the list or still held
// by another document makes the insert fail.
void VectorIndex::replaceDocument(std::string_view documentId, std::string_view revisionKey,
                                  const std::vector<StoredChunk>& chunks) {
  const auto dimensions = static_cast<std::size_t>(store_->dimensions());
  for (const StoredChunk& chunk : chunks)
    if (chunk.vector.values.size() != dimensions)
      throw ArgumentError("Vector of " + std::to_string(chunk.vector.values.size()) +
                          " values for a store of " + std::to_string(dimensions) + " dimensions");
  store_->healing([&](db::Connection& connection) {
    // Delete, inserts and document row share one transaction, so the recorded revision and count
    // change together with the passages.
    db::Transaction transaction(connection);
    connection.prepare("DELETE FROM vector_chunks WHERE document_id = ?").bind(1, documentId).run();
    {
      auto insert = connection.prepare(
          "INSERT INTO vector_chunks (chunk_id, document_id, first_block_id, ordinal, source_hash, scale, "
          "vec, "
          "preview) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
      for (const StoredChunk& chunk : chunks) {
        // Fills parameters 1 to 6; the vector and preview follow as 7 and 8, in the column order
        // of the statement.
        insert.bindAll(chunk.chunkId, documentId, chunk.firstBlockId, chunk.ordinal, chunk.sourceHash,
                       chunk.vector.scale);
        insert.bindBlob(7, vectorBytes(chunk.vector)).bind(8, chunk.preview).run();
        insert.reset();
      }
    }
    connection.prepare("INSERT OR REPLACE INTO vector_documents VALUES (?, ?, ?)")
        .bindAll(documentId, revisionKey, static_cast<std::int64_t>(chunks.size()))
        .run();
    transaction.commit();
  });
}

// Deletes passages and document rows in one transaction, reusing two prepared statements that are
// reset after each id. An id the store does not hold deletes nothing.
void VectorIndex::remove(const std::vector<std::string>& documentIds) {
  if (documentIds.empty()) return;
  store_->healing([&](db::Connection& connection) {
    db::Transaction transaction(connection);
    auto chunks = connection.prepare("DELETE FROM vector_chunks WHERE document_id = ?");
    auto documents = connection.prepare("DELETE FROM vector_documents WHERE document_id = ?");
    for (const std::string& id : documentIds) {
      chunks.bind(1, id).run();
      chunks.reset();
      documents.bind(1, id).run();
      documents.reset();
    }
    transaction.commit();
  });
}

// Records that this revision was looked at and gave no passages. The count of -1 keeps the
// document in knownRevisions but out of documentRevisions.
void VectorIndex::markWithoutPassages(std::string_view documentId, std::string_view revisionKey) {
  store_->healing([&](db::Connection& connection) {
    connection.prepare("DELETE FROM vector_chunks WHERE document_id = ?").bind(1, documentId).run();
    connection.prepare("INSERT OR REPLACE INTO vector_documents VALUES (?, ?, -1)")
        .bindAll(documentId, revisionKey)
        .run();
  });
}

}  // namespace vardle::semantic
