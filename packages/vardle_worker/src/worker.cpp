/*
 * Runs an event loop on a thread of its own: the entry sets things up, then the loop serves tasks
 * until a stop is requested. Destruction requests that stop and joins.
 */
#include "vardle_worker/worker.h"

namespace vardle::worker {

Worker::Worker(Entry entry, ExitListener onExit, std::shared_ptr<const Clock> clock)
    : loop_(std::make_unique<EventLoop>(std::move(clock))), executor_(loop_->executor()) {
  thread_ = std::thread([this, entry = std::move(entry), onExit = std::move(onExit)]() mutable {
    main(std::move(entry), std::move(onExit));
  });
}

Worker::~Worker() {
  requestStop();
  join();
}

void Worker::requestStop() { loop_->requestStop(); }

void Worker::join() {
  if (thread_.joinable()) thread_.join();
}

void Worker::main(Entry entry, ExitListener onExit) {
  std::exception_ptr failure;
  try {
    entry(*loop_);
    loop_->run();
  } catch (...) {
    failure = std::current_exception();
  }
  // An entry that throws skips run and its close, so the loop is closed here before the listener
  // hears.
  loop_->close();
  entry = nullptr;
  if (onExit) onExit(failure);
}

}  // namespace vardle::worker
