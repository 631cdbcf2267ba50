/*
 * Turns calendar days and local date-times into the text the user reads. The formatters for
 * date-times, instants and ISO days all end in formatDate for a calendar day, which combines the
 * process-wide date style with the interface language. Both are read on each call, so a change
 * shows in the next text that is formatted. Stored text goes through the ISO readers first and
 * comes back unchanged when it cannot be read. The week number and day shifts count on the serial
 * day line, so month and year ends need no special cases.
 */
#include "desktop_i18n/date_format.h"

#include <array>
#include <atomic>
#include <cstdlib>

#include "desktop_i18n/l10n.h"
#include "vardle_domain/iso8601.h"

namespace qavro::i18n {
namespace {

using namespace std::chrono;

// Relaxed access is enough because the style stands alone: no other data is published through it.
std::atomic<DateStyle> gCurrentDateStyle{DateStyle::automatic};

// Indexed by the numeric value of DateStyle, and dateStyleFromName casts the index back, so the
// order here must match the enumerators.
constexpr std::array<std::string_view, 5> kStyleNames = {"automatic", "dotted", "text", "us", "iso"};

constexpr std::array<std::string_view, 12> kEnglishMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The full stop belongs to the entry, because unshortened names such as "März" have none; callers
// add only the space.
constexpr std::array<std::string_view, 12> kGermanMonths = {"Jan.", "Feb.", "März", "Apr.", "Mai",  "Juni",
                                                            "Juli", "Aug.", "Sep.", "Okt.", "Nov.", "Dez."};
// Monday comes first, so ISO weekday 1 to 7 maps to index 0 to 6.
constexpr std::array<std::string_view, 7> kEnglishWeekdays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                              "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 7> kGermanWeekdays = {"Montag",  "Dienstag", "Mittwoch", "Donnerstag",
                                                             "Freitag", "Samstag",  "Sonntag"};

bool english() { return l10n::currentLanguage() == l10n::AppLanguage::en; }

std::string plainYear(year y) { return std::to_string(int(y)); }

// The year padded with "0" to at least four digits, a sign before the digits.
std::string paddedYear(year y) {
  const int value = int(y);
  std::string digits = std::to_string(std::abs(value));
  // Padding works on the absolute value, so the sign does not use up a digit: -44 becomes "0044"
  // and then "-0044".
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return value < 0 ? "-" + digits : digits;
}

std::string plainNumber(unsigned value) { return std::to_string(value); }

}  // namespace

std::string_view dateStyleName(DateStyle style) { return kStyleNames[static_cast<std::size_t>(style)]; }

DateStyle dateStyleFromName(std::optional<std::string_view> name) {
  // An absent name skips the loop and ends in `automatic`, just as an unknown name does.
  for (std::size_t i = 0; name && i < kStyleNames.size(); ++i) {
    if (kStyleNames[i] == *name) return static_cast<DateStyle>(i);
  }
  return DateStyle::automatic;
}

DateStyle currentDateStyle() { return gCurrentDateStyle.load(std::memory_order_relaxed); }
void setCurrentDateStyle(DateStyle style) { gCurrentDateStyle.store(style, std::memory_order_relaxed); }

std::string_view monthAbbreviation(unsigned month, bool inEnglish) {
  // A month outside 1 to 12 gives an empty view instead of reading past the table.
  if (month < 1 || month > 12) return {};
  return (inEnglish ? kEnglishMonths : kGermanMonths)[month - 1];
}

std::string_view weekdayName(unsigned isoWeekday, bool inEnglish) {
  if (isoWeekday < 1 || isoWeekday > 7) return {};
  return (inEnglish ? kEnglishWeekdays : kGermanWeekdays)[isoWeekday - 1];
}

// Pads to two characters and never shortens: 5 gives "05", 123 stays "123". A minus sign counts as
// a character, so -5 stays "-5".
std::string two(long long value) {
  std::string digits = std::to_string(value);
  if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
  return digits;
}

