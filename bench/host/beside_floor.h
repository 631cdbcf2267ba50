#pragma once

// The runs of a program and of its floor, one pair per iteration, reported
// as the start benchmarks do: qavro_ms, floor_ms, x_floor (the time ratio),
// qavro_peak_MiB, floor_peak_MiB (each the most of its runs) and
// peak_x_floor.

#include <benchmark/benchmark.h>

#include <algorithm>

#include "program_run.h"

namespace qavro::bench_program {

class BesideFloor {
 public:
  // Sets the iteration's time to the program's.
  void add(benchmark::State& state, const ProgramRun& program, const ProgramRun& floor) {
    state.SetIterationTime(program.milliseconds / 1000.0);
    programTotal_ += program.milliseconds;
    floorTotal_ += floor.milliseconds;
    programPeak_ = std::max(programPeak_, program.peakMiB);
    floorPeak_ = std::max(floorPeak_, floor.peakMiB);
  }

  void report(benchmark::State& state) const {
    const auto n = static_cast<double>(state.iterations());
    state.counters["qavro_ms"] = programTotal_ / n;
    state.counters["floor_ms"] = floorTotal_ / n;
    state.counters["x_floor"] = programTotal_ / floorTotal_;
    state.counters["qavro_peak_MiB"] = programPeak_;
    state.counters["floor_peak_MiB"] = floorPeak_;
    state.counters["peak_x_floor"] = programPeak_ / floorPeak_;
  }

 private:
  double programTotal_ = 0;
  double floorTotal_ = 0;
  double programPeak_ = 0;
  double floorPeak_ = 0;
};

}  // namespace qavro::bench_program
