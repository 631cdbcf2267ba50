/*
 * Lays out graph labels as single lines cut to a maximum width and keeps the results for reuse
 * across repaints. The cache is a list ordered by last use plus an index from key to list
 * position, and the two have to change together. The key holds the caller's text and the width but
 * no style, so useStyle has to run before get for a change of styles to empty the cache.
 */
#include "desktop_graph_views/graph_label_cache.h"

#include <QFontMetricsF>
#include <QTextOption>
#include <algorithm>

namespace qavro::graphview {

LabelStyle LabelStyle::withWeight(int value) const {
  LabelStyle style = *this;
  style.weight = value;
  return style;
}

LabelStyle LabelStyle::withSize(double value) const {
  LabelStyle style = *this;
  style.pointSize = value;
  return style;
}

LabelStyle LabelStyle::withColor(const QColor& value) const {
  LabelStyle style = *this;
  style.color = value;
  return style;
}

LaidOutText layOutLabel(const QString& text, const LabelStyle& style, double maxWidth) {
  LaidOutText label;
  label.font = QFont(style.family);
  label.font.setPointSizeF(style.pointSize);
  label.font.setWeight(QFont::Weight(style.weight));
  label.color = style.color;
  const QFontMetricsF metrics(label.font);
  // One line: line breaks and tabs of the text become spaces.
  QString line = text;
  for (QChar& c : line)
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t') ||
        c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
      c = QLatin1Char(' ');
  label.text =
      metrics.horizontalAdvance(line) <= maxWidth ? line : metrics.elidedText(line, Qt::ElideRight, maxWidth);
  // The real extent, which may be far below maxWidth, so callers can centre on it; the minimum
  // caps an elided text whose metrics come out slightly too wide.
  label.width = std::min(maxWidth, metrics.horizontalAdvance(label.text));
  label.height = metrics.height() * style.lineHeight;
  label.prepared = QStaticText(label.text);
  label.prepared.setTextFormat(Qt::PlainText);
  label.prepared.setTextOption(QTextOption(Qt::AlignLeft));
  label.prepared.setTextWidth(-1);
  label.prepared.prepare(QTransform(), label.font);
  return label;
}

bool overlapsPlaced(const QRectF& box, const std::vector<QRectF>& placed) {
  return std::any_of(placed.begin(), placed.end(), [&](const QRectF& other) {
    return box.left() < other.right() && other.left() < box.right() && box.top() < other.bottom() &&
           other.top() < box.bottom();
  });
}

void GraphLabelCache::useStyle(const std::vector<LabelStyle>& styles) {
  if (styleKey_ && *styleKey_ == styles) return;
  clear();
  styleKey_ = styles;
}

namespace {
QString cacheKeyOf(const QString& key, double maxWidth) {
  return key + QLatin1Char('\x1f') + QString::number(maxWidth);
}
}  // namespace

// text and style() are used only on a miss, so whatever changes the look must be part of key. The
// returned reference points into a list entry and holds until that entry is evicted or the cache
// is cleared.
const LaidOutText& GraphLabelCache::get(const QString& key, const QString& text,
                                        const std::function<LabelStyle()>& style, double maxWidth) {
  const QString full = cacheKeyOf(key, maxWidth);
  if (const auto found = index_.find(full); found != index_.end()) {
    entries_.splice(entries_.end(), entries_, found->second);
    return found->second->label;
  }
  entries_.push_back(Entry{full, layOutLabel(text, style(), maxWidth)});
  ++layouts_;
  index_[full] = std::prev(entries_.end());
  // The front entry has gone unused longest. Its index key is erased first because the string
  // lives in the entry.
  if (entries_.size() > kCapacity) {
    index_.erase(entries_.front().key);
    entries_.pop_front();
  }
  return entries_.back().label;
}

void GraphLabelCache::clear() {
  index_.clear();
  entries_.clear();
}

bool GraphLabelCache::contains(const QString& key, double maxWidth) const {
  return index_.contains(cacheKeyOf(key, maxWidth));
}

}  // namespace qavro::graphview
