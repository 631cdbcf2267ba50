// Every benchmark program that holds vault data links this file: it runs
// with the allocator settings for vault data (large pages, freed memory kept
// for reuse), applied before any benchmark allocates, and stage timings of
// opens and commits (VD_GRAPH_TIMING=1) go to the error stream, beside the
// table. The application keeps the allocator's defaults (the settings saved
// processor time in its opens but not wall time at its start, and kept every
// freed page for a long-running window's life), so the processor times
// measured here run somewhat below the same work inside `qavro`.

#include <cstdio>
#include <string>

#include "vardle_storage/allocator_settings.h"
#include "vardle_storage/timing/stage_timer.h"

namespace {

[[maybe_unused]] const bool kApplied = vardle::allocator_settings::applyForVaultData();

[[maybe_unused]] const bool kTimingShown = [] {
  vardle::stage_timer::setProcessSink(
      [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  return true;
}();

}  // namespace
