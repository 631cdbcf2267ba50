#pragma once

// The timing switches of the vault worker's own stage lines and of its
// graph opens'.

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

// True when VD_GRAPH_TIMING equals "1".
inline bool graphTimingFromEnvironment() {
  const char* value = std::getenv("VD_GRAPH_TIMING");
  return value && std::string_view(value) == "1";
}

}  // namespace qavro::vault_worker::worker_clock
