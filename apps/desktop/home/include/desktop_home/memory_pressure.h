#pragma once

// Memory pressure on Linux, from the kernel's pressure-stall file
// (/proc/pressure/memory). Its "some" line tells the share of the last ten
// seconds in which some task waited for memory; the watch reads it every
// 10 s and reports pressure once when that share rises to 10 % or more, and
// again only after it fell below. Without the file (an older kernel, a
// container without it) the watch never reports.
//
// Threads: user-interface thread; the file is small and read from procfs.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop_ui/time_source.h"

namespace qavro::home {

inline constexpr std::chrono::milliseconds kPressurePollInterval{10'000};
inline constexpr double kPressureThreshold = 10.0;

// The "some avg10" value of a pressure-stall file's text; none when absent.
std::optional<double> somePressureAvg10(std::string_view text);

// The text of /proc/pressure/memory, none when it cannot be read.
std::optional<std::string> readMemoryPressureFile();

class MemoryPressureWatch {
 public:
  MemoryPressureWatch(ui::TimeSource& timers, std::function<std::optional<std::string>()> read,
                      std::function<void()> onPressure);
  ~MemoryPressureWatch() { stop(); }
  MemoryPressureWatch(const MemoryPressureWatch&) = delete;
  MemoryPressureWatch& operator=(const MemoryPressureWatch&) = delete;

  void start();
  void stop();
  // One reading now.
  void poll();

 private:
  void arm();

  ui::TimeSource& timers_;
  std::function<std::optional<std::string>()> read_;
  std::function<void()> onPressure_;
  ui::TimerId timer_ = 0;
  bool underPressure_ = false;
};

}  // namespace qavro::home
