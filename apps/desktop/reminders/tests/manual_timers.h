/*
 * Keeps callbacks by due time and runs them synchronously while the clock moves. Code under test
 * starts and cancels timers, the test steps time, and during a callback the clock reads that
 * timer's due time, or the current time if the timer was already overdue.
 */
#pragma once

// Timers and a wall clock that move only when a test says so; timers fire
// in due order inside `advance`.

#include <chrono>
#include <functional>
#include <map>

#include "desktop_reminders/reminder_delivery.h"

namespace qavro::reminders::test {

class ManualTimers final : public ReminderTimers {
 public:
  explicit ManualTimers(Instant start) : now_(start) {}
  std::uint64_t start(std::chrono::milliseconds delay, std::function<void()> fire) override {
    const std::uint64_t id = next_++;
    timers_[id] = {now_ + delay, std::move(fire)};
    ++started_;
    return id;
  }
  void cancel(std::uint64_t id) override { timers_.erase(id); }

  Instant now() const { return now_; }
  void advance(std::chrono::milliseconds step) {
    const Instant end = now_ + step;
    // Searches afresh after each callback, because a callback may start or cancel timers. One
    // started inside that falls due by the end still fires in the same step; equal due times fire
    // in the order they were started.
    for (;;) {
      auto due = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.due <= end && (due == timers_.end() || it->second.due < due->second.due)) due = it;
      if (due == timers_.end()) break;
      now_ = std::max(now_, due->second.due);
      auto fire = std::move(due->second.fire);
      // Removed before the call, so the callback can change the map without touching a live
      // iterator.
      timers_.erase(due);
      fire();
    }
    now_ = end;
  }
  void setNow(Instant now) { now_ = now; }
  std::size_t pending() const { return timers_.size(); }
  int started() const { return started_; }

 private:
  struct Pending {
    Instant due;
    std::function<void()> fire;
  };
  Instant now_;
  std::uint64_t next_ = 1;
  int started_ = 0;
  std::map<std::uint64_t, Pending> timers_;
};

}  // namespace qavro::reminders::test
