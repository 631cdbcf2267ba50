/*
 * Turns typing, Enter, Backspace and Delete into document edits. The commands look at the
 * selection and the document first, return nullptr when they find nothing to act on, and otherwise
 * give engine.edit a callback that adds operations to a TransactionBuilder and returns the
 * selection to have afterwards. Inside a callback the document is read through the builder, since
 * earlier operations have already altered it. Backspace and Delete share one dispatcher and differ
 * in the function that handles a caret inside text. The grouping and key passed to the edit decide
 * whether it can share an undo step with its predecessor.
 */
#include "vardle_editor_core/text_editing.h"

#include <optional>
#include <string>
#include <vector>

#include "edit_steps.h"
#include "vardle_editor_core/block_commands.h"
#include "vardle_editor_core/operations.h"

namespace vardle::editor {

namespace {

using steps::deleteRange;
using steps::split;

// The typed text cut into the pieces that go into successive blocks.
std::vector<std::u16string> textPieces(const Block& block, std::u16string_view text) {
  // A code block holds line feeds itself, so the text stays one piece and causes no split.
  if (block.type() == "code") return {std::u16string(text)};
  std::u16string unified;
  unified.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A carriage return is dropped only in front of a line feed; a lone one stays in the text.
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;
    unified += text[i];
  }
  // There is one piece more than there are line feeds: "a\r\nb\n" is unified to "a\nb\n" and gives
  // "a", "b" and an empty last piece. Empty text gives one empty piece.
  std::vector<std::u16string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t lineFeed = unified.find(u'\n', start);
    pieces.push_back(
        unified.substr(start, lineFeed == std::u16string::npos ? std::u16string::npos : lineFeed - start));
    if (lineFeed == std::u16string::npos) break;
    start = lineFeed + 1;
  }
  return pieces;
}

std::string key(const char* prefix, const std::string& blockId) { return prefix + blockId; }

// The caller must have checked that a selection exists, as deleteAtCaret does. If deleteRange
// yields no caret, the old selection is kept.
TransactionPtr deleteSelection(EditorEngine& engine) {
  const DocSelection selection = *engine.selection();
  return engine.edit([&](TransactionBuilder& builder) -> std::optional<DocSelection> {
    const std::optional<DocPosition> caret = deleteRange(engine, builder, selection);
    return caret ? DocSelection::collapsed(*caret) : selection;
  });
}

// Removes a block the caret stands on as a whole; its children stay in its
// place (a table's rows go with it).
TransactionPtr removeSelectedBlock(EditorEngine& engine, const Block& block, bool forward) {
  if (!block.isBlockStop()) return nullptr;
  const std::string id = block.id();
  return engine.edit([&](TransactionBuilder& builder) -> std::optional<DocSelection> {
    EditorDocument& document = builder.document();
    const std::optional<std::string> parent = document.parentOf(id);
    const std::size_t index = document.indexOf(id);
    if (document.block(id).type() != "table") {
      // The child list is copied because the moves take children out of it. With the block at
      // index 2, its children go to 3, 4 and so on, so they keep their order and close up once the
      // block is removed.
      const std::vector<std::string> children = document.block(id).children();
      std::size_t at = index;
      for (const std::string& child : children)
        builder.add<MoveBlock>(child, parent, static_cast<std::int64_t>(++at));
    }
    // The nearest text block on one side that is not part of the removed
    // block, kept only when it lies in the removed block's cell.
    const auto candidate = [&](int direction) -> std::optional<DocPosition> {
      // Going forward, the search starts after the whole subtree, so a table's own rows are not
      // picked.
      const Block* step =
          direction < 0 ? steps::neighbour(document, id, -1) : steps::nextAfterSubtree(document, id);
      while (step != nullptr && !step->acceptsText())
        step = steps::neighbour(document, step->id(), direction);
      if (step == nullptr || !steps::sameCell(document, step->id(), id)) return std::nullopt;
      return DocPosition{step->id(), direction < 0 ? step->length() : 0};
    };
    // Both sides are looked up while the block is still in the tree, and after its children have
    // moved out, so that a former child can receive the caret.
    const std::optional<DocPosition> before = candidate(-1);
    const std::optional<DocPosition> after = candidate(+1);
    builder.add<RemoveSubtree>(id);
    std::optional<DocPosition> caret = forward ? (after ? after : before) : (before ? before : after);
    // With no candidate on either side, an empty paragraph takes over the removed block's index to
    // give the caret a place.
    if (!caret) {
      Block paragraph = steps::newParagraph(engine);
      caret = DocPosition{paragraph.id(), 0};
      steps::insertBlock(builder, parent, index, std::move(paragraph));
    }
    return DocSelection::collapsed(*caret);
  });
}

