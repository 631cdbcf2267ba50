// The rows of every view, grouping and filter against a plain oracle that
// judges each row on its own with the date library, over random tasks whose
// dues fall around clock changes and midnights in three zones.

#include <date/date.h>
#include <date/tz.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "desktop_tasks/task_views.h"
#include "desktop_vault_worker/read_models.h"
#include "vardle_domain/iso8601.h"

namespace qavro::tasks {
namespace {

using namespace std::chrono_literals;
using vardle::JsonArray;

// Kiritimati is at UTC+14, 18 or 19 hours ahead of New York, so at one instant the two are often
// on different calendar days.
const std::vector<std::string> kModelZones = {"Europe/Berlin", "America/New_York", "Pacific/Kiritimati"};

// The result has the form YYYY-MM-DD, in which text order is date order. The comparisons of days
// with < and > below rely on that.
std::string oracleDay(Instant instant, const std::string& zone) {
  const auto local = date::make_zoned(date::locate_zone(zone), instant).get_local_time();
  return date::format("%F", date::floor<date::days>(local));
}

// The stream state is not reported, so callers must pass text of this shape, as the anchors and
// the dues written by writeUtc are.
Instant parseUtc(const std::string& text) {
  std::istringstream in(text);
  date::sys_time<std::chrono::microseconds> value;
  in >> date::parse("%FT%TZ", value);
  return value;
}

// Verdicts on the due value alone; they stay false for a row without one. Planned days are judged
// separately, because they are compared with the day in the workspace zone and not in the due
// value's own.
struct OracleRow {
  bool overdue = false;
  bool dueToday = false;
  bool dueAfter = false;
};

// Each row judged from its own fields, the way a reader of the rules would.
OracleRow judge(const TaskProjection& row, Instant at) {
  OracleRow result;
  if (!row.due.isObject()) return result;
  const std::string zone = row.due["timeZone"].asString();
  // Today is taken in the zone of the due value, so two rows judged at the same instant can have
  // different todays.
  const std::string today = oracleDay(at, zone);
  std::string day;
  if (row.due["kind"].asString() == "date") {
    day = row.due["date"].asString();
    // A dated task is overdue only once its day has passed, not on the day itself.
    result.overdue = day < today;
  } else {
    const Instant due = parseUtc(row.due["at"].asString());
    day = oracleDay(due, zone);
    // An instant counts as overdue from the very moment it is reached. A task due at 09:00 is
    // therefore both overdue and due today at 10:00.
    result.overdue = due <= at;
  }
  const std::string status = row.status.isString() ? row.status.asString() : "";
  // Finished tasks lose only the overdue verdict. They can still be due today or later, so those
  // two due filters match them.
  if (status == "done" || status == "cancelled") result.overdue = false;
  result.dueToday = day == today;
  result.dueAfter = day > today;
  return result;
}

bool has(const Json& list, const std::string& id) {
  for (const Json& item : list.asArray())
    if (item.asString() == id) return true;
  return false;
}

bool hasAny(const Json& list, const std::unordered_set<std::string>& ids) {
  for (const Json& item : list.asArray())
    if (ids.count(item.asString())) return true;
  return false;
}

bool oracleIncludes(const TaskFilters& f, const TaskProjection& row, const OracleRow& j,
                    const std::string& day) {
  // A null value turns into a text that none of the generated filters uses, so a row without a
  // status fails each status filter.
  auto text = [](const Json& value) { return value.isString() ? value.asString() : std::string("\x01"); };
  // A scope takes the place of the single id and looks in both lists. With the scope {p0, p1, t1},
  // a row that has only topic t1 passes the project filter, while the plain id p0 would reject it.
  // The topic filter below works the same way.
  if (f.projectScope ? !(hasAny(row.projectIds, *f.projectScope) || hasAny(row.topicIds, *f.projectScope))
                     : (f.projectId && !has(row.projectIds, *f.projectId)))
    return false;
  if (f.topicScope ? !(hasAny(row.projectIds, *f.topicScope) || hasAny(row.topicIds, *f.topicScope))
                   : (f.topicId && !has(row.topicIds, *f.topicId)))
    return false;
  if (f.personId && !has(row.assigneeIds, *f.personId)) return false;
  if (f.documentType && text(row.documentType) != *f.documentType) return false;
  if (f.status && text(row.status) != *f.status) return false;
  if (f.priority && text(row.priority) != *f.priority) return false;
  const std::string planned = row.plannedDate.isString() ? row.plannedDate.asString() : "";
  // An unset due filter equals none of these words and ends at the final return, and so does an
  // unknown one such as "whenever": both let the row through.
  if (f.due == "none") return row.due.isNull() && row.plannedDate.isNull();
  if (f.due == "today") return j.dueToday || (!planned.empty() && planned == day);
  if (f.due == "overdue") return j.overdue;
  if (f.due == "future") return j.dueAfter || (!planned.empty() && planned > day);
  return true;
}

bool oracleInView(TaskView view, const TaskProjection& row, const OracleRow& j, const std::string& day) {
  // A conflicting row shows in the open view alone, whatever its status or dates say.
  if (row.conflict) return view == TaskView::open;
  const std::string status = row.status.isString() ? row.status.asString() : "";
  // Decided before any date is looked at, so an open point whose due value has passed is still
  // absent from the overdue view.
  if (status == "open_point")
    return view == TaskView::inbox || view == TaskView::open || view == TaskView::openPoints;
  const bool active = status == "todo" || status == "in_progress" || status == "blocked";
  const std::string planned = row.plannedDate.isString() ? row.plannedDate.asString() : "";
  switch (view) {
    case TaskView::inbox:
      return active && row.due.isNull() && planned.empty();
    case TaskView::today:
      return active && (j.overdue || (!planned.empty() && planned == day) || j.dueToday);
    case TaskView::overdue:
      return active && j.overdue;
    case TaskView::upcoming:
      // Overdue wins over a later plan: a task due on the 5th and planned for the 20th is overdue
      // on the 10th, not upcoming.
      return active && !j.overdue && ((!planned.empty() && planned > day) || j.dueAfter);
    case TaskView::open:
      return active;
    case TaskView::blocked:
      return status == "blocked";
    case TaskView::done:
      return status == "done" || status == "cancelled";
    case TaskView::openPoints:
      return false;
  }
  return false;
}

// Generates the random tasks, filters and instants. All draws come from one seeded engine, so a
// run repeats exactly, but adding or moving a draw changes everything drawn after it. The standard
// fixes the engine's output but not that of the distributions, so another standard library may
// produce other rows from the same seed.
class TaskModel {
 public:
  explicit TaskModel(unsigned seed) : random_(seed) {}

