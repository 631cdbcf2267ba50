/*
 * Holds the current task query and the selected tasks as observable state, keeps the query per
 * vault in the preferences, and caches the computed list. TaskQueryKeeper loads a vault's query
 * into the provider and from then on writes changes back. For display, TaskRowsCache filters tasks
 * into rows and TaskItemsCache turns those rows into headed items. The second cache recognises
 * unchanged input by the pointer the first one returns, so a hit in the first makes a hit in the
 * second possible.
 */
#include "desktop_tasks/task_list_state.h"

#include <utility>

#include "desktop_i18n/l10n.h"
#include "desktop_state/vault_session.h"
#include "due_fields.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::tasks {
namespace {

// Gives a set rather than a null pointer, because toggle and removeAll dereference the current
// state unchecked.
TaskSelection emptySelection() { return std::make_shared<const std::unordered_set<std::string>>(); }

}  // namespace

// Only the view changes; group and filters are carried over by copyWith.
const TaskListQuery& TaskListQueryController::setView(TaskView view) {
  setState(state().copyWith(view));
  return state();
}

const TaskListQuery& TaskListQueryController::setGroup(TaskGroup group) {
  setState(state().copyWith(std::nullopt, group));
  return state();
}

// Replaces the whole filter set. To change single fields, build the argument with withFilters.
const TaskListQuery& TaskListQueryController::setFilters(TaskFilters filters) {
  setState(state().copyWith(std::nullopt, std::nullopt, std::move(filters)));
  return state();
}

TaskSelectionController::TaskSelectionController() : Notifier(emptySelection()) {}

// Works on a copy and publishes it as a new object, so whoever still holds the previous selection
// sees it unchanged. Selecting a selected task, or deselecting an unselected one, leaves the
// contents equal but still sets a new pointer.
const TaskSelection& TaskSelectionController::toggle(const std::string& taskId, bool selected) {
  auto next = std::make_shared<std::unordered_set<std::string>>(*state());
  if (selected)
    next->insert(taskId);
  else
    next->erase(taskId);
  setState(std::move(next));
  return state();
}

void TaskSelectionController::clear() { setState(emptySelection()); }

// Ids that are not selected are ignored. The removals are published together as one state change.
void TaskSelectionController::removeAll(const std::unordered_set<std::string>& ids) {
  auto next = std::make_shared<std::unordered_set<std::string>>(*state());
  for (const std::string& id : ids)
    next->erase(id);
  setState(std::move(next));
}

namespace task_list_state {
const state::NotifierProvider<TaskListQueryController> taskListQueryProvider(
    "taskListQueryProvider",
    [](state::BuildContext&) { return std::make_shared<TaskListQueryController>(); });
const state::NotifierProvider<TaskSelectionController> taskSelectionProvider(
    "taskSelectionProvider", [](state::BuildContext& context) {
      // The returned value is not used; the call is there for the dependency on the vault
      // identity. Each build starts with an empty selection.
      context.watch(state::vault_session::vaultIdentityProvider);
      return std::make_shared<TaskSelectionController>();
    });
}  // namespace task_list_state

// The result holds pointers into tasks, so the storage behind the span must outlive it and must
// not move.
TaskRowRefs taskRows(std::span<const TaskProjection> tasks, const TaskListQuery& query, Instant at,
                     const SubtreeOf& subtreeOf, std::string_view workspaceZone, ZoneFailures* failures) {
  // Without a subtree function an id stands for itself alone: p1 gives the set {p1}.
  const TaskFilters filters =
      subtreeOf ? scopedFilters(query.filters, subtreeOf)
                : scopedFilters(query.filters, [](const std::string& id) { return std::unordered_set{id}; });
  return tasksForView(tasks, query.view, at, filters, workspaceZone, failures);
}

// A vault with no entry gets a default query.
TaskListQuery storedTaskQuery(const TaskViewMap& views, const std::string& vaultId) {
  const auto found = views.find(vaultId);
  return found == views.end() ? TaskListQuery{} : TaskListQuery::fromFields(found->second);
}

// Returns nothing when the stored fields already match, which lets the caller skip the write.
// Comparing the stored form means that a difference in scopes alone causes no write.
std::optional<TaskViewMap> withStoredTaskQuery(const TaskViewMap& views, const std::string& vaultId,
                                               const TaskListQuery& query) {
  StoredQuery fields = query.toFields();
  const auto found = views.find(vaultId);
  if (found != views.end() && found->second == fields) return std::nullopt;
  // Copies the whole map so that the entries of other vaults survive the update.
  TaskViewMap updated = views;
  updated[vaultId] = std::move(fields);
  return updated;
}

TaskQueryKeeper::TaskQueryKeeper(state::Container& container, Preferences preferences)
    : container_(container), preferences_(std::move(preferences)) {}

