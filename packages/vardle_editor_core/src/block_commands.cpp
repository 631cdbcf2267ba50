/*
 * Carries out the commands that change whole blocks (type, code language, nesting, order) and the
 * marks of selected text. They resolve the selection or the given ids first and then run one edit,
 * mostly through `steps::editKeepingSelection`. Lookups inside the edit read the builder's
 * document and so see the operations already made, which the indent loop relies on. With a
 * collapsed selection, toggling a mark changes only the engine's pending marks.
 */
#include "vardle_editor_core/block_commands.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "edit_steps.h"
#include "vardle_domain/errors.h"
#include "vardle_editor_core/operations.h"

namespace vardle::editor {

TransactionPtr setBlockType(EditorEngine& engine, std::string_view type, std::optional<std::int64_t> level) {
  if (!isTextType(type)) throw ArgumentError("Not a text block type");
  const std::vector<std::string> blocks = steps::selectedBlocks(engine.document(), engine.selection());
  return steps::editKeepingSelection(engine, [&](TransactionBuilder& builder) {
    for (const std::string& id : blocks) {
      const Block& block = builder.document().block(id);
      if (!block.acceptsText()) continue;
      // For a heading the level counts too, and an absent one is compared as 1, so a level 2
      // heading is skipped only when level 2 is asked for.
      if (block.type() == type && (type != "heading" || block.attrs().get("level") ==
                                                            Json(static_cast<long long>(level.value_or(1)))))
        continue;
      builder.add<SetBlock>(id, std::string(type), steps::attrsForType(block, type, level));
    }
  });
}

TransactionPtr setCodeLanguage(EditorEngine& engine, std::string_view blockId,
                               const std::optional<std::string>& language) {
  const Block* block = engine.document().maybeBlock(blockId);
  if (block == nullptr || block->type() != "code") return nullptr;
  const Json wanted = language ? Json(*language) : Json();
  if (block->attrs().get("language") == wanted) return nullptr;
  JsonObject attrs = block->attrs();
  // The copy carries the other attributes along. Erasing first leaves no "language" key when none
  // is wanted, instead of a null.
  attrs.erase("language");
  if (language) attrs.set("language", wanted);
  const std::string id(blockId);
  return steps::editKeepingSelection(
      engine, [&](TransactionBuilder& builder) { builder.add<SetBlock>(id, "code", attrs); });
}

TransactionPtr indent(EditorEngine& engine) {
  const std::vector<std::string> roots = steps::selectedRoots(engine.document(), engine.selection());
  return steps::editKeepingSelection(engine, [&](TransactionBuilder& builder) {
    const EditorDocument& document = builder.document();
    for (const std::string& root : roots) {
      // Looked up anew for each root: with siblings P, A, B and both A and B selected, A goes
      // under P, then B finds P before it and follows A as P's last child.
      const std::size_t index = document.indexOf(root);
      if (index == 0) continue;
      const std::string previous = document.siblingsOf(root)[index - 1];
      const Block& sibling = document.block(previous);
      if (!sibling.acceptsText() || sibling.type() == "code") continue;
      builder.add<MoveBlock>(root, previous, static_cast<std::int64_t>(sibling.children().size()));
      // Checked after the move, when the root stands at its new depth; a failure makes the engine
      // roll back the whole edit, earlier roots included.
      steps::checkNesting(document, root);
    }
  });
}

TransactionPtr outdent(EditorEngine& engine) {
  const std::vector<std::string> roots = steps::selectedRoots(engine.document(), engine.selection());
  return steps::editKeepingSelection(engine, [&](TransactionBuilder& builder) {
    const EditorDocument& document = builder.document();
    // Each root lands directly behind its parent, so the last goes first to keep the order: from P
    // with children A and B, B gives P, B and then A gives P, A, B.
    for (auto root = roots.rbegin(); root != roots.rend(); ++root) {
      const std::optional<std::string> parent = document.parentOf(*root);
      if (!parent || !document.block(*parent).isText()) continue;
      builder.add<MoveBlock>(*root, document.parentOf(*parent),
                             static_cast<std::int64_t>(document.indexOf(*parent) + 1));
    }
  });
}

// Lets the one neighbour jump over the selected siblings, so a single operation is enough. With X,
// A, B, Y and A and B selected, up puts X at index 2 (A, B, X, Y) and down puts Y at index 1 (X,
// Y, A, B). Only the sign of `delta` matters; 0 counts as down.
TransactionPtr moveBlocks(EditorEngine& engine, std::int64_t delta) {
  const EditorDocument& document = engine.document();
  const std::vector<std::string> roots = steps::selectedRoots(document, engine.selection());
  if (roots.empty()) return nullptr;
  const std::optional<std::string> parent = document.parentOf(roots.front());
  std::size_t first = document.indexOf(roots.front());
  std::size_t last = first;
  for (const std::string& root : roots) {
    if (document.parentOf(root) != parent) continue;
    first = std::min(first, document.indexOf(root));
    last = std::max(last, document.indexOf(root));
  }
  const std::vector<std::string>& siblings = document.childrenOf(parent);
  if (delta < 0 ? first == 0 : last + 1 >= siblings.size()) return nullptr;
  const std::string jumping = delta < 0 ? siblings[first - 1] : siblings[last + 1];
  const auto to = static_cast<std::int64_t>(delta < 0 ? last : first);
  return steps::editKeepingSelection(
      engine, [&](TransactionBuilder& builder) { builder.add<MoveBlock>(jumping, parent, to); });
}

TransactionPtr moveBlockTo(EditorEngine& engine, std::string_view blockId, std::string_view targetId,
                           bool after) {
  const EditorDocument& document = engine.document();
  if (!document.isInTree(blockId) || !document.isInTree(targetId)) return nullptr;
  // A block inside a table stands for the whole table, both as the moved block and as the target.
  const std::string moved = document.tableOf(blockId).value_or(std::string(blockId));
  const std::string target = document.tableOf(targetId).value_or(std::string(targetId));
  if (document.isAncestorOrSelf(moved, target)) return nullptr;
  const std::optional<std::string> parent = document.parentOf(target);
  std::size_t destination = document.indexOf(target) + (after ? 1 : 0);
  if (document.parentOf(moved) == parent) {
    const std::size_t index = document.indexOf(moved);
    // The destination counts positions without the moved block. In A, B, C, moving A after B gives
    // 2, less 1 for A itself, so 1 (B, A, C); moving A before B gives 0, its own index, and
    // nothing happens.
    if (index < destination) --destination;
    if (index == destination) return nullptr;
  }
  return steps::editKeepingSelection(engine, [&](TransactionBuilder& builder) {
    builder.add<MoveBlock>(moved, parent, static_cast<std::int64_t>(destination));
    steps::checkNesting(builder.document(), moved);
  });
}

namespace {

struct Segment {
  std::string blockId;
  std::int64_t start;
  std::int64_t end;
};

std::vector<Segment> markSegments(const EditorDocument& document, const DocSelection& selection) {
  const auto [start, end] = orderedRange(document, selection);
  std::vector<Segment> segments;
  for (const std::string& id : steps::selectedBlocks(document, selection)) {
    const Block& block = document.block(id);
    if (!block.acceptsText()) continue;
    // The first block is cut at the range's start and the last at its end, while blocks between
    // are taken whole; when one block is both, both offsets apply.
    segments.push_back(
        {id, id == start.blockId ? start.offset : 0, id == end.blockId ? end.offset : block.length()});
  }
  return segments;
}

// The value must match too, so a mark with another value counts as missing. Empty runs have no
// say, and segments without text give true.
bool markPresent(const EditorDocument& document, const std::vector<Segment>& segments, std::string_view mark,
                 const Json& value) {
  for (const Segment& segment : segments) {
    for (const RunPtr& run :
         sliceRuns(document.block(segment.blockId).runs().runs(), segment.start, segment.end)) {
      if (run->text().empty()) continue;
      const Json* found = run->marks().find(mark);
      if (found == nullptr || !(*found == value)) return false;
    }
  }
  return true;
}

}  // namespace

TransactionPtr toggleMark(EditorEngine& engine, std::string_view mark, const Json& value) {
  if (!engine.selection()) return nullptr;
  const DocSelection selection = *engine.selection();
  const EditorDocument& document = engine.document();
  if (selection.isCollapsed()) {
    const Block* block = document.maybeBlock(selection.extent.blockId);
    // Pending marks win over the marks before the caret, so a second toggle at the same caret
    // builds on the first.
    Marks marks = engine.pendingMarks() ? *engine.pendingMarks()
                  : block != nullptr    ? marksBefore(block->runs().runs(), selection.extent.offset)
                                        : Marks{};
    const Json* found = marks.find(mark);
    if (found != nullptr && *found == value) {
      marks.erase(mark);
    } else {
      marks.set(mark, value);
    }
    engine.setPendingMarks(std::move(marks));
    return nullptr;
  }
  const std::vector<Segment> segments = markSegments(document, selection);
  // Decided once for the whole selection: with bold "ab" and plain "cd", the first toggle makes
  // both bold and the next clears both.
  const bool present = markPresent(document, segments, mark, value);
  engine.history().breakGroup();
  return steps::editKeepingSelection(engine, [&](TransactionBuilder& builder) {
    for (const Segment& segment : segments) {
      // Nothing to mark in an empty block or where the range ends at offset 0.
      if (segment.start >= segment.end) continue;
      Runs remarked;
      for (const RunPtr& run :
           sliceRuns(builder.document().block(segment.blockId).runs().runs(), segment.start, segment.end)) {
        Marks marks = run->marks();
        if (present) {
          marks.erase(mark);
        } else {
          marks.set(mark, value);
        }
        remarked.push_back(run->withMarks(marks));
      }
      builder.add<ReplaceRuns>(segment.blockId, segment.start, segment.end, std::move(remarked));
    }
  });
}

// Gives a document without blocks a paragraph to hold the caret. The edit stays out of the
// history, so undo cannot take the paragraph away again and the redo list is kept.
TransactionPtr insertFirstParagraph(EditorEngine& engine) {
  if (!engine.document().rootBlockIds().empty()) return nullptr;
  return engine.edit(
      [&engine](TransactionBuilder& builder) -> std::optional<DocSelection> {
        Block paragraph = steps::newParagraph(engine);
        const DocPosition caret{paragraph.id(), 0};
        steps::insertBlock(builder, std::nullopt, 0, std::move(paragraph));
        return DocSelection::collapsed(caret);
      },
      UndoGrouping::none);
}

}  // namespace vardle::editor
