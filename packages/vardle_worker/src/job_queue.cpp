/*
 * Runs jobs one at a time, the lowest priority number first and equal priorities in order of
 * arrival. An idle queue starts a job inside the call that schedules it; later jobs wait until the
 * running one calls its finish callback, which posts the next choice to the loop.
 */
#include "vardle_worker/job_queue.h"

#include <algorithm>
#include <atomic>

namespace vardle::worker {

struct JobQueue::State : std::enable_shared_from_this<JobQueue::State> {
  struct Entry {
    int priority;
    std::uint64_t sequence;
    Job job;
  };

  explicit State(Executor loop) : loop(std::move(loop)) {}

  void schedule(int priority, Job job) {
    entries.push_back(Entry{priority, nextSequence++, std::move(job)});
    // Set from the start of a job until a choice finds no entries, so a job scheduled from within
    // a running job just waits its turn.
    if (isDraining) return;
    isDraining = true;
    runNext();
  }

  // Runs the first job by (priority, sequence), or ends draining.
  void runNext() {
    if (stopped) return;
    if (entries.empty()) {
      isDraining = false;
      return;
    }
    const auto first = std::min_element(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return a.priority != b.priority ? a.priority < b.priority : a.sequence < b.sequence;
    });
    Job job = std::move(first->job);
    // Taken out before it runs: the job may schedule others, which can reallocate the vector and
    // invalidate the iterator.
    entries.erase(first);

    auto finished = std::make_shared<std::atomic<bool>>(false);
    Finish finish = [weak = weak_from_this(), loop = loop, finished] {
      // Just the first call counts, so a job that finishes and then throws does not start two
      // successors.
      if (finished->exchange(true)) return;
      loop.post([weak] {
        if (const auto self = weak.lock()) self->runNext();
      });
    };
    try {
      job(finish);
    } catch (...) {
      finish();
    }
  }

  Executor loop;
  std::vector<Entry> entries;
  std::uint64_t nextSequence = 0;
  bool isDraining = false;
  bool stopped = false;
};

JobQueue::JobQueue(Executor loop) : state_(std::make_shared<State>(std::move(loop))) {}

JobQueue::~JobQueue() { state_->stopped = true; }

void JobQueue::schedule(int priority, Job job) { state_->schedule(priority, std::move(job)); }

void JobQueue::scheduleSync(int priority, std::function<void()> job) {
  schedule(priority, [job = std::move(job)](Finish finish) {
    try {
      job();
    } catch (...) {
      finish();
      throw;
    }
    finish();
  });
}

bool JobQueue::draining() const noexcept { return state_->isDraining; }

std::size_t JobQueue::waiting() const noexcept { return state_->entries.size(); }

}  // namespace vardle::worker
