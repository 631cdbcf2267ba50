/*
 * Supplies the time that loops and timers go by, either the machine's own or one moved by hand. A
 * manual clock keeps a steady and a wall reading under one mutex, and moving it forward shifts
 * both and then wakes the registered waiters, so a loop blocked on a timer looks at the time
 * again. Waiters are held weakly, so registering keeps no loop alive.
 */
#include "vardle_worker/clock.h"

namespace vardle::worker {

namespace {

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  Instant wallNow() const override {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  }
  std::optional<TimePoint> realDeadline(TimePoint deadline) const override { return deadline; }
  void watch(std::weak_ptr<Wakeable>) const override {}
};

}  // namespace

std::shared_ptr<const Clock> systemClock() {
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

TimePoint ManualClock::now() const {
  std::lock_guard lock(mutex_);
  const TimePoint reading = now_;
  // Stepped after the reading is taken: with a step of 3ms from zero, successive calls return 0,
  // 3ms and 6ms.
  now_ += step_;
  return reading;
}

Instant ManualClock::wallNow() const {
  std::lock_guard lock(mutex_);
  const Instant reading = wall_;
  wall_ += std::chrono::duration_cast<std::chrono::microseconds>(step_);
  return reading;
}

void ManualClock::watch(std::weak_ptr<Wakeable> waiter) const {
  std::lock_guard lock(mutex_);
  // Waiters already gone are dropped here, so the list does not keep growing as loops come and go.
  std::erase_if(waiters_, [](const std::weak_ptr<Wakeable>& w) { return w.expired(); });
  waiters_.push_back(std::move(waiter));
}

void ManualClock::advance(Duration by) {
  std::vector<std::weak_ptr<Wakeable>> waiters;
  {
    std::lock_guard lock(mutex_);
    now_ += by;
    wall_ += std::chrono::duration_cast<std::chrono::microseconds>(by);
    waiters = waiters_;
  }
  // Woken outside the clock's lock: a waiter takes its own lock to be woken,
  // and holds it while it asks the clock for the time.
  for (const auto& weak : waiters)
    if (const auto waiter = weak.lock()) waiter->wake();
}

void ManualClock::setWall(Instant wall) {
  std::lock_guard lock(mutex_);
  wall_ = wall;
}

void ManualClock::stepEachReading(Duration step) {
  std::lock_guard lock(mutex_);
  step_ = step;
}

}  // namespace vardle::worker
