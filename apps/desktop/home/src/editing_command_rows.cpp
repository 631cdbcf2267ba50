// The conditions of the rows that edit the acting document (marks, undo,
// clipboard, block types, inserts), show its views and panels, and act at
// its cursor (search, headings, links, tables, block moves).

#include <algorithm>
#include <array>
#include <span>

#include "command_snapshot.h"
#include "desktop_i18n/l10n.h"

namespace qavro::home::command_rows {
namespace {

// Undo and redo look at the acting editor when they are asked, not at E.
bool editingUndoStepWaits(const CommandSnapshot& s, bool redo) {
  // The host's list undo is enough by itself, even without a session or with a document that
  // cannot be written. Only when it does not apply do the editor's own steps count.
  if (s.host().listUndoApplies(redo)) return true;
  if (!s.session() || !s.writable()) return false;
  const std::optional<EditorFacts> now = s.liveFacts();
  return now && (redo ? now->canRedo : now->canUndo);
}

// The order matters: facts() is dereferenced only once selectionPresent has answered true.
bool referenceStartsAtSelection(const CommandSnapshot& s) {
  return shared::selectionPresent(s) && s.facts()->referenceTarget.has_value();
}

// The lists of marks, inserts, table rows and styles serve twice: addEditingConditions gives all
// ids of a list one condition, and selectsAgainFirst looks ids up in them. Adding an id to one of
// them changes both.
constexpr std::array kEditingMarkRows{"format.bold", "format.italic",    "format.underline", "format.strike",
                                      "format.code", "format.highlight", "format.webLink"};
constexpr std::array kEditingInsertRows{"block.insertDivider", "block.insertTable", "link.insertWebCard",
                                        "link.insertEmbed"};
constexpr std::array kEditingTableRows{"table.rowAbove",    "table.rowBelow",  "table.columnLeft",
                                       "table.columnRight", "table.deleteRow", "table.deleteColumn",
                                       "table.delete"};
// This list and the inspector list only supply conditions. They change what is shown around the
// document, and selectsAgainFirst answers false for their ids.
constexpr std::array kEditingPanelRows{"view.widenList",       "view.narrowList",  "view.widenInspector",
                                       "view.narrowInspector", "view.widenSecond", "view.narrowSecond"};
constexpr std::array kEditingInspectorRows{"view.inspector.details", "view.inspector.outline",
                                           "view.inspector.links", "view.inspector.history"};
constexpr std::array kEditingStyleRows{"format.style.paragraph",     "format.style.heading1",
                                       "format.style.heading2",      "format.style.heading3",
                                       "format.style.bulleted_list", "format.style.numbered_list",
                                       "format.style.quote",         "format.style.callout",
                                       "format.style.code_block",    "format.style.todo_list"};
// Rows beyond these lists that act on the build's selection.
constexpr std::array kEditingSelectionRows{"edit.cut",
                                           "edit.copy",
                                           "edit.paste",
                                           "block.menu",
                                           "block.moveUp",
                                           "block.moveDown",
                                           "block.toggleTask",
                                           "block.extractSelection",
                                           "link.openAtCursor",
                                           "link.previewAtCursor",
                                           "link.openInSecondView"};

// Compares text, not addresses: each pointer is turned into a string_view for the comparison, so
// an id that was built at run time still matches a literal with the same characters.
bool editingRowListed(std::span<const char* const> rows, std::string_view id) {
  return std::find(rows.begin(), rows.end(), id) != rows.end();
}

}  // namespace

// The map's keys are string_views and copy no characters. The ids put in here are string literals,
// which live as long as the program; an id from a temporary string would leave a dangling key. An
// id that is already in the map keeps its earlier condition, because emplace does not overwrite.
void addEditingConditions(std::unordered_map<std::string_view, RowCondition>& own) {
  // The rows built from one list share their list's condition.
  const std::pair<std::span<const char* const>, RowCondition> families[] = {
      {kEditingMarkRows, shared::selectionWritable},   {kEditingStyleRows, shared::selectionWritable},
      {kEditingInsertRows, shared::selectionWritable}, {kEditingTableRows, shared::tableAtSelection},
      {kEditingPanelRows, shared::vaultOpen},          {kEditingInspectorRows, shared::documentShown}};
  // Each id becomes an entry of its own with a copy of the list's condition: "format.bold" and
  // "format.italic" both end up with selectionWritable, "table.rowAbove" with tableAtSelection.
  for (const auto& [rows, condition] : families)
    for (const char* id : rows)
      own.emplace(id, condition);
  // Rows whose condition is not shared by a whole list. Some of them, such as "edit.cut" and
  // "block.moveUp", also stand in kEditingSelectionRows; that list gives them no condition, so
  // without their line here they would get none from this function.
  const std::pair<std::string_view, RowCondition> single[] = {
      {"view.openSecond", shared::vaultIdle},
      {"edit.undo", [](const CommandSnapshot& s) { return editingUndoStepWaits(s, false); }},
      {"edit.redo", [](const CommandSnapshot& s) { return editingUndoStepWaits(s, true); }},
      {"edit.cut", shared::clipboardWrites},
      {"edit.copy", shared::clipboardReads},
      {"edit.paste", shared::clipboardWrites},
      {"attachment.add", shared::documentAttachable},
      {"image.insert", shared::documentAttachable},
      {"person.create", shared::vaultWritable},
      {"project.create", shared::vaultWritable},
      {"topic.create", shared::vaultWritable},
      {"term.create", shared::vaultWritable},
      {"task.createInbox", shared::vaultWritable},
      {"document.rename", shared::documentWritable},
      {"document.assign", shared::documentWritable},
      {"document.insertPlaceholder", shared::documentWritable},
      {"view.toggleDocumentList", shared::vaultOpen},
      {"view.revealInList", shared::documentShown},
      {"view.toggleDoneTasks",
       [](const CommandSnapshot& s) {
         // Tests whether there is an answer, not what it is: true (folded) and false (unfolded)
         // both enable the row, as either can be toggled. Only an empty result, or no session,
         // disables it.
         return s.session() && s.host().doneTasksFolded(s.acting()).has_value();
       }},
      {"view.toggleNavigation", shared::vaultOpen},
      {"view.toggleInspector", shared::documentShown},
      {"view.closeSecond", [](const CommandSnapshot& s) { return s.host().secondViewShown(); }},
      {"link.openInSecondView", shared::selectionPresent},
      {"person.merge", shared::vaultWritable},
      {"document.supersede", shared::documentWritable},
      {"document.unsupersede", shared::documentWritable},
      {"navigation.quickOpen", shared::vaultOpen},
      {"search.global", shared::vaultOpen},
      {"navigation.nextHeading", shared::editorShown},
      {"navigation.previousHeading", shared::editorShown},
      {"search.inDocument", shared::editorShown},
      {"search.replaceInDocument", shared::documentWritable},
      {"link.insert", shared::selectionWritable},
      {"term.expandAlias", shared::selectionWritable},
      {"link.openAtCursor", shared::selectionPresent},
      {"link.previewAtCursor", referenceStartsAtSelection},
      {"block.menu", shared::selectionWritable},
      {"term.openAtCursor", shared::selectionPresent},
      {"link.copyBlock",
       [](const CommandSnapshot& s) { return s.vaultOpen() && shared::selectionPresent(s); }},
      {"block.moveUp", shared::caretWritable},
      {"block.moveDown", shared::caretWritable},
      {"block.toggleTask", shared::selectionWritable},
      {"block.extractSelection", shared::selectionWritable},
  };
  for (const auto& [id, condition] : single)
    own.emplace(id, condition);
}

// True for the ids of five lists, whose rows work on the selection. Everything else is false,
// including rows that have a selection condition but stand in no list: "link.insertEmbed" gives
// true, "link.insert" gives false. A condition in addEditingConditions therefore does not affect
// the answer here.
bool selectsAgainFirst(std::string_view id) {
  return editingRowListed(kEditingMarkRows, id) || editingRowListed(kEditingStyleRows, id) ||
         editingRowListed(kEditingInsertRows, id) || editingRowListed(kEditingTableRows, id) ||
         editingRowListed(kEditingSelectionRows, id);
}

// Gives a label only to the few rows handled here; nullopt means that this function has no wording
// of its own for the row. The done-tasks label is translated, while the second view's labels are
// returned unchanged.
std::optional<std::string> editingRowLabel(std::string_view id, const CommandSnapshot& snapshot) {
  // The id is compared first, so the host is asked about folding for this row alone. False and an
  // empty result both differ from optional(true) and run through to the nullopt at the end, which
  // leaves the unfolding label to the folded state.
  if (id == "view.toggleDoneTasks" &&
      snapshot.host().doneTasksFolded(snapshot.acting()) == std::optional(true))
    return l10n::tr("Erledigte Aufgaben ausklappen");
  // The second view's labels are shown as written in every language.
  constexpr std::pair<std::string_view, std::string_view> kUntranslated[] = {
      {"view.openSecond", "Dokument in zweiter Ansicht öffnen…"},
      {"view.closeSecond", "Zweite Ansicht schließen"},
      {"link.openInSecondView", "Verweis am Cursor in zweiter Ansicht öffnen"}};
  for (const auto& [row, label] : kUntranslated)
    if (id == row) return std::string(label);
  return std::nullopt;
}

}  // namespace qavro::home::command_rows
