#pragma once

// Jobs that run one at a time, in the order they were queued: the next job
// starts when the previous one's result has settled, whether it succeeded or
// failed. Each caller sees only its own job's result.
//
// Threads: one thread (the user-interface loop); jobs settle on it. A queue
// that is destroyed starts no further job; results of jobs still queued
// never settle, and their waiters are let go (async_result.h).

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "desktop_device/async_result.h"

namespace qavro::documents {

template <typename T>
class SerialQueue {
 public:
  using Job = std::function<device::AsyncResult<T>()>;

  SerialQueue() = default;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;
  ~SerialQueue() { *alive_ = false; }

  device::AsyncResult<T> enqueue(Job job) {
    entries_.push_back(Entry{std::move(job), {}});
    auto result = entries_.back().promise.result();
    next();
    return result;
  }

  bool idle() const noexcept { return !running_ && entries_.empty(); }

 private:
  struct Entry {
    Job job;
    device::AsyncPromise<T> promise;
  };

  void next() {
    if (running_ || entries_.empty()) return;
    running_ = true;
    Entry entry = std::move(entries_.front());
    entries_.pop_front();
    auto result = start(entry.job);
    result.whenReady([this, alive = std::weak_ptr<bool>(alive_), promise = entry.promise, result]() mutable {
      if (auto failure = result.failure())
        promise.fail(failure);
      else if constexpr (std::is_void_v<T>)
        promise.complete();
      else
        promise.complete(result.get());
      const auto live = alive.lock();
      if (!live || !*live) return;
      running_ = false;
      next();
    });
  }

  static device::AsyncResult<T> start(const Job& job) {
    try {
      return job();
    } catch (...) {
      return device::AsyncResult<T>::failed(std::current_exception());
    }
  }

  std::deque<Entry> entries_;
  bool running_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qavro::documents
