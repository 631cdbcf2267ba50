#pragma once

// Tables keyed by string values (`Json` texts), looked up with any text,
// and the same for keys held as owned strings (`FlatTextMap`).
//
// A graph open enters every transaction id and revision hash of a vault into
// several such tables, a hundred thousand keys and more each. A key shares
// the representation of the record value it was taken from (a revision's
// hash, a transaction's id), so an entry holds no copy of its text.
//
// The entries live in a deque, in the order they were added (an erased
// entry's place is taken by the last one), beside an open-addressing index
// of (hash, position) pairs probed one place after another: a new key costs
// an append and a probe of eight-byte places rather than a separately
// allocated node, and a lookup compares a key's text only where its hash
// matches. Growing never moves the entries (no copy of a large table is
// held beside it for a moment, and nothing stays reserved beyond the last
// block). The index is at most half full and keeps each key's hash, so
// growing it never reads a key again. Callers that look one text up in
// several tables compute its hash once (`textHash`) and hand it in.
//
// Unlike the standard unordered containers, erasing an entry moves another
// one, and adding one invalidates iterators: iterators, pointers and
// references into a table are valid only until it next changes. Keys must not be changed through an iterator.
// Iteration gives the entries in insertion order while nothing was erased.
//
// Failures: a key that is not a string throws TypeError (as `Json::asString`
// does); `at` of a missing key throws std::out_of_range "No entry for key".
// More than 2^32 - 2 entries throw std::length_error.
//
// Threads: like a standard container, changed by one thread at a time.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "vardle_domain/json.h"

namespace vardle {

// A hash of every byte of `text`, eight at a time; equal texts hash alike
// wherever their bytes are held.
std::uint64_t textHash(std::string_view text) noexcept;

namespace text_key_detail {

inline std::string_view textOf(std::string_view key) noexcept { return key; }
inline std::string_view textOf(const std::string& key) noexcept { return key; }
inline std::string_view textOf(const char* key) noexcept { return key; }
inline std::string_view textOf(const Json& key) { return key.asString(); }

// The open-addressing index shared by the map and the set: positions into
// the entries, each with the low 32 bits of its key's hash.
class Index {
 public:
  static constexpr std::uint32_t kFree = 0xffffffffu;
  struct Place {
    std::uint32_t hash = 0;
    std::uint32_t position = kFree;
  };

  std::size_t capacity() const noexcept { return places_.size(); }
  // Room for `count` positions at most half full; the positions held are
  // placed again by the hashes kept with them.
  void reserve(std::size_t count);
  void clear() noexcept { places_.clear(); }

  // The place of the first position (from the home of `hash`) whose hash
  // matches and for which `same(position)` holds, or the free place where
  // such a key would go. The index must not be empty.
  template <typename Same>
  std::size_t probe(std::uint64_t hash, Same&& same) const {
    const std::size_t mask = places_.size() - 1;
    const auto low = static_cast<std::uint32_t>(hash);
    for (std::size_t at = low & mask;; at = (at + 1) & mask) {
      const Place& place = places_[at];
      if (place.position == kFree || (place.hash == low && same(place.position))) return at;
    }
  }
  std::uint32_t positionAt(std::size_t at) const noexcept { return places_[at].position; }
  // Lists `position` at the free place `at`.
  void fill(std::size_t at, std::uint64_t hash, std::uint32_t position) noexcept {
    places_[at] = Place{static_cast<std::uint32_t>(hash), position};
  }
  // Points the place at `at` to another position.
  void move(std::size_t at, std::uint32_t position) noexcept { places_[at].position = position; }
  // Frees the place at `at`, shifting the places probed after it back so
  // that every position stays reachable from its home.
  void free(std::size_t at) noexcept;

 private:
  std::vector<Place> places_;  // a power of two long, or empty
};

}  // namespace text_key_detail

// The table behind `TextKeyMap`, for keys of type `Key`: `Json` texts, or
// `std::string` where the table owns its keys' texts.
template <typename Key, typename Value>
class FlatTextMap {
 public:
  using key_type = Key;
  using value_type = std::pair<Key, Value>;
  using iterator = typename std::deque<value_type>::iterator;
  using const_iterator = typename std::deque<value_type>::const_iterator;

