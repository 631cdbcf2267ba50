#pragma once

// A set of object ids that remembers the order the ids were added in: the
// objects a graph generation changed are visited in that order (by the owner
// index, by read models), so that what they write out does not depend on a
// hash table's layout. Two sets are equal when they hold the same ids, in any
// order.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_storage/history/history_thinning.h"

namespace vardle {

class ObjectIdSet {
 public:
  using const_iterator = std::vector<std::string>::const_iterator;

  ObjectIdSet() = default;
  ObjectIdSet(std::initializer_list<std::string> ids) { insert(ids.begin(), ids.end()); }
  template <typename Iterator>
  ObjectIdSet(Iterator first, Iterator last) {
    insert(first, last);
  }

  // Adds the id at the end unless it is a member; true when it was added.
  bool insert(std::string id) {
    if (!members_.insert(id).second) return false;
    order_.push_back(std::move(id));
    return true;
  }
  template <typename Iterator>
  void insert(Iterator first, Iterator last) {
    for (; first != last; ++first)
      insert(std::string(*first));
  }

  bool contains(std::string_view id) const { return members_.find(id) != members_.end(); }
  std::size_t size() const noexcept { return order_.size(); }
  bool empty() const noexcept { return order_.empty(); }
  // The ids in the order they were added.
  const_iterator begin() const noexcept { return order_.begin(); }
  const_iterator end() const noexcept { return order_.end(); }
  const std::vector<std::string>& inOrder() const noexcept { return order_; }

  friend bool operator==(const ObjectIdSet& a, const ObjectIdSet& b) { return a.members_ == b.members_; }

 private:
  StringSet members_;
  std::vector<std::string> order_;
};

}  // namespace vardle
