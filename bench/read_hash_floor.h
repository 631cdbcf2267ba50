#pragma once

// The floor every graph open is measured against: each transaction file read
// once with read() into a large reused buffer and hashed with SHA-256, the
// files spread over as many threads as the open itself runs (its own thread
// plus its reading workers). No open can do less than this with the files.

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "graph/transaction_reader.h"
#include "measured_child.h"
#include "vardle_domain/digest.h"
#include "vardle_worker/worker_pool.h"

namespace vardle::bench_floor {

// Threads of an open on this machine (or on the processor count a
// benchmark forces): its own plus its reading workers, when it starts any.
inline std::size_t threadsOfOpen() {
  const std::size_t processors = vardle::worker::processorCount();
  return transaction_reader::readsInParallelOn(processors)
             ? 1 + transaction_reader::workerCountFor(processors)
             : 1;
}

// Runs `slice(t)` on `threads` threads, t from 0 (the calling thread) to
// threads - 1, and returns when every one returned.
template <typename Slice>
void onThreads(std::size_t threads, Slice&& slice) {
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t)
    helpers.emplace_back([&slice, t] { slice(t); });
  slice(0);
  for (std::thread& helper : helpers)
    helper.join();
}

// Reads and hashes every file of `paths` on `threads` threads; returns the
// bytes read. A file that cannot be opened counts nothing.
inline std::size_t readAndHash(const std::vector<std::string>& paths, std::size_t threads) {
  std::atomic<std::size_t> bytes{0};
  onThreads(threads, [&](std::size_t first) {
    std::vector<char> buffer(std::size_t{1} << 20);
    std::size_t read = 0;
    std::size_t bits = 0;
    for (std::size_t i = first; i < paths.size(); i += threads) {
      const int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      digest::Sha256 hasher;
      for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got <= 0) break;
        hasher.update(buffer.data(), static_cast<std::size_t>(got));
        read += static_cast<std::size_t>(got);
      }
      ::close(fd);
      bits += hasher.finish()[0];
    }
    benchmark::DoNotOptimize(bits);
    bytes += read;
  });
  return bytes.load();
}

using measured_child::millisecondsSince;

// The processor time of the whole process (every thread) so far, in
// milliseconds. On a machine where other programs share the measured cores,
// the time on the wall includes the time they take; processor time does not,
// so rows also state it against the floor's ("cpu_x_floor").
inline double processMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

inline double readAndHashMilliseconds(const std::vector<std::string>& paths, std::size_t threads) {
  const auto start = std::chrono::steady_clock::now();
  readAndHash(paths, threads);
  return millisecondsSince(start);
}

// Processor counts an open is told, as the argument of floor and open rows:
// 0 keeps the machine's own (as a user's open sees it).
class Processors {
 public:
  explicit Processors(std::int64_t count) {
    vardle::worker::setProcessorCountForTesting(static_cast<std::size_t>(count));
  }
  ~Processors() { vardle::worker::setProcessorCountForTesting(0); }
  Processors(const Processors&) = delete;
  Processors& operator=(const Processors&) = delete;
};

// The rows of floors and opens: on the machine's own processor count and on
// three forced, timed by the clock on the wall. For BENCHMARK(...)->Apply.
inline benchmark::internal::Benchmark* processorCountArguments(benchmark::internal::Benchmark* row) {
  return row->ArgName("processors")->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);
}
inline void onProcessorCounts(benchmark::internal::Benchmark* row) {
  processorCountArguments(row)->UseRealTime();
}
// The same for rows that state their own time (SetIterationTime).
inline void onProcessorCountsTimedByRow(benchmark::internal::Benchmark* row) {
  processorCountArguments(row)->UseManualTime();
}

// Mean floor times of this run by row argument, so that each measured row
// states its time as a multiple of the floor ("x_floor") with the same
// argument, measured before it.
inline std::map<std::int64_t, double>& floorMilliseconds() {
  static std::map<std::int64_t, double> measured;
  return measured;
}
// The same for the floor's processor time.
inline std::map<std::int64_t, double>& floorProcessMilliseconds() {
  static std::map<std::int64_t, double> measured;
  return measured;
}

// The floor row: every file read and hashed on the open's thread count.
inline void floorRow(benchmark::State& state, const std::vector<std::string>& paths) {
  const Processors processors(state.range(0));
  const std::size_t threads = threadsOfOpen();
  std::size_t bytes = 0;
  double total = 0;
  double processor = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double processorStart = processMilliseconds();
    bytes = readAndHash(paths, threads);
    total += millisecondsSince(start);
    processor += processMilliseconds() - processorStart;
  }
  floorMilliseconds()[state.range(0)] = total / static_cast<double>(state.iterations());
  floorProcessMilliseconds()[state.range(0)] = processor / static_cast<double>(state.iterations());
  state.counters["processor_ms"] = floorProcessMilliseconds()[state.range(0)];
  state.counters["threads"] = static_cast<double>(threads);
  state.counters["files"] = static_cast<double>(paths.size());
  state.counters["MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}

inline void reportAgainstFloor(benchmark::State& state, double meanMilliseconds,
                               double meanProcessMilliseconds = 0) {
  state.counters["threads"] = static_cast<double>(threadsOfOpen());
  const auto floor = floorMilliseconds().find(state.range(0));
  if (floor != floorMilliseconds().end() && floor->second > 0)
    state.counters["x_floor"] = meanMilliseconds / floor->second;
  const auto processor = floorProcessMilliseconds().find(state.range(0));
  if (meanProcessMilliseconds > 0 && processor != floorProcessMilliseconds().end() && processor->second > 0)
    state.counters["cpu_x_floor"] = meanProcessMilliseconds / processor->second;
  // The benchmark's own "CPU" column is the calling thread's time alone;
  // these are every thread's, and how many processors that kept busy on
  // average.
  if (meanProcessMilliseconds > 0) {
    state.counters["processor_ms"] = meanProcessMilliseconds;
    if (meanMilliseconds > 0) state.counters["busy_processors"] = meanProcessMilliseconds / meanMilliseconds;
  }
}

// An open row: `open()` per iteration, timed alone; the graph it returns is
// checked and freed, and `release()` called, with the timing paused (freeing
// is the caller's later business, not part of the open). Returns the mean
// open in milliseconds.
template <typename Open, typename Release>
double openRow(benchmark::State& state, Open&& open, Release&& release) {
  const Processors processors(state.range(0));
  double total = 0;
  double processor = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double processorStart = processMilliseconds();
    auto graph = open();
    total += millisecondsSince(start);
    processor += processMilliseconds() - processorStart;
    state.PauseTiming();
    if (graph->isIncomplete()) state.SkipWithError("the generated vault opened incomplete");
    graph.reset();
    release();
    state.ResumeTiming();
  }
  const auto iterations = static_cast<double>(state.iterations());
  const double mean = total / iterations;
  reportAgainstFloor(state, mean, processor / iterations);
  return mean;
}

}  // namespace vardle::bench_floor
