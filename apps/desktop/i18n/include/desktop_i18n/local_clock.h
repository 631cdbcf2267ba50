#pragma once

// What the date code needs of the machine, behind seams: the clock (the
// program's one, vardle_worker/clock.h, read for its wall time) and the zone
// whose local time the user sees. Production code takes
// vardle::worker::systemClock() and systemLocalZone(); tests hand in a
// manual clock and fixed zones.

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "desktop_i18n/date_time.h"
#include "vardle_worker/clock.h"

namespace date {
class time_zone;
}

namespace qavro::i18n {

// A zone whose clocks the user reads: the offset from UTC in force at each
// instant. Implementations are immutable and may be used from any thread.
class LocalZone {
 public:
  virtual ~LocalZone() = default;
  virtual std::chrono::seconds offsetAt(std::chrono::sys_seconds instant) const = 0;

  // The reading of this zone's clocks at `instant`, with the offset in force.
  DateTime toLocal(Instant instant) const;
};

// A zone that is always the same offset away from UTC.
class FixedOffsetZone final : public LocalZone {
 public:
  explicit FixedOffsetZone(std::chrono::seconds offset) : offset_(offset) {}
  std::chrono::seconds offsetAt(std::chrono::sys_seconds) const override { return offset_; }

 private:
  std::chrono::seconds offset_;
};

// "Time zone not found: <name>".
class UnknownTimeZoneError : public std::runtime_error {
 public:
  explicit UnknownTimeZoneError(std::string zoneName);
  const std::string& zoneName() const { return zoneName_; }

 private:
  std::string zoneName_;
};

// A zone of the system's IANA time-zone database, with its full history and,
// past the last change its file lists, its rule for the years after. Cheap to
// copy; valid for the whole process.
class IanaZone final : public LocalZone {
 public:
  explicit IanaZone(const date::time_zone& zone) : zone_(&zone) {}
  std::string_view name() const;
  std::chrono::seconds offsetAt(std::chrono::sys_seconds instant) const override;
  const date::time_zone& databaseZone() const { return *zone_; }

 private:
  const date::time_zone* zone_;
};

// The zone named exactly `name`; throws UnknownTimeZoneError when the
// database has none of that name.
IanaZone ianaZone(std::string_view name);

// The zone a TZ setting names ("Europe/Berlin", ":Europe/Berlin") or spells
// out as a POSIX rule ("CET-1CEST,M3.5.0,M10.5.0/3"); nullptr for anything
// else.
std::unique_ptr<LocalZone> zoneForTzSetting(std::string_view setting);

// The machine's zone, decided on first use and kept for the process: the
// zone the TZ environment variable names ("Europe/Berlin" or
// ":Europe/Berlin"), or the rule it spells out ("CET-1CEST,M3.5.0,M10.5.0/3"),
// else the zone the system is set to, else UTC.
const LocalZone& systemLocalZone();

// The local date-time now: `clock`'s wall time, to the millisecond, read in
// `zone`.
DateTime localNow(const vardle::worker::Clock& clock, const LocalZone& zone);

}  // namespace qavro::i18n
