/*
 * Reads the POSIX TZ text of a zone into a rule and tells which offset that rule gives for an
 * instant. parse goes through the text once from left to right and gives up at the first piece
 * that does not fit, so a rule is either complete or absent. offsetAt works out both clock changes
 * of the instant's year in UTC and tests on which side of them it lies.
 */
#include "posix_tz_rule.h"

#include "vardle_domain/text_scanner.h"

namespace qavro::i18n {
namespace {

using namespace std::chrono;
using vardle::TextScanner;

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A zone abbreviation: three or more letters, or anything in <...>.
bool readName(TextScanner& in) {
  if (in.take('<')) return in.peek() != '>' && in.skipPast('>');
  return in.takeWhile(isLetter) >= 3;
}

// [+-]hh[:mm[:ss]], hours up to `maxHours`.
std::optional<seconds> readDuration(TextScanner& in, long maxHours) {
  // The sign holds for the whole duration, so it is applied after minutes and seconds are added:
  // -3:30 is minus 210 minutes.
  const bool negative = in.take('-');
  if (!negative) in.take('+');
  const auto h = in.numberUpTo(maxHours);
  if (!h) return std::nullopt;
  seconds value = hours(*h);
  if (in.take(':')) {
    const auto m = in.numberUpTo(59);
    if (!m) return std::nullopt;
    value += minutes(*m);
    if (in.take(':')) {
      const auto s = in.numberUpTo(59);
      if (!s) return std::nullopt;
      value += seconds(*s);
    }
  }
  return negative ? -value : value;
}

std::optional<PosixTzRule::Change> readChange(TextScanner& in) {
  if (!in.take('M')) return std::nullopt;  // zic writes no other form
  PosixTzRule::Change change;
  const auto m = in.numberUpTo(12);
  if (!m || *m < 1 || !in.take('.')) return std::nullopt;
  const auto w = in.numberUpTo(5);
  if (!w || *w < 1 || !in.take('.')) return std::nullopt;
  const auto d = in.numberUpTo(6);
  if (!d) return std::nullopt;
  change.month = unsigned(*m);
  change.week = unsigned(*w);
  change.weekday = unsigned(*d);
  if (in.take('/')) {
    const auto time = readDuration(in, 167);
    if (!time) return std::nullopt;
    change.time = *time;
  }
  return change;
}

}  // namespace

std::optional<PosixTzRule> PosixTzRule::parse(std::string_view text) {
  TextScanner in(text);
  PosixTzRule rule;
  if (!readName(in)) return std::nullopt;
  const auto standard = readDuration(in, 24);
  if (!standard) return std::nullopt;
  // The text counts west as positive, the rule counts east: CET-1 becomes plus one hour.
  rule.standardOffset_ = -*standard;
  if (in.atEnd()) return rule;
  if (!readName(in)) return std::nullopt;
  rule.daylightOffset_ = rule.standardOffset_ + hours(1);
  if (in.peek() != ',' && !in.atEnd()) {
    const auto daylight = readDuration(in, 24);
    if (!daylight) return std::nullopt;
    rule.daylightOffset_ = -*daylight;
  }
  if (!in.take(',')) return std::nullopt;  // zic always writes the dates
  const auto start = readChange(in);
  if (!start || !in.take(',')) return std::nullopt;
  const auto end = readChange(in);
  if (!end || !in.atEnd()) return std::nullopt;
  rule.start_ = *start;
  rule.end_ = *end;
  return rule;
}

sys_seconds PosixTzRule::changeIn(year y, const Change& change, seconds offsetBefore) const {
  const sys_days first(y / month(change.month) / 1);
  const unsigned firstWeekday = weekday(first).c_encoding();
  // For M10.5.0 in 2025, 1 October is a Wednesday (3), so the first Sunday is 4 days on, the 5th;
  // four weeks more give 2 November, and the loop steps back to 26 October. Adding 7 keeps the
  // unsigned subtraction from wrapping.
  sys_days day = first + days((change.weekday + 7 - firstWeekday) % 7) + days(7 * (change.week - 1));
  while (year_month_day(day).month() != month(change.month))
    day -= days(7);
  // The time is read on the clock as it ran before the change: 02:00 on 30 March under plus one
  // hour is 01:00 UTC.
  return sys_seconds(day) + change.time - offsetBefore;
}

seconds PosixTzRule::offsetAt(sys_seconds instant) const {
  if (!daylightOffset_) return standardOffset_;
  const year y = year_month_day(floor<days>(instant)).year();
  const sys_seconds start = changeIn(y, start_, standardOffset_);
  const sys_seconds end = changeIn(y, end_, *daylightOffset_);
  // Where daylight time runs over the new year, start comes after end, and daylight holds outside
  // the stretch from end to start.
  const bool daylight =
      start < end ? (start <= instant && instant < end) : !(end <= instant && instant < start);
  return daylight ? *daylightOffset_ : standardOffset_;
}

}  // namespace qavro::i18n
