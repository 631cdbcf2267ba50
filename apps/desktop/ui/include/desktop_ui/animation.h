#pragma once

// Fades of numbers and colours over a given length, run by a
// QVariantAnimation and so by Qt's animation timer (tests install their own
// QAnimationDriver and step it with their clock). The owner paints value()
// and is repainted on every frame until the fade is done; a zero length
// (reduced motion) switches at once.

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <memory>

class QVariantAnimation;

namespace qavro::ui {

// Ease-out curve of the kit's fades and transitions, t in [0, 1].
double easeOut(double t);

// Linear progress from 0 to 1 over a length, restarted for every new target;
// repaints the owner once per frame while it runs.
class Progress {
 public:
  explicit Progress(QWidget* owner);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void restart(std::chrono::milliseconds length);
  double t() const;
  bool running() const;

 private:
  QPointer<QWidget> owner_;
  std::unique_ptr<QVariantAnimation> animation_;
};

// A number that fades linearly to each new target. The first target is taken
// at once.
class Tween {
 public:
  explicit Tween(QWidget* owner) : progress_(owner) {}
  void setTarget(double target, std::chrono::milliseconds length);
  double value() const { return from_ + (to_ - from_) * progress_.t(); }
  // The value along the kit's ease-out curve instead of a straight line.
  double easedValue() const { return from_ + (to_ - from_) * easeOut(progress_.t()); }
  double target() const { return to_; }
  bool running() const { return progress_.running(); }

 private:
  bool started_ = false;
  double from_ = 0;
  double to_ = 0;
  Progress progress_;
};

class ColorTween {
 public:
  explicit ColorTween(QWidget* owner) : progress_(owner) {}
  void setTarget(const QColor& target, std::chrono::milliseconds length);
  // The next target is taken at once, as the first one is.
  void jump() { started_ = false; }
  QColor value() const;
  bool running() const { return progress_.running(); }

 private:
  bool started_ = false;
  QColor from_;
  QColor to_;
  Progress progress_;
};

}  // namespace qavro::ui
