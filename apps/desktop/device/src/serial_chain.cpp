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
          self->running = false;
          return;
        }
        step = std::move(self->steps.front());
        self->steps.pop_front();
      }
      settleWith(step.done, step.work);
    }
  }
};

SerialChain::SerialChain(std::shared_ptr<Executor> executor)
    : state_(std::make_shared<State>()), executor_(std::move(executor)) {}

SerialChain::~SerialChain() = default;

AsyncResult<void> SerialChain::append(std::function<void()> step) {
  State::Step entry{std::move(step), {}};
  AsyncResult<void> result = entry.done.result();
  bool start = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->steps.push_back(std::move(entry));
    start = !std::exchange(state_->running, true);
  }
  if (start) executor_->post([state = state_] { State::drain(state); });
  return result;
}

}  // namespace qavro::device
