#pragma once

// The network view of the graph section: the whole workspace as one live
// force-directed network. The canvas asks its client for the network, follows
// the worker's frames of the current network generation, lets the user move
// the camera, pick, focus and drag nodes, and keeps a status line.
//
// Frames are taken only for the current generation, with exactly two finite
// values per node; any other frame is dropped. Loads are numbered: a reply
// of a superseded load, or one after the canvas is gone, is dropped. The
// camera follows the network (fitted on every frame, load and resize) until
// the user takes it (scroll, pan, zoom keys, `focusOn` zooming in, centring);
// `fit` and the key 0 release it. Under reduced motion every easing step is
// taken at once.
//
// Screen readers: the canvas's accessible name names the network, its
// accessible description holds the focused node's description (updated with
// every focus move; the key hint while none is focused), and its actions
// "Öffnen" and "Umfeld zeigen" open or walk the focused node. Keys: arrows walk to the best node in a
// direction, Enter opens, Space and G show the surroundings, Home picks the most connected node, Escape
// clears, + - 0 zoom and fit, / and Ctrl+F search.
//
// Keys of the element tree: "network-canvas" (this widget),
// "network-status" (the status line), "network-error" (the failure text).
// The painter reads the icons, which must outlive the canvas. UI thread only.

#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "desktop_graph_views/graph_colors.h"
#include "desktop_graph_views/graph_icons.h"
#include "desktop_graph_views/graph_label_cache.h"
#include "desktop_graph_views/network_client.h"
#include "desktop_graph_views/network_view.h"

class QLabel;

namespace qavro::ui {
class MSpinner;
}

namespace qavro::graphview {

struct NetworkCanvasParams {
  std::shared_ptr<NetworkClient> worker;
  int rebuilds = 0;
  std::set<std::int64_t> hiddenKinds;
  GraphColors colors = GraphColors::forAppearance(false, false);
  LabelStyle labelStyle;
  std::optional<std::string> selectedId;
  // The focused node (none) and its announcement.
  std::function<void(const std::optional<std::string>& id, const std::optional<QString>& announcement)>
      onSelect;
  std::function<void(const std::string& id, int kind)> onOpen;
  std::function<void(const std::string& id)> onWalk;
  std::function<void()> onSearch;
  std::function<QString(const std::string& id, const std::string& label)> nameOf;
  std::function<QString(int kind)> kindName;
  std::function<QString(std::int64_t)> count;
  int maxNodes = 12000;
};

class NetworkCanvas final : public QWidget {
  Q_OBJECT
 public:
  NetworkCanvas(GraphIcons& icons, NetworkCanvasParams params, QWidget* parent = nullptr);
  ~NetworkCanvas() override;

  // New parameters: reloads when the worker, the rebuild count or the hidden
  // kinds changed (keeping positions when only the graph was rebuilt), then
  // follows the selected id.
  void setParams(NetworkCanvasParams params);

  bool focusOn(const std::string& id);
  void fit();
  void zoomBy(double factor, std::optional<QPointF> anchor = std::nullopt);
  void requestFocus();
  std::optional<std::pair<int, int>> styleOf(const std::string& id) const;
  QString describe(int node) const;
  // The direction search of the arrow keys (unit direction).
  int nodeIn(QPointF direction) const;

  const NetworkView& view() const { return view_; }
  bool cameraHeld() const { return held_; }
  bool loading() const { return loading_; }
  bool failed() const { return failed_; }
  std::int64_t generation() const { return generation_; }
  int draggedNode() const { return dragged_; }
  QString statusText() const;
  // The custom actions offered to assistive technology while a node is
  // focused, and running one (false for an unknown name).
  QStringList accessibleActionNames() const;
  bool doAccessibleAction(const QString& name);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void subscribe();
  void load(bool keepPositions, bool resume);
  void onEvent(const graph::GraphWorkerEvent& event);
  void fitCamera(bool snap);
  void focusNode(int node, bool announce = true);
  void center(int node);
  void dragTo(QPointF screen);
  void rebuild();
  void updateCursor();
  bool reducedMotion() const;

  GraphIcons& icons_;
  NetworkCanvasParams params_;
  NetworkView view_;
  GraphLabelCache labelCache_;
  int subscription_ = -1;
  std::int64_t generation_ = -1;
  int loadCounter_ = 0;
  bool loading_ = true;
  bool failed_ = false;
  bool held_ = false;
  int dragged_ = -1;
  std::optional<QPointF> dragPoint_;
  std::optional<QPointF> panFrom_;
  QPointF pressAt_;
  bool moved_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  QWidget* status_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  ui::MSpinner* spinner_ = nullptr;
  QLabel* error_ = nullptr;
};

}  // namespace qavro::graphview