  Instant around() {
    // Clock changes and midnights of the three zones.
    static const std::vector<std::string> anchors = {
        "2024-03-31T01:00:00Z", "2024-10-27T01:00:00Z", "2024-03-10T07:00:00Z", "2024-11-03T06:00:00Z",
        "2024-06-30T22:00:00Z", "2024-07-01T04:00:00Z", "2024-06-30T10:00:00Z", "2024-12-31T23:00:00Z"};
    const Instant anchor = parseUtc(anchors[pick(anchors.size())]);
    const auto shift = std::chrono::seconds(between(-30 * 3600, 30 * 3600));
    // One time in four the shift is cut to whole hours: 5000 s / 60min is 1, which gives back 3600
    // s. The anchors lie on full hours, so these draws can hit a midnight or a clock change
    // exactly.
    return anchor + (pick(4) == 0 ? std::chrono::seconds(shift / 60min * 60min) : shift);
  }

  TaskProjection row(Instant at, int index) {
    TaskProjection task;
    task.documentId = Json("doc" + std::to_string(pick(4)));
    // Ids can repeat and titles come from four letters only, so the tie-breaks of the today order
    // are put to work.
    task.taskId = "t" + std::to_string(pick(40)) + "-" + std::to_string(index % 7);
    task.title = std::string(1, static_cast<char>('a' + pick(4)));
    static const std::vector<std::string> statuses = {"todo",      "in_progress", "blocked", "done",
                                                      "cancelled", "open_point",  "unknown"};
    // A row with a null or unknown status belongs to no view unless it is in conflict.
    task.status = pick(12) == 0 ? Json() : Json(statuses[pick(statuses.size())]);
    task.conflict = pick(10) == 0;
    task.priority = pick(3) == 0 ? Json() : Json(std::vector<std::string>{"none", "low", "high"}[pick(3)]);
    task.documentType = Json(pick(2) == 0 ? "note" : "meeting");
    // Up to 50 hours to either side, so planned days fall before, on and after the workspace day.
    task.plannedDate =
        pick(2) == 0 ? Json() : Json(oracleDay(at + std::chrono::hours(between(-50, 50)), "UTC"));
    task.projectIds = ids("p", 3);
    task.topicIds = ids("t", 3);
    task.assigneeIds = ids("u", 3);
    // Taken from the row's own projects, and only when there is one to take; projectIds must
    // therefore be filled first.
    task.primaryProjectId = pick(3) == 0 && !task.projectIds.asArray().empty() ? task.projectIds[0] : Json();
    const std::string& zone = kModelZones[pick(kModelZones.size())];
    switch (pick(3)) {
      case 0:
        task.due = Json();
        break;
      case 1:
        task.due = Json::object({{"kind", Json("date")},
                                 {"date", Json(oracleDay(at + std::chrono::hours(between(-60, 60)), zone))},
                                 {"timeZone", Json(zone)}});
        break;
      default: {
        // One instant in six equals the reference instant exactly, to test the boundary at which a
        // task becomes overdue.
        const Instant due = pick(6) == 0 ? at : at + std::chrono::seconds(between(-40 * 3600, 40 * 3600));
        task.due = Json::object({{"kind", Json("instant")},
                                 {"at", Json(vardle::iso8601::writeUtc(due))},
                                 {"timeZone", Json(zone)}});
      }
    }
    return task;
  }

