#pragma once

// PanelResizer: the thin vertical handle between two panels. It changes a
// panel's width by dragging (every new width while dragging through
// widthChanged, the last one at the end through widthCommitted), by the
// arrow keys (16 px, 64 px with Shift; each step reports both signals) and by
// the accessibility increase and decrease actions (16 px), always within
// [minimum, maximum]. Reversed: the panel lies right of the handle, so moving
// the handle right makes it narrower; steps still mean panel width.
//
// Look: a strip 9 px wide with the column-resize cursor and a centred line,
// 3 px in the accent while focused or dragged, else 1 px in the line colour.
// The owner keeps the width and sets it again (setPanelWidth). UI thread only.
//
// KeepTallest: a wrapper whose height never shrinks below the tallest height
// it has had (within its own limits), so that a panel whose content gets
// shorter does not jump.

#include <QColor>
#include <QWidget>
#include <optional>

namespace qavro::ui {

class PanelResizer final : public QWidget {
  Q_OBJECT
  Q_PROPERTY(double panelWidth READ panelWidth WRITE setPanelWidth)
 public:
  static constexpr int kWidth = 9;
  static constexpr double kStep = 16;
  static constexpr double kShiftStep = 64;

  struct Options {
    double width = 0;
    double minimum = 0;
    double maximum = 0;
    QString label{};
    bool reversed = false;
    // Invalid: the line token.
    QColor lineColor{};
  };
  explicit PanelResizer(Options options, QWidget* parent = nullptr);

  double panelWidth() const { return options_.width; }
  void setPanelWidth(double width);
  double clamp(double value) const;
  // One step of `step` px in the handle's direction (reversed-aware);
  // reports a changed width through both signals.
  void move(double step);
  // The accessibility value: the width rounded, as text; and the widths the
  // increase and decrease actions would give.
  QString valueText() const;
  QString increasedValueText() const;
  QString decreasedValueText() const;
  void increase() { move(options_.reversed ? -kStep : kStep); }
  void decrease() { move(options_.reversed ? kStep : -kStep); }
  bool active() const { return hasFocus() || dragOffset_.has_value(); }

  QSize sizeHint() const override { return {kWidth, 40}; }

 Q_SIGNALS:
  void widthChanged(double width);
  void widthCommitted(double width);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  Options options_;
  std::optional<double> dragOffset_;
  double dragStartX_ = 0;
  double startWidth_ = 0;
  double lastWidth_ = 0;
};

class KeepTallest final : public QWidget {
  Q_OBJECT
 public:
  // Takes ownership of `child`. Heights stay within [minimumHeight,
  // maximumHeight] of the extra limits.
  KeepTallest(QWidget* child, int extraMinimum, int extraMaximum, QWidget* parent = nullptr);

  // The height for a child that wants `childHeight`: raised to the tallest
  // so far, then held inside [minimum, maximum].
  static int heightFor(int childHeight, int tallest, int minimum, int maximum);

  void setExtra(int minimum, int maximum);
  int tallest() const { return tallest_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QWidget* child_;
  int minimum_;
  int maximum_;
  int tallest_ = 0;
};

}  // namespace qavro::ui
