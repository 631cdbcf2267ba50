#include "desktop_vault_worker/week_report.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <tuple>

#include "desktop_i18n/meeting_time.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/text_trim.h"
#include "vardle_domain/utf16.h"

namespace qavro::week_review {
namespace {

using vardle::Json;

const std::string* weekTextOf(const Json* value) {
  return value && value->isString() ? &value->asString() : nullptr;
}

bool weekListEmpty(const Json& value) { return !value.isArray() || value.size() == 0; }

std::optional<std::string> firstOf(const Json& list) {
  if (!list.isArray()) return std::nullopt;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].isString()) return list[i].asString();
  return std::nullopt;
}

std::string dayOfFields(std::chrono::local_days day) {
  const std::chrono::year_month_day date(std::chrono::sys_days(day.time_since_epoch()));
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

bool zoneResolves(const std::string& name) {
  try {
    (void)i18n::meetingLocation(name);
    return true;
  } catch (const i18n::UnknownTimeZoneError&) {
    return false;
  }
}

// The area a finished task counts for.
std::optional<std::string> areaOf(const vardle::TaskProjection& row) {
  if (row.primaryProjectId.isString()) return row.primaryProjectId.asString();
  if (auto project = firstOf(row.projectIds)) return project;
  return firstOf(row.topicIds);
}

void addCapped(std::vector<WeekTaskEntry>& list, std::size_t& count, const std::string& documentId,
               const vardle::TaskProjection& row) {
  if (list.size() < kWeekListLimit) list.push_back({documentId, row.taskId, row.title});
  ++count;
}

}  // namespace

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
      if (text) total += vardle::utf16::length(vardle::text::trimmed(*text));
    }
  }
  return total;
}

std::optional<std::string> meetingDayOf(const vardle::ObjectSummary& summary,
                                        const i18n::LocalZone& deviceZone) {
  if (!summary.when.isObject()) return std::nullopt;
  if (const std::string* date = weekTextOf(summary.when.find("date")); date && date->size() >= 10)
    return date->substr(0, 10);
  const std::string* startsAt = weekTextOf(summary.when.find("startsAt"));
  if (!startsAt) return std::nullopt;
  // A reading without an offset names no instant: such a meeting is on no day.
  const auto reading = vardle::iso8601::readLenient(*startsAt);
  if (!reading || !reading->utcOffset) return std::nullopt;
  const i18n::Instant instant = reading->instant();
  const std::string* zone = weekTextOf(summary.when.find("timeZone"));
  if (zone && zoneResolves(*zone)) {
    const i18n::WallClock wall = i18n::meetingLocalTime(instant, *zone);
    return dayOfFields(std::chrono::floor<std::chrono::days>(wall.reading()));
  }
  return dayOfFields(std::chrono::floor<std::chrono::days>(deviceZone.toLocal(instant).fields()));
}

WeekReport computeWeekReport(const BodyMeasure& bodyChars, const std::vector<WeekItem>& items,
                             const std::set<std::string>& meetingTypes,
                             const std::optional<std::string>& taskInboxId, const WeekBounds& week,
                             const i18n::LocalZone& deviceZone) {
  WeekReport report;
  std::vector<std::tuple<std::string, WeekTaskEntry>> done;
  std::map<std::string, std::size_t> perArea;
  std::vector<std::pair<std::string, std::string>> unfiled;  // (updated, id)
  for (const WeekItem& item : items) {
    const std::string& id = *item.id;
    const vardle::ObjectSummary& summary = *item.summary;
    const std::string updated = summary.updated.value_or("");
    const bool changed = updated >= week.since;
    std::optional<std::string> day;
    if (summary.type && meetingTypes.contains(*summary.type)) day = meetingDayOf(summary, deviceZone);
    const bool meeting = day && week.firstDay <= *day && *day <= week.lastDay;
    const bool inbox = taskInboxId && *taskInboxId == id;
    std::size_t taskCount = 0;
    for (const vardle::TaskProjection& row : *item.tasks) {
      if (row.conflict) continue;
      const std::string* status = weekTextOf(&row.status);
      if (status && *status == "open_point") {
        if (changed) addCapped(report.openPointItems, report.openPointCount, id, row);
        continue;
      }
      const std::string* completedAt = weekTextOf(&row.completedAt);
      if (status && *status == "done" && completedAt && *completedAt >= week.since) {
        done.emplace_back(*completedAt, WeekTaskEntry{id, row.taskId, row.title});
        if (auto area = areaOf(row)) ++perArea[*area];
      }
      const bool finished = status && (*status == "done" || *status == "cancelled");
      if (meeting && !finished && row.due.isNull() && row.plannedDate.isNull() &&
          weekListEmpty(row.assigneeIds))
        addCapped(report.undatedTasks, report.undatedTaskCount, id, row);
      ++taskCount;
    }
    if (meeting) {
      int gaps = 0;
      if (bodyChars(id) == 0) gaps |= kGapEmptyNotes;
      if (taskCount == 0) gaps |= kGapNoTasks;
      if (summary.unfiled) gaps |= kGapUnfiled;
      if (gaps != 0) report.meetingGaps.push_back({*day, gaps, id});
      ++report.meetingCount;
    } else if (changed && !inbox) {
      ++report.editedCount;
    }
    if (changed && summary.unfiled && !inbox) unfiled.emplace_back(updated, id);
  }
  std::stable_sort(done.begin(), done.end(),
                   [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
  report.doneCount = done.size();
  for (std::size_t i = 0; i < done.size() && i < kWeekListLimit; ++i)
    report.doneTasks.push_back(std::get<1>(done[i]));
  report.progress.assign(perArea.begin(), perArea.end());
  std::stable_sort(report.progress.begin(), report.progress.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::stable_sort(report.meetingGaps.begin(), report.meetingGaps.end(),
                   [](const MeetingGap& a, const MeetingGap& b) { return a.day < b.day; });
  if (report.meetingGaps.size() > kWeekListLimit) report.meetingGaps.resize(kWeekListLimit);
  std::stable_sort(unfiled.begin(), unfiled.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  report.unfiledCount = unfiled.size();
  for (std::size_t i = 0; i < unfiled.size() && i < kWeekListLimit; ++i)
    report.unfiledDocuments.push_back(unfiled[i].second);
  return report;
}

}  // namespace qavro::week_review
