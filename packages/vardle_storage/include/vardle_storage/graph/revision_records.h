#pragma once

// The revision records a graph open accepted, by revision hash, in the order
// first accepted.
//
// A record is found by its own `revisionHash` value, which the table shares
// rather than copies (as in `TextKeyMap`): a large vault's table costs a
// slot and a small node per revision instead of a member and a copy of a
// 64-character hash. Replacing a record keeps its place and the value the
// first record gave its key (the texts are equal).
//
// A record may also be held encoded (`EncodedRevision`, kept by a lean open
// that holds no trees): its tree is then null here, and `recordAt` and
// `record` decode it.
//
// Threads: like a standard container, changed by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/graph/transaction_table.h"
#include "vardle_storage/history/history_thinning.h"

namespace vardle {

class RevisionRecords {
 public:
  // Adds a record under its `revisionHash` (TypeError unless the record is
  // an object whose hash is a string); false, and no change, when a record
  // with that hash is held already.
  bool insertNew(const Json& revision);
  // Puts `revision` in the place of the record with the same hash, or adds
  // it last when there is none.
  void set(const Json& revision);
  // The same for a record held encoded, under its `revisionHash`.
  bool insertNewEncoded(std::shared_ptr<const EncodedRevision> revision);
  void setEncoded(std::shared_ptr<const EncodedRevision> revision);

  // The tree of the record with the hash (a null tree for one held
  // encoded), or null.
  const Json* find(std::string_view hash) const;
  // The tree of the record with the hash, or a shared null.
  const Json& get(std::string_view hash) const;
  // The record with the hash, decoded when it is held encoded, or null.
  Json record(std::string_view hash) const;
  // The record at a position (0 .. size - 1, in acceptance order), decoded
  // when it is held encoded; its encoded form, or null for a tree.
  Json recordAt(std::size_t position) const;
  const EncodedRevision* encodedAt(std::size_t position) const noexcept {
    return position < encoded_.size() ? encoded_[position].get() : nullptr;
  }
  // The same, shared; a null pointer for a tree.
  const std::shared_ptr<const EncodedRevision>& sharedEncodedAt(std::size_t position) const noexcept;
  const std::shared_ptr<const EncodedRevision>* encodedOf(std::string_view hash) const;
  bool contains(std::string_view hash) const { return positions_.find(hash) != positions_.end(); }

  std::size_t size() const noexcept { return records_.size(); }
  bool empty() const noexcept { return records_.empty(); }
  void reserve(std::size_t count);

  // The trees in the order first accepted (null for a record held
  // encoded); a record's hash is its own `revisionHash` member.
  std::vector<Json>::const_iterator begin() const noexcept { return records_.begin(); }
  std::vector<Json>::const_iterator end() const noexcept { return records_.end(); }

  // The same records in the same order, however each is held.
  friend bool operator==(const RevisionRecords& a, const RevisionRecords& b);

 private:
  std::vector<Json> records_;
  // Per position the encoded record, or null; empty while none is encoded.
  std::vector<std::shared_ptr<const EncodedRevision>> encoded_;
  TextKeyMap<std::uint32_t> positions_;
};

}  // namespace vardle
