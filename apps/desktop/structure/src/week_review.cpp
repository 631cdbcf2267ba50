/*
 * Works out which week a moment belongs to in a time zone and whether that week's review is due. A
 * week starts at local midnight on Monday and is identified by that instant written in UTC.
 * reviewDue compares this key with the one stored for the last review, so both must be built by
 * reviewWeekKey.
 */
#include "desktop_structure/week_review.h"

#include <cstdio>

#include "vardle_domain/document_templates.h"
#include "vardle_domain/iso8601.h"

namespace qavro::week_review {
namespace {

using namespace std::chrono;

// The zone's offset at the local reading `fields`: the offset in force at
// the instant that reading names (the second look settles readings next to
// a change of offset).
seconds offsetAtLocal(const i18n::LocalZone& zone, i18n::LocalFields fields, seconds guess) {
  // A local reading minus its offset is the UTC instant, so the guess only has to land near enough
  // to look up a better offset.
  const auto atGuess = floor<seconds>(i18n::Instant(fields.time_since_epoch() - guess));
  const seconds first = zone.offsetAt(atGuess);
  const auto atFirst = floor<seconds>(i18n::Instant(fields.time_since_epoch() - first));
  return zone.offsetAt(atFirst);
}

std::string reviewDayText(local_days day) {
  const year_month_day date(sys_days(day.time_since_epoch()));
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

}  // namespace

ReviewWeek reviewWeekOf(const i18n::DateTime& now, const i18n::LocalZone& zone) {
  const local_days day = floor<days>(now.fields());
  // Weekday subtraction wraps within 0 to 6, so Sunday 10 March 2024 goes back six days to Monday
  // 4 March.
  const local_days monday = day - (weekday(day) - Monday);
  const i18n::LocalFields midnight(monday.time_since_epoch());
  // The offset of now is only a guess, as the clocks may have changed since Monday.
  const seconds offset = offsetAtLocal(zone, midnight, now.utcOffset());
  return {.weekStart = reviewDayText(monday),
          .weekStartInstant = vardle::iso8601::writeUtc(i18n::Instant(midnight.time_since_epoch() - offset)),
          .todayDate = reviewDayText(day)};
}

std::string reviewWeekKey(const i18n::DateTime& now, const i18n::LocalZone& zone) {
  return reviewWeekOf(now, zone).weekStartInstant;
}

bool reviewDue(const i18n::DateTime& now, const i18n::LocalZone& zone,
               const std::optional<std::string>& reviewedWeek) {
  const weekday day(floor<days>(now.fields()));
  const bool weekEnd =
      day == Saturday || day == Sunday || (day == Friday && now.timeOfDay().hours() >= hours(12));
  // An empty reviewedWeek never equals a key, so it counts as not reviewed.
  return weekEnd && reviewedWeek != reviewWeekKey(now, zone);
}

}  // namespace qavro::week_review
