#pragma once

// What the graph section remembers while it is shown, and its talk with the
// graph worker: which of the three views is active (the live network, the
// groups overview, the neighbourhood of one object), the overview's request
// sets (expanded, opened and revealed ids, pages of more-nodes, hidden
// kinds), the neighbourhood's center, depth and history of at most 40
// centers, the selection and its details, the camera and its animations, and
// the search. It acquires the vault's graph worker (a kept one when there is
// one), keeps it supplied with facts and index edges, asks it for scenes and
// installs them into the canvas model.
//
// Waits: facts 900 ms after the vault changed and 1 s after a "nothing yet"
// answer; a failed facts send again after 1 s, 2 s, 4 s ... at most 30 s and
// at the next vault change; the index 1500 ms after it changed; details
// 60 ms after a selection change; the search 140 ms after typing; scene
// transitions of 340 ms and camera moves of 380 ms (zero under reduced
// motion). Every wait runs on the kit's time source (ui::timeSource), so
// tests drive it on a manual clock. Every answer is checked against the
// state still existing and against the latest request of its kind; late
// answers are dropped. The state releases the worker once, when it ends.
//
// The widget (graph_view.h) owns it and fills `GraphViewHooks`; tests fill
// them with recorders. UI thread only.

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop_graph/graph_worker.h"
#include "desktop_graph_views/graph_canvas_model.h"
#include "desktop_graph_views/network_client.h"
#include "desktop_ui/time_source.h"

namespace qavro::graphview {

// The documents whose index entries changed since the graph worker last read
// its index edges. Starts in the reload-all state (none held: everything may
// have changed); holds at most 20,000 ids, a note beyond that (duplicates
// counted) turns into reload-all.
class GraphIndexChanges {
 public:
  static constexpr std::size_t kLimit = 20000;
  // Null: reload all.
  void note(const std::optional<std::vector<std::string>>& ids);
  // The held ids in the order first noted (null in the reload-all state);
  // afterwards nothing is held.
  std::optional<std::vector<std::string>> take();
  bool reloadAll() const noexcept { return !ids_.has_value(); }

