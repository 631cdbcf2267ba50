#pragma once

// Diagnostics of the window's own timing, written to the operation log.
//
// Qt Widgets reports no frame timings, so the home screen measures its own:
// the build time of a refresh and the raster time of the paint that follows.
// With VD_OPEN_TIMING set to "1", a frame whose build or raster time (whole
// milliseconds) is above 50 writes "slow_frame" / "ok" with the code
// "ui<build ms>_raster<raster ms>".
//
// A vault worker reply that waited above 1000 ms writes
// "worker_wait_<command>" / "slow" with the code "waited_<ms>_ms".

#include <cstdint>
#include <optional>
#include <string>

#include "desktop_home/error_reporting.h"

namespace qavro::home {

inline constexpr std::int64_t kSlowFrameMs = 50;

// Whether VD_OPEN_TIMING, as given, turns the timing lines on.
bool timingEnabled(const std::optional<std::string>& openTimingVariable);

// Logs the frame when it was slow; answers whether it did.
bool reportFrame(const OperationLog& log, std::int64_t buildMs, std::int64_t rasterMs);

// The slow-wait line of a vault worker reply.
void reportWorkerWait(const OperationLog& log, const std::string& command, std::int64_t waitedMs);

}  // namespace qavro::home
