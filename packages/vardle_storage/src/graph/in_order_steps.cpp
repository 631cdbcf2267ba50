#include "graph/in_order_steps.h"

#include <utility>

namespace vardle::in_order_steps {

InOrderSteps::InOrderSteps(std::size_t count, Step step)
    : step_(std::move(step)), ready_(count, 0), stopped_(!step_) {}

void InOrderSteps::markReady(std::size_t first, std::size_t end) {
  {
    std::lock_guard lock(mutex_);
    for (std::size_t index = first; index < end; ++index)
      ready_[index] = 1;
  }
  // A thread waiting in `await` runs the steps now due if nobody else does.
  stepped_.notify_all();
}

void InOrderSteps::runDue() {
  std::unique_lock lock(mutex_);
  runDueLocked(lock);
}

void InOrderSteps::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  stepped_.notify_all();
}

bool InOrderSteps::settled(std::size_t index) {
  std::lock_guard lock(mutex_);
  return settledLocked(index);
}

bool InOrderSteps::await(std::size_t index) {
  std::unique_lock lock(mutex_);
  // Items may become ready while this thread waits, and the thread that
  // marks one need not run the steps: each wake runs what is due here.
  for (;;) {
    runDueLocked(lock);
    if (settledLocked(index)) break;
    stepped_.wait(lock);
  }
  return next_ > index;
}

void InOrderSteps::runDueLocked(std::unique_lock<std::mutex>& lock) {
  // Whoever runs the steps checks for ready items under the lock before it
  // lets go, so an item marked meanwhile is never left waiting.
  if (running_) return;
  running_ = true;
  while (!stopped_ && next_ < ready_.size() && ready_[next_] != 0) {
    const std::size_t index = next_;
    lock.unlock();
    bool passed = false;
    try {
      passed = step_(index);
    } catch (...) {
      // A step that fails leaves its item, and the ones after, to the caller.
    }
    lock.lock();
    if (passed)
      ++next_;
    else
      stopped_ = true;
    stepped_.notify_all();
  }
  running_ = false;
  stepped_.notify_all();
}

}  // namespace vardle::in_order_steps
