// Every benchmark program that holds vault data links this file: it runs
// with the allocator settings of the application, applied before any
// benchmark allocates, and stage timings of opens and commits
// (VD_GRAPH_TIMING=1) go to the error stream, beside the table.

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
