/*
 * Turns task rows, meetings and people's birthdays into one sorted list of reminder occurrences
 * and a signature of that list. A collection walks the rows, then the graph's candidate objects,
 * and takes an item's reminders from a cache as long as the fields they were computed from are
 * unchanged. Each pass has a number; entries not marked with it are dropped at the end. Unchanged
 * items give back the same occurrence pointers, so an unchanged list is recognised without sorting
 * or hashing. A new workspace zone or set of meeting types empties the caches of tasks, meetings
 * and people.
 */
#include "desktop_reminders/reminder_collection.h"

#include <algorithm>
#include <chrono>

#include "desktop_i18n/l10n.h"
#include "desktop_i18n/local_clock.h"
#include "desktop_i18n/meeting_time.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/iso8601.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/people/person_details.h"

namespace qavro::reminders {

namespace {

using namespace std::chrono;
using vardle::Json;

// Automatic reminders of tasks and meetings stay in the list for this long after their instant; a
// task's own reminders and birthdays are not cut by it.
constexpr auto kCutoff = hours(24);

std::optional<Instant> parsedInstant(const Json& text) {
  if (!text.isString()) return std::nullopt;
  return vardle::iso8601::readLenientInstant(text.asString());
}

// Gives a reference, either to the value's own text or to the fallback. A temporary fallback lives
// to the end of the calling expression, so the result must be used there.
const std::string& textOr(const Json& value, const std::string& fallback) {
  return value.isString() ? value.asString() : fallback;
}

bool sameValue(const Json& a, const Json& b) { return a.sameRep(b) || a == b; }

bool resolvesZone(std::string_view zoneName) {
  try {
    (void)i18n::meetingLocation(zoneName);
    return true;
  } catch (const i18n::UnknownTimeZoneError&) {
    return false;
  }
}

// `at` is kept as given: a task's own reminder keeps its stored spelling, an automatic one gets
// UTC text. Sorting goes by `instant`.
OccurrencePtr taskOccurrence(const vardle::TaskProjection& row, std::string at, std::string id,
                             Instant instant) {
  return std::make_shared<const ReminderOccurrence>(ReminderOccurrence{.at = std::move(at),
                                                                       .id = std::move(id),
                                                                       .instant = instant,
                                                                       .meeting = false,
                                                                       .target = row.taskId,
                                                                       .title = row.title});
}

// Rows that give no occurrence whatever they hold: conflicts, finished
// tasks, and tasks without reminders, due value or planned day.
bool givesNothing(const vardle::TaskProjection& row) {
  // The collector skips such a row without marking its cache entry, which is therefore dropped at
  // the end of the pass.
  if (row.conflict) return true;
  if (row.status.isString() && (row.status.asString() == "done" || row.status.asString() == "cancelled"))
    return true;
  return (!row.reminders.isArray() || row.reminders.asArray().empty()) && row.due.isNull() &&
         row.plannedDate.isNull();
}

}  // namespace

std::string utcText(Instant instant) { return vardle::iso8601::writeUtc(instant); }

// The id and then the target decide between equal instants, so the order does not hang on the
// order of the rows. The target is needed because two tasks may hold reminders with the same id.
bool compareReminderOccurrences(const ReminderOccurrence& a, const ReminderOccurrence& b) {
  if (a.instant != b.instant) return a.instant < b.instant;
  if (a.id != b.id) return a.id < b.id;
  return a.target < b.target;
}

namespace {

// Appends the canonical text of a JSON string: quoted as it is when it holds
// only printable ASCII without quote or backslash, else as the canonical
// writer writes it.
void appendCanonicalString(std::string& out, const std::string& text) {
  bool plain = true;
  // Bytes from 0x80 on fail one of the two bounds whether char is signed or not, so text beyond
  // ASCII goes to the canonical writer.
  for (const char c : text)
    plain &= c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
  if (!plain) {
    out += vardle::canonical::canonicalJson(Json(text));
    return;
  }
  out.push_back('"');
  out.append(text);
  out.push_back('"');
}

}  // namespace

// The title takes no part: a new title alone leaves the signature as it is. An empty list is
// hashed as "[]".
std::string occurrenceSignature(const Occurrences& sorted) {
  // The canonical text of [[id, target, at, meeting], ...], hashed as it is
  // written, a buffer at a time.
  vardle::digest::Sha256 hash;
  std::string buffer;
  buffer.reserve(64'000);
  buffer.push_back('[');
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const ReminderOccurrence& occurrence = *sorted[i];
    if (i > 0) buffer += ',';
    buffer += '[';
    appendCanonicalString(buffer, occurrence.id);
    buffer += ',';
    appendCanonicalString(buffer, occurrence.target);
    buffer += ',';
    appendCanonicalString(buffer, occurrence.at);
    buffer += occurrence.meeting ? ",true]" : ",false]";
    if (buffer.size() > 60'000) {
      hash.update(buffer);
      buffer.clear();
    }
  }
  buffer += ']';
  hash.update(buffer);
  return hash.finishHex();
}

std::optional<Instant> morningOf(std::string_view day, std::string_view zoneName) {
  const std::optional<year_month_day> date = vardle::iso8601::readDate(day);
  if (!date) return std::nullopt;
  try {
    const i18n::WallClock reading(*date, hours(9), minutes(0));
    // A clock set back can make the reading occur twice; the first of the instants is taken.
    const std::vector<Instant> instants = i18n::meetingInstantsForLocal(reading, zoneName);
    if (!instants.empty()) return instants.front();
    // Skipped by a clock change: the offset in force a day before.
    const auto asUtc = sys_seconds(reading.reading().time_since_epoch());
    const seconds offset = i18n::meetingLocation(zoneName).offsetAt(asUtc - days(1));
    // With an offset of one hour before the change, a skipped 09:00 becomes 08:00 UTC.
    return Instant(asUtc - offset);
  } catch (const i18n::UnknownTimeZoneError&) {
    return std::nullopt;
  }
}

namespace {

// The birthday reminder of a person state on the local calendar day
// `today`; `morning` gives 09:00 of a day in the workspace zone.
template <typename Morning>
std::optional<ReminderOccurrence> birthdayOnDay(const std::string& personId, const Json& state,
                                                year_month_day today, Morning&& morning) {
  // A state that is not an existing, unarchived person with a birthday and an enabled reminder
  // gives none.
  if (!state.isObject()) return std::nullopt;
  if (const Json* deleted = state.find("deletedAt"); deleted && !deleted->isNull()) return std::nullopt;
  const Json* kind = state.find("kind");
  if (!kind || !kind->isString() || kind->asString() != "person") return std::nullopt;
  const Json* data = state.find("data");
  if (data && data->isObject())
    if (const Json* archived = data->find("archived"); archived && archived->isBool() && archived->asBool())
      return std::nullopt;
  const auto birthday = vardle::person_details::personBirthdayOf(state);
  const auto settings = vardle::person_details::personBirthdayReminderOf(state);
  if (!birthday || !settings.enabled) return std::nullopt;
  const auto daysBefore = days(settings.daysBefore);
  // The search starts one day before today plus the lead time, since the reminder comes that many
  // days early. On 10 May with a lead of 7 days it starts at 16 May: a birthday on 12 May, whose
  // reminder day was 5 May, is left for next year, while one on 20 May gives 13 May.
  const year_month_day next =
      vardle::person_details::nextBirthday(*birthday, year_month_day(sys_days(today) + daysBefore - days(1)));
  const year_month_day reminderDay(sys_days(next) - daysBefore);
  const std::optional<Instant> instant = morning(vardle::iso8601::writeDate(reminderDay));
  if (!instant) return std::nullopt;
  std::string name;
  if (data && data->isObject())
    if (const Json* stored = data->find("name"); stored && stored->isString()) name = stored->asString();
  // The age reached on that birthday, not today's; without one the title has no brackets.
  const std::optional<int> age = vardle::person_details::ageOn(*birthday, next);
  std::string title =
      age ? l10n::tr("Geburtstag: {0} ({1})", {name, *age}) : l10n::tr("Geburtstag: {0}", {name});
  return ReminderOccurrence{.at = utcText(*instant),
                            .id = "birthday:" + personId,
                            .instant = *instant,
                            .meeting = false,
                            .target = personId,
                            .title = std::move(title)};
}

// The calendar day of `now` in the zone; none for a zone the database lacks.
std::optional<year_month_day> localDay(Instant now, std::string_view zoneName) {
  if (!resolvesZone(zoneName)) return std::nullopt;
  return year_month_day(floor<days>(i18n::meetingLocalTime(now, zoneName).reading()));
}

}  // namespace

std::optional<ReminderOccurrence> birthdayOccurrence(const std::string& personId, const Json& state,
                                                     std::string_view zoneName, Instant now) {
  const std::optional<year_month_day> today = localDay(now, zoneName);
  if (!today) return std::nullopt;
  return birthdayOnDay(personId, state, *today,
                       [zoneName](const std::string& day) { return morningOf(day, zoneName); });
}

// --- The collector's caches ------------------------------------------------

// A row's reminders with the row fields they were computed from: a row whose
// fields are the same values (shared, or equal) reuses them.
struct ReminderCollector::TaskReminders {
  Json documentId, status, plannedDate, due, reminders;
  std::string title;
  bool conflict = false;
  // The pass that last used the entry; 0 marks one just made by the map.
  std::uint64_t seen = 0;
  // Kept apart because the cutoff is applied to the automatic ones, anew in each pass, and not to
  // the task's own.
  Occurrences own;
  Occurrences automatic;

