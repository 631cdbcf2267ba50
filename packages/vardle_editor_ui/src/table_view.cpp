/*
 * Works out the horizontal geometry of a scrolling table. HorizontalWindow shows a child through a
 * viewport shifted by an offset object it does not own, and its layout() must run first, because
 * the shift limits come from the child and viewport sizes stored there. The equal-height row
 * functions place cells side by side at one common height and answer the matching size queries.
 * The table_layout functions are stateless: from column widths and a scroll offset they pick the
 * range of columns to build, which isBuilt() then tests.
 */
#include "vardle_editor_ui/table_view.h"

#include <algorithm>
#include <cmath>

#include "vardle_editor_core/table_commands.h"

namespace vardle::editor {

namespace {

// Each maximum is raised to its minimum first, since std::clamp is undefined when the lower bound
// exceeds the upper.
QSizeF constrain(QSizeF size, double minWidth, double maxWidth, double minHeight, double maxHeight) {
  return {std::clamp(size.width(), minWidth, std::max(minWidth, maxWidth)),
          std::clamp(size.height(), minHeight, std::max(minHeight, maxHeight))};
}

}  // namespace

HorizontalWindow::HorizontalWindow(Offset* offset, std::function<void(double)> onShift,
                                   std::function<void()> repaint)
    : offset_(offset), onShift_(std::move(onShift)), repaint_(std::move(repaint)) {}

HorizontalWindow::~HorizontalWindow() { detach(); }

void HorizontalWindow::setOffset(Offset* offset) {
  if (offset == offset_) return;
  const bool wasAttached = attached_;
  // Must happen before offset_ changes: the listener id is only valid on the object that issued
  // it.
  if (wasAttached) detach();
  offset_ = offset;
  if (wasAttached) attach();
  if (repaint_) repaint_();
}

void HorizontalWindow::attach() {
  // Set even when offset_ is null, so that a later setOffset() knows to subscribe.
  attached_ = true;
  if (offset_ != nullptr && !listener_)
    listener_ = offset_->addListener([this] {
      if (repaint_) repaint_();
    });
}

void HorizontalWindow::detach() {
  if (listener_ && offset_ != nullptr) offset_->removeListener(*listener_);
  listener_.reset();
  attached_ = false;
}

QSizeF HorizontalWindow::layout(std::optional<QSizeF> child, double minWidth, double maxWidth,
                                double minHeight, double maxHeight) {
  child_ = child;
  QSizeF own(minWidth, minHeight);
  // Fills a finite width; with an unbounded one it takes the child's width, which leaves nothing
  // to scroll.
  if (child) own = QSizeF(std::isfinite(maxWidth) ? maxWidth : child->width(), child->height());
  setSize(constrain(own, minWidth, maxWidth, minHeight, maxHeight));
  return size();
}

double HorizontalWindow::maxShift() const {
  return child_ ? std::max(0.0, child_->width() - size().width()) : 0.0;
}

double HorizontalWindow::shift() const {
  // Clamped on reading, and the offset object is left as it is. With a child of 500 in a window of
  // 300, an offset of 350 reads as 200.
  return std::clamp(offset_ != nullptr ? offset_->value() : 0.0, 0.0, maxShift());
}

bool HorizontalWindow::needsClip() const {
  return child_ && (child_->width() > size().width() || shift() != 0);
}

std::optional<QPointF> HorizontalWindow::childPoint(QPointF local) const {
  if (!containsLocal(local)) return std::nullopt;
  return QPointF(local.x() + shift(), local.y());
}

// Returns the new shift, or nullopt if no move is needed. It reports the shift through onShift_
// and does not write offset_ itself.
std::optional<double> HorizontalWindow::showOnScreen(const QRectF& rect) {
  if (!child_ || !hasSize()) return std::nullopt;
  const double current = shift();
  const double width = size().width();
  double next = current;
  if (current > rect.left())
    next = rect.left();
  else if (rect.right() > current + width)
    next = std::min(rect.left(), rect.right() - width);
  next = std::clamp(next, 0.0, maxShift());
  if (next == current) return std::nullopt;
  if (onShift_) onShift_(next);
  return next;
}

EqualHeightLayout layoutEqualHeightRow(const std::vector<EqualHeightChild>& children, double minWidth,
                                       double maxWidth, double minHeight, double maxHeight) {
  double height = minHeight;
  std::vector<QSizeF> sizes;
  sizes.reserve(children.size());
  for (const EqualHeightChild& child : children) {
    sizes.push_back(child.layout(0, maxHeight));
    height = std::max(height, sizes.back().height());
  }
  if (!std::isfinite(height)) height = 0;
  EqualHeightLayout out;
  double x = 0;
  for (std::size_t i = 0; i < children.size(); ++i) {
    // Second pass: with heights 20 and 35, the first child is laid out again at exactly 35. Its
    // width may change, so x advances only afterwards.
    if (sizes[i].height() != height) sizes[i] = children[i].layout(height, height);
    out.offsets.emplace_back(x, 0);
    x += sizes[i].width();
  }
  out.size = constrain(QSizeF(x, height), minWidth, maxWidth, minHeight, maxHeight);
  return out;
}

// Measures in a single pass through dryLayout(), without stretching children; minHeight enters
// only through constrain().
QSizeF dryLayoutEqualHeightRow(const std::vector<EqualHeightChild>& children, double minWidth,
                               double maxWidth, double minHeight, double maxHeight) {
  double width = 0;
  double height = 0;
  for (const EqualHeightChild& child : children) {
    const QSizeF size = child.dryLayout(maxHeight);
    width += size.width();
    height = std::max(height, size.height());
  }
  return constrain(QSizeF(width, height), minWidth, maxWidth, minHeight, maxHeight);
}

double equalHeightRowMinWidth(const std::vector<EqualHeightChild>& children, double height) {
  double sum = 0;
  for (const EqualHeightChild& child : children)
    sum += child.minIntrinsicWidth(height);
  return sum;
}

double equalHeightRowMaxWidth(const std::vector<EqualHeightChild>& children, double height) {
  double sum = 0;
  for (const EqualHeightChild& child : children)
    sum += child.maxIntrinsicWidth(height);
  return sum;
}

double equalHeightRowMinHeight(const std::vector<EqualHeightChild>& children) {
  double most = 0;
  for (const EqualHeightChild& child : children)
    most = std::max(most, child.minIntrinsicHeight());
  return most;
}

double equalHeightRowMaxHeight(const std::vector<EqualHeightChild>& children) {
  double most = 0;
  for (const EqualHeightChild& child : children)
    most = std::max(most, child.maxIntrinsicHeight());
  return most;
}

}  // namespace vardle::editor

