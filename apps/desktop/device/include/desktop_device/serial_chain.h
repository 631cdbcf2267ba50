#pragma once

// One chain of file steps per file that several callers change: steps run
// one after another on the executor, never two at once; a failed step does
// not stop later ones, and its failure reaches only the caller that appended
// it. When the executor refuses the work (its threads were stopped), the
// waiting steps fail with refusedWork() (executor.h). May be appended to from
// any thread; a running chain keeps its state alive past the chain object.

#include <functional>
#include <memory>

#include "desktop_device/async_result.h"
#include "desktop_device/executor.h"

namespace qavro::device {

class SerialChain {
 public:
  explicit SerialChain(Executor executor);
  ~SerialChain();
  SerialChain(const SerialChain&) = delete;
  SerialChain& operator=(const SerialChain&) = delete;

  // Runs `step` after every step appended before it; the result carries its
  // outcome.
  AsyncResult<void> append(std::function<void()> step);

 private:
  struct State;
  std::shared_ptr<State> state_;
  Executor executor_;
};

}  // namespace qavro::device
