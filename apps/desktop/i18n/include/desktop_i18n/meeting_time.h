#pragma once

// Meetings, due times, birthday reminders and the workspace's day are kept as
// a wall-clock reading plus the name of an IANA time zone ("Europe/Berlin"),
// not as an instant. This is the one place that converts between the two:
// the reading of an instant in a zone, and every instant a reading can stand
// for around clock changes (none in a gap, two in a repeated hour).
//
// The zones come from the system's time-zone database with their full
// history; it is loaded on first use, once per process, and may be used from
// any thread. Nothing here reads the machine's own zone setting.
//
// Failures: a zone name the database lacks throws UnknownTimeZoneError
// (local_clock.h).

#include <chrono>
#include <compare>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_i18n/date_time.h"
#include "desktop_i18n/local_clock.h"

namespace qavro::i18n {

// A reading of a clock to the minute, in no particular zone. Where a
// date-time value has to carry it, it travels as a value marked UTC whose
// calendar fields are the reading (see asUtcMarked).
class WallClock {
 public:
  WallClock(std::chrono::year_month_day day, std::chrono::hours hour, std::chrono::minutes minute)
      : reading_(std::chrono::local_days(day) + hour + minute) {}
  // The calendar fields of `fields` with seconds and smaller parts dropped.
  static WallClock fromFields(LocalFields fields) {
    return WallClock(std::chrono::floor<std::chrono::minutes>(fields));
  }
  // The calendar fields of `value`, whatever its offset.
  static WallClock fromUtcMarked(const DateTime& value) { return fromFields(value.fields()); }

  std::chrono::local_time<std::chrono::minutes> reading() const { return reading_; }
  DateTime asUtcMarked() const { return DateTime::local(LocalFields(reading_), {}); }

  friend auto operator<=>(const WallClock&, const WallClock&) = default;

 private:
  explicit WallClock(std::chrono::local_time<std::chrono::minutes> reading) : reading_(reading) {}

  std::chrono::local_time<std::chrono::minutes> reading_;
};

// Loads the time-zone database unless it is loaded already.
void ensureMeetingTimeZones();

// The zone named `name`, exactly and with case; "UTC" stands for "Etc/UTC".
IanaZone meetingLocation(std::string_view name);

// The reading of `instant` in the zone, seconds dropped.
WallClock meetingLocalTime(Instant instant, std::string_view zoneName);
inline WallClock meetingLocalTime(const DateTime& instant, std::string_view zoneName) {
  return meetingLocalTime(instant.instant(), zoneName);
}

// Every instant, ascending, whose reading in the zone is `reading`: none when
// the reading falls into a gap of a clock change, two in a repeated hour, one
// otherwise.
std::vector<Instant> meetingInstantsForLocal(const WallClock& reading, std::string_view zoneName);

// Every zone name of the database, sorted by character codes (upper case
// before lower case). The same list on every call.
std::span<const std::string> meetingTimeZones();

}  // namespace qavro::i18n