 private:
  std::optional<std::vector<std::string>> ids_;
  std::set<std::string> held_;
};

// The index file and the changed ids the worker should read (none: drop the
// index edges; no ids: read them all).
struct GraphIndexSource {
  std::optional<std::string> file;
  std::optional<std::vector<std::string>> changedIds;
};

// What the view asks of the rest of the window.
struct GraphViewActions {
  // Has the vault worker send the facts after `lastGeneration` to `port`;
  // answers -1 (nothing yet), -2 (current) or the new generation.
  std::function<void(const graph::GraphPort& port, std::optional<std::int64_t> lastGeneration,
                     graph::GraphCallback<std::int64_t> done)>
      sendFacts;
  std::function<void(std::function<void(GraphIndexSource)> done)> indexSource;
  // A load of the index failed: what it took must be read again.
  std::function<void()> indexLoadFailed;
  // Opens an object of node kind `kind` in the window.
  std::function<void(const std::string& id, int kind)> open;
};

// The graph worker as the view uses it.
class GraphViewWorker {
 public:
  virtual ~GraphViewWorker() = default;
  virtual void scene(const graph::GraphRequest& request, graph::GraphCallback<graph::GraphScene> done) = 0;
  virtual void local(const graph::LocalGraphRequest& request,
                     graph::GraphCallback<graph::GraphScene> done) = 0;
  virtual void details(const std::string& id,
                       graph::GraphCallback<std::optional<graph::GraphNodeDetails>> done) = 0;
  virtual void search(const std::string& query, const std::set<std::int64_t>& hiddenKinds,
                      graph::GraphCallback<std::vector<graph::GraphHit>> done) = 0;
  virtual void loadIndex(const std::optional<std::string>& file,
                         const std::optional<std::vector<std::string>>& changedIds,
                         graph::GraphCallback<vardle::worker::Nothing> done) = 0;
  virtual const graph::GraphPort& factsPort() const = 0;
  virtual std::optional<graph::GraphRebuilt> lastRebuilt() const = 0;
  virtual int listen(std::function<void(const graph::GraphWorkerEvent&)> listener) = 0;
  virtual void unlisten(int token) = 0;
  virtual std::shared_ptr<NetworkClient> networkClient() = 0;
};

// Where the view gets its worker: the one kept for the vault, or a new one;
// `generation` is the facts generation the kept worker last received.
class GraphViewWorkers {
 public:
  virtual ~GraphViewWorkers() = default;
  virtual std::shared_ptr<GraphViewWorker> kept(const std::string& vaultPath) = 0;
  virtual void acquire(const std::string& vaultPath,
                       graph::GraphCallback<std::shared_ptr<GraphViewWorker>> done) = 0;
  // The view is done with the worker (the host drops it after its idle time).
  virtual void release() = 0;
  virtual std::optional<std::int64_t>& generation() = 0;
};

// The workers of a graph worker host (which must outlive the result).
std::shared_ptr<GraphViewWorkers> hostWorkers(graph::GraphWorkerHost& host);

// What the state asks of its widget; every hook may be empty.
struct GraphViewHooks {
  std::function<std::optional<std::string>()> vaultPath;
  // The search index of the vault is open (else the worker drops its index
  // edges without asking the window).
  std::function<bool()> indexOpen;
  std::function<void(const std::optional<std::string>& center)> setGraphCenter;
  // The state changed: rebuild what shows it.
  std::function<void()> changed;
  std::function<void(const QString& text)> announce;
  std::function<void()> focusCanvas;
  std::function<bool()> canvasFocused;
  std::function<void()> focusSearch;
  std::function<QString()> searchText;
  std::function<void()> clearSearchText;
  std::function<bool()> reducedMotion;
  // The network view, while it is shown.
  std::function<bool(const std::string& id)> networkFocusOn;
  std::function<void()> networkFit;
  std::function<void(double factor, std::optional<QPointF> focal)> networkZoomBy;
  std::function<void()> networkRequestFocus;
};

inline constexpr auto kFactsDelay = std::chrono::milliseconds(900);
inline constexpr auto kFactsRetry = std::chrono::milliseconds(1000);
inline constexpr auto kFailedRetryLimit = std::chrono::milliseconds(30000);
inline constexpr auto kIndexDelay = std::chrono::milliseconds(1500);
inline constexpr auto kDetailsDelay = std::chrono::milliseconds(60);
inline constexpr auto kSearchDelay = std::chrono::milliseconds(140);
inline constexpr int kMoveMs = 340;
inline constexpr int kCameraMs = 380;
inline constexpr std::size_t kHistoryLimit = 40;
inline constexpr int kNetworkNodeLimit = 12000;

// The three views.
enum class GraphViewMode { network, groups, neighbourhood };

// The key handler's answers (the key table of the canvas).
enum class GraphKeyAction {
  none,
  focusSearch,
  back,
  forward,
  moveLeft,
  moveRight,
  moveUp,
  moveDown,
  open,
  activate,
  showWhole,
  walkFocused,
  depth1,
  depth2,
  depth3,
  toggleNeighbours,
  goUp,
  clearFocus,
  firstNode,
  zoomIn,
  zoomOut,
  fit,
};
struct GraphKeyAnswer {
  GraphKeyAction action = GraphKeyAction::none;
  bool handled = false;
  friend bool operator==(const GraphKeyAnswer&, const GraphKeyAnswer&) = default;
};
// The canvas's key (a Qt key code) with a modifier held (Ctrl, Meta or Alt),
// in the overview or a neighbourhood, with or without a focused node; `kind`
// and `index` are the focused node's.
GraphKeyAnswer graphKeyAction(int key, bool modifier, bool neighbourhood, bool focused, int kind, int index);

class GraphViewState {
 public:
  // The view starts in the neighbourhood of `graphCenter` when given, else
  // in the network.
  GraphViewState(GraphViewActions actions, std::shared_ptr<GraphViewWorkers> workers, GraphViewHooks hooks,
                 std::optional<std::string> graphCenter);
  ~GraphViewState();
  GraphViewState(const GraphViewState&) = delete;
  GraphViewState& operator=(const GraphViewState&) = delete;

