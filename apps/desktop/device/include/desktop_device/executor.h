#pragma once

// Where work runs. Everything in this area that touches the disk away from
// the caller takes an Executor, so the application can hand it the project's
// worker layer and tests can run it inline, deterministically.
//
// Work posted to an executor must not throw: every poster in this area wraps
// its work so that failures travel in an AsyncResult.

#include <functional>
#include <memory>
#include <type_traits>

#include "desktop_device/async_result.h"
#include "vardle_worker/event_loop.h"

namespace qavro::device {

class Executor {
 public:
  virtual ~Executor() = default;
  virtual void post(std::function<void()> work) = 0;
};

// Runs the work at once on the posting thread.
class InlineExecutor final : public Executor {
 public:
  void post(std::function<void()> work) override { work(); }
};

// A one-shot job of the worker layer per posted piece of work: each runs on a
// thread of its own. Destruction waits until every started piece has
// finished, so no work outlives the objects that posted it. `post` throws
// std::system_error when no thread can be started; the work is then dropped.
class OneShotJobs final : public Executor {
 public:
  OneShotJobs();
  ~OneShotJobs() override;
  OneShotJobs(const OneShotJobs&) = delete;
  OneShotJobs& operator=(const OneShotJobs&) = delete;

  void post(std::function<void()> work) override;

 private:
  struct Tracker;
  std::shared_ptr<Tracker> tracker_;
};

// Posts into an event loop of the worker layer (the user interface's loop, or
// a worker's). Work posted after the loop closed is dropped unrun.
class LoopExecutor final : public Executor {
 public:
  explicit LoopExecutor(vardle::worker::Executor loop) : loop_(std::move(loop)) {}
  void post(std::function<void()> work) override { loop_.post(std::move(work)); }

 private:
  vardle::worker::Executor loop_;
};

// Runs `work` on `worker` and settles the returned result on `caller` (the
// event loop that asked), so continuations of the result run where the
// caller lives. The work keeps `caller` alive; `worker` must outlive it.
template <typename Work>
auto runOffThread(Executor& worker, std::shared_ptr<Executor> caller, Work work)
    -> AsyncResult<std::invoke_result_t<Work&>> {
  using Value = std::invoke_result_t<Work&>;
  AsyncPromise<Value> promise;
  worker.post([caller = std::move(caller), promise, work = std::move(work)]() mutable {
    AsyncPromise<Value> done;
    settleWith(done, work);
    caller->post(
        [promise, outcome = done.result()]() mutable { settleWith(promise, [&] { return outcome.get(); }); });
  });
  return promise.result();
}

}  // namespace qavro::device
