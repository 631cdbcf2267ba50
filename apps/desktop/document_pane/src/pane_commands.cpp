// The pane's editor commands: the "/" menu's entries, the table commands,
// the due date of the task at the caret and the editor's context menu.

#include <QApplication>
#include <QTimer>

#include "desktop_device/shortcut_registry.h"
#include "desktop_document_pane/document_pane.h"
#include "desktop_document_pane/editor_commands.h"
#include "desktop_documents/task_field_commands.h"
#include "desktop_home/home_screen.h"
#include "desktop_i18n/l10n.h"
#include "desktop_i18n/meeting_time.h"
#include "desktop_ui/desktop_fields.h"
#include "desktop_ui/menu.h"
#include "vardle_editor_core/task_commands.h"
#include "vardle_editor_ui/block_editor_view.h"

namespace qavro::pane {

using vardle::editor::DocPosition;
using vardle::editor::DocSelection;
using vardle::editor::EditorController;

// Commands ask this when they run, and the due date asks again after its picker returns, because
// the answer can change while a picker is open.
bool DocumentPane::mayEdit() const { return writable() && !home_.busy(); }

// Does nothing without an editor, so callers need no test of their own.
void DocumentPane::focusEditor() {
  if (editor_) editor_->setFocus(Qt::OtherFocusReason);
}

// The fourteen block entries, then the window's commands available now
// (the table and task commands among them).
std::vector<SlashItem> DocumentPane::slashItems(EditorController& control) {
  // "Referenzkarte" opens the reference dialog that inserts a reference
  // card, once the menu has closed and given the focus back to the editor.
  auto insertReferenceCard = [this] {
    // The pane is the timer's context, so the call is dropped if the pane is destroyed first.
    QTimer::singleShot(0, this, [this] {
      if (services_->runActing) services_->runActing("link.insertEmbed", acting());
    });
  };
  std::vector<SlashItem> items = blockTypeSlashItems(control, BlockSlashHooks{
                                                                  .mayEdit = [this] { return mayEdit(); },
                                                                  .insertReferenceBlock = insertReferenceCard,
                                                                  .focusEditor = [this] { focusEditor(); },
                                                              });
  if (services_->slashCommands)
    for (SlashItem& item : services_->slashCommands(acting()))
      items.push_back(std::move(item));
  return items;
}

// The result tells whether the command belongs to the pane, not whether it changed anything. A
// table command without a selection, for instance, returns true and has no effect, which keeps the
// context menu from passing it on to the window. Only an id unknown to every step returns false.
bool DocumentPane::runEditorCommand(const std::string& commandId) {
  if (runTaskFieldCommand(commandId)) return true;
  if (commandId == kSetDueCommand) {
    setSelectedTaskDue();
    return true;
  }
  if (commandId == "task.toggleComplete") {
    toggleSelectedTaskCompletion();
    return true;
  }
  if (commandId == "block.toggleTask") {
    toggleSelectedTask();
    return true;
  }
  if (std::find(taskCommandIds().begin(), taskCommandIds().end(), commandId) != taskCommandIds().end()) {
    EditorController* control = controller();
    // The task is looked up from the caret when the command runs and then passed on by id, so the
    // called methods do not depend on the caret.
    const std::optional<std::string> task = control ? taskAtCaret(control->engine()) : std::nullopt;
    if (!task || !mayEdit()) return true;
    if (commandId == "task.addChild") addInlineSubtask(*task);
    if (commandId == "task.completeWithChildren") completeTaskAndChildren(*task);
    if (commandId == "task.setRecurrence") editInlineTaskRecurrence(*task);
    if (commandId == "task.addReminder") addInlineTaskReminder(*task);
    return true;
  }
  // Table commands are looked up last, so a missing entry here means that no step knows the id.
  const TableCommand* command = tableCommand(commandId);
  if (!command) return false;
  EditorController* control = controller();
  if (!control || !mayEdit()) return true;
  const auto selection = control->engine().selection();
  if (!selection) return true;
  control->select(*selection);
  control->run(command->edit);
  focusEditor();
  return true;
}

// Recurrence and reminders take the block id directly. Due works through the caret instead, so the
// caret is first placed at the start of the block; without that, setSelectedTaskDue would change
// the task the caret happened to be in. Other fields are ignored.
void DocumentPane::taskField(const std::string& blockId, vardle::editor::TaskField field) {
  if (field == vardle::editor::TaskField::recurrence) return editInlineTaskRecurrence(blockId);
  if (field == vardle::editor::TaskField::reminders) return addInlineTaskReminder(blockId);
  if (field != vardle::editor::TaskField::due) return;
  if (EditorController* control = controller())
    control->select(DocSelection::collapsed(DocPosition{blockId, 0}));
  setSelectedTaskDue();
}

// The zone of a due date set on a task without one (newDueZoneFrom).
std::string DocumentPane::newDueZone() const {
  // Gathers the candidates and leaves missing ones empty; newDueZoneFrom chooses among them. The
  // meeting's zone is read from the session's draft, so a zone just changed there already counts.
  std::optional<std::string> meeting;
  if (isMeeting() && session_->draftMeeting && session_->draftMeeting->isObject())
    if (const vardle::Json* when = session_->draftMeeting->find("when")) meeting = dueZoneOf(*when);
  std::optional<std::string> workspace;
  if (const std::shared_ptr<const state::VaultContents> open = home_.contents(); open)
    workspace = open->workspaceTimeZone;
  return newDueZoneFrom(meeting, workspace, services_->systemZone ? services_->systemZone() : std::nullopt);
}

// Reads the task at the caret, opens a date picker and applies the choice in a callback. The
// callback works with the captured task id, so moving the caret while the picker is open does not
// redirect the date to another task.
void DocumentPane::setSelectedTaskDue() {
  EditorController* control = controller();
  if (!control || !mayEdit()) return;
  const std::optional<std::string> taskId = taskAtCaret(control->engine());
  if (!taskId) return;
  // Read once before the picker opens; it supplies both the date shown first and the zone to keep.
  const vardle::Json due = vardle::editor::taskOf(control->engine().document(), *taskId)->get("due");
  auto picked = [this, control, session = session_, taskId = *taskId,
                 zone = dueZoneOf(due)](std::optional<QDate> date) {
    // The picker may answer much later. A cancelled choice, another session, a replaced controller
    // or lost edit permission ends the change silently, since the captured task belongs to the
    // earlier editor.
    if (!date || session_ != session || controller() != control || !mayEdit()) return;
    // The task can be deleted or detached while the picker is open. Both tests are needed, because
    // a block may still be found by id without being part of the document's tree.
    if (!vardle::editor::taskOf(control->engine().document(), taskId) ||
        !control->engine().document().isInTree(taskId)) {
      if (services_->error) services_->error(l10n::tr(kTaskGone));
      return;
    }
    try {
      // A task that already has a due zone keeps it, and only others get a new one. The lookup
      // sits inside the try, so its failure is reported like a failed edit.
      const std::string chosenZone = zone ? *zone : newDueZone();
      control->run([&](vardle::editor::EditorEngine& engine) {
        return documents::AppTaskCommands::setTaskDueDate(engine, taskId, calendarDayOf(*date), chosenZone);
      });
      focusEditor();
    } catch (...) {
      if (services_->error)
        services_->error(l10n::tr(kDueFailed, {home_.describeError(std::current_exception())}));
    }
  };
  // The picker is anchored to the editor if there is one, else to the pane. A pickDate service,
  // when set, replaces the standard picker and gets the same arguments.
  QWidget* place = editor_ ? static_cast<QWidget*>(editor_.data()) : this;
  if (services_->pickDate)
    services_->pickDate(place, dueDateOf(due), std::move(picked));
  else
    ui::pickDesktopDate(place, dueDateOf(due), std::move(picked));
}

// The window's own key for the entry's command, else the entry's Ctrl key,
// as this platform writes keys in the interface language ("Strg+X",
// "Ctrl+X").
std::string DocumentPane::shortcutHint(const ContextEntry& entry) const {
  // A key of 0 means no hint at all, even if the window has a shortcut for the command.
  if (entry.key == 0) return {};
  const std::string shown = home_.shortcutLabel(entry.id);
  if (!shown.empty()) return shown;
  return device::KeyCombo{.key = static_cast<device::LogicalKeyId>(entry.key), .primary = true}.label(false);
}

// Builds the menu from the entries that can be served right now, tidies the dividers and runs the
// chosen command later in a callback.
void DocumentPane::showEditorContextMenu(QPoint globalPosition) {
  EditorController* control = controller();
  if (!control || !editor_) return;
  const bool inTable = caretInTable(control->engine());
  ui::MMenuEntries entries;
  for (const ContextEntry& entry : editorContextEntries(mayEdit(), inTable)) {
    // An entry appears if it is a table command or the window reports it as available.
    const bool served = tableCommand(entry.id) || (services_->available && services_->available(entry.id));
    if (entry.divider()) {
      // Entries can drop out between two dividers, so one is added only after a real item. The
      // sequence A, divider, unserved B, divider, C becomes A, divider, C.
      if (!entries.empty() && !std::holds_alternative<ui::MMenuDivider>(entries.back()))
        entries.emplace_back(ui::MMenuDivider{});
    } else if (served) {
      entries.emplace_back(ui::MMenuItem{.value = QString::fromStdString(entry.id),
                                         .label = QString::fromStdString(l10n::tr(entry.label)),
                                         .detail = QString::fromStdString(shortcutHint(entry)),
                                         .key = "editor-menu-" + QString::fromStdString(entry.id)});
    }
  }
  // If everything after the last divider dropped out, that divider is still at the end and is
  // removed here.
  if (!entries.empty() && std::holds_alternative<ui::MMenuDivider>(entries.back())) entries.pop_back();
  if (entries.empty()) return;
  QWidget* window = editor_->window();
  // The menu is placed in window coordinates, with a one-pixel rectangle at the click point as its
  // anchor.
  const QPoint at = window->mapFromGlobal(globalPosition);
  ui::showMMenu(editor_, QRect(at, QSize(1, 1)), std::move(entries), {},
                [this, alive = QPointer<DocumentPane>(this), session = session_](const QVariant& value) {
                  // The choice arrives after this method has returned. `alive` must be tested
                  // before session_ and home_, because those are members of a pane that may be
                  // gone by then. A different session means the menu was opened for another
                  // document.
                  if (!value.isValid() || !alive || session_ != session) return;
                  if (!home_.mounted() || home_.disposed()) return;
                  const std::string id = value.toString().toStdString();
                  if (runEditorCommand(id)) return;
                  // The command acts on this pane's document, also in the second view.
                  if (services_->runActing)
                    services_->runActing(id, acting());
                  else if (services_->run)
                    services_->run(id);
                });
}

}  // namespace qavro::pane
