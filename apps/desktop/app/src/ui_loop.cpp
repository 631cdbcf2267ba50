#include "desktop_app/ui_loop.h"

#include <QMetaObject>
#include <QObject>
#include <mutex>

namespace qavro::app {

// The object the queued calls go to; cleared under the lock before it is
// destroyed, so a post racing with the end finds nothing to wake.
struct UiLoop::Target {
  std::mutex mutex;
  std::unique_ptr<QObject> anchor = std::make_unique<QObject>();
};

UiLoop::UiLoop() : target_(std::make_shared<Target>()), loop_(std::make_shared<vardle::worker::EventLoop>()) {
  std::weak_ptr<vardle::worker::EventLoop> weak = loop_;
  loop_->setWorkNotifier([target = target_, weak] {
    std::lock_guard lock(target->mutex);
    if (!target->anchor) return;
    QMetaObject::invokeMethod(
        target->anchor.get(),
        [weak] {
          if (auto loop = weak.lock()) loop->runUntilIdle();
        },
        Qt::QueuedConnection);
  });
}

UiLoop::~UiLoop() {
  loop_->close();
  std::unique_ptr<QObject> anchor;
  {
    std::lock_guard lock(target_->mutex);
    anchor = std::move(target_->anchor);
  }
  anchor.reset();
}

}  // namespace qavro::app
