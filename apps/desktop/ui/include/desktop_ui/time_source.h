#pragma once

// The kit's clock and timers. Every wait of the kit (the tooltip's rest time,
// animation frames, dialog transitions) goes through the installed
// TimeSource, so tests swap in a ManualTimeSource and run waits instantly.
//
// All of it lives on the UI thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>

namespace qavro::ui {

using TimerId = std::uint64_t;

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  // Monotonic time since an arbitrary origin.
  virtual std::chrono::milliseconds now() const = 0;
  // Runs `fire` once after `delay`; returns an id for cancel(). Ids are never 0.
  virtual TimerId startSingleShot(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
  // Stops a pending timer; unknown or fired ids are ignored.
  virtual void cancel(TimerId id) = 0;
};

// The source in use: the installed one, else a QTimer-based real one.
TimeSource& timeSource();
// Installs `source` (not owned; nullptr restores the real one). The caller
// keeps it alive while installed.
void installTimeSource(TimeSource* source);

// A clock that moves only when told; timers fire in due order inside
// advance(). Used by tests and by the painting benchmark.
class ManualTimeSource final : public TimeSource {
 public:
  std::chrono::milliseconds now() const override { return now_; }
  TimerId startSingleShot(std::chrono::milliseconds delay, std::function<void()> fire) override;
  void cancel(TimerId id) override;

  // Moves the clock forward by `step`, firing every timer that falls due,
  // including timers started by those that fire, in time order.
  void advance(std::chrono::milliseconds step);
  std::size_t pendingTimers() const { return timers_.size(); }

 private:
  struct Pending {
    std::chrono::milliseconds due;
    std::function<void()> fire;
  };
  std::chrono::milliseconds now_{0};
  TimerId nextId_ = 1;
  std::map<TimerId, Pending> timers_;
};

// Installs a source for the lifetime of this object and restores the real one.
class ScopedTimeSource {
 public:
  explicit ScopedTimeSource(TimeSource& source) { installTimeSource(&source); }
  ~ScopedTimeSource() { installTimeSource(nullptr); }
  ScopedTimeSource(const ScopedTimeSource&) = delete;
  ScopedTimeSource& operator=(const ScopedTimeSource&) = delete;
};

}  // namespace qavro::ui
