/*
 * Decides which tasks belong to a view, in which order, and under which headings they appear.
 * tasksForView runs each row through the filters and then the view test, and taskItems turns the
 * kept rows into sections or groups. Both rely on DayJudge, which compares days as YYYY-MM-DD text
 * in the due value's own zone, while planned dates are compared with the workspace's day. List
 * passes tolerate an unknown time zone and report it through ZoneFailures; the single-task tests
 * let the error through.
 */
#include "desktop_tasks/task_views.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

#include "desktop_i18n/date_format.h"
#include "desktop_i18n/l10n.h"
#include "desktop_i18n/local_clock.h"
#include "desktop_i18n/meeting_time.h"
#include "due_fields.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/utf16.h"

namespace qavro::tasks {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::year_month_day;

// Applies to a due value that names no zone, and replaces a workspace zone that is unknown.
constexpr std::string_view kUtcName = "UTC";

using due_fields::textOf;

bool statusIs(const Json& status, std::string_view text) {
  const std::string* value = textOf(status);
  return value && *value == text;
}

// Anything but an array counts as an empty list, and items that are not strings are skipped.
bool listHas(const Json& list, std::string_view id) {
  if (!list.isArray()) return false;
  for (const Json& item : list.asArray())
    if (item.isString() && item.asString() == id) return true;
  return false;
}

// Membership of ids in a scope set. Rows share their id strings (one object
// per distinct id), so the answers are remembered per string object in a
// small direct-mapped table, which spares hashing the same id again.
class ScopeTest {
 public:
  // Without a scope no table is allocated, so anyIn must not be called then: it would index an
  // empty vector. The callers test the scope pointer first.
  explicit ScopeTest(const std::unordered_set<std::string>* scope)
      : scope_(scope), entries_(scope ? kEntries : 0) {}

  bool anyIn(const Json& list) {
    if (!list.isArray()) return false;
    for (const Json& item : list.asArray())
      if (item.isString() && contains(item)) return true;
    return false;
  }

 private:
  struct Entry {
    const void* id = nullptr;
    bool in = false;
  };
  static constexpr std::size_t kEntries = 1024;

  // Answers are remembered by address, so a ScopeTest must not outlive the pass over its rows: a
  // later string at the same address would inherit the old answer.
  bool contains(const Json& id) {
    const void* identity = id.identity();
    // The shift drops the low address bits before the slot is chosen. Addresses 0x10000 and
    // 0x14000 both land in slot 0, where the later one overwrites the earlier; that costs another
    // lookup but never a wrong answer.
    Entry& entry = entries_[(reinterpret_cast<std::uintptr_t>(identity) >> 4) % kEntries];
    // An unused entry also has a null id, so a null identity must always be looked up. Otherwise
    // it would match the unused entry and read as not in scope.
    if (entry.id != identity || identity == nullptr) entry = {identity, scope_->contains(id.asString())};
    return entry.in;
  }

  const std::unordered_set<std::string>* scope_;
  std::vector<Entry> entries_;
};

// The scope tests of one pass over rows.
struct ScopeTests {
  // Keeps plain pointers to the scope sets, so the filters must outlive this object.
  explicit ScopeTests(const TaskFilters& filters)
      : project(filters.projectScope.get()), topic(filters.topicScope.get()) {}
  ScopeTest project;
  ScopeTest topic;
};

// A due value as the date tests read it.
struct DueReading {
  // other: a kind of its own with a readable "at", which only the "after
  // today" test and the date group read.
  enum class Kind { none, date, instant, other, unreadable };
  Kind kind = Kind::none;
  // Refers to text inside the due value's JSON once a zone is read, so a reading must not outlive
  // that JSON.
  std::string_view zone = kUtcName;
  std::string date;  // kind date: YYYY-MM-DD
  Instant at{};      // kinds instant and other
};

// Anything but an object reads as none, meaning no due value. An object that cannot be understood
// reads as unreadable, and the day tests are false for both.
DueReading readDue(const Json& due) {
  DueReading reading;
  if (!due.isObject()) return reading;
  // Set up front so that each early return below leaves the reading marked as unreadable.
  reading.kind = DueReading::Kind::unreadable;
  if (const std::string* zone = textOf(due["timeZone"])) reading.zone = *zone;
  const std::string* kind = textOf(due["kind"]);
  if (!kind) return reading;
  if (*kind == "date") {
    const std::string* text = textOf(due["date"]);
    // Dates are later compared as text, which follows calendar order only at the fixed width of
    // YYYY-MM-DD.
    if (!text || text->size() != 10) return reading;
    const auto day = vardle::iso8601::readDate(*text);
    if (!day) return reading;
    reading.date = *text;
    reading.kind = DueReading::Kind::date;
  } else {
    // Every kind other than "date" needs a readable instant; which kind it was only decides
    // between instant and other.
    const auto at = due_fields::instantOf(due);
    if (!at) return reading;
    reading.at = *at;
    reading.kind = *kind == "instant" ? DueReading::Kind::instant : DueReading::Kind::other;
  }
  return reading;
}

// Today in each zone for one instant, computed once per zone. A tolerant
// judge reports a zone the database lacks and judges that due as unreadable;
// a strict one lets the error through.
class DayJudge {
 public:
  DayJudge(Instant at, bool tolerant, ZoneFailures* failures)
      : at_(at), tolerant_(tolerant), failures_(failures) {}

