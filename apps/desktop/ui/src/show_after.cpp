/*
 * Keeps a child widget hidden and sized to nothing until a delay, counted from the first show
 * event, has run out; a zero delay reveals it at once. Both size hints depend on shown_, so
 * layouts reserve no space before reveal().
 */
#include "desktop_ui/show_after.h"

namespace qavro::ui {

ShowAfter::ShowAfter(std::chrono::milliseconds delay, QWidget* child, QWidget* parent)
    : QWidget(parent), delay_(delay), child_(child), shown_(delay.count() == 0) {
  child_->setParent(this);
  child_->setVisible(shown_);
}

ShowAfter::~ShowAfter() {
  if (timer_ != 0) timeSource().cancel(timer_);
}

void ShowAfter::setDelay(std::chrono::milliseconds delay) {
  delay_ = delay;
  if (delay.count() == 0 && !shown_) {
    if (timer_ != 0) timeSource().cancel(timer_);
    timer_ = 0;
    reveal();
  }
}

void ShowAfter::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A pending timer keeps running while the widget is hidden, so showing it again does not restart
  // the delay.
  if (shown_ || timer_ != 0) return;
  timer_ = timeSource().startSingleShot(delay_, [this] {
    timer_ = 0;
    reveal();
  });
}

void ShowAfter::reveal() {
  shown_ = true;
  child_->setGeometry(rect());
  child_->show();
  updateGeometry();
}

QSize ShowAfter::sizeHint() const { return shown_ ? child_->sizeHint() : QSize(0, 0); }

QSize ShowAfter::minimumSizeHint() const { return shown_ ? child_->minimumSizeHint() : QSize(0, 0); }

void ShowAfter::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  child_->setGeometry(rect());
}

}  // namespace qavro::ui
