/*
 * Measures a subtree bottom-up: text nodes become small summaries, which are joined in document
 * order into their parents until the root is done. The summaries keep their edge spaces while they
 * travel up, and only the length stored for an element is trimmed.
 */
#include "page_capture/page_text_lengths.h"

#include <vector>

#include "vardle_domain/outside_text.h"
#include "vardle_domain/utf16.h"

namespace vardle::page_capture {

// An empty side changes nothing. Otherwise "a " and " b" give 2 + 2 - 1 = 3, the length of "a b".
PageTextLengths::Summary PageTextLengths::joined(const Summary& left, const Summary& right) noexcept {
  if (left.empty) return right;
  if (right.empty) return left;
  Summary out;
  out.empty = false;
  // Two spaces that meet collapse into one.
  out.collapsed = left.collapsed + right.collapsed - (left.endsWithSpace && right.startsWithSpace ? 1 : 0);
  out.startsWithSpace = left.startsWithSpace;
  out.endsWithSpace = right.endsWithSpace;
  out.onlySpace = left.onlySpace && right.onlySpace;
  return out;
}

PageTextLengths::PageTextLengths(const html::HtmlNode& root) {
  // Post-order over an explicit stack: a node's summary is the join of its
  // children's, in order.
  struct Frame {
    const html::HtmlNode* node;
    const html::HtmlNode* nextChild;
    Summary summary;
  };
  std::vector<Frame> stack;
  stack.push_back({&root, root.firstChild(), {}});
  ++visited_;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.nextChild != nullptr) {
      const html::HtmlNode* child = top.nextChild;
      // Advance before pushing: the push below may reallocate the stack and leave `top` dangling,
      // so nothing may use it afterwards.
      top.nextChild = child->nextSibling();
      ++visited_;
      // Text is joined straight into its parent without a frame. A node that is neither text nor
      // element is counted as visited but adds nothing.
      if (child->isText()) {
        const std::string collapsed = text::collapseEcmaSpace(child->data());
        Summary own;
        if (!collapsed.empty()) {
          own.empty = false;
          own.collapsed = utf16::length(collapsed);
          own.startsWithSpace = collapsed.front() == ' ';
          own.endsWithSpace = collapsed.back() == ' ';
          own.onlySpace = collapsed == " ";
        }
        top.summary = joined(top.summary, own);
      } else if (child->isElement()) {
        stack.push_back({child, child->firstChild(), {}});
      }
      continue;
    }
    // Copied, because the pop destroys the frame that `top` refers to.
    const Frame done = top;
    stack.pop_back();
    if (done.node->isElement()) {
      const Summary& s = done.summary;
      // " Hello " has 7 collapsed and 5 clean. A lone space both starts and ends with a space, so
      // without its own case 1 - 1 - 1 would wrap around to a huge unsigned value.
      const std::size_t clean =
          s.empty || s.onlySpace ? 0 : s.collapsed - (s.startsWithSpace ? 1 : 0) - (s.endsWithSpace ? 1 : 0);
      lengths_.emplace(done.node, clean);
    }
    // The untrimmed summary goes up, since an edge space may separate words: `<b>a </b>b` is 3
    // long, though the `b` element alone is 1.
    if (!stack.empty()) stack.back().summary = joined(stack.back().summary, done.summary);
  }
}

std::size_t PageTextLengths::of(const html::HtmlNode* element) const noexcept {
  const auto found = lengths_.find(element);
  return found == lengths_.end() ? 0 : found->second;
}

}  // namespace vardle::page_capture
