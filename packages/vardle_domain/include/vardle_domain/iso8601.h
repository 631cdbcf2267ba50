#pragma once

// ISO 8601 dates and date-times: every writer and reader of them is here.
//
// Writing:
//   writeUtc   the stored timestamp form: UTC, milliseconds, three more
//              digits when the microseconds are not zero, and a final "Z"
//              ("2026-01-31T09:15:00.123Z", "2026-01-31T09:15:00.123456Z");
//              anything finer than a microsecond is dropped (rounded down).
//   writeDate  a calendar date as yyyy-mm-dd ("2026-01-31").
//   Both write the years 0 to 9999 with four digits, the form the readers
//   take back; other years come out with as many digits as they need.
//
// Reading comes in two strengths:
//   strict   what the contract schema's "date" and "date-time" formats
//            accept: yyyy-mm-dd, and yyyy-mm-ddThh:mm:ss with an optional
//            fraction of at least one digit, then "Z" or an offset +hh:mm /
//            -hh:mm. Hour, minute and second as written (no hour 24, no leap
//            second).
//   lenient  dates and date-times as people and other programs write them:
//              date   YYYY-MM-DD or YYYYMMDD
//              then maybe "T", "t" or a blank and a time: hh, hh:mm or
//                     hh:mm:ss, each also without colons, seconds with a
//                     fraction after "." or ","
//              then maybe "Z"/"z" or an offset +hh, +hh:mm or +hhmm (or
//                     "-"), which may follow a blank
//            Month, day, hour, minute and second must lie in range; hour 24
//            is allowed only as 24:00:00 and means the start of the next
//            day. Anything else, and any text left over, makes the reading
//            fail.
//
// None of these fails: a text that does not fit reads as false or nothing.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace vardle::iso8601 {

using Microseconds = std::chrono::microseconds;

std::string writeUtc(std::chrono::sys_time<Microseconds> instant);
template <typename Duration>
requires(!std::is_same_v<Duration, Microseconds>) std::string
    writeUtc(std::chrono::sys_time<Duration> instant) {
  return writeUtc(std::chrono::floor<Microseconds>(instant));
}
std::string writeDate(std::chrono::year_month_day date);

bool isStrictDate(std::string_view text) noexcept;
bool isStrictDateTime(std::string_view text) noexcept;

struct LenientReading {
  // The calendar fields as written (a fraction cut to microseconds).
  std::chrono::local_time<Microseconds> fields;
  // The written offset from UTC ("Z" is zero); absent for a local reading.
  std::optional<std::chrono::seconds> utcOffset;
};

std::optional<LenientReading> readLenient(std::string_view text);

// A lenient reading as an instant; a reading without offset counts as UTC.
std::optional<std::chrono::sys_time<Microseconds>> readLenientInstant(std::string_view text);

}  // namespace vardle::iso8601
