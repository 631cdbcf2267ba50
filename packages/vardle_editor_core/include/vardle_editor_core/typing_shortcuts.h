#pragma once

// Typing shortcuts: a short prefix typed at the start of a paragraph or
// bullet item ("- ", "1. ", "# ", "[ ] ", "---", "```" ...) turns the block
// into another type.
//
// A shortcut is one edit with the undo group closed before and after it, so
// one undo brings back the typed characters as plain text. It never fails:
// when a precondition does not hold it answers false and changes nothing.
// The divider's id comes from the engine's id source, the completion instant
// of a task typed as done from its clock. User-interface thread only.

#include <cstdint>
#include <string_view>

#include "vardle_editor_core/engine.h"

namespace vardle::editor {

// Converts the block when its first `prefixLength` (1..4) characters are a
// shortcut; the prefix is removed and the caret goes to the block's start.
// Not in table cells, nor over links, references or inline code. A "---" or
// "```" prefix must be the whole text; "---" puts a divider above the line.
bool applyTypingShortcut(EditorEngine& engine, std::string_view blockId, std::int64_t prefixLength);

}  // namespace vardle::editor
