/*
 * Shows a long list of rows while keeping widgets just for those that touch the viewport.
 * setEntries turns the row heights into running tops, the vertical scroll bar holds the offset,
 * and scrolling, resizing or new entries lead to relayout, which keeps, reuses, creates or retires
 * widgets. Widgets are stored by the delegate's key, so keys must differ between visible rows.
 */
#include "desktop_document_list/lazy_row_list.h"

#include <QApplication>
#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <set>

#include "desktop_structure/tree_interaction.h"

namespace qavro::document_list {

LazyRowList::LazyRowList(QWidget* parent) : QAbstractScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  verticalScrollBar()->setSingleStep(24);
  tops_.push_back(0);
}

void LazyRowList::setEntries(std::vector<double> extents, Delegate delegate) {
  extents_ = std::move(extents);
  delegate_ = std::move(delegate);
  // One element more than there are rows, the last being the total height. Heights 20, 30 and 10
  // give tops 0, 20, 50 and 60, so row 1 covers 20 up to but not including 50.
  tops_.assign(extents_.size() + 1, 0);
  for (std::size_t i = 0; i < extents_.size(); ++i)
    tops_[i + 1] = tops_[i] + extents_[i];
  // Setting the range can move the scroll value and start a relayout at once, so heights, delegate
  // and tops must already belong together here.
  updateRange();
  relayout();
}

std::optional<std::size_t> LazyRowList::indexAt(int viewportY) const {
  const double y = viewportY + offset();
  if (extents_.empty() || y < 0 || y >= contentHeight()) return std::nullopt;
  // Finds the first top beyond y; the row before it contains y. With tops 0, 20, 50 and 60, y = 20
  // finds 50 and gives row 1.
  auto upper = std::upper_bound(tops_.begin(), tops_.end(), y);
  return static_cast<std::size_t>(upper - tops_.begin()) - 1;
}

QWidget* LazyRowList::builtWidget(const QString& key) const {
  auto found = built_.find(key);
  return found == built_.end() ? nullptr : found->second.data();
}

int LazyRowList::offset() const { return verticalScrollBar()->value(); }

int LazyRowList::maxOffset() const { return verticalScrollBar()->maximum(); }

void LazyRowList::setOffset(int offset) {
  verticalScrollBar()->setValue(std::clamp(offset, 0, maxOffset()));
  // The scroll bar reports changed values only, so this also refreshes the rows when the offset
  // stays the same.
  relayout();
}

void LazyRowList::scrollToIndex(std::size_t index, bool centre) {
  if (index >= extents_.size()) return;
  const double target = document_structure::scrollOffsetFor(tops_[index], extents_[index], offset(),
                                                            viewport()->height(), maxOffset(), centre);
  setOffset(static_cast<int>(std::lround(target)));
}

void LazyRowList::updateRange() {
  // Rounded up so that a fraction of a pixel at the end can still be reached: a height of 60.4 in
  // a viewport of 40 allows offsets up to 21.
  const int height = static_cast<int>(std::ceil(contentHeight()));
  verticalScrollBar()->setRange(0, std::max(0, height - viewport()->height()));
  verticalScrollBar()->setPageStep(viewport()->height());
}

namespace {

bool holdsFocus(const QWidget* widget) {
  const QWidget* focus = QApplication::focusWidget();
  return focus && (focus == widget || widget->isAncestorOf(focus));
}

}  // namespace

void LazyRowList::relayout() {
  const int top = offset();
  const int bottom = top + viewport()->height();
  const int width = viewport()->width();
  std::vector<std::pair<std::size_t, QString>> visible;
  if (!extents_.empty() && delegate_.keyOf) {
    auto first = std::upper_bound(tops_.begin(), tops_.end(), static_cast<double>(top));
    // The row that contains the top edge, even if partly scrolled out. At offset 25 with tops 0,
    // 20, 50 and 60 this is row 1.
    std::size_t i = first == tops_.begin() ? 0 : static_cast<std::size_t>(first - tops_.begin()) - 1;
    for (; i < extents_.size() && tops_[i] < bottom; ++i)
      visible.emplace_back(i, delegate_.keyOf(i));
  }
  // Widgets of entries no longer in view, ready to take new entries.
  std::vector<QPointer<QWidget>> spare;
  if (delegate_.reuse) {
    std::set<QString> shown;
    for (const auto& [index, key] : visible)
      shown.insert(key);
    for (auto entry = built_.begin(); entry != built_.end();) {
      // A widget with the focus is not given to another entry, which would then receive the user's
      // typing; it is retired below instead.
      if (entry->second && !shown.contains(entry->first) && !holdsFocus(entry->second)) {
        spare.push_back(entry->second);
        entry = built_.erase(entry);
      } else {
        ++entry;
      }
    }
  }
  std::map<QString, QPointer<QWidget>> kept;
  for (const auto& [i, key] : visible) {
    QPointer<QWidget> widget;
    // An entry still in view keeps its widget and with it the focus. The update passes the index
    // because the entry may have moved.
    if (auto found = built_.find(key); found != built_.end() && found->second) {
      widget = found->second;
      built_.erase(found);
      delegate_.update(widget, i);
    } else if (!spare.empty()) {
      widget = spare.back();
      spare.pop_back();
      widget->setObjectName(key);
      delegate_.update(widget, i);
    } else {
      widget = delegate_.create(i, viewport());
      widget->setObjectName(key);
    }
    widget->setGeometry(0, static_cast<int>(std::lround(tops_[i])) - top, width,
                        static_cast<int>(std::lround(extents_[i])));
    widget->show();
    kept.emplace(key, widget);
  }
  // Entries out of view go; a widget may be the one handling the current
  // event, so it is deleted later.
  for (auto& [key, widget] : built_)
    spare.push_back(widget);
  for (QPointer<QWidget>& widget : spare) {
    if (!widget) continue;
    widget->hide();
    // Clearing the name keeps a lookup by object name from finding a widget that is about to be
    // deleted.
    widget->setObjectName(QString());
    widget->deleteLater();
  }
  built_ = std::move(kept);
}

void LazyRowList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateRange();
  relayout();
}

// The deltas are not needed, since relayout places the rows from the current offset.
void LazyRowList::scrollContentsBy(int, int) { relayout(); }

}  // namespace qavro::document_list