// Backspace or Delete that reaches a neighbouring block in the same cell:
// joins text, removes a bare divider, or selects a block stop.
TransactionPtr reachNeighbour(EditorEngine& engine, const std::string& target, const std::string& source,
                              const Block& neighbourBlock, const DocSelection& selection) {
  const std::string other = neighbourBlock.id();
  return engine.edit([&](TransactionBuilder& builder) -> std::optional<DocSelection> {
    // In both directions, target is the earlier block and source the later one. A divider with
    // children is not removed here, because its subtree would take them along; it can only be
    // selected.
    const Block& reached = builder.document().block(other);
    if (reached.acceptsText()) return DocSelection::collapsed(steps::join(builder, target, source));
    if (reached.type() == "divider" && reached.children().empty()) {
      builder.add<RemoveSubtree>(other);
      return selection;
    }
    if (reached.isBlockStop()) return DocSelection::collapsed({other, 0});
    return selection;
  });
}

TransactionPtr toParagraph(EditorEngine& engine, const Block& block, const DocSelection& selection) {
  const std::string id = block.id();
  // The attributes are read before the edit and then moved into the operation, so the callback
  // must run just once.
  JsonObject attrs = steps::carriedAttrs(block);
  return engine.edit([&](TransactionBuilder& builder) -> std::optional<DocSelection> {
    builder.add<SetBlock>(id, "paragraph", std::move(attrs));
    return selection;
  });
}

}  // namespace

// Gives nullptr when no text block is left in that direction. Cells are not considered, so the
// result can lie in another one.
const Block* textNeighbour(const EditorDocument& document, std::string_view blockId, int direction) {
  const Block* step = steps::neighbour(document, blockId, direction);
  while (step != nullptr && !step->acceptsText())
    step = steps::neighbour(document, step->id(), direction);
  return step;
}

TransactionPtr replaceText(EditorEngine& engine, const DocSelection& selection, std::u16string_view text,
                           bool composing) {
  const EditorDocument& document = engine.document();
  if (!document.isInTree(selection.anchor.blockId) || !document.isInTree(selection.extent.blockId))
    return nullptr;
  // A caret is resolved to a position and a range is snapped outward; the steps below use only
  // this normalised form.
  DocSelection normalised = selection;
  if (selection.isCollapsed()) {
    const std::optional<DocPosition> caret = resolvePosition(document, selection.extent);
    if (!caret) return nullptr;
    normalised = DocSelection::collapsed(*caret);
  } else {
    const auto [start, end] = steps::snapOutward(document, selection);
    normalised = DocSelection{start, end};
  }
  // Empty text over a range is still an edit, namely a deletion; at a caret there is nothing to
  // do.
  if (text.empty() && normalised.isCollapsed()) return nullptr;

  // An edit within one block may join earlier keystrokes in an undo step. A line feed or a range
  // over two blocks makes it separate, unless it is composing, which takes precedence.
  const bool singleBlock =
      text.find(u'\n') == std::u16string_view::npos && normalised.anchor.blockId == normalised.extent.blockId;
  const std::string& endBlock = normalised.extent.blockId;
  const UndoGrouping grouping =
      composing ? UndoGrouping::composing : (singleBlock ? UndoGrouping::typing : UndoGrouping::separate);
  std::optional<std::string> groupKey;
  // The key ties an undo step to one block and one kind of edit. Deleting a range in block b1
  // gives "delete:b1", with the same key and grouping as Backspace there, so the two can merge;
  // typing gives "type:b1" and cannot join them.
  if (composing || (singleBlock && !text.empty())) {
    groupKey = key("type:", endBlock);
  } else if (singleBlock) {
    groupKey = key("delete:", endBlock);
  }

  return engine.edit(
      [&](TransactionBuilder& builder) -> std::optional<DocSelection> {
        std::optional<DocPosition> position = normalised.extent;
        if (!normalised.isCollapsed()) position = deleteRange(engine, builder, normalised);
        if (!position) return engine.selection();
        // A block that takes no text cannot hold the pieces, so split supplies the place to
        // insert.
        if (!builder.document().block(position->blockId).acceptsText())
          position = split(engine, builder, *position);
        // The text is cut only now, because the block that receives it, and with it the rule for
        // code, is settled only after the deletion and the split.
        const std::vector<std::u16string> pieces =
            textPieces(builder.document().block(position->blockId), text);
        // For "a" and "b", the first goes in at the position, then the block is split and the
        // second goes in at the new one. An empty piece still gets its split, so blank lines
        // become blocks.
        for (std::size_t i = 0; i < pieces.size() && position; ++i) {
          if (i > 0) position = split(engine, builder, *position);
          position = steps::insertPlain(engine, builder, *position, pieces[i]);
        }
        return position ? std::optional<DocSelection>(DocSelection::collapsed(*position))
                        : engine.selection();
      },
      grouping, std::move(groupKey));
}

