/*
 * Reads a date, then maybe a time and an offset, in one pass from left to right. The helpers share
 * one scanner and never step back, so the order of their calls is the grammar itself. Each returns
 * a failure that readIso8601 passes on at once, and text still unread at the end fails the whole
 * reading.
 */
#include "desktop_i18n/iso8601.h"

#include "text_scanner.h"

namespace qavro::i18n {
namespace {

using namespace std::chrono;

// One or more digits as a fraction of a second, cut to milliseconds.
std::optional<milliseconds> readFraction(TextScanner& in) {
  if (!in.digitAhead()) return std::nullopt;
  int value = 0;
  int scale = 100;
  while (in.digitAhead()) {
    // Each digit counts a tenth of the one before: "1234" adds 100, 20 and 3, and then `scale` is
    // 0, so further digits are consumed without effect and `value` cannot exceed 999.
    value += int(*in.fixedNumber(1)) * scale;
    scale /= 10;
  }
  return milliseconds(value);
}

std::optional<year_month_day> readDate(TextScanner& in) {
  const auto y = in.fixedNumber(4);
  if (!y) return std::nullopt;
  // The first hyphen decides the form: with it the second is required, so "2024-0517" fails.
  const bool hyphens = in.take('-');
  const auto m = in.fixedNumber(2);
  if (!m || (hyphens && !in.take('-'))) return std::nullopt;
  const auto d = in.fixedNumber(2);
  if (!d) return std::nullopt;
  const year_month_day day{year(*y), month(unsigned(*m)), std::chrono::day(unsigned(*d))};
  // Rejects days the calendar lacks, such as 2023-02-29, which digit counts alone would let
  // through.
  if (!day.ok()) return std::nullopt;
  return day;
}

// hh, hh:mm, hh:mm:ss[.fff] or the same without colons.
std::optional<milliseconds> readTime(TextScanner& in) {
  const auto h = in.fixedNumber(2);
  if (!h) return std::nullopt;
  int m = 0;
  int s = 0;
  milliseconds fraction{0};
  const bool colons = in.take(':');
  if (colons || in.digitAhead()) {
    const auto minutesRead = in.fixedNumber(2);
    if (!minutesRead) return std::nullopt;
    m = *minutesRead;
    // The separator chosen after the hour holds for the seconds too. In "10:3045" the "45" is not
    // taken as seconds and later fails as left-over text.
    if (colons ? in.take(':') : in.digitAhead()) {
      const auto secondsRead = in.fixedNumber(2);
      if (!secondsRead) return std::nullopt;
      s = *secondsRead;
      if (in.takeAny(".,")) {
        const auto read = readFraction(in);
        if (!read) return std::nullopt;
        fraction = *read;
      }
    }
  }
  // The 24 hours are kept as they are; added to the date's midnight, 2024-12-31T24:00 becomes
  // 2025-01-01 00:00.
  const bool endOfDay = *h == 24 && m == 0 && s == 0 && fraction == milliseconds{0};
  if ((*h > 23 && !endOfDay) || m > 59 || s > 59) return std::nullopt;
  return hours(*h) + minutes(m) + seconds(s) + fraction;
}

// "Z", or a sign with hh, hh:mm or hhmm; nullopt when the text has none.
struct Zone {
  // False for a malformed offset; true with an empty `offset` means that none was written.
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
  // A blank is accepted only as the lead-in to an offset, so a time followed by a lone blank is
  // invalid.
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
  // The sign covers hours and minutes together: "-03:30" is -12600 seconds.
  return {true, sign * (hours(*h) + minutes(m))};
}

}  // namespace

std::optional<IsoReading> readIso8601(std::string_view text) {
  TextScanner in(text);
  const auto day = readDate(in);
  if (!day) return std::nullopt;
  milliseconds time{0};
  std::optional<seconds> offset;
  // Offsets are looked for only after a time, so "2024-05-17Z" fails at the end check.
  if (in.takeAny("Tt ")) {
    const auto read = readTime(in);
    if (!read) return std::nullopt;
    time = *read;
    const Zone zone = readZone(in);
    if (!zone.valid) return std::nullopt;
    offset = zone.offset;
  }
  if (!in.atEnd()) return std::nullopt;
  return IsoReading{LocalFields(local_days(*day).time_since_epoch() + time), offset};
}

}  // namespace qavro::i18n
