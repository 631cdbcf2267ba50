#pragma once

// The keyboard's editing commands on an engine: typing and replacing text
// (also input-method composition and pasted plain text), Enter, Backspace and
// Delete, and leaving a table or code block at an edge of the document.
//
// Each command reads the engine's selection (or takes one), decides what to
// do and runs at most one `EditorEngine::edit`. It returns that edit's
// transaction, or null when nothing changed (also when the engine is
// read-only). A command that only moves the caret changes the engine's
// selection without a transaction.
//
// Undo grouping: typed text joins the step "type:<block>"; Backspace and a
// range deleted inside one block join "delete:<block>"; Delete joins
// "delete-forward:<block>" (the block is the caret's). Everything that
// changes structure is a step of its own.
//
// A range deleted across blocks joins its first block's head with its last
// block's tail and removes the blocks between. A range that reaches into or
// across a table only clears text, so the table stays, unless the range
// holds all the document's text (select all): then tables go with the rest,
// and when the text starts in a table, one empty paragraph takes the place
// of the blocks of the range. Blocks with protected content always stay.
//
// A range deletion that would hoist blocks under a block nested so deep that
// they pass the 128 levels stored documents allow fails with StateError
// "Blocks cannot be nested more than 128 levels deep" and changes nothing.
//
// New blocks take their ids from the engine's id source. Failures of the
// operations propagate after the engine rolled the edit back; with the
// checks made here they only arise when the document breaks its invariants.
// User-interface thread only.

#include <string>
#include <string_view>

#include "vardle_editor_core/engine.h"
#include "vardle_editor_core/position.h"
#include "vardle_editor_core/transaction.h"

namespace vardle::editor {

// Replaces the selection (not necessarily the engine's) by plain text. Line
// feeds (and CR LF pairs) split blocks, except in a code block, which keeps
// the text as it is. Text for a block that takes none goes into a new
// paragraph after it. The caret ends after the inserted text.
TransactionPtr replaceText(EditorEngine& engine, const DocSelection& selection, std::u16string_view text,
                           bool composing = false);
// `replaceText` at the engine's selection; null without a selection.
TransactionPtr insertText(EditorEngine& engine, std::u16string_view text, bool composing = false);

// Enter.
TransactionPtr splitBlock(EditorEngine& engine);
// Backspace.
TransactionPtr deleteBackward(EditorEngine& engine);
// Delete. Never changes a block's type and never outdents.
TransactionPtr deleteForward(EditorEngine& engine);

// Inserts an empty paragraph before (forward false) the table or code block
// of the caret when it is the document's first block, or after it (forward
// true) when its subtree ends the document, so the caret can leave it.
TransactionPtr leaveAtDocumentEdge(EditorEngine& engine, bool forward);

// The nearest unprotected text block before (-1) or after (+1) the block in
// reading order, or null.
const Block* textNeighbour(const EditorDocument& document, std::string_view blockId, int direction);

}  // namespace vardle::editor