  FlatTextMap() = default;

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  // Makes room in the index for `count` entries.
  void reserve(std::size_t count) { index_.reserve(count); }
  void clear() noexcept {
    entries_.clear();
    index_.clear();
  }

  iterator begin() noexcept { return entries_.begin(); }
  iterator end() noexcept { return entries_.end(); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }

  template <typename Lookup>
  const_iterator find(const Lookup& key) const {
    const std::string_view text = text_key_detail::textOf(key);
    return find(text, textHash(text));
  }
  template <typename Lookup>
  iterator find(const Lookup& key) {
    const std::string_view text = text_key_detail::textOf(key);
    return find(text, textHash(text));
  }
  // The same with the text's `textHash` computed by the caller.
  const_iterator find(std::string_view text, std::uint64_t hash) const {
    const std::uint32_t position = positionOf(text, hash);
    return position == text_key_detail::Index::kFree ? entries_.end() : entries_.begin() + position;
  }
  iterator find(std::string_view text, std::uint64_t hash) {
    const std::uint32_t position = positionOf(text, hash);
    return position == text_key_detail::Index::kFree ? entries_.end() : entries_.begin() + position;
  }
  template <typename Lookup>
  bool contains(const Lookup& key) const {
    return find(key) != entries_.end();
  }
  template <typename Lookup>
  std::size_t count(const Lookup& key) const {
    return contains(key) ? 1 : 0;
  }
  template <typename Lookup>
  const Value& at(const Lookup& key) const {
    const auto found = find(key);
    if (found == entries_.end()) throw std::out_of_range("No entry for key");
    return found->second;
  }
  template <typename Lookup>
  Value& at(const Lookup& key) {
    const auto found = find(key);
    if (found == entries_.end()) throw std::out_of_range("No entry for key");
    return found->second;
  }

  // Adds `key` with a value made of `args` unless the key is held; the
  // entry, and whether it was added. `key` is anything a `Key` is made of
  // whose text `textOf` gives (a `Json` text, a `std::string`).
  template <typename K, typename... Args>
  std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
    const std::uint64_t hash = textHash(text_key_detail::textOf(key));
    return try_emplace_hashed(std::forward<K>(key), hash, std::forward<Args>(args)...);
  }
  // The same with the key's `textHash` computed by the caller.
  template <typename K, typename... Args>
  std::pair<iterator, bool> try_emplace_hashed(K&& key, std::uint64_t hash, Args&&... args) {
    growFor(entries_.size() + 1);
    const std::size_t at = placeOf(text_key_detail::textOf(key), hash);
    if (const std::uint32_t held = index_.positionAt(at); held != text_key_detail::Index::kFree)
      return {entries_.begin() + held, false};
    const auto position = static_cast<std::uint32_t>(entries_.size());
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    index_.fill(at, hash, position);
    return {entries_.begin() + position, true};
  }
  template <typename K, typename V>
  std::pair<iterator, bool> insert_or_assign(K&& key, V&& value) {
    const std::uint64_t hash = textHash(text_key_detail::textOf(key));
    return insert_or_assign_hashed(std::forward<K>(key), hash, std::forward<V>(value));
  }
  template <typename K, typename V>
  std::pair<iterator, bool> insert_or_assign_hashed(K&& key, std::uint64_t hash, V&& value) {
    auto placed = try_emplace_hashed(std::forward<K>(key), hash, std::forward<V>(value));
    if (!placed.second) placed.first->second = std::forward<V>(value);
    return placed;
  }
  std::pair<iterator, bool> insert(value_type entry) {
    return try_emplace(entry.first, std::move(entry.second));
  }
  Value& operator[](const Key& key) { return try_emplace(key).first->second; }

  // Erases the entry; the last entry takes its place. Returns the iterator
  // at that place, from which the entries not visited yet continue.
  iterator erase(iterator entry) { return erase(const_iterator(entry)); }
  iterator erase(const_iterator entry) {
    const auto position = static_cast<std::uint32_t>(entry - entries_.cbegin());
    const std::string_view text = text_key_detail::textOf(entry->first);
    index_.free(placeOf(text, textHash(text)));
    const auto last = static_cast<std::uint32_t>(entries_.size() - 1);
    if (position != last) {
      const std::string_view moved = text_key_detail::textOf(entries_[last].first);
      index_.move(placeOf(moved, textHash(moved)), position);
      entries_[position] = std::move(entries_[last]);
    }
    entries_.pop_back();
    return entries_.begin() + position;
  }
  template <typename Lookup>
  std::size_t erase(const Lookup& key) {
    const auto found = find(key);
    if (found == entries_.end()) return 0;
    erase(const_iterator(found));
    return 1;
  }

