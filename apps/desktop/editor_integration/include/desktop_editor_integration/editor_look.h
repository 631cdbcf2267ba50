#pragma once

// The block editor's texts, look and key map as the window fills them.
//
// Texts (`editorStringsFor`): every German source text through the
// translation table; task dates and due values in the window's date style;
// "1 Person" / "{0} Personen"; byte sizes by `editorByteSize`.
//
// Look (`buildEditorStyle`): from an appearance record (`EditorAppearance`,
// what `appearanceOf` reads at a place of the window): body text 14 px at
// line height 1.5 in the body colour; headings 20, 17 and 15 px at 1.35,
// weight 600; code "monospace" 14 px; selection the primary colour at 22 %,
// accent, links and references the primary colour; muted text; code blocks
// on the record's surface; quote bars and borders the hairline; callouts
// the primary colour at 12 % when dark, 7 % when light; the rest (inline code
// background, protected blocks, highlight colours, metrics) the standard
// look's for that brightness and contrast.
//
// Key map (`editorKeyMap`): the editor keeps Tab (indent) and Shift+Tab
// (outdent) and gains Escape (the task controls of the pane). Each other
// default key of the editor is left to the window's command for it once the
// window serves that command id; until then the editor keeps running it, so
// no key stops working. With every command served the map has exactly the
// three entries.
//
// Pure apart from the translation lookup and the date style (read at the
// call); `appearanceOf` reads the kit's appearance at a widget. UI thread.

#include <QKeyCombination>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vardle_editor_core/style.h"
#include "vardle_editor_ui/delegate.h"

class QWidget;

namespace qavro::editor_integration {

// The record a look is cached under, compared field by field.
struct EditorAppearance {
  bool dark = false;  // brightness of the colour scheme
  bool highContrast = false;
  vardle::editor::Color bodyText = 0xFF202638;
  vardle::editor::Color mutedText = 0xFF566176;
  vardle::editor::Color hairline = 0xFFE1E5EE;
  bool paletteDark = false;  // the dark flag of the application palette
  vardle::editor::Color primary = 0xFF4864DC;
  vardle::editor::Color surface = 0xFFF3F5FA;  // the low container colour
  friend bool operator==(const EditorAppearance&, const EditorAppearance&) = default;
};

// The kit's appearance and colours in force at `place` (null: the default).
EditorAppearance appearanceOf(const QWidget* place);

vardle::editor::EditorStyle buildEditorStyle(const EditorAppearance& appearance);

// "1023 B"; from 1024 on the size in KB, MB or GB (steps of 1024, GB at
// most: 2^40 bytes read "1024,0 GB") with exactly one decimal, a decimal
// comma when `german`, a point otherwise.
QString editorByteSize(std::int64_t bytes, bool german);

// The editor's texts in the current interface language; `german` picks the
// decimal comma of byte sizes.
vardle::editor::EditorStrings editorStringsFor(bool german);

// One key of the editor's defaults and the window command that does the
// same (empty: none, the editor always keeps it).
struct EditorKeyBinding {
  QKeyCombination keys;
  std::string commandId;
};

// The editor's default keys (those of the view's key map, then Ctrl+Return
// completing tasks and Ctrl+Shift+Return opening what is at the caret), in
// that order, each with its window command.
const std::vector<EditorKeyBinding>& editorDefaultKeys();

struct EditorKeyMap {
  std::vector<EditorKeyBinding> editorKeys;  // the editor runs them itself
  std::vector<EditorKeyBinding> windowKeys;  // their commands run instead
  QKeyCombination taskControls{Qt::Key_Escape};
  // The binding whose window command a key press runs instead of the
  // editor, or null (keypad and layout-group flags are ignored).
  const EditorKeyBinding* routed(QKeyCombination pressed) const;
  std::size_t size() const noexcept { return editorKeys.size() + 1; }
};

EditorKeyMap editorKeyMap(const std::function<bool(const std::string& commandId)>& serves);

}  // namespace qavro::editor_integration
