/*
 * Runs the appended steps one at a time and in order, even on an executor that works in parallel.
 * append() posts a drain only when none is under way, and that drain takes steps until the queue
 * is empty. The state is shared with the posted work, so queued steps don't need the SerialChain
 * object to live on.
 */
#include "desktop_device/serial_chain.h"

#include <deque>
#include <mutex>
#include <utility>

namespace qavro::device {

struct SerialChain::State {
  struct Step {
    std::function<void()> work;
    AsyncPromise<void> done;
  };
  std::mutex mutex;
  std::deque<Step> steps;
  bool running = false;

  static void drain(const std::shared_ptr<State>& self) {
    for (;;) {
      Step step;
      {
        std::lock_guard lock(self->mutex);
        if (self->steps.empty()) {
          // Cleared under the same lock as the empty check; otherwise a step appended in between
          // would see a running drain and wait with nobody to run it.
          self->running = false;
          return;
        }
        step = std::move(self->steps.front());
        self->steps.pop_front();
      }
      // Runs without the lock, so a step may itself append.
      settleWith(step.done, step.work);
    }
  }

  // The executor refused the chain's run: every waiting step fails with
  // `failure`, and the next append tries again.
  static void refuse(const std::shared_ptr<State>& self, const std::exception_ptr& failure) {
    std::deque<Step> refused;
    {
      std::lock_guard lock(self->mutex);
      refused.swap(self->steps);
      self->running = false;
    }
    for (Step& step : refused)
      step.done.fail(failure);
  }
};

SerialChain::SerialChain(Executor executor)
    : state_(std::make_shared<State>()), executor_(std::move(executor)) {}

SerialChain::~SerialChain() = default;

AsyncResult<void> SerialChain::append(std::function<void()> step) {
  State::Step entry{std::move(step), {}};
  // Taken first, as the entry is then moved into the queue and may run before this method returns.
  AsyncResult<void> result = entry.done.result();
  bool start = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->steps.push_back(std::move(entry));
    start = !std::exchange(state_->running, true);
  }
  if (start && !executor_.post([state = state_] { State::drain(state); }))
    State::refuse(state_, refusedWork());
  return result;
}

}  // namespace qavro::device
