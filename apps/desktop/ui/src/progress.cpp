/*
 * Paints two busy indicators: a bar with an accent block sweeping across its track, and an arc
 * that either turns or shows a fraction. Both take their motion from an endlessly looping
 * QVariantAnimation; each new value only schedules a repaint, and the paint event reads the
 * current value back. The bar's loop starts in its constructor. The spinner's loop is started,
 * paused and resumed in one place, updateTurning(), which runs on show, on a new value, on a
 * palette change and before each paint.
 */
#include "desktop_ui/progress.h"

#include <QAccessible>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <algorithm>

#include "accessibility.h"
#include "desktop_ui/tokens.h"

namespace qavro::ui {
namespace {

constexpr int kBarRadius = 2;
constexpr double kSweepDegrees = 270;
// The moving bar is this fraction of the track.
constexpr double kBarFraction = 0.35;

// The owner deletes the animation as its QObject parent. It is returned stopped, so each widget
// decides when to start it; both end points are doubles, which is what phase() and angle() read
// back.
QVariantAnimation* loop(QObject* owner, double end, int ms) {
  auto* animation = new QVariantAnimation(owner);
  animation->setStartValue(0.0);
  animation->setEndValue(end);
  animation->setDuration(ms);
  animation->setLoopCount(-1);
  return animation;
}

}  // namespace

MProgressBar::MProgressBar(QWidget* parent) : QWidget(parent), cycle_(loop(this, 1.0, kCycleMs)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(kHeight);
  accessibility::mark(this, QAccessible::ProgressBar);
  connect(cycle_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
  cycle_->start();
}

MProgressBar::~MProgressBar() = default;

double MProgressBar::phase() const { return cycle_->currentValue().toDouble(); }

void MProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const MTokens tokens = MTokens::of(this);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), kBarRadius, kBarRadius);
  // The clip rounds the track and the moving block alike, so the block has no square corners at
  // the ends.
  painter.setClipPath(clip);
  painter.fillRect(rect(), tokens.line());
  // The bar enters at the left and leaves at the right once per cycle.
  const double barWidth = width() * kBarFraction;
  // The path is one block longer than the track, so the jump back to the start happens out of
  // sight. At width 200 the block is 70 wide and left runs from -70 through 65 at half time to
  // 200.
  const double left = -barWidth + (width() + barWidth) * phase();
  painter.fillRect(QRectF(left, 0, barWidth, height()), tokens.accent());
}

MSpinner::MSpinner(int size, QWidget* parent)
    : QWidget(parent), size_(size), turn_(loop(this, 360.0, kTurnMs)) {
  setFixedSize(size, size);
  accessibility::mark(this, QAccessible::Animation);
  connect(turn_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

MSpinner::~MSpinner() { turn_->stop(); }

// A ninth of the size, but at least 1.5: size 18 gives 2, size 9 gives 1.5 instead of 1.
double MSpinner::strokeWidth(double size) { return std::max(1.5, size / 9.0); }

void MSpinner::setSemanticLabel(const QString& label) {
  setAccessibleName(label);
  // A labelled spinner announces itself when it appears.
  setProperty("qavroLiveRegion", !label.isEmpty());
}

void MSpinner::setValue(std::optional<double> value) {
  // No value means unknown progress and lets the arc turn. A number is clamped, so 1.4 paints as a
  // full arc.
  value_ = value ? std::optional<double>(std::clamp(*value, 0.0, 1.0)) : std::nullopt;
  updateTurning();
  update();
}

double MSpinner::angle() const { return turn_->currentValue().toDouble(); }

bool MSpinner::turning() const { return turn_->state() == QAbstractAnimation::Running; }

// Pausing keeps the angle, so a resumed arc goes on from where it stood. An arc that already runs
// and should run matches no branch, which is why the paint event can call this every frame without
// restarting the turn.
void MSpinner::updateTurning() {
  const bool still = value_.has_value() || appearanceAt(this).reducedMotion;
  if (still) {
    // Stopped where it is.
    turn_->pause();
  } else if (turn_->state() == QAbstractAnimation::Paused) {
    turn_->resume();
  } else if (turn_->state() == QAbstractAnimation::Stopped) {
    turn_->start();
  }
}

void MSpinner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  updateTurning();
}

void MSpinner::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A new appearance (reduced motion) arrives with the palette.
  if (event->type() == QEvent::PaletteChange) updateTurning();
}

void MSpinner::paintEvent(QPaintEvent*) {
  // Reduced motion may have come into force since the last frame.
  updateTurning();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const MTokens tokens = MTokens::of(this);
  const double stroke = strokeWidth(size_);
  // The pen straddles the arc's path, so the inset keeps the whole stroke inside the widget. Size
  // 18 with stroke 2 leaves an arc box 14 wide.
  const QRectF arc = QRectF(0, 0, size_, size_).adjusted(stroke, stroke, -stroke, -stroke);
  QPen pen(value_ ? tokens.accent() : tokens.muted(), stroke, Qt::SolidLine, Qt::RoundCap);
  // rotate() turns about the origin, so the origin moves to the centre for the turn and back
  // afterwards.
  painter.translate(size_ / 2.0, size_ / 2.0);
  if (!value_) painter.rotate(angle());
  painter.translate(-size_ / 2.0, -size_ / 2.0);
  if (value_) {
    painter.setPen(QPen(tokens.line(), stroke, Qt::SolidLine, Qt::RoundCap));
    // drawArc counts in sixteenths of a degree, and a negative span runs clockwise. The full track
    // is -4320; a value of 0.5 covers -2160 of it in the accent colour.
    painter.drawArc(arc, 0, static_cast<int>(-kSweepDegrees * 16));
    painter.setPen(pen);
    painter.drawArc(arc, 0, static_cast<int>(-kSweepDegrees * 16 * *value_));
    return;
  }
  // From three o'clock, 270 degrees clockwise (Qt counts counter-clockwise).
  painter.setPen(pen);
  painter.drawArc(arc, 0, static_cast<int>(-kSweepDegrees * 16));
}

}  // namespace qavro::ui
