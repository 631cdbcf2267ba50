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

}  // namespace qavro::documents
