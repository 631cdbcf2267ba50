#pragma once

// The rows each task view shows, the date tests the task list, the task pills
// and the open-task count share, and the arrangement of rows into groups and
// headed sections.
//
// Days: the workspace day is the calendar day of the instant in the
// workspace zone; a due value is judged in its own zone ("timeZone"; "UTC"
// when it names none). Day texts (YYYY-MM-DD) compare as text.
//
// Unreadable dues are never judged: a date that is not a real day
// YYYY-MM-DD, an instant without "Z" or an offset, or an unknown kind make
// every date test false. A zone the time-zone database does not know makes
// the single predicates throw UnknownTimeZoneError (desktop_i18n/local_clock.h);
// `tasksForView` and `taskGroupKey` instead leave that row unjudged (false,
// no day) and report the zone to `ZoneFailures`, so one broken row never
// breaks a view.
//
// Results hold pointers into the rows they were given; the caller keeps
// those alive. Pure apart from the reports; any thread.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "desktop_i18n/date_time.h"
#include "desktop_tasks/task_list_query.h"
#include "vardle_domain/json.h"
#include "vardle_storage/graph/task_projection.h"

namespace qavro::tasks {

using i18n::Instant;
using vardle::Json;
using vardle::TaskProjection;
using TaskRowRefs = std::vector<const TaskProjection*>;

// Told each zone name that the database lacks, once per name.
class ZoneFailures {
 public:
  explicit ZoneFailures(std::function<void(const std::string& zoneName)> report)
      : report_(std::move(report)) {}
  void failed(const std::string& zoneName);

 private:
  std::function<void(const std::string&)> report_;
  std::unordered_set<std::string> seen_;
};

// "todo", "in_progress", "blocked".
bool isActiveStatus(const Json& status);
// "done", "cancelled".
bool isClosedStatus(const Json& status);

// The day of `at` in the zone as YYYY-MM-DD; "UTC" is Etc/UTC.
std::string dayTextIn(Instant at, std::string_view zoneName);

// A date due before the day of `at` in its zone, or an instant due not after
// `at`; never for no due or a done or cancelled status.
bool taskIsOverdue(const Json& due, const Json& status, Instant at);
// The due's day (the date, or the instant's day in its zone) is today there.
bool taskDueToday(const Json& due, Instant at);
// The due's day is after today there.
bool dueAfterToday(const Json& due, Instant at);

// Whether the row passes every set filter (`workspaceDay` is the day of `at`
// in the workspace zone).
bool filtersInclude(const TaskFilters& filters, const TaskProjection& row, Instant at,
                    std::string_view workspaceDay);

// The rows of `view` that pass `filters`, in input order, except `today`:
// overdue rows first, then by title, then by task id (code-unit order). A
// workspace zone the database lacks is reported and read as UTC.
TaskRowRefs tasksForView(std::span<const TaskProjection> rows, TaskView view, Instant at,
                         const TaskFilters& filters = {}, std::string_view workspaceZone = "UTC",
                         ZoneFailures* failures = nullptr);

// The group key of a row: empty for `none`; the due's day in its zone, else
// the planned date, for `date`; the primary project, else the smallest
// project id, for `project`; the document id for `source`.
std::string taskGroupKey(const TaskProjection& row, TaskGroup group, ZoneFailures* failures = nullptr);

// One element of the drawn list: a header text or a row.
using TaskItem = std::variant<std::string, const TaskProjection*>;
using NameOf = std::function<std::string(const std::string& id)>;

// The list with its headers (texts translated): for no grouping, `today`
// splits into "Überfällig" and "Heute", `inbox` and `open` put open points
// after the header "Offene Punkte in Dokumenten", other views have no
// headers; any grouping gives one header per key, keys ascending with the
// empty key last ("Ohne Termin" / "Ohne Projekt"), named by `nameOf` for
// projects and sources and as a day for dates.
std::vector<TaskItem> taskItems(const TaskRowRefs& rows, TaskView view, TaskGroup group, Instant now,
                                const NameOf& nameOf, ZoneFailures* failures = nullptr);

}  // namespace qavro::tasks
