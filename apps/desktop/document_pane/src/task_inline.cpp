// The pill line under each task block and the inline task edits it runs.

#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <chrono>

#include "desktop_document_pane/document_pane.h"
#include "desktop_document_pane/editor_commands.h"
#include "desktop_document_pane/task_recurrence_edit.h"
#include "desktop_documents/document_editor.h"
#include "desktop_documents/task_field_commands.h"
#include "desktop_home/home_screen.h"
#include "desktop_i18n/l10n.h"
#include "desktop_i18n/meeting_time.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/desktop_fields.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/texts.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/utf16.h"
#include "vardle_editor_core/queries.h"
#include "vardle_editor_core/task_commands.h"
#include "vardle_editor_ui/block_editor_view.h"

namespace qavro::pane {

using vardle::Json;
using vardle::editor::EditorController;
using vardle::editor::EditorEngine;
namespace chrono = std::chrono;
namespace task_cmd = vardle::editor;

namespace {

// Messages with {0} take the described exception; kChildrenFailed, kSubtaskFailed and
// kRecurrenceFailed have no slot, so their callers show no cause.
constexpr char kTaskGoneHere[] = "Aufgabe ist nicht mehr im Dokument vorhanden.";
constexpr char kStatusFailed[] = "Aufgabenstatus konnte nicht geändert werden: {0}";
constexpr char kPriorityFailed[] = "Priorität konnte nicht geändert werden: {0}";
constexpr char kAssigneesFailed[] = "Zuständigkeit konnte nicht geändert werden: {0}";
constexpr char kParentGone[] = "Elternaufgabe ist nicht mehr verfügbar.";
constexpr char kChildrenFailed[] = "Unteraufgaben konnten nicht erledigt werden.";
constexpr char kSubtaskFailed[] = "Unteraufgabe konnte nicht erstellt werden.";
constexpr char kReminderFailed[] = "Erinnerung konnte nicht hinzugefügt werden: {0}";
constexpr char kReminderRemoveFailed[] = "Erinnerung konnte nicht entfernt werden: {0}";
constexpr char kRecurrenceFailed[] = "Wiederholung konnte nicht gespeichert werden.";
constexpr char kReminderClosed[] = "Erinnerungen können nur für offene Aufgaben gesetzt werden.";
constexpr char kRecurrenceClosed[] = "Wiederholung lässt sich nur für offene Aufgaben ändern.";
constexpr char kInstantNoRecurrence[] =
    "Zeitgenaue Fälligkeiten können hier nicht kalendarisch wiederholt werden.";
constexpr char kNoTextBlock[] = "Bitte den Cursor in einen Absatz oder eine Aufgabe setzen.";
constexpr char kToggleFailed[] = "Aufgabe konnte nicht umgewandelt werden: {0}";
constexpr char kNoSystemNotices[] =
    "Systemhinweise sind nicht verfügbar; Erinnerungen erscheinen bei laufender App.";

// Cancelled counts as closed just like done; a missing or non-string status counts as open.
bool closedTask(const vardle::JsonObject& task) {
  const Json& status = task.get("status");
  return status.isString() && (status.asString() == "done" || status.asString() == "cancelled");
}

// Empty both for a value that is not text and for text that readDate rejects, so callers can fall
// through to their next source.
std::optional<chrono::year_month_day> dayFromText(const Json& text) {
  if (!text.isString()) return std::nullopt;
  return vardle::iso8601::readDate(text.asString());
}

// The month and day types of std::chrono convert to unsigned, hence the double casts.
QDate qdateFrom(chrono::year_month_day day) {
  return QDate(static_cast<int>(day.year()), static_cast<int>(static_cast<unsigned>(day.month())),
               static_cast<int>(static_cast<unsigned>(day.day())));
}

}  // namespace

// Run after a dialog or picker answers, to see that the edit still belongs to what was open when
// it was asked for. The plain test of `session_` matters: with the old session gone, lock() gives
// null, and a null `session_` would otherwise compare equal. Once this is true, callers use
// controller() without a null check.
bool DocumentPane::continues(const Continuation& after) {
  return home_.stillCurrent(after.home, acting()) && session_ && session_ == after.session.lock() &&
         controller() && mayEdit();
}

// Without an error service the message is dropped.
void DocumentPane::report(const std::string& message) const {
  if (services_->error) services_->error(message);
}

// Looks up the task as it stands now; empty without a controller, when the block is not in the
// tree, or when taskOf finds no task. It does not ask mayEdit(), which callers have to check
// themselves.
std::optional<vardle::JsonObject> DocumentPane::editableTask(const std::string& taskId) const {
  EditorController* control = controller();
  if (!control) return std::nullopt;
  const auto& document = control->engine().document();
  if (!document.isInTree(taskId)) return std::nullopt;
  return task_cmd::taskOf(document, taskId);
}

// The shared path for single-task edits: check that the task is still there, run the transaction,
// turn an exception into a message. `gone` is shown as it is, while `failed` needs a {0} for the
// cause. True means run() returned without throwing; a missing controller gives false with no
// message.
bool DocumentPane::runTaskEdit(const std::string& taskId,
                               const std::function<vardle::editor::TransactionPtr(EditorEngine&)>& edit,
                               const char* gone, const char* failed) {
  EditorController* control = controller();
  if (!control) return false;
  if (!editableTask(taskId)) {
    report(l10n::tr(gone));
    return false;
  }
  try {
    control->run(edit);
    return true;
  } catch (...) {
    const std::string described = home_.describeError(std::current_exception());
    report(l10n::tr(failed, {described}));
    return false;
  }
}

// The rule's zone goes before the due's, so a task with a rule in Europe/Berlin and a due in UTC
// gives Europe/Berlin. The workspace zone comes next, and UTC is the last resort.
std::string DocumentPane::taskZone(const vardle::JsonObject& task) const {
  if (const auto zone = dueZoneOf(task.get("recurrence"))) return *zone;
  if (const auto zone = dueZoneOf(task.get("due"))) return *zone;
  const std::string workspace = home_.workspaceTimeZone();
  return workspace.empty() ? std::string("UTC") : workspace;
}

// --- The pill line

TaskAccessory DocumentPane::taskAccessoryFor(const std::string& taskId) {
  TaskAccessory accessory;
  accessory.taskId = taskId;
  accessory.readOnly = !mayEdit();
  QPointer<DocumentPane> self(this);
  // Every edit acts on this pane, as long as it exists.
  auto bound = [self](auto action) {
    // The wrapped action gets the pane as its first argument and whatever the caller passed after
    // it; once the pane is gone the call does nothing.
    return [self, action](auto&&... arguments) {
      if (self) action(*self, std::forward<decltype(arguments)>(arguments)...);
    };
  };
  accessory.onStatus = bound(
      [taskId](DocumentPane& pane, const std::string& status) { pane.setInlineTaskStatus(taskId, status); });
  accessory.onPriority = bound([taskId](DocumentPane& pane, const std::string& priority) {
    pane.setInlineTaskPriority(taskId, priority);
  });
  accessory.onAssignees = bound([taskId](DocumentPane& pane, std::vector<std::string> ids) {
    pane.setInlineTaskAssignees(taskId, std::move(ids));
  });
  accessory.onAddSubtask = bound([taskId](DocumentPane& pane) { pane.addInlineSubtask(taskId); });
  accessory.onCompleteAll = bound([taskId](DocumentPane& pane) { pane.completeTaskAndChildren(taskId); });
  accessory.onRecurrence = bound([taskId](DocumentPane& pane) { pane.editInlineTaskRecurrence(taskId); });
  accessory.onAddReminder = bound([taskId](DocumentPane& pane) { pane.addInlineTaskReminder(taskId); });
  accessory.onRemoveReminder = bound([taskId](DocumentPane& pane, const std::string& reminderId) {
    pane.removeInlineTaskReminder(taskId, reminderId);
  });
  accessory.returnFocus = bound([](DocumentPane& pane) { pane.focusEditor(); });
  // This and personName give a value back, so they test `self` themselves: no pane or no people
  // service yields an empty list here and no name there.
  accessory.peopleNames = [self] {
    std::vector<std::pair<std::string, std::string>> names;
    if (self && self->services_->people)
      for (const PersonChoice& person : self->services_->people())
        names.emplace_back(person.id, person.name);
    return names;
  };
  accessory.personName = [self](const std::string& personId) -> std::optional<std::string> {
    if (!self || !self->services_->people) return std::nullopt;
    for (const PersonChoice& person : self->services_->people())
      if (person.id == personId) return person.name;
    return std::nullopt;
  };

  // From here the accessory is filled with data as of now. If the task is not found it keeps its
  // default fields, though the callbacks are set all the same.
  EditorController* control = controller();
  const std::optional<vardle::JsonObject> task =
      control ? task_cmd::taskOf(control->engine().document(), taskId) : std::nullopt;
  if (task) {
    accessory.task = *task;
    const auto& document = control->engine().document();
    accessory.openSubtasks = static_cast<int>(task_cmd::openTaskDescendants(document, taskId).size());
    // Counts direct children that are not tasks: two paragraphs and a task give 2. Deeper blocks
    // are not counted.
    if (const auto* block = document.maybeBlock(taskId))
      for (const std::string& child : block->children())
        if (const auto* childBlock = document.maybeBlock(child); childBlock && childBlock->type() != "task")
          ++accessory.resultBlocks;
  }
  // Left unset without the service or a session. It copies the service function and the document
  // id, so unlike the edits above it does not need the pane.
  if (services_->fileTaskResult && session_)
    accessory.onExtractResult = [file = services_->fileTaskResult, documentId = session_->id(), taskId] {
      file(documentId, taskId);
    };
  // Has to follow the filling of accessory.task, where the zone is read from. Picking a new date
  // then hands this zone back, so a due keeps the zone it had.
  const std::optional<std::string> zone = dueZoneOf(accessory.task.get("due"));
  accessory.onDue = bound([taskId, zone](DocumentPane& pane, std::optional<std::string> date) {
    pane.setInlineTaskDueDate(taskId, std::move(date), zone);
  });
  return accessory;
}

// Builds the line under one block, as a child widget of `parent`. The line gets functions instead
// of data, so each call to `source` reads the task afresh, and none of the three functions holds a
// bare pointer to this pane.
QWidget* DocumentPane::taskAccessory(QWidget* parent, const vardle::editor::Block& block) {
  QPointer<DocumentPane> self(this);
  auto source = [self, id = block.id()] {
    // After the pane is gone the line gets an accessory with just the id, marked read-only.
    if (self) return self->taskAccessoryFor(id);
    TaskAccessory empty;
    empty.taskId = id;
    empty.readOnly = true;
    return empty;
  };
  auto pick = [self](QWidget* place, std::optional<std::string> initial,
                     std::function<void(std::optional<std::string>)> done) {
    if (!self) return;
    std::optional<QDate> start;
    // An initial text that is no date opens the picker without a start day.
    if (initial)
      if (const auto day = vardle::iso8601::readDate(*initial)) start = qdateFrom(*day);
    auto answer = [done](std::optional<QDate> date) {
      if (!date) return done(std::nullopt);
      done(vardle::iso8601::writeDate(calendarDayOf(*date)));
    };
    // A picker supplied by the services takes the place of the built-in one; the dialogs for
    // children, subtasks, reminders and recurrence below follow the same pattern.
    if (self->services_->pickDate)
      self->services_->pickDate(place, start, std::move(answer));
    else
      ui::pickDesktopDate(place, start, std::move(answer));
  };
  auto now = [clock = services_->clock] { return clock->wallNow(); };
  return new TaskPillLine(std::move(source), std::move(now), std::move(pick), parent);
}

void DocumentPane::refreshTaskLines() {
  if (!editor_) return;
  // Finds the pill lines that sit directly on the viewport; nested widgets are not searched.
  for (TaskPillLine* line : editor_->viewport()->findChildren<TaskPillLine*>(Qt::FindDirectChildrenOnly))
    line->refresh();
}

// --- Status, priority, due date, assignees

void DocumentPane::setInlineTaskStatus(const std::string& taskId, const std::string& status) {
  if (!controller() || !mayEdit()) return;
  // Taken before the edit, so that the reported time includes it.
  const vardle::worker::TimePoint started = services_->clock->now();
  const vardle::editor::NextOccurrence next = editor_ ? editor_->delegate().nextOccurrence : nullptr;
  const bool ran = runTaskEdit(
      taskId, [&](EditorEngine& engine) { return task_cmd::setTaskStatus(engine, taskId, status, next); },
      kTaskGone, kStatusFailed);
  if (!ran || !services_->statusChangeTimed) return;
  // The repaint is requested first, then a zero timer fires once control is back in the event
  // loop, so the reported time covers more than the edit call. With `this` as its context the
  // timer is dropped if the pane is destroyed.
  if (editor_) editor_->viewport()->update();
  QTimer::singleShot(0, this, [this, started] {
    services_->statusChangeTimed(
        chrono::duration_cast<chrono::microseconds>(services_->clock->now() - started));
  });
}

// The value is passed on as given, without a check here; anything the command throws is reported
// by runTaskEdit.
void DocumentPane::setInlineTaskPriority(const std::string& taskId, const std::string& priority) {
  if (!controller() || !mayEdit()) return;
  runTaskEdit(
      taskId,
      [&](EditorEngine& engine) {
        return documents::AppTaskCommands::setTaskPriority(engine, taskId, priority);
      },
      kTaskGone, kPriorityFailed);
}

// A due without a zone of its own takes the meeting's zone in a meeting,
// then the workspace zone, then the device's: the same rule as the task
// list, so a date set anywhere is the same day.
void DocumentPane::setInlineTaskDueDate(const std::string& taskId, std::optional<std::string> date,
                                        std::optional<std::string> zone) {
  if (!controller() || !mayEdit()) return;
  std::optional<chrono::year_month_day> day;
  // No date leaves `day` empty, which removes the due; text that cannot be read stops here, before
  // any edit.
  if (date) {
    day = vardle::iso8601::readDateFields(*date);
    if (!day) return report(l10n::tr(kDueFailed, {std::string(documents::kInvalidDeadline)}));
  }
  // An empty zone counts like a missing one. newDueZone() is asked in that case alone, so an
  // existing zone is kept.
  std::string chosen = zone.value_or("");
  if (chosen.empty()) chosen = newDueZone();
  // The zone lookup sits inside the edit so that what it throws reaches runTaskEdit and becomes
  // kDueFailed. It is skipped when the due is being removed, as no day has to be placed in the
  // zone then.
  runTaskEdit(
      taskId,
      [&](EditorEngine& engine) {
        if (day) i18n::meetingLocation(chosen);  // an unknown zone fails the edit
        return documents::AppTaskCommands::setTaskDueDate(engine, taskId, day, chosen);
      },
      kTaskGone, kDueFailed);
}

// Replaces the whole list. One id missing from the people list rejects the edit entirely: with p1
// known and p9 unknown nothing changes. An empty list passes the check even without a people
// service, so everybody can be taken off.
void DocumentPane::setInlineTaskAssignees(const std::string& taskId, std::vector<std::string> personIds) {
  if (!controller() || !mayEdit()) return;
  const std::vector<PersonChoice> people =
      services_->people ? services_->people() : std::vector<PersonChoice>{};
  for (const std::string& id : personIds)
    if (std::none_of(people.begin(), people.end(),
                     [&](const PersonChoice& person) { return person.id == id; }))
      return report(l10n::tr(kPersonGone));
  runTaskEdit(
      taskId,
      [&](EditorEngine& engine) {
        // The ids are moved into the command, so this edit is good for one call.
        return documents::AppTaskCommands::setTaskAssignees(engine, taskId, std::move(personIds));
      },
      kTaskGone, kAssigneesFailed);
}

// --- With dialogs

void DocumentPane::completeTaskAndChildren(const std::string& taskId) {
  // These checks cover the moment of asking; the callback repeats them through continues(),
  // because the session or the right to edit may change while the question is open.
  if (!controller() || !mayEdit()) return;
  QPointer<DocumentPane> self(this);
  const Continuation guard{home_.guard(acting()), session_};
  auto confirmed = [self, guard, taskId](bool yes) {
    if (!yes || !self || !self->continues(guard)) return;
    // Being in the same session does not mean the task is still in the tree, so it is looked up
    // once more.
    if (!self->editableTask(taskId)) return self->report(l10n::tr(kParentGone));
    // Read after the answer, so it comes from the editor in place at that time.
    const vardle::editor::NextOccurrence next =
        self->editor_ ? self->editor_->delegate().nextOccurrence : nullptr;
    try {
      self->controller()->run(
          [&](EditorEngine& engine) { return task_cmd::completeTaskWithChildren(engine, taskId, next); });
    } catch (...) {
      self->report(l10n::tr(kChildrenFailed));
    }
  };
  if (services_->confirmCompleteWithChildren)
    services_->confirmCompleteWithChildren(this, std::move(confirmed));
  else
    confirmCompleteWithChildren(this, std::move(confirmed));
}

// Asks for a title and inserts the subtask once it is given. No title or an empty one ends without
// an edit or a message.
void DocumentPane::addInlineSubtask(const std::string& taskId) {
  if (!controller() || !mayEdit()) return;
  QPointer<DocumentPane> self(this);
  const Continuation guard{home_.guard(acting()), session_};
  auto titled = [self, guard, taskId](std::optional<std::string> title) {
    if (!title || title->empty() || !self || !self->continues(guard)) return;
    if (!self->editableTask(taskId)) return self->report(l10n::tr(kParentGone));
    try {
      // The editor command takes UTF-16. Converting inside the try means an exception there is
      // reported like a failed insert.
      const std::u16string text = vardle::utf16::fromUtf8(*title);
      self->controller()->run(
          [&](EditorEngine& engine) { return task_cmd::insertSubtask(engine, taskId, text); });
      // Reached after a successful insert; on failure the focus is left alone.
      self->focusEditor();
    } catch (...) {
      self->report(l10n::tr(kSubtaskFailed));
    }
  };
  if (services_->askSubtaskTitle)
    services_->askSubtaskTitle(this, std::move(titled));
  else
    askSubtaskTitle(this, std::move(titled));
}

// Adds a reminder in three steps: ask for an instant, store it, then ask for leave to show native
// notices. A task that is already gone ends silently here, but if it vanishes while the dialog is
// open, runTaskEdit reports it.
void DocumentPane::addInlineTaskReminder(const std::string& taskId) {
  if (!controller() || !mayEdit()) return;
  const std::optional<vardle::JsonObject> task = editableTask(taskId);
  if (!task) return;
  if (closedTask(*task)) return report(l10n::tr(kReminderClosed));
  const std::string zone = taskZone(*task);
  std::optional<i18n::WallClock> initial;
  // The dialog opens one hour ahead in the task's zone: at 14:20 it proposes 15:20. If the local
  // time cannot be worked out, the error is shown and no dialog opens.
  try {
    initial = i18n::meetingLocalTime(services_->clock->wallNow() + chrono::seconds(3600), zone);
  } catch (...) {
    return report(l10n::tr(kReminderFailed, {home_.describeError(std::current_exception())}));
  }
  QPointer<DocumentPane> self(this);
  const Continuation guard{home_.guard(acting()), session_};
  auto chosen = [self, guard, taskId](std::optional<i18n::Instant> at) {
    if (!at || !self || !self->continues(guard)) return;
    const bool added = self->runTaskEdit(
        taskId,
        [&](EditorEngine& engine) {
          // Stored as a UTC instant, whatever zone the dialog used to show it.
          return documents::AppTaskCommands::addTaskReminder(engine, taskId, i18n::DateTime::utc(*at));
        },
        kTaskGoneHere, kReminderFailed);
    // Permission is asked only once the reminder is stored. A refusal brings a message and leaves
    // the reminder in place.
    if (!added) return;
    auto answer = [self](bool allowed) {
      if (!allowed && self) self->report(l10n::tr(kNoSystemNotices));
    };
    // No service for native notices counts as a refusal.
    if (self->services_->allowNativeReminders)
      self->services_->allowNativeReminders(std::move(answer));
    else
      answer(false);
  };
  // `initial` is set on every path that gets here, since the catch above returns.
  if (services_->askReminderInstant)
    services_->askReminderInstant(this, zone, *initial, std::move(chosen));
  else
    askReminderInstant(this, zone, *initial, std::move(chosen));
}

void DocumentPane::removeInlineTaskReminder(const std::string& taskId, const std::string& reminderId) {
  if (!controller() || !mayEdit()) return;
  runTaskEdit(
      taskId,
      [&](EditorEngine& engine) {
        return documents::AppTaskCommands::removeTaskReminder(engine, taskId, reminderId);
      },
      kTaskGoneHere, kReminderRemoveFailed);
}

// Checks that the rule may be edited, works out what the dialog starts with, then writes the
// answer against the task as it is by then.
void DocumentPane::editInlineTaskRecurrence(const std::string& taskId) {
  if (!controller() || !mayEdit()) return;
  const std::optional<vardle::JsonObject> task = editableTask(taskId);
  if (!task) return;
  if (closedTask(*task)) return report(l10n::tr(kRecurrenceClosed));
  const Json& due = task->get("due");
  // An instant due is a point in time and not a calendar day, so it is turned away before the
  // dialog.
  if (due.isObject() && due["kind"].isString() && due["kind"].asString() == "instant")
    return report(l10n::tr(kInstantNoRecurrence));
  const Json& existing = task->get("recurrence");
  const bool had = existing.isObject();
  RecurrenceDialogInput input;
  input.zone = taskZone(*task);
  // Without a usable value in a stored rule the dialog starts at weekly and 1. Stopping is offered
  // only for a rule that exists and is enabled.
  input.frequency = had && existing["frequency"].isString() ? existing["frequency"].asString() : "weekly";
  input.interval = had && existing["interval"].isInt() ? QString::number(existing["interval"].asInt())
                                                       : QStringLiteral("1");
  input.canStop = had && existing["enabled"].isBool() && existing["enabled"].asBool();
  std::optional<chrono::year_month_day> anchor;
  try {
    // A stored rule sets the anchor by itself. Otherwise the first hit counts: due date, planned
    // date, today. A due on the 14th with a plan for the 10th gives the 14th.
    if (had) {
      anchor = vardle::iso8601::readDate(occurrenceDate(existing));
    } else {
      anchor = due.isObject() ? dayFromText(due["date"]) : std::nullopt;
      if (!anchor) anchor = dayFromText(task->get("plannedDate"));
      // Today is taken in the task's zone: at 23:30 UTC it is already the next day in
      // Europe/Berlin.
      if (!anchor)
        anchor = i18n::meetingLocalTime(services_->clock->wallNow(), input.zone).asUtcMarked().date();
    }
  } catch (...) {
    // A stored rule that gives no date for its occurrence: said, no dialog.
    return report(l10n::tr(kRecurrenceFailed));
  }
  // A date text that cannot be read leaves the anchor empty without throwing, so it needs its own
  // test.
  if (!anchor) return report(l10n::tr(kRecurrenceFailed));
  input.anchor = qdateFrom(*anchor);
  QPointer<DocumentPane> self(this);
  const Continuation guard{home_.guard(acting()), session_};
  // The zone is copied into the callback here, before `input` is moved into the dialog.
  auto answered = [self, guard, taskId, zone = input.zone](std::optional<RecurrenceChoice> choice) {
    if (!choice || !self || !self->continues(guard)) return;
    // The task is read again, so the choice is applied to the rule as it stands now and not to the
    // one the dialog was opened with.
    const std::optional<vardle::JsonObject> now = self->editableTask(taskId);
    if (!now) return self->report(l10n::tr(kTaskGoneHere));
    try {
      // The record is complete before the transaction starts, so an exception from recurrenceAfter
      // leaves the document unchanged.
      const Json record =
          recurrenceAfter(now->get("recurrence"), *choice, zone, [] { return vardle::ids::newVaultId(); });
      self->controller()->run([&](EditorEngine& engine) {
        return documents::AppTaskCommands::setTaskRecurrence(engine, taskId, record);
      });
    } catch (...) {
      self->report(l10n::tr(kRecurrenceFailed));
    }
  };
  if (services_->askRecurrence)
    services_->askRecurrence(this, std::move(input), std::move(answered));
  else
    askRecurrence(this, std::move(input), std::move(answered));
}

// --- Toggles

void DocumentPane::toggleSelectedTaskCompletion() {
  EditorController* control = controller();
  if (!control || !mayEdit()) return;
  const std::vector<std::string> selected = task_cmd::selectedTaskIds(control->engine());
  // A single selected task goes before the caret's; the caret counts when no task is selected.
  if (selected.size() < 2) {
    const std::optional<std::string> taskId =
        selected.size() == 1 ? std::optional<std::string>(selected.front()) : taskAtCaret(control->engine());
    const std::optional<vardle::JsonObject> task = taskId ? editableTask(*taskId) : std::nullopt;
    if (!task) return;
    return setInlineTaskStatus(*taskId, closedTask(*task) ? "todo" : "done");
  }
  std::vector<std::string> kept;
  bool allClosed = true;
  for (const std::string& id : selected)
    if (const std::optional<vardle::JsonObject> task = editableTask(id)) {
      kept.push_back(id);
      allClosed = allClosed && closedTask(*task);
    }
  // With nothing kept `allClosed` is still true, so the empty case has to end here.
  if (kept.empty()) return report(l10n::tr(kTaskGone));
  const vardle::editor::NextOccurrence next = editor_ ? editor_->delegate().nextOccurrence : nullptr;
  try {
    control->run([&](EditorEngine& engine) {
      return task_cmd::setTasksStatus(engine, kept, allClosed ? "todo" : "done", next);
    });
  } catch (...) {
    report(l10n::tr(kStatusFailed, {home_.describeError(std::current_exception())}));
  }
}

// Toggles the selected text blocks between text and task, with a question first when task fields
// would be lost.
void DocumentPane::toggleSelectedTask() {
  EditorController* control = controller();
  if (!control || !mayEdit()) return;
  const std::vector<const vardle::editor::Block*> blocks =
      vardle::editor::selectedTextBlocks(control->engine());
  if (blocks.empty()) return report(l10n::tr(kNoTextBlock));
  std::vector<std::string> lost;
  const bool allTasks =
      std::all_of(blocks.begin(), blocks.end(), [](const auto* block) { return block->type() == "task"; });
  // Only a selection made up of tasks alone is checked for loss; a mixed one is toggled without a
  // question. Each name is listed once, in the order found.
  if (allTasks)
    for (const auto* block : blocks)
      for (std::string& name : documents::taskMetadataLoss(*block))
        if (std::find(lost.begin(), lost.end(), name) == lost.end()) lost.push_back(std::move(name));
  QPointer<DocumentPane> self(this);
  const Continuation guard{home_.guard(acting()), session_};
  // Holds none of the block pointers from above, which may not outlast the question;
  // toggleTaskBlocks gets the engine and works from its state at that time.
  auto convert = [self, guard](bool yes) {
    if (!yes || !self || !self->continues(guard)) return;
    try {
      self->controller()->run(task_cmd::toggleTaskBlocks);
      self->focusEditor();
    } catch (...) {
      self->report(l10n::tr(kToggleFailed, {self->home_.describeError(std::current_exception())}));
    }
  };
  // With nothing to lose the conversion runs at once, through the same checks.
  if (lost.empty()) return convert(true);
  std::string names;
  for (const std::string& name : lost)
    names += (names.empty() ? "" : ", ") + name;
  // Cancel closes with no value, so the result is invalid and counts as no; the second button
  // closes with true. Any other way of closing converts nothing unless it brings a true value.
  ui::showMDialog(
      this,
      [names](ui::DialogRoute& route) {
        auto* text =
            new QLabel(ui::trq("Dabei gehen verloren: {0}. Der Text und die Block-ID bleiben erhalten. "
                               "Mit „Rückgängig“ lässt sich das zurücknehmen.",
                               {names}));
        // Plain text keeps QLabel from reading markup out of the names.
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        auto* cancel = new ui::MButton(ui::MButtonKind::plain, ui::trq("Abbrechen"));
        cancel->setObjectName("task-to-text-cancel");
        QObject::connect(cancel, &QAbstractButton::clicked, cancel, [&route] { route.requestClose(); });
        auto* yes = new ui::MButton(ui::MButtonKind::primary, ui::trq("Umwandeln"));
        yes->setObjectName("task-to-text-confirm");
        QObject::connect(yes, &QAbstractButton::clicked, yes, [&route] { route.requestClose(true); });
        auto* dialog = new ui::MDialog({.title = ui::trq("Aufgabe in Text umwandeln?"),
                                        .content = text,
                                        .actions = {cancel, yes},
                                        .width = 440},
                                       route);
        dialog->setObjectName("task-to-text-dialog");
        return dialog;
      },
      {}, [convert](const QVariant& result) { convert(result.isValid() && result.toBool()); });
}

}  // namespace qavro::pane
