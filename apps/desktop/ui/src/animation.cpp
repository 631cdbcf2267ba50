/*
 * Drives the timed fades of painted controls. A tween's setTarget() restarts its Progress, whose
 * ticks repaint the owner, and each paint reads the value for that moment.
 */
#include "desktop_ui/animation.h"

#include <QVariantAnimation>
#include <algorithm>

#include "desktop_ui/tokens.h"

namespace qavro::ui {
// Input outside 0 to 1 is clamped. At t = 0.5 the remainder 0.5 cubed is 0.125, giving 0.875.
double easeOut(double t) {
  // A cubic ease-out: fast start, gentle landing.
  const double u = 1.0 - std::clamp(t, 0.0, 1.0);
  return 1.0 - u * u * u;
}

Progress::Progress(QWidget* owner) : owner_(owner) {}

Progress::~Progress() = default;

void Progress::restart(std::chrono::milliseconds length) {
  if (animation_) animation_->stop();
  // Without an animation t() returns 1, so a zero length shows the end value at once.
  if (length.count() <= 0) {
    animation_.reset();
    return;
  }
  if (!animation_) {
    animation_ = std::make_unique<QVariantAnimation>();
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    QObject::connect(animation_.get(), &QVariantAnimation::valueChanged, [this] {
      if (owner_) owner_->update();
    });
  }
  animation_->setDuration(static_cast<int>(length.count()));
  animation_->start();
}

double Progress::t() const {
  if (!animation_ || animation_->state() != QAbstractAnimation::Running) return 1.0;
  return std::clamp(animation_->currentValue().toDouble(), 0.0, 1.0);
}

bool Progress::running() const { return animation_ && animation_->state() == QAbstractAnimation::Running; }

void Tween::setTarget(double target, std::chrono::milliseconds length) {
  if (started_ && target == to_) return;
  // The current value must be read before to_ changes, so that a retarget in mid-fade continues
  // from what is on screen. The first target has nothing to fade from and applies at once.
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
