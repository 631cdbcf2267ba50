#pragma once

// Replacing a term's abbreviation by its label in the open document.
//
// `AliasCommands::expandAlias` takes one alias candidate (the callers choose
// it from the vault's terms and the user's preference) and replaces the
// trigger that was just typed before a collapsed caret, or that the
// selection covers exactly, by the label: as plain text, or as a reference
// run to the term ("targetKind" "term", "labelMode" "automatic", the label
// as "fallbackLabel", a new id from the engine's id source). It refuses
// (false, nothing changed) unless all of these hold:
//   - a selection lies within one block that accepts text and is no code
//     block; trigger and label are not empty;
//   - the range (the trigger's length before a caret, else the selection)
//     lies inside the text, starts and ends on caret stops (never inside a
//     reference or between the halves of a surrogate pair) and reads the
//     trigger exactly, case included;
//   - neither the character before nor the one after the range is an ASCII
//     letter or digit, "_", "/", "@" or "." (other characters, non-ASCII
//     letters included, delimit a trigger);
//   - the range holds plain text runs only, all with the same marks, and
//     those marks hold no inline code.
// The label takes those marks (or, for an empty range, the marks typed text
// would continue). The expansion is one undo step of its own: undo brings
// back the trigger, a second undo the typing before it. The caret ends
// right after the label.
//
// User-interface thread only, like the engine.

#include <string>
#include <string_view>

#include "vardle_editor_core/engine.h"

namespace qavro::documents {

class AliasCommands {
 public:
  static bool expandAlias(vardle::editor::EditorEngine& engine, bool reference, std::string_view label,
                          std::string_view termId, std::u16string_view trigger);
};

// Whether a character keeps a trigger going on either side: the ASCII
// letters and digits, "_", "/", "@" and ".".
bool continuesTrigger(char16_t c) noexcept;

}  // namespace qavro::documents
