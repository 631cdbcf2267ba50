#pragma once

// Instants and the clock seam, and the one text form of an instant used in
// every per-device file and log line: UTC ISO 8601 with milliseconds
// ("2026-12-15T10:58:13.123Z"), three more digits when the microseconds are
// not zero ("2026-12-15T10:58:13.123456Z").

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qavro::device {

using Instant = std::chrono::sys_time<std::chrono::microseconds>;
using Clock = std::function<Instant()>;

// The system's wall clock.
Instant systemNow();

std::string isoUtc(Instant instant);

// Reads an ISO 8601 date-time: "YYYY-MM-DD", optionally followed by "T" or a
// space and "HH:MM", ":SS" and a fraction of up to nine digits (extra digits
// beyond microseconds are cut), then "Z", "+HH:MM", "+HHMM", "+HH" (or "-"),
// or nothing, which reads as UTC. None for anything else, including dates
// and times out of range.
std::optional<Instant> parseIsoDateTime(std::string_view text);

// Whole milliseconds since the Unix epoch, rounded down.
std::int64_t millisecondsSinceEpoch(Instant instant);

}  // namespace qavro::device
