/*
 * Wraps a child widget so that the wrapper asks for keyboard focus once, after its first show, and
 * offers key presses to a callback before QWidget handles them.
 */
#include "desktop_home/focus_on_show.h"

#include <QKeyEvent>
#include <QPointer>
#include <QVBoxLayout>

namespace qavro::home {

FocusOnShow::FocusOnShow(std::function<bool(QKeyEvent&)> keys, QWidget* child, QWidget* parent)
    : QWidget(parent), keys_(std::move(keys)) {
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) layout->addWidget(child);
}

void FocusOnShow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (asked_) return;
  asked_ = true;
  // Queued until the event loop runs again; by then the widget may be hidden or destroyed, hence
  // both checks.
  QMetaObject::invokeMethod(
      this,
      [self = QPointer<FocusOnShow>(this)] {
        if (self && self->isVisible()) self->setFocus(Qt::OtherFocusReason);
      },
      Qt::QueuedConnection);
}

void FocusOnShow::keyPressEvent(QKeyEvent* event) {
  if (keys_ && keys_(*event)) return event->accept();
  QWidget::keyPressEvent(event);
}

}  // namespace qavro::home
