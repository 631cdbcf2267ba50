#pragma once

// The editor operations behind the link commands, over one editor
// controller: inserting the target chosen in the insert-reference dialog,
// setting or removing a web link, the text of a block link, the jump to the
// next or previous heading and the document title for the quick insert.
//
// Each restores the selection it is given before it edits, makes at most
// one edit (one undo step) and answers the status-line text to show, none
// when there is nothing to say:
//   - `insertChosenReference`: inline, a reference run (selected text
//     becomes its label, a caret gives an automatic label); with `asBlock`,
//     a "reference_embed" block after the block holding the selection's end
//     (its refusal says nothing). An inline refusal says "Bitte Text in
//     einem einzelnen Absatz auswählen."; a failure "Link konnte nicht
//     eingefügt werden: {0}" with the failure described.
//   - `applyWebLinkText`: a blank entry removes the link when the selection
//     had one (nothing otherwise, and a refusal says nothing); any other
//     entry must pass `web_link::normalizeWebLink` ("Das ist keine gültige
//     Webadresse (erlaubt: http, https, mailto)." otherwise) and is stored
//     normalised; a refusal says "Bitte Text in einem einzelnen Absatz ohne
//     Verweis auswählen.".
//   - `blockLinkText`: "vardle://vault/<vaultId>/object/<blockId>", none
//     unless both ids are lower-case UUIDs (nothing else ever reaches the
//     clipboard).
//   - `jumpToHeading`: from the block of the selection's extent (before the
//     first block forward, after the last backward, without a selection)
//     the adjacent "heading" block in reading order, no wrap-around; the
//     caret goes to its start. The announcement is "Überschrift {0}: {1}"
//     (the level, 2 when the heading has none; its text trimmed), else
//     "Keine weitere Überschrift" / "Keine frühere Überschrift".
//   - `documentTitleForInsert`: the `title` of a document's `data`, trimmed,
//     when it is a string; otherwise empty.
// Texts pass through l10n::tr. User-interface thread only.

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "desktop_editor_integration/reference_search.h"
#include "vardle_domain/json.h"
#include "vardle_editor_core/controller.h"
#include "vardle_editor_core/position.h"

namespace qavro::editor_integration {

using FailureText = std::function<std::string(std::exception_ptr failure)>;

std::optional<std::string> insertChosenReference(vardle::editor::EditorController& controller,
                                                 const std::optional<vardle::editor::DocSelection>& selection,
                                                 const ReferenceChoice& choice, bool asBlock,
                                                 const FailureText& describe);

std::optional<std::string> applyWebLinkText(vardle::editor::EditorController& controller,
                                            const vardle::editor::DocSelection& selection,
                                            const std::optional<std::string>& previousAddress,
                                            const std::string& entered);

std::optional<std::string> blockLinkText(const std::string& vaultId, const std::string& blockId);

struct HeadingJump {
  // The heading the caret went to; none when there was none to go to.
  std::optional<std::string> blockId;
  std::string announcement;
};
HeadingJump jumpToHeading(vardle::editor::EditorController& controller, bool forward);

std::string documentTitleForInsert(const vardle::Json& data);

}  // namespace qavro::editor_integration
