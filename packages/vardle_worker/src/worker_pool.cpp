#include "vardle_worker/worker_pool.h"

#include <sched.h>

#include <atomic>
#include <system_error>
#include <thread>

namespace vardle::worker {
namespace {
std::atomic<std::size_t> processorCountOverride{0};
}

WorkerPool::WorkerPool(std::size_t threadCount, JobThreads& threads, Scheduling scheduling) {
  if (threadCount == 0) threadCount = 1;
  for (std::size_t i = 0; i < threadCount; ++i) {
    {
      std::lock_guard lock(mutex_);
      ++running_;
    }
    try {
      threads.start([this, scheduling] { run(scheduling); }, "vardle-pool");
    } catch (const std::system_error&) {
      // Stopped, or out of threads: the pool makes do with those it has.
      std::lock_guard lock(mutex_);
      --running_;
      break;
    } catch (...) {
      {
        std::lock_guard lock(mutex_);
        --running_;
      }
      // The threads already started use this pool: they end before it goes.
      stopAndWait();
      throw;
    }
    ++started_;
  }
}

WorkerPool::~WorkerPool() { stopAndWait(); }

void WorkerPool::stopAndWait() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  ended_.wait(lock, [this] { return running_ == 0; });
}

void WorkerPool::enqueue(std::function<void()> job) {
  if (started_ == 0) {
    job();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void WorkerPool::run(Scheduling scheduling) {
  // The thread is the pool's alone and ends with it: nothing else ever runs
  // in the class it is put in here.
  if (scheduling == Scheduling::belowOtherWork) {
    sched_param idle{};
    idle.sched_priority = 0;
    (void)sched_setscheduler(0, SCHED_IDLE, &idle);
  }
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Drain the queue before stopping so no submitted future is left broken.
      if (queue_.empty()) {
        // The last touch of the pool: its destructor may go on once this
        // lock is let go.
        --running_;
        ended_.notify_all();
        return;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
}

std::size_t processorCount() {
  const std::size_t forced = processorCountOverride.load(std::memory_order_relaxed);
  if (forced != 0) return forced;
  // The processors this process may run on: a program pinned to two cores
  // (taskset, a container's CPU set) sizes its pools to those two, not to
  // every processor of the machine.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  const unsigned real = std::thread::hardware_concurrency();
  return real == 0 ? 1 : real;
}

void setProcessorCountForTesting(std::size_t count) {
  processorCountOverride.store(count, std::memory_order_relaxed);
}

}  // namespace vardle::worker