  // An instant is overdue from the very moment it is reached, a date only once the next day has
  // begun in its zone. Closed tasks are never overdue, nor are dues of kind other.
  bool overdue(const DueReading& due, const Json& status) {
    if (isClosedStatus(status)) return false;
    if (due.kind == DueReading::Kind::instant) return due.at <= at_;
    // Runs before the kind is tested, so an unknown zone on a due of kind other is also reported,
    // or thrown by a strict judge.
    const std::optional<std::string> today = todayIn(due);
    return due.kind == DueReading::Kind::date && today && due.date < *today;
  }
  // An instant that has already passed today still counts: at 15:00 a due of 09:00 the same day is
  // both overdue and due today.
  bool dueToday(const DueReading& due) {
    if (due.kind == DueReading::Kind::other) return false;
    const auto days = dueAndToday(due);
    return days && days->first == days->second;
  }
  // Unlike dueToday, this accepts kind other, so such a due can appear as upcoming but not as
  // today.
  bool dueAfter(const DueReading& due) {
    const auto days = dueAndToday(due);
    return days && days->first > days->second;
  }

 private:
  // Only the unknown-zone error is handled here; any other exception passes through even a
  // tolerant judge.
  std::optional<std::string> guarded(const std::function<std::string()>& compute) {
    try {
      return compute();
    } catch (const i18n::UnknownTimeZoneError& error) {
      if (!tolerant_) throw;
      if (failures_) failures_->failed(error.zoneName());
      return std::nullopt;
    }
  }
  std::optional<std::string> todayIn(const DueReading& due) {
    if (due.kind == DueReading::Kind::none || due.kind == DueReading::Kind::unreadable) return std::nullopt;
    // A linear search, with one entry per distinct zone seen in this pass.
    for (const auto& [name, day] : todays_)
      if (name == due.zone) return day;
    const auto day = guarded([&] { return dayTextIn(at_, due.zone); });
    // A zone that failed is not remembered, so the next due in it fails again. ZoneFailures keeps
    // repeated names from being reported twice.
    if (day) todays_.emplace_back(std::string(due.zone), *day);
    return day;
  }
  // Returns the due day first and today second, both in the due value's zone. An instant at 22:30
  // UTC on the 10th, in a zone two hours ahead, falls on the 11th.
  std::optional<std::pair<std::string, std::string>> dueAndToday(const DueReading& due) {
    const std::optional<std::string> today = todayIn(due);
    if (!today) return std::nullopt;
    if (due.kind == DueReading::Kind::date) return std::pair(due.date, *today);
    const auto day = guarded([&] { return dayTextIn(due.at, due.zone); });
    if (!day) return std::nullopt;
    return std::pair(*day, *today);
  }

