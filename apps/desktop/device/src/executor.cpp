#include "desktop_device/executor.h"

#include <condition_variable>
#include <mutex>
#include <system_error>

#include "vardle_worker/job_threads.h"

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

std::exception_ptr refusedWork() {
  return std::make_exception_ptr(
      std::system_error(std::make_error_code(std::errc::operation_canceled), "Work was refused"));
}

OneShotJobs::OneShotJobs() : tracker_(std::make_shared<Tracker>()) {}

OneShotJobs::~OneShotJobs() {
  std::unique_lock lock(tracker_->mutex);
  tracker_->idle.wait(lock, [&] { return tracker_->running == 0; });
}

bool OneShotJobs::post(vardle::worker::Task work) {
  tracker_->started();
  auto job = [tracker = tracker_, work = std::move(work)]() mutable {
    work();
    work = vardle::worker::Task();  // its captures go before the executor may be gone
    tracker->finished();
  };
  try {
    vardle::worker::JobThreads::process().start(std::move(job));
    return true;
  } catch (const std::system_error&) {
    tracker_->finished();
    return false;
  }
}

}  // namespace qavro::device
