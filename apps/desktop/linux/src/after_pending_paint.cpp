#include "desktop_host/after_pending_paint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>

namespace qavro::host {

namespace {

QEvent::Type pendingPaintRunType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// Holds the task until its low-priority event arrives; a child of the owner.
class PaintThenTask final : public QObject {
 public:
  PaintThenTask(QObject* owner, std::function<void()> task) : QObject(owner), task_(std::move(task)) {}

 protected:
  bool event(QEvent* event) override {
    if (event->type() != pendingPaintRunType()) return QObject::event(event);
    const std::function<void()> task = std::move(task_);
    deleteLater();
    if (task) task();
    return true;
  }

 private:
  std::function<void()> task_;
};

}  // namespace

void afterPendingPaint(QObject* owner, std::function<void()> task) {
  auto* waiting = new PaintThenTask(owner, std::move(task));
  // Queued first, so that every paint the current work asks for is queued
  // before the task's own event.
  QMetaObject::invokeMethod(
      waiting,
      [waiting] {
        QCoreApplication::postEvent(waiting, new QEvent(pendingPaintRunType()), Qt::LowEventPriority);
      },
      Qt::QueuedConnection);
}

}  // namespace qavro::host
