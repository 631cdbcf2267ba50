#pragma once

// Commands that put links into a document: an inline reference to another
// object, an embed block, a web card block, a divider, and web links on
// selected text.
//
// Each change is one edit (one undo step) returning its transaction; a
// command whose preconditions fail (no selection, a range across blocks, a
// protected block, a reference in the range, mixed marks, an empty label,
// invalid web card attributes) returns null and changes nothing. New block
// and reference ids come from the engine's id source.
//
// The callers pass web addresses already normalised (`web_link.h`).
// Failures: StateError "A web card update must keep every snapshot" from
// `updateWebCard`. User-interface thread only.

#include <optional>
#include <string>
#include <string_view>

#include "vardle_domain/json.h"
#include "vardle_editor_core/engine.h"
#include "vardle_editor_core/position.h"
#include "vardle_editor_core/runs.h"
#include "vardle_editor_core/transaction.h"

namespace vardle::editor {

// Replaces the selection within one text block (widened to caret stops) by a
// reference: labelled with the selected text ("custom") or, at a caret, with
// the fallback label ("automatic"), carrying the text's marks. The caret
// goes after the reference.
TransactionPtr insertReference(EditorEngine& engine, std::string_view fallbackLabel,
                               std::string_view targetId, std::string_view targetKind);
// The reference at or around the position: inside it or right after it, or
// right before it when no reference ends there. Null for a missing block.
std::shared_ptr<const ReferenceRun> referenceAt(const EditorDocument& document, const DocPosition& position);

// A selected embed block after the caret's block (after the table around it).
TransactionPtr insertEmbed(EditorEngine& engine, std::string_view fallbackLabel, std::string_view targetId,
                           std::string_view targetKind);
// A selected web card without captures after the caret's block.
TransactionPtr insertWebCard(EditorEngine& engine, std::string_view title, std::string_view url);
// Replaces a web card's attributes; captures may be added, never dropped.
TransactionPtr updateWebCard(EditorEngine& engine, std::string_view blockId, const JsonObject& attrs);
// A divider above an empty paragraph (the caret stays), or below the caret's
// block followed by a new empty paragraph that takes the caret.
TransactionPtr insertDivider(EditorEngine& engine);

// The address of the first link the selection touches (a caret strictly
// inside one), or nullopt.
std::optional<std::string> selectionLinkUrl(const EditorEngine& engine);
// Makes the selected text of one block a link to `url`, or plain text for
// nullopt; refuses a range holding a reference.
TransactionPtr setWebLink(EditorEngine& engine, const std::optional<std::string>& url);

}  // namespace vardle::editor