TransactionPtr insertText(EditorEngine& engine, std::u16string_view text, bool composing) {
  if (!engine.selection()) return nullptr;
  return replaceText(engine, *engine.selection(), text, composing);
}

TransactionPtr splitBlock(EditorEngine& engine) {
  if (!engine.selection()) return nullptr;
  const DocSelection selection = *engine.selection();
  const Block* block = engine.document().maybeBlock(selection.extent.blockId);
  if (block == nullptr) return nullptr;
  const bool collapsed = selection.isCollapsed();

  // Enter in code adds a line feed, except on an empty last line: with the text "a\n" and the
  // caret at offset 2, the trailing line feed is removed and a paragraph follows, which is the way
  // out of the block.
  if (collapsed && block->type() == "code" && block->acceptsText()) {
    const std::u16string& text = block->text();
    if (selection.extent.offset == block->length() && !text.empty() && text.back() == u'\n') {
      const std::string id = block->id();
      return engine.edit([&](TransactionBuilder& builder) -> std::optional<DocSelection> {
        const std::int64_t length = builder.document().block(id).length();
        builder.add<ReplaceRuns>(id, length - 1, length, Runs{});
        Block paragraph = steps::newParagraph(engine);
        const DocPosition caret{paragraph.id(), 0};
        steps::insertAfter(builder, id, std::move(paragraph));
        return DocSelection::collapsed(caret);
      });
    }
    // The line feed stays inside the block because textPieces does not cut code, and it forms its
    // own undo step.
    return insertText(engine, u"\n");
  }
  // Enter in an empty item ends the run instead of adding another empty item: under a text parent
  // it moves out, elsewhere it becomes a paragraph.
  if (collapsed && steps::isContinuing(*block) && block->acceptsText() && block->length() == 0) {
    const std::optional<std::string> parent = engine.document().parentOf(block->id());
    if (parent && engine.document().block(*parent).isText()) return outdent(engine);
    return toParagraph(engine, *block, selection);
  }
  return engine.edit([&](TransactionBuilder& builder) -> std::optional<DocSelection> {
    std::optional<DocPosition> position = selection.extent;
    if (!collapsed) position = deleteRange(engine, builder, selection);
    if (!position) return selection;
    return DocSelection::collapsed(split(engine, builder, *position));
  });
}

