#pragma once

// The meeting record of a meeting document as the meeting header shows and
// edits it: the draft meeting map of the session ("when", "participantIds",
// "location", "url"). Every change is a pure function from the draft to a
// new draft, or a refusal with the status-line text; the pane stores the
// new draft in its session and marks it dirty.
//
// "when": kind "date" with "date" (YYYY-MM-DD), or kind "timed" with
// "startsAt" and "endsAt" (UTC ISO 8601 instants; "endsAt" null without an
// end); both with "timeZone". A wall-clock time chosen in the header is resolved in the
// zone: none (a skipped hour) is refused, two (a repeated hour) ask the
// user which UTC offset is meant, more are refused.
//
// Threads: any; the zone database is loaded on first use.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "desktop_i18n/date_time.h"
#include "desktop_i18n/meeting_time.h"
#include "vardle_domain/json.h"

namespace qavro::pane {

using vardle::Json;
using Day = std::chrono::year_month_day;

inline constexpr char kNeedsZone[] = "Bitte zuerst eine Zeitzone auswählen.";
inline constexpr char kEndBeforeStart[] = "Ende liegt vor dem Beginn. Wähle bei Bedarf den Folgetag.";
inline constexpr char kUnknownZone[] = "Diese Zeitzone ist lokal nicht verfügbar.";
inline constexpr char kSkippedTime[] = "Diese Uhrzeit existiert in {0} nicht. Bitte eine andere wählen.";
inline constexpr char kAmbiguousTime[] = "Mehrdeutige Uhrzeit: bitte einen anderen Zeitpunkt wählen.";

// What the header shows of a draft.
struct MeetingView {
  bool hasWhen = false;
  bool timed = false;
  std::string zone;  // "" when absent
  bool zoneValid = false;
  std::optional<i18n::Instant> start;  // timed only
  std::optional<i18n::Instant> end;    // timed with a parseable end
  std::optional<i18n::WallClock> localStart;
  std::optional<i18n::WallClock> localEnd;
  std::optional<Day> shownDate;  // the local start, else the date
  // "Kein Datum", "Termin" or "Datum".
  std::string heading() const;
};
MeetingView meetingView(const Json& meeting);

// A wall-clock reading resolved in a zone: one instant, two to choose from,
// or the refusal's text.
struct Resolved {
  std::vector<i18n::Instant> instants;
  std::string refusal;
  bool ask() const { return instants.size() == 2; }
};
Resolved resolveMeetingTime(Day day, int hour, int minute, const std::string& zone);
// "UTC+01:00": the offset of the zone at `instant`.
std::string utcOffsetLabel(i18n::Instant instant, const std::string& zone);

// A change: the new draft, nothing to do, or a refusal's text.
struct NoChange {};
using MeetingChange = std::variant<Json, NoChange, std::string>;

// The new date of a date-only meeting; a timed meeting moves through
// `movedStart` once the new start is resolved.
MeetingChange withDate(const Json& meeting, Day day, i18n::Instant now);
// A timed meeting that starts at `start` instead, its end moved along.
MeetingChange withMovedStart(const Json& meeting, i18n::Instant start);
// A (new) start time: the meeting becomes timed; a timed meeting with an end
// keeps its duration.
MeetingChange withStartTime(const Json& meeting, i18n::Instant start);
// The end of a timed meeting; an end before the start is refused.
MeetingChange withEnd(const Json& meeting, i18n::Instant end);
MeetingChange withoutEnd(const Json& meeting);
// Another zone: unknown zones are refused; without "when", a date-only
// "when" today in the zone; otherwise only "timeZone" changes.
MeetingChange withZone(const Json& meeting, const std::string& zone, i18n::Instant now);
// "location" or "url": empty text stores null.
MeetingChange withField(const Json& meeting, const std::string& key, const std::string& text);

// The day a wall-clock change starts from: the local start of a timed
// meeting, else the date of a date-only one.
std::optional<Day> baseDay(const MeetingView& view);

// Whether the zone database knows `zone` ("" is no zone).
bool knownMeetingZone(const std::string& zone);
// The calendar day of a wall-clock reading.
Day dayOf(const i18n::WallClock& reading);
// The hour and minute of a wall-clock reading.
std::pair<int, int> hourMinute(const i18n::WallClock& reading);
// The day the end of a timed meeting is on: the date picked for an end not
// set yet, else the local end's day, else the local start's (which `view`
// must have).
Day endDay(const MeetingView& view, const std::optional<Day>& pendingEndDate);

}  // namespace qavro::pane
