// Opening what the text points at: references, web links, decorations,
// embeds and assets, from the caret (Ctrl+Shift+Return) or the pointer.

#include <QLineF>
#include <QMouseEvent>

#include "vardle_editor_core/reference_commands.h"
#include "vardle_editor_ui/block_editor_view.h"

namespace vardle::editor {

namespace {

// A map that is not an object, a missing key and a value that is not a string all give the empty
// string, so callers need a single emptiness test before they use a targetId.
std::string stringIn(const Json& map, std::string_view key) {
  const Json* value = map.isObject() ? map.find(key) : nullptr;
  return value != nullptr && value->isString() ? value->asString() : std::string();
}

}  // namespace

void BlockEditorView::openTarget(const std::string& targetId, const std::string& targetKind) {
  if (delegate_.openReference) delegate_.openReference(targetId, targetKind);
}

// The result tells whether the block is an unprotected embed or web card, not whether something
// opened. With no handler set or an empty targetId it still returns true, so openAtCaret stops
// there instead of looking for a reference run.
bool BlockEditorView::openEmbed(const Block& block) {
  if ((block.type() != "reference_embed" && block.type() != "web_card") || block.isProtected()) return false;
  if (block.type() == "web_card") {
    if (delegate_.openWebCard) delegate_.openWebCard(block);
    return true;
  }
  const Json& attrs = block.attrsValue();
  const std::string target = stringIn(attrs, "targetId");
  if (!target.empty()) openTarget(target, stringIn(attrs, "targetKind"));
  return true;
}

bool BlockEditorView::openAsset(const Block& block) {
  if ((block.type() != "attachment" && block.type() != "image") || block.isProtected()) return false;
  if (delegate_.openAsset) {
    // A block without an "asset" attribute still reaches the handler, with a default Json in place
    // of the asset.
    const Json* asset = block.attrs().find("asset");
    delegate_.openAsset(asset != nullptr ? *asset : Json());
  }
  return true;
}

// The selection's extent decides what opens. The block itself is tried first, and only a block
// that is neither embed nor asset is searched for a reference run.
void BlockEditorView::openAtCaret() {
  const auto selection = controller_.engine().selection();
  if (!selection) return;
  const EditorDocument& document = controller_.engine().document();
  const Block* block = document.maybeBlock(selection->extent.blockId);
  if (block == nullptr) return;
  if (openEmbed(*block) || openAsset(*block)) return;
  const auto reference = referenceAt(document, selection->extent);
  if (!reference) return;
  const std::string target = stringIn(reference->json(), "targetId");
  if (!target.empty()) openTarget(target, stringIn(reference->json(), "targetKind"));
}

// The reference or link run, else the host's decoration, whose laid-out
// text lies under the point; runs win over decorations.
std::optional<BlockEditorView::InlineTap> BlockEditorView::inlineAt(QPointF viewportPoint) {
  const auto position = positionAt(viewportPoint);
  if (!position) return std::nullopt;
  RenderBlockText* text = registry_[position->blockId];
  const Block* block = controller_.engine().document().maybeBlock(position->blockId);
  if (text == nullptr || block == nullptr) return std::nullopt;
  // Both lists grow in step, so the index that rangeAt finds in `ranges` picks the matching entry
  // of `candidates`.
  std::vector<TextRange> ranges;
  std::vector<InlineTap> candidates;
  std::int64_t start = 0;
  for (const RunPtr& run : block->runs()) {
    const auto length = static_cast<std::int64_t>(run->text().size());
    // Both ends count, because a position is a stop between characters and a point on the outer
    // half of a run's edge character can give that edge. At offset 5, a link over 2 to 5 and a
    // reference starting at 5 both become candidates; the laid-out text decides below.
    const bool covers = start <= position->offset && position->offset <= start + length;
    if (covers && run->kind() == RunKind::reference) {
      const Json& map = static_cast<const ReferenceRun&>(*run).json();
      ranges.push_back({start, start + length});
      candidates.push_back({block->id(),
                            InlineTap::Kind::reference,
                            stringIn(map, "targetId"),
                            stringIn(map, "targetKind"),
                            {},
                            {},
                            viewportPoint});
    } else if (covers && run->kind() == RunKind::link) {
      ranges.push_back({start, start + length});
      candidates.push_back({block->id(),
                            InlineTap::Kind::link,
                            {},
                            {},
                            static_cast<const LinkRun&>(*run).url(),
                            {},
                            viewportPoint});
    }
    // An opaque run adds nothing to block offsets, so the runs after it start where it does.
    if (run->kind() != RunKind::opaque) start += length;
  }
  // Decorations are asked for only when a tap or hover handler would use them. They are appended
  // after the runs, so runs have the lower indexes.
  if ((delegate_.onDecorationTap || delegate_.onDecorationHover) && delegate_.inlineDecorations)
    if (const auto decorations = delegate_.inlineDecorations(*block))
      for (const InlineDecoration& decoration : *decorations)
        if (decoration.range.start <= position->offset && position->offset <= decoration.range.end) {
          ranges.push_back(decoration.range);
          candidates.push_back(
              {block->id(), InlineTap::Kind::decoration, {}, {}, {}, decoration, viewportPoint});
        }
  if (candidates.empty()) return std::nullopt;
  // Rows are laid out in scrolled content, so the scroll offset is added before the point is
  // converted to the text's own coordinates.
  const QPointF local = text->toLocal(viewportPoint + QPointF(0, scrollY()));
  const auto hit = text->rangeAt(local, ranges);
  if (!hit) return std::nullopt;
  return candidates[*hit];
}

void BlockEditorView::releaseInlineTap(QPointF viewportPoint, Qt::KeyboardModifiers modifiers) {
  // The pending tap is emptied before anything is checked, so a press is used at most once, even
  // when the release is rejected or a handler comes back in here.
  const std::optional<InlineTap> tap = std::exchange(pendingTap_, std::nullopt);
  // A distance of exactly kTapSlop still counts as a tap; a longer one drops it.
  if (!tap || QLineF(tap->pressPoint, viewportPoint).length() > kTapSlop) return;
  switch (tap->kind) {
    case InlineTap::Kind::reference:
      if (!tap->targetId.empty()) openTarget(tap->targetId, tap->targetKind);
      return;
    case InlineTap::Kind::link:
      // A link needs Control or Meta held, while a reference above opens on a plain tap.
      if ((modifiers & (Qt::ControlModifier | Qt::MetaModifier)) && delegate_.openWebLink)
        delegate_.openWebLink(tap->url);
      return;
    case InlineTap::Kind::decoration:
      if (!delegate_.onDecorationTap) return;
      // The tap keeps the block's id, and the block is looked up again because it may have left
      // the document since the press.
      if (const Block* block = controller_.engine().document().maybeBlock(tap->blockId))
        delegate_.onDecorationTap(*block, *tap->decoration, modifiers);
      return;
  }
}

std::optional<DocPosition> BlockEditorView::blockStopAt(QPointF viewportPoint) {
  // rowAt reads the laid-out rows, so the layout has to be current before the lookup.
  ensureLayout();
  const auto rowId = registry_.rowAt(viewportPoint + QPointF(0, scrollY()));
  if (!rowId) return std::nullopt;
  const EditorDocument& document = controller_.engine().document();
  const Block* block = document.maybeBlock(*rowId);
  // A table row stands for its table.
  if (block != nullptr && block->type() == "table_row")
    block = document.maybeBlock(document.tableOf(*rowId).value_or(""));
  if (block == nullptr || !block->isBlockStop()) return std::nullopt;
  return DocPosition{block->id(), 0};
}

// The handler hears only of changes. Going straight from one decoration to another makes one call
// with the new one, and leaving makes one call with null pointers.
void BlockEditorView::hoverDecoration(const std::optional<InlineTap>& thing, QPointF globalPoint) {
  if (!delegate_.onDecorationHover) return;
  std::optional<InlineTap> hovered;
  if (thing && thing->kind == InlineTap::Kind::decoration) hovered = thing;
  const bool same = hovered.has_value() == hoveredDecoration_.has_value() &&
                    (!hovered || (hovered->blockId == hoveredDecoration_->blockId &&
                                  hovered->decoration == hoveredDecoration_->decoration));
  if (same) return;
  // Stored before the handler runs, so a nested call for the same decoration ends at the
  // comparison above.
  hoveredDecoration_ = hovered;
  const Block* block = hovered ? controller_.engine().document().maybeBlock(hovered->blockId) : nullptr;
  // The decoration pointer refers to the local copy and is valid only during the call. If the
  // block has left the document, both pointers are null, as on leaving.
  delegate_.onDecorationHover(block, block ? &*hovered->decoration : nullptr, globalPoint);
}

// A double click on a block stop opens its embed or asset.
bool BlockEditorView::openStopAt(const DocPosition& position) {
  const Block* block = controller_.engine().document().maybeBlock(position.blockId);
  if (block == nullptr || !block->isBlockStop()) return false;
  // The result of openAsset is not used: any block stop makes this return true, whether or not
  // something opened.
  if (!openEmbed(*block)) openAsset(*block);
  return true;
}

}  // namespace vardle::editor
