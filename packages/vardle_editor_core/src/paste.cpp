// Pasting a copied fragment: new ids for every block and reference, the
// first block merged into the block at the caret, nesting rebuilt from the
// fragment's depths, and the text after the caret moved behind the paste.

#include <unordered_map>
#include <vector>

#include "edit_steps.h"
#include "vardle_editor_core/block_commands.h"
#include "vardle_editor_core/operations.h"

namespace vardle::editor {

namespace {

using IdMap = std::unordered_map<std::string, std::string>;

// A pasted block's content with its references re-keyed: every reference
// gets a new id and follows a target that was pasted along.
class Rekeyed {
 public:
  // Engine and map are held by reference, so both must outlive this object. Paste::run fills the
  // map before any content passes through here.
  Rekeyed(EditorEngine& engine, const IdMap& ids) : engine_(engine), ids_(ids) {}

  Runs runs(const RunList& runs) const {
    Runs result;
    result.reserve(runs.size());
    for (const RunPtr& run : runs) {
      if (run->kind() != RunKind::reference) {
        result.push_back(run);
        continue;
      }
      // The edit works on a copy of the reference's JSON, so members such as the label and marks
      // carry over, and fromJson builds a fresh run from the result.
      JsonObject map = static_cast<const ReferenceRun&>(*run).json().asObject();
      map.set("id", Json(engine_.newId()));
      remapTarget(map);
      result.push_back(Run::fromJson(Json(std::move(map))));
    }
    return result;
  }

  JsonObject attrs(const JsonObject& attrs) const {
    JsonObject copy = attrs;
    remapTarget(copy);
    return copy;
  }

 private:
  // Follows the map from source id to new id. If the fragment held block a, now x, a reference to
  // a becomes one to x, while a reference to a block outside the fragment keeps its old target.
  void remapTarget(JsonObject& map) const {
    const Json& target = map.get("targetId");
    if (!target.isString()) return;
    const auto found = ids_.find(target.asString());
    if (found != ids_.end()) map.set("targetId", Json(found->second));
  }

  EditorEngine& engine_;
  const IdMap& ids_;
};

// A block already in the document, with the depth later blocks are matched against and the index
// its next pasted child will take.
struct Placed {
  std::string id;
  std::int64_t depth;
  std::size_t nextChild = 0;
};

// Carries out one paste and is used once: run settles the caret, then the list of blocks, then
// their ids, and the paste methods rely on all three.
class Paste {
 public:
  Paste(EditorEngine& engine, TransactionBuilder& builder) : engine_(engine), builder_(builder) {}

  // Returns the selection to set after the paste. When deleting the range yields no position, the
  // given selection comes back and nothing is pasted.
  std::optional<DocSelection> run(const DocSelection& selection, const Fragment& fragment) {
    std::optional<DocPosition> position = selection.extent;
    if (!selection.isCollapsed()) position = steps::deleteRange(engine_, builder_, selection);
    if (!position) return selection;
    // Both paste paths write runs into the caret's block, so a block that takes no text is first
    // exchanged for the position that split returns.
    if (!document().block(position->blockId).acceptsText())
      position = steps::split(engine_, builder_, *position);
    caret_ = *position;

    // Inside a table cell only text blocks are taken over; the rest of the fragment is dropped
    // there.
    for (const FragmentBlock& block : fragment.blocks()) {
      if (!document().cellOf(caret_.blockId) || isTextType(block.type())) blocks_.push_back(&block);
    }
    // Nothing is left to paste. If a range was deleted above, the old selection no longer fits, so
    // the caret collapses to where the text was removed.
    if (blocks_.empty()) return builder_.isEmpty() ? selection : DocSelection::collapsed(caret_);
    // Every id must be known before the first run is re-keyed, because a reference may point to a
    // block that comes later in the fragment.
    assignIds();
    const Rekeyed rekeyed(engine_, ids_);
    if (blocks_.size() == 1 && isTextType(blocks_.front()->type())) return pasteText(rekeyed);
    return pasteBlocks(rekeyed);
  }

 private:
  EditorDocument& document() { return builder_.document(); }
  bool firstMerges() const { return isTextType(blocks_.front()->type()); }

  // Keeps newIds_ parallel to blocks_. A merging first block gets the id of the caret's block, so
  // references to it lead there. If a source id occurs twice, emplace keeps the first entry.
  void assignIds() {
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
      newIds_.push_back(i == 0 && firstMerges() ? caret_.blockId : engine_.newId());
      if (blocks_[i]->sourceId()) ids_.emplace(*blocks_[i]->sourceId(), newIds_.back());
    }
  }

  // The current block takes the first pasted block's type when it was an
  // empty paragraph.
  void adoptType(bool wasEmptyParagraph, const Rekeyed& rekeyed) {
    const FragmentBlock& first = *blocks_.front();
    if (wasEmptyParagraph && first.type() != "paragraph")
      builder_.add<SetBlock>(caret_.blockId, first.type(), rekeyed.attrs(first.attrs()));
  }

  bool currentIsEmptyParagraph() {
    const Block& current = document().block(caret_.blockId);
    return current.type() == "paragraph" && current.length() == 0;
  }

