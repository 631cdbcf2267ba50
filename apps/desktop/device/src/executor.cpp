#include "desktop_device/executor.h"

#include <condition_variable>
#include <mutex>

#include "vardle_worker/one_shot.h"

namespace qavro::device {

// Shared with every started job, so a job that finishes after the executor
// began its destruction still has a live counter to decrement.
struct OneShotJobs::Tracker {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t running = 0;

  void started() {
    std::lock_guard lock(mutex);
    ++running;
  }
  void finished() {
    std::lock_guard lock(mutex);
    if (--running == 0) idle.notify_all();
  }
};

OneShotJobs::OneShotJobs() : tracker_(std::make_shared<Tracker>()) {}

OneShotJobs::~OneShotJobs() {
  std::unique_lock lock(tracker_->mutex);
  tracker_->idle.wait(lock, [&] { return tracker_->running == 0; });
}

void OneShotJobs::post(std::function<void()> work) {
  tracker_->started();
  auto job = [tracker = tracker_, work = std::move(work)]() mutable {
    work();
    work = nullptr;  // its captures go before the executor may be gone
    tracker->finished();
  };
  try {
    // The work settles its own results on the executor of its caller, so the
    // job's outcome goes nowhere.
    vardle::worker::runOneShot(vardle::worker::Executor{}, std::move(job), {});
  } catch (...) {
    tracker_->finished();
    throw;
  }
}

}  // namespace qavro::device
