#include "desktop_device/device_clock.h"

namespace qavro::device {

using namespace std::chrono;

Instant systemNow() { return time_point_cast<microseconds>(system_clock::now()); }

std::int64_t millisecondsSinceEpoch(Instant instant) {
  return floor<milliseconds>(instant.time_since_epoch()).count();
}

}  // namespace qavro::device
