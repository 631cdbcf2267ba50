/*
 * Checks how task rows are judged by due date, sorted into views, filtered, stored as a query and
 * grouped under headers. Rows come from one builder and the clock is a fixed UTC instant passed
 * into the calls that need one, so the results don't depend on when the tests run. View results
 * are reduced to task ids in order, which makes most comparisons check the order as well as the
 * membership. Grouping is checked twice: first the key of a single row, then the flat list of
 * headers and rows built from such keys.
 */
#include <gtest/gtest.h>

#include "task_due_fixtures.h"

#include <string>
#include <vector>

#include "desktop_i18n/local_clock.h"
#include "desktop_tasks/task_views.h"
#include "vardle_domain/iso8601.h"

namespace qavro::tasks {
namespace {

using testing::dateDue;
using testing::instantDue;
using testing::utc;

using vardle::JsonArray;

// The title equals the id, so an order by title can be read off the ids. A default `Json()` is
// null and stands for no due or no planned date.
TaskProjection task(const std::string& id, const std::string& status = "todo", Json due = Json(),
                    Json planned = Json()) {
  TaskProjection row;
  row.documentId = Json("doc");
  row.taskId = id;
  row.title = id;
  row.status = Json(status);
  row.due = std::move(due);
  row.plannedDate = std::move(planned);
  row.documentType = Json("note");
  row.projectIds = Json(JsonArray{});
  row.topicIds = Json(JsonArray{});
  row.assigneeIds = Json(JsonArray{});
  return row;
}

// Keeps the order of the rows. They are read through pointers, so the tasks must still be alive
// when this is called.
std::vector<std::string> idsOf(const TaskRowRefs& rows) {
  std::vector<std::string> ids;
  for (const TaskProjection* row : rows)
    ids.push_back(row->taskId);
  return ids;
}

TEST(TaskDueJudgement, BerlinDuesAreJudgedInTheirOwnZone) {
  struct Case {
    Json due;
    std::string at;
    bool overdue;
    bool today;
    bool after;
  };
  // Berlin is two hours ahead of UTC in May, so 10 May starts there at 22:00Z on the 9th. At
  // 22:30Z it is 00:30 on the 10th and a due of that date is today; at 21:30Z it is still the 9th
  // and the due lies ahead. A date becomes overdue when its day has ended, an instant as soon as
  // it is reached: 12:00:00Z is overdue at exactly 12:00:00Z, yet still due today, while 12:00:01Z
  // is not overdue.
  const std::vector<Case> cases = {
      {dateDue("2024-05-10"), "2024-05-09T22:30:00Z", false, true, false},
      {dateDue("2024-05-10"), "2024-05-09T21:30:00Z", false, false, true},
      {dateDue("2024-05-10"), "2024-05-10T22:30:00Z", true, false, false},
      // An instant at 23:30Z falls on the next day in Berlin.
      {instantDue("2024-05-10T23:30:00Z"), "2024-05-10T22:30:00Z", false, true, false},
      {instantDue("2024-05-10T23:30:00Z"), "2024-05-10T21:30:00Z", false, false, true},
      {instantDue("2024-05-10T12:00:00Z"), "2024-05-10T12:00:00Z", true, true, false},
      {instantDue("2024-05-10T12:00:01Z"), "2024-05-10T12:00:00Z", false, true, false},
      {instantDue("2024-05-10T14:00:00+02:00"), "2024-05-10T12:00:00Z", true, true, false},
      // Unreadable dues are not judged.
      {instantDue("2024-05-10T12:00:00"), "2024-05-11T12:00:00Z", false, false, false},
      {dateDue("10000-01-01"), "2024-05-11T12:00:00Z", false, false, false},
      {dateDue("2024-02-30"), "2024-05-11T12:00:00Z", false, false, false},
      {Json::object({{"kind", Json("weekly")}}), "2024-05-11T12:00:00Z", false, false, false},
      // Another kind with an instant counts only for "after today".
      {Json::object(
           {{"kind", Json("weekly")}, {"at", Json("2024-05-12T12:00:00Z")}, {"timeZone", Json("UTC")}}),
       "2024-05-11T12:00:00Z", false, false, true},
      {Json::object(
           {{"kind", Json("weekly")}, {"at", Json("2024-05-10T12:00:00Z")}, {"timeZone", Json("UTC")}}),
       "2024-05-11T12:00:00Z", false, false, false},
      {Json(), "2024-05-11T12:00:00Z", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.due.dump() + " at " + c.at);
    EXPECT_EQ(taskIsOverdue(c.due, Json("todo"), utc(c.at)), c.overdue);
    EXPECT_EQ(taskDueToday(c.due, utc(c.at)), c.today);
    EXPECT_EQ(dueAfterToday(c.due, utc(c.at)), c.after);
    EXPECT_FALSE(taskIsOverdue(c.due, Json("done"), utc(c.at)));
    EXPECT_FALSE(taskIsOverdue(c.due, Json("cancelled"), utc(c.at)));
  }
}

TEST(TaskDueJudgement, UnknownZonesThrowAloneAndLeaveTheRowUnjudgedInAView) {
  // The date is years past, so in a known zone it would be overdue; if the row is missing from the
  // overdue view, it was not judged.
  const Json broken = dateDue("2020-01-01", "Mars/Olympus");
  EXPECT_THROW(taskIsOverdue(broken, Json("todo"), utc("2024-05-10T12:00:00Z")), i18n::UnknownTimeZoneError);
  std::vector<std::string> reported;
  // One collector serves all the calls below, so `reported` also shows that a zone is passed on
  // once, not once per row or view.
  ZoneFailures failures([&](const std::string& zone) { reported.push_back(zone); });
  const std::vector<TaskProjection> rows = {task("a", "todo", broken), task("b", "todo", broken),
                                            task("c", "todo", dateDue("2020-01-01"))};
  const Instant at = utc("2024-05-10T12:00:00Z");
  EXPECT_EQ(idsOf(tasksForView(rows, TaskView::overdue, at, {}, "UTC", &failures)),
            std::vector<std::string>{"c"});
  EXPECT_EQ(idsOf(tasksForView(rows, TaskView::today, at, {}, "UTC", &failures)),
            std::vector<std::string>{"c"});
  // A due that can't be judged still counts as a due and keeps its row out of the inbox.
  EXPECT_TRUE(tasksForView(rows, TaskView::inbox, at, {}, "UTC", &failures).empty());
  // A view zone that is unknown is reported too, but costs the open view none of its rows.
  EXPECT_EQ(idsOf(tasksForView(rows, TaskView::open, at, {}, "Nowhere/Else", &failures)).size(), 3u);
  // The date key falls back to the date as written when the zone is unknown.
  EXPECT_EQ(taskGroupKey(rows[0], TaskGroup::date, &failures), "2020-01-01");
  EXPECT_EQ(reported, (std::vector<std::string>{"Mars/Olympus", "Nowhere/Else"}));
}

TEST(TaskViews, RowsOfEachView) {
  const Instant at = utc("2024-05-10T10:00:00Z");
  // A done task with a conflict: expected under open and missing from done.
  TaskProjection conflictDone = task("conflict", "done");
  conflictDone.conflict = true;
  const std::vector<TaskProjection> rows = {
      task("inbox"),
      task("planned-today", "in_progress", Json(), Json("2024-05-10")),
      task("planned-later", "todo", Json(), Json("2024-05-12")),
      task("late", "blocked", dateDue("2024-05-01")),
      task("late-but-planned", "todo", dateDue("2024-05-01"), Json("2024-06-01")),
      task("done", "done", Json(), Json("2024-06-01")),
      task("cancelled", "cancelled"),
      task("point", "open_point"),
      conflictDone,
  };
  using V = std::vector<std::string>;
  // Only open rows with neither a due nor a planned date; the conflict row has no dates either but
  // stays out.
  EXPECT_EQ(idsOf(tasksForView(rows, TaskView::inbox, at)), (V{"inbox", "point"}));
  // An overdue due outweighs a later plan: "late-but-planned" is listed here and not under
  // upcoming, although it is planned for June.
  EXPECT_EQ(idsOf(tasksForView(rows, TaskView::today, at)), (V{"late", "late-but-planned", "planned-today"}));
  EXPECT_EQ(idsOf(tasksForView(rows, TaskView::overdue, at)), (V{"late", "late-but-planned"}));
  EXPECT_EQ(idsOf(tasksForView(rows, TaskView::upcoming, at)), (V{"planned-later"}));
  EXPECT_EQ(idsOf(tasksForView(rows, TaskView::open, at)),
            (V{"inbox", "planned-today", "planned-later", "late", "late-but-planned", "point", "conflict"}));
  EXPECT_EQ(idsOf(tasksForView(rows, TaskView::blocked, at)), (V{"late"}));
  EXPECT_EQ(idsOf(tasksForView(rows, TaskView::done, at)), (V{"done", "cancelled"}));
  EXPECT_EQ(idsOf(tasksForView(rows, TaskView::openPoints, at)), (V{"point"}));
}

TEST(TaskViews, TodayPutsOverdueFirstThenTitleThenId) {
  const Instant at = utc("2024-05-10T10:00:00Z");
  // Sets the title apart from the id, so that the two sort steps can be told apart.
  auto titled = [](std::string id, std::string title, Json due) {
    TaskProjection row = task(std::move(id), "todo", std::move(due));
    row.title = std::move(title);
    return row;
  };
  const std::vector<TaskProjection> rows = {
      titled("z", "Alpha", dateDue("2024-05-10")), titled("b2", "Beta", dateDue("2024-05-01")),
      titled("b1", "Beta", instantDue("2024-05-09T10:00:00Z")), titled("a", "Zeta", dateDue("2024-05-02")),
      titled("y", "Alpha", instantDue("2024-05-10T18:00:00Z"))};
  // Overdue rows come first: b1 and b2 share "Beta" and fall back to the id, then "Zeta". The due
  // itself does not sort, as b1 is due on 9 May and b2 on 1 May. Both "Alpha" rows are only due
  // today, so they follow despite the earlier title.
  EXPECT_EQ(idsOf(tasksForView(rows, TaskView::today, at)),
            (std::vector<std::string>{"b1", "b2", "a", "y", "z"}));
}

TEST(TaskFiltersTest, DueConditionsAndNestedScopes) {
  const Instant at = utc("2024-05-10T10:00:00Z");
  TaskProjection done = task("done", "done", Json(), Json("2024-05-11"));
  TaskProjection lateDone = task("late-done", "done", dateDue("2024-05-01"));
  TaskFilters future;
  future.due = "future";
  // The planned date of 11 May is enough for "future", and being done does not exclude the row.
  EXPECT_TRUE(filtersInclude(future, done, at, "2024-05-10"));
  TaskFilters overdue;
  overdue.due = "overdue";
  EXPECT_FALSE(filtersInclude(overdue, lateDone, at, "2024-05-10"));
  TaskFilters anyDue;
  anyDue.due = "someday";
  // An unknown due condition filters nothing out.
  EXPECT_TRUE(filtersInclude(anyDue, lateDone, at, "2024-05-10"));

  TaskProjection underTopic = task("t");
  underTopic.topicIds = Json(JsonArray{Json("child-topic")});
  TaskFilters project;
  project.projectId = "parent";
  // Without a resolved scope only the task's own projects count, and this one has none.
  EXPECT_FALSE(filtersInclude(project, underTopic, at, "2024-05-10"));
  project.nested = true;
  const TaskFilters scoped = scopedFilters(project, [](const std::string& id) {
    return std::unordered_set<std::string>{id, "child-topic"};
  });
  ASSERT_TRUE(scoped.projectScope);
  EXPECT_FALSE(scoped.topicScope);
  // The project scope is compared with topics as well: the task matches through "child-topic"
  // alone.
  EXPECT_TRUE(filtersInclude(scoped, underTopic, at, "2024-05-10"));

  // Many assignees and a person filter.
  TaskProjection crowded = task("crowded");
  JsonArray people;
  for (int i = 0; i < 1000; ++i)
    people.emplace_back("person-" + std::to_string(i));
  crowded.assigneeIds = Json(std::move(people));
  TaskFilters person;
  person.personId = "person-999";
  EXPECT_TRUE(filtersInclude(person, crowded, at, "2024-05-10"));
  // The list ends at person-999 but contains person-100, so a comparison by prefix would wrongly
  // match here.
  person.personId = "person-1000";
  EXPECT_FALSE(filtersInclude(person, crowded, at, "2024-05-10"));
}

TEST(TaskListQueryTest, StoredFormRoundTripsAndForgivesBrokenValues) {
  // View and group are written even at their defaults; unset filters leave no key.
  EXPECT_EQ(TaskListQuery{}.toFields(), (StoredQuery{{"view", "open"}, {"group", "none"}}));
  TaskListQuery query{TaskView::openPoints, TaskGroup::project, {}};
  query.filters.projectId = "p";
  query.filters.due = "today";
  query.filters.nested = true;
  EXPECT_EQ(query.toFields(), (StoredQuery{{"view", "openPoints"},
                                           {"group", "project"},
                                           {"projectId", "p"},
                                           {"due", "today"},
                                           {"nested", "true"}}));
  EXPECT_EQ(TaskListQuery::fromFields(query.toFields()), query);
  // Unknown names fall back to the defaults, and "yes" or "TRUE" does not switch nesting on as
  // "true" does.
  const std::vector<StoredQuery> broken = {
      {}, {{"view", "everything"}, {"nested", "yes"}}, {{"view", ""}, {"group", "42"}, {"nested", "TRUE"}}};
  for (const StoredQuery& fields : broken)
    EXPECT_EQ(TaskListQuery::fromFields(fields), TaskListQuery{});
  // Scopes are never stored.
  TaskListQuery withScope = query;
  withScope.filters.projectScope = std::make_shared<const std::unordered_set<std::string>>();
  EXPECT_EQ(withScope.toFields(), query.toFields());
}

TEST(TaskListQueryTest, WithFiltersTellsNotGivenFromCleared) {
  TaskFilters filters;
  filters.projectId = "p";
  filters.status = "todo";
  filters.projectScope = std::make_shared<const std::unordered_set<std::string>>();
  // An explicit nullopt clears the project, while the status, which is not named, stays.
  const TaskFilters cleared = withFilters(filters, {.projectId = std::nullopt});
  EXPECT_FALSE(cleared.projectId);
  EXPECT_EQ(cleared.status, "todo");
  // The scope was resolved for the project just cleared, so it has to go with it.
  EXPECT_FALSE(cleared.projectScope);
  const TaskFilters kept =
      withFilters(filters, {.priority = std::optional<std::string>("high"), .nested = true});
  EXPECT_EQ(kept.projectId, "p");
  EXPECT_EQ(kept.priority, "high");
  EXPECT_TRUE(kept.nested);
  // An empty change leaves `nested` on: not given differs from false.
  EXPECT_TRUE(withFilters(kept, {}).nested);
  // Not nested, or nothing filtered: unchanged.
  const auto everything = [](const std::string&) { return std::unordered_set<std::string>{"x"}; };
  EXPECT_EQ(scopedFilters(filters, everything), filters);
  TaskFilters nestedOnly;
  nestedOnly.nested = true;
  // Nesting alone resolves no scope, as there is no project or topic to start from.
  EXPECT_FALSE(scopedFilters(nestedOnly, everything).projectScope);
  EXPECT_EQ(taskViewFromName("openPoints"), TaskView::openPoints);
  EXPECT_EQ(filterValueOf(""), std::nullopt);
}

TEST(TaskGrouping, KeysAndHeaders) {
  TaskProjection dated = task("d", "todo", instantDue("2024-05-10T23:30:00Z"));
  TaskProjection planned = task("p", "todo", Json(), Json("2024-05-03"));
  TaskProjection bare = task("b");
  // Stored with "zeta" first, so the key "alpha" shows that the smallest id is taken rather than
  // the first.
  bare.projectIds = Json(JsonArray{Json("zeta"), Json("alpha")});
  // The primary project wins even though it is not in `projectIds`.
  dated.primaryProjectId = Json("main");
  dated.projectIds = Json(JsonArray{Json("alpha")});
  // 23:30Z is 01:30 on the next day in Berlin, and the key is the local day.
  EXPECT_EQ(taskGroupKey(dated, TaskGroup::date), "2024-05-11");
  EXPECT_EQ(taskGroupKey(planned, TaskGroup::date), "2024-05-03");
  EXPECT_EQ(taskGroupKey(bare, TaskGroup::date), "");
  EXPECT_EQ(taskGroupKey(dated, TaskGroup::project), "main");
  EXPECT_EQ(taskGroupKey(bare, TaskGroup::project), "alpha");
  EXPECT_EQ(taskGroupKey(planned, TaskGroup::project), "");
  EXPECT_EQ(taskGroupKey(planned, TaskGroup::source), "doc");
  EXPECT_EQ(taskGroupKey(planned, TaskGroup::none), "");

  const TaskRowRefs rows = {&bare, &dated, &planned};
  // Flattens headers and rows into one list; "#" marks a header.
  const auto texts = [](const std::vector<TaskItem>& items) {
    std::vector<std::string> out;
    for (const TaskItem& item : items)
      out.push_back(std::holds_alternative<std::string>(item)
                        ? "#" + std::get<std::string>(item)
                        : std::get<const TaskProjection*>(item)->taskId);
    return out;
  };
  const auto name = [](const std::string& id) { return "N:" + id; };
  const Instant now = utc("2024-05-10T10:00:00Z");
  using V = std::vector<std::string>;
  // Groups follow their keys, with the rows without a project last. The "N:" prefix shows which
  // headers went through `name`; the fixed one did not.
  EXPECT_EQ(texts(taskItems(rows, TaskView::open, TaskGroup::project, now, name)),
            (V{"#N:alpha", "b", "#N:main", "d", "#Ohne Projekt", "p"}));
  EXPECT_EQ(texts(taskItems(rows, TaskView::open, TaskGroup::date, now, name)).back(), "b");
  // Two dated groups of a header and one row fill places 0 to 3, so the header for undated rows is
  // at 4.
  EXPECT_EQ(texts(taskItems(rows, TaskView::open, TaskGroup::date, now, name)).at(4), "#Ohne Termin");

  TaskProjection late = task("late", "todo", dateDue("2024-05-01"));
  TaskProjection point = task("point", "open_point");
  EXPECT_EQ(texts(taskItems({&late, &planned}, TaskView::today, TaskGroup::none, now, name)),
            (V{"#Überfällig", "late", "#Heute", "p"}));
  // With nothing overdue, that header is left out instead of standing empty.
  EXPECT_EQ(texts(taskItems({&planned}, TaskView::today, TaskGroup::none, now, name)), (V{"#Heute", "p"}));
  // Open points move behind the ordinary tasks under their own header, although they were passed
  // first.
  EXPECT_EQ(texts(taskItems({&point, &planned}, TaskView::inbox, TaskGroup::none, now, name)),
            (V{"p", "#Offene Punkte in Dokumenten", "point"}));
  // The rows are laid out, not filtered: both are open tasks, yet the done view keeps them in the
  // given order without headers.
  EXPECT_EQ(texts(taskItems({&point, &planned}, TaskView::done, TaskGroup::none, now, name)),
            (V{"point", "p"}));
}

}  // namespace
}  // namespace qavro::tasks
