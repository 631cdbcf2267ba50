#pragma once

// The block editor's texts in the interface language: every German source
// text of `vardle::editor::defaultEditorStrings` through the window's
// translation table, dates (a task's due and planned day) through the
// window's date formatter in its current date style, byte sizes with a
// decimal comma in German and a point in English.
//
// `editorStringsFor` builds them for the current language; `lendEditorStrings`
// gives an editor the strings of the current language unless it has them
// already (it remembers the language on the editor), so calling it on every
// presentation costs nothing until the language changes. UI thread only.

#include "vardle_editor_ui/block_editor_view.h"

namespace qavro::document_area {

vardle::editor::EditorStrings editorStringsFor();
void lendEditorStrings(vardle::editor::BlockEditorView& editor);

}  // namespace qavro::document_area
