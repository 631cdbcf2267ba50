#pragma once

// The editor commands a document pane runs on its own editor: the table
// edits ("table.rowAbove" ... "table.delete"), the due date of the task at
// the caret ("task.setDue"), and the entries of the editor's context menu.
//
// The rules here are plain functions over the editor engine; the pane runs
// them on its controller, the window registers the ids in its command table
// for the main pane. Threads: user-interface thread only.

#include <QDate>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_editor_core/engine.h"
#include "vardle_editor_core/transaction.h"

namespace qavro::pane {

// A table edit: the command id, its label in the command list and in the
// editor's context menu (German source texts), and the edit of the table
// around the caret (null when nothing changed).
struct TableCommand {
  const char* id;
  const char* label;
  const char* menuLabel;
  vardle::editor::TransactionPtr (*edit)(vardle::editor::EditorEngine& engine);
};
// The seven table commands in list order.
const std::vector<TableCommand>& tableCommands();
// The table command with this id, or null.
const TableCommand* tableCommand(std::string_view id);
// Whether the block of the selection's extent lies in a table.
bool caretInTable(const vardle::editor::EditorEngine& engine);

inline constexpr char kSetDueCommand[] = "task.setDue";
inline constexpr char kSetDueLabel[] = "Fälligkeit der Aufgabe setzen";
inline constexpr char kDueFailed[] = "Fälligkeit konnte nicht geändert werden: {0}";
inline constexpr char kTaskGone[] = "Aufgabe ist nicht mehr in diesem Dokument vorhanden.";
// The window's task commands that act on the task at the caret (or the
// selected tasks) of a pane's editor.
const std::vector<const char*>& taskCommandIds();
// Of those, the ones that ask for the field's new value in a picker first
// (DocumentPane::runTaskFieldCommand).
const std::vector<const char*>& taskFieldCommandIds();

// The block at the caret (the selection's extent) when it is an editable
// task (an unprotected "task" block of the tree); none otherwise.
std::optional<std::string> taskAtCaret(const vardle::editor::EditorEngine& engine);
// The date of a due of kind "date" whose text is yyyy-mm-dd naming a day of
// the years 1 to 9999 (`iso8601::readDate`); none otherwise.
std::optional<QDate> dueDateOf(const vardle::Json& due);
// The calendar day of a picked date; an invalid date gives a day that is
// not `ok()`, which the task commands refuse.
std::chrono::year_month_day calendarDayOf(QDate date);
// The time zone a due keeps ("timeZone" of a due map, or of any map that
// names one); none without one.
std::optional<std::string> dueZoneOf(const vardle::Json& due);
// The zone of a new due date on a task without one: the meeting's, else the
// vault's workspace zone, else the device's; empty when none is known. The
// task list judges days in the workspace zone, so a date set from any
// place is the same day there.
std::string newDueZoneFrom(const std::optional<std::string>& meeting,
                           const std::optional<std::string>& workspace,
                           const std::optional<std::string>& device);
// One entry of the editor's context menu: a command id with its label and
// shortcut hint, or a divider (empty id).
struct ContextEntry {
  std::string id;
  const char* label = "";
  const char* hint = "";  // the German text ("Strg+X")
  char key = 0;           // the letter pressed with Ctrl; 0: none
  bool divider() const { return id.empty(); }
};
// The context menu of an editor: cut, copy, paste, the block link, the
// table edits (in a table of a writable document) and the block moves,
// with their dividers; entries that need writing only when `writable`.
std::vector<ContextEntry> editorContextEntries(bool writable, bool inTable);

}  // namespace qavro::pane
