#pragma once

// Zero-delay timers that fire only when a test says so, standing in for the
// event loop the sliced builds yield to.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <vector>

#include "desktop_typing/sliced_run.h"

namespace qavro::typing::test {

class ManualSliceTimers final : public SliceTimers {
 public:
  // `honoursCancel` false: a cancelled timer fires anyway, as a time source
  // that lost the cancel would.
  explicit ManualSliceTimers(bool honoursCancel = true) : honoursCancel_(honoursCancel) {}

  TimerId startSingleShot(std::chrono::milliseconds delay, std::function<void()> fire) override {
    delays_.push_back(delay);
    const TimerId id = next_++;
    pending_.emplace(id, std::move(fire));
    return id;
  }
  void cancel(TimerId id) override {
    ++cancels_;
    if (honoursCancel_) pending_.erase(id);
  }

  // Fires the oldest pending timer; false when none waits.
  bool fireNext() {
    if (pending_.empty()) return false;
    auto fire = std::move(pending_.begin()->second);
    pending_.erase(pending_.begin());
    fire();
    return true;
  }
  // Fires until nothing waits; returns the number fired.
  std::size_t fireAll() {
    std::size_t fired = 0;
    while (fireNext())
      ++fired;
    return fired;
  }

  std::size_t started() const { return delays_.size(); }
  std::size_t pending() const { return pending_.size(); }
  std::size_t cancels() const { return cancels_; }
  const std::vector<std::chrono::milliseconds>& delays() const { return delays_; }

 private:
  bool honoursCancel_;
  TimerId next_ = 1;
  std::size_t cancels_ = 0;
  std::vector<std::chrono::milliseconds> delays_;
  std::map<TimerId, std::function<void()>> pending_;
};

}  // namespace qavro::typing::test
