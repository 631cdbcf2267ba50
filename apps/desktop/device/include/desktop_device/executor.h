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

// A one-shot worker per posted piece of work: each runs on a thread of its
// own. Destruction waits until every started piece has finished.
class OneShotThreads final : public Executor {
 public:
  OneShotThreads();
  ~OneShotThreads() override;
  OneShotThreads(const OneShotThreads&) = delete;
  OneShotThreads& operator=(const OneShotThreads&) = delete;

  void post(std::function<void()> work) override;

 private:
  struct Tracker;
  std::shared_ptr<Tracker> tracker_;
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
