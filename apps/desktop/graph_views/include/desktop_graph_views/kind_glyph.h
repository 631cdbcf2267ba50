#pragma once

// The small kind symbol of the legend, the details panel and search hits: a
// rounded square for a document, a tinted ring for projects, topics (with an
// inner ring) and groups, a diamond for a term, a hexagon for a site and a
// dot for everything else, centred in its box with r = half the shorter
// side. The widget is decoration: hidden from assistive technology.
// UI thread only.

#include <QColor>
#include <QSizeF>
#include <QWidget>

#include "desktop_graph_views/paint_sink.h"

namespace qavro::graphview {

// Paints the symbol of `kind` in `color` into the box (0, 0, size).
void paintKindGlyph(PaintSink& sink, int kind, const QColor& color, QSizeF size);

class KindGlyph final : public QWidget {
  Q_OBJECT
 public:
  KindGlyph(int kind, const QColor& color, int size, QWidget* parent = nullptr);
  // Repaints only when kind or colour changed.
  void setGlyph(int kind, const QColor& color);
  int kind() const { return kind_; }
  QColor color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int kind_;
  QColor color_;
};

}  // namespace qavro::graphview
