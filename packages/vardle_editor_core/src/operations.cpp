/*
 * Carries out the reversible changes to a document: replacing runs, setting type and attributes,
 * and inserting, removing or moving blocks. Each apply() reads the old state first, makes the
 * change and returns the operation that takes it back. InsertSubtree and RemoveSubtree are each
 * other's inverse, while the others invert to their own kind. For ReplaceRuns and SetBlock,
 * restore() does the same work as apply() without the protection check.
 */
#include "vardle_editor_core/operations.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "vardle_domain/utf16.h"
#include "vardle_editor_core/errors.h"

namespace vardle::editor {

namespace {

bool onlyReadableRuns(const Runs& runs) {
  return std::none_of(runs.begin(), runs.end(),
                      [](const RunPtr& run) { return run->kind() == RunKind::opaque; });
}

std::string parentText(const std::optional<std::string>& parent) { return parent ? *parent : "null"; }

std::optional<std::string_view> viewOf(const std::optional<std::string>& id) {
  return id ? std::optional<std::string_view>(*id) : std::nullopt;
}

[[noreturn]] void invariant(std::string message) { throw DocumentInvariantError(std::move(message)); }

// An index equal to the length is valid and means appending.
void checkIndex(std::int64_t index, std::size_t length) {
  if (index < 0 || index > static_cast<std::int64_t>(length)) {
    invariant("Index " + std::to_string(index) + " outside 0.." + std::to_string(length));
  }
}

}  // namespace

// --- ReplaceRuns

ReplaceRuns::ReplaceRuns(std::string blockId, std::int64_t start, std::int64_t end, Runs runs)
    : blockId_(std::move(blockId)),
      start_(start),
      end_(end),
      runs_(std::move(runs)),
      length_(runsLength(runs_)) {}

OperationPtr ReplaceRuns::apply(EditorDocument& document) const { return applyTo(document, true); }

OperationPtr ReplaceRuns::restore(EditorDocument& document) const { return applyTo(document, false); }

OperationPtr ReplaceRuns::applyTo(EditorDocument& document, bool checkProtection) const {
  Block& block = document.block(blockId_);
  if (checkProtection && !block.acceptsText()) throw ProtectedContentError(blockId_);
  const RunList before = block.runs();
  Runs removed = sliceRuns(before.runs(), start_, end_);
  // An inverse remembers the run list it expects and the one to bring back. If the block still
  // holds the expected runs, the old list returns exactly as it was, with its own division into
  // runs; otherwise the result is computed from the range.
  RunList after =
      exact_ && (before.sameList(exact_->expected) || sameRuns(before.runs(), exact_->expected.runs()))
          ? exact_->restored
          : freezeRuns(replaceRuns(before.runs(), start_, end_, runs_));
  // False as soon as an opaque run is removed or inserted.
  const bool textOnly = onlyReadableRuns(removed) && onlyReadableRuns(runs_);
  block.setRuns(after);
  document.touch(false, textOnly);
  // The inverse covers the inserted text, not the old range: replacing 2..5 with one unit gives an
  // inverse over 2..3.
  auto inverse = std::make_shared<ReplaceRuns>(blockId_, start_, start_ + length_, std::move(removed));
  inverse->exact_ = ExactRestore{std::move(after), before};
  return inverse;
}

// Positions at or before the start stay, those inside the range go to the end of the new text, and
// later ones shift by the change in length. Replacing 2..5 with one unit keeps 2, sends 4 to 3, 5
// to 3 and 7 to 5.
DocPosition ReplaceRuns::mapPosition(const DocPosition& position) const {
  if (position.blockId != blockId_ || position.offset <= start_) return position;
  if (position.offset < end_) return DocPosition{position.blockId, start_ + length_};
  return DocPosition{position.blockId, position.offset - (end_ - start_) + length_};
}

std::string ReplaceRuns::toString() const {
  return "ReplaceRuns(" + blockId_ + ", " + std::to_string(start_) + ".." + std::to_string(end_) + ", \"" +
         utf16::toUtf8(runsText(runs_)) + "\")";
}

// --- SetBlock

SetBlock::SetBlock(std::string blockId, std::string type, Json attrs)
    : blockId_(std::move(blockId)),
      type_(std::move(type)),
      attrs_(attrs.isNull() ? Json::object() : std::move(attrs)) {
  attrs_.asObject();  // a TypeError unless an object
}

OperationPtr SetBlock::apply(EditorDocument& document) const { return applyTo(document, true); }

OperationPtr SetBlock::restore(EditorDocument& document) const { return applyTo(document, false); }

OperationPtr SetBlock::applyTo(EditorDocument& document, bool checkProtection) const {
  Block& block = document.block(blockId_);
  if (checkProtection && block.isProtected()) throw ProtectedContentError(blockId_);
  // Made before the setters run, because it has to capture the old type and attributes.
  auto inverse = std::make_shared<SetBlock>(blockId_, block.type(), block.attrsValue());
  block.setType(type_);
  block.setAttrs(attrs_);  // values are copied on write, so the document never shares a change with us
  document.touch();
  return inverse;
}

std::string SetBlock::toString() const { return "SetBlock(" + blockId_ + ", " + type_ + ")"; }

// --- InsertSubtree

InsertSubtree::InsertSubtree(std::optional<std::string> parentId, std::int64_t index,
                             std::vector<Block> blocks)
    : parentId_(std::move(parentId)), index_(index), blocks_(std::move(blocks)) {}

const std::string& InsertSubtree::rootId() const noexcept {
  static const std::string kNone;
  return blocks_.empty() ? kNone : blocks_.front().id();
}

// Checks the whole subtree before apply() writes anything, so a rejected insert leaves the
// document as it was. The first block is the root, and the others must hang below it.
void InsertSubtree::check(const EditorDocument& document) const {
  if (blocks_.empty()) invariant("Empty subtree");
  std::unordered_map<std::string_view, const Block*> byId;
  byId.reserve(blocks_.size());
  for (const Block& block : blocks_) {
    // An id may neither repeat within the subtree nor exist in the document.
    if (!byId.emplace(block.id(), &block).second || document.maybeBlock(block.id()) != nullptr) {
      invariant("Block ID " + block.id() + " already exists");
    }
  }
  std::unordered_set<std::string_view> reached{blocks_.front().id()};
  std::vector<const Block*> pending{&blocks_.front()};
  while (!pending.empty()) {
    const Block* current = pending.back();
    pending.pop_back();
    for (const std::string& child : current->children()) {
      auto found = byId.find(child);
      // Fails for a child that is not among the blocks and also for one reached a second time,
      // which rules out cycles and blocks with two parents.
      if (found == byId.end() || !reached.insert(child).second)
        invariant("Subtree child " + child + " is missing");
      pending.push_back(found->second);
    }
  }
  // The walk visits each block at most once, so a smaller count means some block does not hang
  // from the root.
  if (reached.size() != blocks_.size()) invariant("Subtree has unreachable blocks");
  if (parentId_ && document.maybeBlock(*parentId_) == nullptr) invariant("Unknown block " + *parentId_);
  checkIndex(index_, document.childrenOf(viewOf(parentId_)).size());
}

OperationPtr InsertSubtree::apply(EditorDocument& document) const {
  check(document);
  for (const Block& block : blocks_)
    document.putBlock(block.copy());
  document.attach(rootId(), viewOf(parentId_), index_);
  document.touch(true);
  return std::make_shared<RemoveSubtree>(rootId());
}

std::string InsertSubtree::toString() const {
  return "InsertSubtree(" + rootId() + " \u2192 " + parentText(parentId_) + "[" + std::to_string(index_) +
         "])";
}

// --- RemoveSubtree

RemoveSubtree::RemoveSubtree(std::string blockId) : blockId_(std::move(blockId)) {}

OperationPtr RemoveSubtree::apply(EditorDocument& document) const {
  // Parent, index and copies are taken before detaching, since the inverse needs the place and
  // content the subtree had.
  std::optional<std::string> parent = document.parentOf(blockId_);
  const auto index = static_cast<std::int64_t>(document.indexOf(blockId_));
  // The inverse treats the first copy as its root, so this list has to start with the removed
  // block itself.
  const std::vector<std::string> ids = document.subtree(blockId_);
  std::vector<Block> copies;
  copies.reserve(ids.size());
  for (const std::string& id : ids)
    copies.push_back(document.block(id).copy());
  document.detach(blockId_);
  for (const std::string& id : ids)
    document.eraseBlock(id);
  document.touch(true);
  return std::make_shared<InsertSubtree>(std::move(parent), index, std::move(copies));
}

std::string RemoveSubtree::toString() const { return "RemoveSubtree(" + blockId_ + ")"; }

// --- MoveBlock

MoveBlock::MoveBlock(std::string blockId, std::optional<std::string> parentId, std::int64_t index)
    : blockId_(std::move(blockId)), parentId_(std::move(parentId)), index_(index) {}

OperationPtr MoveBlock::apply(EditorDocument& document) const {
  // Moving a block below itself would cut its subtree off from the tree and form a cycle.
  if (parentId_ && document.isAncestorOrSelf(blockId_, *parentId_))
    invariant("Cannot move " + blockId_ + " into itself");
  std::optional<std::string> oldParent = document.parentOf(blockId_);
  const auto oldIndex = static_cast<std::int64_t>(document.indexOf(blockId_));
  const std::vector<std::string>& target = document.childrenOf(viewOf(parentId_));
  // Compares addresses, not contents: both references must name the very same child list.
  const bool sameList = &target == &document.siblingsOf(blockId_);
  // The index counts positions after the block has been taken out. Among 3 siblings a move within
  // the list accepts 0..2, while a move into another list of 3 accepts 0..3.
  checkIndex(index_, target.size() - (sameList ? 1 : 0));
  document.detach(blockId_);
  document.attach(blockId_, viewOf(parentId_), index_);
  document.touch(true);
  // The old index was read while the block was still in place, which equals its position in the
  // list without it, so the reverse move can use it unchanged.
  return std::make_shared<MoveBlock>(blockId_, std::move(oldParent), oldIndex);
}

std::string MoveBlock::toString() const {
  return "MoveBlock(" + blockId_ + " \u2192 " + parentText(parentId_) + "[" + std::to_string(index_) + "])";
}

}  // namespace vardle::editor
