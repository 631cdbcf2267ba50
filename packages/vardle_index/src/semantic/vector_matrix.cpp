/*
 * Loads the stored vectors into one block of memory and searches them there by scanning every row.
 * VectorIndex::loadMatrix copies values, scales, chunk ids and document numbers into parallel
 * arrays, where row i of one belongs to row i of the others. VectorMatrix::search quantizes the
 * query the same way, keeps the best row per current document, and goes back to the database only
 * for the block ids and previews of the winners. The matrix is a snapshot: later writes to the
 * store do not change its vectors, and it needs the shared store to be open for any search that
 * finds something.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include "vardle_domain/errors.h"
#include "vardle_index/semantic/vector_index.h"
#include "vector_store_file.h"

#include <sys/mman.h>

namespace vardle::semantic {
namespace {

// Using 127 on both sides keeps the range symmetric, so a value and its negative quantize to the
// same size.
constexpr int kMaxQuantizedValue = 127;
// Chunk ids per preview statement, well below SQLite's limit of bound
// parameters; the worker's searches keep 8.
constexpr std::size_t kPreviewIdsPerStatement = 500;

// The 32-bit sum relies on the dimension limit that VectorStoreFile enforces when a store is
// opened.
std::int32_t int8DotProduct(const std::int8_t* a, const std::int8_t* b, std::size_t count) noexcept {
  std::int32_t sum = 0;
  for (std::size_t i = 0; i < count; ++i)
    sum += static_cast<std::int32_t>(a[i]) * static_cast<std::int32_t>(b[i]);
  return sum;
}

struct BestRow {
  std::size_t row = 0;
  double score = 0;
};

struct PassageDetails {
  std::string blockId;
  std::string preview;
};

// Three ids give "IN (?,?,?)". Callers pass at least one.
std::string previewStatement(std::size_t ids) {
  std::string sql = "SELECT chunk_id, first_block_id, preview FROM vector_chunks WHERE chunk_id IN (";
  for (std::size_t i = 0; i < ids; ++i)
    sql += i == 0 ? "?" : ",?";
  sql += ")";
  return sql;
}

}  // namespace

// Scales the vector so that its largest component by size becomes 127 or -127. For {2.54, -1.0}
// the scale is 2.54 / 127 = 0.02 and the values are 127 and -50; a value times the scale gives
// back roughly the component.
QuantizedVector QuantizedVector::of(std::span<const float> vector) {
  double largest = 0;
  for (const float component : vector) {
    // Checked before anything is scaled: an infinite component would make the scale infinite, and
    // a NaN has no integer value to be cast to.
    if (!std::isfinite(component)) throw ArgumentError("Vector component is not finite");
    largest = std::max(largest, std::fabs(static_cast<double>(component)));
  }
  QuantizedVector quantized;
  // A zero or empty vector has no largest component to divide by; scale 1 avoids 0 / 0 and leaves
  // its values at 0.
  quantized.scale = largest != 0 ? largest / kMaxQuantizedValue : 1;
  quantized.values.reserve(vector.size());
  for (const float component : vector) {
    const double value = std::round(static_cast<double>(component) / quantized.scale);
    // The clamp keeps the cast within int8 whatever the floating-point division and rounding
    // yield.
    quantized.values.push_back(static_cast<std::int8_t>(std::clamp(value, -127.0, 127.0)));
  }
  return quantized;
}

// Reserves the whole block at once; it never grows. mmap rejects a length of 0, so an empty matrix
// keeps a null pointer, which the destructor and the move assignment test before unmapping.
MatrixValues::MatrixValues(std::size_t capacity) : capacity_(capacity) {
  if (capacity == 0) return;
  mapped_ = capacity;
  void* memory = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  // Fewer page faults while the rows are copied in; only a hint.
  ::madvise(memory, mapped_, MADV_HUGEPAGE);
#endif
  data_ = static_cast<std::int8_t*>(memory);
}

// The source is left empty with a null pointer, so the mapping has one owner and is unmapped once.
MatrixValues::MatrixValues(MatrixValues&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

MatrixValues& MatrixValues::operator=(MatrixValues&& other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(data_, mapped_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

MatrixValues::~MatrixValues() {
  if (data_) ::munmap(data_, mapped_);
}

void MatrixValues::append(const void* bytes, std::size_t count) {
  // size_ never exceeds capacity_, so the subtraction cannot wrap, whereas size_ + count could.
  // With capacity 768 and size 384, a count of 384 still fits and 385 throws.
  if (count > capacity_ - size_) throw std::length_error("Matrix values beyond their capacity");
  std::memcpy(data_ + size_, bytes, count);
  size_ += count;
}

// The ids stand end to end in one string, with the end of each in chunkIdEnds_. For "ab" and "cde"
// the string is "abcde" and the ends are 2 and 5, so row 1 is the 3 characters from 2. The view
// points into the matrix and must not outlive it.
std::string_view VectorMatrix::chunkId(std::size_t row) const noexcept {
  const std::size_t begin = row == 0 ? 0 : chunkIdEnds_[row - 1];
  return std::string_view(chunkIds_).substr(begin, chunkIdEnds_[row] - begin);
}

// Counts reserved capacity, not just what is filled.
std::size_t VectorMatrix::memoryBytes() const noexcept {
  std::size_t bytes = values_.capacity() + scales_.capacity() * sizeof(float) + chunkIds_.capacity() +
                      chunkIdEnds_.capacity() * sizeof(std::uint32_t) +
                      rowDocuments_.capacity() * sizeof(std::uint32_t);
  for (const auto* names : {&documentIds_, &revisionKeys_}) {
    bytes += names->capacity() * sizeof(std::string);
    for (const std::string& name : *names)
      if (name.capacity() > std::string().capacity()) bytes += name.capacity() + 1;
  }
  return bytes;
}

// Builds the matrix inside the lambda, so a load broken off by a damaged row is thrown away and
// the second run starts clean, giving an empty matrix from the fresh store.
VectorMatrix VectorIndex::loadMatrix() {
  const int dimensions = store_->dimensions();
  const auto width = static_cast<std::size_t>(dimensions);
  VectorMatrix matrix = store_->healing([&](db::Connection& connection) {
    VectorMatrix loaded;
    loaded.dimensions_ = dimensions;
    // The count fixes the size of the value block before any row is read: 1000 passages of 384
    // dimensions take 384000 bytes.
    const auto expected = static_cast<std::size_t>(
        std::max<std::int64_t>(0, connection.queryInteger("SELECT COUNT(*) AS n FROM vector_chunks")));
    loaded.values_ = MatrixValues(expected * width);
    loaded.scales_.reserve(expected);
    // Only a starting size for the joined ids; the string grows if they are longer on average.
    loaded.chunkIds_.reserve(expected * 32);
    loaded.chunkIdEnds_.reserve(expected);
    loaded.rowDocuments_.reserve(expected);
    // Every document row first, then the passages in one scan, each joined
    // to its document here: the same rows as joining in the database, which
    // would look up the document row again for every passage.
    {
      auto documents = connection.prepare("SELECT document_id, revision_hash FROM vector_documents");
      while (documents.step()) {
        loaded.documentIds_.push_back(documents.text(0));
        loaded.revisionKeys_.push_back(documents.text(1));
      }
    }
    // The keys are views into the strings of documentIds_, so that vector must not change while
    // this map is in use.
    std::unordered_map<std::string_view, std::uint32_t> documentIndex;
    documentIndex.reserve(loaded.documentIds_.size());
    for (std::size_t i = 0; i < loaded.documentIds_.size(); ++i)
      documentIndex.emplace(loaded.documentIds_[i], static_cast<std::uint32_t>(i));
    // The passages of a document were written together and mostly follow
    // each other: the previous row's document is tried first.
    std::optional<std::uint32_t> previous;
    auto read = connection.prepare("SELECT chunk_id, document_id, scale, vec FROM vector_chunks");
    // Stops at the counted number of rows, so append cannot run past the block even if the scan
    // yields more.
    while (loaded.scales_.size() < expected && read.step()) {
      // Read as a view, so no string is built per passage. It is valid only until the next step.
      const std::string_view documentId = read.blob(1);
      std::uint32_t document = 0;
      if (previous && loaded.documentIds_[*previous] == documentId) {
        document = *previous;
      } else if (const auto found = documentIndex.find(documentId); found != documentIndex.end()) {
        document = found->second;
      } else {
        continue;  // a passage without its document row
      }
      previous = document;
      const std::string_view bytes = read.blob(3);
      // Must precede the append, which copies `width` bytes without knowing how long the blob is.
      if (bytes.size() < width) throw DamagedVectorStore("Stored vector too short");
      loaded.values_.append(bytes.data(), width);
      loaded.scales_.push_back(static_cast<float>(read.real(2)));
      loaded.chunkIds_ += read.blob(0);
      // Taken after the id was added, so it is the end of this row's id, as chunkId() expects.
      loaded.chunkIdEnds_.push_back(static_cast<std::uint32_t>(loaded.chunkIds_.size()));
      loaded.rowDocuments_.push_back(document);
    }
    return loaded;
  });
  // These two grew without a reserve, so their spare room is given back; the row arrays were sized
  // by the count.
  matrix.documentIds_.shrink_to_fit();
  matrix.revisionKeys_.shrink_to_fit();
  matrix.store_ = store_;
  return matrix;
}

// Returns at most one passage per document, best score first, leaving out scores below
// minimumScore and documents whose stored revision is not the one in `heads`. A query longer than
// the vectors is cut to their width; a shorter one is refused.
std::vector<SimilarPassage> VectorMatrix::search(std::span<const float> query, const RevisionMap& heads,
                                                 std::size_t limit, double minimumScore) const {
  const auto width = static_cast<std::size_t>(dimensions_);
  if (query.size() < width)
    throw ArgumentError("Query of " + std::to_string(query.size()) + " values for vectors of " +
                        std::to_string(width) + " dimensions");
  const QuantizedVector quantized = QuantizedVector::of(query.first(width));

  // Whether a document's stored revision is its current one, asked once per
  // document and only for rows that score high enough.
  std::unordered_map<std::uint32_t, bool> current;
  // A document missing from `heads` counts as not current. try_emplace tells a first question from
  // a repeated one, so the strings are compared once per document.
  const auto isCurrent = [&](std::uint32_t document) {
    auto [known, added] = current.try_emplace(document, false);
    if (added) {
      const auto head = heads.find(documentIds_[document]);
      known->second = head != heads.end() && head->second == revisionKeys_[document];
    }
    return known->second;
  };

  std::unordered_map<std::uint32_t, BestRow> best;
  const std::int8_t* row = values_.data();
  for (std::size_t i = 0; i < scales_.size(); ++i, row += width) {
    // Multiplying the integer product by both scales undoes the quantization, giving approximately
    // the dot product of the original vectors.
    const double score = static_cast<double>(int8DotProduct(row, quantized.values.data(), width)) *
                         static_cast<double>(scales_[i]) * quantized.scale;
    if (score < minimumScore) continue;
    const std::uint32_t document = rowDocuments_[i];
    if (!isCurrent(document)) continue;
    auto [kept, added] = best.try_emplace(document, BestRow{i, score});
    // Only a strictly higher score replaces the kept row, so on a tie the earlier row stays.
    if (!added && score > kept->second.score) kept->second = BestRow{i, score};
  }

  std::vector<BestRow> ranked;
  ranked.reserve(best.size());
  for (const auto& [document, kept] : best)
    ranked.push_back(kept);
  // The row number breaks ties, because the map above hands out its entries in no fixed order and
  // equal scores would otherwise come out in varying order.
  const auto better = [](const BestRow& a, const BestRow& b) {
    return a.score != b.score ? a.score > b.score : a.row < b.row;
  };
  // With many documents and a small limit only the top `limit` places are sorted. A limit of 0
  // leaves the list empty.
  if (ranked.size() > limit) {
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(limit), ranked.end(),
                      better);
    ranked.resize(limit);
  } else {
    std::sort(ranked.begin(), ranked.end(), better);
  }
  // Returns before the store is needed, so a search without hits succeeds even when the store is
  // closed.
  if (ranked.empty()) return {};

  // A default-built matrix has no store at all. If there is one but its connection was closed,
  // connection() throws the same error from within healing.
  if (!store_) throw StateError("Vector store is closed");
  std::unordered_map<std::string, PassageDetails> details = store_->healing([&](db::Connection& connection) {
    std::unordered_map<std::string, PassageDetails> found;
    // 1200 hits are read as 500, 500 and 200 ids. Rows arrive in the database's order, so they are
    // gathered by chunk id and put back into rank order below.
    for (std::size_t from = 0; from < ranked.size(); from += kPreviewIdsPerStatement) {
      const std::size_t count = std::min(kPreviewIdsPerStatement, ranked.size() - from);
      auto read = connection.prepare(previewStatement(count));
      for (std::size_t i = 0; i < count; ++i)
        read.bind(static_cast<int>(i + 1), chunkId(ranked[from + i].row));
      while (read.step())
        found.insert_or_assign(read.text(0), PassageDetails{read.text(1), read.text(2)});
    }
    return found;
  });

  // Can hold fewer than `limit` passages. If healing had to empty the store, no details are found
  // and the result is empty.
  std::vector<SimilarPassage> passages;
  passages.reserve(ranked.size());
  for (const BestRow& kept : ranked) {
    // A passage that left the store after the matrix was loaded is left out.
    const auto found = details.find(std::string(chunkId(kept.row)));
    if (found == details.end()) continue;
    passages.push_back(
        {documentIds_[rowDocuments_[kept.row]], found->second.blockId, kept.score, found->second.preview});
  }
  return passages;
}

}  // namespace vardle::semantic
