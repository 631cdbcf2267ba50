/*
 * Decides where a caret may stand in a block's text, and resolves, compares and orders document
 * positions. Offsets count UTF-16 units over the joined text of a block's runs. An offset is a
 * stop when it splits neither a grapheme cluster nor an atomic run; CaretStops answers this for
 * one run list, and the free functions build one for each question. All of them on a thread share
 * one ICU iterator, which holds a single text at a time, so two CaretStops must not take turns
 * asking it.
 */
#include "vardle_editor_core/position.h"

#include <algorithm>
#include <memory>
#include <string>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include "grapheme_clusters.h"
#include "vardle_domain/errors.h"

namespace vardle::editor {

namespace {

// One grapheme cluster iterator per thread: creating one loads the rules,
// while pointing it at a text is cheap.
icu::BreakIterator& clusterIterator() {
  thread_local const std::unique_ptr<icu::BreakIterator> iterator = newClusterIterator();
  return *iterator;
}

// The caret stops of one run list, answered one offset at a time.
class CaretStops {
 public:
  // Keeps a reference to the runs, so it must not outlive them.
  explicit CaretStops(const RunList& runs)
      : runs_(runs), length_(static_cast<std::int64_t>(runs.length())), iterator_(clusterIterator()) {}
  // The initialiser of text_ makes this close valid even when no text was ever bound.
  ~CaretStops() { utext_close(&text_); }
  CaretStops(const CaretStops&) = delete;
  CaretStops& operator=(const CaretStops&) = delete;

  std::int64_t length() const { return length_; }

  // Cheap answers come first, and the iterator is bound only for an offset inside the text. For
  // "e" followed by a combining accent, 0 and 2 are stops and 1 is not.
  bool at(std::int64_t offset) {
    if (offset < 0 || offset > length_) return false;
    if (insideAtomicRun(runs_.runs(), offset)) return false;
    if (offset == 0 || offset == length_) return true;
    bindText();
    return iterator_.isBoundary(static_cast<std::int32_t>(offset)) != 0;
  }

  // The end of the text is a stop, so the walk ends there at the latest. With an atomic run over
  // 2..6, offset 3 moves to 6 here and to 2 in atOrBefore.
  std::int64_t atOrAfter(std::int64_t offset) {
    offset = std::clamp<std::int64_t>(offset, 0, length_);
    while (offset < length_ && !at(offset))
      ++offset;
    return offset;
  }

  std::int64_t atOrBefore(std::int64_t offset) {
    offset = std::clamp<std::int64_t>(offset, 0, length_);
    while (offset > 0 && !at(offset))
      --offset;
    return offset;
  }

 private:
  // Opens the text in place without copying it. The bound flag is set only after success, so a
  // failure throws and leaves the object unbound.
  void bindText() {
    if (bound_) return;
    UErrorCode status = U_ZERO_ERROR;
    const std::u16string& text = runs_.text();
    UText* opened = utext_openUChars(&text_, text.data(), static_cast<std::int64_t>(text.size()), &status);
    if (U_SUCCESS(status)) iterator_.setText(opened, status);
    if (U_FAILURE(status)) throw StateError(kClusterRulesUnavailable);
    bound_ = true;
  }

  const RunList& runs_;
  std::int64_t length_;
  icu::BreakIterator& iterator_;
  UText text_ = UTEXT_INITIALIZER;
  bool bound_ = false;
};

}  // namespace

std::string DocPosition::toString() const {
  return "DocPosition(" + blockId + ", " + std::to_string(offset) + ")";
}

std::string DocSelection::toString() const {
  return "DocSelection(" + anchor.toString() + " \u2192 " + extent.toString() + ")";
}

bool isCaretStop(const RunList& runs, std::int64_t offset) { return CaretStops(runs).at(offset); }

std::int64_t caretStopAtOrBefore(const RunList& runs, std::int64_t offset) {
  return CaretStops(runs).atOrBefore(offset);
}

std::int64_t caretStopAtOrAfter(const RunList& runs, std::int64_t offset) {
  return CaretStops(runs).atOrAfter(offset);
}

// Stepping back one unit first guarantees movement. With a surrogate pair at 1..3, offset 3 tries
// 2, which lies inside the pair, and ends at 1.
std::int64_t previousCaretStop(const RunList& runs, std::int64_t offset) {
  CaretStops stops(runs);
  return offset > 0 ? stops.atOrBefore(offset - 1) : 0;
}

std::int64_t nextCaretStop(const RunList& runs, std::int64_t offset) {
  CaretStops stops(runs);
  return offset < stops.length() ? stops.atOrAfter(offset + 1) : stops.length();
}

// Null when the block is gone or detached from the tree. Otherwise the offset is clamped to the
// text and snapped back to a stop, so a position taken before an edit can still be used.
std::optional<DocPosition> resolvePosition(const EditorDocument& document, const DocPosition& position) {
  const Block* block = document.maybeBlock(position.blockId);
  if (block == nullptr || !document.isInTree(position.blockId)) return std::nullopt;
  return DocPosition{block->id(), caretStopAtOrBefore(block->runs(), position.offset)};
}

// Both ends must resolve; a selection with one lost end is dropped as a whole.
std::optional<DocSelection> resolveSelection(const EditorDocument& document, const DocSelection& selection) {
  std::optional<DocPosition> anchor = resolvePosition(document, selection.anchor);
  std::optional<DocPosition> extent = resolvePosition(document, selection.extent);
  if (!anchor || !extent) return std::nullopt;
  return DocSelection{std::move(*anchor), std::move(*extent)};
}

// Within a block the offsets decide, otherwise the blocks' places in document order. The result is
// -1, 0 or 1.
int comparePositions(const EditorDocument& document, const DocPosition& a, const DocPosition& b) {
  auto sign = [](std::int64_t difference) { return difference < 0 ? -1 : difference > 0 ? 1 : 0; };
  if (a.blockId == b.blockId) return sign(a.offset - b.offset);
  return sign(document.orderIndexOf(a.blockId) - document.orderIndexOf(b.blockId));
}

// A selection dragged backwards has its extent first, so code that needs start and end goes
// through here.
std::pair<DocPosition, DocPosition> orderedRange(const EditorDocument& document,
                                                 const DocSelection& selection) {
  if (comparePositions(document, selection.anchor, selection.extent) > 0) {
    return {selection.extent, selection.anchor};
  }
  return {selection.anchor, selection.extent};
}

}  // namespace vardle::editor
