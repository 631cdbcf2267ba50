#pragma once

// Reminder occurrences: what is due when, derived from a vault's content
// every time it changes. Nothing stores a list of reminders; the vault
// worker's collector (one per vault folder, kept between requests) turns the
// revision graph and the task rows into one sorted list of occurrences with a
// signature of what delivery depends on, so that a caller can tell cheaply
// whether anything changed.
//
// Sources:
//   - tasks: each enabled own reminder at its stored instant; automatic
//     reminders at the planned day's 09:00 (workspace zone) and at the due
//     instant, or 09:00 of the due day in the due's zone. An automatic
//     instant equal to an own reminder's, or repeated, is given once.
//     Automatic reminders older than one day are dropped, own ones never.
//     Done, cancelled and conflicted tasks give nothing.
//   - meetings: documents of a meeting type with `when`, at the start time
//     or 09:00 of the day in its zone, until one day after; one that lies in
//     the past is dropped when its note was created after it.
//   - birthdays: people with a birthday and its reminder on, at 09:00 of the
//     day `daysBefore` ahead of the next birthday, "Geburtstag: {0}" or
//     "Geburtstag: {0} ({1})" with the age.
//
// Bad input never fails the collection: a zone the database lacks gives no
// occurrence for its item; a reminder instant, due instant or meeting start
// that does not read drops that one occurrence and writes one line to the
// collector's log (once per item content).
//
// Threads: a collector belongs to the thread that calls it (the vault
// worker's). Occurrences are immutable and may be handed to other threads.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/graph/object_summary.h"
#include "vardle_storage/graph/task_projection.h"
#include "vardle_worker/clock.h"

namespace vardle {
class VaultGraph;
template <typename Value>
class OrderedMap;
using SummaryMap = OrderedMap<ObjectSummary>;
}  // namespace vardle

namespace qavro::reminders {

using vardle::worker::Instant;

// One delivery of one reminder; (id, at) names it everywhere (ledger,
// notification ids).
struct ReminderOccurrence {
  std::string at;  // an own reminder's stored text, else utcText(instant)
  // the reminder's id, "automatic:" + task or meeting id, "birthday:" + person id
  std::string id;
  Instant instant;
  bool meeting = false;
  std::string target;  // the task, meeting document or person to open
  std::string title;
  friend bool operator==(const ReminderOccurrence&, const ReminderOccurrence&) = default;
};
using OccurrencePtr = std::shared_ptr<const ReminderOccurrence>;
using Occurrences = std::vector<OccurrencePtr>;
using SharedOccurrences = std::shared_ptr<const Occurrences>;

struct ReminderCollection {
  SharedOccurrences occurrences;  // sorted by compareReminderOccurrences
  std::string signature;
};

// What the vault worker answers to a request for the occurrences: no
// signature before the vault's first load; the list only when its signature
// differs from the one the caller holds.
struct ReminderAnswer {
  std::optional<std::string> signature;
  SharedOccurrences occurrences;
};

// The standard UTC text: milliseconds, three more digits when the
// microseconds are not zero, "Z".
std::string utcText(Instant instant);

// By instant, then id, then target (code-unit order).
bool compareReminderOccurrences(const ReminderOccurrence& a, const ReminderOccurrence& b);

// jsonHash of [[id, target, at, meeting], ...] of the occurrences in order.
std::string occurrenceSignature(const Occurrences& sorted);

// 09:00:00 local time of `day` (yyyy-mm-dd) in the zone ("UTC" is Etc/UTC):
// none for a day that does not read or a zone the database lacks. A reading
// that a clock change skips is taken with the offset in force before it.
std::optional<Instant> morningOf(std::string_view day, std::string_view zoneName);

// The birthday reminder of a person state (kind "person", not deleted, not
// archived, with a birthday and its reminder enabled), or none; none too
// when the workspace zone is unknown.
std::optional<ReminderOccurrence> birthdayOccurrence(const std::string& personId, const vardle::Json& state,
                                                     std::string_view zoneName, Instant now);

class ReminderCollector {
 public:
  using Log = std::function<void(const std::string& line)>;
  // `log` receives one line per dropped occurrence; may be empty.
  explicit ReminderCollector(Log log = {});
  ReminderCollector(ReminderCollector&&) noexcept;
  ReminderCollector& operator=(ReminderCollector&&) noexcept;
  ~ReminderCollector();