  Instant at_;
  bool tolerant_;
  ZoneFailures* failures_;
  std::vector<std::pair<std::string, std::string>> todays_;
};

bool plannedIs(const Json& planned, std::string_view day) {
  const std::string* text = textOf(planned);
  return text && *text == day;
}
// A plain text comparison, which gives date order only if planned dates are written as YYYY-MM-DD.
bool plannedAfter(const Json& planned, std::string_view day) {
  const std::string* text = textOf(planned);
  return text && std::string_view(*text) > day;
}

// An unset filter passes every row. A set one rejects rows whose value is missing or is not text.
bool textFilterPasses(const std::optional<std::string>& filter, const Json& value) {
  if (!filter) return true;
  const std::string* text = textOf(value);
  return text && *text == *filter;
}

// "none" requires that both due and planned date are missing. "today" and "future" accept a match
// in either, while "overdue" looks at the due value alone.
bool dueFilterPasses(const std::string& due, const TaskProjection& row, DayJudge& judge,
                     std::string_view workspaceDay) {
  if (due == "none") return row.due.isNull() && row.plannedDate.isNull();
  if (due == "today") return judge.dueToday(readDue(row.due)) || plannedIs(row.plannedDate, workspaceDay);
  if (due == "overdue") return judge.overdue(readDue(row.due), row.status);
  if (due == "future")
    return (!row.due.isNull() && judge.dueAfter(readDue(row.due))) ||
           plannedAfter(row.plannedDate, workspaceDay);
  // An unrecognised filter value does not restrict the list.
  return true;
}

// All filters must pass. The due filter comes last, so date and zone work is done only for rows
// that passed the others.
bool includes(const TaskFilters& filters, ScopeTests& scopes, const TaskProjection& row, DayJudge& judge,
              std::string_view workspaceDay) {
  // A scope replaces the plain id test and is wider: it matches ids in the row's projects or its
  // topics, whereas the plain project id is looked up among the projects only.
  if (filters.projectScope) {
    if (!scopes.project.anyIn(row.projectIds) && !scopes.project.anyIn(row.topicIds)) return false;
  } else if (filters.projectId && !listHas(row.projectIds, *filters.projectId)) {
    return false;
  }
  if (filters.topicScope) {
    if (!scopes.topic.anyIn(row.projectIds) && !scopes.topic.anyIn(row.topicIds)) return false;
  } else if (filters.topicId && !listHas(row.topicIds, *filters.topicId)) {
    return false;
  }
  if (filters.personId && !listHas(row.assigneeIds, *filters.personId)) return false;
  if (!textFilterPasses(filters.documentType, row.documentType)) return false;
  if (!textFilterPasses(filters.status, row.status)) return false;
  if (!textFilterPasses(filters.priority, row.priority)) return false;
  return !filters.due || dueFilterPasses(*filters.due, row, judge, workspaceDay);
}

// Lists the views whose case in inView reads the overdue flag. For the rest the flag stays false,
// so a view that starts using it must be added here.
bool viewNeedsOverdue(TaskView view) {
  return view == TaskView::today || view == TaskView::overdue || view == TaskView::upcoming;
}

// Whether a row that passed the filters belongs to the view.
bool inView(TaskView view, const TaskProjection& row, bool overdue, DayJudge& judge,
            std::string_view workspaceDay) {
  // A row in conflict appears in the open view alone, whatever its status says.
  if (row.conflict) return view == TaskView::open;
  // Open points are neither active nor closed, so they are placed here, and due or planned dates
  // do not keep them out of the inbox.
  if (statusIs(row.status, "open_point"))
    return view == TaskView::openPoints || view == TaskView::inbox || view == TaskView::open;
  const bool active = isActiveStatus(row.status);
  switch (view) {
    case TaskView::inbox:
      return active && row.due.isNull() && row.plannedDate.isNull();
    // The overdue flag comes first because it is already known and saves working out the due day.
    case TaskView::today:
      return active &&
             (overdue || plannedIs(row.plannedDate, workspaceDay) || judge.dueToday(readDue(row.due)));
    case TaskView::overdue:
      return active && overdue;
    case TaskView::upcoming:
      // A task planned for next week but due yesterday is overdue, and so stays out of upcoming.
      return active && !overdue &&
             (plannedAfter(row.plannedDate, workspaceDay) || judge.dueAfter(readDue(row.due)));
    case TaskView::open:
      return active;
    case TaskView::blocked:
      return statusIs(row.status, "blocked");
    case TaskView::done:
      return isClosedStatus(row.status);
    case TaskView::openPoints:
      return false;
  }
  return false;
}

// The views need some day to compare planned dates with, so an unknown workspace zone is reported
// and the day is taken in UTC.
std::string workspaceDayOf(Instant at, std::string_view zone, ZoneFailures* failures) {
  try {
    return dayTextIn(at, zone);
  } catch (const i18n::UnknownTimeZoneError& error) {
    if (failures) failures->failed(error.zoneName());
    return dayTextIn(at, kUtcName);
  }
}

// Puts overdue rows first, then orders by title and finally by id, both in UTF-16 order. taskItems
// keeps this order within its two sections.
void sortToday(TaskRowRefs& kept, const std::unordered_set<std::string_view>& overdueIds) {
  std::stable_sort(kept.begin(), kept.end(), [&](const TaskProjection* a, const TaskProjection* b) {
    const bool aOverdue = overdueIds.contains(a->taskId);
    const bool bOverdue = overdueIds.contains(b->taskId);
    if (aOverdue != bOverdue) return aOverdue;
    if (const int byTitle = vardle::utf16::compare(a->title, b->title); byTitle != 0) return byTitle < 0;
    return vardle::utf16::less(a->taskId, b->taskId);
  });
}

// A due value wins over the planned date even when it is unreadable: the row then gets the empty
// key instead of its planned day. An unknown zone throws, which taskGroupKey handles.
std::string dateGroupKey(const TaskProjection& row) {
  if (!row.due.isNull()) {
    const DueReading due = readDue(row.due);
    if (due.kind == DueReading::Kind::date) return due.date;
    if (due.kind == DueReading::Kind::instant || due.kind == DueReading::Kind::other)
      return dayTextIn(due.at, due.zone);
    return {};
  }
  if (const std::string* planned = textOf(row.plannedDate)) return *planned;
  return {};
}

// Without a primary project the smallest id is used, so the group does not depend on list order:
// p9, p2 gives p2.
std::string projectGroupKey(const TaskProjection& row) {
  if (const std::string* primary = textOf(row.primaryProjectId)) return *primary;
  const std::string* smallest = nullptr;
  if (row.projectIds.isArray())
    for (const Json& id : row.projectIds.asArray())
      if (id.isString() && (!smallest || vardle::utf16::less(id.asString(), *smallest)))
        smallest = &id.asString();
  return smallest ? *smallest : std::string();
}

// An empty section adds nothing, not even its header.
void appendSection(std::vector<TaskItem>& items, std::string_view header, const TaskRowRefs& rows) {
  if (rows.empty()) return;
  items.emplace_back(l10n::tr(header));
  items.insert(items.end(), rows.begin(), rows.end());
}

// An empty key has its own heading for dates and projects. For other groups it goes to nameOf like
// any key, and without nameOf the key itself is the heading.
std::string groupHeader(TaskGroup group, const std::string& key, const NameOf& nameOf) {
  if (group == TaskGroup::date) return key.empty() ? l10n::tr("Ohne Termin") : i18n::formatIsoDay(key);
  if (group == TaskGroup::project && key.empty()) return l10n::tr("Ohne Projekt");
  return nameOf ? nameOf(key) : key;
}

std::vector<TaskItem> groupedItems(const TaskRowRefs& rows, TaskGroup group, const NameOf& nameOf,
                                   ZoneFailures* failures) {
  // Maps a key to its position in groups. A position stays valid while that vector grows, which a
  // pointer or reference would not.
  std::unordered_map<std::string, std::size_t> indexOfKey;
  std::vector<std::pair<std::string, TaskRowRefs>> groups;
  for (const TaskProjection* row : rows) {
    std::string key = taskGroupKey(*row, group, failures);
    // try_emplace copies the key here, which leaves it intact to be moved into groups below. Keys
    // a, b, a give positions 0 and 1, and the third row joins position 0.
    auto [found, added] = indexOfKey.try_emplace(key, groups.size());
    if (added) groups.emplace_back(std::move(key), TaskRowRefs{});
    groups[found->second].second.push_back(row);
  }
  // Orders groups by key with the empty key last. Keys are unique, so no stable sort is needed.
  // From here on the positions in indexOfKey no longer hold.
  std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
    if (a.first.empty() != b.first.empty()) return b.first.empty();
    return vardle::utf16::less(a.first, b.first);
  });
  std::vector<TaskItem> items;
  items.reserve(rows.size() + groups.size());
  for (const auto& [key, members] : groups) {
    items.emplace_back(groupHeader(group, key, nameOf));
    items.insert(items.end(), members.begin(), members.end());
  }
  return items;
}

}  // namespace

