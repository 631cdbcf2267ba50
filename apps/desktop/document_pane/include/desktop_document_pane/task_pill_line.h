#pragma once

// The line of pills under a task block of an open document: what the task
// is (status, due date, high priority, open subtasks, recurrence, reminders,
// assignees) and the menus that edit it.
//
// `TaskAccessory` is what the document pane hands the line for one task
// block: a copy of the task's fields, the counts the line shows, whether
// edits are refused, and one callback per edit, each bound to the pane (the
// view) that built it. `TaskModel` reads it: the values the pills show and
// the entries of the edit, priority and assignee menus (pure, tested on
// their own). `TaskPillLine` draws the pills and runs the menus; it asks its
// source for a fresh accessory on `refresh()` and rebuilds its pills only
// when what they show changed.
//
// Pills, left to right in a row aligned to the end: the status (always;
// "task-status-<id>"); for an open task, the due ("task-due-<id>"), high
// priority ("task-priority-<id>"), open subtasks, recurrence, reminders and
// the avatars ("task-assignees-<id>"). A closed task ("done", "cancelled")
// shows its status pill only, drawn subtle. While edits are refused no pill
// reacts or takes the focus and the status pill has no chevron.
//
// Menus are modal; a choice is acted on only while the line still exists.
// Escape inside the line hands the focus back to `returnFocus`.
//
// User-interface thread only; the line is owned by its Qt parent.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop_ui/menu.h"
#include "vardle_domain/json.h"
#include "vardle_worker/clock.h"

namespace qavro::ui {
class TaskPillChip;
}

namespace qavro::pane {

struct TaskAccessory {
  std::string taskId;
  vardle::JsonObject task;  // empty: no task data or no editor
  bool readOnly = false;
  std::function<void(const std::string& status)> onStatus;
  std::function<void(const std::string& priority)> onPriority;
  // The date as YYYY-MM-DD, none to clear; with the due's zone as built.
  std::function<void(std::optional<std::string> date)> onDue;
  // Every person of the vault, in vault order, with their names.
  std::function<std::vector<std::pair<std::string, std::string>>()> peopleNames;
  // The name of a person of the vault, none for any other id.
  std::function<std::optional<std::string>(const std::string& personId)> personName;
  std::function<void(std::vector<std::string> personIds)> onAssignees;
  int openSubtasks = 0;
  std::function<void()> onAddSubtask;
  std::function<void()> onCompleteAll;
  std::function<void()> onExtractResult;  // empty: results cannot be filed yet
  int resultBlocks = 0;
  std::function<void()> onRecurrence;
  std::function<void()> onAddReminder;
  std::function<void(const std::string& reminderId)> onRemoveReminder;
  // Where Escape sends the focus.
  std::function<void()> returnFocus;
};

class TaskModel {
 public:
  explicit TaskModel(TaskAccessory accessory);

  const TaskAccessory& accessory() const { return accessory_; }
  const vardle::Json& due() const { return due_; }  // null without one
  const std::string& status() const { return status_; }
  const std::string& priority() const { return priority_; }
  const vardle::Json& recurrence() const { return recurrence_; }
  const std::vector<vardle::Json>& reminders() const { return reminders_; }
  const std::vector<std::string>& assigneeIds() const { return assigneeIds_; }

  bool closed() const;
  bool overdue(vardle::worker::Instant now) const;
  bool recurring() const;
  std::string frequencyLabel() const;
  std::string nameOf(const std::string& personId) const;
  std::string peopleSemantic() const;
  std::string dueSemantic(vardle::worker::Instant now) const;
  // "Erinnerung · <time>": the reminder's instant read in the recurrence's
  // zone, else the due's, else the device's; the raw text when it does not
  // read.
  std::string reminderLabel(const vardle::Json& reminder) const;

  ui::MMenuEntries editMenu() const;
  ui::MMenuEntries priorityMenu() const;
  ui::MMenuEntries peopleMenu() const;
  // What the assignee menu's choice makes of the assignees: the empty value
  // clears them, a person is removed when assigned and added otherwise;
  // sorted ascending.
  std::vector<std::string> assigneesAfter(const std::string& chosen) const;

 private:
  TaskAccessory accessory_;
  vardle::Json due_;
  std::string status_;
  std::string priority_;
  vardle::Json recurrence_;
  std::vector<vardle::Json> reminders_;
  std::vector<std::string> assigneeIds_;
};

class TaskPillLine final : public QWidget {
  Q_OBJECT
 public:
  using Source = std::function<TaskAccessory()>;
  // `now` gives the current instant (overdue dues); `pickDate` opens the due
  // date picker at a widget with the initial date and answers YYYY-MM-DD or
  // none.
  using PickDate = std::function<void(QWidget* place, std::optional<std::string> initial,
                                      std::function<void(std::optional<std::string>)> done)>;
  TaskPillLine(Source source, std::function<vardle::worker::Instant()> now, PickDate pickDate,
               QWidget* parent = nullptr);
  ~TaskPillLine() override;

  // Asks the source again; rebuilds the pills when anything they show changed.
  void refresh();
  const TaskModel& model() const { return *model_; }
  int builds() const { return builds_; }

  // What the pills' taps do (tests run them without a pointer).
  void openEditMenu(QWidget* anchor);
  void openPriorityMenu(QWidget* anchor);
  void openPeopleMenu(QWidget* anchor);
  void editDue(QWidget* anchor);
  // Acts on a value of the edit menu as a choice would.
  void chooseEdit(const QString& value, QWidget* anchor);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void build();
  QWidget* addPill(QWidget* chip);

  Source source_;
  std::function<vardle::worker::Instant()> now_;
  PickDate pickDate_;
  std::optional<TaskModel> model_;
  vardle::Json shown_;  // what the current pills were built from
  QWidget* row_ = nullptr;
  int builds_ = 0;
};

}  // namespace qavro::pane
