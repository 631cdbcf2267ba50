#pragma once

// A date-time value as the interface passes it around: the calendar fields of
// a clock reading together with that clock's offset from UTC. A value "in
// UTC" has offset zero; a local value carries the offset of the local zone at
// that moment. Immutable. Instants are the program's one wall-clock instant
// (microseconds); what is shown is read from the fields.

#include <chrono>

#include "vardle_worker/clock.h"

namespace qavro::i18n {

using vardle::worker::Instant;
using LocalFields = std::chrono::local_time<Instant::duration>;

class DateTime {
 public:
  // The UTC reading of `instant`.
  static DateTime utc(Instant instant) { return DateTime(LocalFields(instant.time_since_epoch()), {}); }
  // The reading `fields` of a clock `utcOffset` ahead of UTC.
  static DateTime local(LocalFields fields, std::chrono::seconds utcOffset) {
    return DateTime(fields, utcOffset);
  }
  // The UTC reading at the given calendar fields.
  static DateTime utcAt(std::chrono::year_month_day day, std::chrono::hours hour = {},
                        std::chrono::minutes minute = {}, std::chrono::seconds second = {}) {
    return DateTime(LocalFields(std::chrono::local_days(day).time_since_epoch() + hour + minute + second),
                    {});
  }

  LocalFields fields() const { return fields_; }
  std::chrono::seconds utcOffset() const { return utcOffset_; }
  Instant instant() const { return Instant(fields_.time_since_epoch() - utcOffset_); }

  std::chrono::year_month_day date() const {
    return std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(fields_));
  }
  // Hour (0..23), minute and second of the reading.
  std::chrono::hh_mm_ss<Instant::duration> timeOfDay() const {
    return std::chrono::hh_mm_ss<Instant::duration>(fields_ - std::chrono::floor<std::chrono::days>(fields_));
  }

  friend bool operator==(const DateTime&, const DateTime&) = default;

 private:
  DateTime(LocalFields fields, std::chrono::seconds utcOffset) : fields_(fields), utcOffset_(utcOffset) {}

  LocalFields fields_;
  std::chrono::seconds utcOffset_;
};

}  // namespace qavro::i18n
