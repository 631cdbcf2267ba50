#pragma once

// The screen of the task section: a row of view tabs with the new-task
// action ("action-new-task"), a row of filter chips ("task-filters"), a
// selection bar while tasks of the view are selected, and the lazily built
// list of headers, task rows ("task-focus-<id>" around "task-<id>") and
// open-point rows ("open-point-<id>").
//
// The view changes nothing itself: the query and the selection go through
// their state holders (desktop_tasks/task_list_state.h), every change of a
// task goes out through `TaskListActions`, which the wiring supplies. It
// rebuilds when the query or the selection changes, when `present` hands it
// new contents or flags, and when the minute of `now` turns (the overdue
// and today tests move with the clock).
//
// Keys of a task row: "task-select-<id>" (selection checkbox, disabled for a
// conflicted row and while busy or read-only), "task-color-<id>" (place
// dot), "task-edit-<id>" (details menu), "task-row-status-<id>" (status
// select; "Konflikt" for a conflicted row). Ctrl+Enter (Cmd+Enter with
// `commandKey`) on a focused row toggles it done. Selection bar:
// "task-bulk-actions", "task-clear-selection".
//
// Rows handed to the actions are copies: they stay valid after the contents
// they came from are replaced. Threads: user-interface thread only.

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "desktop_i18n/l10n.h"
#include "desktop_state/container.h"
#include "desktop_state/read_models.h"
#include "desktop_state/vault_session.h"
#include "desktop_tasks/task_list_state.h"

class QVBoxLayout;
class QHBoxLayout;
class QFrame;
class QLabel;

namespace qavro::document_list {
class LazyRowList;
}

namespace qavro::task_section {

using Row = vardle::TaskProjection;

// Every change the screen asks for; empty members leave the control disabled.
struct TaskListActions {
  std::function<void(const Row&)> openTask;
  std::function<void(const Row&, const std::string& status)> setStatus;
  std::function<void(const Row&)> setDue;
  std::function<void(const Row&, bool clear)> setPlanned;
  std::function<void(const Row&)> editRecurrence;
  std::function<void(const Row&)> completeWithChildren;
  std::function<void(const Row&, std::vector<std::string> personIds)> setAssignees;
  std::function<void(const Row&, const std::string& priority)> setPriority;
  std::function<void(std::unordered_set<std::string> taskIds, const std::string& action)> editSelected;
  std::function<void()> createTaskInInbox;
  std::function<std::string(const std::string& personId)> personName;
};

// The home screen's state as the screen reads it.
struct TaskListFlags {
  bool operationBusy = false;  // the busy indicator shows
  bool readOnly = false;       // an operation runs or the vault is read-only
  bool commandKey = false;     // the row shortcut uses Command, not Control
  bool writable = false;       // the open vault has a writer
  friend bool operator==(const TaskListFlags&, const TaskListFlags&) = default;
};

// What the screen shows of the open vault.
struct TaskListSource {
  std::shared_ptr<const state::VaultContents> contents;  // null: no vault
  state::read_models::SharedEntityStructure structure;   // project and topic tree, may be null
};

class TaskListView final : public QWidget {
 public:
  // `container` outlives the view; `now` is the wall clock.
  TaskListView(state::Container& container, TaskListActions actions, std::function<tasks::Instant()> now,
               QWidget* parent = nullptr);
  ~TaskListView() override;

  // New contents or flags; rebuilds when either changed.
  void present(TaskListSource source, TaskListFlags flags);

  // What the screen's controls call (also for tests that act as a control would).
  const TaskListActions& actions() const { return actions_; }
  // The items drawn now (for tests): headers and rows.
  const std::vector<tasks::TaskItem>& items() const { return *items_; }
  // The ids of selected tasks that the current view lists.
  std::unordered_set<std::string> visibleSelection() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void scheduleRebuild();
  void rebuild();
  bool canCreateTask() const;
  void buildTabs();
  void buildFilters();
  void buildSelectionBar();
  void buildList();
  QWidget* filterChip(const QString& label, const std::optional<std::string>& value,
                      const std::vector<std::pair<std::string, QString>>& options,
                      std::function<void(std::optional<std::string>)> onChanged, bool namedByFilter);
  void fillEntry(QWidget* entry, std::size_t index);
  QWidget* taskRow(bool conflicted, QWidget* parent);
  void fillTaskRow(QWidget* widget, const Row& row);
  QWidget* openPointRow(const Row& row, QWidget* parent);
  QWidget* rowBody(const Row& row, const QString& title, const QString& subtitle, QWidget* parent,
                   std::optional<QColor> subtitleColor = std::nullopt);
  QString secondLine(const Row& row, bool overdue) const;
  void chooseDetail(const Row& row, const QString& value);
  void watchMinute();
  std::string nameOf(const std::string& id) const;

  state::Container& container_;
  TaskListActions actions_;
  std::function<tasks::Instant()> now_;
  TaskListSource source_;
  TaskListFlags flags_;
  state::Subscription queryWatch_;
  state::Subscription selectionWatch_;
  tasks::TaskRowsCache rowsCache_;
  tasks::TaskItemsCache itemsCache_;
  tasks::TaskItemsCache::SharedItems items_;
  std::int64_t shownMinute_ = 0;
  bool rebuildQueued_ = false;
  bool compactAction_ = false;
  QVBoxLayout* layout_ = nullptr;
  // What the tabs were built for.
  struct TabsShown {
    tasks::TaskView view = tasks::TaskView::inbox;
    bool compact = false;
    bool canCreate = false;
    l10n::AppLanguage language = l10n::AppLanguage::system;
    friend bool operator==(const TabsShown&, const TabsShown&) = default;
  };
  TabsShown shownTabs_;
  QPointer<QWidget> tabs_;
  QPointer<QWidget> filters_;
  QPointer<QWidget> selectionBar_;
  document_list::LazyRowList* list_ = nullptr;
  QLabel* empty_ = nullptr;
  QFrame* divider_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qavro::task_section
