#pragma once

// A priority queue of jobs on one event loop. Jobs run one at a time: the
// next starts only when the running one said it is done, even when it waits
// for other work meanwhile. Each time a job ends, the waiting jobs are ordered
// by priority (lower number first), then by the order they were scheduled, and
// the first one runs. A job scheduled while another runs therefore waits for
// it (no pre-emption) but may overtake jobs of a higher priority number.
//
// Scheduling on an idle queue starts that job at once, inside `schedule`.
// After a job ends, the next one starts as a new task of the loop, so that
// messages which arrived meanwhile are taken in (and can schedule their jobs)
// before the choice is made.
//
// A job that throws, or that fails later, is finished all the same: its
// failure is dropped here (report it before) and the queue goes on.
//
// Threads: `schedule` and the jobs run on the loop's thread; a job's `done`
// may be called from any thread, once (later calls do nothing).

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "vardle_worker/event_loop.h"

namespace vardle::worker {

class JobQueue {
 public:
  using Finish = std::function<void()>;
  // An asynchronous job: calls `finish` when it has ended.
  using Job = std::function<void(Finish finish)>;

  explicit JobQueue(Executor loop);
  ~JobQueue();
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  void schedule(int priority, Job job);
  // A job that has ended when it returns.
  void scheduleSync(int priority, std::function<void()> job);

  bool draining() const noexcept;
  // Jobs waiting (not counting the one that runs).
  std::size_t waiting() const noexcept;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vardle::worker
