#include "desktop_reminders/reminder_collection.h"

#include <algorithm>
#include <chrono>

#include "desktop_i18n/l10n.h"
#include "desktop_i18n/local_clock.h"
#include "desktop_i18n/meeting_time.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/iso8601.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/people/person_details.h"

namespace qavro::reminders {

namespace {

using namespace std::chrono;
using vardle::Json;

constexpr auto kCutoff = hours(24);

std::optional<Instant> parsedInstant(const Json& text) {
  if (!text.isString()) return std::nullopt;
  return vardle::iso8601::readLenientInstant(text.asString());
}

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

OccurrencePtr taskOccurrence(const vardle::TaskProjection& row, std::string at, std::string id,
                             Instant instant) {
  return std::make_shared<const ReminderOccurrence>(ReminderOccurrence{.at = std::move(at),
                                                                       .id = std::move(id),
                                                                       .instant = instant,
                                                                       .meeting = false,
                                                                       .target = row.taskId,
                                                                       .title = row.title});
}

}  // namespace

std::string utcText(Instant instant) { return vardle::iso8601::writeUtc(instant); }

bool compareReminderOccurrences(const ReminderOccurrence& a, const ReminderOccurrence& b) {
  if (a.instant != b.instant) return a.instant < b.instant;
  if (a.id != b.id) return a.id < b.id;
  return a.target < b.target;
}

std::string occurrenceSignature(const Occurrences& sorted) {
  vardle::JsonArray items;
  items.reserve(sorted.size());
  for (const OccurrencePtr& occurrence : sorted)
    items.push_back(Json::array(
        {Json(occurrence->id), Json(occurrence->target), Json(occurrence->at), Json(occurrence->meeting)}));
  return vardle::canonical::jsonHash(Json(std::move(items)));
}

std::optional<Instant> morningOf(std::string_view day, std::string_view zoneName) {
  const std::optional<year_month_day> date = vardle::iso8601::readDate(day);
  if (!date) return std::nullopt;
  try {
    const i18n::WallClock reading(*date, hours(9), minutes(0));
    const std::vector<Instant> instants = i18n::meetingInstantsForLocal(reading, zoneName);
    if (!instants.empty()) return instants.front();
    // Skipped by a clock change: the offset in force a day before.
    const auto asUtc = sys_seconds(reading.reading().time_since_epoch());
    const seconds offset = i18n::meetingLocation(zoneName).offsetAt(asUtc - days(1));
    return Instant(asUtc - offset);
  } catch (const i18n::UnknownTimeZoneError&) {
    return std::nullopt;
  }
}

std::optional<ReminderOccurrence> birthdayOccurrence(const std::string& personId, const Json& state,
                                                     std::string_view zoneName, Instant now) {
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
  if (!resolvesZone(zoneName)) return std::nullopt;
  const i18n::WallClock local = i18n::meetingLocalTime(now, zoneName);
  const year_month_day today(floor<days>(local.reading()));
  const auto daysBefore = days(settings.daysBefore);
  const year_month_day next =
      vardle::person_details::nextBirthday(*birthday, year_month_day(sys_days(today) + daysBefore - days(1)));
  const year_month_day reminderDay(sys_days(next) - daysBefore);
  const std::optional<Instant> instant = morningOf(vardle::iso8601::writeDate(reminderDay), zoneName);
  if (!instant) return std::nullopt;
  std::string name;
  if (data && data->isObject())
    if (const Json* stored = data->find("name"); stored && stored->isString()) name = stored->asString();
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

// --- The collector's caches ------------------------------------------------

// A row's reminders with the row fields they were computed from: a row whose
// fields are the same values (shared, or equal) reuses them.
struct ReminderCollector::TaskReminders {
  Json status, plannedDate, due, reminders;
  std::string title;
  bool conflict = false;
  std::uint64_t seen = 0;
  Occurrences own;
  Occurrences automatic;

  bool fits(const vardle::TaskProjection& row) const {
    return row.conflict == conflict && row.title == title && sameValue(row.status, status) &&
           sameValue(row.plannedDate, plannedDate) && sameValue(row.due, due) &&
           sameValue(row.reminders, reminders);
  }
};

struct ReminderCollector::MeetingReminder {
  bool deleted = false;
  std::optional<std::string> type, title;
  Json when;
  std::uint64_t seen = 0;
  OccurrencePtr occurrence;
  bool createdLooked = false;
  std::optional<Instant> created;

  bool fits(const vardle::ObjectSummary& summary) const {
    return summary.deleted == deleted && summary.type == type && summary.title == title &&
           sameValue(summary.when, when);
  }
};

struct ReminderCollector::PersonState {
  std::string revisionHash;
  Json state;
  std::uint64_t seen = 0;
};

ReminderCollector::ReminderCollector(Log log) : log_(std::move(log)) {}

void ReminderCollector::drop(const std::string& what, const std::string& itemId, const std::string& text) {
  if (log_) log_("reminder_dropped " + what + " " + itemId + " unreadable \"" + text + "\"");
}

void ReminderCollector::startOver(std::string_view zone, const std::set<std::string>& meetingTypes) {
  tasks_.clear();
  meetings_.clear();
  people_.clear();
  zone_ = std::string(zone);
  meetingTypes_ = meetingTypes;
  lastUnsorted_.reset();
}

std::optional<Instant> ReminderCollector::morning(std::string_view day, std::string_view zone) {
  const auto key = std::pair(std::string(day), std::string(zone));
  if (const auto found = mornings_.find(key); found != mornings_.end()) return found->second;
  const std::optional<Instant> instant = morningOf(day, zone);
  mornings_.emplace(key, instant);
  return instant;
}

const ReminderCollector::TaskReminders& ReminderCollector::taskReminders(const vardle::TaskProjection& row,
                                                                         const std::string& zone) {
  std::string key = textOr(row.documentId, std::string());
  key += '\x1f';
  key += row.taskId;
  std::shared_ptr<TaskReminders>& slot = tasks_[key];
  if (slot && slot->fits(row)) {
    slot->seen = pass_;
    return *slot;
  }
  auto entry = std::make_shared<TaskReminders>();
  entry->status = row.status;
  entry->plannedDate = row.plannedDate;
  entry->due = row.due;
  entry->reminders = row.reminders;
  entry->title = row.title;
  entry->conflict = row.conflict;
  entry->seen = pass_;
  slot = entry;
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
      dueInstant = morning(row.due["date"].asString(), row.due["timeZone"].asString());
    }
  }
  std::optional<Instant> plannedInstant;
  if (row.plannedDate.isString()) plannedInstant = morning(row.plannedDate.asString(), zone);

