#include "desktop_device/executor.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qavro::device {

// Shared with every started thread, so a thread that finishes after the
// executor began its destruction still has a live counter to decrement.
struct OneShotThreads::Tracker {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t running = 0;
};

OneShotThreads::OneShotThreads() : tracker_(std::make_shared<Tracker>()) {}

OneShotThreads::~OneShotThreads() {
  std::unique_lock lock(tracker_->mutex);
  tracker_->idle.wait(lock, [&] { return tracker_->running == 0; });
}

void OneShotThreads::post(std::function<void()> work) {
  {
    std::lock_guard lock(tracker_->mutex);
    ++tracker_->running;
  }
  std::thread([tracker = tracker_, work = std::move(work)]() mutable {
    work();
    work = nullptr;  // its captures go before the executor may be gone
    std::lock_guard lock(tracker->mutex);
    if (--tracker->running == 0) tracker->idle.notify_all();
  }).detach();
}

}  // namespace qavro::device
