#pragma once

// The task list's query commands in the window:
//
//   "tasks.filter"        two pickers: "Aufgaben filtern nach" (Projekt,
//                         Thema, Person, Quelle, Status, Priorität, Fällig),
//                         then "Wert" ("Alle" first, which removes that
//                         filter, then the dimension's values). The choice
//                         replaces that one dimension of the filters held
//                         when the command started, turns the subtree option
//                         off and shows the tasks section. Cancelling either
//                         picker, or a window that went away or changed
//                         vaults meanwhile, changes nothing.
//   "tasks.view"          the picker "Aufgabenansicht" over the eight views;
//   "tasks.group"         the picker "Gruppieren" ("Nicht gruppieren", "Datum",
//                         "Projekt", "Quelldokument"); the choice replaces
//                         the view or grouping and shows the tasks section.
//   "tasks.resetFilters"  empty filters, then the tasks section.
//   "tasks.clearSelection"  no task of the list selected any more.
//   "tasks.bulkEdit"      the picker "{0} ausgewählte Aufgaben ändern" over
//                         the bulk actions of the tasks selected in the list
//                         (`taskBulkActions`); the chosen value and the
//                         selection held when the command started go to the
//                         task section's bulk edit. An empty selection,
//                         cancelling, or a window that went away or changed
//                         vaults meanwhile, changes nothing.
//
// Threads: user-interface thread.

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "desktop_home/command_table.h"
#include "desktop_home/home_screen.h"
#include "desktop_tasks/task_list_query.h"

namespace qavro::host {

struct TaskFilterOption {
  std::string label;  // translated
  std::string value;
};

// The first picker's entries, in order, with their dimension values
// ("project", "topic", "person", "type", "status", "priority", "due").
std::vector<TaskFilterOption> taskFilterDimensions();

// What the value picker lists for a vault: its entity ids and their names.
struct TaskFilterSource {
  std::vector<std::string> projects;
  std::vector<std::string> topics;
  std::vector<std::string> people;
  std::function<std::string(const std::string& id)> nameOf;
};

// The second picker's entries for `dimension`: "Alle" with the value "",
// then the dimension's values. An unknown dimension has "Alle" only.
std::vector<TaskFilterOption> taskFilterValues(std::string_view dimension, const TaskFilterSource& source);

// `kept` with `dimension` replaced by `value` ("" removes it) and the subtree
// option off; every other dimension as in `kept`.
tasks::TaskFilters filtersWithChoice(const tasks::TaskFilters& kept, std::string_view dimension,
                                     const std::string& value);

// The bulk action picker's entries, in order: "Als erledigt markieren"
// ("status:done"), "Als offen markieren" ("status:todo"), "Als blockiert
// markieren" ("status:blocked"), "Fälligkeit setzen…" ("due"),
// "Quellprojekte entfernen" ("project-clear"), then "Quelldokument: {0}"
// with the name of each project of `source` ("project:" + its id).
std::vector<TaskFilterOption> taskBulkActions(const TaskFilterSource& source);

// The bulk edit of the task section: the selected ids and the chosen value.
using TaskBulkEdit = std::function<void(home::HomeScreen& screen, std::unordered_set<std::string> ids,
                                        const std::string& action)>;

// Registers "tasks.bulkEdit" on `table` for `screen`, running `edit`.
home::CommandTable::Registration registerTaskBulkEdit(home::HomeScreen& screen, home::CommandTable& table,
                                                      TaskBulkEdit edit);

// Registers the five commands on `table` for `screen`; the registrations end
// with the returned objects.
std::vector<home::CommandTable::Registration> registerTaskFilterCommands(home::HomeScreen& screen,
                                                                         home::CommandTable& table);

}  // namespace qavro::host
