/*
 * Swaps graph scenes, works out which nodes light up around a chosen one, and finds the node under
 * a point. setScene keeps the outgoing scene and its id index beside the new ones. highlight fills
 * the lists and the masks, and neighbourLit and ancestorLit answer from whatever its last call
 * stored.
 */
#include "desktop_graph_views/graph_canvas_model.h"

#include <algorithm>
#include <limits>

namespace qavro::graphview {

double clampScale(double scale) {
  // std::clamp would hand NaN back, as both its comparisons are false for it.
  if (!(scale == scale)) return 1.0;  // NaN
  return std::clamp(scale, kMinScale, kMaxScale);
}

void GraphCanvasModel::setScene(graph::GraphScene next) {
  if (scene.length() > 0) {
    previousScene = std::move(scene);
  } else {
    previousScene.reset();
  }
  previousIndexById = std::move(indexById);
  scene = std::move(next);
  indexById.clear();
  indexById.reserve(scene.length());
  for (std::size_t i = 0; i < scene.ids.size(); ++i)
    indexById[scene.ids[i]] = int(i);
  // Progress starts at 0 only when a non-empty scene was replaced; otherwise it is complete at
  // once.
  progress = previousScene ? 0.0 : 1.0;
  selected = -1;
  hovered = -1;
  notify();
}

void GraphCanvasModel::highlight(int k) {
  neighbourHighlight.clear();
  ancestorHighlight.clear();
  const int n = int(scene.length());
  neighbourMask_.assign(std::size_t(n), 0);
  ancestorMask_.assign(std::size_t(n), 0);
  if (k < 0 || k >= n) return;
  const auto addNeighbour = [&](int node) {
    // The mask keeps a node linked by both an edge and a parent from being listed twice.
    if (node < 0 || node >= n || neighbourMask_[std::size_t(node)]) return;
    neighbourMask_[std::size_t(node)] = 1;
    neighbourHighlight.push_back(node);
  };
  const std::size_t edges = std::min(scene.edgeSources.size(), scene.edgeTargets.size());
  for (std::size_t e = 0; e < edges; ++e) {
    if (scene.edgeSources[e] == k) addNeighbour(scene.edgeTargets[e]);
    if (scene.edgeTargets[e] == k) addNeighbour(scene.edgeSources[e]);
  }
  const auto parentOf = [&](int node) {
    return std::size_t(node) < scene.parents.size() ? scene.parents[std::size_t(node)] : -1;
  };
  for (int i = 0; i < n; ++i)
    if (parentOf(i) == k) addNeighbour(i);
  if (parentOf(k) != -1) addNeighbour(parentOf(k));
  // The mask also ends a parent loop: with parents 0→1, 1→2, 2→1, highlight(0) lists 1 and 2, then
  // stops.
  for (int p = parentOf(k); p >= 0 && p < n && !ancestorMask_[std::size_t(p)]; p = parentOf(p)) {
    ancestorMask_[std::size_t(p)] = 1;
    ancestorHighlight.push_back(p);
  }
}

bool GraphCanvasModel::neighbourLit(int index) const {
  return index >= 0 && std::size_t(index) < neighbourMask_.size() && neighbourMask_[std::size_t(index)];
}

bool GraphCanvasModel::ancestorLit(int index) const {
  return index >= 0 && std::size_t(index) < ancestorMask_.size() && ancestorMask_[std::size_t(index)];
}

void GraphCanvasModel::shift(double dx, double dy) {
  const auto move = [dx, dy](graph::GraphScene& target) {
    for (double& x : target.xs)
      x += dx;
    for (double& y : target.ys)
      y += dy;
  };
  move(scene);
  if (previousScene) move(*previousScene);
  // The offset takes the opposite move in screen units: dx 10 at scale 2 lowers it by 20.
  offset -= QPointF(dx * scale, dy * scale);
  notify();
}

// The smallest circle containing the point wins, so a node inside a larger one stays reachable;
// equal radii keep the lower index. The slack is 4 screen units, 2 world units at scale 2.
int GraphCanvasModel::hitTest(QPointF screen) const {
  const QPointF w = toWorld(screen);
  int best = -1;
  double bestRadius = std::numeric_limits<double>::infinity();
  const double slack = 4 / scale;
  const std::size_t n = std::min({scene.xs.size(), scene.ys.size(), scene.radii.size()});
  for (std::size_t i = 0; i < n; ++i) {
    const double r = scene.radii[i];
    const double dx = w.x() - scene.xs[i], dy = w.y() - scene.ys[i];
    if (dx * dx + dy * dy <= (r + slack) * (r + slack) && r < bestRadius) {
      best = int(i);
      bestRadius = r;
    }
  }
  return best;
}

}  // namespace qavro::graphview
