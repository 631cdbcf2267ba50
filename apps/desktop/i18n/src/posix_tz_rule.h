#pragma once

// The rule a zone follows after the last change its zone file lists: the
// POSIX TZ text at the end of the file ("CET-1CEST,M3.5.0,M10.5.0/3"), as
// zic writes it. Only the forms zic writes are read: names plain or in angle
// brackets, offsets [+-]hh[:mm[:ss]] (west of Greenwich positive), and
// daylight-saving dates in the month-week-day form Mm.w.d with an optional
// /time that may be negative or beyond 24 hours.

#include <chrono>
#include <optional>
#include <string_view>

namespace qavro::i18n {

class PosixTzRule {
 public:
  // nullopt when the text is not of the forms above.
  static std::optional<PosixTzRule> parse(std::string_view text);

  // The offset from UTC (east positive) in force at `instant`.
  std::chrono::seconds offsetAt(std::chrono::sys_seconds instant) const;

  struct Change {
    unsigned month = 1;               // 1..12
    unsigned week = 1;                // 1..5, 5 meaning the last
    unsigned weekday = 0;             // 0 = Sunday
    std::chrono::seconds time{7200};  // local time of day of the change
  };

 private:
  PosixTzRule() = default;
  std::chrono::sys_seconds changeIn(std::chrono::year year, const Change& change,
                                    std::chrono::seconds offsetBefore) const;

  std::chrono::seconds standardOffset_{0};
  std::optional<std::chrono::seconds> daylightOffset_;
  Change start_;
  Change end_;
};

}  // namespace qavro::i18n
