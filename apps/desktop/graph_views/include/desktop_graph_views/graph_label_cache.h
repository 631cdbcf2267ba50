#pragma once

// Laid-out one-line labels of the graph canvases, least recently used
// dropped beyond 900 entries. A label is looked up by the caller's key (which
// names everything besides the style that changes its layout) together with
// its maximum width; `useStyle` with a style other than the last one empties
// the cache, so a theme or text-size change never draws a stale label.
// UI thread only.

#include <QColor>
#include <QRectF>
#include <QString>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "desktop_graph_views/paint_sink.h"

namespace qavro::graphview {

// A text style of the labels.
struct LabelStyle {
  QString family;
  double pointSize = 11.5;
  int weight = 400;
  QColor color;
  double lineHeight = 1.2;

  LabelStyle withWeight(int value) const;
  LabelStyle withSize(double value) const;
  LabelStyle withColor(const QColor& value) const;
  friend bool operator==(const LabelStyle&, const LabelStyle&) = default;
};

class GraphLabelCache {
 public:
  static constexpr std::size_t kCapacity = 900;

  // Empties the cache when `styles` differ from the last call's.
  void useStyle(const std::vector<LabelStyle>& styles);
  // The label of `key`: the cached one (now most recently used) or `text`
  // laid out in `style()` on one line of at most `maxWidth`, cut with "…".
  const LaidOutText& get(const QString& key, const QString& text, const std::function<LabelStyle()>& style,
                         double maxWidth);
  void clear();
  std::size_t size() const { return entries_.size(); }
  bool contains(const QString& key, double maxWidth) const;
  // Layouts made since the cache was built (hits make none).
  std::size_t layouts() const { return layouts_; }

 private:
  struct Entry {
    QString key;
    LaidOutText label;
  };
  std::list<Entry> entries_;  // least recently used first
  std::unordered_map<QString, std::list<Entry>::iterator> index_;
  std::optional<std::vector<LabelStyle>> styleKey_;
  std::size_t layouts_ = 0;
};

// Whether a label box overlaps one of `placed` (boxes that only touch do not).
bool overlapsPlaced(const QRectF& box, const std::vector<QRectF>& placed);

// Lays `text` out in `style` on one line of at most `maxWidth`.
LaidOutText layOutLabel(const QString& text, const LabelStyle& style, double maxWidth);

}  // namespace qavro::graphview
