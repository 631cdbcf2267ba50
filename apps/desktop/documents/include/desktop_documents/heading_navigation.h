#pragma once

// The heading next to a block, for the jump-to-heading commands.
//
// `adjacentHeading` looks through the document's reading order after the
// block (forward) or before it (backward) and answers the id of the first
// "heading" block it meets, or none. Without a block, or for a block that
// is not in the tree, forward starts at the first block and backward at the
// last. Fails with the editor core's missing-block error for an id in the
// order that has no block. Pure over the document.

#include <optional>
#include <string>

#include "vardle_editor_core/document.h"

namespace qavro::documents::heading_navigation {

std::optional<std::string> adjacentHeading(const vardle::editor::EditorDocument& document,
                                           const std::optional<std::string>& blockId, bool forward);

}  // namespace qavro::documents::heading_navigation