  // The oracle reads the scopes as scopedFilters leaves them, so the comparison covers how scopes
  // are applied and not how they are built.
  TaskFilters filters() {
    TaskFilters f;
    auto maybe = [&](std::optional<std::string>& field, std::vector<std::string> values) {
      if (pick(4) == 0) field = values[pick(values.size())];
    };
    maybe(f.projectId, {"p0", "p1", "p2"});
    maybe(f.topicId, {"t0", "t1", "t2"});
    maybe(f.personId, {"u0", "u1"});
    maybe(f.documentType, {"note", "meeting"});
    maybe(f.status, {"todo", "done", "open_point"});
    maybe(f.priority, {"none", "high"});
    maybe(f.due, {"none", "today", "overdue", "future", "whenever"});
    f.nested = pick(2) == 0;
    // p0 holds p1 and t1 below it; t0 holds t2.
    return scopedFilters(f, [](const std::string& id) {
      if (id == "p0") return std::unordered_set<std::string>{"p0", "p1", "t1"};
      if (id == "t0") return std::unordered_set<std::string>{"t0", "t2"};
      return std::unordered_set<std::string>{id};
    });
  }

  // n must be at least 1, since n - 1 would wrap around for 0. Both bounds of the distribution are
  // inclusive, so the result is a valid index for a list of n.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

 private:
  long between(long low, long high) { return std::uniform_int_distribution<long>(low, high)(random_); }
  // Each id gets in with a chance of one in three, so 8 of 27 lists of three come out empty on
  // average.
  Json ids(const std::string& prefix, int count) {
    JsonArray list;
    for (int i = 0; i < count; ++i)
      if (pick(3) == 0) list.emplace_back(prefix + std::to_string(i));
    return Json(std::move(list));
  }

