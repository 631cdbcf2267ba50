// Peak memory and time of a lean open of the large vault against a plain
// open of the same folder, measured in the same run.
//
// Each open runs in a child process forked for it, so that neither open
// inherits the other's heap. The child resets its peak resident size
// (/proc/self/clear_refs), opens the graph on two reading threads, and
// reports how far its resident size rose above where it started, and how
// long the open took. The lean row's time is the lean open's; the counters
// carry both opens and their ratio (the target: lean peak at most a quarter
// of the plain one).

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "large_vault.h"
#include "vardle_domain/worker_pool.h"
#include "vardle_storage/vault_graph_open.h"

namespace {

using namespace vardle;

struct OpenFigures {
  double peakMiB = 0;
  double milliseconds = 0;
  bool complete = false;
};

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKiB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) != 0) continue;
    std::istringstream value(line.substr(field.size() + 1));
    long kib = 0;
    value >> kib;
    return kib;
  }
  return 0;
}

OpenFigures openInChild(const std::string& directory, bool lean) {
  int channel[2];
  if (pipe(channel) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    setProcessorCountForTesting(3);  // two reading threads
    std::ofstream("/proc/self/clear_refs") << "5\n";
    const long before = statusKiB("VmRSS");
    vault_graph::OpenOptions options;
    options.lean = lean;
    const auto start = std::chrono::steady_clock::now();
    const auto graph = vault_graph::open(directory, options);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const long peak = statusKiB("VmHWM");
    char line[128];
    const int length =
        std::snprintf(line, sizeof line, "%ld %f %d\n", peak - before, ms, graph->isIncomplete() ? 0 : 1);
    if (write(channel[1], line, static_cast<std::size_t>(length)) != length) _exit(2);
    _exit(0);
  }
  close(channel[1]);
  std::string text;
  char buffer[128];
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  OpenFigures figures;
  long peakKiB = 0;
  int complete = 0;
  if (std::sscanf(text.c_str(), "%ld %lf %d", &peakKiB, &figures.milliseconds, &complete) != 3) return {};
  figures.peakMiB = static_cast<double>(peakKiB) / 1024.0;
  figures.complete = complete == 1;
  return figures;
}

void BM_LeanOpenAgainstPlain(benchmark::State& state) {
  const bench_vault::BenchVault vault = bench_vault::benchVaultIn("/tmp/qavro-bench-graph-open");
  OpenFigures plain;
  OpenFigures lean;
  for (auto _ : state) {
    plain = openInChild(vault.directory, false);
    lean = openInChild(vault.directory, true);
    if (!plain.complete || !lean.complete) state.SkipWithError("an open failed or came out incomplete");
    state.SetIterationTime(lean.milliseconds / 1000.0);
  }
  state.counters["plain_peak_MiB"] = plain.peakMiB;
  state.counters["lean_peak_MiB"] = lean.peakMiB;
  state.counters["peak_ratio"] = plain.peakMiB > 0 ? lean.peakMiB / plain.peakMiB : 0;
  state.counters["plain_ms"] = plain.milliseconds;
  state.counters["lean_ms"] = lean.milliseconds;
  state.counters["time_ratio"] = plain.milliseconds > 0 ? lean.milliseconds / plain.milliseconds : 0;
}
BENCHMARK(BM_LeanOpenAgainstPlain)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
