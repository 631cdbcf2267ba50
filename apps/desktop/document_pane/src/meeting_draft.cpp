/*
 * Reads a meeting's JSON record into a MeetingView and derives changed records from it. The
 * with... functions leave their input untouched and return a new record, NoChange when there is
 * nothing to do, or a translated refusal text. Times are stored as UTC instants beside a zone
 * name, and wall-clock readings are derived from the two. A day and time typed by the user become
 * instants through resolveMeetingTime, which can then go to withStartTime, withMovedStart or
 * withEnd.
 */
#include "desktop_document_pane/meeting_draft.h"

#include "desktop_i18n/l10n.h"
#include "vardle_domain/document_templates.h"
#include "vardle_domain/iso8601.h"

namespace qavro::pane {

using vardle::JsonObject;

namespace {

const Json* member(const Json& map, std::string_view key) { return map.isObject() ? map.find(key) : nullptr; }

std::string memberText(const Json& map, std::string_view key) {
  const Json* value = member(map, key);
  return value != nullptr && value->isString() ? value->asString() : std::string();
}

std::optional<i18n::Instant> instantAt(const Json& when, std::string_view key) {
  const Json* value = member(when, key);
  if (value == nullptr || !value->isString()) return std::nullopt;
  return vardle::iso8601::readLenientInstant(value->asString());
}

// Replaces "when" as a whole and keeps the meeting's other members. A meeting that is not an
// object starts as an empty one.
Json withWhen(const Json& meeting, JsonObject when) {
  Json next = meeting.isObject() ? meeting : Json(JsonObject{});
  next.mutableObject().set("when", Json(std::move(when)));
  return next;
}

JsonObject timedWhen(i18n::Instant start, std::optional<i18n::Instant> end, const std::string& zone) {
  // The record always carries "endsAt", null for none.
  return JsonObject{{"kind", Json("timed")},
                    {"startsAt", Json(vardle::iso8601::writeUtc(start))},
                    {"endsAt", end ? Json(vardle::iso8601::writeUtc(*end)) : Json()},
                    {"timeZone", Json(zone)}};
}

}  // namespace

Day dayOf(const i18n::WallClock& reading) {
  // floor rounds towards the earlier day even before the epoch: one hour before it belongs to the
  // previous day, where truncation would give the epoch day itself.
  return Day(std::chrono::floor<std::chrono::days>(reading.reading()));
}

std::pair<int, int> hourMinute(const i18n::WallClock& reading) {
  const auto time =
      std::chrono::hh_mm_ss(reading.reading() - std::chrono::floor<std::chrono::days>(reading.reading()));
  return {static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count())};
}

Day endDay(const MeetingView& view, const std::optional<Day>& pendingEndDate) {
  if (pendingEndDate) return *pendingEndDate;
  // Without a pending date or a local end, localStart must be set, because it is dereferenced
  // unchecked.
  return dayOf(view.localEnd ? *view.localEnd : *view.localStart);
}

