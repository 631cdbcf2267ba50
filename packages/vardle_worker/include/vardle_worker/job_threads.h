#pragma once

// The threads of one-shot jobs. Every piece of work that runs on a thread of
// its own (a one-shot job, a background service's request) is started here,
// so the program can stop them all at its end: `stopAndJoin` refuses new
// jobs and waits for the running ones to finish. Jobs are never interrupted;
// a job that rewrites files finishes its rewrite.
//
// Threads: every call may come from any thread, except `stopAndJoin` (and
// the destructor), which must not come from one of the jobs' own threads.
//
// Failures: `start` throws std::system_error when no thread can be started,
// and with std::errc::operation_canceled once the threads were stopped; the
// job is then destroyed unrun. A job must not throw: what escapes it ends the
// process, as it would on any thread.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "vardle_worker/event_loop.h"

namespace vardle::worker {

class JobThreads {
 public:
  JobThreads() = default;
  // Stops and joins.
  ~JobThreads();
  JobThreads(const JobThreads&) = delete;
  JobThreads& operator=(const JobThreads&) = delete;

  // The process's threads, which the program stops at its end. A child made
  // by fork() starts with none of its parent's: it may start and join jobs
  // of its own; what runs in the parent is not waited for there.
  static JobThreads& process();

  // Starts `job` on a thread of its own, named `name` (the first 15
  // characters) when not empty.
  void start(Task job, const std::string& name = {});

  // Refuses new jobs from now on, then returns once every started job ended
  // and its thread was joined. Idempotent.
  void stopAndJoin();
  bool stopped() const;
  // Returns once every job that ran when it was called, and every job
  // started while it waited, has ended and its thread was joined. Unlike
  // `stopAndJoin` it refuses nothing: new jobs are taken as before (a test's
  // tear-down waits here for the jobs its steps started). Not from one of
  // the jobs' own threads.
  void waitUntilIdle();
  // The jobs that have not ended yet.
  std::size_t running() const;

 private:
  struct Entry {
    std::thread thread;
    bool ended = false;
  };
  void joinEnded(std::unique_lock<std::mutex>& lock);
  // Waits until every started job ended, then joins them all.
  void joinAll(std::unique_lock<std::mutex>& lock);
  void forgetParentsThreads();

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::list<Entry> threads_;
  bool stopped_ = false;
};

// `work` on a job thread of the process's `JobThreads` beside the caller's
// own work, its value or failure in the future; run at once on the calling
// thread when no job can start (the program is stopping its jobs).
template <typename Work>
std::future<std::invoke_result_t<Work&>> besideOrNow(Work work, const char* name) {
  using Value = std::invoke_result_t<Work&>;
  auto promise = std::make_shared<std::promise<Value>>();
  std::future<Value> result = promise->get_future();
  auto job = [promise, work = std::move(work)]() mutable {
    try {
      promise->set_value(work());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  };
  try {
    JobThreads::process().start(job, name);
  } catch (const std::system_error&) {
    job();
  }
  return result;
}

}  // namespace vardle::worker
