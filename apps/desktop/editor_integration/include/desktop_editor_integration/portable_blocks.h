#pragma once

// Ready-made blocks put into an editor at its caret: pasted fragments,
// pasted HTML and imported attachments and images all go in here.
//
// `insertPortableBlocks` takes the root ids in their order and the block
// maps of the roots and all their descendants (stored form: `id`, `type`,
// `attrs`, `runs`, `children`, `extensions`):
//   - nothing happens (none) without a selection or without roots;
//   - with `inlineText` and blocks that all are plain text blocks
//     (home::portableTextFragment), they flow into the text at the caret as
//     one edit (editor_core's insertFragment: a selection is replaced, the
//     first block continues the caret's block, the others get new ids); the
//     answer is the inserted range, from the start of the earlier selection
//     to the caret after the text;
//   - otherwise the subtrees keep their ids and go in after the anchor: the
//     table that holds the block of the selection's extent, else that block.
//     An anchor that is an empty paragraph without children is replaced.
//     The caret ends collapsed at the end of the last root's text (offset 0
//     for a block that takes no text). The answer is none.
// Failures: ids the document holds already (DocumentInvariantError) leave
// the document unchanged and call `notice` with "Einfügen nicht möglich:
// Blöcke sind bereits vorhanden." (translated); a block map without `id` or
// `type`, a `children` entry that is no string or names no block map fails
// with TypeError / FormatError to the caller, nothing inserted.
//
// Threads: user-interface thread (the engine's).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_editor_core/position.h"

namespace vardle::editor {
class EditorEngine;
}

namespace qavro::editor_integration {

inline constexpr char kBlocksAlreadyPresent[] = "Einfügen nicht möglich: Blöcke sind bereits vorhanden.";

struct InsertedRange {
  vardle::editor::DocPosition start;
  vardle::editor::DocPosition extent;
};

std::optional<InsertedRange> insertPortableBlocks(vardle::editor::EditorEngine& engine,
                                                  const std::vector<std::string>& rootIds,
                                                  const vardle::JsonObject& blocksById, bool inlineText,
                                                  const std::function<void(const std::string&)>& notice);

}  // namespace qavro::editor_integration
