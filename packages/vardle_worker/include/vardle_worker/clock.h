#pragma once

// The program's one clock seam. A clock tells two times:
//   `now`      steady time, for waiting and measuring (timers, stage
//              timings, retry schedules, pauses); it never goes back;
//   `wallNow`  the wall-clock instant, for what is written down or shown
//              (stored timestamps, per-device files, log lines, local dates).
// Production code takes `systemClock()`; tests hand in a `ManualClock` and
// move it by hand, so no test waits and every written instant is known.
//
// Threads: every clock may be read from any thread; a `ManualClock` may be
// moved from any thread too.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vardle::worker {

// Steady time.
using TimePoint = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;
// A wall-clock instant, to the microsecond.
using Instant = std::chrono::sys_time<std::chrono::microseconds>;

// Something a clock wakes when its time moves other than by itself.
class Wakeable {
 public:
  virtual ~Wakeable() = default;
  virtual void wake() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  virtual Instant wallNow() const = 0;
  // The point on the system's steady clock at which a waiter should look again
  // for `deadline` on this clock; none when only `Wakeable::wake` can make it
  // due (a manual clock).
  virtual std::optional<TimePoint> realDeadline(TimePoint deadline) const = 0;
  // Registers a waiter to wake when the time is moved by hand; the clock keeps
  // it weakly. The system clock ignores it.
  virtual void watch(std::weak_ptr<Wakeable> waiter) const = 0;
};

// The machine's clocks: std::chrono::steady_clock and system_clock.
std::shared_ptr<const Clock> systemClock();

// A clock that stands still until moved. `advance` moves both times by the
// same span and wakes every loop that runs on the clock, so their due timers
// fire; `setWall` puts the wall time elsewhere (as a user changing the
// machine's clock would) and leaves the steady time alone.
class ManualClock final : public Clock {
 public:
  // The wall time starts at 2025-12-06T05:46:40Z unless given.
  explicit ManualClock(TimePoint start = TimePoint{},
                       Instant wallStart = Instant{std::chrono::seconds{1'765'000'000}})
      : now_(start), wall_(wallStart) {}
  explicit ManualClock(Instant wallStart) : ManualClock(TimePoint{}, wallStart) {}

  TimePoint now() const override;
  Instant wallNow() const override;
  std::optional<TimePoint> realDeadline(TimePoint) const override { return std::nullopt; }
  void watch(std::weak_ptr<Wakeable> waiter) const override;

  void advance(Duration by);
  void setWall(Instant wall);
  // From now on every reading moves the time it read on by `step` after it
  // was taken (without waking anyone): a clock for code that must see time
  // pass between two readings. Zero stops it.
  void stepEachReading(Duration step);

 private:
  mutable std::mutex mutex_;
  mutable TimePoint now_;
  mutable Instant wall_;
  Duration step_{};
  mutable std::vector<std::weak_ptr<Wakeable>> waiters_;
};

}  // namespace vardle::worker
