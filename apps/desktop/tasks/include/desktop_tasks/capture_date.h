#pragma once

// The date and time words of one line of quick capture: "Angebot prüfen
// morgen um 14 Uhr" is the title "Angebot prüfen" for tomorrow at 14:00,
// "Call with Anna next Friday 3pm" the title "Call with Anna" for the next
// Friday at 15:00. German and English wording; at most one date and one
// time of day per text.
//
// What is read, in this order over a working copy of the text (in which
// "2025-03-04T09:30" reads as a date and a time and "14.30 Uhr" as a clock
// time; positions stay those of the text):
//   explicit dates   "2025-03-04", "3. Mai", "May 3rd, 2026", "3.5.",
//                    "3/5" (month first only with a slash, when
//                    `monthFirst` is set or the second number exceeds 12),
//                    "3.5.26" (two-digit years are 2000 and up); without a
//                    year a date already past is next year's, and 29
//                    February that of the next leap year;
//   weekdays         "Freitag", "nächsten Freitag", "this Monday" (may lie
//                    in the past), "Montag nächste Woche"; beside an
//                    explicit date a weekday must be that date's;
//   parts of the day "morgens" 09:00, "mittags" 12:00, "nachmittags" 15:00,
//                    "abends" 18:00, "nachts" 22:00, "Mitternacht" 00:00;
//   relative days    "heute", "morgen", "übermorgen", "gestern", "in 3
//                    Tagen", "in 2 weeks";
//   clock times      "14:30", "9h15", "um 9", "at 3 pm", "15 Uhr", "3pm"; an
//                    hour from 1 to 11 beside an afternoon or evening word
//                    is an afternoon hour ("abends um 7" is 19:00); beside a
//                    night word only the hours from 6 to 11 are ("nachts um
//                    10" is 22:00, "nachts um 2" is 02:00 of the same day).
// Digits are ASCII digits only; the words before and after an expression
// may not be letters or digits of any script. The title is the text with
// every recognised expression cut out, a trailing "am", "on", "für" or
// "for" before each cut removed, the ends trimmed and trailing commas
// dropped; white space inside it stays as typed.
//
// Failures: FormatError "date" (an impossible date, a weekday that
// contradicts the date, a year outside 1..9999, a match that ran out of
// time), "time" (an impossible time: "25:00", "13pm", "9:75"), "ambiguous"
// (two different dates, two clock times, two parts of the day). Callers
// show their own text instead.
//
// Pure: no clock of its own (the caller passes the wall-clock date of
// now), no state apart from the compiled patterns, which are built once
// per process on first use and shared by every thread.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "desktop_i18n/meeting_time.h"

namespace qavro::tasks::capture_date {

inline constexpr char kDateFailure[] = "date";
inline constexpr char kTimeFailure[] = "time";
inline constexpr char kAmbiguousFailure[] = "ambiguous";

struct CaptureDate {
  bool hasTime = false;  // a clock time or a part of the day was found
  std::string title;     // may be empty
  // The date meant and the time of day (00:00 without one); a reading in the
  // workspace zone, not an instant.
  i18n::WallClock when;
};

// None when the text holds no date, clock time or part of the day. `text`
// is UTF-8 and already trimmed; `today`
// the current date in the workspace zone.
std::optional<CaptureDate> parseCaptureDate(std::string_view text, bool monthFirst,
                                            std::chrono::year_month_day today);

// How often the patterns were compiled in this process (1 after the first
// parse, ever after).
std::size_t patternBuilds();

}  // namespace qavro::tasks::capture_date
