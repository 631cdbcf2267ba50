#pragma once

// The block-level editor operations of the open document, over one editor
// controller: toggling a text mark or the highlight, moving a block among
// its siblings, setting the block style, inserting a table, a divider or
// plain text, the entries of the block actions menu and the rows of the
// quick-insert dialog ("Einfügen").
//
// The callers check that the document may be written (no operation runs,
// the vault is writable) and that the controller is still the open
// session's; each operation here makes at most one edit (one undo step)
// and answers what happened and the status-line text to show, none when
// there is nothing to say:
//   - `toggleSelectedMark`: the name through `markNameOf` ("strikethrough"
//     is "strike", "code" is "inline_code", any other name unchanged);
//     nothing without a selection. `toggleHighlight` sets "highlight" with
//     the value "yellow" and does nothing at a collapsed caret. A refusal
//     of the engine says "Textformat konnte nicht angewendet werden: {0}".
//   - `moveSelectedBlock`: the given selection (if any) is selected first;
//     nothing without a selection; a failure says "Block konnte nicht
//     verschoben werden: {0}".
//   - `formatSelectedBlock`: a style id outside `blockTypeOf`'s table does
//     nothing; a failure says "Blockformat konnte nicht angewendet werden: {0}".
//   - `insertTextAt`: without a selection "Zuerst die Einfügestelle im Text
//     wählen."; a block at the selection's start that takes no text (no
//     text block, or protected) "Das passt nur in einen Textblock." and no
//     change; an empty text changes nothing and says nothing; otherwise the
//     selected text is replaced.
// Texts pass through l10n::tr. User-interface thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_editor_integration/link_commands.h"
#include "desktop_i18n/date_time.h"
#include "vardle_editor_core/controller.h"
#include "vardle_editor_core/document.h"
#include "vardle_editor_core/position.h"

class QWidget;

namespace qavro::editor_integration {

struct BlockEdit {
  // The document changed.
  bool edited = false;
  // The acting editor should take the keyboard focus.
  bool focus = false;
  std::optional<std::string> message;
};

// The stored mark a mark name of the commands and the toolbar toggles.
std::string markNameOf(std::string_view name);
BlockEdit toggleSelectedMark(vardle::editor::EditorController& controller, std::string_view name,
                             const FailureText& describe);
BlockEdit toggleHighlight(vardle::editor::EditorController& controller, const FailureText& describe);

// A block style id ("paragraph", "heading1".."heading3", "bulleted_list",
// "numbered_list", "todo_list", "quote", "callout", "code_block") as the
// block type and heading level it sets; none for any other id.
struct BlockType {
  std::string type;
  std::optional<std::int64_t> level;
};
std::optional<BlockType> blockTypeOf(std::string_view styleId);

BlockEdit moveSelectedBlock(vardle::editor::EditorController& controller, std::int64_t delta,
                            const std::optional<vardle::editor::DocSelection>& selection,
                            const FailureText& describe);
BlockEdit formatSelectedBlock(vardle::editor::EditorController& controller, std::string_view styleId,
                              const std::optional<vardle::editor::DocSelection>& selection,
                              const FailureText& describe);
// A table, or a divider after the caret block, at `selection`.
BlockEdit insertTableAt(vardle::editor::EditorController& controller,
                        const std::optional<vardle::editor::DocSelection>& selection);
BlockEdit insertDividerAt(vardle::editor::EditorController& controller,
                          const std::optional<vardle::editor::DocSelection>& selection);
BlockEdit insertTextAt(vardle::editor::EditorController& controller, const std::string& text,
                       const std::optional<vardle::editor::DocSelection>& selection);

// What the block actions menu offers for a block of the tree: none for a
// block the tree does not hold.
struct BlockActions {
  bool canMoveUp = false;
  bool canMoveDown = false;
  // A root block is extracted at once; a nested one goes through the chooser.
  bool root = false;
};
std::optional<BlockActions> blockActionsOf(const vardle::editor::EditorDocument& document,
                                           std::string_view blockId);
// The menu's values in order ("up", "down", "link", "extract", a divider
// as the empty value, "heading1", "todo_list") with their German labels.
struct BlockActionEntry {
  const char* value;
  const char* label;
};
const std::vector<BlockActionEntry>& blockActionEntries();

// One row of the quick-insert dialog: its object name ("insert-date",
// "placeholder-title", ...), label (German, through l10n::tr when shown)
// and the text it inserts.
struct QuickInsertRow {
  std::string key;
  std::string label;
  std::string text;
};
// The quick inserts for local time `now` and the trimmed `documentTitle`
// (the title row left out when it is empty), in menu order.
std::vector<QuickInsertRow> quickInsertRows(const i18n::DateTime& now, std::string_view documentTitle);
// A title as one line of text for the title insert: every line break
// (CR, LF, CR LF, U+2028, U+2029) becomes one space, so that the insert
// never splits the block it goes into.
std::string titleLineForInsert(std::string_view title);
// The three template fields; their texts stay as typed in every language.
const std::vector<QuickInsertRow>& templateFieldRows();

// The modal dialog "Einfügen" over the window of `parent`: the rows of
// `quickInserts` under "Jetzt", the template fields under "Vorlagenfelder";
// `done` gets the chosen row's text, none when closed otherwise.
inline constexpr int kQuickInsertDialogWidth = 440;
void showQuickInsertDialog(QWidget* parent, const std::vector<QuickInsertRow>& quickInserts,
                           std::function<void(std::optional<std::string>)> done);

}  // namespace qavro::editor_integration
