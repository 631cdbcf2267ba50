#pragma once

// A worker-layer event loop whose tasks run on the user-interface thread, in
// Qt's event loop. Clients of workers (the vault worker's client) take its
// executor as their loop, so their replies and callbacks arrive on the
// user-interface thread between Qt's own events.
//
// Every post wakes Qt through a queued call that runs the loop until it is
// idle. Timers of this loop are only looked at when a task is posted: the
// user-interface thread times with QTimer, workers with their own loops.
//
// Threads: create and destroy on the user-interface thread; `executor` may be
// used from any thread. Destroying the loop drops tasks that still wait.

#include <memory>

#include "vardle_worker/event_loop.h"

namespace qavro::app {

class UiLoop {
 public:
  UiLoop();
  ~UiLoop();
  UiLoop(const UiLoop&) = delete;
  UiLoop& operator=(const UiLoop&) = delete;

  vardle::worker::Executor executor() const { return loop_->executor(); }
  // The loop itself, for requests that keep timers on it.
  vardle::worker::EventLoop& eventLoop() const { return *loop_; }

 private:
  struct Target;
  std::shared_ptr<Target> target_;
  std::shared_ptr<vardle::worker::EventLoop> loop_;
};

}  // namespace qavro::app