  // A single text block goes in at the caret, and the text behind it simply shifts. With the caret
  // at 3 and four pasted units, the new caret is at 7.
  DocSelection pasteText(const Rekeyed& rekeyed) {
    const bool wasEmptyParagraph = currentIsEmptyParagraph();
    const Runs runs = rekeyed.runs(blocks_.front()->runs());
    builder_.add<ReplaceRuns>(caret_.blockId, caret_.offset, caret_.offset, runs);
    adoptType(wasEmptyParagraph, rekeyed);
    return DocSelection::collapsed({caret_.blockId, caret_.offset + runsLength(runs)});
  }

  // Cuts the current block at the caret, places the blocks, then appends the cut text to the last
  // one. Pasting the blocks X and Y at the caret in "ab|cd" gives "abX" and "Ycd", with the caret
  // after Y.
  DocSelection pasteBlocks(const Rekeyed& rekeyed) {
    // The id, the tail, the old children and the empty check are all taken before the first edit,
    // since the steps below change the block they come from.
    const std::string current = caret_.blockId;
    const Block& block = document().block(current);
    const Runs tail = sliceRuns(block.runs().runs(), caret_.offset, block.length());
    const std::vector<std::string> children = block.children();
    const bool wasEmptyParagraph = currentIsEmptyParagraph();
    builder_.add<ReplaceRuns>(current, caret_.offset, document().block(current).length(),
                              firstMerges() ? rekeyed.runs(blocks_.front()->runs()) : Runs{});
    std::vector<Placed> placed;
    if (firstMerges()) {
      adoptType(wasEmptyParagraph, rekeyed);
      // The merged block counts as depth 0, so pasted blocks of depth 1 become its children,
      // starting at index 0.
      placed.push_back({current, 0});
    }
    placeRest(rekeyed, placed);

    // The tail and the caret need a block that accepts text, so a paste ending in another kind of
    // block gets a new paragraph after it.
    std::string last = placed.back().id;
    if (!document().block(last).acceptsText()) {
      Block paragraph = steps::newParagraph(engine_);
      const std::string id = paragraph.id();
      steps::insertAfter(builder_, last, std::move(paragraph));
      last = id;
    }
    // Measured before the tail is appended, which leaves the caret between the pasted text and the
    // tail.
    const DocPosition caret{last, document().block(last).length()};
    if (last != current) {
      builder_.add<ReplaceRuns>(last, caret.offset, caret.offset, tail);
      // The old children follow the tail. The index is read again for each child, so they land at
      // 0, 1, 2 and keep their order.
      for (const std::string& child : children)
        builder_.add<MoveBlock>(child, last,
                                static_cast<std::int64_t>(document().block(last).children().size()));
    }
    // Nesting is checked only when all inserts and moves are done. The last block is checked
    // separately because an added paragraph is not in the placed list.
    for (const Placed& entry : placed)
      steps::checkNesting(document(), entry.id);
    steps::checkNesting(document(), last);
    return DocSelection::collapsed(caret);
  }

  // Gives each block the nearest earlier one that is one level shallower as its parent. Depths 0,
  // 1, 1, 0 put the second and third blocks under the first at indexes 0 and 1, and the fourth
  // beside the caret's block.
  void placeRest(const Rekeyed& rekeyed, std::vector<Placed>& placed) {
    const std::optional<std::string> outerParent = document().parentOf(caret_.blockId);
    std::size_t outerIndex = document().indexOf(caret_.blockId) + 1;
    for (std::size_t i = firstMerges() ? 1 : 0; i < blocks_.size(); ++i) {
      const FragmentBlock& source = *blocks_[i];
      auto parent = std::find_if(placed.rbegin(), placed.rend(),
                                 [&](const Placed& entry) { return entry.depth == source.depth() - 1; });
      Block created(newIds_[i], source.type(), rekeyed.attrs(source.attrs()),
                    freezeRuns(rekeyed.runs(source.runs())));
      if (parent != placed.rend()) {
        // The parent's counter is raised before push_back, which may reallocate the vector and
        // leave the iterator dangling.
        steps::insertBlock(builder_, parent->id, parent->nextChild++, std::move(created));
        placed.push_back({newIds_[i], source.depth()});
      } else {
        steps::insertBlock(builder_, outerParent, outerIndex++, std::move(created));
        // Recorded as depth 0 whatever the source said, since it now sits at the outer level; a
        // following block of depth 1 can then nest under it.
        placed.push_back({newIds_[i], 0});
      }
    }
  }

  EditorEngine& engine_;
  TransactionBuilder& builder_;
  DocPosition caret_;
  // Points into the fragment, which must stay alive during the paste.
  std::vector<const FragmentBlock*> blocks_;
  std::vector<std::string> newIds_;
  IdMap ids_;
};

}  // namespace

TransactionPtr insertFragment(EditorEngine& engine, const Fragment& fragment) {
  if (!engine.selection() || fragment.isEmpty()) return nullptr;
  // A copy, so the paste works from the selection as it was before the edit began.
  const DocSelection selection = *engine.selection();
  return engine.edit([&](TransactionBuilder& builder) -> std::optional<DocSelection> {
    return Paste(engine, builder).run(selection, fragment);
  });
}

}  // namespace vardle::editor
