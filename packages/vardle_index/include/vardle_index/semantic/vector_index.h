#pragma once

// The vector store of one vault's semantic index on this device, and the
// similarity search over it.
//
// `VectorIndex` keeps a SQLite file (normally "vectors.sqlite" in the vault's
// per-device folder) that holds, per object of the vault, the revision key
// whose passages it reflects, and per passage of a live document its int8
// vector with one scale, its first block id and its preview:
//
//   vector_meta      (meta_key TEXT PRIMARY KEY, value TEXT NOT NULL)
//                    "model_id" = kEmbeddingModelId, "dimensions" = D in
//                    decimal, "vault_id", "schema" = "1"
//   vector_documents (document_id TEXT PRIMARY KEY, revision_hash TEXT NOT NULL,
//                     chunk_count INTEGER NOT NULL)   -1: nothing to embed
//   vector_chunks    (chunk_id TEXT PRIMARY KEY, document_id, first_block_id,
//                     ordinal, source_hash, scale REAL, vec BLOB (D signed
//                     bytes), preview), indexed by document_id
//
// The store is a cache that the sync can always rebuild from the vault, and
// it mends itself:
// - `open` keeps a file whose four meta rows match the model, D, the vault
//   id and the schema; any other file (another vault, model, dimension or
//   schema, no store at all, a file SQLite finds damaged, a store file or
//   companion that is a symbolic link or anything but a regular file; it is
//   never opened then) is deleted with its "-wal", "-shm"
//   and "-journal" companions and created anew, empty, with the four meta
//   rows. WAL journal, synchronous writes off.
// - When any later statement finds the file damaged (SQLite's corruption or
//   not-a-database errors), its tables not what the store creates (a missing
//   table or column) or a stored `vec` of fewer than D bytes, the
//   store closes its connection, deletes and recreates its files the same
//   way and runs the operation once more on the empty store (a read then
//   finds nothing, a write lands in the new store). A second failure is
//   passed on.
// Files are removed only inside the store file's folder, by their own names
// (a link is removed itself, never followed), and only while no connection
// to them is open. The folder is created with its parents when missing; a
// folder that is a symbolic link fails `open` with FileSystemError "Vector
// store folder is a link: <path>"; an entry to delete that is not a file or
// link fails with FileSystemError "Vector store file is not a file: <path>";
// other failures to delete are FileSystemError "Cannot delete <path>: <reason>".
//
// Failures otherwise: db::SqliteError for every database failure, passed on
// unchanged (`replaceDocument` and `remove` roll their transaction back
// first); a failure of SQLite other than a damaged file or a statement that
// does not fit (a missing table) while `open` reads the meta rows is passed
// on as well, and the file is kept. ArgumentError for D below 1 and for a
// stored vector whose length is not D. StateError "Vector store is closed"
// for any operation after `close`.
//
// Writes are durable only as far as WAL with synchronous writes off goes: a
// crash may lose the latest transactions (the next sync repeats them), never
// part of one.
//
// Threads: one connection, used on one thread at a time (the semantic
// worker's); a `VectorMatrix` belongs to the same thread as its store.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vardle::semantic {

// Document id to revision key.
using RevisionMap = std::unordered_map<std::string, std::string>;

// A vector as one signed byte per dimension times one scale.
struct QuantizedVector {
  std::vector<std::int8_t> values;
  double scale = 1;

  // m = the largest absolute component (0 for an empty or zero vector);
  // scale = m / 127, or 1 when m is 0; each value = component / scale in
  // double precision, rounded half away from zero and clamped to -127..127.
  // ArgumentError "Vector component is not finite" for NaN or infinity.
  static QuantizedVector of(std::span<const float> vector);

  friend bool operator==(const QuantizedVector&, const QuantizedVector&) = default;
};

// One row of `vector_chunks` without its document id.
struct StoredChunk {
  std::string chunkId;
  std::string firstBlockId;
  int ordinal = 0;
  std::string sourceHash;
  std::string preview;
  QuantizedVector vector;

  friend bool operator==(const StoredChunk&, const StoredChunk&) = default;
};

struct SimilarPassage {
  std::string documentId;
  std::string blockId;  // the passage's first block
  double score = 0;
  std::string preview;

  friend bool operator==(const SimilarPassage&, const SimilarPassage&) = default;
};

class VectorStoreFile;

// The values of a matrix: one block of memory of its own, mapped at once
// (in huge pages where the system offers them), filled row by row up to the
// capacity it was made with. Move-only.
class MatrixValues {
 public:
  MatrixValues() = default;
  // std::bad_alloc when the memory cannot be had.
  explicit MatrixValues(std::size_t capacity);
  MatrixValues(MatrixValues&& other) noexcept;
  MatrixValues& operator=(MatrixValues&& other) noexcept;
  MatrixValues(const MatrixValues&) = delete;
  MatrixValues& operator=(const MatrixValues&) = delete;
  ~MatrixValues();

  const std::int8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  // Appends `count` bytes; std::length_error beyond the capacity.
  void append(const void* bytes, std::size_t count);

