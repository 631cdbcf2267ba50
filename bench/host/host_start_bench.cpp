// Start of `qavro` to its first painted frame with no vault, against the
// floor: a bare QMainWindow program built with the same flags. Each
// iteration starts both, one after the other, as fresh processes on the
// offscreen platform, and times each from fork to the "first-frame" line on
// its standard output. Reported: the mean of each in milliseconds and their
// ratio (target: at most 2).
//
// The machine may be shared; compare the ratio, not the milliseconds.

#include <benchmark/benchmark.h>

#include "program_run.h"

namespace {

using qavro::bench_program::FreshHome;
using qavro::bench_program::runUntilLine;

// Milliseconds from fork to the line "first-frame"; negative on failure.
double startToFirstFrame(const char* program, const std::vector<std::string>& arguments) {
  return runUntilLine(program, arguments, "first-frame").milliseconds;
}

void BM_StartToFirstFrame(benchmark::State& state) {
  FreshHome home;
  double qavroTotal = 0;
  double bareTotal = 0;
  for (auto _ : state) {
    const double bare = startToFirstFrame(BARE_WINDOW_PROGRAM, {});
    home.forget();
    const double qavro = startToFirstFrame(QAVRO_PROGRAM, {"--exit-after-first-frame"});
    if (bare < 0 || qavro < 0) {
      state.SkipWithError("a program did not report its first frame");
      return;
    }
    state.SetIterationTime(qavro / 1000.0);
    qavroTotal += qavro;
    bareTotal += bare;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["qavro_ms"] = qavroTotal / n;
  state.counters["bare_window_ms"] = bareTotal / n;
  state.counters["ratio_to_bare"] = qavroTotal / bareTotal;
}
BENCHMARK(BM_StartToFirstFrame)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);

}  // namespace