namespace vardle::editor::table_layout {

double storedWidth(const Json& cellAttributes) {
  if (!cellAttributes.isObject()) return kDefaultColumnWidth;
  const Json* width = cellAttributes.find("width");
  // Written as !(x > 0) so that NaN falls back to the default along with zero and negatives.
  if (width == nullptr || !width->isNumber() || !(width->asNumber() > 0)) return kDefaultColumnWidth;
  return width->asNumber();
}

double clampWidth(double width) { return std::clamp(width, kMinColumnWidth, kMaxColumnWidth); }

// Returns the inclusive range of columns near the viewport. nullopt means no restriction:
// isBuilt() then accepts every column.
std::optional<Window> windowFor(const std::vector<double>& widths, double offset, double viewportWidth) {
  if (widths.empty()) return std::nullopt;
  const std::size_t lastColumn = widths.size() - 1;
  std::optional<std::size_t> first;
  std::size_t last = lastColumn;
  double left = 0;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (left >= offset + viewportWidth + kWindowMargin) {
      last = i == 0 ? 0 : i - 1;
      break;
    }
    if (!first && left + widths[i] > offset - kWindowMargin) first = i;
    left += widths[i];
  }
  // When scrolled past all columns, the last one still forms a window.
  const std::size_t from = first.value_or(lastColumn);
  last = std::max(last, from);
  if (from == 0 && last == lastColumn) return std::nullopt;
  return Window{from, last};
}

bool isBuilt(const std::optional<Window>& window, std::size_t column,
             const std::vector<std::size_t>& pinned) {
  // Pinned columns count as built even outside the window.
  if (!window || (window->first <= column && column <= window->last)) return true;
  return std::find(pinned.begin(), pinned.end(), column) != pinned.end();
}

double scrolled(double offset, double dx, double contentWidth, double viewportWidth) {
  // The inner max keeps the range valid when the content is narrower than the viewport; the result
  // is then 0.
  return std::clamp(offset + dx, 0.0, std::max(0.0, contentWidth - viewportWidth));
}

double contentWidth(const std::vector<double>& widths) {
  // Starts at 2, so three columns of 100 give 302 and no columns give 2.
  double sum = 2;
  for (double width : widths)
    sum += width;
  return sum;
}

}  // namespace vardle::editor::table_layout
