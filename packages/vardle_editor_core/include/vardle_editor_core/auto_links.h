#pragma once

// Auto links: web and mail addresses the user typed or pasted become link
// runs, stored in the normal form of `web_link::normalizeWebLink`.
//
// One edit with the undo group closed before and after it, so one undo
// brings back the plain text. It never fails on its own: when nothing can be
// linked it answers false and changes nothing. A damaged model fails with
// DocumentInvariantError "Unknown block <id>" and the edit is rolled back.
// User-interface thread only.

#include <cstdint>
#include <string_view>

#include "vardle_editor_core/engine.h"

namespace vardle::editor {

// Links every address ("http://", "https://", "www." or "mailto:" followed
// by characters other than white space, "<", ">" and a double quote; closing
// punctuation trimmed, brackets kept when they close one opened inside)
// whose end lies in [from, to]. Addresses already linked, references, inline
// code and code blocks are left alone. True when a link was made.
bool autoLink(EditorEngine& engine, std::string_view blockId, std::int64_t from, std::int64_t to);

}  // namespace vardle::editor
