#pragma once

// What the command table reads of a document editor at the start of each
// build (command_host.h): its selection, the block where the selection
// starts with its type and text, the selected tasks, whether the extent
// lies in a table, the reference at the selection and the undo history's
// steps. Reads only; the work is one walk over the selected blocks.
//
// Threads: user-interface thread only.

#include "desktop_documents/document_editor.h"
#include "desktop_home/command_host.h"

namespace qavro::documents {

home::EditorFacts commandFactsOf(DocumentEditor& editor);

// The asset map of `block` when it is an "attachment" or "image" block that
// is not protected (its attributes are well formed) and its "asset" is an
// object; null otherwise, also for no block.
const vardle::Json* assetAt(const vardle::editor::Block* block);
// The same for the block where `selection` starts in document order.
const vardle::Json* caretAsset(const vardle::editor::EditorDocument& document,
                               const vardle::editor::DocSelection& selection);

}  // namespace qavro::documents
