#pragma once

// Draws the live network: links and dots as prepared batches (one call per
// batch), the highlighted node's links, neighbours and itself on top, icons
// on nodes of at least 6 screen pixels, the focus ring and up to 160 labels
// in screen space. An empty network draws nothing. Borrows the view, icons
// and label cache. UI thread only.

#include <QSizeF>
#include <QString>
#include <functional>
#include <string>

#include "desktop_graph_views/graph_colors.h"
#include "desktop_graph_views/graph_icons.h"
#include "desktop_graph_views/graph_label_cache.h"
#include "desktop_graph_views/network_view.h"
#include "desktop_graph_views/paint_sink.h"

namespace qavro::graphview {

// The label limit at scale s: round(clamp(130 s + 30, 30, 160)).
int networkLabelLimit(double scale);

class NetworkPainter {
 public:
  using NameOf = std::function<QString(const std::string& id, const std::string& label)>;
  NetworkPainter(NetworkView& view, GraphColors colors, GraphLabelCache& labelCache, LabelStyle labelStyle,
                 NameOf nameOf, GraphIcons& icons);

  void paint(PaintSink& sink, QSizeF size);
  bool shouldRepaint(const NetworkPainter& old) const;

 private:
  void paintIcons(PaintSink& sink, QSizeF size, bool focus);
  void paintLabels(PaintSink& sink, QSizeF size);
  QColor lineColor(int lineClass) const;
  QColor classColor(int colorClass) const;

  NetworkView& view_;
  GraphColors colors_;
  GraphLabelCache& labelCache_;
  LabelStyle labelStyle_;
  NameOf nameOf_;
  GraphIcons& icons_;
};

}  // namespace qavro::graphview