// Loads the query once per change of vault. Calling it again for the same vault keeps the query in
// use, including edits made since.
void TaskQueryKeeper::restore(const std::string& vaultId,
                              const std::function<bool(const std::string&)>& exists) {
  if (owner_ == vaultId) return;
  owner_ = vaultId;
  // Listening stops before the replacement and resumes after it. Otherwise loading a vault could
  // itself trigger store and write back a query from which missing ids had just been removed.
  subscription_.cancel();
  const TaskViewMap views = preferences_.read ? preferences_.read() : TaskViewMap{};
  TaskListQuery query = storedTaskQuery(views, vaultId);
  if (exists) query.filters = withoutMissingEntities(query.filters, exists);
  container_.notifier(task_list_state::taskListQueryProvider).replace(std::move(query));
  subscription_ =
      container_.listen(task_list_state::taskListQueryProvider, [this](const TaskListQuery&) { store(); });
}

// The flag also stops a store call that arrives after the subscription was cancelled.
void TaskQueryKeeper::beginDisposal() {
  disposing_ = true;
  subscription_.cancel();
}

// Does nothing before the first restore, during disposal, or when the preferences cannot both read
// and write.
void TaskQueryKeeper::store() {
  if (!owner_ || disposing_ || !preferences_.read || !preferences_.write) return;
  const TaskListQuery& query = container_.read(task_list_state::taskListQueryProvider);
  // Reads the map afresh for each store, so the update builds on the current entries of the other
  // vaults.
  if (auto updated = withStoredTaskQuery(preferences_.read(), *owner_, query))
    preferences_.write(std::move(*updated));
}

// Rounds down to whole minutes since the epoch: 90 seconds gives 1, and one second before the
// epoch gives -1.
std::int64_t minuteOf(Instant now) {
  return std::chrono::floor<std::chrono::minutes>(now.time_since_epoch()).count();
}

// Reuses the rows while the whole key matches. Time counts by the minute: calls at 10:15:05 and
// 10:15:58 share a result, and one at 10:16:00 computes anew. subtreeOf cannot be compared, so
// forest stands in for it: pass a different forest pointer whenever the subtrees change.
TaskRowsCache::SharedRows TaskRowsCache::rows(const SharedTaskRows& tasks, const TaskListQuery& query,
                                              const void* forest, const SubtreeOf& subtreeOf,
                                              const std::string& workspaceZone, Instant now,
                                              ZoneFailures* failures) {
  const std::int64_t minute = minuteOf(now);
  if (rows_ && tasks == tasks_ && query_ == query && forest == forest_ && workspaceZone == zone_ &&
      minute == minute_)
    return rows_;
  // The fallback has to be an lvalue. With a temporary, the conditional below would copy the task
  // list, and the cached rows would point into a copy that dies on return.
  static const std::vector<TaskProjection> kNoTasks;
  const std::vector<TaskProjection>& list = tasks ? *tasks : kNoTasks;
  rows_ = std::make_shared<const TaskRowRefs>(taskRows(list, query, now, subtreeOf, workspaceZone, failures));
  // rows_ points into this list, so the two must be replaced together.
  tasks_ = tasks;
  query_ = query;
  forest_ = forest;
  zone_ = workspaceZone;
  minute_ = minute;
  return rows_;
}

// rows is compared by pointer, not by content. nameOf is not part of the key; graph stands in for
// it, so names that change under the same graph pointer do not show until another part of the key
// changes.
TaskItemsCache::SharedItems TaskItemsCache::items(const TaskRowsCache::SharedRows& rows, const void* graph,
                                                  TaskView view, TaskGroup group, Instant now,
                                                  const NameOf& nameOf, ZoneFailures* failures) {
  const std::int64_t minute = minuteOf(now);
  if (items_ && rows == rows_ && graph == graph_ && view == view_ && group == group_ && minute == minute_)
    return items_;
  static const TaskRowRefs kNoRows;
  items_ = std::make_shared<const std::vector<TaskItem>>(
      taskItems(rows ? *rows : kNoRows, view, group, now, nameOf, failures));
  rows_ = rows;
  graph_ = graph;
  view_ = view;
  group_ = group;
  minute_ = minute;
  return items_;
}

// Looks for a name first in the attached summary, then in the object's own data, preferring name
// to title in both, and falls back to the id.
std::string taskFilterName(const vardle::VaultGraph* graph, const std::string& id) {
  if (!graph) return l10n::tr("Konflikt");
  const auto heads = graph->heads(id);
  // Covers an id without any head as well as one with several, since only a single head gives one
  // definite state to read.
  if (heads.size() != 1) return l10n::tr("Konflikt");
  if (const vardle::ObjectSummary* summary = graph->attachedSummary(id)) {
    if (summary->name) return *summary->name;
    if (summary->title) return *summary->title;
  }
  const vardle::Json state = heads.front()->state();
  // Replaces a state that is not an object by null, so the lookup below is skipped and the id is
  // returned.
  const vardle::Json& data = state.isObject() ? state["data"] : vardle::Json::null();
  if (data.isObject()) {
    if (const std::string* name = due_fields::textOf(data["name"])) return *name;
    if (const std::string* title = due_fields::textOf(data["title"])) return *title;
  }
  return id;
}

}  // namespace qavro::tasks
