#pragma once

// When the weekly review is due, and the key that marks a week as reviewed.
//
// A week runs from the local Monday 00:00 to the next; its key is the stored
// timestamp text (UTC, milliseconds, "Z") of that Monday midnight, with the
// zone's offset in force then, so a change to or from summer time during
// the week leaves the key alone. Pure functions; any thread.

#include <optional>
#include <string>

#include "desktop_i18n/date_time.h"
#include "desktop_i18n/local_clock.h"

namespace qavro::week_review {

// The review week of an instant: its local Monday and today as YYYY-MM-DD,
// and that Monday's local midnight as UTC timestamp text. The one reading of
// the week that the report request and the stored key share.
struct ReviewWeek {
  std::string weekStart;
  std::string weekStartInstant;
  std::string todayDate;
  friend bool operator==(const ReviewWeek&, const ReviewWeek&) = default;
};
ReviewWeek reviewWeekOf(const i18n::DateTime& now, const i18n::LocalZone& zone);

// The key of the week that holds `now` (a reading of `zone`'s clocks):
// `weekStartInstant` of its review week.
std::string reviewWeekKey(const i18n::DateTime& now, const i18n::LocalZone& zone);

// True from Friday 12:00 local time through Sunday, unless `reviewedWeek`
// is this week's key.
bool reviewDue(const i18n::DateTime& now, const i18n::LocalZone& zone,
               const std::optional<std::string>& reviewedWeek);

}  // namespace qavro::week_review
