/*
 * Inserts blocks that arrive as JSON maps into the document at the current selection.
 * insertPortableBlocks first tries to let them flow into the text as a fragment, if asked to, and
 * otherwise places whole subtrees beside the selected block. Just the flowing way reports the
 * inserted range. The subtrees are read completely before the edit begins, so malformed maps throw
 * while the document is still unchanged.
 */
#include "desktop_editor_integration/portable_blocks.h"

#include "desktop_home/window_helpers.h"
#include "desktop_i18n/l10n.h"
#include "vardle_domain/errors.h"
#include "vardle_editor_core/block_commands.h"
#include "vardle_editor_core/engine.h"
#include "vardle_editor_core/errors.h"
#include "vardle_editor_core/operations.h"

namespace qavro::editor_integration {

namespace {

using vardle::Json;
using vardle::JsonObject;
using namespace vardle::editor;

// The root's block followed by its descendants, parents first.
void collectSubtree(const std::string& id, const JsonObject& blocksById, std::vector<Block>& out,
                    std::size_t depth) {
  const Json* map = blocksById.find(id);
  if (!map) throw vardle::FormatError("Block map missing for " + id);
  // A cycle among the maps would never end.
  if (depth > blocksById.size()) throw vardle::FormatError("Block maps form a cycle");
  out.push_back(Block::fromJson(*map));
  const Json* children = map->isObject() ? map->find("children") : nullptr;
  if (!children || children->isNull()) return;
  if (!children->isArray()) throw vardle::TypeError("Block children must be a list");
  for (const Json& child : children->asArray()) {
    if (!child.isString()) throw vardle::TypeError("Block child id must be a string");
    collectSubtree(child.asString(), blocksById, out, depth + 1);
  }
}

std::optional<InsertedRange> insertFlowing(EditorEngine& engine, const Fragment& fragment,
                                           const DocSelection& before) {
  // Read before inserting, since insertFragment moves the selection. The range then runs from this
  // old start to the new extent.
  const DocPosition start = orderedRange(engine.document(), before).first;
  insertFragment(engine, fragment);
  if (!engine.selection()) return std::nullopt;
  return InsertedRange{start, engine.selection()->extent};
}

// Expects at least one root, because the caret is taken from the last subtree;
// insertPortableBlocks checks this.
void insertSubtrees(EditorEngine& engine, const std::vector<std::string>& rootIds,
                    const JsonObject& blocksById, const DocSelection& selection) {
  std::vector<std::vector<Block>> subtrees;
  for (const std::string& root : rootIds) {
    std::vector<Block> blocks;
    collectSubtree(root, blocksById, blocks, 0);
    subtrees.push_back(std::move(blocks));
  }
  const EditorDocument& document = engine.document();
  const std::string extent = selection.extent.blockId;
  // Inside a table the table itself becomes the anchor, so the blocks land after it and not within
  // a cell.
  const std::string anchor = document.tableOf(extent).value_or(extent);
  const Block& at = document.block(anchor);
  // An empty paragraph without children gives up its place to the new blocks.
  const bool replace = at.type() == "paragraph" && at.length() == 0 && at.children().empty();
  const std::optional<std::string> parent = document.parentOf(anchor);
  // With the anchor at index 4, the blocks go in from 5. When it is replaced they start at 4 and
  // push the paragraph down, which is then removed by its id.
  auto index = static_cast<std::int64_t>(document.indexOf(anchor) + (replace ? 0 : 1));
  const Block& last = subtrees.back().front();
  // Worked out before the blocks are moved into the edit. The caret goes to the end of the last
  // root's own text, not to its descendants.
  const DocPosition caret{last.id(), last.acceptsText() ? last.length() : 0};
  // Insertion and removal share one edit, so the empty paragraph does not vanish without its
  // replacement.
  engine.edit([&](TransactionBuilder& builder) -> std::optional<DocSelection> {
    for (std::vector<Block>& blocks : subtrees)
      builder.add<InsertSubtree>(parent, index++, std::move(blocks));
    if (replace) builder.add<RemoveSubtree>(anchor);
    return DocSelection::collapsed(caret);
  });
}

}  // namespace

std::optional<InsertedRange> insertPortableBlocks(EditorEngine& engine,
                                                  const std::vector<std::string>& rootIds,
                                                  const JsonObject& blocksById, bool inlineText,
                                                  const std::function<void(const std::string&)>& notice) {
  const std::optional<DocSelection> selection = engine.selection();
  if (!selection || rootIds.empty() || !engine.document().isInTree(selection->extent.blockId))
    return std::nullopt;
  // When the blocks cannot be expressed as a text fragment, control falls through to the subtrees
  // below.
  if (inlineText)
    if (const std::optional<Fragment> fragment = home::portableTextFragment(rootIds, blocksById))
      return insertFlowing(engine, *fragment, *selection);
  try {
    insertSubtrees(engine, rootIds, blocksById, *selection);
  } catch (const DocumentInvariantError&) {
    if (notice) notice(l10n::tr(kBlocksAlreadyPresent));
  }
  // Also returned after a successful insertion of subtrees, so nullopt here does not mean failure.
  return std::nullopt;
}

}  // namespace qavro::editor_integration