  bool fits(const vardle::TaskProjection& row) const {
    return row.conflict == conflict && row.title == title && sameValue(row.documentId, documentId) &&
           sameValue(row.status, status) && sameValue(row.plannedDate, plannedDate) &&
           sameValue(row.due, due) && sameValue(row.reminders, reminders);
  }
};

struct ReminderCollector::MeetingReminder {
  bool deleted = false;
  std::optional<std::string> type, title;
  Json when;
  std::uint64_t seen = 0;
  // Null when the object gives no reminder; the entry is kept all the same, so that result is not
  // worked out again.
  OccurrencePtr occurrence;
  // Tells a creation instant not looked up yet from one looked up and not found.
  bool createdLooked = false;
  std::optional<Instant> created;

  bool fits(const vardle::ObjectSummary& summary) const {
    return summary.deleted == deleted && summary.type == type && summary.title == title &&
           sameValue(summary.when, when);
  }
};

struct ReminderCollector::PersonState {
  // Empty when the object did not have exactly one head; such an entry is not reused.
  std::string revisionHash;
  std::uint64_t seen = 0;
  // The birthday occurrence of that revision on `day` (null for none).
  std::optional<year_month_day> day;
  OccurrencePtr birthday;
};

ReminderCollector::ReminderCollector(Log log) : log_(std::move(log)) {}
ReminderCollector::ReminderCollector(ReminderCollector&&) noexcept = default;
ReminderCollector& ReminderCollector::operator=(ReminderCollector&&) noexcept = default;
ReminderCollector::~ReminderCollector() = default;

// Called while an entry is computed, so an unreadable value is logged again when its row or object
// changes or the caches start over, not in every pass.
void ReminderCollector::drop(const std::string& what, const std::string& itemId, const std::string& text) {
  if (log_) log_("reminder_dropped " + what + " " + itemId + " unreadable \"" + text + "\"");
}

// The entries were computed for the old zone and types. byPlace_ must go with tasks_, as it points
// into it, and forgetting the summaries makes the collection filter its candidates anew. The texts
// and mornings stay: they are stored by instant, and by zone and day.
void ReminderCollector::startOver(std::string_view zone, const std::set<std::string>& meetingTypes) {
  tasks_.clear();
  meetings_.clear();
  people_.clear();
  zone_ = std::string(zone);
  meetingTypes_ = meetingTypes;
  lastUnsorted_.reset();
  byPlace_.clear();
  lastRows_ = nullptr;
  lastSummaries_.reset();
  lastGraph_ = nullptr;
  heldRows_.reset();
}

const std::string& ReminderCollector::textOf(Instant instant) {
  // Automatic reminders share few instants (09:00 of a few days); the memo
  // starts over rather than grow without bound.
  if (texts_.size() > 100'000) texts_.clear();
  const auto [slot, made] = texts_.try_emplace(instant.time_since_epoch().count());
  if (made) slot->second = utcText(instant);
  return slot->second;
}

std::optional<Instant> ReminderCollector::morning(std::string_view day, std::string_view zone) {
  const std::optional<year_month_day> date = vardle::iso8601::readDate(day);
  if (!date) return std::nullopt;
  // Keeps the table of the zone asked for last, so a run of days in one zone looks the zone up
  // once.
  if (!morningZone_ || zone != morningZoneName_) {
    morningZoneName_ = std::string(zone);
    morningZone_ = &mornings_[morningZoneName_];
  }
  // A result of none is stored too, so an unknown zone is not tried again for that day.
  const auto [slot, made] = morningZone_->try_emplace(sys_days(*date).time_since_epoch().count());
  if (made) slot->second = morningOf(day, zone);
  return slot->second;
}

ReminderCollector::TaskReminders& ReminderCollector::taskReminders(const vardle::TaskProjection& row,
                                                                   const std::string& zone) {
  TaskReminders& slot = tasks_[row.taskId];
  // `seen` is tested as well because a slot just made has empty fields, which could fit a row with
  // equally empty ones.
  if (slot.seen != 0 && slot.fits(row)) {
    slot.seen = pass_;
    return slot;
  }
  // Overwritten in place, which empties both lists and keeps the address that byPlace_ may hold.
  slot = TaskReminders{};
  TaskReminders* entry = &slot;
  entry->documentId = row.documentId;
  entry->status = row.status;
  entry->plannedDate = row.plannedDate;
  entry->due = row.due;
  entry->reminders = row.reminders;
  entry->title = row.title;
  entry->conflict = row.conflict;
  entry->seen = pass_;
  const std::string status = row.status.isString() ? row.status.asString() : std::string();
  if (row.conflict || status == "done" || status == "cancelled") return *entry;

  std::vector<Instant> ownInstants;
  if (row.reminders.isArray()) {
    for (const Json& reminder : row.reminders.asArray()) {
      if (!reminder.isObject()) continue;
      const Json* enabled = reminder.find("enabled");
      if (!enabled || !enabled->isBool() || !enabled->asBool()) continue;
      const Json& at = reminder["at"];
      const std::optional<Instant> instant = parsedInstant(at);
      if (!instant) {
        drop("task", row.taskId, at.isString() ? at.asString() : std::string("null"));
        // One unreadable reminder does not take the task's other ones with it.
        continue;
      }
      ownInstants.push_back(*instant);
      entry->own.push_back(
          taskOccurrence(row, at.asString(), textOr(reminder["id"], std::string()), *instant));
    }
  }

  std::optional<Instant> dueInstant;
  if (row.due.isObject()) {
    const Json& kind = row.due["kind"];
    if (kind.isString() && kind.asString() == "instant") {
      dueInstant = parsedInstant(row.due["at"]);
      if (!dueInstant) drop("due", row.taskId, textOr(row.due["at"], std::string("null")));
    } else if (kind.isString() && kind.asString() == "date" && row.due["date"].isString() &&
               row.due["timeZone"].isString()) {
      // A due date counts in its own zone, the planned day further down in the workspace zone.
      dueInstant = morning(row.due["date"].asString(), row.due["timeZone"].asString());
    }
  }
  std::optional<Instant> plannedInstant;
  if (row.plannedDate.isString()) plannedInstant = morning(row.plannedDate.asString(), zone);

  std::vector<Instant> given;
  // The planned day comes first. When both fall on the same instant, say a planned day and a due
  // date of 12 May in one zone, one reminder at 09:00 remains; a reminder of the task's own at
  // that instant replaces both. Two different instants give two occurrences with the same id, told
  // apart by `at`.
  for (const std::optional<Instant>& instant : {plannedInstant, dueInstant}) {
    if (!instant) continue;
    if (std::find(given.begin(), given.end(), *instant) != given.end()) continue;
    if (std::find(ownInstants.begin(), ownInstants.end(), *instant) != ownInstants.end()) continue;
    given.push_back(*instant);
    entry->automatic.push_back(taskOccurrence(row, textOf(*instant), "automatic:" + row.taskId, *instant));
  }
  return *entry;
}

ReminderCollector::MeetingReminder& ReminderCollector::meetingReminder(const std::string& objectId,
                                                                       const vardle::ObjectSummary& summary) {
  std::shared_ptr<MeetingReminder>& slot = meetings_[objectId];
  if (slot && slot->fits(summary)) {
    slot->seen = pass_;
    return *slot;
  }
  auto entry = std::make_shared<MeetingReminder>();
  entry->deleted = summary.deleted;
  entry->type = summary.type;
  entry->title = summary.title;
  entry->when = summary.when;
  entry->seen = pass_;
  // The creation instant never changes: a meeting that moved keeps it.
  if (slot && slot->createdLooked) {
    entry->createdLooked = true;
    entry->created = slot->created;
  }
  // Stored before the checks below, so objects without a reminder are cached as well.
  slot = entry;
  if (summary.deleted || !summary.when.isObject() || !summary.type || !meetingTypes_.contains(*summary.type))
    return *entry;
  const Json& kind = summary.when["kind"];
  std::optional<Instant> instant;
  if (kind.isString() && kind.asString() == "timed") {
    instant = parsedInstant(summary.when["startsAt"]);
    if (!instant) drop("meeting", objectId, textOr(summary.when["startsAt"], std::string("null")));
  } else if (kind.isString() && kind.asString() == "date") {
    const Json& date = summary.when["date"];
    const Json& zone = summary.when["timeZone"];
    if (date.isString() && zone.isString()) {
      // Tested here so that an unreadable date is logged; an unknown zone just gives no instant.
      if (!vardle::iso8601::readDate(date.asString()))
        drop("meeting", objectId, date.asString());
      else
        instant = morning(date.asString(), zone.asString());
    }
  }
  if (!instant) return *entry;
  entry->occurrence = std::make_shared<const ReminderOccurrence>(
      ReminderOccurrence{.at = utcText(*instant),
                         .id = "automatic:" + objectId,
                         .instant = *instant,
                         .meeting = true,
                         .target = objectId,
                         .title = summary.title.value_or(std::string())});
  return *entry;
}

std::optional<Instant> ReminderCollector::createdAt(const vardle::VaultGraph& graph,
                                                    const std::string& objectId, MeetingReminder& meeting) {
  if (meeting.createdLooked) return meeting.created;
  // Set before looking, so a look that finds nothing is remembered as well.
  meeting.createdLooked = true;
  const auto heads = graph.heads(objectId);
  if (heads.size() != 1) return std::nullopt;
  const Json state = heads.front()->state();
  if (state.isObject()) meeting.created = parsedInstant(state["createdAt"]);
  return meeting.created;
}

OccurrencePtr ReminderCollector::personBirthday(const vardle::VaultGraph& graph, const std::string& objectId,
                                                const std::optional<year_month_day>& today) {
  const auto heads = graph.heads(objectId);
  auto& slot = people_[objectId];
  if (!slot) slot = std::make_shared<PersonState>();
  slot->seen = pass_;
  const std::string hash = heads.size() == 1 ? heads.front()->revisionHash() : std::string();
  // The birthday holds for one revision on one local day, as a new day may move it to the next
  // year. An empty hash stands for an object without a single head, which is computed each time.
  if (slot->revisionHash == hash && slot->day == today && !hash.empty()) return slot->birthday;
  slot->revisionHash = hash;
  slot->day = today;
  slot->birthday = nullptr;
  if (!today) return nullptr;
  // A person without exactly one head reads as an empty state: no birthday.
  const Json state = heads.size() == 1 ? heads.front()->state() : Json::object();
  if (auto birthday = birthdayOnDay(objectId, state, *today,
                                    [this](const std::string& day) { return morning(day, zone_); }))
    slot->birthday = stableBirthday(std::move(*birthday));
  return slot->birthday;
}

// Gives back the earlier pointer when `at` and title are unchanged, even if the birthday was
// computed again for a new day or revision. collect compares its lists by pointer, so a new object
// would count as a change.
OccurrencePtr ReminderCollector::stableBirthday(ReminderOccurrence occurrence) {
  OccurrencePtr& stored = birthdays_[occurrence.id];
  if (stored && stored->at == occurrence.at && stored->title == occurrence.title) return stored;
  stored = std::make_shared<const ReminderOccurrence>(std::move(occurrence));
  return stored;
}

// The list changes with time as well as with its inputs, so the short way also needs `now` within
// the window of the last collection and the same local day, on which birthdays depend.
ReminderCollection ReminderCollector::collect(const vardle::VaultGraph& graph, const SharedTaskRows& rows,
                                              std::string_view zoneName, Instant now,
                                              const std::set<std::string>& meetingTypes) {
  // The very same inputs within the time the last list stays valid: nothing
  // to look at.
  if (rows && rows == heldRows_ && lastSorted_ && zoneName == zone_ && meetingTypes == meetingTypes_ &&
      graph.summaries() && graph.summaries() == lastSummaries_ && &graph == lastGraph_ &&
      graph.generation() == lastGeneration_ && now >= validFrom_ && now < validUntil_ &&
      localDay(now, zone_) == lastToday_)
    return ReminderCollection{lastSorted_, lastSignature_};
  static const std::vector<vardle::TaskProjection> kNoRows;
  // Holding the list keeps its memory from being used for another one, so an equal pointer means
  // the same list.
  heldRows_ = rows;
  return collect(graph, rows ? *rows : kNoRows, zoneName, now, meetingTypes);
}

ReminderCollection ReminderCollector::collect(const vardle::VaultGraph& graph,
                                              const std::vector<vardle::TaskProjection>& rows,
                                              std::string_view zoneName, Instant now,
                                              const std::set<std::string>& meetingTypes) {
  // Must come before the pass starts, since the steps below read zone_ and meetingTypes_.
  if (zoneName != zone_ || meetingTypes != meetingTypes_) startOver(zoneName, meetingTypes);
  ++pass_;
  const Instant cutoff = now - kCutoff;
  Occurrences unsorted;
  unsorted.reserve(lastUnsorted_ ? lastUnsorted_->size() : rows.size());
  if (tasks_.empty()) tasks_.reserve(rows.size());

  // The same row list as last time: each row first tries the entry it had
  // at its place, without a look-up by id.
  const bool sameRows = rows.data() == lastRows_ && rows.size() == byPlace_.size();
  if (!sameRows) byPlace_.assign(rows.size(), nullptr);
  lastRows_ = rows.data();
  std::size_t tasksSeen = 0;
  // Until when the same inputs give the same list: the first instant at
  // which an included occurrence leaves it, or a meeting's start is passed.
  Instant validUntil = Instant::max();
  for (std::size_t place = 0; place < rows.size(); ++place) {
    const vardle::TaskProjection& row = rows[place];
    if (givesNothing(row)) continue;
    TaskReminders* known = byPlace_[place];
    const TaskReminders* reminders = nullptr;
    // An entry already marked in this pass served an earlier row, so this row goes by its id.
    if (known && known->seen != pass_ && known->fits(row)) {
      known->seen = pass_;
      reminders = known;
    } else {
      reminders = byPlace_[place] = &taskReminders(row, zone_);
    }
    // Compared with the size of tasks_ later; with one row per task id, equal numbers mean that
    // every entry was used.
    ++tasksSeen;
    unsorted.insert(unsorted.end(), reminders->own.begin(), reminders->own.end());
    for (const OccurrencePtr& occurrence : reminders->automatic)
      if (occurrence->instant >= cutoff) {
        unsorted.push_back(occurrence);
        // A reminder at 09:00 on Monday is listed until 09:00 on Tuesday; the earliest such end
        // limits how long the list holds.
        validUntil = std::min(validUntil, occurrence->instant + kCutoff);
      }
  }

  // The same graph with the same attached summaries as last time: only the
  // objects that passed the filter by attached summary then can pass it now.
  const bool sameGraph = graph.summaries() && graph.summaries() == lastSummaries_ && &graph == lastGraph_ &&
                         graph.generation() == lastGeneration_;
  if (!sameGraph) {
    candidates_.clear();
    for (const std::string& objectId : graph.objectIds()) {
      const vardle::ObjectSummary* attached = graph.attachedSummary(objectId);
      // Objects without an attached summary stay candidates, as their kind is not known until one
      // is computed. The filter uses meetingTypes_, so new types need a new candidate list.
      if (attached && attached->kind != "person" &&
          (attached->when.isNull() || !attached->type || !meetingTypes_.contains(*attached->type)))
        continue;
      candidates_.push_back(objectId);
    }
    lastSummaries_ = graph.summaries();
    lastGraph_ = &graph;
    lastGeneration_ = graph.generation();
  }

  const std::optional<year_month_day> today = localDay(now, zone_);
  std::optional<vardle::ObjectSummary> computed;
  for (const std::string& objectId : candidates_) {
    const vardle::ObjectSummary* attached = graph.attachedSummary(objectId);
    // The summary of an object with one head: the attached one, else one
    // computed from its head.
    const vardle::ObjectSummary* summary = nullptr;
    if (attached) {
      // An object with several heads gets no summary here and so no reminder.
      if (graph.heads(objectId).size() == 1) summary = attached;
    } else if ((computed = graph.summary(objectId))) {
      summary = &*computed;
    }
    if (!summary) continue;
    if (summary->kind == "person") {
      if (OccurrencePtr birthday = personBirthday(graph, objectId, today))
        unsorted.push_back(std::move(birthday));
      continue;
    }
    MeetingReminder& found = meetingReminder(objectId, *summary);
    if (!found.occurrence || found.occurrence->instant < cutoff) continue;
    // An upcoming meeting limits the list to its start, since the creation test below applies from
    // then on; a started one limits it to 24 hours after the start. A 10:00 meeting seen at 08:00
    // gives 10:00; seen at 11:00 it gives 10:00 the next day.
    validUntil = std::min(validUntil, found.occurrence->instant > now ? found.occurrence->instant
                                                                      : found.occurrence->instant + kCutoff);
    if (found.occurrence->instant <= now) {
      const std::optional<Instant> created = createdAt(graph, objectId, found);
      // A meeting entered at 11:00 for 10:00 gives no reminder; without a known creation instant
      // it stays.
      if (created && found.occurrence->instant < *created) continue;
    }
    unsorted.push_back(found.occurrence);
  }

  // Entries of rows and objects that have gone.
  if (tasksSeen != tasks_.size()) {
    std::erase_if(tasks_, [this](const auto& entry) { return entry.second.seen != pass_; });
    // Places that named an entry that went are looked up again next time.
    for (TaskReminders*& known : byPlace_)
      if (known && known->seen != pass_) known = nullptr;
  }
  std::erase_if(meetings_, [this](const auto& entry) { return entry.second->seen != pass_; });
  std::erase_if(people_, [this](const auto& entry) { return !entry.second || entry.second->seen != pass_; });

  // The start of the window matters too: after a clock set back, occurrences already cut off may
  // belong to the list again.
  validFrom_ = now;
  validUntil_ = validUntil;
  lastToday_ = today;
  // Pointers are compared in walking order. Equal lists give back the earlier sorted list and
  // signature; a difference in order alone sorts and hashes again.
  if (lastUnsorted_ && lastSorted_ && *lastUnsorted_ == unsorted)
    return ReminderCollection{lastSorted_, lastSignature_};
  // A copy is sorted, as the unsorted order is what the next pass compares with.
  auto sorted = std::make_shared<Occurrences>(unsorted);
  std::stable_sort(sorted->begin(), sorted->end(), [](const OccurrencePtr& a, const OccurrencePtr& b) {
    return compareReminderOccurrences(*a, *b);
  });
  lastUnsorted_ = std::move(unsorted);
  lastSignature_ = occurrenceSignature(*sorted);
  lastSorted_ = std::move(sorted);
  return ReminderCollection{lastSorted_, lastSignature_};
}

}  // namespace qavro::reminders
