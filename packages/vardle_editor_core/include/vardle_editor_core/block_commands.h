#pragma once

// Commands that change blocks rather than type text: block types, a code
// block's language, indentation, moving blocks, inline marks, and pasting a
// copied fragment.
//
// Each runs at most one `EditorEngine::edit` (its own undo step) and returns
// its transaction, or null when nothing changed. Unless stated otherwise the
// selection stays as it was.
//
// Nesting: blocks nest at most 128 levels deep (roots at depth 0), as the
// stored document rules demand. `indent`, `moveBlockTo` and `insertFragment`
// (and a range deletion that hoists blocks under a deeper one) refuse a
// result that nests deeper with StateError "Blocks cannot be nested more than
// 128 levels deep" and leave the document unchanged.
//
// User-interface thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vardle_domain/json.h"
#include "vardle_editor_core/engine.h"
#include "vardle_editor_core/fragment.h"
#include "vardle_editor_core/transaction.h"

namespace vardle::editor {

// Changes every selected unprotected text block to `type` (a heading to
// `level`, 1 when none). ArgumentError "Not a text block type" (before any
// edit) when the type is not a text block type.
TransactionPtr setBlockType(EditorEngine& engine, std::string_view type,
                            std::optional<std::int64_t> level = std::nullopt);
// Sets (or with nullopt removes) the language of a code block; null when the
// block is no code block or already has that language.
TransactionPtr setCodeLanguage(EditorEngine& engine, std::string_view blockId,
                               const std::optional<std::string>& language);

// Tab: each selected root moves under its previous sibling (an unprotected
// text block other than code) as its last child.
TransactionPtr indent(EditorEngine& engine);
// Shift-Tab: each selected root nested in a text block moves right after its
// parent.
TransactionPtr outdent(EditorEngine& engine);
// Moves the selected sibling blocks one place up (delta < 0) or down.
TransactionPtr moveBlocks(EditorEngine& engine, std::int64_t delta);
// Drops a block (a whole table for a block in one) before or after a target.
TransactionPtr moveBlockTo(EditorEngine& engine, std::string_view blockId, std::string_view targetId,
                           bool after);

// Over a range: removes the mark where every non-empty run carries it with
// this value, else sets it everywhere (its own undo step). At a caret: only
// the marks for the next typed text change, no transaction (null).
TransactionPtr toggleMark(EditorEngine& engine, std::string_view mark, const Json& value = Json(true));

// Pastes a fragment at the selection with new block and reference ids;
// references between pasted blocks follow the copies. Null without a
// selection or for an empty fragment.
TransactionPtr insertFragment(EditorEngine& engine, const Fragment& fragment);

// A document without blocks gets one empty paragraph (a new id) at the
// start of its roots with the caret in it, as an edit the undo history does
// not record; null when the document has blocks or is read-only.
TransactionPtr insertFirstParagraph(EditorEngine& engine);

}  // namespace vardle::editor
