/*
 * Runs a list of small work units on the caller's thread of control, handing back to the timers
 * between slices. proceed runs units until a pause is due or the work ends, and the timer set by
 * pause re-enters it. Once over is set, by finishing, cancelling or stop, no further unit starts.
 */
#include "desktop_typing/sliced_run.h"

#include <utility>

namespace qavro::typing {

struct SlicedRun::State : std::enable_shared_from_this<SlicedRun::State> {
  SliceTimers* timers = nullptr;
  std::size_t period = 1;
  std::function<bool()> isCancelled;
  SliceWork work;
  std::size_t started = 0;  // units begun so far
  SliceTimers::TimerId waiting = 0;
  bool over = false;

  // Runs units until the next pause or the end.
  void proceed(bool resumed) {
    while (!over) {
      if (!work.more()) {
        over = true;
        work.finish();
        return;
      }
      // With a period of 3 the pauses fall before units 3, 6 and 9. The resumed flag lets the unit
      // that was waiting pass this test once, or it would pause for ever.
      if (!resumed && (started + 1) % period == 0) {
        pause();
        return;
      }
      resumed = false;
      ++started;
      work.next();
    }
  }

  void pause() {
    // A weak pointer, so that a waiting timer does not keep an abandoned run alive.
    std::weak_ptr<State> weak = weak_from_this();
    waiting = timers->startSingleShot(std::chrono::milliseconds(0), [weak] {
      const auto self = weak.lock();
      if (!self || self->over) return;
      self->waiting = 0;
      if (self->isCancelled()) {
        self->over = true;
        self->work.cancelled();
        return;
      }
      self->proceed(true);
    });
  }

  void stop() {
    if (over) return;
    // Stopping calls neither finish nor cancelled, unlike a cancellation seen through isCancelled.
    over = true;
    if (waiting != 0) timers->cancel(waiting);
    waiting = 0;
  }
};

SlicedRun& SlicedRun::operator=(SlicedRun&& other) noexcept {
  if (this != &other) {
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

void SlicedRun::cancel() {
  if (state_) state_->stop();
}

bool SlicedRun::running() const { return state_ && !state_->over; }

SlicedRun runInSlices(SliceTimers& timers, std::size_t period, std::function<bool()> isCancelled,
                      SliceWork work) {
  auto state = std::make_shared<SlicedRun::State>();
  state->timers = &timers;
  state->period = period == 0 ? 1 : period;
  state->isCancelled = std::move(isCancelled);
  state->work = std::move(work);
  // The first slice runs before the caller has its handle, so short work may already have finished
  // by then.
  state->proceed(false);
  return SlicedRun(std::move(state));
}

}  // namespace qavro::typing
