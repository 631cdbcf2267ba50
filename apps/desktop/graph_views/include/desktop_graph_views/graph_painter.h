#pragma once

// One frame of the overview or neighbourhood scene: background, dot grid,
// traces of the previous scene, level rings, group halos, hierarchy lines,
// edges, nodes with icons, badges and rings, tiny-node dots, hover and
// selection rings and at most 260 labels. Everything is derived from the
// model and the colours; only the label cache and the icon atlas change.
// Costs stay independent of the number of edges and small nodes: edges share
// one path per colour class and width bucket, dots one point list per
// colour, icons one atlas draw per glyph and colour.
//
// The painter borrows the model, icons and label cache; they must outlive
// it. UI thread only.

#include <QSizeF>
#include <QString>
#include <cstdint>
#include <functional>

#include "desktop_graph_views/graph_canvas_model.h"
#include "desktop_graph_views/graph_colors.h"
#include "desktop_graph_views/graph_icons.h"
#include "desktop_graph_views/graph_label_cache.h"
#include "desktop_graph_views/paint_sink.h"

namespace qavro::graphview {

inline constexpr std::size_t kMaxGridPoints = 20000;
inline constexpr int kMaxGraphLabels = 260;

// The grid spacing at `scale`: 32 x scale, times 4 while below 18; none
// (0) above 400.
double gridSpacing(double scale);
// The ease-in-out cubic curve of the scene transition.
double easeInOutCubic(double t);

struct GraphPainterInputs {
  GraphColors colors;
  std::function<QString(std::int64_t)> countText;
  std::function<QString(const graph::GraphScene&, int)> labelOf;
  LabelStyle groupLabelStyle;
  LabelStyle labelStyle;
};

class GraphPainter {
 public:
  GraphPainter(GraphCanvasModel& model, GraphIcons& icons, GraphLabelCache& labelCache,
               GraphPainterInputs inputs);

  void paint(PaintSink& sink, QSizeF size);
  // Whether a painter replacing `old` must paint at once.
  bool shouldRepaint(const GraphPainter& old) const;

 private:
  struct Frame;
  void paintGrid(PaintSink& sink, QSizeF size) const;
  void paintTraces(PaintSink& sink, const Frame& frame) const;
  void paintLevelRings(PaintSink& sink) const;
  void paintHalos(PaintSink& sink, const Frame& frame) const;
  void paintHierarchy(PaintSink& sink, const Frame& frame) const;
  void paintEdges(PaintSink& sink, const Frame& frame) const;
  void paintNodes(PaintSink& sink, const Frame& frame);
  void paintRings(PaintSink& sink, const Frame& frame) const;
  void paintLabels(PaintSink& sink, const Frame& frame);
  void paintBadge(PaintSink& sink, const Frame& frame, int node);

  GraphCanvasModel& model_;
  GraphIcons& icons_;
  GraphLabelCache& labelCache_;
  GraphPainterInputs in_;
};

}  // namespace qavro::graphview