// insert succeeds only for a new name, so each zone is reported at most once per ZoneFailures
// object.
void ZoneFailures::failed(const std::string& zoneName) {
  if (seen_.insert(zoneName).second && report_) report_(zoneName);
}

// Not the opposite of isClosedStatus: "open_point", unknown texts and values that are not text are
// neither active nor closed.
bool isActiveStatus(const Json& status) {
  const std::string* text = textOf(status);
  return text && (*text == "todo" || *text == "in_progress" || *text == "blocked");
}

bool isClosedStatus(const Json& status) {
  const std::string* text = textOf(status);
  return text && (*text == "done" || *text == "cancelled");
}

// Throws for a zone name the database lacks. Rounding down matters before the epoch: 23:30 on the
// day before it belongs to day -1, while truncation would give day 0.
std::string dayTextIn(Instant at, std::string_view zoneName) {
  const auto reading = i18n::meetingLocalTime(at, zoneName).reading();
  return vardle::iso8601::writeDate(year_month_day(floor<days>(reading)));
}

// Uses a strict judge without a report target, so an unknown zone reaches the caller as an
// exception. The next two tests and filtersInclude do the same.
bool taskIsOverdue(const Json& due, const Json& status, Instant at) {
  if (due.isNull()) return false;
  DayJudge judge(at, false, nullptr);
  return judge.overdue(readDue(due), status);
}

