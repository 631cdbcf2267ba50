#pragma once

// The drawable model of the live network: the scene, the current positions
// (two floats per node, world units), the camera, focus, hover and the
// highlighted node's surroundings, and batches of dots and lines kept filled
// with the current positions so that a frame costs plain array copies and
// one draw per batch. Every change notifies `changes` (the painter repaints).
// UI thread only.

#include <QPointF>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop_graph/graph_records.h"
#include "desktop_graph_views/change_notifier.h"

namespace qavro::graphview {

// Nodes of one colour class and radius.
struct DotBatch {
  int colorClass = 0;
  double radius = 0;
  std::vector<std::int32_t> nodes;
  std::vector<float> points;  // x, y per node
};

// Links of one line class.
struct LineBatch {
  int lineClass = 0;
  std::vector<std::int32_t> links;
  std::vector<float> lines;  // x1, y1, x2, y2 per link
};

// 100 person, 101 term, 102 site, else the tone.
int networkColorClass(int kind, int tone);
// 7 for edge kinds 5 and 7, 6 for 6, 8 for 8, else 0.
int networkLineClass(int linkKind);

class NetworkView {
 public:
  NetworkView();

  // Installs `scene` with its start positions; focus and hover cleared.
  void setScene(graph::NetworkScene scene);
  void setFocus(int node);
  void setHover(int node);
  // Takes `positions` over (two per node; callers check the count).
  void setPositions(graph::Float32List positions, bool settled);
  void moveNode(int node, double x, double y);
  void setCamera(double scale, QPointF offset);

  int hitTest(QPointF screen) const;
  int hub() const;
  std::vector<int> neighbours(int node) const;
  QPointF worldOf(int node) const;
  QPointF screenOf(int node) const { return worldOf(node) * scale_ + offset_; }
  QPointF toWorld(QPointF screen) const { return (screen - offset_) / scale_; }
  // The radius drawn at the current scale: r x scale^-0.65 above scale 1.
  double drawn(double radius) const;
  int indexOf(const std::string& id) const;
  std::int64_t linksOf(int node) const;

  const graph::NetworkScene& scene() const { return scene_; }
  const graph::Float32List& positions() const { return positions_; }
  std::size_t nodeCount() const { return scene_.ids.size(); }
  bool settled() const { return settled_; }
  double scale() const { return scale_; }
  QPointF offset() const { return offset_; }
  int focused() const { return focused_; }
  int hovered() const { return hovered_; }
  int highlighted() const { return highlighted_; }
  const std::vector<int>& highlightNeighbours() const { return highlightNeighbours_; }
  const std::vector<float>& highlightLines() const { return highlightLines_; }
  const std::vector<std::uint8_t>& highlightLineClasses() const { return highlightLineClasses_; }
  const std::vector<DotBatch>& dotBatches() const { return dotBatches_; }
  const std::vector<LineBatch>& lineBatches() const { return lineBatches_; }

  ChangeNotifier& changes() { return changes_; }

 private:
  void fill();
  void updateHighlight();

  graph::NetworkScene scene_;
  graph::Float32List positions_;
  bool settled_ = false;
  std::unordered_map<std::string, int> index_;
  double scale_ = 1;
  QPointF offset_;
  int focused_ = -1;
  int hovered_ = -1;
  std::vector<std::uint32_t> linkOffsets_;
  std::vector<std::int32_t> linkSlots_;
  std::vector<DotBatch> dotBatches_;
  std::vector<LineBatch> lineBatches_;
  int highlighted_ = -1;
  std::vector<int> highlightNeighbours_;
  std::vector<float> highlightLines_;
  std::vector<std::uint8_t> highlightLineClasses_;
  ChangeNotifier changes_;
};

}  // namespace qavro::graphview
