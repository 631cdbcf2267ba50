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
// Threads: like a standard container, changed by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "vardle_domain/json.h"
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

  // The record with the hash, or null.
  const Json* find(std::string_view hash) const;
  // The record with the hash, or a shared null.
  const Json& get(std::string_view hash) const;
  bool contains(std::string_view hash) const { return positions_.find(hash) != positions_.end(); }

  std::size_t size() const noexcept { return records_.size(); }
  bool empty() const noexcept { return records_.empty(); }
  void reserve(std::size_t count);

  // The records in the order first accepted; a record's hash is its own
  // `revisionHash` member.
  std::vector<Json>::const_iterator begin() const noexcept { return records_.begin(); }
  std::vector<Json>::const_iterator end() const noexcept { return records_.end(); }

  // The same records in the same order.
  friend bool operator==(const RevisionRecords& a, const RevisionRecords& b) {
    return a.records_ == b.records_;
  }

 private:
  std::vector<Json> records_;
  TextKeyMap<std::uint32_t> positions_;
};

}  // namespace vardle
