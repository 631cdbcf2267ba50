/*
 * Builds a week's report from documents' summaries and task rows. One pass over the items sorts
 * each document into meetings of the week, edits and unfiled documents, and each task row into
 * open points, finished work and undated tasks. Sorting and capping follow, because the order
 * decides which entries survive the list limit. Until then the intermediate lists hold pointers
 * into the caller's items, which must stay in place for the whole call. Days and timestamps are
 * compared as text, so both sides need the same fixed-width format.
 */
#include "desktop_vault_worker/week_report.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

#include "desktop_i18n/meeting_time.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/text_trim.h"
#include "vardle_domain/utf16.h"

namespace qavro::week_review {
namespace {

using vardle::Json;

// Gives null for a missing value as well as for one of another type, so callers can pass the
// result of find() straight in. The pointer lives as long as the Json it points into.
const std::string* weekTextOf(const Json* value) {
  return value && value->isString() ? &value->asString() : nullptr;
}

// Anything but an array counts as empty, so a task whose assignees are null is treated as
// unassigned.
bool weekListEmpty(const Json& value) { return !value.isArray() || value.size() == 0; }

const std::string* firstOf(const Json& list) {
  if (!list.isArray()) return nullptr;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].isString()) return &list[i].asString();
  return nullptr;
}

// Carries the day count over unchanged, without any zone conversion. Zero padding makes text order
// equal date order for four-digit years: "2024-09-30" sorts before "2024-10-01".
std::string dayOfFields(std::chrono::local_days day) {
  const std::chrono::year_month_day date(std::chrono::sys_days(day.time_since_epoch()));
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

// Meeting zones by name, each looked up once per report; none for a name
// the database lacks.
class MeetingZones {
 public:
  const i18n::LocalZone* find(const std::string& name) {
    // The empty slot goes in before the lookup, so a name that throws leaves it empty and is not
    // looked up again.
    auto [slot, added] = zones_.try_emplace(name);
    if (added) {
      try {
        slot->second.emplace(i18n::meetingLocation(name));
      } catch (const i18n::UnknownTimeZoneError&) {
      }
    }
    // Map nodes do not move, so the pointer stays valid while later names are added.
    return slot->second ? &*slot->second : nullptr;
  }

 private:
  std::map<std::string, std::optional<i18n::IanaZone>, std::less<>> zones_;
};

std::optional<std::string> meetingDayIn(const vardle::ObjectSummary& summary,
                                        const i18n::LocalZone& deviceZone, MeetingZones& zones) {
  if (!summary.when.isObject()) return std::nullopt;
  // A plain date wins over startsAt and is never shifted by a zone. Longer text is cut to its day,
  // "2024-05-06T00:00" to "2024-05-06"; shorter text falls through to startsAt.
  if (const std::string* date = weekTextOf(summary.when.find("date")); date && date->size() >= 10)
    return date->substr(0, 10);
  const std::string* startsAt = weekTextOf(summary.when.find("startsAt"));
  if (!startsAt) return std::nullopt;
  // A reading without an offset names no instant: such a meeting is on no day.
  const auto reading = vardle::iso8601::readLenient(*startsAt);
  if (!reading || !reading->utcOffset) return std::nullopt;
  const i18n::Instant instant = reading->instant();
  const std::string* zoneName = weekTextOf(summary.when.find("timeZone"));
  // A missing or unknown zone falls back to the device's. The zone can change the day: 23:30 UTC
  // on 5 May is 6 May in a zone two hours ahead.
  const i18n::LocalZone* zone = zoneName ? zones.find(*zoneName) : nullptr;
  return dayOfFields(
      std::chrono::floor<std::chrono::days>((zone ? *zone : deviceZone).toLocal(instant).fields()));
}

// The area a finished task counts for.
const std::string* areaOf(const vardle::TaskProjection& row) {
  // The primary project wins, then the first text entry among the projects, then among the topics.
  // Null means the task counts for no area.
  if (row.primaryProjectId.isString()) return &row.primaryProjectId.asString();
  if (const std::string* project = firstOf(row.projectIds)) return project;
  return firstOf(row.topicIds);
}

// A task finished this week, pointing into the items.
struct WeekDone {
  const std::string* completedAt;
  const std::string* documentId;
  const vardle::TaskProjection* row;
};

// The count goes on after the list is full, so the report can tell how many entries were left out.
void addCapped(std::vector<WeekTaskEntry>& list, std::size_t& count, const std::string& documentId,
               const vardle::TaskProjection& row) {
  if (list.size() < kWeekListLimit) list.push_back({documentId, row.taskId, row.title});
  ++count;
}

}  // namespace

// Sums UTF-16 lengths over the body's blocks; zero is what the report takes for empty notes.
// Headings do not count, so a meeting holding just its section titles still measures zero.
std::size_t bodyCharsOf(const Json& state) {
  if (!state.isObject()) return 0;
  const Json* data = state.find("data");
  const Json* blocks = data && data->isObject() ? data->find("blocksById") : nullptr;
  if (!blocks || !blocks->isObject()) return 0;
  std::size_t total = 0;
  for (const auto& [blockId, block] : blocks->asObject()) {
    if (!block.isObject()) continue;
    const std::string* type = weekTextOf(block.find("type"));
    const Json* runs = block.find("runs");
    if ((type && *type == "heading") || !runs || !runs->isArray()) continue;
    if (runs->size() == 0) {
      // A block of another type with an empty runs array counts as one, so it makes the body
      // non-empty; an empty paragraph adds nothing.
      if (!type || *type != "paragraph") total += 1;
      continue;
    }
    for (std::size_t i = 0; i < runs->size(); ++i) {
      const Json& run = (*runs)[i];
      if (!run.isObject()) continue;
      const std::string* kind = weekTextOf(run.find("kind"));
      const std::string* text = nullptr;
      if (kind && *kind == "text") text = weekTextOf(run.find("text"));
      if (kind && *kind == "reference") text = weekTextOf(run.find("fallbackLabel"));
      // Each run is trimmed on its own, so runs of blanks add nothing: "ab " and " c" give 2 + 1 =
      // 3.
      if (text) total += vardle::utf16::length(vardle::text::trimmed(*text));
    }
  }
  return total;
}

