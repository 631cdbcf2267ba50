/*
 * Lays items out in wrapping rows, each set against the right or the left edge depending on rows_.
 * The arithmetic sits in arrange, which setGeometry runs with apply set; with apply false it only
 * measures. The layout owns its items until takeAt hands one out.
 */
#include "desktop_ui/end_flow_layout.h"

#include <QWidget>

namespace qavro::ui {

EndFlowLayout::~EndFlowLayout() {
  for (QLayoutItem* item : items_)
    delete item;
}

QLayoutItem* EndFlowLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

// Ownership passes to the caller. Later items move down one index, so a loop that empties the
// layout keeps taking index 0.
QLayoutItem* EndFlowLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[static_cast<std::size_t>(index)];
  items_.erase(items_.begin() + index);
  return item;
}

void EndFlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

// The hint is one unwrapped row: widths 30 and 20 with a gap of 8 give 58.
QSize EndFlowLayout::sizeHint() const {
  int width = 0;
  int height = 0;
  for (QLayoutItem* item : items_) {
    const QSize hint = item->sizeHint();
    width += hint.width() + (width > 0 ? hGap_ : 0);
    height = std::max(height, hint.height());
  }
  return {width, height};
}

QSize EndFlowLayout::minimumSize() const {
  QSize size;
  for (QLayoutItem* item : items_)
    size = size.expandedTo(item->minimumSize());
  return size;
}

int EndFlowLayout::arrange(const QRect& rect, bool apply) const {
  // Rows are filled left to right in item order, then shifted to the end.
  std::vector<std::vector<QLayoutItem*>> rows(1);
  int used = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const int w = item->sizeHint().width();
    // An empty row takes its item at any width, so an item wider than rect gets a row instead of
    // wrapping again.
    if (!rows.back().empty() && used + hGap_ + w > rect.width()) {
      rows.emplace_back();
      used = 0;
    }
    used += (rows.back().empty() ? 0 : hGap_) + w;
    rows.back().push_back(item);
  }
  int y = rect.top();
  for (const auto& row : rows) {
    if (row.empty()) continue;
    int rowWidth = 0;
    int rowHeight = 0;
    for (QLayoutItem* item : row) {
      rowWidth += item->sizeHint().width() + (rowWidth > 0 ? hGap_ : 0);
      rowHeight = std::max(rowHeight, item->sizeHint().height());
    }
    // QRect::right() is left + width - 1, hence the + 1: in a rect from 0 that is 100 wide, a 30
    // px row starts at 70.
    int x = rows_ == Rows::atStart ? rect.left() : rect.right() + 1 - rowWidth;
    for (QLayoutItem* item : row) {
      const QSize hint = item->sizeHint();
      if (apply) item->setGeometry(QRect(QPoint(std::max(rect.left(), x), y), hint));
      x += hint.width() + hGap_;
    }
    y += rowHeight + vGap_;
  }
  // Each row added a gap below itself, so the last gap comes off: two 20 px rows with a gap of 4
  // reach 48 and return 44.
  return y - rect.top() - (y > rect.top() ? vGap_ : 0);
}

}  // namespace qavro::ui
