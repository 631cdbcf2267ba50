#pragma once

// Instants. Time comes from the program's one clock seam, a
// vardle::worker::Clock (vardle_worker/clock.h), whose wall time the device
// files read. Per-device files and log lines write an instant in the vault's
// stored timestamp form, vardle::iso8601::writeUtc: UTC ISO 8601 with milliseconds
// ("2026-12-15T10:58:13.123Z"), three more digits when the microseconds are
// not zero ("2026-12-15T10:58:13.123456Z"); they read it back with
// vardle::iso8601::readLenientInstant.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vardle_domain/document_templates.h"
#include "vardle_domain/iso8601.h"
#include "vardle_worker/clock.h"

namespace qavro::device {

using Instant = vardle::worker::Instant;

// Whole milliseconds since the Unix epoch, rounded down.
std::int64_t millisecondsSinceEpoch(Instant instant);

}  // namespace qavro::device
