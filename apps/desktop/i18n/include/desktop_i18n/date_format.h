#pragma once

// Every date and time the interface shows goes through here. The text follows
// the process-wide date style and the interface language of the translation
// lookup (German unless it is English), both read at the moment of the call.
// Month and weekday names are built in and not translated through the table.
//
// Nothing here fails: text that cannot be read comes back unchanged.
// Threads: the style is an atomic value; all functions may run on any thread.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "desktop_i18n/date_time.h"
#include "desktop_i18n/local_clock.h"

namespace qavro::i18n {

enum class DateStyle { automatic, dotted, text, us, iso };

// The name the preferences store ("automatic", "dotted", ...); reading a
// missing or unknown name gives `automatic`.
std::string_view dateStyleName(DateStyle style);
DateStyle dateStyleFromName(std::optional<std::string_view> name);

// The process-wide style, `automatic` until the application root sets it.
DateStyle currentDateStyle();
void setCurrentDateStyle(DateStyle style);

// "Jan" ... "Dec", or "Jan." ... "Dez." (without a point after "März", "Mai",
// "Juni", "Juli"), for months 1 to 12.
std::string_view monthAbbreviation(unsigned month, bool english);
// "Monday" ... "Sunday", or "Montag" ... "Sonntag", for ISO weekdays 1 to 7.
std::string_view weekdayName(unsigned isoWeekday, bool english);

// The decimal digits of `value`, filled with "0" on the left to at least two
// characters.
std::string two(long long value);

// The day in `style` (the current style when none is given), for example
// 05.03.2025, Mar 5, 2025, 5. März 2025, 03/05/2025 or 2025-03-05.
std::string formatDate(std::chrono::year_month_day day, std::optional<DateStyle> style = std::nullopt);
// The value's own calendar day; no zone conversion happens.
std::string formatDate(const DateTime& value, std::optional<DateStyle> style = std::nullopt);

// The value's date in the current style, a blank, then hour and minute on the
// 24-hour clock (05.03.2025 09:07).
std::string formatDateTime(const DateTime& value);

// An ISO 8601 date or date-time text (the lenient reading of vardle_domain/iso8601.h) shown as a local date
// and time: a reading with "Z" or an offset is converted into `zone`, one
// without is already local. Any other text comes back unchanged.
std::string formatInstant(std::string_view text, const LocalZone& zone = systemLocalZone());

// A text that starts with "YYYY-MM-DD" shown as that day in the current
// style; the rest of the text is ignored. Month and day outside their range
// carry into the neighbouring months (2025-02-30 is 2 March 2025). Any other
// text comes back unchanged.
std::string formatIsoDay(std::string_view text);

// The ISO 8601 local date-time with seconds and offset, from the value's own
// calendar fields: 2025-03-05T09:07:41+01:00. No fraction of a second.
std::string isoTimestamp(const DateTime& value);

// The ISO 8601 week (1 to 53) of the day.
int isoWeekNumber(std::chrono::year_month_day day);

// The day `days` after (or before) `day`, with ordinary calendar carry.
std::chrono::year_month_day addDays(std::chrono::year_month_day day, int days);

}  // namespace qavro::i18n
