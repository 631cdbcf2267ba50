#pragma once

// Caret positions, selections and caret stops.
//
// A position names a block and an offset into its run text in UTF-16 code
// units. A caret stop is an offset where the caret may stand: an extended
// grapheme cluster boundary of the block's whole text (across run borders),
// never strictly inside an atomic run (a reference's label). The ends of the
// text are always stops. Clusters follow the Unicode version of the ICU
// library the program is built with.
//
// Every function here is pure and never fails on offsets: out-of-range
// offsets are clamped (stepping, resolving) or answered with false. Each
// query looks only at the cluster around the offset, never the whole text.
// Must be called from one thread per document; the break iterator is kept
// per thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "vardle_editor_core/document.h"
#include "vardle_editor_core/runs.h"

namespace vardle::editor {

struct DocPosition {
  std::string blockId;
  std::int64_t offset = 0;

  friend bool operator==(const DocPosition&, const DocPosition&) = default;
  // "DocPosition(<blockId>, <offset>)"
  std::string toString() const;
};

struct DocSelection {
  DocPosition anchor;  // where the selection started
  DocPosition extent;  // where it ends: the caret; may lie before the anchor

  static DocSelection collapsed(DocPosition at) { return DocSelection{at, at}; }
  bool isCollapsed() const { return anchor == extent; }
  friend bool operator==(const DocSelection&, const DocSelection&) = default;
  // "DocSelection(<anchor> → <extent>)"
  std::string toString() const;
};

bool isCaretStop(const RunList& runs, std::int64_t offset);
std::int64_t caretStopAtOrBefore(const RunList& runs, std::int64_t offset);
std::int64_t caretStopAtOrAfter(const RunList& runs, std::int64_t offset);
// The nearest stop strictly before the offset, or 0.
std::int64_t previousCaretStop(const RunList& runs, std::int64_t offset);
// The nearest stop strictly after the offset, or the text length.
std::int64_t nextCaretStop(const RunList& runs, std::int64_t offset);

// The position moved onto the stop at or before it, in a block of the tree;
// nullopt when the block is gone or not in the tree.
std::optional<DocPosition> resolvePosition(const EditorDocument& document, const DocPosition& position);
// Both ends resolved; nullopt when either fails.
std::optional<DocSelection> resolveSelection(const EditorDocument& document, const DocSelection& selection);
// -1, 0 or 1 by reading order; in one block by offset. A block outside the
// reading order sorts before every block in it.
int comparePositions(const EditorDocument& document, const DocPosition& a, const DocPosition& b);
// (start, end) with start not after end; equal positions keep the anchor first.
std::pair<DocPosition, DocPosition> orderedRange(const EditorDocument& document,
                                                 const DocSelection& selection);

}  // namespace vardle::editor

template <>
struct std::hash<vardle::editor::DocPosition> {
  std::size_t operator()(const vardle::editor::DocPosition& position) const noexcept {
    return std::hash<std::string>{}(position.blockId) * 31u + std::hash<std::int64_t>{}(position.offset);
  }
};

template <>
struct std::hash<vardle::editor::DocSelection> {
  std::size_t operator()(const vardle::editor::DocSelection& selection) const noexcept {
    const std::hash<vardle::editor::DocPosition> hash;
    return hash(selection.anchor) * 31u + hash(selection.extent);
  }
};
