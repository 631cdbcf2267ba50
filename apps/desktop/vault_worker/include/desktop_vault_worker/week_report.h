#pragma once

// The weekly review's figures: what was finished this week, per project and
// topic, which meetings of the week still lack notes, tasks or filing, the
// open points and undated meeting tasks of the week, and the notes changed
// but filed nowhere. `computeWeekReport` makes them in one pass over the
// vault's documents; a document's body is measured only when it is a meeting
// of this week.
//
// Every list is capped at `kWeekListLimit` entries while the counts stay
// complete. Texts are compared in code-unit order (the ISO forms make that
// calendar order). Pure functions; any thread.

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop_i18n/local_clock.h"
#include "vardle_domain/json.h"
#include "vardle_storage/graph/object_summary.h"
#include "vardle_storage/graph/task_projection.h"

namespace qavro::week_review {

inline constexpr std::size_t kWeekListLimit = 50;

// Gap bits of a meeting.
inline constexpr int kGapEmptyNotes = 1;
inline constexpr int kGapNoTasks = 2;
inline constexpr int kGapUnfiled = 4;

// The week asked about: its Monday and today as YYYY-MM-DD, and the instant
// of that Monday's local midnight as ISO-8601 UTC text.
struct WeekBounds {
  std::string firstDay;
  std::string since;
  std::string lastDay;
  friend bool operator==(const WeekBounds&, const WeekBounds&) = default;
};

// One document of the vault with its task rows, borrowed from the caller for
// the length of the call.
struct WeekItem {
  const std::string* id = nullptr;
  const vardle::ObjectSummary* summary = nullptr;
  const std::vector<vardle::TaskProjection>* tasks = nullptr;
};

struct WeekTaskEntry {
  std::string documentId;
  std::string taskId;
  std::string title;
  friend bool operator==(const WeekTaskEntry&, const WeekTaskEntry&) = default;
};

struct MeetingGap {
  std::string day;
  int gaps = 0;
  std::string id;
  friend bool operator==(const MeetingGap&, const MeetingGap&) = default;
};

struct WeekReport {
  std::size_t doneCount = 0;
  std::vector<WeekTaskEntry> doneTasks;                       // latest completion first
  std::vector<std::pair<std::string, std::size_t>> progress;  // (area id, done), most first, then id
  std::size_t meetingCount = 0;
  std::size_t editedCount = 0;
  std::vector<MeetingGap> meetingGaps;  // by day
  std::vector<WeekTaskEntry> openPointItems;
  std::size_t openPointCount = 0;
  std::vector<WeekTaskEntry> undatedTasks;
  std::size_t undatedTaskCount = 0;
  std::vector<std::string> unfiledDocuments;  // most recently changed first
  std::size_t unfiledCount = 0;
  friend bool operator==(const WeekReport&, const WeekReport&) = default;
};

// Characters of a document's body (from its aggregate state's "data"):
// trimmed run texts of every block but headings, and 1 for each block
// without runs other than an empty paragraph. 0 for a state of any other
// shape.
std::size_t bodyCharsOf(const vardle::Json& state);

// The day a meeting takes place: the first ten characters of "date", else
// the day of "startsAt" in the meeting's "timeZone" (in `deviceZone` when
// that is missing or unknown). None without a date or with a "startsAt"
// that does not parse as an instant with an offset.
std::optional<std::string> meetingDayOf(const vardle::ObjectSummary& summary,
                                        const i18n::LocalZone& deviceZone);

// The body measure of a document, asked for the meetings of the week only.
using BodyMeasure = std::function<std::size_t(const std::string& documentId)>;

// The week's report over `items` in their order. `meetingTypes` are the
// document types that count as meetings; the task inbox (when known) counts
// neither as edited nor as unfiled. A throwing measure passes its failure on.
WeekReport computeWeekReport(const BodyMeasure& bodyChars, const std::vector<WeekItem>& items,
                             const std::set<std::string>& meetingTypes,
                             const std::optional<std::string>& taskInboxId, const WeekBounds& week,
                             const i18n::LocalZone& deviceZone);

}  // namespace qavro::week_review
