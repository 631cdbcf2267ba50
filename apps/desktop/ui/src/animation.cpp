#include "desktop_ui/animation.h"

#include <algorithm>

#include "desktop_ui/tokens.h"

namespace qavro::ui {
namespace {
// One animation frame at 60 Hz.
constexpr std::chrono::milliseconds kFrame{16};
}  // namespace

double easeOut(double t) {
  // A cubic ease-out: fast start, gentle landing.
  const double u = 1.0 - std::clamp(t, 0.0, 1.0);
  return 1.0 - u * u * u;
}

Progress::~Progress() {
  if (frame_ != 0) timeSource().cancel(frame_);
}

void Progress::restart(std::chrono::milliseconds length) {
  start_ = timeSource().now();
  length_ = length;
  if (running()) scheduleFrame();
}

double Progress::t() const {
  if (length_.count() <= 0) return 1.0;
  const auto elapsed = timeSource().now() - start_;
  return std::clamp(static_cast<double>(elapsed.count()) / static_cast<double>(length_.count()), 0.0, 1.0);
}

bool Progress::running() const { return length_.count() > 0 && timeSource().now() - start_ < length_; }

void Progress::scheduleFrame() {
  if (frame_ != 0) return;
  frame_ = timeSource().startSingleShot(kFrame, [this] {
    frame_ = 0;
    if (owner_) owner_->update();
    if (running()) scheduleFrame();
  });
}

void Tween::setTarget(double target, std::chrono::milliseconds length) {
  if (started_ && target == to_) return;
  from_ = started_ ? value() : target;
  to_ = target;
  progress_.restart(started_ ? length : std::chrono::milliseconds(0));
  started_ = true;
}

void ColorTween::setTarget(const QColor& target, std::chrono::milliseconds length) {
  if (started_ && target == to_) return;
  from_ = started_ ? value() : target;
  to_ = target;
  progress_.restart(started_ ? length : std::chrono::milliseconds(0));
  started_ = true;
}

QColor ColorTween::value() const { return lerpColor(from_, to_, progress_.t()); }

}  // namespace qavro::ui
