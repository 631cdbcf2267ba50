#include "vardle_editor_ui/table_view.h"

#include <algorithm>
#include <cmath>

namespace vardle::editor {

namespace {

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
  if (wasAttached) detach();
  offset_ = offset;
  if (wasAttached) attach();
  if (repaint_) repaint_();
}

void HorizontalWindow::attach() {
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
  if (child) own = QSizeF(std::isfinite(maxWidth) ? maxWidth : child->width(), child->height());
  setSize(constrain(own, minWidth, maxWidth, minHeight, maxHeight));
  return size();
}

double HorizontalWindow::maxShift() const {
  return child_ ? std::max(0.0, child_->width() - size().width()) : 0.0;
}

double HorizontalWindow::shift() const {
  return std::clamp(offset_ != nullptr ? offset_->value() : 0.0, 0.0, maxShift());
}

bool HorizontalWindow::needsClip() const {
  return child_ && (child_->width() > size().width() || shift() != 0);
}

std::optional<QPointF> HorizontalWindow::childPoint(QPointF local) const {
  if (!containsLocal(local)) return std::nullopt;
  return QPointF(local.x() + shift(), local.y());
}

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
    if (sizes[i].height() != height) sizes[i] = children[i].layout(height, height);
    out.offsets.emplace_back(x, 0);
    x += sizes[i].width();
  }
  out.size = constrain(QSizeF(x, height), minWidth, maxWidth, minHeight, maxHeight);
  return out;
}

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
