#pragma once
// Work held until a test runs it: the target of an executor that stands for
// the window's loop, a job's thread or where a background index posts its
// answers, so that a test decides when each task runs and in which order.
//
// Threads: `post` may come from any thread (a job, a background index). The
// run calls belong to the test's thread; each task runs there, outside the
// lock, so a task may post again. Waiting calls give up after their limit
// (20 s unless told) and say so in their result, so that a task that never
// comes fails the test instead of hanging it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "vardle_worker/event_loop.h"

namespace vardle::testkit {

class HeldWork final : public vardle::worker::ExecutorTarget {
 public:
  using Limit = std::chrono::milliseconds;
  static constexpr Limit kLimit = std::chrono::seconds(20);

  bool post(vardle::worker::Task work) override {
    if (!work) return false;
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(work));
      ++pending_;
    }
    arrived_.notify_all();
    return true;
  }

  // Tasks posted so far, run or not.
  std::size_t arrived() const {
    std::lock_guard lock(mutex_);
    return first_ + tasks_.size();
  }
  // Tasks posted and not run yet.
  std::size_t pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
  }

  // Waits until `count` tasks have arrived in all. False when the limit
  // passed first.
  bool waitForArrived(std::size_t count, Limit limit = kLimit) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return first_ + tasks_.size() >= count; });
  }
  // Waits until `count` tasks are held unrun. False when the limit passed
  // first.
  bool waitForPending(std::size_t count, Limit limit = kLimit) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return pending_ >= count; });
  }

  // Runs the task that arrived as number `index` (from 0), out of order if
  // the test likes. Throws std::out_of_range when it has not arrived and
  // std::logic_error when it has run already.
  void run(std::size_t index) {
    vardle::worker::Task work;
    {
      std::lock_guard lock(mutex_);
      if (index < first_) throw std::logic_error("task " + std::to_string(index) + " has run already");
      if (index - first_ >= tasks_.size())
        throw std::out_of_range("task " + std::to_string(index) + " has not arrived");
      work = take(index - first_);
      if (!work) throw std::logic_error("task " + std::to_string(index) + " has run already");
    }
    work();
  }

  // Runs the oldest task not run yet; false when there was none.
  bool runOne() {
    vardle::worker::Task work;
    {
      std::lock_guard lock(mutex_);
      work = takeOldest();
    }
    if (!work) return false;
    work();
    return true;
  }
  // Runs tasks, those posted meanwhile included, until none is left.
  // Returns how many ran.
  std::size_t runAll() {
    std::size_t ran = 0;
    while (runOne())
      ++ran;
    return ran;
  }
  // Runs the tasks held at the call, oldest first, and none that they post.
  // Returns how many ran.
  std::size_t runHeld() {
    std::size_t count = pending();
    std::size_t ran = 0;
    while (ran < count && runOne())
      ++ran;
    return ran;
  }
  // Waits for a task if none is held and runs the oldest. False when none
  // came within the limit.
  bool runNext(Limit limit = kLimit) {
    if (!waitForPending(1, limit)) return false;
    return runOne();
  }
  // Runs what arrives until `done()` (checked before each task) or the limit
  // passed. Returns `done()`.
  bool runUntil(const std::function<bool()>& done, Limit limit = kLimit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) {
      if (!runOne()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }

 private:
  // Moves out the task at `slot`, leaving it empty, and drops the run ones
  // from the front. Under the lock.
  vardle::worker::Task take(std::size_t slot) {
    vardle::worker::Task work = std::move(tasks_[slot]);
    if (work) --pending_;
    while (!tasks_.empty() && !tasks_.front()) {
      tasks_.pop_front();
      ++first_;
    }
    return work;
  }
  vardle::worker::Task takeOldest() {
    for (std::size_t slot = 0; slot < tasks_.size(); ++slot)
      if (tasks_[slot]) return take(slot);
    return {};
  }

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  // By arrival, from task number `first_`; a task that ran leaves an empty
  // slot until those before it ran too.
  std::deque<vardle::worker::Task> tasks_;
  std::size_t first_ = 0;
  std::size_t pending_ = 0;
};

}  // namespace vardle::testkit
