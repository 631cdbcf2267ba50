#pragma once

// Commands that react to what the user just typed: a typing shortcut turns
// a short prefix at the start of a paragraph or bullet item ("- ", "1. ",
// "# ", "[ ] ", "---", "```" ...) into a block type; an auto link turns web
// and mail addresses into links.
//
// Each makes at most one edit and closes the undo group before and after
// it, so one undo brings back the typed characters as plain text. Neither
// fails on its own: when a precondition does not hold it answers false and
// changes nothing. New ids come from the engine's id source, the completion
// instant of a task typed as done from its clock. User-interface thread only.

#include <cstdint>
#include <string_view>

#include "vardle_editor_core/engine.h"

namespace vardle::editor {

// Converts the block when its first `prefixLength` (1..4) characters are a
// shortcut; the prefix is removed and the caret goes to the block's start.
// Not in table cells, nor over links, references or inline code. A "---" or
// "```" prefix must be the whole text; "---" puts a divider above the line.
bool applyTypingShortcut(EditorEngine& engine, std::string_view blockId, std::int64_t prefixLength);

// Links every address ("http://", "https://", "www." or "mailto:" followed
// by characters other than white space, "<", ">" and a double quote; closing
// punctuation trimmed, brackets kept when they close one opened inside)
// whose end lies in [from, to]. Addresses already linked, references, inline
// code and code blocks are left alone. True when a link was made.
bool autoLink(EditorEngine& engine, std::string_view blockId, std::int64_t from, std::int64_t to);

}  // namespace vardle::editor
