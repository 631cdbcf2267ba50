/*
 * Counts overlapping operations and shows the busy indicator only when the work outlasts
 * kBusyIndicatorDelay. begin() hands out a Token, and each token's end lowers the count, so the
 * first start and the last end are what fire runningChanged. Tokens and the timer callback hold
 * the shared Core weakly, so either may outlive the BusyState.
 */
#include "desktop_home/busy_state.h"

#include <utility>

namespace qavro::home {

struct BusyState::Core {
  Core(ui::TimeSource& t, Hooks h) : timers(t), hooks(std::move(h)) {}
  ui::TimeSource& timers;
  Hooks hooks;
  int running = 0;
  bool shown = false;
  std::optional<std::string> operationId;
  ui::TimerId timer = 0;

  void cancelTimer() {
    // The member is zeroed before the cancel runs, since zero means that no timer is pending.
    if (timer != 0) timers.cancel(std::exchange(timer, 0));
  }

  void ended() {
    if (running == 0) return;
    if (--running > 0) return;
    cancelTimer();
    if (hooks.runningChanged) hooks.runningChanged();
    // Work that ended before the delay was never shown and reports no change here.
    if (std::exchange(shown, false) && hooks.shownChanged) hooks.shownChanged();
  }
};

BusyState::Token& BusyState::Token::operator=(Token&& other) noexcept {
  if (this != &other) {
    end();
    core_ = std::move(other.core_);
    other.core_.reset();
  }
  return *this;
}

void BusyState::Token::end() {
  std::shared_ptr<Core> core = core_.lock();
  core_.reset();
  if (core) core->ended();
}

BusyState::BusyState(ui::TimeSource& timers, Hooks hooks)
    : core_(std::make_shared<Core>(timers, std::move(hooks))) {}

BusyState::~BusyState() { core_->cancelTimer(); }

BusyState::Token BusyState::begin() {
  Core& core = *core_;
  // A nested start keeps the operation id of the first, which also stays readable after the last
  // end.
  if (core.running++ == 0) {
    if (core.hooks.newOperationId) core.operationId = core.hooks.newOperationId();
    if (core.hooks.runningChanged) core.hooks.runningChanged();
  }
  if (!core.shown && core.timer == 0) {
    std::weak_ptr<Core> weak = core_;
    core.timer = core.timers.startSingleShot(kBusyIndicatorDelay, [weak] {
      std::shared_ptr<Core> alive = weak.lock();
      if (!alive) return;
      alive->timer = 0;
      if (alive->running == 0 || alive->shown) return;
      alive->shown = true;
      if (alive->hooks.shownChanged) alive->hooks.shownChanged();
    });
  }
  return Token(core_);
}

bool BusyState::busy() const { return core_->running > 0; }
bool BusyState::shown() const { return core_->shown; }
int BusyState::running() const { return core_->running; }
const std::optional<std::string>& BusyState::operationId() const { return core_->operationId; }
void BusyState::cancelTimer() { core_->cancelTimer(); }

}  // namespace qavro::home
