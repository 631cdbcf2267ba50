#include "vardle_worker/job_threads.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

namespace vardle::worker {

JobThreads::~JobThreads() { stopAndJoin(); }

JobThreads& JobThreads::process() {
  static JobThreads threads;
  static const bool forkWatched =
      ::pthread_atfork([] { process().mutex_.lock(); }, [] { process().mutex_.unlock(); },
                       [] { process().forgetParentsThreads(); }) == 0;
  static_cast<void>(forkWatched);
  return threads;
}

// In a child made by fork(): the entries are its parent's threads, of which
// the child has none. Joining one would touch a thread that is not there, so
// their handles are let go of unjoined (the memory is the child's to lose).
// The lock, taken by the forking thread before the fork, is let go last.
void JobThreads::forgetParentsThreads() {
  auto* parents = new std::list<Entry>();
  parents->splice(parents->end(), threads_);
  mutex_.unlock();
}

void JobThreads::start(Task job, const std::string& name) {
  std::unique_lock lock(mutex_);
  // Joining lets go of the lock for a while, so the stop is looked at after.
  joinEnded(lock);
  if (stopped_)
    throw std::system_error(std::make_error_code(std::errc::operation_canceled), "Job threads stopped");
  Entry& entry = threads_.emplace_back();
  try {
    entry.thread = std::thread([this, &entry, name, job = std::move(job)]() mutable {
      if (!name.empty()) ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
      job();
      job = Task();  // what the job holds goes before the thread counts as ended
      std::lock_guard ending(mutex_);
      entry.ended = true;
      ended_.notify_all();
    });
  } catch (...) {
    threads_.pop_back();
    throw;
  }
}

void JobThreads::joinEnded(std::unique_lock<std::mutex>& lock) {
  std::vector<std::thread> finished;
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->ended) {
      finished.push_back(std::move(it->thread));
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
  lock.unlock();
  for (std::thread& thread : finished)
    thread.join();
  lock.lock();
}

void JobThreads::stopAndJoin() {
  std::unique_lock lock(mutex_);
  stopped_ = true;
  joinAll(lock);
}

void JobThreads::waitUntilIdle() {
  std::unique_lock lock(mutex_);
  joinAll(lock);
}

void JobThreads::joinAll(std::unique_lock<std::mutex>& lock) {
  ended_.wait(lock, [this] {
    return std::all_of(threads_.begin(), threads_.end(), [](const Entry& entry) { return entry.ended; });
  });
  joinEnded(lock);
}

bool JobThreads::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

std::size_t JobThreads::running() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(threads_.begin(), threads_.end(), [](const Entry& entry) { return !entry.ended; }));
}

}  // namespace vardle::worker
