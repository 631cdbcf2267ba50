#pragma once

// What the task list shows: one of eight views, a grouping and a set of
// filters (`TaskListQuery`), its stored form in the device preferences (a map
// from text to text per vault) and the tables the filter menus are built
// from.
//
// Values are immutable and compared by content. Reading a stored form never
// fails: names it does not know fall back to the defaults. Any thread.

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

namespace qavro::tasks {

// Declaration order is the value order everywhere (pickers, stored names).
enum class TaskView { inbox, today, overdue, upcoming, open, blocked, done, openPoints };
enum class TaskGroup { none, date, project, source };

inline constexpr std::array<TaskView, 8> kAllTaskViews = {
    TaskView::inbox, TaskView::today,   TaskView::overdue, TaskView::upcoming,
    TaskView::open,  TaskView::blocked, TaskView::done,    TaskView::openPoints};
inline constexpr std::array<TaskGroup, 4> kAllTaskGroups = {TaskGroup::none, TaskGroup::date,
                                                            TaskGroup::project, TaskGroup::source};
// The order of the view tabs: open points right after the open tasks.
inline constexpr std::array<TaskView, 8> kTaskViewTabOrder = {
    TaskView::inbox, TaskView::today,      TaskView::overdue, TaskView::upcoming,
    TaskView::open,  TaskView::openPoints, TaskView::blocked, TaskView::done};

// "inbox" ... "openPoints"; none for a name that is not one of them.
std::string_view taskViewName(TaskView view);
std::optional<TaskView> taskViewFromName(std::string_view name);
// "none", "date", "project", "source".
std::string_view taskGroupName(TaskGroup group);
std::optional<TaskGroup> taskGroupFromName(std::string_view name);
// The German label of a view ("Inbox", "Heute", ...), untranslated; callers
// pass it through the translation lookup where they show it.
std::string_view taskViewLabel(TaskView view);

using IdScope = std::shared_ptr<const std::unordered_set<std::string>>;

// The filters of the task list. The scope sets are never stored or edited;
// `scoped` fills them for the row computation.
struct TaskFilters {
  std::optional<std::string> projectId;
  std::optional<std::string> topicId;
  std::optional<std::string> personId;
  std::optional<std::string> documentType;
  std::optional<std::string> status;
  std::optional<std::string> priority;
  std::optional<std::string> due;  // "none", "today", "overdue", "future"; other text admits all
  bool nested = false;
  IdScope projectScope;
  IdScope topicScope;

  bool empty() const;
  // Scope sets compare by content.
  friend bool operator==(const TaskFilters& a, const TaskFilters& b);
};

// The filters handed to the row computation: unchanged unless `nested` is set
// and a project or topic is filtered; then the same texts with the scope of
// each filtered id (`subtreeOf` gives the id and everything below it).
template <typename SubtreeOf>
TaskFilters scopedFilters(const TaskFilters& filters, const SubtreeOf& subtreeOf);

// One field of `withFilters`: not given keeps the old value; given (also as
// none, which clears) replaces it.
struct NotGiven {
  friend bool operator==(NotGiven, NotGiven) = default;
};
inline constexpr NotGiven kNotGiven{};
using FilterText = std::variant<NotGiven, std::optional<std::string>>;

struct FilterChanges {
  FilterText projectId = kNotGiven;
  FilterText topicId = kNotGiven;
  FilterText personId = kNotGiven;
  FilterText documentType = kNotGiven;
  FilterText status = kNotGiven;
  FilterText priority = kNotGiven;
  FilterText due = kNotGiven;
  std::optional<bool> nested;
};

// A copy of `filters` with every given text replaced (none clears it) and
// `nested` replaced when given. The copy never carries scope sets.
TaskFilters withFilters(const TaskFilters& filters, const FilterChanges& changes);

// `filters` without a project, topic or person filter whose id `exists`
// no longer knows (a stored query outliving its entity would show nothing);
// the same value when every id is known.
TaskFilters withoutMissingEntities(const TaskFilters& filters,
                                   const std::function<bool(const std::string& id)>& exists);

using StoredQuery = std::map<std::string, std::string>;

struct TaskListQuery {
  TaskView view = TaskView::open;
  TaskGroup group = TaskGroup::none;
  TaskFilters filters;

  // Arguments not given keep their value; filters are replaced as a whole.
  TaskListQuery copyWith(std::optional<TaskView> newView, std::optional<TaskGroup> newGroup = std::nullopt,
                         std::optional<TaskFilters> newFilters = std::nullopt) const;

  // "view" and "group" always; each filter text only when set; "nested":
  // "true" only when set. Scopes never.
  StoredQuery toFields() const;
  // Unknown or missing view → open, grouping → none; filter texts as
  // stored, an empty text counting as not set; nested only for "true".
  static TaskListQuery fromFields(const StoredQuery& fields);

  friend bool operator==(const TaskListQuery&, const TaskListQuery&) = default;
};

// One entry of a filter menu: the value stored in the filter and the German
// label (untranslated).
struct FilterOption {
  std::string_view value;
  std::string_view label;
};
// The fixed option tables, in menu order. Every menu starts with the entry
// "{0}: alle" whose empty value clears the filter; these tables hold the rest.
std::span<const FilterOption> groupOptions();
std::span<const FilterOption> documentTypeOptions();
std::span<const FilterOption> statusOptions();
std::span<const FilterOption> priorityOptions();
std::span<const FilterOption> dueOptions();
// A menu value back to a filter text: the empty value clears.
std::optional<std::string> filterValueOf(std::string_view menuValue);

template <typename SubtreeOf>
TaskFilters scopedFilters(const TaskFilters& filters, const SubtreeOf& subtreeOf) {
  if (!filters.nested || (!filters.projectId && !filters.topicId)) return filters;
  TaskFilters scoped = filters;
  scoped.projectScope =
      filters.projectId
          ? std::make_shared<const std::unordered_set<std::string>>(subtreeOf(*filters.projectId))
          : nullptr;
  scoped.topicScope =
      filters.topicId ? std::make_shared<const std::unordered_set<std::string>>(subtreeOf(*filters.topicId))
                      : nullptr;
  return scoped;
}

}  // namespace qavro::tasks
