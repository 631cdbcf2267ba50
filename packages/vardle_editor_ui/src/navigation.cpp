/*
 * Turns caret movements and pointer positions into document positions. Moves by character, word
 * and paragraph use the block's runs and the document order, while line, vertical and pointer
 * moves also ask the laid-out text in the registry. Line and vertical moves fall back to block
 * edges when that layout is missing. Offsets found from a point go through `snap`, so they land on
 * caret stops. No caret state is kept between calls: the caller passes in the goal x and the side
 * of a soft wrap each time.
 */
#include "vardle_editor_ui/navigation.h"

#include <algorithm>

#include "vardle_editor_core/words.h"

namespace vardle::editor {

namespace {

bool isTableBlock(const Block& block) { return block.type() == "table"; }

// `index` must lie inside the text; the callers below test the range first.
char16_t unitAt(const Block& block, std::int64_t index) {
  return block.text()[static_cast<std::size_t>(index)];
}

}  // namespace

CaretNavigator::CaretNavigator(const EditorDocument& document, const BlockLayoutRegistry& registry,
                               HiddenTest hidden)
    : document_(document), registry_(registry), hidden_(std::move(hidden)) {}

// `direction` must be 1 or -1, as it is also the loop's step. Hidden blocks and tables are passed
// over, so the walk goes on to the blocks that follow them in document order. Null means an
// unknown id or no further block that way.
const Block* CaretNavigator::textNeighbour(const std::string& blockId, int direction) const {
  const auto& order = document_.order();
  const std::int64_t start = document_.orderIndexOf(blockId);
  if (start < 0) return nullptr;
  for (std::int64_t i = start + direction; i >= 0 && i < static_cast<std::int64_t>(order.size());
       i += direction) {
    const std::string& id = order[static_cast<std::size_t>(i)];
    if (isHidden(id)) continue;
    const Block& block = document_.block(id);
    if (block.acceptsText() || (block.isBlockStop() && !isTableBlock(block))) return &block;
  }
  return nullptr;
}

const Block* CaretNavigator::firstTextBlock() const {
  for (const std::string& id : document_.order()) {
    const Block& block = document_.block(id);
    if (block.acceptsText() && !isHidden(id)) return &block;
  }
  return nullptr;
}

const Block* CaretNavigator::lastTextBlock() const {
  const auto& order = document_.order();
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const Block& block = document_.block(*it);
    if (block.acceptsText() && !isHidden(*it)) return &block;
  }
  return nullptr;
}

// Inside a block this goes to the adjacent caret stop; at its edge it crosses to the near edge of
// the neighbour, offset 0 going forward and its length going back. With no neighbour the position
// comes back unchanged.
DocPosition CaretNavigator::byCharacter(const DocPosition& position, bool forward) const {
  const Block& block = document_.block(position.blockId);
  if (forward && position.offset < block.length())
    return {block.id(), nextCaretStop(block.runs(), position.offset)};
  if (!forward && position.offset > 0) return {block.id(), previousCaretStop(block.runs(), position.offset)};
  const Block* neighbour = textNeighbour(block.id(), forward ? 1 : -1);
  if (neighbour == nullptr) return position;
  return {neighbour->id(), forward ? 0 : neighbour->length()};
}

DocPosition CaretNavigator::byWord(const DocPosition& position, bool forward) const {
  const Block& block = document_.block(position.blockId);
  // At a block's edge a word move is just a character move, so it crosses into the neighbour
  // without also skipping a word there.
  if ((forward && position.offset >= block.length()) || (!forward && position.offset <= 0))
    return byCharacter(position, forward);
  return {block.id(), forward ? nextWordBoundary(block.runs(), position.offset)
                              : previousWordBoundary(block.runs(), position.offset)};
}

DocPosition CaretNavigator::paragraphBoundary(const DocPosition& position, bool forward) const {
  const Block& block = document_.block(position.blockId);
  return {block.id(), forward ? block.length() : 0};
}

// Goes to this block's edge first, and from there to the far edge of the neighbour. In a block of
// length 8, forward from 3 gives 8, and forward from 8 gives the end of the next block.
DocPosition CaretNavigator::nextParagraphBoundary(const DocPosition& position, bool forward) const {
  const DocPosition boundary = paragraphBoundary(position, forward);
  if (boundary != position) return boundary;
  const Block* neighbour = textNeighbour(position.blockId, forward ? 1 : -1);
  if (neighbour == nullptr) return position;
  return {neighbour->id(), forward ? neighbour->length() : 0};
}

// Only visible blocks that accept text count, so a document without one gives nullopt.
std::optional<DocPosition> CaretNavigator::documentBoundary(bool forward) const {
  const Block* block = forward ? lastTextBlock() : firstTextBlock();
  if (block == nullptr) return std::nullopt;
  return DocPosition{block->id(), forward ? block->length() : 0};
}

