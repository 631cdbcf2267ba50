#pragma once

// Two layout boxes of the table view.
//
// `HorizontalWindow` shows a child that may be wider than the window and
// shifts it left by a shared, observable offset: every row of a table holds
// one bound to the table's offset, so the rows scroll together without a new
// layout. The offset actually applied is clamped into [0, child width −
// window width] at every use, so any stored offset is tolerated. A change of
// the offset asks for a repaint, never a layout. `showOnScreen` scrolls the
// window (through `onShift`, which moves the shared offset) when a rectangle
// of the child lies outside it.
//
// `layoutEqualHeightRow` lays children side by side at their own widths and
// gives all of them the height of the tallest, so that table cells have equal
// backgrounds and borders.
//
// Coordinates are the window's local ones (top left at 0). User-interface
// thread only.

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <functional>
#include <optional>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_editor_ui/block_text.h"
#include "vardle_editor_ui/observable.h"

namespace vardle::editor {

class HorizontalWindow : public LayoutBox {
 public:
  using Offset = Observable<double>;

  // `offset` (not owned) must outlive the window or be replaced first;
  // `repaint` is called when the offset changes while attached.
  HorizontalWindow(Offset* offset, std::function<void(double)> onShift, std::function<void()> repaint);
  ~HorizontalWindow() override;

  void setOffset(Offset* offset);
  void attach();
  void detach();

  // The window's size for a child of `child` size (laid out at unbounded
  // width): the incoming maximum width (the child's when unbounded) and the
  // child's height, within the constraints. No child: the smallest size.
  QSizeF layout(std::optional<QSizeF> child, double minWidth, double maxWidth, double minHeight,
                double maxHeight);

  double maxShift() const;
  // The applied shift: the offset clamped into [0, maxShift].
  double shift() const;
  // Where the child is painted: (−shift, 0); clipping is needed when it is
  // not at the origin or the child is wider than the window.
  QPointF childPaintOffset() const { return QPointF(-shift(), 0); }
  bool needsClip() const;
  // The child's point under a local point, or none outside the window.
  std::optional<QPointF> childPoint(QPointF local) const;
  // Asks the owner to move the offset so that `rect` (child coordinates)
  // shows; returns the new offset when it asked.
  std::optional<double> showOnScreen(const QRectF& rect);

 private:
  Offset* offset_;
  std::function<void(double)> onShift_;
  std::function<void()> repaint_;
  std::optional<Offset::ListenerId> listener_;
  std::optional<QSizeF> child_;
};

struct EqualHeightChild {
  // Lays the child out at width 0..unbounded and the height range; its size.
  std::function<QSizeF(double minHeight, double maxHeight)> layout;
  // The size it would take, without laying it out.
  std::function<QSizeF(double maxHeight)> dryLayout;
  std::function<double(double height)> minIntrinsicWidth;
  std::function<double(double height)> maxIntrinsicWidth;
  std::function<double()> minIntrinsicHeight;  // at unbounded width
  std::function<double()> maxIntrinsicHeight;
};

struct EqualHeightLayout {
  std::vector<QPointF> offsets;
  QSizeF size;
};

EqualHeightLayout layoutEqualHeightRow(const std::vector<EqualHeightChild>& children, double minWidth,
                                       double maxWidth, double minHeight, double maxHeight);
QSizeF dryLayoutEqualHeightRow(const std::vector<EqualHeightChild>& children, double minWidth,
                               double maxWidth, double minHeight, double maxHeight);
// Sums of the children's widths; largest of their heights.
double equalHeightRowMinWidth(const std::vector<EqualHeightChild>& children, double height);
double equalHeightRowMaxWidth(const std::vector<EqualHeightChild>& children, double height);
double equalHeightRowMinHeight(const std::vector<EqualHeightChild>& children);
double equalHeightRowMaxHeight(const std::vector<EqualHeightChild>& children);

// Column geometry of a table shown in the editor.
//
// Widths come from each column's cells' "width" attribute (160 without one);
// a width being dragged overrides it and stays within 40..1200. Columns
// more than `kWindowMargin` beyond either edge of the visible part are not
// built (`windowFor`): the answer is the first and last column to build, or
// none when every column is built.
namespace table_layout {

inline constexpr double kDefaultColumnWidth = 160;
inline constexpr double kWindowMargin = 160;
inline constexpr double kHandleWidth = 8;

// The width of a cell's "width" attribute when it is a positive number,
// else the default.
double storedWidth(const Json& cellAttributes);
double clampWidth(double width);

struct Window {
  std::size_t first = 0;
  std::size_t last = 0;
  friend bool operator==(const Window&, const Window&) = default;
};
std::optional<Window> windowFor(const std::vector<double>& widths, double offset, double viewportWidth);
// Whether column `column` is built: no window, inside it, or pinned.
bool isBuilt(const std::optional<Window>& window, std::size_t column, const std::vector<std::size_t>& pinned);
// The offset after scrolling by dx: within [0, max(0, content − viewport)].
double scrolled(double offset, double dx, double contentWidth, double viewportWidth);
// Content width: the sum of the widths plus the two outer border lines.
double contentWidth(const std::vector<double>& widths);

}  // namespace table_layout

}  // namespace vardle::editor