bool knownMeetingZone(const std::string& zone) {
  if (zone.empty()) return false;
  try {
    // Called for its exception alone: a zone it cannot resolve throws, and that becomes false.
    i18n::meetingLocation(zone);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string MeetingView::heading() const {
  if (!hasWhen) return l10n::tr("Kein Datum");
  return l10n::tr(timed ? "Termin" : "Datum");
}

// Without a "when" object the view keeps its defaults. A kind other than "timed" is read as a
// plain date. The local times need both a known zone and a readable instant, so start can be set
// while localStart is empty.
MeetingView meetingView(const Json& meeting) {
  MeetingView view;
  const Json* when = member(meeting, "when");
  if (when == nullptr || !when->isObject()) return view;
  view.hasWhen = true;
  view.zone = memberText(*when, "timeZone");
  view.timed = memberText(*when, "kind") == "timed";
  view.zoneValid = knownMeetingZone(view.zone);
  if (view.timed) {
    view.start = instantAt(*when, "startsAt");
    view.end = instantAt(*when, "endsAt");
    if (view.zoneValid && view.start) view.localStart = i18n::meetingLocalTime(*view.start, view.zone);
    if (view.zoneValid && view.end) view.localEnd = i18n::meetingLocalTime(*view.end, view.zone);
    if (view.localStart) view.shownDate = dayOf(*view.localStart);
  } else {
    view.shownDate = vardle::iso8601::readDate(memberText(*when, "date"));
  }
  return view;
}

std::optional<Day> baseDay(const MeetingView& view) {
  if (view.timed) return view.localStart ? std::optional<Day>(dayOf(*view.localStart)) : std::nullopt;
  return view.shownDate;
}

// One instant is the normal case. A reading skipped when clocks go forward has none and is
// refused; one repeated when they go back has two, and both are returned without a refusal so the
// caller can choose.
Resolved resolveMeetingTime(Day day, int hour, int minute, const std::string& zone) {
  const i18n::WallClock reading(day, std::chrono::hours(hour), std::chrono::minutes(minute));
  Resolved resolved;
  resolved.instants = i18n::meetingInstantsForLocal(reading, zone);
  if (resolved.instants.empty()) resolved.refusal = l10n::tr(kSkippedTime, {zone});
  if (resolved.instants.size() > 2) {
    resolved.instants.clear();
    resolved.refusal = l10n::tr(kAmbiguousTime);
  }
  return resolved;
}

std::string utcOffsetLabel(i18n::Instant instant, const std::string& zone) {
  const auto local = i18n::meetingLocalTime(instant, zone).reading().time_since_epoch();
  // Flooring drops the instant's seconds: 12:00:45 UTC against a local 14:00 still gives 120
  // minutes, "UTC+02:00".
  const auto offset = std::chrono::duration_cast<std::chrono::minutes>(
      local - std::chrono::floor<std::chrono::minutes>(instant).time_since_epoch());
  // The sign is printed separately because division would lose it: -30 minutes has 0 whole hours
  // but must read "UTC-00:30".
  const auto minutes = offset.count() < 0 ? -offset.count() : offset.count();
  char text[48];
  std::snprintf(text, sizeof text, "UTC%c%02lld:%02lld", offset.count() < 0 ? '-' : '+',
                static_cast<long long>(minutes / 60), static_cast<long long>(minutes % 60));
  return text;
}

MeetingChange withDate(const Json& meeting, Day day, i18n::Instant) {
  const MeetingView view = meetingView(meeting);
  if (view.zone.empty()) return l10n::tr(kNeedsZone);
  if (view.timed) return NoChange{};  // a timed meeting moves through withMovedStart
  // An unreadable stored date leaves shownDate empty, which never equals day, so it gets replaced.
  if (view.shownDate == day) return NoChange{};
  return withWhen(meeting, JsonObject{{"kind", Json("date")},
                                      {"date", Json(vardle::iso8601::writeDate(day))},
                                      {"timeZone", Json(view.zone)}});
}

MeetingChange withMovedStart(const Json& meeting, i18n::Instant start) {
  const MeetingView view = meetingView(meeting);
  if (!view.timed || !view.start) return NoChange{};
  std::optional<i18n::Instant> end;
  // Keeps the duration: 10:00 to 11:30 moved to 14:00 ends at 15:30. The length is elapsed time
  // between instants, so across a clock change the local end can look an hour off.
  if (view.end) end = start + (*view.end - *view.start);
  return withWhen(meeting, timedWhen(start, end, view.zone));
}

// Unlike withMovedStart, this also turns a date-only meeting into a timed one, which then has no
// end. An existing start and end keep their distance.
MeetingChange withStartTime(const Json& meeting, i18n::Instant start) {
  const MeetingView view = meetingView(meeting);
  std::optional<i18n::Instant> end;
  if (view.timed && view.start && view.end) end = start + (*view.end - *view.start);
  return withWhen(meeting, timedWhen(start, end, view.zone));
}

MeetingChange withEnd(const Json& meeting, i18n::Instant end) {
  const MeetingView view = meetingView(meeting);
  if (!view.timed || !view.start) return NoChange{};
  // An end equal to the start is accepted, giving a meeting of zero length.
  if (end < *view.start) return l10n::tr(kEndBeforeStart);
  return withWhen(meeting, timedWhen(*view.start, end, view.zone));
}

MeetingChange withoutEnd(const Json& meeting) {
  const Json* when = member(meeting, "when");
  const Json* end = when != nullptr ? member(*when, "endsAt") : nullptr;
  if (end == nullptr || end->isNull()) return NoChange{};
  // A non-null end implies that when is an object. Editing its copy keeps members that timedWhen,
  // which builds from scratch, would drop.
  JsonObject next = when->asObject();
  next.set("endsAt", Json());
  return withWhen(meeting, std::move(next));
}

MeetingChange withZone(const Json& meeting, const std::string& zone, i18n::Instant now) {
  if (!knownMeetingZone(zone)) return l10n::tr(kUnknownZone);
  const MeetingView view = meetingView(meeting);
  if (view.zone == zone && view.hasWhen) return NoChange{};
  if (!view.hasWhen) {
    // A meeting without a date gets today's, as the calendar stands in the new zone; near midnight
    // that can differ from the user's own day.
    const Day today = dayOf(i18n::meetingLocalTime(now, zone));
    return withWhen(meeting, JsonObject{{"kind", Json("date")},
                                        {"date", Json(vardle::iso8601::writeDate(today))},
                                        {"timeZone", Json(zone)}});
  }
  // hasWhen guarantees an object here. Stored instants stay put, so a 10:00 start in Berlin reads
  // 09:00 after a switch to London, while a date-only meeting keeps its date.
  JsonObject next = meeting["when"].asObject();
  next.set("timeZone", Json(zone));
  return withWhen(meeting, std::move(next));
}

MeetingChange withField(const Json& meeting, const std::string& key, const std::string& value) {
  // Clearing a field stores null. An absent member and a null one both count as already empty, so
  // clearing them again is NoChange.
  const Json stored = value.empty() ? Json() : Json(value);
  const Json* current = member(meeting, key);
  if ((current == nullptr && stored.isNull()) || (current != nullptr && *current == stored))
    return NoChange{};
  Json next = meeting.isObject() ? meeting : Json(JsonObject{});
  next.mutableObject().set(key, stored);
  return next;
}

}  // namespace qavro::pane