  std::vector<Instant> given;
  for (const std::optional<Instant>& instant : {plannedInstant, dueInstant}) {
    if (!instant) continue;
    if (std::find(given.begin(), given.end(), *instant) != given.end()) continue;
    if (std::find(ownInstants.begin(), ownInstants.end(), *instant) != ownInstants.end()) continue;
    given.push_back(*instant);
    entry->automatic.push_back(taskOccurrence(row, utcText(*instant), "automatic:" + row.taskId, *instant));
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
  meeting.createdLooked = true;
  const auto heads = graph.heads(objectId);
  if (heads.size() != 1) return std::nullopt;
  const Json state = heads.front()->state();
  if (state.isObject()) meeting.created = parsedInstant(state["createdAt"]);
  return meeting.created;
}

const Json& ReminderCollector::personState(const vardle::VaultGraph& graph, const std::string& objectId) {
  static const Json kNone = Json::object();
  const auto heads = graph.heads(objectId);
  std::shared_ptr<PersonState>& slot = people_[objectId];
  if (heads.size() != 1) {
    slot.reset();
    return kNone;
  }
  const std::string& hash = heads.front()->revisionHash();
  if (!slot || slot->revisionHash != hash) {
    auto entry = std::make_shared<PersonState>();
    entry->revisionHash = hash;
    entry->state = heads.front()->state();
    slot = entry;
  }
  slot->seen = pass_;
  return slot->state;
}

OccurrencePtr ReminderCollector::stableBirthday(ReminderOccurrence occurrence) {
  OccurrencePtr& stored = birthdays_[occurrence.id];
  if (stored && stored->at == occurrence.at && stored->title == occurrence.title) return stored;
  stored = std::make_shared<const ReminderOccurrence>(std::move(occurrence));
  return stored;
}

ReminderCollection ReminderCollector::collect(const vardle::VaultGraph& graph,
                                              const std::vector<vardle::TaskProjection>& rows,
                                              std::string_view zoneName, Instant now,
                                              const std::set<std::string>& meetingTypes) {
  if (zoneName != zone_ || meetingTypes != meetingTypes_) startOver(zoneName, meetingTypes);
  ++pass_;
  const Instant cutoff = now - kCutoff;
  Occurrences unsorted;

  for (const vardle::TaskProjection& row : rows) {
    const TaskReminders& reminders = taskReminders(row, zone_);
    unsorted.insert(unsorted.end(), reminders.own.begin(), reminders.own.end());
    for (const OccurrencePtr& occurrence : reminders.automatic)
      if (occurrence->instant >= cutoff) unsorted.push_back(occurrence);
  }

  for (const std::string& objectId : graph.objectIds()) {
    const vardle::ObjectSummary* attached = graph.attachedSummary(objectId);
    if (attached && attached->kind != "person" &&
        (attached->when.isNull() || !attached->type || !meetingTypes_.contains(*attached->type)))
      continue;
    const std::optional<vardle::ObjectSummary> summary = graph.summary(objectId);
    if (!summary) continue;
    if (summary->kind == "person") {
      const Json& state = personState(graph, objectId);
      if (auto birthday = birthdayOccurrence(objectId, state, zone_, now))
        unsorted.push_back(stableBirthday(std::move(*birthday)));
      continue;
    }
    MeetingReminder& found = meetingReminder(objectId, *summary);
    if (!found.occurrence || found.occurrence->instant < cutoff) continue;
    if (found.occurrence->instant <= now) {
      const std::optional<Instant> created = createdAt(graph, objectId, found);
      if (created && found.occurrence->instant < *created) continue;
    }
    unsorted.push_back(found.occurrence);
  }

  // Entries of rows and objects that have gone.
  std::erase_if(tasks_, [this](const auto& entry) { return entry.second->seen != pass_; });
  std::erase_if(meetings_, [this](const auto& entry) { return entry.second->seen != pass_; });
  std::erase_if(people_, [this](const auto& entry) { return !entry.second || entry.second->seen != pass_; });

  if (lastUnsorted_ && lastSorted_ && *lastUnsorted_ == unsorted)
    return ReminderCollection{lastSorted_, lastSignature_};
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