  // The same keys with equal values, in any order.
  friend bool operator==(const FlatTextMap& a, const FlatTextMap& b) {
    if (a.size() != b.size()) return false;
    for (const value_type& entry : a.entries_) {
      const auto other = b.find(entry.first);
      if (other == b.end() || !(other->second == entry.second)) return false;
    }
    return true;
  }

 private:
  std::uint32_t positionOf(std::string_view text, std::uint64_t hash) const {
    if (index_.capacity() == 0) return text_key_detail::Index::kFree;
    return index_.positionAt(placeOf(text, hash));
  }
  std::size_t placeOf(std::string_view text, std::uint64_t hash) const {
    return index_.probe(hash, [&](std::uint32_t position) {
      return text_key_detail::textOf(entries_[position].first) == text;
    });
  }
  void growFor(std::size_t count) {
    if (count * 2 <= index_.capacity()) return;
    if (count > kMostEntries) throw std::length_error("Too many entries for a text-keyed table");
    index_.reserve(std::max(count, entries_.size() * 2));
  }

  static constexpr std::size_t kMostEntries = 0xfffffffeu;

  std::deque<value_type> entries_;
  text_key_detail::Index index_;
};

template <typename Value>
using TextKeyMap = FlatTextMap<Json, Value>;

// A set of texts held as string values, as `TextKeyMap` holds its keys.
class TextKeySet {
  struct Nothing {
    friend bool operator==(Nothing, Nothing) noexcept { return true; }
  };
  using Entries = TextKeyMap<Nothing>;

 public:
  // Iteration gives the members.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Json;
    using difference_type = std::ptrdiff_t;
    using pointer = const Json*;
    using reference = const Json&;

    const_iterator() = default;
    const Json& operator*() const { return entry_->first; }
    const Json* operator->() const { return &entry_->first; }
    const_iterator& operator++() {
      ++entry_;
      return *this;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
      return a.entry_ == b.entry_;
    }

   private:
    friend class TextKeySet;
    explicit const_iterator(Entries::const_iterator entry) : entry_(entry) {}
    Entries::const_iterator entry_{};
  };
  using iterator = const_iterator;

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  void reserve(std::size_t count) { entries_.reserve(count); }
  void clear() noexcept { entries_.clear(); }
  const_iterator begin() const noexcept { return const_iterator(entries_.begin()); }
  const_iterator end() const noexcept { return const_iterator(entries_.end()); }

  template <typename Lookup>
  const_iterator find(const Lookup& key) const {
    return const_iterator(entries_.find(key));
  }
  template <typename Lookup>
  bool contains(const Lookup& key) const {
    return entries_.contains(key);
  }
  bool contains(std::string_view text, std::uint64_t hash) const {
    return entries_.find(text, hash) != entries_.end();
  }
  template <typename Lookup>
  std::size_t count(const Lookup& key) const {
    return entries_.count(key);
  }

  std::pair<const_iterator, bool> insert(const Json& key) {
    const auto [entry, added] = entries_.try_emplace(key);
    return {const_iterator(entry), added};
  }
  // The same with the key's `textHash` computed by the caller.
  std::pair<const_iterator, bool> insert_hashed(const Json& key, std::uint64_t hash) {
    const auto [entry, added] = entries_.try_emplace_hashed(key, hash);
    return {const_iterator(entry), added};
  }
  template <typename Iterator>
  void insert(Iterator first, Iterator last) {
    for (; first != last; ++first)
      insert(Json(*first));
  }
  template <typename Lookup>
  std::size_t erase(const Lookup& key) {
    return entries_.erase(key);
  }

  friend bool operator==(const TextKeySet& a, const TextKeySet& b) { return a.entries_ == b.entries_; }

 private:
  Entries entries_;
};

}  // namespace vardle
