#pragma once

// Measuring one piece of work in a forked child process, so that its peak
// memory does not mix with anything measured before it.
//
// The child shares the parent's pages until it writes to them, and the
// allocator hands it memory the parent grew and freed: each such page is
// copied on its first write, which a program opening in a process of its
// own never pays (with a second thread running, each copy also interrupts
// the other processor). A benchmark therefore forks its measured child
// before work of its own grows the heap, or runs the program itself.
//
// The child tells the graph code it has three processors (two reading
// threads), runs `prepare`, resets the kernel's high-water mark of its
// resident size (/proc/self/clear_refs), runs `measure` (which returns its
// own time in milliseconds), and reports that time, how far the resident
// size rose above where it stood after `prepare`, the child's whole peak
// resident size during `measure`, and how far the resident size still stands
// above that start when `measure` has returned (what it left alive, such as
// a graph it keeps; freed memory the allocator has not yet handed back counts
// too). Any exception ends the child with its message on standard error; the
// figures are then not ok.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "vardle_worker/worker_pool.h"

namespace vardle::measured_child {

struct Figures {
  double milliseconds = 0;
  double peakMiB = 0;
  double residentPeakMiB = 0;  // the whole process, not only the rise
  double retainedMiB = 0;      // still resident above the start after `measure`
  bool ok = false;
};

inline double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The time `work` takes, in seconds.
inline double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
inline long statusKiB(const std::string& field) {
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

// Runs `work` in a forked child and gives back the bytes it returned; none
// when the child failed (an exception's message on standard error) or could
// not be started.
inline std::optional<std::string> bytesFromChild(const std::function<std::string()>& work) {
  int channel[2];
  if (pipe(channel) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) {
    close(channel[0]);
    close(channel[1]);
    return std::nullopt;
  }
  if (child == 0) {
    close(channel[0]);
    std::string bytes;
    try {
      bytes = work();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "measured child failed: %s\n", error.what());
      _exit(1);
    }
    const auto length = static_cast<ssize_t>(bytes.size());
    if (write(channel[1], bytes.data(), bytes.size()) != length) _exit(2);
    _exit(0);
  }
  close(channel[1]);
  std::string bytes;
  char buffer[256];
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<std::size_t>(got));
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return bytes;
}

// Runs `work` (set-up such as generating a vault) in a forked child of its
// own, so that the memory it grows does not stay in this process's heap for
// later measured children to copy. Throws std::runtime_error with `failure`
// when the child failed.
inline void apart(const std::function<void()>& work, const char* failure) {
  const std::optional<std::string> done = bytesFromChild([&] {
    work();
    return std::string();
  });
  if (!done) throw std::runtime_error(failure);
}

inline Figures inChild(const std::function<void()>& prepare, const std::function<double()>& measure) {
  const std::optional<std::string> text = bytesFromChild([&] {
    vardle::worker::setProcessorCountForTesting(3);  // two reading threads
    prepare();
    std::ofstream("/proc/self/clear_refs") << "5\n";
    const long before = statusKiB("VmRSS");
    const double ms = measure();
    const long peak = statusKiB("VmHWM");
    const long after = statusKiB("VmRSS");
    char line[160];
    const int length =
        std::snprintf(line, sizeof line, "%f %ld %ld %ld\n", ms, peak - before, peak, after - before);
    return std::string(line, static_cast<std::size_t>(length));
  });
  Figures figures;
  long peakKiB = 0;
  long residentKiB = 0;
  long retainedKiB = 0;
  if (!text || std::sscanf(text->c_str(), "%lf %ld %ld %ld", &figures.milliseconds, &peakKiB, &residentKiB,
                           &retainedKiB) != 4)
    return {};
  figures.peakMiB = static_cast<double>(peakKiB) / 1024.0;
  figures.residentPeakMiB = static_cast<double>(residentKiB) / 1024.0;
  figures.retainedMiB = static_cast<double>(retainedKiB) / 1024.0;
  figures.ok = true;
  return figures;
}

}  // namespace vardle::measured_child
