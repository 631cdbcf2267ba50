#pragma once

// The file each accepted transaction of a graph open was read from, by
// transaction id.
//
// A vault keeps nearly every transaction as "<folder>/<transaction id>.json"
// in a few folders (one per replica). An entry therefore holds the number of
// its folder, and the whole path only for a file named otherwise (a pack's
// unpacked member, a renamed file): a large vault's table costs a small node
// per transaction instead of a node and a copy of a path of a hundred bytes.
// Paths are given back whole, exactly as they were assigned.
//
// Keys are the records' own transaction id values, shared rather than copied
// (as in `TextKeyMap`); a key that is not a string throws TypeError.
//
// Threads: like a standard container, changed by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/history/history_thinning.h"

namespace vardle {

class TransactionPaths {
 public:
  // Where one entry's path is kept.
  struct Place {
    std::uint32_t folder = 0;
    // Index of the whole path among the paths named otherwise, or
    // kNamedById for "<folder>/<id>.json".
    std::uint32_t other = kNamedById;
  };
  using Entry = TextKeyMap<Place>::value_type;
  static constexpr std::uint32_t kNamedById = 0xFFFFFFFFu;

  // Sets the path of the transaction `id`, replacing an earlier one.
  void assign(const Json& id, std::string_view path);

  bool contains(std::string_view id) const { return entries_.find(id) != entries_.end(); }
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  void reserve(std::size_t count) { entries_.reserve(count); }

  // The path of the transaction's file; none for an unknown id.
  std::optional<std::string> pathOf(std::string_view id) const;

  // The entry of a transaction, or null; valid until the table next changes.
  const Entry* find(std::string_view id) const;
  // The same, looked for first at place `hint` in the order the ids were
  // first assigned; `hint` then moves on past the entry found (and stays
  // where it was for an unknown id). A caller that walks the ids in the
  // order they were assigned finds each without hashing it.
  const Entry* findFrom(std::string_view id, std::size_t& hint) const;
  // Writes the entry's path into `out` (replacing its contents); an empty
  // text for a null entry.
  void writePath(const Entry* entry, std::string& out) const;
  // Whether the path of `a` is before that of `b` in UTF-16 code-unit order
  // (a null entry is the empty path). `scratchA` and `scratchB` hold the
  // texts when they must be written out; entries in one folder named by
  // their ids are compared without that.
  bool pathLess(const Entry* a, const Entry* b, std::string& scratchA, std::string& scratchB) const;

  // The same ids with the same paths, however each table keeps them.
  friend bool operator==(const TransactionPaths& a, const TransactionPaths& b);

 private:
  std::uint32_t folderNumber(std::string_view folder);

  TextKeyMap<Place> entries_;
  std::vector<std::string> folders_;
  StringMap<std::uint32_t> folderNumbers_;
  // The number `folderNumber` gave last.
  std::uint32_t lastFolder_ = 0;
  std::vector<std::string> otherPaths_;
};

}  // namespace vardle
