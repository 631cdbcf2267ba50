#pragma once

// Where the caret goes: by character, by word, to a line, paragraph or
// document boundary, one visual line up or down keeping a horizontal goal,
// and to the text position under a pointer.
//
// A small value over the view's document, its layout registry and its
// hidden test (blocks hidden in collapsed task lists, with their subtrees);
// it changes nothing and answers positions for the caller to select. Block
// order, caret stops and word boundaries come from the document model; line
// geometry from the text render objects on screen. A block without a
// registered text (off screen) falls back to model answers: line boundaries
// become paragraph boundaries, vertical moves go to the neighbour's start or
// end, `caretX` gives none.
//
// A text block is one that accepts text (a text type, not protected); a
// block stop is any other block but a table row or cell, and the caret rests
// on it at offset 0. Moves between blocks go to the nearest text block or
// block stop other than a table in document order, skipping hidden blocks.
//
// Failures: an operation given a position whose block is not in the document
// raises the document's DocumentInvariantError "Unknown block <id>";
// `isSoftWrap` and the acceptance test of `positionAt` answer false instead.
// Points are global (the editor's content coordinates). User-interface
// thread only.

#include <QPointF>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "vardle_editor_core/document.h"
#include "vardle_editor_core/position.h"
#include "vardle_editor_ui/block_text.h"

namespace vardle::editor {

class CaretNavigator {
 public:
  using HiddenTest = std::function<bool(const std::string& blockId)>;

  CaretNavigator(const EditorDocument& document, const BlockLayoutRegistry& registry, HiddenTest hidden = {});

  DocPosition byCharacter(const DocPosition& position, bool forward) const;
  DocPosition byWord(const DocPosition& position, bool forward) const;
  DocPosition lineBoundary(const DocPosition& position, bool forward) const;
  DocPosition paragraphBoundary(const DocPosition& position, bool forward) const;
  DocPosition nextParagraphBoundary(const DocPosition& position, bool forward) const;
  std::optional<DocPosition> documentBoundary(bool forward) const;
  const Block* firstTextBlock() const;
  const Block* lastTextBlock() const;
  // The next text block or block stop (never a table) in the direction (+1 or
  // -1), or null.
  const Block* textNeighbour(const std::string& blockId, int direction) const;
  std::optional<DocPosition> positionAt(QPointF global) const;
  bool trailingEdgeAt(QPointF global) const;
  bool isSoftWrap(const DocPosition& position) const;
  // The target and whether to draw it upstream.
  std::pair<DocPosition, bool> verticalWithSide(const DocPosition& position, bool forward,
                                                std::optional<double> goalX, bool upstream) const;
  std::optional<double> caretX(const DocPosition& position, bool upstream) const;

 private:
  bool isHidden(const std::string& id) const { return hidden_ && hidden_(id); }
  RenderBlockText* textOf(const std::string& id) const { return registry_[id]; }
  std::int64_t snap(const Block& block, std::int64_t offset) const;
  // The nearest accepted text and the point in its coordinates, y clamped
  // into its box.
  std::optional<std::pair<RenderBlockText*, QPointF>> hitText(QPointF global) const;

  const EditorDocument& document_;
  const BlockLayoutRegistry& registry_;
  HiddenTest hidden_;
};

}  // namespace vardle::editor
