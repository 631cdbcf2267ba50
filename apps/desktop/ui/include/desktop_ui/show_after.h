#pragma once

// ShowAfter withholds its child until a delay has passed since it was first
// shown, so that short operations never flash an indicator (progress bars
// 300 ms, the toolbar's busy indicators 2 s). Until then it takes no space.
// A zero delay shows the child at once; setting a zero delay while waiting
// cancels the wait; another non-zero delay does not restart it. Once shown
// the child stays. The wait is a timer of the kit's TimeSource, cancelled
// when the element goes away. UI thread only.

#include <QWidget>
#include <chrono>

#include "desktop_ui/time_source.h"

namespace qavro::ui {

class ShowAfter final : public QWidget {
  Q_OBJECT
 public:
  // Takes ownership of `child`.
  ShowAfter(std::chrono::milliseconds delay, QWidget* child, QWidget* parent = nullptr);
  ~ShowAfter() override;

  void setDelay(std::chrono::milliseconds delay);
  bool childShown() const { return shown_; }
  bool waiting() const { return timer_ != 0; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void reveal();

  std::chrono::milliseconds delay_;
  QWidget* child_;
  bool shown_;
  TimerId timer_ = 0;
};

}  // namespace qavro::ui
