#pragma once

// What the overview canvas shows: the scene on screen and the one it
// replaced (positions animate out of it while `progress` runs from 0 to 1),
// the camera, the selected and hovered node and the highlight sets of the
// lit node. The view writes `progress`, the camera, `selected` and `hovered`
// directly, calls `highlight` where the lit node changes and then `notify`;
// every notification repaints the painter listening to `changes`.
//
// The scale of the camera is kept within 0.01..12 by `setScale` (writes of
// `scale` go through it). Node indices are positions in `scene`. UI thread
// only.

#include <QPointF>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop_graph/graph_records.h"
#include "desktop_graph_views/change_notifier.h"

namespace qavro::graphview {

inline constexpr double kMinScale = 0.01;
inline constexpr double kMaxScale = 12;
double clampScale(double scale);

class GraphCanvasModel {
 public:
  graph::GraphScene scene;
  std::optional<graph::GraphScene> previousScene;
  std::unordered_map<std::string, int> previousIndexById;
  std::unordered_map<std::string, int> indexById;
  double progress = 1.0;
  double scale = 1.0;
  QPointF offset;
  int selected = -1;
  int hovered = -1;
  std::vector<int> neighbourHighlight;  // in insertion order, no repeats
  std::vector<int> ancestorHighlight;

  // Installs `next`: the current scene becomes the previous one when it has
  // a node, `progress` starts at 0 then (else 1), selection and hover are
  // cleared; the highlight sets stay. Notifies.
  void setScene(graph::GraphScene next);
  // Recomputes both highlight sets for node `index` (edges' other ends, its
  // children, its parent; and its parent chain); a negative or unknown index
  // empties them. A malformed chain (a cycle) stops at the first repeat.
  // Does not notify.
  void highlight(int index);
  bool neighbourLit(int index) const;
  bool ancestorLit(int index) const;
  // Moves every world position of both scenes by (dx, dy) and the camera
  // the other way, so nothing moves on screen. Notifies.
  void shift(double dx, double dy);
  void setScale(double next) { scale = clampScale(next); }

  // The node whose circle (plus 4 screen pixels) holds `screen`, the smallest
  // circle winning and the lower index among equal radii; -1 for none.
  int hitTest(QPointF screen) const;
  QPointF toScreen(double x, double y) const { return {x * scale + offset.x(), y * scale + offset.y()}; }
  QPointF toWorld(QPointF screen) const {
    return {(screen.x() - offset.x()) / scale, (screen.y() - offset.y()) / scale};
  }

  ChangeNotifier& changes() { return changes_; }
  void notify() { changes_.notify(); }

 private:
  std::vector<char> neighbourMask_;
  std::vector<char> ancestorMask_;
  ChangeNotifier changes_;
};

}  // namespace qavro::graphview