bool taskDueToday(const Json& due, Instant at) {
  DayJudge judge(at, false, nullptr);
  return judge.dueToday(readDue(due));
}

bool dueAfterToday(const Json& due, Instant at) {
  DayJudge judge(at, false, nullptr);
  return judge.dueAfter(readDue(due));
}

// Builds its judge and scope tables anew on each call. For whole lists tasksForView shares them
// across the rows.
bool filtersInclude(const TaskFilters& filters, const TaskProjection& row, Instant at,
                    std::string_view workspaceDay) {
  DayJudge judge(at, false, nullptr);
  ScopeTests scopes(filters);
  return includes(filters, scopes, row, judge, workspaceDay);
}

// Returns pointers into rows, which must stay in place while the result is used. Only the today
// view is sorted; the others keep the input order.
TaskRowRefs tasksForView(std::span<const TaskProjection> rows, TaskView view, Instant at,
                         const TaskFilters& filters, std::string_view workspaceZone, ZoneFailures* failures) {
  const std::string workspaceDay = workspaceDayOf(at, workspaceZone, failures);
  const bool needsOverdue = viewNeedsOverdue(view);
  DayJudge judge(at, true, failures);
  ScopeTests scopes(filters);
  TaskRowRefs kept;
  // Holds views of the rows' own ids, which last as long as the rows do.
  std::unordered_set<std::string_view> overdueIds;
  for (const TaskProjection& row : rows) {
    if (!includes(filters, scopes, row, judge, workspaceDay)) continue;
    // Conflict rows are skipped because inView places them without regard to dates.
    const bool overdue = needsOverdue && !row.conflict && judge.overdue(readDue(row.due), row.status);
    if (!inView(view, row, overdue, judge, workspaceDay)) continue;
    if (overdue && view == TaskView::today) overdueIds.insert(row.taskId);
    kept.push_back(&row);
  }
  if (view == TaskView::today) sortToday(kept, overdueIds);
  return kept;
}

// An empty key means that the row has no value for this grouping. A due date in an unknown zone is
// reported and treated the same way, so one bad zone does not break the whole list.
std::string taskGroupKey(const TaskProjection& row, TaskGroup group, ZoneFailures* failures) {
  switch (group) {
    case TaskGroup::none:
      return {};
    case TaskGroup::date:
      try {
        return dateGroupKey(row);
      } catch (const i18n::UnknownTimeZoneError& error) {
        if (failures) failures->failed(error.zoneName());
        return {};
      }
    case TaskGroup::project:
      return projectGroupKey(row);
    case TaskGroup::source:
      return row.documentId.isString() ? row.documentId.asString() : std::string();
  }
  return {};
}

// A grouping takes precedence over the view's own sections. Without one, today is split in two,
// inbox and open move open points to the end, and the other views stay a plain list.
std::vector<TaskItem> taskItems(const TaskRowRefs& rows, TaskView view, TaskGroup group, Instant now,
                                const NameOf& nameOf, ZoneFailures* failures) {
  if (group != TaskGroup::none) return groupedItems(rows, group, nameOf, failures);
  std::vector<TaskItem> items;
  // Leaves room for two headers, the most that an ungrouped view adds.
  items.reserve(rows.size() + 2);
  if (view == TaskView::today) {
    // The rows carry no overdue mark from tasksForView, so it is judged again here, at now.
    DayJudge judge(now, true, failures);
    TaskRowRefs overdue;
    TaskRowRefs rest;
    for (const TaskProjection* row : rows) {
      (judge.overdue(readDue(row->due), row->status) ? overdue : rest).push_back(row);
    }
    appendSection(items, "Überfällig", overdue);
    appendSection(items, "Heute", rest);
    return items;
  }
  if (view == TaskView::inbox || view == TaskView::open) {
    TaskRowRefs openPoints;
    // Tasks go straight into the list without a header, and open points wait for their own section
    // after them.
    for (const TaskProjection* row : rows) {
      if (statusIs(row->status, "open_point"))
        openPoints.push_back(row);
      else
        items.emplace_back(row);
    }
    appendSection(items, "Offene Punkte in Dokumenten", openPoints);
    return items;
  }
  items.insert(items.end(), rows.begin(), rows.end());
  return items;
}

}  // namespace qavro::tasks
