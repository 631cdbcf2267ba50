#pragma once

// A string-keyed map that remembers insertion order: the revision graph walks
// its revisions, objects and heads in the order it took them in, and those
// orders are visible in query results.

#include <cstddef>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vardle_storage/history_thinning.h"

namespace vardle {

template <typename Value>
class OrderedMap {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::pair<const std::string&, const Value&>;
    using difference_type = std::ptrdiff_t;

    const_iterator() = default;
    value_type operator*() const { return {owner_->keys_[position_], owner_->values_[position_]}; }
    const_iterator& operator++() noexcept {
      ++position_;
      return *this;
    }
    const_iterator operator++(int) noexcept {
      const_iterator before = *this;
      ++position_;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
      return a.position_ == b.position_;
    }

   private:
    friend class OrderedMap;
    const_iterator(const OrderedMap* owner, std::size_t position) noexcept
        : owner_(owner), position_(position) {}
    const OrderedMap* owner_ = nullptr;
    std::size_t position_ = 0;
  };

  std::size_t size() const noexcept { return keys_.size(); }
  bool empty() const noexcept { return keys_.empty(); }
  const_iterator begin() const noexcept { return const_iterator(this, 0); }
  const_iterator end() const noexcept { return const_iterator(this, keys_.size()); }

  // Keys and values in insertion order, position by position.
  const std::vector<std::string>& keys() const noexcept { return keys_; }
  const std::vector<Value>& values() const noexcept { return values_; }

  bool contains(std::string_view key) const { return positions_.find(key) != positions_.end(); }
  const Value* find(std::string_view key) const {
    const auto found = positions_.find(key);
    return found == positions_.end() ? nullptr : &values_[found->second];
  }
  Value* findMutable(std::string_view key) {
    const auto found = positions_.find(key);
    return found == positions_.end() ? nullptr : &values_[found->second];
  }

  // Sets the value of a key; an existing key keeps its position.
  void set(std::string key, Value value) {
    const auto [found, inserted] = positions_.try_emplace(key, keys_.size());
    if (!inserted) {
      values_[found->second] = std::move(value);
      return;
    }
    keys_.push_back(std::move(key));
    values_.push_back(std::move(value));
  }

  // The value of a key, appended default-constructed when absent.
  Value& getOrInsert(std::string_view key) {
    const auto found = positions_.find(key);
    if (found != positions_.end()) return values_[found->second];
    positions_.emplace(std::string(key), keys_.size());
    keys_.emplace_back(key);
    values_.emplace_back();
    return values_.back();
  }

  void reserve(std::size_t count) {
    keys_.reserve(count);
    values_.reserve(count);
    positions_.reserve(count);
  }

 private:
  std::vector<std::string> keys_;
  std::vector<Value> values_;
  StringMap<std::size_t> positions_;
};

}  // namespace vardle
