/*
 * Turns a task list's query, that is its view, grouping and filters, into string fields for
 * storage and back, and supplies the names, labels and menu options that go with it. Enum values
 * index the name tables, and reading a name searches the same tables, so one table serves both
 * directions. Filter edits go through withFilters and copyWith, which return changed copies and
 * leave the original as it was. Scopes are working data: they take part in comparison but are
 * neither stored nor carried through an edit.
 */
#include "desktop_tasks/task_list_query.h"

#include <utility>

namespace qavro::tasks {
namespace {

// Indexed by the numeric value of TaskView, so the order must follow the enumerators. The texts
// are also what toFields stores: renaming one makes queries stored under the old name load as the
// open view.
constexpr std::array<std::string_view, 8> kViewNames = {"inbox", "today",   "overdue", "upcoming",
                                                        "open",  "blocked", "done",    "openPoints"};
// Runs parallel to kViewNames: the same index must describe the same view in both tables.
constexpr std::array<std::string_view, 8> kViewLabels = {
    "Inbox", "Heute", "Überfällig", "Anstehend", "Alle offenen", "Blockiert", "Erledigt", "Offene Punkte"};
constexpr std::array<std::string_view, 4> kGroupNames = {"none", "date", "project", "source"};

// Has no entry for "none", so a caller that offers ungrouped lists must add that choice itself.
constexpr std::array<FilterOption, 3> kGroupOptions = {
    {{"date", "Datum"}, {"project", "Projekt"}, {"source", "Quelldokument"}}};
constexpr std::array<FilterOption, 4> kDocumentTypeOptions = {
    {{"note", "Notiz"}, {"knowledge", "Wissen"}, {"meeting", "Meeting"}, {"decision", "Entscheidung"}}};
// The keys are compared as exact text with a row's status. The status "open_point", which the
// views treat separately, is not offered here.
constexpr std::array<FilterOption, 5> kStatusOptions = {{{"todo", "Offen"},
                                                         {"in_progress", "In Arbeit"},
                                                         {"blocked", "Blockiert"},
                                                         {"done", "Erledigt"},
                                                         {"cancelled", "Abgebrochen"}}};
// "none" is a priority value that a row must carry to match. It differs from an unset priority
// filter, which lets every priority pass.
constexpr std::array<FilterOption, 4> kPriorityOptions = {
    {{"none", "Keine"}, {"low", "Niedrig"}, {"normal", "Normal"}, {"high", "Hoch"}}};
// dueFilterPasses tests for exactly these four keys. A key added only here would filter nothing,
// because unknown values let the row pass.
constexpr std::array<FilterOption, 4> kDueOptions = {
    {{"none", "Ohne"}, {"today", "Heute"}, {"overdue", "Überfällig"}, {"future", "Später"}}};

// Equal pointers, two nulls included, settle the answer without comparing the sets. A null scope
// differs from an empty one: null means no scope test, while an empty set matches no row.
bool sameScope(const IdScope& a, const IdScope& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return *a == *b;
}

// A change has three states: no optional in the variant keeps the field, an empty optional clears
// it, and a filled one replaces it.
void applyChange(std::optional<std::string>& field, const FilterText& change) {
  if (const auto* given = std::get_if<std::optional<std::string>>(&change)) field = *given;
}

// An unset filter leaves its key out altogether, which storedField reads back as unset.
void storeField(StoredQuery& fields, std::string_view key, const std::optional<std::string>& value) {
  if (value) fields.emplace(std::string(key), *value);
}

// An empty stored text counts as unset, so it never becomes a filter that demands an empty value.
std::optional<std::string> storedField(const StoredQuery& fields, const std::string& key) {
  const auto found = fields.find(key);
  if (found == fields.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

}  // namespace

std::string_view taskViewName(TaskView view) { return kViewNames[static_cast<std::size_t>(view)]; }
std::string_view taskViewLabel(TaskView view) { return kViewLabels[static_cast<std::size_t>(view)]; }
std::string_view taskGroupName(TaskGroup group) { return kGroupNames[static_cast<std::size_t>(group)]; }

// Matches the exact text, case included. The caller chooses the fallback for an unknown name.
std::optional<TaskView> taskViewFromName(std::string_view name) {
  for (const TaskView view : kAllTaskViews)
    if (taskViewName(view) == name) return view;
  return std::nullopt;
}

std::optional<TaskGroup> taskGroupFromName(std::string_view name) {
  for (const TaskGroup group : kAllTaskGroups)
    if (taskGroupName(group) == name) return group;
  return std::nullopt;
}

// Scopes count as filters too, because a scope restricts rows even when the matching id is unset.
bool TaskFilters::empty() const {
  return !projectId && !topicId && !personId && !documentType && !status && !priority && !due && !nested &&
         !projectScope && !topicScope;
}

bool operator==(const TaskFilters& a, const TaskFilters& b) {
  return a.projectId == b.projectId && a.topicId == b.topicId && a.personId == b.personId &&
         a.documentType == b.documentType && a.status == b.status && a.priority == b.priority &&
         a.due == b.due && a.nested == b.nested && sameScope(a.projectScope, b.projectScope) &&
         sameScope(a.topicScope, b.topicScope);
}

// Starts from a copy and applies each change on its own, so fields without a change keep their
// value.
TaskFilters withFilters(const TaskFilters& filters, const FilterChanges& changes) {
  TaskFilters result = filters;
  // A scope takes precedence over its id when rows are tested. One left from the old id would go
  // on deciding after the id changed, so both are dropped and must be derived again.
  result.projectScope = nullptr;
  result.topicScope = nullptr;
  applyChange(result.projectId, changes.projectId);
  applyChange(result.topicId, changes.topicId);
  applyChange(result.personId, changes.personId);
  applyChange(result.documentType, changes.documentType);
  applyChange(result.status, changes.status);
  applyChange(result.priority, changes.priority);
  applyChange(result.due, changes.due);
  if (changes.nested) result.nested = *changes.nested;
  return result;
}

// Drops project, topic and person ids that exists rejects and keeps the other filters. The
// callback runs only for ids that are set, and it must hold a function, since calling an empty
// std::function throws.
TaskFilters withoutMissingEntities(const TaskFilters& filters,
                                   const std::function<bool(const std::string& id)>& exists) {
  TaskFilters result = filters;
  // Iterates over pointers so that reset acts on the fields of result and not on copies.
  for (std::optional<std::string>* id : {&result.projectId, &result.topicId, &result.personId})
    if (*id && !exists(**id)) id->reset();
  return result;
}

// An absent argument keeps the current part. Given filters replace the whole set and are not
// merged; withFilters does the merging.
TaskListQuery TaskListQuery::copyWith(std::optional<TaskView> newView, std::optional<TaskGroup> newGroup,
                                      std::optional<TaskFilters> newFilters) const {
  TaskListQuery copy = *this;
  if (newView) copy.view = *newView;
  if (newGroup) copy.group = *newGroup;
  if (newFilters) copy.filters = std::move(*newFilters);
  return copy;
}

// View and group are written even at their defaults, so the result has at least two fields. The
// today view grouped by project with project p1 gives view=today, group=project, projectId=p1.
StoredQuery TaskListQuery::toFields() const {
  StoredQuery fields;
  fields.emplace("view", std::string(taskViewName(view)));
  fields.emplace("group", std::string(taskGroupName(group)));
  storeField(fields, "projectId", filters.projectId);
  storeField(fields, "topicId", filters.topicId);
  storeField(fields, "personId", filters.personId);
  storeField(fields, "documentType", filters.documentType);
  storeField(fields, "status", filters.status);
  storeField(fields, "priority", filters.priority);
  storeField(fields, "due", filters.due);
  // False is stored as a missing key, and fromFields reads it back that way.
  if (filters.nested) fields.emplace("nested", "true");
  return fields;
}

TaskListQuery TaskListQuery::fromFields(const StoredQuery& fields) {
  TaskListQuery query;
  // A missing view keeps the default of a new query, while a name that no longer exists becomes
  // open. The group below works alike, with none as its fallback.
  if (const auto view = storedField(fields, "view"))
    query.view = taskViewFromName(*view).value_or(TaskView::open);
  if (const auto group = storedField(fields, "group"))
    query.group = taskGroupFromName(*group).value_or(TaskGroup::none);
  // Filter texts are taken over without checking them against the option tables.
  query.filters.projectId = storedField(fields, "projectId");
  query.filters.topicId = storedField(fields, "topicId");
  query.filters.personId = storedField(fields, "personId");
  query.filters.documentType = storedField(fields, "documentType");
  query.filters.status = storedField(fields, "status");
  query.filters.priority = storedField(fields, "priority");
  query.filters.due = storedField(fields, "due");
  const auto nested = fields.find("nested");
  // Only the exact text "true" switches this on; a missing key or other text gives false.
  query.filters.nested = nested != fields.end() && nested->second == "true";
  return query;
}

// The spans point at constant tables with static lifetime, so callers may keep them.
std::span<const FilterOption> groupOptions() { return kGroupOptions; }
std::span<const FilterOption> documentTypeOptions() { return kDocumentTypeOptions; }
std::span<const FilterOption> statusOptions() { return kStatusOptions; }
std::span<const FilterOption> priorityOptions() { return kPriorityOptions; }
std::span<const FilterOption> dueOptions() { return kDueOptions; }

// An empty menu value stands for "no filter" and becomes an unset optional.
std::optional<std::string> filterValueOf(std::string_view menuValue) {
  if (menuValue.empty()) return std::nullopt;
  return std::string(menuValue);
}

}  // namespace qavro::tasks
