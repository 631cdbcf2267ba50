/*
 * Holds the fixed command lists for table and task editing, tells where the caret stands in an
 * EditorEngine, converts due values between JSON, Qt and chrono forms, and composes the context
 * menu. tableCommands() is the shared source: tableCommand() searches it by id and
 * editorContextEntries() walks it in order, so a row added there reaches both. The caret queries
 * look at the selection's extent and report a missing selection as false or nullopt.
 */
#include "desktop_document_pane/editor_commands.h"

#include <algorithm>
#include <chrono>

#include "vardle_domain/iso8601.h"
#include "vardle_editor_core/table_commands.h"
#include "vardle_editor_core/task_commands.h"

namespace qavro::pane {

using vardle::editor::EditorEngine;
using vardle::editor::TransactionPtr;

const std::vector<TableCommand>& tableCommands() {
  // Built on the first call and const from then on, so references and pointers into it stay valid
  // until the program exits. The order is also the menu order, with the four insertions ahead of
  // the three deletions.
  static const std::vector<TableCommand> commands{
      {"table.rowAbove", "Tabelle: Zeile oberhalb einfügen", "Zeile oberhalb einfügen",
       [](EditorEngine& engine) { return vardle::editor::insertTableRow(engine, false); }},
      {"table.rowBelow", "Tabelle: Zeile unterhalb einfügen", "Zeile unterhalb einfügen",
       [](EditorEngine& engine) { return vardle::editor::insertTableRow(engine, true); }},
      {"table.columnLeft", "Tabelle: Spalte links einfügen", "Spalte links einfügen",
       [](EditorEngine& engine) { return vardle::editor::insertTableColumn(engine, false); }},
      {"table.columnRight", "Tabelle: Spalte rechts einfügen", "Spalte rechts einfügen",
       [](EditorEngine& engine) { return vardle::editor::insertTableColumn(engine, true); }},
      {"table.deleteRow", "Tabelle: Zeile löschen", "Zeile löschen",
       [](EditorEngine& engine) { return vardle::editor::deleteTableRow(engine); }},
      {"table.deleteColumn", "Tabelle: Spalte löschen", "Spalte löschen",
       [](EditorEngine& engine) { return vardle::editor::deleteTableColumn(engine); }},
      {"table.delete", "Tabelle löschen", "Tabelle löschen",
       [](EditorEngine& engine) { return vardle::editor::deleteTable(engine); }},
  };
  return commands;
}

// The result points into the static list, so the caller must not delete it. An unknown id gives
// nullptr.
const TableCommand* tableCommand(std::string_view id) {
  const auto& commands = tableCommands();
  const auto found = std::find_if(commands.begin(), commands.end(),
                                  [&](const TableCommand& command) { return command.id == id; });
  return found == commands.end() ? nullptr : &*found;
}

bool caretInTable(const EditorEngine& engine) {
  const auto& selection = engine.selection();
  // maybeBlock goes first, so an extent naming a block the document does not hold ends the test
  // before tableOf is asked.
  return selection && engine.document().maybeBlock(selection->extent.blockId) != nullptr &&
         engine.document().tableOf(selection->extent.blockId).has_value();
}

const std::vector<const char*>& taskCommandIds() {
  static const std::vector<const char*> ids{
      "task.toggleComplete", "block.toggleTask", "task.addChild",      "task.completeWithChildren",
      "task.setRecurrence",  "task.addReminder", "task.setStatus",     "task.setPriority",
      "task.assign",         "task.removeDue",   "task.removeReminder"};
  return ids;
}

std::optional<std::string> taskAtCaret(const EditorEngine& engine) {
  const auto& selection = engine.selection();
  if (!selection) return std::nullopt;
  const std::string& id = selection->extent.blockId;
  // The tree check runs before taskOf, so a block outside the tree gives nullopt even if it is a
  // task.
  if (!engine.document().isInTree(id) || !vardle::editor::taskOf(engine.document(), id)) return std::nullopt;
  return id;
}

// Accepts an object whose "kind" is "date" and whose "date" is a readable string; a due value of
// another shape gives nullopt.
std::optional<QDate> dueDateOf(const vardle::Json& due) {
  const vardle::Json* kind = due.isObject() ? due.find("kind") : nullptr;
  const vardle::Json* date = due.isObject() ? due.find("date") : nullptr;
  if (!kind || !kind->isString() || kind->asString() != "date" || !date || !date->isString())
    return std::nullopt;
  const auto day = vardle::iso8601::readDate(date->asString());
  if (!day) return std::nullopt;
  const QDate parsed(int(day->year()), int(unsigned(day->month())), int(unsigned(day->day())));
  // QDate has no year 0 while chrono does, so a date that was read successfully can still be
  // invalid here.
  return parsed.isValid() ? std::optional<QDate>(parsed) : std::nullopt;
}

std::chrono::year_month_day calendarDayOf(QDate date) {
  // The value-initialized result has month 0 and day 0, so its ok() is false and callers can
  // detect it.
  if (!date.isValid()) return std::chrono::year_month_day{};
  return std::chrono::year(date.year()) / std::chrono::month(unsigned(date.month())) /
         std::chrono::day(unsigned(date.day()));
}

std::optional<std::string> dueZoneOf(const vardle::Json& due) {
  const vardle::Json* zone = due.isObject() ? due.find("timeZone") : nullptr;
  return zone && zone->isString() && !zone->asString().empty() ? std::optional(zone->asString())
                                                               : std::nullopt;
}

// The first zone that is set and non-empty wins, in the order meeting, workspace, device. With no
// meeting zone, an empty workspace zone and "Europe/Berlin" on the device, the result is
// "Europe/Berlin"; with none usable it is an empty string.
std::string newDueZoneFrom(const std::optional<std::string>& meeting,
                           const std::optional<std::string>& workspace,
                           const std::optional<std::string>& device) {
  for (const std::optional<std::string>* zone : {&meeting, &workspace, &device})
    if (*zone && !(*zone)->empty()) return **zone;
  return {};
}

// Blank entries divide the groups. A read-only document gets three entries: copy, a blank and the
// block link. A writable one with the caret in a table gets 17.
std::vector<ContextEntry> editorContextEntries(bool writable, bool inTable) {
  std::vector<ContextEntry> entries;
  if (writable) entries.push_back({"edit.cut", "Ausschneiden", "Strg+X", 'x'});
  entries.push_back({"edit.copy", "Kopieren", "Strg+C", 'c'});
  if (writable) entries.push_back({"edit.paste", "Einfügen", "Strg+V", 'v'});
  entries.push_back({});
  entries.push_back({"link.copyBlock", "Link zum Block kopieren"});
  if (writable && inTable) {
    entries.push_back({});
    for (const TableCommand& command : tableCommands()) {
      // Sets the deletions apart from the insertions. It depends on this id being the first
      // deletion in tableCommands(); if the id is renamed, the divider silently disappears.
      if (std::string_view(command.id) == "table.deleteRow") entries.push_back({});
      entries.push_back({command.id, command.menuLabel});
    }
  }
  if (writable) {
    entries.push_back({});
    entries.push_back({"block.moveUp", "Block nach oben verschieben"});
    entries.push_back({"block.moveDown", "Block nach unten verschieben"});
  }
  return entries;
}

}  // namespace qavro::pane
