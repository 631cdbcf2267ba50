/*
 * Writes slow frames and worker waits to the operation log; reportFrame applies the limit itself,
 * while reportWorkerWait logs whatever wait it is given.
 */
#include "desktop_home/frame_timing.h"

namespace qavro::home {

bool timingEnabled(const std::optional<std::string>& openTimingVariable) {
  return openTimingVariable && *openTimingVariable == "1";
}

bool reportFrame(const OperationLog& log, std::int64_t buildMs, std::int64_t rasterMs) {
  // A time equal to the limit is not slow, and one time above it is enough.
  if (buildMs <= kSlowFrameMs && rasterMs <= kSlowFrameMs) return false;
  log.log("slow_frame", "ok", "ui" + std::to_string(buildMs) + "_raster" + std::to_string(rasterMs));
  return true;
}

void reportWorkerWait(const OperationLog& log, const std::string& command, std::int64_t waitedMs) {
  log.log("worker_wait_" + command, "slow", "waited_" + std::to_string(waitedMs) + "_ms");
}

}  // namespace qavro::home
