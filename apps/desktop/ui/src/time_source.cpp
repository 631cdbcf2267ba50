/*
 * Supplies delayed callbacks through timeSource(), from either the real clock or an installed
 * source such as ManualTimeSource, whose time moves only in advance(). In both sources a timer
 * leaves the map before its callback runs, so the callback may start or cancel timers.
 */
#include "desktop_ui/time_source.h"

#include <QElapsedTimer>
#include <QTimer>
#include <memory>

namespace qavro::ui {
namespace {

class RealTimeSource final : public TimeSource {
 public:
  RealTimeSource() { clock_.start(); }
  std::chrono::milliseconds now() const override { return std::chrono::milliseconds(clock_.elapsed()); }

  TimerId startSingleShot(std::chrono::milliseconds delay, std::function<void()> fire) override {
    const TimerId id = nextId_++;
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, [this, id, fire = std::move(fire)] {
      // Dropping the timer before firing lets `fire` start new timers freely.
      auto done = timers_.extract(id);
      if (done.empty()) return;
      // The timer is still emitting its signal here and its connection holds this closure, so it
      // is freed later from the event loop.
      done.mapped().release()->deleteLater();
      fire();
    });
    timer->start(delay);
    timers_.emplace(id, std::move(timer));
    return id;
  }

  void cancel(TimerId id) override { timers_.erase(id); }

 private:
  QElapsedTimer clock_;
  TimerId nextId_ = 1;
  std::map<TimerId, std::unique_ptr<QTimer>> timers_;
};

TimeSource* installed = nullptr;

}  // namespace

TimeSource& timeSource() {
  if (installed != nullptr) return *installed;
  static RealTimeSource real;
  return real;
}

// The pointer is not owned; null brings the real clock back.
void installTimeSource(TimeSource* source) { installed = source; }

TimerId ManualTimeSource::startSingleShot(std::chrono::milliseconds delay, std::function<void()> fire) {
  const TimerId id = nextId_++;
  timers_.emplace(id, Pending{now_ + delay, std::move(fire)});
  return id;
}

void ManualTimeSource::cancel(TimerId id) { timers_.erase(id); }

void ManualTimeSource::advance(std::chrono::milliseconds step) {
  const auto target = now_ + step;
  for (;;) {
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      // The strict comparison lets the lower id win among equal due times, so such timers fire in
      // starting order.
      if (it->second.due <= target && (next == timers_.end() || it->second.due < next->second.due)) next = it;
    }
    if (next == timers_.end()) break;
    // Time stands at the due moment while the callback runs: in advance(100) from 0, a timer at 30
    // that starts one of 50 sees it fire at 80.
    now_ = std::max(now_, next->second.due);
    auto fire = std::move(next->second.fire);
    timers_.erase(next);
    fire();
  }
  now_ = target;
}

}  // namespace qavro::ui
