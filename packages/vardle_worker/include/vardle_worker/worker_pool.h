#pragma once

// A small fork-join pool for one operation that splits its work (reading many
// transaction files, inspecting heads): the operation builds a pool, maps its
// work over it and destroys it before it returns. Each task gets its own
// working data and hands back an immutable result; tasks share nothing
// mutable, so no locks are needed beyond the queue itself.
//
// Threads: the pool's threads are jobs of a `JobThreads` (the process's
// unless given), so the program's stop at its end waits for them like for
// any other job: a stop while an operation maps its work lets the work
// finish, then the pool's threads end with the pool. A pool built after the
// stop gets no threads and runs each task at once on the submitting thread;
// so does a pool whose threads cannot be started. Construction, `submit`,
// `map` and destruction belong to the operation's thread, which must not be
// one of the pool's own threads. The thread that stops the `JobThreads` must
// hold no pool of them: the stop would wait for the pool's threads, which
// wait for the pool to go.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <type_traits>
#include <vector>

#include "vardle_worker/job_threads.h"

namespace vardle::worker {

class WorkerPool {
 public:
  // How the pool's threads are scheduled. `belowOtherWork` threads are put
  // in the system's idle scheduling class (SCHED_IDLE on Linux) as they
  // start: they take a processor only when no other thread wants it, and on
  // a busy machine they may barely run at all. Use it only for work that the
  // operation's thread finishes itself when it needs it done (see
  // `submit`): a pool without threads runs its tasks on the submitting
  // thread, whose scheduling stays as it is. A system that refuses the class
  // leaves the threads as they were.
  enum class Scheduling { normal, belowOtherWork };

  // Starts up to `threadCount` threads (at least one is asked for) on
  // `threads`.
  explicit WorkerPool(std::size_t threadCount, JobThreads& threads = JobThreads::process(),
                      Scheduling scheduling = Scheduling::normal);
  // Runs what is still queued, then waits for every thread of the pool to end.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The threads that were started: zero when none could be.
  std::size_t threadCount() const noexcept { return started_; }

  // Runs `task` on a worker; its result or exception arrives through the future.
  template <typename Function>
  auto submit(Function task) -> std::future<std::invoke_result_t<Function>> {
    using Result = std::invoke_result_t<Function>;
    auto packaged = std::make_shared<std::packaged_task<Result()>>(std::move(task));
    std::future<Result> future = packaged->get_future();
    enqueue([packaged] { (*packaged)(); });
    return future;
  }

  // Runs `work(i)` for every i in [0, count) spread over the workers and
  // returns the results in index order. The first exception (by index) is
  // rethrown after every task has finished.
  template <typename Work>
  auto map(std::size_t count, Work work) -> std::vector<std::invoke_result_t<Work, std::size_t>> {
    using Result = std::invoke_result_t<Work, std::size_t>;
    std::vector<std::future<Result>> futures;
    futures.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
      futures.push_back(submit([&work, i] { return work(i); }));
    for (auto& future : futures)
      future.wait();
    std::vector<Result> results;
    results.reserve(count);
    for (auto& future : futures)
      results.push_back(future.get());
    return results;
  }

 private:
  void enqueue(std::function<void()> job);
  void run(Scheduling scheduling);
  void stopAndWait();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::size_t started_ = 0;
  std::size_t running_ = 0;
  std::condition_variable ended_;
};

// The number of processors this process may run on (its CPU affinity, so a
// pinned program counts only its own cores), replaceable in tests so that code which sizes
// its work by it can be exercised for any count on any machine.
std::size_t processorCount();
void setProcessorCountForTesting(std::size_t count);  // 0 restores the real count

}  // namespace vardle::worker
