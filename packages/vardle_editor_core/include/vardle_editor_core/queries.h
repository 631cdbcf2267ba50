#pragma once

// Read-only questions about the selection (which text blocks it touches,
// which marks its text shares) and find and replace over the document.
//
// `find` lower-cases the query and each block's text with the Unicode
// default case mapping (independent of the user's language) and searches
// case-insensitively; in a block whose text changes length when lower-cased
// (a capital I with a dot above, for example) it searches exactly, with the
// query as typed, because the offsets would no longer agree. A match counts
// only when both its ends are caret stops: it never cuts a character cluster
// or a reference's label. Matches do not overlap and come in reading order.
// Protected blocks and blocks without text are not searched.
//
// `replaceAll` replaces every match in one edit (one undo step); each
// replacement takes the marks of the match's last character. An empty
// replacement deletes the matches.
//
// Failures: DocumentInvariantError "Unknown block <id>" for a damaged model
// (an edit is then rolled back). User-interface thread only.

#include <cstdint>
#include <string_view>
#include <vector>

#include "vardle_editor_core/document.h"
#include "vardle_editor_core/engine.h"
#include "vardle_editor_core/position.h"
#include "vardle_editor_core/runs.h"

namespace vardle::editor {

// The unprotected text blocks from the selection's start block to its end
// block (included even when the selection ends at its offset 0).
std::vector<const Block*> selectedTextBlocks(const EditorEngine& engine);
// At a caret, the marks typed text would get; over a range, the marks that
// every non-empty run of the range carries with the same value.
Marks selectionMarks(const EditorEngine& engine);

std::vector<DocSelection> find(const EditorDocument& document, std::u16string_view query);
// The number of replaced matches; 0 (and no edit) when there is none.
std::int64_t replaceAll(EditorEngine& engine, std::u16string_view query, std::u16string_view replacement);

// The text in lower case by the Unicode default case mapping.
std::u16string lowerCase(std::u16string_view text);

}  // namespace vardle::editor
