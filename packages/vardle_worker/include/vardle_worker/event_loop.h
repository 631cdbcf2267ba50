#pragma once

// The event loop of one thread: a FIFO of tasks and a set of timers, run one
// at a time on the thread that calls `run` (or `runUntil`/`runUntilIdle`).
//
// Threads: `post`, `postAfter`, `cancelTimer` and `requestStop` may be called
// from any thread; the running calls belong to one thread at a time. Tasks and
// timers always run on the loop's thread, never concurrently with each other.
//
// Time: timers are measured on the steady time of the loop's `Clock`
// (clock.h). The system clock is the default; tests give a `ManualClock` and
// fire timers by advancing it, so no test ever sleeps.
//
// Stop: `requestStop` is cooperative. The task that runs finishes; `run`
// returns before the next one. A loop that has returned from `run` (or was
// destroyed) is closed: it accepts nothing more and destroys its pending
// tasks and timers unrun.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "vardle_worker/clock.h"

namespace vardle::worker {

// A move-only callable without arguments: a task owns what it captures.
class Task {
 public:
  Task() = default;
  template <typename F>
  requires(!std::is_same_v<std::decay_t<F>, Task> && std::is_invocable_v<F&>) Task(F function)
      : model_(std::make_unique<Model<F>>(std::move(function))) {}

  void operator()() { model_->call(); }
  explicit operator bool() const noexcept { return model_ != nullptr; }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual void call() = 0;
  };
  template <typename F>
  struct Model final : Concept {
    explicit Model(F f) : function(std::move(f)) {}
    void call() override { function(); }
    F function;
  };
  std::unique_ptr<Concept> model_;
};

class LoopCore;

// Where an executor's tasks run: an event loop (EventLoop, the user
// interface's loop), or another place that work is handed to (a job thread
// per task, or at once on the posting thread in tests). Implementations take
// tasks from any thread.
class ExecutorTarget {
 public:
  virtual ~ExecutorTarget() = default;
  // Takes `task` to run it once. False (and `task` destroyed) when the target
  // takes no more work.
  virtual bool post(Task task) = 0;
  // False once the target takes no more work.
  virtual bool accepting() const { return true; }
  // The time on the target's clock (a loop's; the system clock's otherwise).
  virtual TimePoint now() const;
};

// The one executor of the program: a handle that posts into a target. Cheap
// to copy, safe to keep after an event loop is gone: posting then fails.
class Executor {
 public:
  Executor() = default;
  template <std::derived_from<ExecutorTarget> Target>
  Executor(std::shared_ptr<Target> target) : target_(std::move(target)) {}

  // Hands `task` to the target (an event loop queues it at the end of its
  // FIFO). False (and `task` destroyed) when the target takes no more work
  // or the handle is empty.
  bool post(Task task) const;
  // False once the target takes no more work (a loop closed).
  bool accepting() const;
  // The target clock's time; the epoch for an empty handle.
  TimePoint now() const;
  explicit operator bool() const noexcept { return target_ != nullptr; }

  friend bool operator==(const Executor& a, const Executor& b) noexcept { return a.target_ == b.target_; }

 private:
  std::shared_ptr<ExecutorTarget> target_;
};

// Runs each task at once on the posting thread: deterministic work in tests
// and callers that are already where the work belongs.
Executor inlineExecutor();

using TimerId = std::uint64_t;

class EventLoop {
 public:
  explicit EventLoop(std::shared_ptr<const Clock> clock = systemClock());
  // Closes the loop: pending tasks and timers are destroyed unrun.
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  Executor executor() const;
  const Clock& clock() const;
  TimePoint now() const { return clock().now(); }

  // Any thread; see Executor::post.
  bool post(Task task) const { return executor().post(std::move(task)); }
  // Runs `task` once `delay` has passed on the loop's clock (after the tasks
  // queued by then). Returns its id, or 0 when the loop is closed.
  TimerId postAfter(Duration delay, Task task);
  // True when the timer was still waiting; it is then destroyed unrun.
  bool cancelTimer(TimerId id);

  // Runs tasks and timers, waiting for them, until `requestStop`; then closes.
  void run();
  // Runs tasks and timers, waiting for them, until `done()` is true (checked
  // before waiting and after each task) or a stop was requested. Returns
  // `done()`. Does not close the loop.
  bool runUntil(const std::function<bool()>& done);
  // Runs what is ready now (tasks, including those they post, and due
  // timers) without waiting. Returns the number run.
  std::size_t runUntilIdle();

  // Any thread: the running call returns after its current task.
  void requestStop();
  bool stopRequested() const;

  // A loop that another event system drives (the user interface's) learns
  // here that it has work: `notify` runs on the posting thread after each
  // task or timer was queued, and should arrange for `runUntilIdle` (timers:
  // for another look once they are due). Set it before the loop's executor
  // is handed out; it is not synchronised with posting.
  void setWorkNotifier(std::function<void()> notify);

  // Keeps `resource` alive until the loop closes; resources are released
  // then, on the closing thread, last adopted first. A service that a loop
  // serves (its ports, its tables) lives this way.
  void adopt(std::shared_ptr<void> resource);

  // Stops accepting work, destroys what is pending and releases the adopted
  // resources. Idempotent.
  void close();

 private:
  std::shared_ptr<LoopCore> core_;
  std::vector<std::shared_ptr<void>> resources_;
};

}  // namespace vardle::worker