  // Acquires the worker and brings it up to date.
  void start();
  // The vault contents changed: facts follow after 900 ms.
  void vaultChanged();
  // The search index changed or was replaced: the index follows after 1500 ms.
  void indexChanged();
  // The navigation asks for the neighbourhood of `center`.
  void graphCenterChanged(const std::optional<std::string>& center);

  // --- Requests
  void sendFacts();
  void loadIndex();
  void scheduleIndex();
  void refresh(std::function<void()> then = {});
  graph::GraphRequest overviewRequest(const graph::GraphLayoutHint& hint) const;
  graph::GraphLayoutHint hintFor(const std::optional<std::string>& center);
  static graph::GraphLayoutHint positionsOf(const graph::GraphScene& scene);
  void syncFocus();
  void loadDetails();
  void reset();

  // --- Navigation
  void toggle(int index);
  void collapseInside(int group);
  void expandAll();
  void collapseAll();
  // Both take their id by value: callers pass ids of lists they clear.
  void walk(std::string id, bool record = true);
  void back();
  void forward();
  void activate(int index);
  void open(int index);
  void openId(const std::string& id, int kind);
  void reveal(std::string id);
  void showWhole();
  void showOverview();
  void showNetwork();
  void showNeighbourhoodOfCurrent();
  void setDepth(int depth);
  void toggleKind(int kind);
  void focusIndex(int index, bool reveal = true);
  void clearFocus();
  void clearSelection();
  void goUp();
  int neighbourIn(QPointF direction) const;
  int firstNode() const;
  QString describe(int index) const;
  // The canvas's keys; true when handled.
  bool onKey(int key, bool modifier);
  // The network view's selection.
  void selectFromNetwork(const std::optional<std::string>& id, const std::optional<QString>& announcement);

  // --- Camera
  void fit(bool animate = true);
  void fitNode(int index);
  void fitRect(QRectF rect, bool animate = true, double maxScale = 3.0);
  QRectF sceneBounds(std::optional<int> only = std::nullopt) const;
  void setCamera(QPointF offset, double scale, bool animate = true);
  void zoomBy(double factor, std::optional<QPointF> focal = std::nullopt);
  void keepVisible(int index);
  // The canvas's size; the first non-zero size with a scene of two or more
  // nodes fits the picture once.
  void setViewport(QSizeF size);

  // --- Search
  void onSearch(const QString& text);
  // The search field's keys (Qt key codes); true when handled.
  bool onSearchKey(int key);

  // --- Naming
  static QString kindName(int kind);
  static QString kindPlural(int kind);
  static QString edgeName(int kind);
  static QString nameOf(const std::string& id, const std::string& label);
  static QString labelOf(const graph::GraphScene& scene, int index);
  static QString count(std::int64_t value);

