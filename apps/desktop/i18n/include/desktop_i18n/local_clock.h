#pragma once

// What the date code needs of the machine, behind seams: the clock and the
// zone whose local time the user sees. Production code takes systemClock()
// and systemLocalZone(); tests hand in fixed ones.

#include <chrono>
#include <memory>
#include <string_view>

#include "desktop_i18n/date_time.h"

namespace qavro::i18n {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::sys_time<std::chrono::milliseconds> now() const = 0;
};

// The machine's real-time clock.
const Clock& systemClock();

// A clock standing still at `instant`.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(std::chrono::sys_time<std::chrono::milliseconds> instant) : instant_(instant) {}
  std::chrono::sys_time<std::chrono::milliseconds> now() const override { return instant_; }

 private:
  std::chrono::sys_time<std::chrono::milliseconds> instant_;
};

// A zone whose clocks the user reads: the offset from UTC in force at each
// instant. Implementations are immutable and may be used from any thread.
class LocalZone {
 public:
  virtual ~LocalZone() = default;
  virtual std::chrono::seconds offsetAt(std::chrono::sys_seconds instant) const = 0;

  // The reading of this zone's clocks at `instant`, with the offset in force.
  DateTime toLocal(std::chrono::sys_time<std::chrono::milliseconds> instant) const;
};

// The machine's zone: the IANA zone named by the TZ environment variable when
// it names one ("Europe/Berlin" or ":Europe/Berlin"), else the zone the system
// is set to, else UTC. Decided on first use and kept for the process.
const LocalZone& systemLocalZone();

// A zone that is always `offset` away from UTC.
std::unique_ptr<LocalZone> fixedOffsetZone(std::chrono::seconds offset);

// The IANA zone `name` of the system's time-zone database, with its full
// history. Fails with std::runtime_error when the database has no such zone.
std::unique_ptr<LocalZone> ianaZone(std::string_view name);

// The local date-time now: `clock` read in `zone`.
DateTime localNow(const Clock& clock, const LocalZone& zone);

}  // namespace qavro::i18n