 private:
  std::int8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t mapped_ = 0;
};

// Every passage of a store loaded in one pass: N rows of D signed bytes in
// one contiguous block, N scales as 32-bit floats, and per row its chunk id,
// document id and that document's stored revision key. A snapshot: later
// writes to the store do not change it. Only the previews of a search's
// results are read from the store, through the store it came from.
class VectorMatrix {
 public:
  std::size_t rows() const noexcept { return scales_.size(); }
  int dimensions() const noexcept { return dimensions_; }

  // Row `row`'s values (D of them), scale and names.
  std::span<const std::int8_t> values(std::size_t row) const noexcept {
    return {values_.data() + row * static_cast<std::size_t>(dimensions_),
            static_cast<std::size_t>(dimensions_)};
  }
  float scale(std::size_t row) const noexcept { return scales_[row]; }
  std::string_view chunkId(std::size_t row) const noexcept;
  const std::string& documentId(std::size_t row) const noexcept { return documentIds_[rowDocuments_[row]]; }
  const std::string& revisionKey(std::size_t row) const noexcept { return revisionKeys_[rowDocuments_[row]]; }

  // Bytes held: the matrix, the scales, the per-row names and the
  // per-document ids and revision keys.
  std::size_t memoryBytes() const noexcept;

  // The best passage of each of the `limit` best documents, best first:
  // the query quantised like a stored vector (its first D components;
  // ArgumentError when it has fewer), only rows whose document `heads` maps
  // to exactly the row's stored revision key, score = integer dot product ×
  // row scale × query scale (a row below `minimumScore` does not count; one
  // equal to it does), per document its first row of the highest score.
  // Equal scores keep matrix order. The previews and block ids of the kept
  // rows are read from the store with one IN statement; a row that has left
  // the store since the matrix was loaded is left out of the result. Nothing
  // is read when no row counts.
  std::vector<SimilarPassage> search(std::span<const float> query, const RevisionMap& heads,
                                     std::size_t limit, double minimumScore) const;

 private:
  friend class VectorIndex;
  VectorMatrix() = default;

  std::shared_ptr<VectorStoreFile> store_;
  int dimensions_ = 0;
  MatrixValues values_;
  std::vector<float> scales_;
  // Chunk ids back to back; row i's ends at chunkIdEnds_[i].
  std::string chunkIds_;
  std::vector<std::uint32_t> chunkIdEnds_;
  // Per row the index of its document in the two lists below.
  std::vector<std::uint32_t> rowDocuments_;
  std::vector<std::string> documentIds_;
  std::vector<std::string> revisionKeys_;
};

class VectorIndex {
 public:
  // Opens (and where needed recreates) the store at `storeFile` for vectors
  // of `dimensions` components and the vault `vaultId`; see above.
  static VectorIndex open(const std::filesystem::path& storeFile, int dimensions, std::string_view vaultId);

  // A moved-from index may only be assigned to or destroyed.
  VectorIndex(VectorIndex&&) noexcept;
  VectorIndex& operator=(VectorIndex&&) noexcept;
  // Closes the connection.
  ~VectorIndex();

  // Closes the connection; idempotent. A matrix loaded before can no longer
  // read previews (its searches fail with StateError).
  void close() noexcept;
  bool isOpen() const noexcept;
  int dimensions() const noexcept;
  const std::filesystem::path& file() const noexcept;
  // How often this store found its file damaged and started afresh.
  int recreations() const noexcept;

  // Every `vector_documents` row.
  RevisionMap knownRevisions();
  // The rows of documents stored with zero or more passages (not -1).
  RevisionMap documentRevisions();
  // The stored passages of one document by chunk id; vectors of more than D
  // bytes are cut to D.
  std::unordered_map<std::string, StoredChunk> chunksOf(std::string_view documentId);

  // One transaction: the document's passages replaced by `chunks` (in list
  // order) and its row set to `revisionKey` and the number of chunks.
  // ArgumentError, before anything runs, for a vector whose length is not D.
  void replaceDocument(std::string_view documentId, std::string_view revisionKey,
                       const std::vector<StoredChunk>& chunks);
  // One transaction that deletes the passages and the row of each id; no
  // statement at all for an empty list.
  void remove(const std::vector<std::string>& documentIds);
  // Records that the object has nothing to embed under `revisionKey` (not a
  // document, deleted, in conflict): its passages deleted, then its row set
  // to -1, two statements each committed on its own.
  void markWithoutPassages(std::string_view documentId, std::string_view revisionKey);

  // The whole store as one matrix, at most as many rows as
  // "SELECT COUNT(*) FROM vector_chunks" counted: every document row is read
  // first, then every passage in one scan, joined to its document row here
  // (one lookup per document, not per passage); passages without a document
  // row are left out.
  VectorMatrix loadMatrix();

 private:
  explicit VectorIndex(std::shared_ptr<VectorStoreFile> store);
  std::shared_ptr<VectorStoreFile> store_;
};

}  // namespace vardle::semantic
