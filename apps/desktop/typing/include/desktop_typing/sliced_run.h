#pragma once

// Work on the user-interface thread cut into slices: every `period`th unit
// first lets the event loop run once (a zero-delay timer of the program's
// time source) and then asks the caller whether to go on.
//
// The timers are the program's: the window adapts the kit's time source,
// tests a manual one. Everything here runs on the user-interface thread.
//
// Stop: a run ends in exactly one of three ways. All units done: `finish`
// runs. The cancellation test says true at a pause: `cancelled` runs and no
// further unit does. The run's handle is destroyed or `cancel` is called:
// the waiting timer is cancelled and none of the callbacks runs again, even
// when the time source fires the timer anyway.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace qavro::typing {

// The program's one-shot timers. Ids are never 0.
class SliceTimers {
 public:
  using TimerId = std::uint64_t;
  virtual ~SliceTimers() = default;
  virtual TimerId startSingleShot(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
  // Unknown or fired ids are ignored.
  virtual void cancel(TimerId id) = 0;
};

// What a sliced run does. Every member is required.
struct SliceWork {
  std::function<bool()> more;       // a unit remains
  std::function<void()> next;       // runs that unit
  std::function<void()> finish;     // after the last unit
  std::function<void()> cancelled;  // the test said cancelled at a pause
};

// The handle of a run: dropping it stops the run (see above). Move-only.
class SlicedRun {
 public:
  SlicedRun() = default;
  SlicedRun(SlicedRun&&) noexcept = default;
  SlicedRun& operator=(SlicedRun&& other) noexcept;
  SlicedRun(const SlicedRun&) = delete;
  SlicedRun& operator=(const SlicedRun&) = delete;
  ~SlicedRun() { cancel(); }

  // Stops the run where it stands; no callback runs afterwards. Idempotent.
  void cancel();
  // True while units remain and the run was neither cancelled nor stopped.
  bool running() const;

  struct State;

 private:
  friend SlicedRun runInSlices(SliceTimers&, std::size_t, std::function<bool()>, SliceWork);
  explicit SlicedRun(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Starts the run at once: the units before the first pause (and, with fewer
// than `period` units, `finish`) run inside this call. Before the
// `period`th, 2·`period`th … unit the run waits for a zero-delay timer of
// `timers` and then calls `isCancelled`. `timers` must outlive the run.
// `period` is at least 1.
SlicedRun runInSlices(SliceTimers& timers, std::size_t period, std::function<bool()> isCancelled,
                      SliceWork work);

}  // namespace qavro::typing