  // --- What the widgets read
  GraphViewMode mode() const;
  bool network() const { return network_; }
  const std::optional<std::string>& center() const { return center_; }
  int depth() const { return depth_; }
  const std::vector<std::string>& history() const { return history_; }
  int historyIndex() const { return historyIndex_; }
  const std::map<std::string, std::pair<std::string, int>>& trailNames() const { return trailNames_; }
  const std::set<std::string>& expanded() const { return expanded_; }
  const std::set<std::string>& opened() const { return opened_; }
  const std::set<std::string>& revealed() const { return revealed_; }
  const std::map<std::string, std::int64_t>& pages() const { return pages_; }
  const std::set<std::int64_t>& hiddenKinds() const { return hiddenKinds_; }
  const std::optional<std::string>& selectedId() const { return selectedId_; }
  const std::optional<graph::GraphNodeDetails>& details() const { return details_; }
  const std::vector<graph::GraphHit>& hits() const { return hits_; }
  int hitIndex() const { return hitIndex_; }
  const std::optional<graph::GraphRebuilt>& rebuilt() const { return rebuilt_; }
  int rebuilds() const { return rebuilds_; }
  bool failed() const { return failed_; }
  // A failed facts send waits for its next attempt.
  bool retrying() const { return failed_ && retryTimer_ != 0; }
  bool loading() const { return loading_; }
  bool expandingAll() const { return expandingAll_; }
  // A scene transition or a camera move is under way.
  bool moving() const { return moveTimer_ != 0 || cameraTimer_ != 0; }
  bool fitted() const { return fitted_; }
  QSizeF viewport() const { return viewport_; }
  GraphCanvasModel& model() { return model_; }
  const GraphCanvasModel& model() const { return model_; }
  const std::shared_ptr<GraphViewWorker>& worker() const { return worker_; }
  int refreshGeneration() const { return refreshGeneration_; }

 private:
  void begin(std::shared_ptr<GraphViewWorker> worker, bool acquiredNow);
  void onEvent(const graph::GraphWorkerEvent& event);
  void install(graph::GraphScene scene);
  void factsFailed();
  void armFacts(std::chrono::milliseconds delay);
  void changed();
  void cancel(ui::TimerId& timer);
  ui::TimerId after(std::chrono::milliseconds delay, std::function<void()> run);
  std::chrono::milliseconds motion(int ms) const;
  void runMove();
  void moveFrame();
  void cameraFrame();
  void expandRound(int round);
  bool inside(int index, int group) const;
  std::weak_ptr<bool> token() const { return alive_; }

  GraphViewActions actions_;
  std::shared_ptr<GraphViewWorkers> workers_;
  GraphViewHooks hooks_;

  std::shared_ptr<GraphViewWorker> worker_;
  int events_ = -1;
  std::optional<graph::GraphRebuilt> rebuilt_;
  bool failed_ = false;
  bool loading_ = false;
  std::set<std::string> expanded_, opened_, revealed_;
  std::map<std::string, std::int64_t> pages_;
  std::set<std::int64_t> hiddenKinds_;
  std::optional<std::string> center_;
  int depth_ = 2;
  std::vector<std::string> history_;
  int historyIndex_ = -1;
  std::map<std::string, std::pair<std::string, int>> trailNames_;
  bool network_ = true;
  int rebuilds_ = 0;
  bool wholeIsNetwork_ = true;
  std::optional<graph::GraphLayoutHint> overviewHint_;
  bool fitPending_ = false;
  GraphCanvasModel model_;
  ui::TimerId moveTimer_ = 0;
  std::chrono::milliseconds moveStart_{0};
  std::chrono::milliseconds moveDuration_{0};
  ui::TimerId cameraTimer_ = 0;
  std::chrono::milliseconds cameraStart_{0};
  std::chrono::milliseconds cameraDuration_{0};
  QPointF cameraFromOffset_, cameraToOffset_;
  double cameraFromScale_ = 1.0, cameraToScale_ = 1.0;
  QSizeF viewport_;
  bool fitted_ = false;
  std::optional<std::string> fitTarget_;
  std::optional<std::string> selectedId_;
  std::optional<graph::GraphNodeDetails> details_;
  int refreshGeneration_ = 0;
  int detailsGeneration_ = 0;
  ui::TimerId factsTimer_ = 0, indexTimer_ = 0, detailsTimer_ = 0, searchTimer_ = 0, retryTimer_ = 0;
  std::chrono::milliseconds retryDelay_{0};
  std::vector<graph::GraphHit> hits_;
  int hitIndex_ = 0;
  bool expandingAll_ = false;
  bool acquiring_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qavro::graphview