// Uses the same day rule as the report, but with a zone cache that lasts for this one call.
std::optional<std::string> meetingDayOf(const vardle::ObjectSummary& summary,
                                        const i18n::LocalZone& deviceZone) {
  MeetingZones zones;
  return meetingDayIn(summary, deviceZone, zones);
}

WeekReport computeWeekReport(const BodyMeasure& bodyChars, const std::vector<WeekItem>& items,
                             const std::set<std::string>& meetingTypes,
                             const std::optional<std::string>& taskInboxId, const WeekBounds& week,
                             const i18n::LocalZone& deviceZone) {
  WeekReport report;
  MeetingZones zones;
  std::vector<WeekDone> done;
  std::map<std::string, std::size_t> perArea;
  std::vector<std::pair<const std::string*, const std::string*>> unfiled;  // (updated, id)
  for (const WeekItem& item : items) {
    const std::string& id = *item.id;
    const vardle::ObjectSummary& summary = *item.summary;
    // Static because the address of `updated` may go into `unfiled`, which is read after this turn
    // of the loop has ended.
    static const std::string kNever;
    const std::string& updated = summary.updated ? *summary.updated : kNever;
    const bool changed = updated >= week.since;
    std::optional<std::string> day;
    if (summary.type && meetingTypes.contains(*summary.type)) day = meetingDayIn(summary, deviceZone, zones);
    // Both ends belong to the week, and a meeting without a day is never part of it.
    const bool meeting = day && week.firstDay <= *day && *day <= week.lastDay;
    const bool inbox = taskInboxId && *taskInboxId == id;
    std::size_t taskCount = 0;
    for (const vardle::TaskProjection& row : *item.tasks) {
      // Conflicting rows are left out before the task count, so a meeting with no other rows is
      // reported as having no tasks.
      if (row.conflict) continue;
      const std::string* status = weekTextOf(&row.status);
      // Open points are not tasks: a meeting with two open points and nothing else keeps a task
      // count of 0 and gets kGapNoTasks.
      if (status && *status == "open_point") {
        if (changed) addCapped(report.openPointItems, report.openPointCount, id, row);
        continue;
      }
      const std::string* completedAt = weekTextOf(&row.completedAt);
      // Depends on the task's own completion time, so a task counts even when its document is
      // neither changed nor a meeting.
      if (status && *status == "done" && completedAt && *completedAt >= week.since) {
        done.push_back({completedAt, &id, &row});
        if (const std::string* area = areaOf(row)) ++perArea[*area];
      }
      // Finished tasks are kept out of the undated list but still raise the task count below.
      const bool finished = status && (*status == "done" || *status == "cancelled");
      if (meeting && !finished && row.due.isNull() && row.plannedDate.isNull() &&
          weekListEmpty(row.assigneeIds))
        addCapped(report.undatedTasks, report.undatedTaskCount, id, row);
      ++taskCount;
    }
    if (meeting) {
      int gaps = 0;
      // Measured for the week's meetings alone, since the callback may have to load a document's
      // state.
      if (bodyChars(id) == 0) gaps |= kGapEmptyNotes;
      if (taskCount == 0) gaps |= kGapNoTasks;
      if (summary.unfiled) gaps |= kGapUnfiled;
      if (gaps != 0) report.meetingGaps.push_back({*day, gaps, id});
      ++report.meetingCount;
    } else if (changed && !inbox) {
      ++report.editedCount;
    }
    // Independent of the branches above: a changed, unfiled meeting of the week shows up both as a
    // gap and in this list.
    if (changed && summary.unfiled && !inbox) unfiled.emplace_back(&updated, &id);
  }
  // Newest first; equal times keep the order of the items.
  std::stable_sort(done.begin(), done.end(),
                   [](const WeekDone& a, const WeekDone& b) { return *a.completedAt > *b.completedAt; });
  report.doneCount = done.size();
  for (std::size_t i = 0; i < done.size() && i < kWeekListLimit; ++i)
    report.doneTasks.push_back({*done[i].documentId, done[i].row->taskId, done[i].row->title});
  report.progress.assign(perArea.begin(), perArea.end());
  // The map delivers areas in key order and the stable sort keeps it for ties: a=1, b=3, c=1
  // becomes b, a, c.
  std::stable_sort(report.progress.begin(), report.progress.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::stable_sort(report.meetingGaps.begin(), report.meetingGaps.end(),
                   [](const MeetingGap& a, const MeetingGap& b) { return a.day < b.day; });
  // Cut after sorting by day, so the earliest meetings are the ones that stay.
  if (report.meetingGaps.size() > kWeekListLimit) report.meetingGaps.resize(kWeekListLimit);
  std::stable_sort(unfiled.begin(), unfiled.end(),
                   [](const auto& a, const auto& b) { return *a.first > *b.first; });
  report.unfiledCount = unfiled.size();
  for (std::size_t i = 0; i < unfiled.size() && i < kWeekListLimit; ++i)
    report.unfiledDocuments.push_back(*unfiled[i].second);
  return report;
}

}  // namespace qavro::week_review
