/*
 * Turns a caret or a selection into operations on a TransactionBuilder: deleting ranges,
 * splitting, joining and inserting text or blocks. Helpers that move the caret return its new
 * position for the caller to use. The steps read builder.document() between operations and count
 * on each added operation having taken effect, so ids, runs and child lists needed later are
 * copied before the first change. The smaller queries on neighbours, cells and selected blocks
 * change nothing.
 */
#include "edit_steps.h"

#include <algorithm>
#include <unordered_set>

#include "vardle_domain/errors.h"
#include "vardle_editor_core/operations.h"

namespace vardle::editor::steps {

bool isContinuing(const Block& block) {
  const std::string& type = block.type();
  if (type == "callout") return block.attrs().get("variant") != Json("todo");
  return type == "bullet_item" || type == "numbered_item" || type == "task" || type == "quote";
}

JsonObject carriedAttrs(const Block& block) {
  JsonObject attrs = block.attrs();
  // These attributes belong to particular types and would be stray data on a block of another
  // type. The others go along.
  for (const char* key : {"task", "level", "variant", "language"})
    attrs.erase(key);
  return attrs;
}

JsonObject attrsForType(const Block& block, std::string_view type, std::optional<std::int64_t> level) {
  JsonObject attrs = carriedAttrs(block);
  if (type == "task") {
    const Json& own = block.attrs().get("task");
    // A task that stays a task keeps its fields; a block of another type, or a task without a
    // proper task object, starts with new ones.
    attrs.set("task", block.type() == "task" && own.isObject() ? own : Json(newTaskFields()));
  }
  // A heading without a given level gets level 1.
  if (type == "heading") attrs.set("level", Json(static_cast<long long>(level.value_or(1))));
  return attrs;
}

bool sameCell(const EditorDocument& document, std::string_view a, std::string_view b) {
  // Two blocks that are both outside any cell compare equal here, as both results are empty.
  return document.cellOf(a) == document.cellOf(b);
}

// Neighbours are found by walking the tree rather than the reading order,
// so that an edit right after a structural change does not rebuild the
// order of the whole document.
const Block* neighbour(const EditorDocument& document, std::string_view id, int direction) {
  if (!document.isInTree(id)) return nullptr;
  if (direction < 0) {
    const std::optional<std::string> parent = document.parentOf(id);
    const std::size_t index = document.indexOf(id);
    // Before a first child comes its parent; before the first root block there is nothing.
    if (index == 0) return parent ? &document.block(*parent) : nullptr;
    // Otherwise the block before is the last one inside the preceding sibling. With roots A and D,
    // B under A and C under B, going back from D descends through A and B to C.
    const Block* deepest = &document.block(document.childrenOf(parent)[index - 1]);
    while (!deepest->children().empty())
      deepest = &document.block(deepest->children().back());
    return deepest;
  }
  const Block& block = document.block(id);
  if (!block.children().empty()) return &document.block(block.children().front());
  return nextAfterSubtree(document, id);
}

// Climbs until an ancestor has a following sibling. With roots A and D, B under A and C under B,
// the search from C passes B and A and ends at D. Null means the document ends with this subtree.
const Block* nextAfterSubtree(const EditorDocument& document, std::string_view id) {
  std::string current(id);
  while (true) {
    const std::optional<std::string> parent = document.parentOf(current);
    const std::vector<std::string>& siblings = document.childrenOf(parent);
    const std::size_t index = document.indexOf(current);
    if (index + 1 < siblings.size()) return &document.block(siblings[index + 1]);
    if (!parent) return nullptr;
    current = *parent;
  }
}

std::pair<DocPosition, DocPosition> snapOutward(const EditorDocument& document,
                                                const DocSelection& selection) {
  auto [start, end] = orderedRange(document, selection);
  // The start moves back and the end moves forward, so a range cutting between two caret stops
  // grows to cover that piece whole.
  start.offset = caretStopAtOrBefore(document.block(start.blockId).runs(), start.offset);
  end.offset = caretStopAtOrAfter(document.block(end.blockId).runs(), end.offset);
  return {start, end};
}

std::vector<std::string> selectedBlocks(const EditorDocument& document,
                                        const std::optional<DocSelection>& selection) {
  if (!selection) return {};
  const auto [start, end] = orderedRange(document, *selection);
  const std::int64_t from = document.orderIndexOf(start.blockId);
  const std::int64_t to = document.orderIndexOf(end.blockId);
  // An end outside the tree has index minus one, which must not reach the iterator arithmetic
  // below.
  if (from < 0 || to < 0) return {};
  const auto& order = document.order();
  // Both ends are included: indexes 2 and 4 give three ids.
  return {order.begin() + from, order.begin() + to + 1};
}

std::vector<std::string> selectedRoots(const EditorDocument& document,
                                       const std::optional<DocSelection>& selection) {
  std::vector<std::string> blocks = selectedBlocks(document, selection);
  const std::unordered_set<std::string> selected(blocks.begin(), blocks.end());
  std::vector<std::string> roots;
  for (std::string& id : blocks) {
    const std::optional<std::string> parent = document.parentOf(id);
    // Looking at the direct parent is enough. The selection is an unbroken stretch of the reading
    // order, so if it holds an ancestor of this block, it also holds every block between them. The
    // set has its own copies, so the id can be moved out.
    if (!parent || !selected.contains(*parent)) roots.push_back(std::move(id));
  }
  return roots;
}

TransactionPtr editKeepingSelection(EditorEngine& engine,
                                    const std::function<void(TransactionBuilder&)>& body) {
  // Copied before the edit and returned unchanged, so the body should leave the selected blocks
  // and offsets valid.
  const std::optional<DocSelection> selection = engine.selection();
  return engine.edit([&](TransactionBuilder& builder) -> std::optional<DocSelection> {
    body(builder);
    return selection;
  });
}

Block newParagraph(const EditorEngine& engine) { return Block(engine.newId(), "paragraph"); }

void insertBlock(TransactionBuilder& builder, std::optional<std::string> parent, std::size_t index,
                 Block block) {
  std::vector<Block> blocks;
  blocks.push_back(std::move(block));
  builder.add<InsertSubtree>(std::move(parent), static_cast<std::int64_t>(index), std::move(blocks));
}

void insertAfter(TransactionBuilder& builder, std::string_view sibling, Block block) {
  const EditorDocument& document = builder.document();
  insertBlock(builder, document.parentOf(sibling), document.indexOf(sibling) + 1, std::move(block));
}

namespace {

// Decides whether a range may collapse into its start block. Within one cell it may; between
// different cells it may not. Outside cells it may only when no block in the range is a table or
// lies in one.
bool mergesRange(const EditorDocument& document, const DocPosition& start, const DocPosition& end,
                 const std::vector<std::string>& rangeBlocks) {
  if (!sameCell(document, start.blockId, end.blockId)) return false;
  if (document.cellOf(start.blockId)) return true;
  return std::none_of(rangeBlocks.begin(), rangeBlocks.end(),
                      [&](const std::string& id) { return document.tableOf(id).has_value(); });
}

// Joins the text before the range with the text after it in the start block, then removes the
// other blocks. Deleting from offset 2 in Hello to offset 3 in World leaves Held. rangeBlocks must
// not include the start block.
DocPosition mergeRange(TransactionBuilder& builder, const DocPosition& start, const DocPosition& end,
                       const std::vector<std::string>& rangeBlocks) {
  EditorDocument& document = builder.document();
  const Block& endBlock = document.block(end.blockId);
  // Copied now, because the end block may be removed below. An end block that takes no text
  // contributes nothing.
  const Runs tail =
      endBlock.acceptsText() ? sliceRuns(endBlock.runs().runs(), end.offset, endBlock.length()) : Runs{};

  std::unordered_set<std::string> removable;
  for (const std::string& id : rangeBlocks) {
    if (!document.block(id).isProtected()) removable.insert(id);
  }
  // Survivors are children of blocks about to go that must stay themselves: protected ones, or
  // ones beyond the end of the range. They are moved out first, since removing a subtree would
  // take them along.
  std::vector<std::string> survivors;
  for (const std::string& id : rangeBlocks) {
    if (!removable.contains(id)) continue;
    for (const std::string& child : document.block(id).children()) {
      if (!removable.contains(child) && child != start.blockId) survivors.push_back(child);
    }
  }
  // They are collected parent by parent, which is not reading order. If A holds B and X, and B
  // holds Y, X is found before Y although Y is read first.
  std::sort(survivors.begin(), survivors.end(), [&](const std::string& a, const std::string& b) {
    return document.orderIndexOf(a) < document.orderIndexOf(b);
  });
  // Survivors go behind the last protected child of the start block that lies in the range, and so
  // ahead of its children after the range.
  std::size_t insertAt = 0;
  const std::unordered_set<std::string> inRange(rangeBlocks.begin(), rangeBlocks.end());
  const std::vector<std::string>& startChildren = document.block(start.blockId).children();
  for (std::size_t i = 0; i < startChildren.size(); ++i) {
    if (inRange.contains(startChildren[i]) && !removable.contains(startChildren[i])) insertAt = i + 1;
  }

  builder.add<ReplaceRuns>(start.blockId, start.offset, document.block(start.blockId).length(), tail);
  for (const std::string& survivor : survivors) {
    builder.add<MoveBlock>(survivor, start.blockId, static_cast<std::int64_t>(insertAt++));
    // The new place can be deeper than the old one, so the limit is checked after each move.
    checkNesting(document, survivor);
  }
  for (const std::string& id : rangeBlocks) {
    // A block may already have gone with the subtree of an earlier one.
    if (!removable.contains(id) || !document.isInTree(id)) continue;
    const std::optional<std::string> parent = document.parentOf(id);
    // Only the topmost removable block gets an operation; those below a removable parent go with
    // it.
    if (!parent || !removable.contains(*parent)) builder.add<RemoveSubtree>(id);
  }
  return start;
}

// Whether the range runs from the start of the document's first writable
// text to the end of its last: everything the user can select.
bool coversAllText(const EditorDocument& document, const DocPosition& start, const DocPosition& end) {
  const auto& order = document.order();
  const auto accepts = [&](const std::string& id) { return document.block(id).acceptsText(); };
  const auto first = std::find_if(order.begin(), order.end(), accepts);
  const auto last = std::find_if(order.rbegin(), order.rend(), accepts);
  // If no block takes text, neither search found anything and the iterators must not be
  // dereferenced.
  if (first == order.end()) return false;
  return start == DocPosition{*first, 0} && end == DocPosition{*last, document.block(*last).length()};
}

std::string rootOf(const EditorDocument& document, std::string id) {
  while (std::optional<std::string> parent = document.parentOf(id))
    id = std::move(*parent);
  return id;
}

bool holdsProtected(const EditorDocument& document, std::string_view id) {
  // The whole subtree is searched because removing a root block would also take protected content
  // nested deep inside it.
  const std::vector<std::string> ids = document.subtree(id);
  return std::any_of(ids.begin(), ids.end(),
                     [&](const std::string& each) { return document.block(each).isProtected(); });
}

// All text selected across a table: tables go with the rest, as every other
// block of the range does. From the first cell of a leading table, the
// blocks from that table to the end of the range give way to one empty
// paragraph. Blocks holding protected content stay.
DocPosition deleteAllText(EditorEngine& engine, TransactionBuilder& builder, const DocPosition& start,
                          const DocPosition& end, const std::vector<std::string>& rangeBlocks) {
  EditorDocument& document = builder.document();
  if (!document.cellOf(start.blockId)) return mergeRange(builder, start, end, rangeBlocks);
  const std::string firstRoot = rootOf(document, start.blockId);
  const std::string lastRoot = rootOf(document, end.blockId);
  const auto& roots = document.rootBlockIds();
  // Copied before the insertion and the removals below, which change the root list.
  const std::vector<std::string> covered(
      roots.begin() + static_cast<std::ptrdiff_t>(document.indexOf(firstRoot)),
      roots.begin() + static_cast<std::ptrdiff_t>(document.indexOf(lastRoot)) + 1);
  Block paragraph = newParagraph(engine);
  const DocPosition caret{paragraph.id(), 0};
  // The paragraph goes in front of the covered blocks, so the caret stands above any that are
  // kept.
  insertBlock(builder, std::nullopt, document.indexOf(firstRoot), std::move(paragraph));
  for (const std::string& root : covered) {
    if (!holdsProtected(document, root)) builder.add<RemoveSubtree>(root);
  }
  return caret;
}

// Empties the selected text but leaves every block in place, which keeps the table structure when
// a range crosses cells.
DocPosition clearTextOnly(TransactionBuilder& builder, const DocPosition& start, const DocPosition& end) {
  EditorDocument& document = builder.document();
  const std::int64_t from = document.orderIndexOf(start.blockId);
  const std::int64_t to = document.orderIndexOf(end.blockId);
  // A copy, since the loop adds operations while it goes through the ids.
  const std::vector<std::string> ids(document.order().begin() + from, document.order().begin() + to + 1);
  for (const std::string& id : ids) {
    const Block& block = document.block(id);
    if (!block.acceptsText()) continue;
    // The first block is cut from the start offset, the last up to the end offset, and those
    // between completely.
    const std::int64_t a = id == start.blockId ? start.offset : 0;
    const std::int64_t b = id == end.blockId ? end.offset : block.length();
    if (a < b) builder.add<ReplaceRuns>(id, a, b, Runs{});
  }
  return start;
}

}  // namespace

// Returns the caret after the deletion, or nothing when the start takes no text and nothing was
// changed. Ranges over several blocks are merged where allowed, cleared as a whole when they cover
// all text, and otherwise only emptied.
std::optional<DocPosition> deleteRange(EditorEngine& engine, TransactionBuilder& builder,
                                       const DocSelection& selection) {
  EditorDocument& document = builder.document();
  const auto [start, end] = orderedRange(document, selection);
  const Block& startBlock = document.block(start.blockId);
  if (start.blockId == end.blockId) {
    if (!startBlock.acceptsText()) return std::nullopt;
    if (start.offset != end.offset) builder.add<ReplaceRuns>(start.blockId, start.offset, end.offset, Runs{});
    return start;
  }
  if (!startBlock.acceptsText()) return std::nullopt;
  const auto& order = document.order();
  const std::int64_t from = document.orderIndexOf(start.blockId);
  const std::int64_t to = document.orderIndexOf(end.blockId);
  // Leaves out the start block, which stays in each case but a full deletion: indexes 2 and 4 give
  // the ids at 3 and 4.
  const std::vector<std::string> rangeBlocks(order.begin() + from + 1, order.begin() + to + 1);
  if (mergesRange(document, start, end, rangeBlocks)) return mergeRange(builder, start, end, rangeBlocks);
  if (coversAllText(document, start, end)) return deleteAllText(engine, builder, start, end, rangeBlocks);
  return clearTextOnly(builder, start, end);
}

DocPosition split(EditorEngine& engine, TransactionBuilder& builder, const DocPosition& position) {
  EditorDocument& document = builder.document();
  const Block& block = document.block(position.blockId);
  if (!block.acceptsText()) {
    std::string target = position.blockId;
    // A paragraph directly in a table or row would break the grid that tableGrid() expects, so it
    // goes after the whole table.
    if (block.type() == "table_row" || block.type() == "table_cell")
      target = document.tableOf(target).value_or(target);
    Block paragraph = newParagraph(engine);
    const DocPosition caret{paragraph.id(), 0};
    insertAfter(builder, target, std::move(paragraph));
    return caret;
  }
  const bool continuing = isContinuing(block);
  const std::string type = continuing ? block.type() : "paragraph";
  JsonObject attrs = continuing ? carriedAttrs(block) : JsonObject{};
  if (type == "task") attrs.set("task", Json(newTaskFields()));

  // At the start of a text, an empty block is put above and the caret stays, so the text keeps its
  // block, id and children. An empty block skips this and gets its new block after it.
  if (position.offset == 0 && block.length() > 0) {
    insertBlock(builder, document.parentOf(block.id()), document.indexOf(block.id()),
                Block(engine.newId(), type, std::move(attrs)));
    return position;
  }
  const std::int64_t length = block.length();
  // Taken before the text is cut: splitting Hello at 2 leaves He and gives llo to the new block.
  Runs tail = sliceRuns(block.runs().runs(), position.offset, length);
  const bool hasChildren = !block.children().empty();
  const std::string id = block.id();
  if (position.offset < length) builder.add<ReplaceRuns>(id, position.offset, length, Runs{});
  Block created(engine.newId(), type, std::move(attrs), freezeRuns(std::move(tail)));
  const DocPosition caret{created.id(), 0};
  // As first child, the new block follows the split text directly; as a sibling it would come
  // after all the children.
  if (hasChildren) {
    insertBlock(builder, id, 0, std::move(created));
  } else {
    insertAfter(builder, id, std::move(created));
  }
  return caret;
}

std::optional<DocPosition> insertPlain(EditorEngine& engine, TransactionBuilder& builder,
                                       const DocPosition& position, std::u16string_view text) {
  const Block& block = builder.document().block(position.blockId);
  if (!block.acceptsText()) return std::nullopt;
  if (text.empty()) return position;
  // Pending marks win, even when empty; otherwise the text takes the marks found before the caret.
  const Marks marks =
      engine.pendingMarks() ? *engine.pendingMarks() : marksBefore(block.runs().runs(), position.offset);
  builder.add<ReplaceRuns>(position.blockId, position.offset, position.offset,
                           Runs{textRun(std::u16string(text), marks)});
  // Offsets advance by UTF-16 units, so a character outside the basic plane counts as two.
  return DocPosition{position.blockId, position.offset + static_cast<std::int64_t>(text.size())};
}

// Appends the source's text to the target and removes the source. The caret returned is the old
// end of the target, where the two texts meet.
DocPosition join(TransactionBuilder& builder, const std::string& target, const std::string& source) {
  EditorDocument& document = builder.document();
  const std::int64_t joinPoint = document.block(target).length();
  const Runs moved = document.block(source).runs().runs();
  builder.add<ReplaceRuns>(target, joinPoint, joinPoint, moved);
  // Each move takes a child out of the source's list, so the loop needs a copy.
  const std::vector<std::string> children = document.block(source).children();
  if (!children.empty()) {
    const std::optional<std::string> parent = document.parentOf(source);
    std::size_t index = document.indexOf(source);
    // The children line up behind the source: with the source at 2, two children go to 3 and 4 and
    // slide to 2 and 3 once it is removed.
    for (const std::string& child : children)
      builder.add<MoveBlock>(child, parent, static_cast<std::int64_t>(++index));
  }
  // This has to come after the moves, or the children would be removed with the source.
  builder.add<RemoveSubtree>(source);
  return {target, joinPoint};
}

bool isPlainTextRun(const Run& run) {
  return run.kind() == RunKind::text && run.marks().get("inline_code") != Json(true);
}

void checkNesting(const EditorDocument& document, std::string_view id) {
  // Depth is counted from the root list, so a moved block must already be in its new place. The
  // whole subtree is walked, since a descendant can pass the limit when the block itself does not.
  std::vector<std::pair<std::string_view, std::size_t>> stack{{id, document.depthOf(id)}};
  while (!stack.empty()) {
    const auto [current, depth] = stack.back();
    stack.pop_back();
    if (depth > kMaxBlockDepth) throw StateError("Blocks cannot be nested more than 128 levels deep");
    for (const std::string& child : document.block(current).children())
      stack.emplace_back(child, depth + 1);
  }
}

}  // namespace vardle::editor::steps
