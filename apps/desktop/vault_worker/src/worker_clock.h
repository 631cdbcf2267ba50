#pragma once

// The clocks and the timing switch of the vault worker's own stage lines.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace qavro::vault_worker::worker_clock {

// True when VD_OPEN_TIMING equals "1".
inline bool openTimingFromEnvironment() {
  const char* value = std::getenv("VD_OPEN_TIMING");
  return value && std::string_view(value) == "1";
}

inline double steadyMilliseconds() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Microseconds since the epoch.
inline std::int64_t systemMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace qavro::vault_worker::worker_clock
