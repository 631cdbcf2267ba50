/*
 * Offers the task list's filter, view, grouping and bulk edit choices as pickers and registers the
 * commands that open them. A command checks that its window still exists, a picker returns its
 * choice asynchronously, and the callback checks again before it writes to the task list providers
 * or calls the edit hook. Options travel as label and value pairs: the translated label is shown,
 * and the value alone decides what happens. The functions after the unnamed namespace build those
 * options and turn a choice into filters without needing a window.
 */
#include <QPointer>
#include <optional>

#include "desktop_home/pick_one.h"
#include "desktop_host/task_filter_commands.h"
#include "desktop_i18n/l10n.h"
#include "desktop_state/navigation_state.h"
#include "desktop_state/vault_session.h"
#include "desktop_tasks/task_list_state.h"
#include "desktop_ui/view_helpers.h"
#include "desktop_workflow/document_hierarchy.h"

namespace qavro::host {
namespace {

// Fixed entries: German source label and value.
struct TaskFilterEntry {
  const char* label;
  const char* value;
};

// The values here are the keys that taskFilterValues() and filtersWithChoice() compare against. A
// new dimension needs a branch in both, or it would offer only "Alle" and change no filter.
constexpr TaskFilterEntry kTaskFilterDimensions[] = {
    {"Projekt", "project"}, {"Thema", "topic"},        {"Person", "person"}, {"Quelle", "type"},
    {"Status", "status"},   {"Priorität", "priority"}, {"Fällig", "due"},
};
constexpr TaskFilterEntry kTaskFilterStatuses[] = {
    {"Offen", "todo"},    {"In Arbeit", "in_progress"}, {"Blockiert", "blocked"},
    {"Erledigt", "done"}, {"Abgebrochen", "cancelled"},
};
constexpr TaskFilterEntry kTaskFilterPriorities[] = {
    {"Keine", "none"}, {"Niedrig", "low"}, {"Normal", "normal"}, {"Hoch", "high"}};
constexpr TaskFilterEntry kTaskFilterDue[] = {
    {"Ohne", "none"}, {"Heute", "today"}, {"Überfällig", "overdue"}, {"Später", "future"}};

// N is deduced from the array, so tables of different lengths can be passed without a count.
// Labels are translated at this point, on each call, and not when the tables are defined.
template <std::size_t N>
void appendTaskFilterEntries(std::vector<TaskFilterOption>& into, const TaskFilterEntry (&entries)[N]) {
  for (const TaskFilterEntry& entry : entries)
    into.push_back({l10n::tr(entry.label), entry.value});
}

QString taskFilterText(const std::string& text) { return QString::fromStdString(text); }

// The first field of each item stays an empty QString; label and value are copied, so the items do
// not depend on the options afterwards.
std::vector<home::PickItem<std::string>> taskFilterItems(const std::vector<TaskFilterOption>& options) {
  std::vector<home::PickItem<std::string>> items;
  items.reserve(options.size());
  for (const TaskFilterOption& option : options)
    items.push_back({QString(), taskFilterText(option.label), option.value});
  return items;
}

// The vault's projects, topics and people with their names as the filter shows them.
TaskFilterSource taskFilterSourceOf(home::HomeScreen& screen) {
  const std::shared_ptr<const state::VaultContents> contents = screen.contents();
  // nameOf captures this shared pointer, so the graph lives as long as the source does, even if
  // the window moves on to other contents. It is null when there are no contents.
  const std::shared_ptr<const vardle::VaultGraph> graph = contents ? contents->graph : nullptr;
  return TaskFilterSource{
      .projects = screen.projects(),
      .topics = screen.topics(),
      .people = screen.people(),
      .nameOf = [graph](const std::string& id) { return workflow::taskFilterName(graph.get(), id); },
  };
}

// Replaces the filters as a whole and then brings the task section to the front, so the effect is
// visible from wherever the command was called.
void showTaskFilters(home::HomeScreen& screen, tasks::TaskFilters filters) {
  screen.mirror().notifier(tasks::task_list_state::taskListQueryProvider).setFilters(std::move(filters));
  screen.setSection(state::section::kTasks);
}

// The common precondition of the pickers and commands here: a live, mounted window that is not
// disposed and has a root.
bool taskFiltersShown(const QPointer<home::HomeScreen>& screen) {
  return screen && screen->mounted() && !screen->disposed() && screen->root().has_value();
}

// Asks in two steps, first for the dimension and then for its value. Leaving either picker without
// a choice ends the chain with the filters untouched.
void pickTaskFilter(home::HomeScreen& screen) {
  const QPointer<home::HomeScreen> alive(&screen);
  if (!taskFiltersShown(alive)) return;
  // The filters are read before the first picker opens, and the final choice is applied to this
  // copy. A guard taken now is carried through both steps.
  const tasks::TaskFilters kept = screen.mirror().read(tasks::task_list_state::taskListQueryProvider).filters;
  const home::PickerGuard guard(screen);
  const auto dimension = home::pickInVault<std::string>(
      screen, taskFilterText(l10n::tr("Aufgaben filtern nach")), taskFilterItems(taskFilterDimensions()));
  // The lambda captures the result it waits for, as that is where it reads the choice. The guard
  // is tested first, before alive is dereferenced.
  dimension.whenReady([alive, dimension, kept, guard] {
    if (!guard.holds() || dimension.failure() || !dimension.get()) return;
    // Projects, topics and people are collected only now, so the second picker shows them as they
    // are after the first choice.
    const TaskFilterSource source = taskFilterSourceOf(*alive);
    const std::string chosen = *dimension.get();
    // The second step answers only while the vault of the first is still shown.
    const auto value = home::pickInVault<std::string>(*alive, taskFilterText(l10n::tr("Wert")),
                                                      taskFilterItems(taskFilterValues(chosen, source)));
    value.whenReady([alive, value, kept, guard, chosen] {
      if (!guard.holds() || value.failure() || !value.get()) return;
      // Choosing "Status" and then "Erledigt" arrives here as status and done, and only that
      // filter changes; "Alle" arrives as an empty string and clears it.
      showTaskFilters(*alive, filtersWithChoice(kept, chosen, *value.get()));
    });
  });
}

// One picker over `items`; the chosen value goes to `apply` while the window
// still shows the same vault.
template <typename T>
void pickTaskListPart(home::HomeScreen& screen, const std::string& title,
                      std::vector<home::PickItem<T>> items, std::function<void(home::HomeScreen&, T)> apply) {
  const QPointer<home::HomeScreen> alive(&screen);
  if (!taskFiltersShown(alive)) return;
  const auto picked = home::pickInVault<T>(screen, taskFilterText(title), std::move(items));
  // A cancelled or failed picker neither calls apply nor changes the section. On a choice, apply
  // runs first, so the list already has its new setting when the section is shown.
  picked.whenReady([alive, picked, apply = std::move(apply)] {
    if (!alive || picked.failure() || !picked.get()) return;
    apply(*alive, *picked.get());
    alive->setSection(state::section::kTasks);
  });
}

// Builds the items from kAllTaskViews, so a view added there appears here without a change. The
// enum value itself is the picked value and needs no parsing.
void pickTaskView(home::HomeScreen& screen) {
  std::vector<home::PickItem<tasks::TaskView>> items;
  for (tasks::TaskView view : tasks::kAllTaskViews)
    items.push_back({QString(), taskFilterText(l10n::tr(tasks::taskViewLabel(view))), view});
  pickTaskListPart<tasks::TaskView>(
      screen, l10n::tr("Aufgabenansicht"), std::move(items),
      [](home::HomeScreen& home, tasks::TaskView view) {
        home.mirror().notifier(tasks::task_list_state::taskListQueryProvider).setView(view);
      });
}

// Lets the user pick one action for the selected tasks and hands it to edit, which does the actual
// change. Without a hook, a selection or at least one selected task, no picker opens.
void pickTaskBulkAction(home::HomeScreen& screen, const TaskBulkEdit& edit) {
  const QPointer<home::HomeScreen> alive(&screen);
  if (!taskFiltersShown(alive) || !edit) return;
  const tasks::TaskSelection selection = screen.mirror().read(tasks::task_list_state::taskSelectionProvider);
  if (!selection || selection->empty()) return;
  // The ids are copied when the picker opens. The edit therefore gets the same tasks that the
  // number in the title counts, even if the selection changes meanwhile.
  const std::unordered_set<std::string> ids = *selection;
  const auto action = home::pickInVault<std::string>(
      screen, taskFilterText(l10n::tr("{0} ausgewählte Aufgaben ändern", {ids.size()})),
      taskFilterItems(taskBulkActions(taskFilterSourceOf(screen))));
  action.whenReady([alive, action, ids, edit] {
    if (!alive || action.failure() || !action.get()) return;
    edit(*alive, ids, *action.get());
  });
}

// The labels stay next to their enum values here because the grouping has no label function in
// use, unlike the views in pickTaskView().
void pickTaskGroup(home::HomeScreen& screen) {
  const std::pair<const char*, tasks::TaskGroup> groups[] = {{"Nicht gruppieren", tasks::TaskGroup::none},
                                                             {"Datum", tasks::TaskGroup::date},
                                                             {"Projekt", tasks::TaskGroup::project},
                                                             {"Quelldokument", tasks::TaskGroup::source}};
  std::vector<home::PickItem<tasks::TaskGroup>> items;
  for (const auto& [label, group] : groups)
    items.push_back({QString(), taskFilterText(l10n::tr(label)), group});
  pickTaskListPart<tasks::TaskGroup>(
      screen, l10n::tr("Gruppieren"), std::move(items), [](home::HomeScreen& home, tasks::TaskGroup group) {
        home.mirror().notifier(tasks::task_list_state::taskListQueryProvider).setGroup(group);
      });
}

}  // namespace

std::vector<TaskFilterOption> taskFilterDimensions() {
  std::vector<TaskFilterOption> options;
  appendTaskFilterEntries(options, kTaskFilterDimensions);
  return options;
}

// Lists the choices for one dimension, with "Alle" and its empty value in front. For due this
// gives five entries: "Alle", "Ohne", "Heute", "Überfällig" and "Später". An unknown dimension
// yields "Alle" alone.
std::vector<TaskFilterOption> taskFilterValues(std::string_view dimension, const TaskFilterSource& source) {
  std::vector<TaskFilterOption> options{{l10n::tr("Alle"), ""}};
  // Without a nameOf hook the id serves as its own label; the value is the id in either case.
  const auto named = [&](const std::vector<std::string>& ids) {
    for (const std::string& id : ids)
      options.push_back({source.nameOf ? source.nameOf(id) : id, id});
  };
  if (dimension == "project") named(source.projects);
  if (dimension == "topic") named(source.topics);
  if (dimension == "person") named(source.people);
  if (dimension == "type")
    for (const auto& [type, label] : ui::documentTypeLabels())
      options.push_back({label.toStdString(), type});
  if (dimension == "status") appendTaskFilterEntries(options, kTaskFilterStatuses);
  if (dimension == "priority") appendTaskFilterEntries(options, kTaskFilterPriorities);
  if (dimension == "due") appendTaskFilterEntries(options, kTaskFilterDue);
  return options;
}

// Puts the fixed actions first and one entry per project after them. The value encodes the action
// for the edit hook: a project with the id p1 becomes project:p1, while status changes read like
// status:done.
std::vector<TaskFilterOption> taskBulkActions(const TaskFilterSource& source) {
  constexpr TaskFilterEntry kFixed[] = {{"Als erledigt markieren", "status:done"},
                                        {"Als offen markieren", "status:todo"},
                                        {"Als blockiert markieren", "status:blocked"},
                                        {"Fälligkeit setzen…", "due"},
                                        {"Quellprojekte entfernen", "project-clear"}};
  std::vector<TaskFilterOption> options;
  appendTaskFilterEntries(options, kFixed);
  for (const std::string& id : source.projects)
    options.push_back(
        {l10n::tr("Quelldokument: {0}", {source.nameOf ? source.nameOf(id) : id}), "project:" + id});
  return options;
}

// Translates one picked value into a change of the kept filters. For priority and high, only
// changes.priority is set to high; an empty value becomes an empty FilterText, which is how "Alle"
// removes a filter. The nested flag is passed as false whatever the dimension is.
tasks::TaskFilters filtersWithChoice(const tasks::TaskFilters& kept, std::string_view dimension,
                                     const std::string& value) {
  const tasks::FilterText text = value.empty() ? std::optional<std::string>() : std::optional(value);
  tasks::FilterChanges changes{.nested = false};
  if (dimension == "project") changes.projectId = text;
  if (dimension == "topic") changes.topicId = text;
  if (dimension == "person") changes.personId = text;
  if (dimension == "type") changes.documentType = text;
  if (dimension == "status") changes.status = text;
  if (dimension == "priority") changes.priority = text;
  if (dimension == "due") changes.due = text;
  return tasks::withFilters(kept, changes);
}

// Registered apart from the other commands because it needs the edit hook, which the caller
// supplies. The hook is moved into the command and lives as long as that does.
home::CommandTable::Registration registerTaskBulkEdit(home::HomeScreen& screen, home::CommandTable& table,
                                                      TaskBulkEdit edit) {
  const QPointer<home::HomeScreen> alive(&screen);
  return table.add("tasks.bulkEdit", [alive, edit = std::move(edit)] {
    if (alive) pickTaskBulkAction(*alive, edit);
  });
}

// The commands hold the window through a QPointer, so one that is triggered after the window is
// gone does nothing. The caller receives the registrations and decides how long to keep them.
std::vector<home::CommandTable::Registration> registerTaskFilterCommands(home::HomeScreen& screen,
                                                                         home::CommandTable& table) {
  const QPointer<home::HomeScreen> alive(&screen);
  std::vector<home::CommandTable::Registration> registrations;
  registrations.push_back(table.add("tasks.filter", [alive] {
    if (alive) pickTaskFilter(*alive);
  }));
  registrations.push_back(table.add("tasks.view", [alive] {
    if (alive) pickTaskView(*alive);
  }));
  registrations.push_back(table.add("tasks.group", [alive] {
    if (alive) pickTaskGroup(*alive);
  }));
  registrations.push_back(table.add("tasks.clearSelection", [alive] {
    if (taskFiltersShown(alive))
      alive->mirror().notifier(tasks::task_list_state::taskSelectionProvider).clear();
  }));
  // Default-constructed filters replace the current ones, and unlike clearing the selection this
  // also switches to the task section.
  registrations.push_back(table.add("tasks.resetFilters", [alive] {
    if (taskFiltersShown(alive)) showTaskFilters(*alive, tasks::TaskFilters{});
  }));
  return registrations;
}

}  // namespace qavro::host
