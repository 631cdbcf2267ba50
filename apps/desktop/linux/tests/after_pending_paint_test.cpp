/*
 * These tests pin down when a task handed to afterPendingPaint() runs: once, behind work already
 * queued and behind a paint that is pending or requested in the same turn. A widget, a queued call
 * and the task each append a word to one shared list, and the list is compared whole, so both
 * order and repetition count. A second test destroys the owner before any event is handled and
 * expects the task never to run.
 */
#include "desktop_host/after_pending_paint.h"

#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "desktop_ui_testing/harness.h"

namespace qavro::host {
namespace {

// A widget that notes its paints in the order of what else ran.
class PaintNoting final : public QWidget {
 public:
  explicit PaintNoting(std::vector<std::string>& order) : order_(order) {}

 protected:
  void paintEvent(QPaintEvent*) override { order_.push_back("paint"); }

 private:
  std::vector<std::string>& order_;
};

// Handles events until `done` holds (at most two seconds).
template <typename Done>
void handleEventsUntil(Done done) {
  // A condition that is always false runs all 200 rounds, which the tests use to let late events
  // come in.
  for (int round = 0; round < 200 && !done(); ++round)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(AfterPendingPaint, RunsOnceAfterThePaintsTheCurrentWorkAskedForAndWorkQueuedBeforeIt) {
  struct Case {
    const char* name;
    bool paintPending;
    bool paintAskedAfter;
    bool workQueued;
    std::vector<std::string> order;
  };
  for (const Case& check : std::vector<Case>{
           {"a paint and queued work wait", true, false, true, {"queued", "paint", "task"}},
           {"only a paint waits", true, false, false, {"paint", "task"}},
           {"the same work asks for the paint after it", false, true, false, {"paint", "task"}},
           {"nothing waits", false, false, false, {"task"}},
       }) {
    std::vector<std::string> order;
    PaintNoting window(order);
    window.resize(240, 120);
    window.show();
    // Showing the window causes paints of its own. They are waited for and cleared, so that the
    // list holds only what the case triggers.
    handleEventsUntil([&] { return !order.empty(); });
    handleEventsUntil([] { return false; });
    order.clear();
    if (check.paintPending) window.update();
    if (check.workQueued)
      QMetaObject::invokeMethod(
          &window, [&order] { order.push_back("queued"); }, Qt::QueuedConnection);
    afterPendingPaint(&window, [&order] { order.push_back("task"); });
    // This request comes after the task was registered, yet the paint is still expected first.
    if (check.paintAskedAfter) window.update();
    handleEventsUntil([&] { return !order.empty() && order.back() == "task"; });
    // Handling goes on after the task has run, so a second run or a stray paint would add an entry
    // and fail the comparison.
    handleEventsUntil([] { return false; });
    EXPECT_EQ(order, check.order) << check.name;
  }
}

TEST(AfterPendingPaint, IsDroppedUnrunWhenItsOwnerGoesFirst) {
  bool ran = false;
  auto owner = std::make_unique<QObject>();
  afterPendingPaint(owner.get(), [&ran] { ran = true; });
  // No events have been handled since the task was registered, so it is still waiting when its
  // owner is destroyed.
  owner.reset();
  handleEventsUntil([] { return false; });
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace qavro::host
