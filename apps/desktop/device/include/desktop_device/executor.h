#pragma once

// Where work runs. Everything in this area that touches the disk away from
// the caller takes an executor of the worker layer (vardle::worker::Executor),
// so the application can hand it the worker layer's job threads or an event
// loop, and tests can run it inline (vardle::worker::inlineExecutor) or by
// hand, deterministically.
//
// Work posted to an executor must not throw: every poster in this area wraps
// its work so that failures travel in an AsyncResult.

#include <exception>
#include <memory>
#include <type_traits>

#include "desktop_device/async_result.h"
#include "vardle_worker/event_loop.h"

namespace qavro::device {

using vardle::worker::Executor;

// A one-shot job of the worker layer per posted piece of work: each runs on a
// job thread of its own (vardle_worker/job_threads.h). Destruction waits
// until every started piece has finished, so no work outlives the objects
// that posted it; a piece whose work lets go of the executor's last owner
// (its answer dropped by a closed loop, and with it the object that held
// the executor) destroys it on its own thread, and that waits for the
// others only. `post` refuses the work (false, the work dropped) when no
// thread can be started or the job threads were stopped.
class OneShotJobs final : public vardle::worker::ExecutorTarget {
 public:
  OneShotJobs();
  ~OneShotJobs() override;
  OneShotJobs(const OneShotJobs&) = delete;
  OneShotJobs& operator=(const OneShotJobs&) = delete;

  bool post(vardle::worker::Task work) override;

 private:
  struct Tracker;
  std::shared_ptr<Tracker> tracker_;
};

// The failure of work that an executor refused (its threads were stopped):
// std::system_error (operation_canceled) "Work was refused".
std::exception_ptr refusedWork();

// Runs `work` on `worker` and settles the returned result on `caller` (the
// event loop that asked), so continuations of the result run where the
// caller lives. The work keeps `caller` alive. Work that `worker` refuses
// settles the result with refusedWork() on the calling thread.
template <typename Work>
auto runOffThread(const Executor& worker, Executor caller, Work work)
    -> AsyncResult<std::invoke_result_t<Work&>> {
  using Value = std::invoke_result_t<Work&>;
  AsyncPromise<Value> promise;
  const bool taken = worker.post([caller = std::move(caller), promise, work = std::move(work)]() mutable {
    AsyncPromise<Value> done;
    settleWith(done, work);
    caller.post(
        [promise, outcome = done.result()]() mutable { settleWith(promise, [&] { return outcome.get(); }); });
  });
  if (!taken) promise.fail(refusedWork());
  return promise.result();
}

}  // namespace qavro::device
