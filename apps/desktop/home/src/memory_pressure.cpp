/*
 * Polls the kernel's memory pressure figures and reports when pressure begins. Each timer shot
 * reads the text through the injected reader, parses the "some" share and compares it with the
 * threshold. The callback fires on the step from below to above, not on each high reading.
 */
#include "desktop_home/memory_pressure.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <utility>

namespace qavro::home {

std::optional<double> somePressureAvg10(std::string_view text) {
  std::size_t line = text.find("some ");
  // The first match has to begin a line: offset 0 or right after a newline. A match in mid-line
  // ends the parse with no value.
  if (line != 0 && line != std::string_view::npos && text[line - 1] != '\n') line = std::string_view::npos;
  if (line == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(line);
  rest = rest.substr(0, rest.find('\n'));
  std::size_t key = rest.find("avg10=");
  if (key == std::string_view::npos) return std::nullopt;
  std::string_view number = rest.substr(key + 6);
  number = number.substr(0, number.find(' '));
  double value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The whole field must be a number: "some avg10=1.53 avg60=0.87" yields 1.53, while "1.5x"
  // yields nothing.
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::optional<std::string> readMemoryPressureFile() {
  std::ifstream file("/proc/pressure/memory");
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  if (!file && !file.eof()) return std::nullopt;
  return text.str();
}

MemoryPressureWatch::MemoryPressureWatch(ui::TimeSource& timers,
                                         std::function<std::optional<std::string>()> read,
                                         std::function<void()> onPressure)
    : timers_(timers), read_(std::move(read)), onPressure_(std::move(onPressure)) {}

void MemoryPressureWatch::start() {
  if (timer_ == 0) arm();
}

void MemoryPressureWatch::stop() {
  if (timer_ != 0) timers_.cancel(std::exchange(timer_, 0));
}

void MemoryPressureWatch::arm() {
  timer_ = timers_.startSingleShot(kPressurePollInterval, [this] {
    // start() and stop() take a nonzero timer_ to mean a pending shot, so the id of the fired one
    // is cleared first.
    timer_ = 0;
    poll();
    arm();
  });
}

void MemoryPressureWatch::poll() {
  std::optional<std::string> text = read_ ? read_() : std::nullopt;
  std::optional<double> share = text ? somePressureAvg10(*text) : std::nullopt;
  bool pressed = share && *share >= kPressureThreshold;
  // With a threshold of 10, readings 5, 12, 15, 4, 11 call back twice, at 12 and 11. A failed read
  // counts as no pressure, so the next high reading reports again.
  if (pressed && !underPressure_ && onPressure_) onPressure_();
  underPressure_ = pressed;
}

}  // namespace qavro::home