  std::mt19937 random_;
};

TEST(TaskViewsModel, EveryViewAndFilterMatchesThePlainOracle) {
  TaskModel model(20240331);
  for (int round = 0; round < 120; ++round) {
    const Instant at = model.around();
    // Filled completely before any view is built: the expected and actual lists hold addresses
    // into this vector, and further growth would move the rows.
    std::vector<TaskProjection> rows;
    for (int i = 0; i < 60; ++i)
      rows.push_back(model.row(at, i));
    // Every third round runs without filters, because several filters together can leave a view
    // with hardly any rows to compare.
    const TaskFilters filters = round % 3 == 0 ? TaskFilters{} : model.filters();
    const std::string workspaceZone = round % 4 == 0 ? "UTC" : kModelZones[model.pick(kModelZones.size())];
    // The day that planned dates are compared with. The date library is asked for "Etc/UTC" where
    // the workspace zone is called "UTC".
    const std::string day = oracleDay(at, workspaceZone == "UTC" ? "Etc/UTC" : workspaceZone);
    for (const TaskView view : kAllTaskViews) {
      std::vector<const TaskProjection*> expected;
      // Kept by task id and not by row, so in the order below one overdue row also lifts others
      // that share its id.
      std::unordered_set<std::string> overdueIds;
      for (const TaskProjection& row : rows) {
        const OracleRow j = judge(row, at);
        if (!oracleIncludes(filters, row, j, day) || !oracleInView(view, row, j, day)) continue;
        expected.push_back(&row);
        const bool countsOverdue =
            view == TaskView::today || view == TaskView::overdue || view == TaskView::upcoming;
        if (countsOverdue && j.overdue && !row.conflict) overdueIds.insert(row.taskId);
      }
      // Only this view is sorted; the others keep the input order. false sorts before true, so the
      // negated lookup puts overdue rows first, followed by title and id. The sort is stable, so
      // full ties stay in input order.
      if (view == TaskView::today)
        std::stable_sort(expected.begin(), expected.end(),
                         [&](const TaskProjection* a, const TaskProjection* b) {
                           return std::make_tuple(!overdueIds.count(a->taskId), a->title, a->taskId) <
                                  std::make_tuple(!overdueIds.count(b->taskId), b->title, b->taskId);
                         });
      const TaskRowRefs actual = tasksForView(rows, view, at, filters, workspaceZone);
      // Compares pointers, so the same rows in the same order are required, not just equal ones.
      ASSERT_EQ(actual, expected) << "round " << round << " view " << taskViewName(view) << " at "
                                  << vardle::iso8601::writeUtc(at) << " zone " << workspaceZone;
      for (const TaskGroup group : kAllTaskGroups) {
        const std::vector<TaskItem> items =
            taskItems(actual, view, group, at, [](const std::string& id) { return id; });
        std::size_t rowCount = 0;
        for (const TaskItem& item : items)
          rowCount += std::holds_alternative<const TaskProjection*>(item);
        // Grouping may add headings but must not lose or double a row. Only the number is compared
        // here, not the order.
        ASSERT_EQ(rowCount, actual.size());
        if (group != TaskGroup::date) continue;
        // The key is the due day in the due value's own zone, not the workspace's. Rows without a
        // due value are skipped, as the oracle has no expected key for them.
        for (const TaskProjection* row : actual) {
          if (!row->due.isObject()) continue;
          const std::string expectedKey =
              row->due["kind"].asString() == "date"
                  ? row->due["date"].asString()
                  : oracleDay(parseUtc(row->due["at"].asString()), row->due["timeZone"].asString());
          EXPECT_EQ(taskGroupKey(*row, group), expectedKey);
        }
      }
    }
  }
}

TEST(TaskViewsModel, TheOpenTaskCountIsTheOpenView) {
  TaskModel model(7);
  for (int round = 0; round < 20; ++round) {
    const Instant at = model.around();
    std::vector<TaskProjection> rows;
    for (int i = 0; i < 100; ++i)
      rows.push_back(model.row(at, i));
    // The count is given no instant, so it can only agree if membership in the open view rests on
    // conflict and status and not on dates.
    EXPECT_EQ(static_cast<std::size_t>(vault_worker::openTaskCount(rows)),
              tasksForView(rows, TaskView::open, at).size());
  }
}

}  // namespace
}  // namespace qavro::tasks
