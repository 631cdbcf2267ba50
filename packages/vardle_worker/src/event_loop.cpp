#include "vardle_worker/event_loop.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>

namespace vardle::worker {

// The shared state of a loop. Timers are ordered by (deadline, id), so timers
// with one deadline fire in the order they were set.
class LoopCore final : public ExecutorTarget, public Wakeable {
 public:
  explicit LoopCore(std::shared_ptr<const Clock> clock) : clock(std::move(clock)) {}

  void wake() override {
    std::lock_guard lock(mutex);
    wakeup.notify_all();
  }

  bool accepting() const override {
    std::lock_guard lock(mutex);
    return !closed;
  }
  TimePoint now() const override { return clock->now(); }

  bool post(Task task) override {
    {
      std::lock_guard lock(mutex);
      if (closed) return false;
      tasks.push_back(std::move(task));
    }
    announceWork();
    return true;
  }

  // After a task or timer was queued, outside the lock: wakes a waiting
  // `next` and tells the event system that drives the loop, if any.
  void announceWork() {
    wakeup.notify_all();
    if (onWork) onWork();
  }

  // Moves due timers to the FIFO. Caller holds `mutex`.
  void collectDueTimers() {
    if (timers.empty()) return;
    const TimePoint now = clock->now();
    while (!timers.empty() && timers.begin()->first.first <= now) {
      tasks.push_back(std::move(timers.begin()->second));
      timers.erase(timers.begin());
    }
  }

  // The next task, waiting for one when `wait` is set, or an empty task when
  // there is none (or a stop was requested, or `done` holds).
  Task next(bool wait) {
    std::unique_lock lock(mutex);
    for (;;) {
      if (stopping) return {};
      collectDueTimers();
      if (!tasks.empty()) {
        Task task = std::move(tasks.front());
        tasks.pop_front();
        return task;
      }
      if (!wait) return {};
      if (timers.empty()) {
        wakeup.wait(lock);
      } else if (const auto real = clock->realDeadline(timers.begin()->first.first)) {
        wakeup.wait_until(lock, *real);
      } else {
        wakeup.wait(lock);
      }
    }
  }

  std::shared_ptr<const Clock> clock;
  std::function<void()> onWork;  // set before the loop is shared; see setWorkNotifier
  mutable std::mutex mutex;
  std::condition_variable wakeup;
  std::deque<Task> tasks;
  std::map<std::pair<TimePoint, TimerId>, Task> timers;
  TimerId nextTimer = 1;
  bool stopping = false;
  bool closed = false;
};

TimePoint ExecutorTarget::now() const { return systemClock()->now(); }

bool Executor::post(Task task) const { return target_ && target_->post(std::move(task)); }

bool Executor::accepting() const { return target_ && target_->accepting(); }

TimePoint Executor::now() const { return target_ ? target_->now() : TimePoint{}; }

namespace {

class InlineTarget final : public ExecutorTarget {
 public:
  bool post(Task task) override {
    task();
    return true;
  }
};

}  // namespace

Executor inlineExecutor() { return Executor(std::make_shared<InlineTarget>()); }

Executor EventLoop::executor() const { return Executor(core_); }

EventLoop::EventLoop(std::shared_ptr<const Clock> clock)
    : core_(std::make_shared<LoopCore>(std::move(clock))) {
  core_->clock->watch(core_);
}

EventLoop::~EventLoop() { close(); }

const Clock& EventLoop::clock() const { return *core_->clock; }

TimerId EventLoop::postAfter(Duration delay, Task task) {
  TimerId id = 0;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->closed) return 0;
    id = core_->nextTimer++;
    core_->timers.emplace(std::make_pair(core_->clock->now() + delay, id), std::move(task));
  }
  core_->announceWork();
  return id;
}

void EventLoop::setWorkNotifier(std::function<void()> notify) { core_->onWork = std::move(notify); }

bool EventLoop::cancelTimer(TimerId id) {
  Task cancelled;
  std::lock_guard lock(core_->mutex);
  const auto found = std::find_if(core_->timers.begin(), core_->timers.end(),
                                  [id](const auto& entry) { return entry.first.second == id; });
  if (found == core_->timers.end()) return false;
  cancelled = std::move(found->second);
  core_->timers.erase(found);
  return true;
}

void EventLoop::run() {
  while (Task task = core_->next(true))
    task();
  close();
}

bool EventLoop::runUntil(const std::function<bool()>& done) {
  while (!done()) {
    Task task = core_->next(true);
    if (!task) return done();
    task();
  }
  return true;
}

std::size_t EventLoop::runUntilIdle() {
  std::size_t count = 0;
  while (Task task = core_->next(false)) {
    task();
    ++count;
  }
  return count;
}

void EventLoop::requestStop() {
  {
    std::lock_guard lock(core_->mutex);
    core_->stopping = true;
  }
  core_->wakeup.notify_all();
}

bool EventLoop::stopRequested() const {
  std::lock_guard lock(core_->mutex);
  return core_->stopping;
}

void EventLoop::close() {
  std::deque<Task> tasks;
  std::map<std::pair<TimePoint, TimerId>, Task> timers;
  {
    std::lock_guard lock(core_->mutex);
    core_->closed = true;
    core_->stopping = true;
    tasks.swap(core_->tasks);
    timers.swap(core_->timers);
  }
  // Destroyed outside the lock: a task's captures may post elsewhere when
  // they go.
  tasks.clear();
  timers.clear();
  while (!resources_.empty())
    resources_.pop_back();
}

void EventLoop::adopt(std::shared_ptr<void> resource) { resources_.push_back(std::move(resource)); }

}  // namespace vardle::worker
