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

// yyyy-mm-dd at the start of s (s holds at least 10 characters).
bool isDatePrefix(std::string_view s) noexcept {
  if (s[4] != '-' || s[7] != '-') return false;
  const int y = digitsAt(s, 0, 4);
  const int m = digitsAt(s, 5, 2);
  const int d = digitsAt(s, 8, 2);
  return y >= 0 && m >= 0 && d >= 0 && year_month_day{year(y), month(unsigned(m)), day(unsigned(d))}.ok();
}

// One or more digits as a fraction of a second, cut to microseconds.
std::optional<microseconds> readFraction(TextScanner& in) {
  if (!in.digitAhead()) return std::nullopt;
  std::int64_t value = 0;
  std::int64_t scale = 100'000;
  while (in.digitAhead()) {
    value += *in.fixedNumber(1) * scale;
    scale /= 10;
  }
  return microseconds(value);
}

std::optional<year_month_day> readDate(TextScanner& in) {
  const auto y = in.fixedNumber(4);
  if (!y) return std::nullopt;
  const bool hyphens = in.take('-');
  const auto m = in.fixedNumber(2);
  if (!m || (hyphens && !in.take('-'))) return std::nullopt;
  const auto d = in.fixedNumber(2);
  if (!d) return std::nullopt;
  const year_month_day date{year(*y), month(unsigned(*m)), day(unsigned(*d))};
  if (!date.ok()) return std::nullopt;
  return date;
}

// hh, hh:mm, hh:mm:ss[.fff] or the same without colons.
std::optional<microseconds> readTime(TextScanner& in) {
  const auto h = in.fixedNumber(2);
  if (!h) return std::nullopt;
  int m = 0;
  int s = 0;
  bool secondsWritten = false;
  microseconds fraction{0};
  const bool colons = in.take(':');
  if (colons || in.digitAhead()) {
    const auto minutesRead = in.fixedNumber(2);
    if (!minutesRead) return std::nullopt;
    m = *minutesRead;
    if (colons ? in.take(':') : in.digitAhead()) {
      const auto secondsRead = in.fixedNumber(2);
      if (!secondsRead) return std::nullopt;
      s = *secondsRead;
      secondsWritten = true;
      if (in.takeAny(".,")) {
        const auto read = readFraction(in);
        if (!read) return std::nullopt;
        fraction = *read;
      }
    }
  }
  const bool endOfDay = *h == 24 && secondsWritten && m == 0 && s == 0 && fraction == microseconds{0};
  if ((*h > 23 && !endOfDay) || m > 59 || s > 59) return std::nullopt;
  return hours(*h) + minutes(m) + seconds(s) + fraction;
}

// "Z", or a sign with hh, hh:mm or hhmm; no offset when the text has none.
struct Zone {
  bool valid;
  std::optional<seconds> offset;
};
Zone readZone(TextScanner& in) {
  const bool blank = in.take(' ');
  if (in.takeAny("Zz")) return {true, seconds{0}};
  int sign = 0;
  if (in.take('+'))
    sign = 1;
  else if (in.take('-'))
    sign = -1;
  if (sign == 0) return {!blank, std::nullopt};
  const auto h = in.fixedNumber(2);
  if (!h) return {false, std::nullopt};
  int m = 0;
  if (in.take(':') || in.digitAhead()) {
    const auto minutesRead = in.fixedNumber(2);
    if (!minutesRead) return {false, std::nullopt};
    m = *minutesRead;
  }
  if (*h > 23 || m > 59) return {false, std::nullopt};
  return {true, sign * (hours(*h) + minutes(m))};
}

}  // namespace

std::string writeDate(year_month_day date) {
  char buffer[24];
  const int length = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                                   static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return std::string(buffer, static_cast<std::size_t>(length));
}

std::string writeUtc(sys_time<microseconds> micros) {
  const auto day = floor<days>(micros);
  const hh_mm_ss time{micros - day};
  const long long fraction = time.subseconds().count();
  char buffer[48];
  int length = std::snprintf(buffer, sizeof buffer, "T%02d:%02d:%02lld.%03lld",
                             static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                             static_cast<long long>(time.seconds().count()), fraction / 1000);
  if (fraction % 1000 != 0)
    length += std::snprintf(buffer + length, sizeof buffer - static_cast<std::size_t>(length), "%03lld",
                            fraction % 1000);
  return writeDate(year_month_day{day}) + std::string(buffer, static_cast<std::size_t>(length)) + 'Z';
}

bool isStrictDate(std::string_view text) noexcept { return text.size() == 10 && isDatePrefix(text); }

bool isStrictDateTime(std::string_view s) noexcept {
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
    if (at == start) return false;
  }
  const std::string_view zone = s.substr(at);
  if (zone == "Z") return true;
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return false;
  const int offsetHours = digitsAt(zone, 1, 2);
  const int offsetMinutes = digitsAt(zone, 4, 2);
  return offsetHours >= 0 && offsetHours <= 23 && offsetMinutes >= 0 && offsetMinutes <= 59;
}

std::optional<LenientReading> readLenient(std::string_view text) {
  TextScanner in(text);
  const auto date = readDate(in);
  if (!date) return std::nullopt;
  microseconds time{0};
  std::optional<seconds> offset;
  if (in.takeAny("Tt ")) {
    const auto read = readTime(in);
    if (!read) return std::nullopt;
    time = *read;
    const Zone zone = readZone(in);
    if (!zone.valid) return std::nullopt;
    offset = zone.offset;
  }
  if (!in.atEnd()) return std::nullopt;
  return LenientReading{local_time<microseconds>(local_days(*date).time_since_epoch() + time), offset};
}

std::optional<sys_time<microseconds>> readLenientInstant(std::string_view text) {
  const auto reading = readLenient(text);
  if (!reading) return std::nullopt;
  return sys_time<microseconds>(reading->fields.time_since_epoch() - reading->utcOffset.value_or(seconds{0}));
}

}  // namespace vardle::iso8601
