// Every benchmark program that holds vault data links this file: stage
// timings of opens and commits (VD_GRAPH_TIMING=1) go to the error stream,
// beside the table. (The allocator settings of `qavro` come with every
// benchmark program, program_allocator.cpp.)

#include <cstdio>
#include <string>

#include "vardle_storage/timing/stage_timer.h"

namespace {

[[maybe_unused]] const bool kTimingShown = [] {
  vardle::stage_timer::setProcessSink(
      [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  return true;
}();

}  // namespace
