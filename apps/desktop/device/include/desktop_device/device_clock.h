#pragma once

// Instants and the clock seam. Per-device files and log lines write an
// instant in the vault's stored timestamp form,
// vardle::document_templates::utcTimestamp: UTC ISO 8601 with milliseconds
// ("2026-12-15T10:58:13.123Z"), three more digits when the microseconds are
// not zero ("2026-12-15T10:58:13.123456Z"); they read it back with
// vardle::iso8601::readLenientInstant.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vardle_domain/document_templates.h"
#include "vardle_domain/iso8601.h"

namespace qavro::device {

using Instant = std::chrono::sys_time<std::chrono::microseconds>;
using Clock = std::function<Instant()>;

// The system's wall clock.
Instant systemNow();

// Whole milliseconds since the Unix epoch, rounded down.
std::int64_t millisecondsSinceEpoch(Instant instant);

}  // namespace qavro::device
