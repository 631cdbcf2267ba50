#pragma once

// The graph section of the window: a toolbar over the canvas, and the
// details of the selected node at the right. The canvas shows the live
// network (network_canvas.h), or the groups overview and the neighbourhood
// of one node drawn by the graph painter, with the legend, the trail of
// visited centers, the search hits and the empty state floating over it.
// Everything it shows comes from its `GraphViewState`; every control calls
// that state's operations.
//
// Keys of the element tree: "graph-view" (this widget), "graph-canvas" (the
// painted surface, with keyboard focus), "graph-back", "graph-forward",
// "graph-mode-network", "graph-mode-all", "graph-mode-local",
// "graph-expand-all", "graph-collapse-all", "graph-depth-1" to "-3",
// "graph-search", "graph-kind-<kind>", "graph-zoom-out", "graph-fit",
// "graph-zoom-in", "graph-reset", "graph-details", "graph-open",
// "graph-toggle", "graph-focus", "graph-neighbours", "graph-neighbour-<id>",
// "graph-hit-<id>", "graph-legend", "graph-trail", "graph-empty".
//
// The view is made when the section is shown and deleted when it is left;
// the worker it used stays kept by the workers for their idle time. UI
// thread only.

#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "desktop_graph_views/graph_view_state.h"

namespace qavro::graphview {

// What the view reads from the window.
struct GraphViewSeams {
  std::function<std::optional<std::string>()> vaultPath;
  std::function<bool()> indexOpen;
  std::function<void(const std::optional<std::string>& center)> setGraphCenter;
};

class GraphView final : public QWidget {
  Q_OBJECT
  // For scripted runs and tests: the camera scale of the painted surface,
  // the selected node's id, the view ("network", "groups",
  // "neighbourhood"), the neighbourhood's center, whether a scene
  // transition or camera move is under way, and whether a scene is still
  // being loaded (its arrival may fit the camera anew).
  Q_PROPERTY(double cameraScale READ cameraScale)
  Q_PROPERTY(bool moving READ moving)
  Q_PROPERTY(bool loading READ loading)
  Q_PROPERTY(QString selectedId READ selectedIdText)
  Q_PROPERTY(QString viewName READ viewName)
  Q_PROPERTY(QString centerId READ centerIdText)

 public:
  GraphView(GraphViewActions actions, std::shared_ptr<GraphViewWorkers> workers, GraphViewSeams seams,
            std::optional<std::string> graphCenter, QWidget* parent = nullptr);
  ~GraphView() override;

  GraphViewState& state() { return *state_; }
  // Shows the state as it is now (otherwise at the next turn of the loop).
  void rebuildNow();
  void vaultChanged() { state_->vaultChanged(); }
  void indexChanged() { state_->indexChanged(); }
  void graphCenterChanged(const std::optional<std::string>& center) { state_->graphCenterChanged(center); }

  // The centre of node `id` on the painted surface, in this widget's
  // coordinates; (-1, -1) while it is not shown there or the picture moves.
  Q_INVOKABLE QPointF pointOf(const QString& id) const;
  double cameraScale() const;
  bool moving() const;
  bool loading() const;
  QString selectedIdText() const;
  QString viewName() const;
  QString centerIdText() const;

 protected:
  void changeEvent(QEvent* event) override;
  // The search field's keys.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Parts;
  void build();
  void scheduleRebuild();
  void rebuild();
  void syncSurface();
  void syncToolbar();
  void syncOverlays();
  void syncDetails();

  std::unique_ptr<GraphViewState> state_;
  std::unique_ptr<Parts> parts_;
  bool rebuildPending_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qavro::graphview