std::string formatDate(year_month_day day, std::optional<DateStyle> style) {
  const bool inEnglish = english();
  const unsigned d = unsigned(day.day());
  const unsigned m = unsigned(day.month());
  // An explicit style wins over the process-wide one. For 5 March 1980, `automatic` gives "Mar 5,
  // 1980" in English and falls through to the dotted "05.03.1980" in German.
  switch (style.value_or(currentDateStyle())) {
    case DateStyle::automatic:
      if (inEnglish) {
        return std::string(monthAbbreviation(m, true)) + " " + plainNumber(d) + ", " + plainYear(day.year());
      }
      [[fallthrough]];
    case DateStyle::dotted:
      return two(d) + "." + two(m) + "." + plainYear(day.year());
    case DateStyle::text:
      if (inEnglish) {
        return plainNumber(d) + " " + std::string(monthAbbreviation(m, true)) + " " + plainYear(day.year());
      }
      return plainNumber(d) + ". " + std::string(monthAbbreviation(m, false)) + " " + plainYear(day.year());
    case DateStyle::us:
      return two(m) + "/" + two(d) + "/" + plainYear(day.year());
    case DateStyle::iso:
      // Only this form pads the year: the year 812 is "0812" here but "812" in the other styles.
      return paddedYear(day.year()) + "-" + two(m) + "-" + two(d);
  }
  // Reached only by a value that is none of the enumerators; it gets the dotted form.
  return two(d) + "." + two(m) + "." + plainYear(day.year());
}

std::string formatDate(const DateTime& value, std::optional<DateStyle> style) {
  return formatDate(value.date(), style);
}

std::string formatDateTime(const DateTime& value) {
  // Hours run from 0 to 23 in both languages, and seconds are dropped, not rounded.
  const auto time = value.timeOfDay();
  return formatDate(value) + " " + two(time.hours().count()) + ":" + two(time.minutes().count());
}

std::string formatInstant(std::string_view text, const LocalZone& zone) {
  const auto reading = vardle::iso8601::readLenient(text);
  if (!reading) return std::string(text);
  // A reading without offset is local time already and shows as written.
  if (!reading->utcOffset) return formatDateTime(DateTime::local(reading->fields, {}));
  // With an offset the text names a real instant, so it is moved into `zone`: 10:00 written with
  // "Z" shows as 12:00 where the zone is two hours ahead.
  return formatDateTime(zone.toLocal(reading->instant()));
}

std::string formatIsoDay(std::string_view text) {
  // Ten characters are the length of YYYY-MM-DD, so a time after the date is ignored.
  const auto fields = vardle::iso8601::readDateFields(text.substr(0, 10));
  if (!fields) return std::string(text);
  // Month 0 is December of the year before, month 13 January of the next;
  // days carry the same way from the first of the month.
  const int monthIndex = static_cast<int>(unsigned(fields->month())) - 1;
  // Plain division would turn -1 / 12 into 0, hence the separate branch. Month 0 has index -1 and
  // carry -1, which gives month -1 + 12 + 1 = 12; month 13 has index 12 and carry 1, which gives
  // month 1.
  const int yearCarry = monthIndex >= 0 ? monthIndex / 12 : -1;
  const year_month first{fields->year() + years(yearCarry), month(unsigned(monthIndex - 12 * yearCarry + 1))};
  const year_month_day day{sys_days(first / 1) + days(static_cast<int>(unsigned(fields->day())) - 1)};
  return formatDate(day);
}

std::string isoTimestamp(const DateTime& value) {
  return vardle::iso8601::writeLocal(value.fields(), value.utcOffset());
}

int isoWeekNumber(year_month_day day) {
  const sys_days date(day);
  const unsigned isoWeekday = weekday(date).iso_encoding();
  // An ISO week belongs to the year that holds its Thursday. Friday 2021-01-01 has weekday 5, so
  // its Thursday is 2020-12-31; that is 365 days after 2020-01-01, and 365 / 7 + 1 gives week 53.
  const sys_days thursday = date + days(4 - int(isoWeekday));
  const sys_days firstOfYear(year_month_day(thursday).year() / January / 1);
  return int((thursday - firstOfYear).count() / 7) + 1;
}

year_month_day addDays(year_month_day day, int count) { return year_month_day(sys_days(day) + days(count)); }

}  // namespace qavro::i18n
