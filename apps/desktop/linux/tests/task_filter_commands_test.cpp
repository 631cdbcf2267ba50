// The task filter chooser's entries and what a choice makes of the filters
// held when it started.

#include <gtest/gtest.h>

#include "desktop_host/task_filter_commands.h"

namespace qavro::host {
namespace {

// Reduces the options to their labels in list order, so one comparison with a whole vector catches
// a missing, extra or misplaced entry.
std::vector<std::string> labelsOf(const std::vector<TaskFilterOption>& options) {
  std::vector<std::string> labels;
  for (const TaskFilterOption& option : options)
    labels.push_back(option.label);
  return labels;
}

// Sets every dimension, so a choice that loses or alters one it was not meant to touch fails the
// comparison. `nested` starts true because only then can a test see it being turned off.
tasks::TaskFilters everyFilter() {
  tasks::TaskFilters filters;
  filters.projectId = "p1";
  filters.topicId = "t1";
  filters.personId = "h1";
  filters.documentType = "meeting";
  filters.status = "blocked";
  filters.priority = "high";
  filters.due = "today";
  filters.nested = true;
  return filters;
}

TEST(TaskFilterCommands, DimensionsAndValuesInTheirOrderWithAlleFirst) {
  EXPECT_EQ(
      labelsOf(taskFilterDimensions()),
      (std::vector<std::string>{"Projekt", "Thema", "Person", "Quelle", "Status", "Priorität", "Fällig"}));
  // With no ids and no `nameOf`, the status and due lists must still come out whole: they don't
  // depend on the vault's contents.
  const TaskFilterSource none{};
  EXPECT_EQ(labelsOf(taskFilterValues("project", none)), std::vector<std::string>{"Alle"})
      << "a vault without projects";
  EXPECT_EQ(labelsOf(taskFilterValues("status", none)),
            (std::vector<std::string>{"Alle", "Offen", "In Arbeit", "Blockiert", "Erledigt", "Abgebrochen"}));
  EXPECT_EQ(labelsOf(taskFilterValues("due", none)),
            (std::vector<std::string>{"Alle", "Ohne", "Heute", "Überfällig", "Später"}));
  const TaskFilterSource named{.projects = {"p1", "p2"},
                               .people = {"h1"},
                               .nameOf = [](const std::string& id) { return "Name " + id; }};
  const std::vector<TaskFilterOption> projects = taskFilterValues("project", named);
  // "Alle" plus two ids makes three entries, which puts "p1" at index 1. The assertion stops the
  // test before the indexing below could run past the end.
  ASSERT_EQ(projects.size(), 3u);
  EXPECT_EQ(projects[1].label, "Name p1");
  EXPECT_EQ(projects[1].value, "p1");
  EXPECT_EQ(taskFilterValues("person", named)[1].value, "h1");
  // The empty value belongs to "Alle"; handed to `filtersWithChoice`, it clears the dimension.
  EXPECT_EQ(taskFilterValues("type", none).front().value, "");
  EXPECT_GT(taskFilterValues("type", none).size(), 1u);
}

TEST(TaskFilterCommands, BulkActionsListTheStatusesDueAndClearingThenOneEntryPerProject) {
  const std::vector<std::string> fixed{"Als erledigt markieren", "Als offen markieren",
                                       "Als blockiert markieren", "Fälligkeit setzen…",
                                       "Quellprojekte entfernen"};
  EXPECT_EQ(labelsOf(taskBulkActions(TaskFilterSource{})), fixed) << "a vault without projects";
  const TaskFilterSource named{.projects = {"p1", "p2"},
                               .nameOf = [](const std::string& id) { return "Name " + id; }};
  const std::vector<TaskFilterOption> actions = taskBulkActions(named);
  std::vector<std::string> values;
  for (const TaskFilterOption& option : actions)
    values.push_back(option.value);
  EXPECT_EQ(values, (std::vector<std::string>{"status:done", "status:todo", "status:blocked", "due",
                                              "project-clear", "project:p1", "project:p2"}));
  // Five fixed actions and two projects make seven, so the projects sit at indexes 5 and 6.
  ASSERT_EQ(actions.size(), 7u);
  EXPECT_EQ(actions[5].label, "Quelldokument: Name p1");
  EXPECT_EQ(actions[6].label, "Quelldokument: Name p2");
}

TEST(TaskFilterCommands, AChoiceReplacesOneDimensionAndTurnsTheSubtreeOptionOff) {
  struct Case {
    const char* dimension;
    std::string value;
    tasks::TaskFilters expected;
  };
  const tasks::TaskFilters kept = everyFilter();
  // Builds an expected result from a copy of `kept`: the subtree option goes off, then `change`
  // edits one dimension. For "status" with "", `status` ends unset while `projectId` stays "p1"
  // and `due` stays "today".
  auto with = [&](auto change) {
    tasks::TaskFilters filters = kept;
    filters.nested = false;
    change(filters);
    return filters;
  };
  // Both kinds of choice appear: an empty value must reset the optional rather than store "", and
  // any other value must replace the one held.
  const std::vector<Case> cases{
      {"status", "", with([](tasks::TaskFilters& f) { f.status.reset(); })},
      {"due", "overdue", with([](tasks::TaskFilters& f) { f.due = "overdue"; })},
      {"project", "p2", with([](tasks::TaskFilters& f) { f.projectId = "p2"; })},
      {"topic", "", with([](tasks::TaskFilters& f) { f.topicId.reset(); })},
      {"person", "h2", with([](tasks::TaskFilters& f) { f.personId = "h2"; })},
      {"type", "note", with([](tasks::TaskFilters& f) { f.documentType = "note"; })},
      {"priority", "", with([](tasks::TaskFilters& f) { f.priority.reset(); })},
  };
  for (const Case& c : cases) {
    const tasks::TaskFilters result = filtersWithChoice(kept, c.dimension, c.value);
    EXPECT_EQ(result, c.expected) << c.dimension << " " << c.value;
    // `kept` has `nested` true, so false here comes from the choice itself, whichever dimension
    // was chosen and even when the choice clears it.
    EXPECT_FALSE(result.nested) << c.dimension;
  }
}

}  // namespace
}  // namespace qavro::host
