/*
 * Converts an instant to whole epoch milliseconds, rounding down even before the epoch.
 */
#include "desktop_device/device_clock.h"

namespace qavro::device {

using namespace std::chrono;

std::int64_t millisecondsSinceEpoch(Instant instant) {
  return floor<milliseconds>(instant.time_since_epoch()).count();
}

}  // namespace qavro::device
