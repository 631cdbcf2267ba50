#pragma once

// The cleaned text length of every element of a subtree (the length of its
// text with white space runs as one space and none at either end), from one
// pass that sums per subtree: each node is visited once, so asking for the
// length of many nested elements stays linear in the page.

#include <cstddef>
#include <unordered_map>

#include "vardle_storage/page_capture/html_tree.h"

namespace vardle::page_capture {

class PageTextLengths {
 public:
  // Sums over `root` and everything below it as the tree is now.
  explicit PageTextLengths(const html::HtmlNode& root);

  // The cleaned length of an element inside the root (0 for others).
  std::size_t of(const html::HtmlNode* element) const noexcept;
  // Nodes visited by the pass, for the tests of its cost.
  std::size_t nodesVisited() const noexcept { return visited_; }

 private:
  // The text of a subtree with its white space runs collapsed: its length,
  // whether it starts and ends with the collapsed space, whether it is only
  // white space, and whether it is empty.
  struct Summary {
    std::size_t collapsed = 0;
    bool empty = true;
    bool startsWithSpace = false;
    bool endsWithSpace = false;
    bool onlySpace = true;
  };
  static Summary joined(const Summary& left, const Summary& right) noexcept;

  std::unordered_map<const html::HtmlNode*, std::size_t> lengths_;
  std::size_t visited_ = 0;
};

}  // namespace vardle::page_capture
