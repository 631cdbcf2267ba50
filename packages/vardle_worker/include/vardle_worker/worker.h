#pragma once

// Workers: threads with their own memory that talk only by messages.
//
// The pieces, each in a header of its own:
//   event_loop.h     EventLoop: one thread's FIFO of tasks and its timers on an
//                    injectable Clock (ManualClock in tests); Executor: a
//                    handle that posts into a loop from any thread;
//                    cooperative stop.
//   ports.h          ReceivePort<T> / SendPort<T>: typed messages moved into
//                    the receiving loop, stamped with their arrival time.
//   port_registry.h  PortRegistry::process(): names to live ports; a name is
//                    taken once; a dead port disappears.
//   one_shot.h       runOneShot: a job on a thread of its own whose value or
//                    failure comes back as a task of the caller's loop.
//   job_threads.h    JobThreads: the owner of every job's thread; the program
//                    stops and joins them at its end.
//   job_queue.h      JobQueue: jobs of one loop run one at a time, lowest
//                    priority number first, then in the order scheduled.
//   worker.h         Worker (this file): a thread running an entry function
//                    and then its loop.
//
// A typical service:
//
//   Worker worker([](EventLoop& loop) {
//     auto requests = std::make_shared<ReceivePort<Request>>(loop.executor());
//     requests->listen([requests](Request r) { /* handle, reply on r.replyTo */ });
//     PortRegistry::process().registerPort("my.service", requests->sendPort());
//   });
//
// Rules that keep it simple:
// - Whatever a loop owns is touched only by tasks of that loop; no locks.
// - Messages are values the receiver owns. `Json` values may cross: their
//   shared parts are immutable and counted atomically. Objects with
//   per-thread caches (graphs, memos) never cross; the receiver builds its own.
// - Failures cross as exception pointers within the process; protocols that
//   need a wire form (type name, message) encode it themselves.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "vardle_worker/event_loop.h"

namespace vardle::worker {

class Worker {
 public:
  // Runs on the worker thread once, before its loop, and sets the worker up
  // (opens ports, sends them). A failure ends the worker.
  using Entry = std::function<void(EventLoop& loop)>;
  // Runs on the worker thread as its very last act, with the failure that
  // ended it (null after a stop). Send it somewhere; the loop is closed.
  using ExitListener = std::function<void(std::exception_ptr failure)>;

  // Starts the thread, whose loop runs on `clock`. Failing to start one
  // throws std::system_error.
  explicit Worker(Entry entry, ExitListener onExit = {}, std::shared_ptr<const Clock> clock = systemClock());
  // Requests a stop and joins.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Any thread. The worker finishes its current task and ends.
  void requestStop();
  // Waits until the thread ended. Not from the worker's own thread.
  void join();

  // Posts into the worker's loop from outside.
  Executor executor() const { return executor_; }

 private:
  void main(Entry entry, ExitListener onExit);

  std::unique_ptr<EventLoop> loop_;
  Executor executor_;
  std::thread thread_;
};

}  // namespace vardle::worker
