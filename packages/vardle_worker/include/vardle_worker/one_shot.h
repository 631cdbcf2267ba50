#pragma once

// One-shot jobs: a piece of slow work run on a fresh thread of its own,
// whose value or failure comes back to the caller as a task of the caller's
// loop. The work gets its own copies of whatever it captures; it must not
// touch the caller's objects.
//
// When the caller's loop no longer accepts tasks by the time the work ends,
// the outcome is dropped. The thread belongs to `threads` (the process's job
// threads unless told), which joins it when the program stops them.

#include <functional>
#include <type_traits>
#include <utility>

#include "vardle_worker/event_loop.h"
#include "vardle_worker/job_threads.h"
#include "vardle_worker/outcome.h"

namespace vardle::worker {

template <typename Work>
using OneShotValue =
    std::conditional_t<std::is_void_v<std::invoke_result_t<Work&>>, Nothing, std::invoke_result_t<Work&>>;

// Throws std::system_error when no thread can be started or the job threads
// were stopped (nothing runs then).
template <typename Work>
void runOneShot(Executor caller, Work work, std::function<void(Outcome<OneShotValue<Work>>)> done,
                JobThreads& threads = JobThreads::process()) {
  threads.start([caller = std::move(caller), work = std::move(work), done = std::move(done)]() mutable {
    auto outcome = captureOutcome(work);
    { [[maybe_unused]] Work finished = std::move(work); }
    caller.post(
        [done = std::move(done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
  });
}

}  // namespace vardle::worker
