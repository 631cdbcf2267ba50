/*
 * Produces operations that fit a document as it stands, drawn from a seeded generator. next()
 * chooses a kind of edit and a private builder picks its blocks and positions; a builder that
 * finds nothing suitable returns null, and next() falls back to another kind, in the end an
 * insertion. Nothing here applies the operation. The caller does that before asking for the next
 * one, since ids and offsets are taken from the present state.
 */
#pragma once

// Random but valid operations against the current state of a document, for
// property tests: text replaced on caret stops (with emoji, combining marks
// and references), block types and attributes changed (sometimes into a
// protected form, unless the edits are to keep every block editable, as an
// undo history needs), subtrees inserted, removed and moved.

#include <memory>
#include <string>
#include <vector>

#include "editor_fixtures.h"
#include "vardle_editor_core/operations.h"
#include "vardle_testkit/generators.h"

namespace vardle::editor::testing {

class RandomEdits {
 public:
  enum class Protection { mayProtect, keepEditable };

  RandomEdits(EditorDocument& document, std::uint64_t seed, Protection protection = Protection::mayProtect)
      : document_(document), rng_(seed), protection_(protection) {}

  // Never returns null, since insert() can add at the root even of an empty document. Two of the
  // six draws try replaceRuns() first and fall through to setBlock() and then insert().
  OperationPtr next() {
    switch (rng_.below(6)) {
      case 0:
      case 1:
        if (OperationPtr op = replaceRuns()) return op;
        [[fallthrough]];
      case 2:
        if (OperationPtr op = setBlock()) return op;
        [[fallthrough]];
      case 3:
        return insert();
      case 4:
        if (OperationPtr op = remove()) return op;
        return insert();
      default:
        if (OperationPtr op = move()) return op;
        return insert();
    }
  }

 private:
  template <typename Predicate>
  const Block* pick(Predicate accept) {
    std::vector<const Block*> candidates;
    for (const std::string& id : document_.order()) {
      const Block& block = document_.block(id);
      if (accept(block)) candidates.push_back(&block);
    }
    // The empty list is handled first so that below() is not asked for an index out of zero
    // candidates.
    return candidates.empty() ? nullptr : candidates[rng_.below(candidates.size())];
  }

  std::int64_t stopIn(const Block& block) {
    // The + 1 lets the end of the text be drawn. Stepping back to a caret stop keeps an edit from
    // cutting a character in two: offset 1 between an e and its combining accent becomes 0.
    return caretStopAtOrBefore(block.runs(),
                               static_cast<std::int64_t>(rng_.below(block.runs().length() + 1)));
  }

  Runs someRuns() {
    static const std::vector<std::u16string> kTexts = {u"a", u"xy", u"\U0001F600", u"e\u0301", u"word "};
    Runs result;
    // Zero to two runs; with none, a replacement is a plain deletion.
    const auto count = rng_.below(3);
    for (std::uint64_t i = 0; i < count; ++i) {
      if (rng_.chance(15)) {
        result.push_back(referenceRun("Ref", "r" + std::to_string(counter_++)));
      } else {
        Marks marks;
        if (rng_.chance(40)) marks.set("bold", Json(true));
        result.push_back(textRun(kTexts[rng_.below(kTexts.size())], marks));
      }
    }
    return result;
  }

  OperationPtr replaceRuns() {
    const Block* block = pick([](const Block& b) { return b.acceptsText(); });
    if (block == nullptr) return nullptr;
    std::int64_t start = stopIn(*block);
    std::int64_t end = stopIn(*block);
    // The two stops are drawn independently, so they can come out reversed, or equal, which makes
    // a pure insertion.
    if (end < start) std::swap(start, end);
    return std::make_shared<ReplaceRuns>(block->id(), start, end, someRuns());
  }

  OperationPtr setBlock() {
    const Block* block = pick([](const Block& b) { return !b.isProtected(); });
    if (block == nullptr) return nullptr;
    static const std::vector<std::string> kTypes = {"paragraph", "heading", "quote", "task", "code", "image"};
    JsonObject attrs = block->attrs();
    // A fresh number changes the attributes even when the block's present type is drawn again.
    attrs.set("n", Json(static_cast<std::int64_t>(counter_++)));
    const std::string& type = kTypes[rng_.below(kTypes.size())];
    // isProtected() is asked of a complete block, so one is built on trial with the new type and
    // attributes before the operation is made.
    if (protection_ == Protection::keepEditable &&
        Block(block->id(), type, Json(attrs), block->runs(), block->children()).isProtected())
      return nullptr;
    return std::make_shared<SetBlock>(block->id(), type, attrs);
  }

  OperationPtr insert() {
    const Block* parent = rng_.chance(30) ? nullptr : pick([](const Block&) { return true; });
    const std::vector<std::string>& siblings = parent ? parent->children() : document_.rootBlockIds();
    const std::string root = "new" + std::to_string(counter_++);
    std::vector<Block> blocks = {Block(root, "paragraph", {}, freezeRuns(someRuns()))};
    if (rng_.chance(50)) {
      const std::string child = "new" + std::to_string(counter_++);
      // The parent must name its child here, and the child block must follow in the same list, or
      // the subtree would be incomplete.
      blocks[0] = Block(root, "bullet_item", {}, freezeRuns(someRuns()), {child});
      blocks.emplace_back(child, "bullet_item");
    }
    return std::make_shared<InsertSubtree>(parent ? std::optional<std::string>(parent->id()) : std::nullopt,
                                           static_cast<std::int64_t>(rng_.below(siblings.size() + 1)),
                                           std::move(blocks));
  }

  OperationPtr remove() {
    // Small documents are left to grow instead. Past this test pick() has candidates, so its
    // result needs no null check.
    if (document_.order().size() < 3) return nullptr;
    const Block* block = pick([](const Block&) { return true; });
    return std::make_shared<RemoveSubtree>(block->id());
  }

  OperationPtr move() {
    const Block* block = pick([](const Block&) { return true; });
    if (block == nullptr) return nullptr;
    const std::string id = block->id();
    // A block may not move under itself or a descendant, which would form a cycle.
    const Block* parent = rng_.chance(30)
                              ? nullptr
                              : pick([&](const Block& b) { return !document_.isAncestorOrSelf(id, b.id()); });
    const std::vector<std::string>& target = parent ? parent->children() : document_.rootBlockIds();
    // Being the same list object means the block stays among its present siblings. The index then
    // counts the list without the moved block: of three siblings two remain, giving positions 0 to
    // 2.
    const bool same = &target == &document_.siblingsOf(id);
    const std::size_t length = target.size() - (same ? 1 : 0);
    return std::make_shared<MoveBlock>(id, parent ? std::optional<std::string>(parent->id()) : std::nullopt,
                                       static_cast<std::int64_t>(rng_.below(length + 1)));
  }

  EditorDocument& document_;
  testkit::Rng rng_;
  Protection protection_;
  // Shared by references, new block ids and the n attribute, so a number is not used twice by one
  // generator. A second generator on the same document starts from 0 again and could repeat block
  // ids.
  int counter_ = 0;
};

}  // namespace vardle::editor::testing
