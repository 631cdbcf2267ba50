#pragma once

// ISO 8601 dates and date-times: every writer and reader of them is here.
//
// Writing:
//   writeUtc   the stored timestamp form: UTC, milliseconds, three more
//              digits when the microseconds are not zero, and a final "Z"
//              ("2026-01-31T09:15:00.123Z", "2026-01-31T09:15:00.123456Z");
//              anything finer than a microsecond is dropped (rounded down).
//   writeDate  a calendar date as yyyy-mm-dd ("2026-01-31").
//   writeLocal a local reading with its offset, to the second:
//              "2025-03-05T09:07:41+01:00"; a fraction is dropped, the
//              offset's seconds too (its sign stays: -00:00 for a few
//              seconds west of UTC).
//   All write the years 0 to 9999 with four digits, the form the readers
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
//   A lenient reading may be narrowed (`Forms`): the stored records read
//   their date-times in the extended form only (`kExtendedForms`,
//   `kTimedExtendedForms`), so that what they accepted and how they ordered
//   and dated it stays as it was.
//
// Date fields alone: `readDateFields` takes yyyy-mm-dd (ASCII digits in
// place) whether or not the fields name a day, `readDate` only a real day.
//
// None of these fails: a text that does not fit reads as false or nothing.

#include <chrono>
#include <compare>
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
std::string writeLocal(std::chrono::local_time<Microseconds> fields, std::chrono::seconds utcOffset);

bool isStrictDate(std::string_view text) noexcept;
bool isStrictDateTime(std::string_view text) noexcept;

// yyyy-mm-dd with digits in place, the fields as written (month and day 00
// to 99: check `ok()` for a real day).
std::optional<std::chrono::year_month_day> readDateFields(std::string_view text) noexcept;
// yyyy-mm-dd naming a real (proleptic Gregorian) day.
std::optional<std::chrono::year_month_day> readDate(std::string_view text) noexcept;

// Which of the lenient forms a reading accepts beyond the extended form
// yyyy-mm-ddThh:mm[:ss[(.|,)fraction]] then maybe "Z" or +hh[[:]mm] / -hh[[:]mm]
// ("t" and "z" in either case).
struct Forms {
  bool dateAlone = true;         // a date without a time
  bool blankSeparator = true;    // a blank in place of the "T"
  bool basic = true;             // yyyymmdd, and times without colons
  bool hourAlone = true;         // hh without minutes
  bool endOfDay = true;          // 24:00:00, the start of the next day
  bool blankBeforeZone = true;   // "09:15 Z", "09:15 +01:00"
  bool leapSecond = false;       // second 60, read as second 59
  bool offsetAsWritten = false;  // offset hours and minutes up to 99, and
                                 // "+hh:" without minutes, taken as written
};
// Everything above.
inline constexpr Forms kLenientForms{};
// The extended form; a date alone, a blank for the "T". How the validation
// of stored meeting times reads them.
inline constexpr Forms kExtendedForms{.dateAlone = true,
                                      .blankSeparator = true,
                                      .basic = false,
                                      .hourAlone = false,
                                      .endOfDay = false,
                                      .blankBeforeZone = false};
// The extended form with its time ("T" or "t"), a leap second, offsets as
// written. How the day of a stored revision time is found.
inline constexpr Forms kTimedExtendedForms{.dateAlone = false,
                                           .blankSeparator = false,
                                           .basic = false,
                                           .hourAlone = false,
                                           .endOfDay = false,
                                           .blankBeforeZone = false,
                                           .leapSecond = true,
                                           .offsetAsWritten = true};

struct LenientReading {
  // The calendar fields as written (a fraction cut to microseconds).
  std::chrono::local_time<Microseconds> fields;
  // The written offset from UTC ("Z" is zero); absent for a local reading.
  std::optional<std::chrono::seconds> utcOffset;
  // The fraction's digits after the sixth, without trailing zeros: what
  // orders two readings that fall in the same microsecond.
  std::string finerDigits;

  // The instant read; a reading without offset counts as UTC.
  std::chrono::sys_time<Microseconds> instant() const {
    return std::chrono::sys_time<Microseconds>(fields.time_since_epoch() -
                                               utcOffset.value_or(std::chrono::seconds{0}));
  }
  // Orders readings by their instants at the precision written.
  friend std::strong_ordering compareInstants(const LenientReading& a, const LenientReading& b) {
    if (const auto order = a.instant() <=> b.instant(); order != 0) return order;
    return a.finerDigits <=> b.finerDigits;
  }
};

std::optional<LenientReading> readLenient(std::string_view text, const Forms& forms = kLenientForms);

// A lenient reading as an instant; a reading without offset counts as UTC.
std::optional<std::chrono::sys_time<Microseconds>> readLenientInstant(std::string_view text,
                                                                      const Forms& forms = kLenientForms);

}  // namespace vardle::iso8601
