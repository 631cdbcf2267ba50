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
    --running;
    idle.notify_all();
  }
};

namespace {

// The tracker of the executor whose job runs on this thread; null elsewhere.
thread_local const void* runningFor = nullptr;

}  // namespace

std::exception_ptr refusedWork() {
  return std::make_exception_ptr(
      std::system_error(std::make_error_code(std::errc::operation_canceled), "Work was refused"));
}

OneShotJobs::OneShotJobs() : tracker_(std::make_shared<Tracker>()) {}

OneShotJobs::~OneShotJobs() {
  // Destroyed by one of its own jobs, whose work let go of the last owner:
  // that job cannot end first, so only the others are waited for.
  const std::size_t own = runningFor == tracker_.get() ? 1 : 0;
  std::unique_lock lock(tracker_->mutex);
  tracker_->idle.wait(lock, [&] { return tracker_->running == own; });
}

bool OneShotJobs::post(vardle::worker::Task work) {
  tracker_->started();
  auto job = [tracker = tracker_, work = std::move(work)]() mutable {
    runningFor = tracker.get();
    work();
    work = vardle::worker::Task();  // its captures go before the executor may be gone
    runningFor = nullptr;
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
