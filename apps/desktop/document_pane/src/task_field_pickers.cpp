// The palette's task field commands: a picker over the statuses,
// priorities, people or reminders of the task at the caret, then the inline
// edit of that field.

#include <QPointer>
#include <algorithm>

#include "desktop_document_pane/document_pane.h"
#include "desktop_document_pane/editor_commands.h"
#include "desktop_document_pane/task_pill_line.h"
#include "desktop_home/home_screen.h"
#include "desktop_home/pick_one.h"
#include "desktop_i18n/l10n.h"
#include "desktop_tasks/task_labels.h"
#include "vardle_editor_core/task_commands.h"
#include "vardle_editor_ui/block_editor_view.h"

namespace qavro::pane {

using vardle::editor::EditorController;
using vardle::editor::EditorEngine;

namespace {

constexpr char kSelectedStatusFailed[] = "Aufgabenstatus konnte nicht geändert werden: {0}";

// A fixed picker row: `label` is the source text handed to l10n::tr, `value` is what the edit
// receives, untranslated.
struct TaskFieldChoice {
  const char* label;
  const char* value;
};

constexpr TaskFieldChoice kTaskFieldPriorities[] = {
    {"Keine", "none"}, {"Niedrig", "low"}, {"Normal", "normal"}, {"Hoch", "high"}};

// Turns a fixed choice table into picker rows; N is deduced from the array, so a longer table
// needs no change here. Labels are translated on each call, since the constexpr table can hold
// nothing but the source text.
template <std::size_t N>
std::vector<home::PickItem<std::string>> taskFieldItems(const TaskFieldChoice (&choices)[N]) {
  std::vector<home::PickItem<std::string>> items;
  for (const TaskFieldChoice& choice : choices)
    items.push_back({QString(), QString::fromStdString(l10n::tr(choice.label)), choice.value});
  return items;
}

QString taskFieldText(const std::string& text) { return QString::fromStdString(text); }

// Rows follow the order of tasks::kTaskStatuses, and the raw status travels as the value beside
// its label.
std::vector<home::PickItem<std::string>> taskStatusItems() {
  std::vector<home::PickItem<std::string>> items;
  for (std::string_view status : tasks::kTaskStatuses)
    items.push_back({QString(), taskFieldText(tasks::taskStatusLabel(status)), std::string(status)});
  return items;
}

}  // namespace

// runTaskFieldCommand checks an id against this list. An id added here without a branch there
// would be taken as handled and do nothing.
const std::vector<const char*>& taskFieldCommandIds() {
  static const std::vector<const char*> ids{"task.setStatus", "task.setPriority", "task.assign",
                                            "task.removeDue", "task.removeReminder"};
  return ids;
}

// One picker over `items`; the chosen value goes to `apply` while the same
// editor of the same document is still open and may be written.
void DocumentPane::pickForTask(const std::string& title, std::vector<home::PickItem<std::string>> items,
                               std::function<void(DocumentPane&, const std::string&)> apply) {
  // The pick is answered later, when this pane may be gone, so the callback holds a QPointer
  // instead of `this`.
  QPointer<DocumentPane> self(this);
  // Records the home screen's state and the session as the picker opens; continues() compares both
  // when the answer comes.
  const Continuation guard{home_.guard(acting()), session_};
  const auto picked = home::pickValue<std::string>(this, taskFieldText(title), std::move(items));
  picked.whenReady([self, guard, picked, apply = std::move(apply)] {
    // `self` is tested first because continues() is a member call, and failure() comes before
    // get(). An empty result means nothing was picked, so no edit runs.
    if (!self || !self->continues(guard) || picked.failure() || !picked.get()) return;
    apply(*self, *picked.get());
  });
}

// The result says whether the id belongs to this group, not whether an edit ran: a known id
// returns true even when the pane is read-only or no task is found.
bool DocumentPane::runTaskFieldCommand(const std::string& commandId) {
  if (std::find(taskFieldCommandIds().begin(), taskFieldCommandIds().end(), commandId) ==
      taskFieldCommandIds().end())
    return false;
  EditorController* control = controller();
  if (!control || !mayEdit()) return true;
  const std::optional<std::string> caret = taskAtCaret(control->engine());
  if (commandId == "task.setStatus") {
    // Two or more selected tasks take the status together. With fewer, the caret's task wins over
    // a single selected one: caret in A with B selected changes A, and B is used when the caret is
    // in no task.
    std::vector<std::string> selected = vardle::editor::selectedTaskIds(control->engine());
    if (selected.size() >= 2) {
      pickForTask(l10n::tr("Status"), taskStatusItems(),
                  [selected](DocumentPane& pane, const std::string& status) {
                    pane.setSelectedTasksStatus(selected, status);
                  });
      return true;
    }
    const std::optional<std::string> task = caret              ? caret
                                            : selected.empty() ? std::nullopt
                                                               : std::optional(selected.front());
    if (!task) return true;
    pickForTask(l10n::tr("Status"), taskStatusItems(),
                [task = *task](DocumentPane& pane, const std::string& status) {
                  pane.setInlineTaskStatus(task, status);
                });
    return true;
  }
  // From here on the commands act on the caret's task alone; a selection is not considered.
  if (!caret) return true;
  const std::string taskId = *caret;
  const TaskModel model(taskAccessoryFor(taskId));
  if (commandId == "task.setPriority") {
    pickForTask(l10n::tr("Priorität"), taskFieldItems(kTaskFieldPriorities),
                [taskId](DocumentPane& pane, const std::string& priority) {
                  pane.setInlineTaskPriority(taskId, priority);
                });
  } else if (commandId == "task.assign") {
    std::vector<home::PickItem<std::string>> items;
    if (services_->people)
      for (const PersonChoice& person : services_->people()) {
        // People already assigned stay in the list and are told apart by the mark in front of
        // their name.
        const auto& assigned = model.assigneeIds();
        const bool in = std::find(assigned.begin(), assigned.end(), person.id) != assigned.end();
        items.push_back(
            {in ? taskFieldText(l10n::tr("zuständig")) : QString(), taskFieldText(person.name), person.id});
      }
    if (items.empty()) return true;
    // The model is copied into the callback, because the local one is gone by the time a person is
    // picked.
    pickForTask(l10n::tr("Zuständig"), std::move(items),
                [taskId, after = model](DocumentPane& pane, const std::string& personId) {
                  pane.setInlineTaskAssignees(taskId, after.assigneesAfter(personId));
                });
  } else if (commandId == "task.removeDue") {
    if (model.due().isNull()) return true;
    // No date means remove; the due's own zone, if it has one, is passed along so that
    // setInlineTaskDueDate need not look for another.
    setInlineTaskDueDate(taskId, std::nullopt, dueZoneOf(model.due()));
  } else if (commandId == "task.removeReminder") {
    std::vector<home::PickItem<std::string>> items;
    for (const vardle::Json& reminder : model.reminders()) {
      // Removal works by id, so a reminder without a string id is not offered; if none is left, no
      // picker opens.
      const vardle::Json* id = reminder.find("id");
      if (id && id->isString())
        items.push_back({QString(), taskFieldText(model.reminderLabel(reminder)), id->asString()});
    }
    if (items.empty()) return true;
    pickForTask(l10n::tr("Erinnerung entfernen"), std::move(items),
                [taskId](DocumentPane& pane, const std::string& reminderId) {
                  pane.removeInlineTaskReminder(taskId, reminderId);
                });
  }
  return true;
}

// Several selected tasks take the status in one editor transaction.
void DocumentPane::setSelectedTasksStatus(const std::vector<std::string>& taskIds,
                                          const std::string& status) {
  EditorController* control = controller();
  if (!control || !mayEdit()) return;
  // Without an editor view there is no source for the next occurrence, and the command gets null.
  const vardle::editor::NextOccurrence next = editor_ ? editor_->delegate().nextOccurrence : nullptr;
  try {
    control->run(
        [&](EditorEngine& engine) { return vardle::editor::setTasksStatus(engine, taskIds, status, next); });
  } catch (...) {
    report(l10n::tr(kSelectedStatusFailed, {home_.describeError(std::current_exception())}));
  }
}

}  // namespace qavro::pane
