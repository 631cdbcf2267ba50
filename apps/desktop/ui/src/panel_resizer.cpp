/*
 * Provides a separator that changes a panel's width by mouse or arrow keys, and a container that
 * remembers its greatest height. The separator reports new widths through widthChanged during a
 * drag and widthCommitted at its end, while a key step emits both. It leaves its own stored width
 * alone until setPanelWidth is called, so the receiver has to hand the width back. KeepTallest
 * feeds the height it was given into its next size hint.
 */
#include "desktop_ui/panel_resizer.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "accessibility.h"
#include "desktop_ui/tokens.h"

namespace qavro::ui {
namespace {

QString rounded(double value) { return QString::number(static_cast<long long>(std::lround(value))); }

}  // namespace

PanelResizer::PanelResizer(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options)) {
  setFixedWidth(kWidth);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  setCursor(Qt::SplitHCursor);
  setFocusPolicy(Qt::TabFocus);
  accessibility::mark(this, QAccessible::Slider);
  setAccessibleName(options_.label);
  setAccessibleDescription(valueText());
}

void PanelResizer::setPanelWidth(double width) {
  options_.width = width;
  setAccessibleDescription(valueText());
}

// The minimum must not exceed the maximum, as std::clamp requires.
double PanelResizer::clamp(double value) const {
  return std::clamp(value, options_.minimum, options_.maximum);
}

// `step` is positive to the right. In a reversed resizer a step to the right narrows the panel. At
// a limit the width does not change and nothing is emitted.
void PanelResizer::move(double step) {
  const double candidate = clamp(options_.reversed ? options_.width - step : options_.width + step);
  if (candidate == options_.width) return;
  Q_EMIT widthChanged(candidate);
  Q_EMIT widthCommitted(candidate);
}

QString PanelResizer::valueText() const { return rounded(options_.width); }
QString PanelResizer::increasedValueText() const { return rounded(clamp(options_.width + kStep)); }
QString PanelResizer::decreasedValueText() const { return rounded(clamp(options_.width - kStep)); }

void PanelResizer::keyPressEvent(QKeyEvent* event) {
  const double step = (event->modifiers() & Qt::ShiftModifier) ? kShiftStep : kStep;
  if (event->key() == Qt::Key_Left) {
    move(-step);
  } else if (event->key() == Qt::Key_Right) {
    move(step);
  } else {
    event->ignore();
  }
}

void PanelResizer::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The optional holds a value for as long as a drag lasts, so 0 means a drag that has not moved
  // yet.
  dragOffset_ = 0;
  // Global coordinates, because the widget itself can move as the panel changes size.
  dragStartX_ = event->globalPosition().x();
  startWidth_ = lastWidth_ = options_.width;
  update();
}

void PanelResizer::mouseMoveEvent(QMouseEvent* event) {
  if (!dragOffset_) return;
  // Measured from the start of the drag, so going past a limit has to be undone first. With a
  // start of 390 and a maximum of 400, 30 to the right gives 400, 15 still gives 400, and 5 gives
  // 395.
  dragOffset_ = event->globalPosition().x() - dragStartX_;
  const double candidate = clamp(options_.reversed ? startWidth_ - *dragOffset_ : startWidth_ + *dragOffset_);
  if (candidate == lastWidth_) return;
  lastWidth_ = candidate;
  Q_EMIT widthChanged(candidate);
}

void PanelResizer::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !dragOffset_) return;
  dragOffset_.reset();
  update();
  // A click without movement commits the starting width.
  Q_EMIT widthCommitted(lastWidth_);
}

void PanelResizer::focusInEvent(QFocusEvent* event) {
  update();
  QWidget::focusInEvent(event);
}

void PanelResizer::focusOutEvent(QFocusEvent* event) {
  update();
  QWidget::focusOutEvent(event);
}

void PanelResizer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const MTokens tokens = MTokens::of(this);
  const bool lit = active();
  const double lineWidth = lit ? 3 : 1;
  const QColor color = lit                            ? tokens.accent()
                       : options_.lineColor.isValid() ? options_.lineColor
                                                      : tokens.line();
  painter.fillRect(QRectF((width() - lineWidth) / 2, 0, lineWidth, height()), color);
}

KeepTallest::KeepTallest(QWidget* child, int extraMinimum, int extraMaximum, QWidget* parent)
    : QWidget(parent), child_(child), minimum_(extraMinimum), maximum_(extraMaximum) {
  child_->setParent(this);
}

// The minimum wins over a smaller maximum, which also keeps the bounds in order for std::clamp. A
// child of 100, a tallest of 140 and limits of 50 and 120 give 120.
int KeepTallest::heightFor(int childHeight, int tallest, int minimum, int maximum) {
  return std::clamp(std::max(childHeight, tallest), minimum, std::max(minimum, maximum));
}

void KeepTallest::setExtra(int minimum, int maximum) {
  if (minimum == minimum_ && maximum == maximum_) return;
  minimum_ = minimum;
  maximum_ = maximum;
  updateGeometry();
}

QSize KeepTallest::sizeHint() const {
  const QSize child = child_->sizeHint().expandedTo(child_->minimumSize());
  return {child.width(), heightFor(child.height(), tallest_, minimum_, maximum_)};
}

void KeepTallest::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  child_->setGeometry(rect());
  // The value grows and does not shrink, so the hint holds its height when the child gets smaller.
  tallest_ = std::max(tallest_, height());
}

bool KeepTallest::event(QEvent* event) {
  // The child's wishes change with its content.
  if (event->type() == QEvent::LayoutRequest) updateGeometry();
  return QWidget::event(event);
}

}  // namespace qavro::ui
