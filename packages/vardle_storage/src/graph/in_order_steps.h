#pragma once

// A step that must visit the items of a list strictly in list order, one at
// a time, while the items become ready on several threads in any order.
//
// Reading workers hand their files' results to the opening thread in list
// order; some work on each result depends on the results before it (what it
// shares with them) but not on the tables the opening thread fills. That
// work runs here, on whichever thread made the next item ready, so that it
// leaves the opening thread without changing its order.
//
// The step returns false (or throws) to stop: it is called for no later item,
// and the caller handles the item it stopped at and all after it itself.
//
// Threads: any thread may mark items ready and wait; the step runs on one
// thread at a time, and each run of it happens before the next one and
// before every wait that reports it.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace vardle::in_order_steps {

class InOrderSteps {
 public:
  using Step = std::function<bool(std::size_t index)>;

  // `count` items, none ready yet. Without a step, every item counts as not
  // stepped.
  InOrderSteps(std::size_t count, Step step);

  // Marks the items [first, end) ready. A thread running the steps takes
  // them too; otherwise they wait for the next `runDue`.
  void markReady(std::size_t first, std::size_t end);

  // Runs the step over every item now due (in order, from the first not yet
  // stepped, while ready) on this thread, unless another thread is running
  // it already. A thread with other work (the one that takes the items)
  // leaves this to the others and runs it only when it would wait.
  void runDue();

  // No step starts after this; one running finishes its item.
  void stop();

  // Whether the item was stepped, or the steps stopped before it so that it
  // never will be (no wait).
  bool settled(std::size_t index);

  // Waits until `settled(index)`, running the due steps here whenever no
  // other thread does (also those of items marked ready while it waits);
  // returns whether the item was stepped. Waits for ever unless the item and
  // every one before it are marked ready at some point, or the steps stop.
  bool await(std::size_t index);

 private:
  bool settledLocked(std::size_t index) const { return next_ > index || (stopped_ && !running_); }
  void runDueLocked(std::unique_lock<std::mutex>& lock);

  const Step step_;
  std::mutex mutex_;
  std::condition_variable stepped_;
  std::vector<char> ready_;  // guarded by mutex_
  std::size_t next_ = 0;     // items [0, next_) were stepped; guarded by mutex_
  bool running_ = false;     // guarded by mutex_
  bool stopped_;             // guarded by mutex_
};

}  // namespace vardle::in_order_steps