DocPosition CaretNavigator::lineBoundary(const DocPosition& position, bool forward) const {
  const Block& block = document_.block(position.blockId);
  RenderBlockText* text = textOf(block.id());
  if (text == nullptr) return paragraphBoundary(position, forward);
  const TextRange line = text->lineAt(position.offset);
  std::int64_t target = forward ? line.end : line.start;
  // A newline or the block's end needs no step back. If the line runs from 0 to 6 and unit 5 is a
  // space, the target moves from 6 to 5.
  if (forward && target < block.length() && target > line.start && unitAt(block, target) != u'\n') {
    // A soft wrap: land after the last visible character, not on the next line.
    while (target > line.start && unitAt(block, target - 1) == u' ')
      --target;
  }
  // Rounds in the direction of travel when the line's edge is not itself a caret stop.
  return {block.id(),
          forward ? caretStopAtOrAfter(block.runs(), target) : caretStopAtOrBefore(block.runs(), target)};
}

// Takes the nearer caret stop, and the earlier one on a tie. With stops at 4 and 9, offset 6 gives
// 4 and offset 7 gives 9.
std::int64_t CaretNavigator::snap(const Block& block, std::int64_t offset) const {
  const std::int64_t before = caretStopAtOrBefore(block.runs(), offset);
  const std::int64_t after = caretStopAtOrAfter(block.runs(), offset);
  return after - offset < offset - before ? after : before;
}

std::optional<std::pair<RenderBlockText*, QPointF>> CaretNavigator::hitText(QPointF global) const {
  const auto found = registry_.nearest(global, [this](const std::string& id) {
    const Block* block = document_.maybeBlock(id);
    return block != nullptr && block->acceptsText();
  });
  if (!found) return std::nullopt;
  QPointF local = found->text->toLocal(global);
  // A point above or below the text is pulled onto its first or last line. The inner max keeps the
  // clamp's bounds in order when the text is less than half a pixel high.
  local.setY(std::clamp(local.y(), 0.0, std::max(0.0, found->text->size().height() - 0.5)));
  return std::make_pair(found->text, local);
}

std::optional<DocPosition> CaretNavigator::positionAt(QPointF global) const {
  const auto hit = hitText(global);
  if (!hit) return std::nullopt;
  const Block& block = document_.block(hit->first->blockId());
  return DocPosition{block.id(), snap(block, hit->first->offsetForLocal(hit->second))};
}

bool CaretNavigator::trailingEdgeAt(QPointF global) const {
  const auto hit = hitText(global);
  return hit && hit->first->trailingEdgeAt(hit->second);
}

bool CaretNavigator::isSoftWrap(const DocPosition& position) const {
  const Block* block = document_.maybeBlock(position.blockId);
  if (block == nullptr) return false;
  RenderBlockText* text = textOf(block->id());
  if (text == nullptr || position.offset <= 0 || position.offset >= block->length()) return false;
  // The offset after a newline also starts a line, but it has a single place on screen and so no
  // side to choose.
  if (unitAt(*block, position.offset - 1) == u'\n') return false;
  return text->lineAt(position.offset).start == position.offset;
}

// The flag in the result is the `upstream` to draw the new caret with: true puts it at the end of
// the upper line of a soft wrap. Without a layout or a goal x the move goes straight to the
// neighbour block.
std::pair<DocPosition, bool> CaretNavigator::verticalWithSide(const DocPosition& position, bool forward,
                                                              std::optional<double> goalX,
                                                              bool upstream) const {
  const Block& block = document_.block(position.blockId);
  if (RenderBlockText* text = textOf(block.id()); text != nullptr && goalX) {
    const QRectF caret = text->caretRect(position.offset, upstream);
    // One pixel beyond the caret's rectangle lies in the adjacent line. A probe outside the text's
    // height means there is no such line, and the move leaves the block.
    const double probe = forward ? caret.bottom() + 1 : caret.top() - 1;
    if (probe >= 0 && probe < text->size().height()) {
      const DocPosition target{block.id(), snap(block, text->offsetForLocal(QPointF(*goalX, probe)))};
      if (!isSoftWrap(target)) return {target, false};
      // At a soft wrap one offset stands for two places. If the downstream caret's top is 40, a
      // probe at 39 hit the line above, so the caret belongs upstream; a probe at 41 hit the lower
      // line.
      return {target, probe < text->caretRect(target.offset, false).top()};
    }
  }
  const Block* neighbour = textNeighbour(block.id(), forward ? 1 : -1);
  // At the document's edge the caret still moves, to the end or start of its own block.
  if (neighbour == nullptr) return {{block.id(), forward ? block.length() : 0}, false};
  if (neighbour->acceptsText()) {
    RenderBlockText* next = textOf(neighbour->id());
    if (next != nullptr && goalX) {
      // Enters one pixel inside the near edge, which picks the neighbour's first line going down
      // and its last line going up.
      const double y = forward ? 1.0 : next->size().height() - 1;
      return {{neighbour->id(), snap(*neighbour, next->offsetForLocal(QPointF(*goalX, y)))}, false};
    }
    return {{neighbour->id(), forward ? 0 : neighbour->length()}, false};
  }
  return {{neighbour->id(), 0}, false};
}

// The x is in the text's own coordinates, the same space in which verticalWithSide probes its goal
// x.
std::optional<double> CaretNavigator::caretX(const DocPosition& position, bool upstream) const {
  RenderBlockText* text = textOf(position.blockId);
  if (text == nullptr) return std::nullopt;
  return text->caretRect(position.offset, upstream).left();
}

}  // namespace vardle::editor
