#pragma once

// Timers that fire only when the test moves the clock: `advance` fires every
// timer due within the step in the order of their due times, each at its
// own time (`now` reads it), timers armed by a firing one included.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace qavro::search::testing {

class ManualTimers {
 public:
  using Timer = std::uint64_t;

  Timer start(std::chrono::milliseconds delay, std::function<void()> fire) {
    lastDelay_ = delay;
    timers_[next_] = {now_ + delay, std::move(fire)};
    return next_++;
  }
  void cancel(Timer id) { timers_.erase(id); }
  void advance(std::chrono::milliseconds step) {
    const std::chrono::milliseconds until = now_ + step;
    for (;;) {
      auto due = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.due <= until && (due == timers_.end() || it->second.due < due->second.due)) due = it;
      if (due == timers_.end()) break;
      now_ = due->second.due;
      auto fire = std::move(due->second.fire);
      timers_.erase(due);
      fire();
    }
    now_ = until;
  }
  std::chrono::milliseconds now() const { return now_; }
  // The delay of the timer armed last; none before the first.
  std::optional<std::chrono::milliseconds> lastDelay() const { return lastDelay_; }
  std::size_t pending() const { return timers_.size(); }

 private:
  struct Pending {
    std::chrono::milliseconds due;
    std::function<void()> fire;
  };
  std::chrono::milliseconds now_{0};
  Timer next_ = 1;
  std::map<Timer, Pending> timers_;
  std::optional<std::chrono::milliseconds> lastDelay_;
};

}  // namespace qavro::search::testing
