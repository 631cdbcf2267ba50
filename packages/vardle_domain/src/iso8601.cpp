/*
 * Writes dates and times as ISO 8601 text and reads such text at two levels of strictness. The
 * strict functions test characters at fixed positions. The lenient ones pass a single TextScanner
 * through readDate, readTime and readZone in that order, while a Forms value says which variants
 * are accepted. readLenient keeps the local fields and the offset apart, and readLenientInstant
 * turns them into one instant.
 */
#include "vardle_domain/iso8601.h"

#include <cstdint>
#include <cstdio>

#include "vardle_domain/text_scanner.h"

namespace vardle::iso8601 {

using namespace std::chrono;

namespace {

// Digits at [at, at + count) as a number, or -1 when any is not an ASCII digit.
// The caller makes sure that they lie within s.
int digitsAt(std::string_view s, std::size_t at, std::size_t count) noexcept {
  return TextScanner(s.substr(at, count)).fixedNumber(count).value_or(-1);
}

// yyyy-mm-dd at the start of s, the fields as written.
std::optional<year_month_day> dateFieldsAt(std::string_view s) noexcept {
  // The length is tested first, so the fixed positions below exist. Text after the tenth character
  // is left to the caller.
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  const int y = digitsAt(s, 0, 4);
  const int m = digitsAt(s, 5, 2);
  const int d = digitsAt(s, 8, 2);
  if (y < 0 || m < 0 || d < 0) return std::nullopt;
  // The fields may name no real day: 2023-02-30 comes back as a value whose ok() is false.
  return year_month_day{year(y), month(unsigned(m)), day(unsigned(d))};
}

// yyyy-mm-dd naming a real day at the start of s.
bool isDatePrefix(std::string_view s) noexcept {
  const auto fields = dateFieldsAt(s);
  return fields && fields->ok();
}

// One or more digits as a fraction of a second, cut to microseconds; the
// digits after the sixth (without trailing zeros) go to `finer`.
std::optional<microseconds> readFraction(TextScanner& in, std::string& finer) {
  if (!in.digitAhead()) return std::nullopt;
  std::int64_t value = 0;
  // scale is what the next digit is worth in microseconds. It falls from 1 to 0 after the sixth
  // digit, which sends later digits to finer: "1234567" gives 123456 and "7".
  std::int64_t scale = 100'000;
  while (in.digitAhead()) {
    const int digit = *in.fixedNumber(1);
    if (scale == 0) finer += static_cast<char>('0' + digit);
    value += digit * scale;
    scale /= 10;
  }
  // When finer holds only zeros or nothing, find_last_not_of gives npos, and npos + 1 wraps to 0,
  // so the whole string is cleared.
  finer.erase(finer.find_last_not_of('0') + 1);
  return microseconds(value);
}

std::optional<year_month_day> readDate(TextScanner& in, const Forms& forms) {
  const auto y = in.fixedNumber(4);
  if (!y) return std::nullopt;
  // The first hyphen settles the form: with it the second one is required, without it forms.basic
  // must be set. So 2024-0131 is refused.
  const bool hyphens = in.take('-');
  if (!hyphens && !forms.basic) return std::nullopt;
  const auto m = in.fixedNumber(2);
  if (!m || (hyphens && !in.take('-'))) return std::nullopt;
  const auto d = in.fixedNumber(2);
  if (!d) return std::nullopt;
  const year_month_day date{year(*y), month(unsigned(*m)), day(unsigned(*d))};
  if (!date.ok()) return std::nullopt;
  return date;
}

// hh, hh:mm, hh:mm:ss[.fff] or the same without colons, as `forms` allow.
std::optional<microseconds> readTime(TextScanner& in, const Forms& forms, std::string& finer) {
  const auto h = in.fixedNumber(2);
  if (!h) return std::nullopt;
  int m = 0;
  int s = 0;
  bool secondsWritten = false;
  microseconds fraction{0};
  // As with the hyphens in a date, the first colon decides for the rest. In "12:3045" the 45 is
  // not read as seconds and stays in the scanner, where readLenient's test for the end refuses it.
  const bool colons = in.take(':');
  if (colons || (forms.basic && in.digitAhead())) {
    const auto minutesRead = in.fixedNumber(2);
    if (!minutesRead) return std::nullopt;
    m = *minutesRead;
    if (colons ? in.take(':') : in.digitAhead()) {
      const auto secondsRead = in.fixedNumber(2);
      if (!secondsRead) return std::nullopt;
      s = *secondsRead;
      secondsWritten = true;
      if (in.takeAny(".,")) {
        const auto read = readFraction(in, finer);
        if (!read) return std::nullopt;
        fraction = *read;
      }
    }
  } else if (!forms.hourAlone) {
    return std::nullopt;
  }
  // A leap second is folded into the second before it, ahead of the range test: 23:59:60.5 reads
  // as 23:59:59.5.
  if (s == 60 && forms.leapSecond) s = 59;
  // Hour 24 is accepted only as a fully written 24:00:00 with no fraction. The result is 24 hours,
  // so readLenient's addition turns 2024-01-31T24:00:00 into midnight of 2024-02-01.
  const bool endOfDay =
      forms.endOfDay && *h == 24 && secondsWritten && m == 0 && s == 0 && fraction == microseconds{0};
  if ((*h > 23 && !endOfDay) || m > 59 || s > 59) return std::nullopt;
  return hours(*h) + minutes(m) + seconds(s) + fraction;
}

// "Z", or a sign with hh, hh:mm or hhmm; no offset when the text has none.
struct Zone {
  // False means a malformed zone. True without an offset means that the text has no zone, which is
  // allowed.
  bool valid;
  std::optional<seconds> offset;
};
Zone readZone(TextScanner& in, const Forms& forms) {
  const bool blank = forms.blankBeforeZone && in.take(' ');
  if (in.takeAny("Zz")) return {true, seconds{0}};
  int sign = 0;
  if (in.take('+'))
    sign = 1;
  else if (in.take('-'))
    sign = -1;
  // A blank already taken must be followed by a zone, so a time with just a trailing blank is
  // invalid.
  if (sign == 0) return {!blank, std::nullopt};
  const auto h = in.fixedNumber(2);
  if (!h) return {false, std::nullopt};
  int m = 0;
  const bool colon = in.take(':');
  // With offsetAsWritten a colon at the very end is tolerated, so "+05:" means +05:00. Otherwise a
  // colon calls for minutes, and digits directly after the hours are minutes too, as in +0530.
  if ((colon && !(forms.offsetAsWritten && in.atEnd())) || in.digitAhead()) {
    const auto minutesRead = in.fixedNumber(2);
    if (!minutesRead) return {false, std::nullopt};
    m = *minutesRead;
  }
  // offsetAsWritten also lifts the range test, so +99:99 passes and counts as 99 hours and 99
  // minutes.
  if (!forms.offsetAsWritten && (*h > 23 || m > 59)) return {false, std::nullopt};
  return {true, sign * (hours(*h) + minutes(m))};
}

}  // namespace

std::string writeDate(year_month_day date) {
  char buffer[24];
  const int length = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                                   static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return std::string(buffer, static_cast<std::size_t>(length));
}

std::string writeLocal(local_time<microseconds> fields, seconds utcOffset) {
  // floor rather than a cast, so that times before 1970 fall on the right day with a time of day
  // that is not negative.
  const auto day = floor<days>(fields);
  const hh_mm_ss time{floor<seconds>(fields - day)};
  // The sign is printed separately, so the division below works on the magnitude. An offset of -90
  // seconds becomes one minute and prints as -00:01.
  const long long offsetMinutes = duration_cast<minutes>(utcOffset).count();  // toward zero
  const long long magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  char buffer[48];
  const int length = std::snprintf(
      buffer, sizeof buffer, "T%02d:%02d:%02lld%c%02lld:%02lld", static_cast<int>(time.hours().count()),
      static_cast<int>(time.minutes().count()), static_cast<long long>(time.seconds().count()),
      utcOffset < seconds(0) ? '-' : '+', magnitude / 60, magnitude % 60);
  return writeDate(year_month_day{day}) + std::string(buffer, static_cast<std::size_t>(length));
}

std::string writeUtc(sys_time<microseconds> micros) {
  const auto day = floor<days>(micros);
  const hh_mm_ss time{micros - day};
  const long long fraction = time.subseconds().count();
  char buffer[48];
  int length = std::snprintf(buffer, sizeof buffer, "T%02d:%02d:%02lld.%03lld",
                             static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                             static_cast<long long>(time.seconds().count()), fraction / 1000);
  // Milliseconds are always written, microseconds only when they are not zero: 120000 gives .120
  // and 123456 gives .123456.
  if (fraction % 1000 != 0)
    length += std::snprintf(buffer + length, sizeof buffer - static_cast<std::size_t>(length), "%03lld",
                            fraction % 1000);
  return writeDate(year_month_day{day}) + std::string(buffer, static_cast<std::size_t>(length)) + 'Z';
}

bool isStrictDate(std::string_view text) noexcept { return text.size() == 10 && isDatePrefix(text); }

// Checks the shape alone; readDate below also refuses days that the calendar does not have.
std::optional<year_month_day> readDateFields(std::string_view text) noexcept {
  if (text.size() != 10) return std::nullopt;
  return dateFieldsAt(text);
}

std::optional<year_month_day> readDate(std::string_view text) noexcept {
  const auto fields = readDateFields(text);
  if (!fields || !fields->ok()) return std::nullopt;
  return fields;
}

bool isStrictDateTime(std::string_view s) noexcept {
  // Twenty characters are the nineteen up to the seconds plus at least one of zone, so s[19] can
  // be read below.
  if (s.size() < 20 || !isDatePrefix(s) || s[10] != 'T' || s[13] != ':' || s[16] != ':') return false;
  const int hour = digitsAt(s, 11, 2);
  const int minute = digitsAt(s, 14, 2);
  const int second = digitsAt(s, 17, 2);
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return false;
  std::size_t at = 19;
  if (s[at] == '.') {
    const std::size_t start = ++at;
    while (at < s.size() && TextScanner::isDigit(s[at]))
      ++at;
    // A point needs at least one digit after it. There is no upper limit on their number, as they
    // are not converted.
    if (at == start) return false;
  }
  const std::string_view zone = s.substr(at);
  if (zone == "Z") return true;
  // The exact length keeps the positions read below inside zone and refuses +05 and +0530, which
  // the lenient reader takes.
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return false;
  const int offsetHours = digitsAt(zone, 1, 2);
  const int offsetMinutes = digitsAt(zone, 4, 2);
  return offsetHours >= 0 && offsetHours <= 23 && offsetMinutes >= 0 && offsetMinutes <= 59;
}

std::optional<LenientReading> readLenient(std::string_view text, const Forms& forms) {
  TextScanner in(text);
  const auto date = readDate(in, forms);
  if (!date) return std::nullopt;
  microseconds time{0};
  std::optional<seconds> offset;
  std::string finer;
  // Once the separator is taken a time must follow, even where dateAlone is set: "2024-01-31T" is
  // refused.
  if (in.takeAny(forms.blankSeparator ? "Tt " : "Tt")) {
    const auto read = readTime(in, forms, finer);
    if (!read) return std::nullopt;
    time = *read;
    const Zone zone = readZone(in, forms);
    if (!zone.valid) return std::nullopt;
    offset = zone.offset;
  } else if (!forms.dateAlone) {
    return std::nullopt;
  }
  // The readers stop at the first character they cannot use, so this is where trailing text and
  // mixed forms are caught.
  if (!in.atEnd()) return std::nullopt;
  return LenientReading{local_time<microseconds>(local_days(*date).time_since_epoch() + time), offset,
                        std::move(finer)};
}

std::optional<sys_time<microseconds>> readLenientInstant(std::string_view text, const Forms& forms) {
  const auto reading = readLenient(text, forms);
  if (!reading) return std::nullopt;
  return reading->instant();
}

}  // namespace vardle::iso8601
