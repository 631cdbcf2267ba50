#pragma once

// A gate that holds the first call that reaches it until the test opens it:
// a slow disk for a FaultyFileSystem's `beforeCall`, or any step a test
// wants to find still waiting. A call gives up after 20 s, so that a caller
// the gate holds by mistake fails its test rather than hangs it.
//
// Threads: any.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vardle::testkit {

class CallGate {
 public:
  // Waits until the gate is opened, or 20 s passed.
  void wait() {
    std::unique_lock lock(mutex_);
    reached_ = true;
    changed_.notify_all();
    gaveUp_ = !changed_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
  }
  // Whether a call reached the gate within 20 s.
  bool awaitReached() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return reached_; });
  }
  // A call reached the gate and still waits there.
  bool holding() {
    const std::lock_guard lock(mutex_);
    return reached_ && !open_ && !gaveUp_;
  }
  void open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
  bool gaveUp_ = false;
};

}  // namespace vardle::testkit
