#pragma once

// The application-wide state of the task list: the query (view, grouping,
// filters) and the set of selected task ids, each in a state holder with its
// controller; the keeper that restores the query of each vault from the
// device preferences and writes every real change back; the caches of the
// visible rows and items; and the display name of an entity.
//
// Threads: the user-interface thread (the state container's).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "desktop_state/container.h"
#include "desktop_tasks/task_list_query.h"
#include "desktop_tasks/task_views.h"

namespace vardle {
class VaultGraph;
}

namespace qavro::tasks {

// Each vault id's stored query (the preference `taskViews`).
using TaskViewMap = std::map<std::string, StoredQuery>;
using SharedTaskRows = std::shared_ptr<const std::vector<TaskProjection>>;
using TaskSelection = std::shared_ptr<const std::unordered_set<std::string>>;

class TaskListQueryController final : public state::Notifier<TaskListQuery> {
 public:
  TaskListQueryController() : Notifier(TaskListQuery{}) {}
  // Each replaces one part of the query and returns the new query.
  const TaskListQuery& setView(TaskView view);
  const TaskListQuery& setGroup(TaskGroup group);
  const TaskListQuery& setFilters(TaskFilters filters);
  // The whole query (restoring a vault's stored one).
  void replace(TaskListQuery query) { setState(std::move(query)); }
};

// Holds a new set object after every change, so every change is heard.
class TaskSelectionController final : public state::Notifier<TaskSelection> {
 public:
  TaskSelectionController();
  // The id added when `selected`, else removed; returns the new set.
  const TaskSelection& toggle(const std::string& taskId, bool selected);
  void clear();
  // The old ids minus `ids` (after a bulk edit).
  void removeAll(const std::unordered_set<std::string>& ids);
};

namespace task_list_state {
extern const state::NotifierProvider<TaskListQueryController> taskListQueryProvider;
// Starts empty again whenever the open vault's folder changes or it closes.
extern const state::NotifierProvider<TaskSelectionController> taskSelectionProvider;
}  // namespace task_list_state

// The task rows of the query's view with its filters widened to the
// structure below a filtered project or topic (when nested).
using SubtreeOf = std::function<std::unordered_set<std::string>(const std::string& id)>;
TaskRowRefs taskRows(std::span<const TaskProjection> tasks, const TaskListQuery& query, Instant at,
                     const SubtreeOf& subtreeOf, std::string_view workspaceZone,
                     ZoneFailures* failures = nullptr);

// The query of a vault as the preferences keep it (the default without an
// entry), and the preference map with `query` stored for the vault, or none
// when the stored entry already equals it.
TaskListQuery storedTaskQuery(const TaskViewMap& views, const std::string& vaultId);
std::optional<TaskViewMap> withStoredTaskQuery(const TaskViewMap& views, const std::string& vaultId,
                                               const TaskListQuery& query);

// Restores the query of each activated vault and stores every later change
// under that vault. The preferences are read and written through the two
// functions; a write happens only on a real change, and never once disposal
// has begun.
class TaskQueryKeeper {
 public:
  struct Preferences {
    std::function<TaskViewMap()> read;
    std::function<void(TaskViewMap)> write;
  };
  TaskQueryKeeper(state::Container& container, Preferences preferences);

  // Called at vault activation; nothing when `vaultId` owns the held query.
  // With `exists`, filters of entities the vault no longer has are dropped
  // from the restored query (the store is rewritten only on the next change).
  void restore(const std::string& vaultId, const std::function<bool(const std::string& id)>& exists = {});
  // The home screen begins to go away: no more writes.
  void beginDisposal();

 private:
  void store();

  state::Container& container_;
  Preferences preferences_;
  std::optional<std::string> owner_;
  state::Subscription subscription_;
  bool disposing_ = false;
};

// The minute of an instant (milliseconds since the epoch / 60000): the rows
// and items are recomputed when it turns.
std::int64_t minuteOf(Instant now);

// The rows shown, reused while the task list, query, structure, workspace
// zone and minute stay the same.
class TaskRowsCache {
 public:
  using SharedRows = std::shared_ptr<const TaskRowRefs>;
  SharedRows rows(const SharedTaskRows& tasks, const TaskListQuery& query, const void* forest,
                  const SubtreeOf& subtreeOf, const std::string& workspaceZone, Instant now,
                  ZoneFailures* failures = nullptr);

 private:
  SharedTaskRows tasks_;
  std::optional<TaskListQuery> query_;
  const void* forest_ = nullptr;
  std::string zone_;
  std::int64_t minute_ = 0;
  SharedRows rows_;
};

// The items drawn, reused while the rows object, vault graph, grouping, view
// and minute stay the same.
class TaskItemsCache {
 public:
  using SharedItems = std::shared_ptr<const std::vector<TaskItem>>;
  SharedItems items(const TaskRowsCache::SharedRows& rows, const void* graph, TaskView view, TaskGroup group,
                    Instant now, const NameOf& nameOf, ZoneFailures* failures = nullptr);

 private:
  TaskRowsCache::SharedRows rows_;
  const void* graph_ = nullptr;
  TaskView view_ = TaskView::open;
  TaskGroup group_ = TaskGroup::none;
  std::int64_t minute_ = 0;
  SharedItems items_;
};

// The name of a project, topic, person or document for menus, chips and
// headers: "Konflikt" (translated) unless it has exactly one head (also for
// an unknown id or no vault); else its summary's name or title; else its
// head's data `name` or `title`; else the id.
std::string taskFilterName(const vardle::VaultGraph* graph, const std::string& id);

}  // namespace qavro::tasks