  // The sorted occurrences and their signature. With nothing changed since
  // the last call the very same list object and signature come back (no
  // sort, no hash). `rows` are the vault's task rows in task order.
  ReminderCollection collect(const vardle::VaultGraph& graph, const std::vector<vardle::TaskProjection>& rows,
                             std::string_view zoneName, Instant now,
                             const std::set<std::string>& meetingTypes);
  // The same for a shared immutable row list (the vault worker's, a loaded
  // vault's): given the very same list, graph (with the same attached
  // summaries), zone and types again, on the same local day and before any
  // occurrence leaves the list or a meeting starts, it answers at once.
  using SharedTaskRows = std::shared_ptr<const std::vector<vardle::TaskProjection>>;
  ReminderCollection collect(const vardle::VaultGraph& graph, const SharedTaskRows& rows,
                             std::string_view zoneName, Instant now,
                             const std::set<std::string>& meetingTypes);

 private:
  struct TaskReminders;
  struct MeetingReminder;
  struct PersonState;

  TaskReminders& taskReminders(const vardle::TaskProjection& row, const std::string& zone);
  MeetingReminder& meetingReminder(const std::string& objectId, const vardle::ObjectSummary& summary);
  std::optional<Instant> createdAt(const vardle::VaultGraph& graph, const std::string& objectId,
                                   MeetingReminder& meeting);
  OccurrencePtr personBirthday(const vardle::VaultGraph& graph, const std::string& objectId,
                               const std::optional<std::chrono::year_month_day>& today);
  std::optional<Instant> morning(std::string_view day, std::string_view zone);
  const std::string& textOf(Instant instant);
  OccurrencePtr stableBirthday(ReminderOccurrence occurrence);
  void drop(const std::string& what, const std::string& itemId, const std::string& text);
  void startOver(std::string_view zone, const std::set<std::string>& meetingTypes);

  Log log_;
  std::uint64_t pass_ = 0;
  std::unordered_map<std::string, TaskReminders> tasks_;
  // The last row list and the entry of each of its places.
  const vardle::TaskProjection* lastRows_ = nullptr;
  std::vector<TaskReminders*> byPlace_;
  // The last graph (with its summaries held, so that neither address comes
  // back for another map) and the objects its attached summaries let pass.
  std::shared_ptr<const vardle::SummaryMap> lastSummaries_;
  const vardle::VaultGraph* lastGraph_ = nullptr;
  std::int64_t lastGeneration_ = 0;
  std::vector<std::string> candidates_;
  // The last shared row list, and when the last list holds for the same inputs.
  SharedTaskRows heldRows_;
  Instant validFrom_{};
  Instant validUntil_{};
  std::optional<std::chrono::year_month_day> lastToday_;
  std::unordered_map<std::string, std::shared_ptr<MeetingReminder>> meetings_;
  std::unordered_map<std::string, std::shared_ptr<PersonState>> people_;
  std::unordered_map<std::string, OccurrencePtr> birthdays_;
  std::string zone_;
  std::set<std::string> meetingTypes_;
  // zone name -> day (days since the epoch) -> 09:00 there.
  std::unordered_map<std::string, std::unordered_map<std::int64_t, std::optional<Instant>>> mornings_;
  std::string morningZoneName_;
  std::unordered_map<std::int64_t, std::string> texts_;  // utcText by instant
  std::unordered_map<std::int64_t, std::optional<Instant>>* morningZone_ = nullptr;
  std::optional<Occurrences> lastUnsorted_;
  SharedOccurrences lastSorted_;
  std::string lastSignature_;
};

}  // namespace qavro::reminders