namespace {

// Backspace and Delete alike: a range is deleted, a block the caret stands on
// is removed; otherwise `inText` decides with the caret's text block.
using CaretDeletion = TransactionPtr (*)(EditorEngine&, const DocSelection&, const Block&);

// The order of the tests lets inText count on a collapsed selection in a block that takes text.
TransactionPtr deleteAtCaret(EditorEngine& engine, bool forward, CaretDeletion inText) {
  if (!engine.selection()) return nullptr;
  const DocSelection selection = *engine.selection();
  if (!selection.isCollapsed()) return deleteSelection(engine);
  const Block* block = engine.document().maybeBlock(selection.extent.blockId);
  if (block == nullptr) return nullptr;
  if (!block->acceptsText()) return removeSelectedBlock(engine, *block, forward);
  return inText(engine, selection, *block);
}

TransactionPtr backwardInText(EditorEngine& engine, const DocSelection& selection, const Block& caretBlock) {
  const EditorDocument& document = engine.document();
  const Block* block = &caretBlock;
  const std::string id = block->id();
  const std::int64_t offset = selection.extent.offset;

  if (offset > 0) {
    // The removal reaches back to the previous caret stop, not by a fixed count of one.
    const std::int64_t from = previousCaretStop(block->runs(), offset);
    return engine.edit(
        [&](TransactionBuilder& builder) -> std::optional<DocSelection> {
          builder.add<ReplaceRuns>(id, from, offset, Runs{});
          return DocSelection::collapsed({id, from});
        },
        UndoGrouping::typing, key("delete:", id));
  }
  // At the start of the text, Backspace takes off structure before it joins anything: first the
  // block type, then the nesting under a text block. A heading thus becomes a paragraph, and only
  // a later press reaches the previous block.
  if (block->type() != "paragraph") return toParagraph(engine, *block, selection);
  const std::optional<std::string> parent = document.parentOf(id);
  if (parent && document.block(*parent).isText()) return outdent(engine);

  const Block* previous = steps::neighbour(document, id, -1);
  if (previous == nullptr) return nullptr;
  if (steps::sameCell(document, previous->id(), id)) {
    return reachNeighbour(engine, previous->id(), id, *previous, selection);
  }
  // Right after a table, the previous block lies inside one of its cells. The text is not joined
  // into that cell; the table is selected instead. This edit adds no operation, so nullptr is
  // returned as for no change.
  if (!document.cellOf(id)) {
    if (const std::optional<std::string> table = document.tableOf(previous->id())) {
      engine.edit([&](TransactionBuilder&) -> std::optional<DocSelection> {
        return DocSelection::collapsed({*table, 0});
      });
      return nullptr;
    }
  }
  return nullptr;
}

TransactionPtr forwardInText(EditorEngine& engine, const DocSelection& selection, const Block& caretBlock) {
  const EditorDocument& document = engine.document();
  const Block* block = &caretBlock;
  const std::string id = block->id();
  const std::int64_t offset = selection.extent.offset;

  if (offset < block->length()) {
    const std::int64_t to = nextCaretStop(block->runs(), offset);
    // The caret stays put because the removed text lies after it. The key differs from the one for
    // Backspace, so the two directions do not share an undo step.
    return engine.edit(
        [&](TransactionBuilder& builder) -> std::optional<DocSelection> {
          builder.add<ReplaceRuns>(id, offset, to, Runs{});
          return selection;
        },
        UndoGrouping::typing, key("delete-forward:", id));
  }
  const Block* next = steps::neighbour(document, id, +1);
  if (next == nullptr) return nullptr;
  // A cell border stops Delete, but a table that comes next is let through, so that reachNeighbour
  // can select it as a block stop.
  if (next->type() != "table" && !steps::sameCell(document, next->id(), id)) return nullptr;
  return reachNeighbour(engine, id, next->id(), *next, selection);
}

}  // namespace

TransactionPtr deleteBackward(EditorEngine& engine) { return deleteAtCaret(engine, false, backwardInText); }

TransactionPtr deleteForward(EditorEngine& engine) { return deleteAtCaret(engine, true, forwardInText); }

// Adds a paragraph beside a table or code block that starts or ends the document, so the caret can
// get out. Only the block's place is tested, not the caret's offset in it.
TransactionPtr leaveAtDocumentEdge(EditorEngine& engine, bool forward) {
  if (!engine.selection() || !engine.selection()->isCollapsed()) return nullptr;
  const EditorDocument& document = engine.document();
  const std::string& id = engine.selection()->extent.blockId;
  if (!document.isInTree(id)) return nullptr;
  // The table is tried first, so for code inside a cell the paragraph goes outside the table.
  std::optional<std::string> target = document.tableOf(id);
  if (!target && document.block(id).type() == "code") target = id;
  if (!target) return nullptr;
  const auto& order = document.order();
  if (!forward && order.front() != *target) return nullptr;
  // The target ends the document when the last block of its subtree is the last in order; a table
  // itself comes before its rows.
  if (forward && document.subtree(*target).back() != order.back()) return nullptr;
  return engine.edit([&](TransactionBuilder& builder) -> std::optional<DocSelection> {
    Block paragraph = steps::newParagraph(engine);
    const DocPosition caret{paragraph.id(), 0};
    const std::size_t index = builder.document().indexOf(*target);
    steps::insertBlock(builder, builder.document().parentOf(*target), forward ? index + 1 : index,
                       std::move(paragraph));
    return DocSelection::collapsed(caret);
  });
}

}  // namespace vardle::editor
