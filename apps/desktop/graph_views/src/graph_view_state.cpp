/*
 * Drives a graph view in one of three modes: grouped overview, neighbourhood around one node, or
 * network. Facts go to a worker, which then loads the index; a rebuild event from the worker
 * starts refresh(), whose answer install() puts into the shared model before it moves nodes and
 * camera. Navigation, keys and search change the sets of expanded, opened, revealed and hidden
 * items and then ask for a new scene. Node indices are valid for one scene, so lasting state is
 * kept by id. Worker answers and timers arrive later, so they check a life token, and scene and
 * details requests also carry a generation number.
 */
#include "desktop_graph_views/graph_view_state.h"

#include <QLineF>
#include <algorithm>
#include <cmath>

#include "desktop_graph_views/graph_painter.h"
#include "desktop_i18n/l10n.h"
#include "desktop_ui/texts.h"

namespace qavro::graphview {

using graph::GraphScene;
using vardle::worker::Outcome;
namespace flag = graph::scene_flag;

namespace {

// These are the project, topic and group kinds of kindName(). They show a count of objects and
// expand in place, while other nodes show a count of relations.
bool containerKind(int kind) { return kind == 2 || kind == 3 || kind == 5; }

// Paging entries ("more:") and the built-in collecting groups ("~unfiled", "~people" and so on)
// stand for no single node, so walk() refuses them as a centre.
bool neverCenter(const std::string& id) { return id.starts_with("more:") || id.starts_with("~"); }

}  // namespace

// --- GraphIndexChanges --------------------------------------------------------

void GraphIndexChanges::note(const std::optional<std::vector<std::string>>& ids) {
  // A null list means that the changed ids are no longer known one by one. It stays null through
  // later notes until take() starts a new list.
  if (!ids_) return;
  // The limit is checked against the plain sum, before duplicates are removed, so a large batch of
  // ids already held can also drop the list. An unknown batch has the same effect, since a partial
  // list would hide changes.
  if (!ids || ids_->size() + ids->size() > kLimit) {
    ids_.reset();
    held_.clear();
    return;
  }
  for (const std::string& id : *ids)
    if (held_.insert(id).second) ids_->push_back(id);
}

// Hands over what has been gathered and starts again with an empty list, even when the result is
// null. The emplace is needed because a moved-from optional still counts as engaged, and because a
// dropped list must become usable again.
std::optional<std::vector<std::string>> GraphIndexChanges::take() {
  std::optional<std::vector<std::string>> taken = std::move(ids_);
  ids_.emplace();
  held_.clear();
  return taken;
}

// --- The worker host as the view's workers --------------------------------------

namespace {

// Passes the view's calls on to a shared graph worker and keeps that worker alive for as long as
// the wrapper lives. Beyond forwarding it converts the id list for loadIndex() and creates the
// network client on first demand.
class HostedWorker final : public GraphViewWorker {
 public:
  explicit HostedWorker(std::shared_ptr<graph::GraphWorker> worker) : worker_(std::move(worker)) {}
  void scene(const graph::GraphRequest& request, graph::GraphCallback<GraphScene> done) override {
    worker_->scene(request, std::move(done));
  }
  void local(const graph::LocalGraphRequest& request, graph::GraphCallback<GraphScene> done) override {
    worker_->local(request, std::move(done));
  }
  void details(const std::string& id,
               graph::GraphCallback<std::optional<graph::GraphNodeDetails>> done) override {
    worker_->details(id, std::move(done));
  }
  void search(const std::string& query, const std::set<std::int64_t>& hiddenKinds,
              graph::GraphCallback<std::vector<graph::GraphHit>> done) override {
    worker_->search(query, hiddenKinds, std::move(done));
  }
  void loadIndex(const std::optional<std::string>& file, const std::optional<std::vector<std::string>>& ids,
                 graph::GraphCallback<vardle::worker::Nothing> done) override {
    std::optional<graph::StringList> list;
    if (ids) list.emplace(ids->begin(), ids->end());
    worker_->loadIndex(file, list, std::move(done));
  }
  const graph::GraphPort& factsPort() const override { return worker_->factsPort(); }
  std::optional<graph::GraphRebuilt> lastRebuilt() const override { return worker_->lastRebuilt(); }
  int listen(std::function<void(const graph::GraphWorkerEvent&)> listener) override {
    return worker_->listen(std::move(listener));
  }
  void unlisten(int token) override { worker_->unlisten(token); }
  std::shared_ptr<NetworkClient> networkClient() override {
    // The client is cached so that repeated calls on this wrapper return the same object. Another
    // wrapper around the same worker builds its own.
    if (!network_) network_ = graphWorkerNetworkClient(worker_);
    return network_;
  }

 private:
  std::shared_ptr<graph::GraphWorker> worker_;
  std::shared_ptr<NetworkClient> network_;
};

// Adapts the worker host to the interface of the view. It holds the host by reference, so the host
// must outlive it.
class HostWorkers final : public GraphViewWorkers {
 public:
  explicit HostWorkers(graph::GraphWorkerHost& host) : host_(host) {}
  std::shared_ptr<GraphViewWorker> kept(const std::string& vaultPath) override {
    return wrap(host_.kept(vaultPath));
  }
  void acquire(const std::string& vaultPath,
               graph::GraphCallback<std::shared_ptr<GraphViewWorker>> done) override {
    // The callback captures a weak flag instead of this object. If the object is gone when the
    // worker arrives, the answer is dropped. A caller that must hear the answer keeps the object
    // alive from inside `done`, as start() does by capturing its workers.
    host_.acquire(vaultPath, [weak = std::weak_ptr<bool>(alive_),
                              done = std::move(done)](Outcome<std::shared_ptr<graph::GraphWorker>> outcome) {
      if (weak.expired()) return;
      if (!outcome.ok()) return done(Outcome<std::shared_ptr<GraphViewWorker>>::failure(outcome.error()));
      done(Outcome<std::shared_ptr<GraphViewWorker>>::success(wrap(outcome.get())));
    });
  }
  void release() override { host_.release(); }
  // Returned by reference into the host, so the view reads, stores and resets the facts generation
  // in place, and the number lasts beyond a single view.
  std::optional<std::int64_t>& generation() override { return host_.generation; }

 private:
  // A null worker stays null, which start() reads as "nothing kept, acquire one". Each call builds
  // a new wrapper, so two wrappers of one worker compare as different pointers.
  static std::shared_ptr<GraphViewWorker> wrap(const std::shared_ptr<graph::GraphWorker>& worker) {
    return worker ? std::make_shared<HostedWorker>(worker) : nullptr;
  }
  graph::GraphWorkerHost& host_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::shared_ptr<GraphViewWorkers> hostWorkers(graph::GraphWorkerHost& host) {
  return std::make_shared<HostWorkers>(host);
}

// --- The key table -------------------------------------------------------------

GraphKeyAnswer graphKeyAction(int key, bool modifier, bool neighbourhood, bool focused, int kind, int index) {
  using A = GraphKeyAction;
  // A handled answer may carry the action none. The key then counts as used although nothing
  // happens, for example Enter without a focused node, whereas the plain default answer is
  // returned for keys the table does not take.
  const auto handled = [](A action) { return GraphKeyAnswer{action, true}; };
  // With the modifier held, only the three shortcuts below count. Returning here keeps a modified
  // key such as G or 1 from falling through to its plain meaning.
  if (modifier) {
    if (key == Qt::Key_F) return handled(A::focusSearch);
    if (key == Qt::Key_BracketLeft) return handled(A::back);
    if (key == Qt::Key_BracketRight) return handled(A::forward);
    return {};
  }
  switch (key) {
    case Qt::Key_Left:
      return handled(A::moveLeft);
    case Qt::Key_Right:
      return handled(A::moveRight);
    case Qt::Key_Up:
      return handled(A::moveUp);
    case Qt::Key_Down:
      return handled(A::moveDown);
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return handled(focused ? A::open : A::none);
    case Qt::Key_Space:
      return handled(focused ? A::activate : A::none);
    case Qt::Key_G:
      if (neighbourhood) return handled(A::showWhole);
      return handled(focused ? A::walkFocused : A::none);
    case Qt::Key_1:
    case Qt::Key_2:
    case Qt::Key_3:
      if (!neighbourhood) return {};
      return handled(key == Qt::Key_1 ? A::depth1 : key == Qt::Key_2 ? A::depth2 : A::depth3);
    case Qt::Key_Backspace:
      return handled(A::back);
    case Qt::Key_N:
      if (neighbourhood) return {};
      // Containers and paging entries (kind 6) are excluded because toggle() would expand or page
      // them instead of opening the neighbours of a node.
      return handled(focused && !containerKind(kind) && kind != 6 ? A::toggleNeighbours : A::none);
    case Qt::Key_Escape:
      if (!neighbourhood) return focused ? handled(A::goUp) : GraphKeyAnswer{};
      // Index 0 is the centre in a neighbourhood scene. Escape from another node first clears the
      // focus, and a second Escape leaves for the whole graph; from the centre one press is
      // enough.
      return handled(!focused || index == 0 ? A::showWhole : A::clearFocus);
    case Qt::Key_Home:
      return handled(A::firstNode);
    case Qt::Key_Equal:
    case Qt::Key_Plus:
      return handled(A::zoomIn);
    case Qt::Key_Minus:
      return handled(A::zoomOut);
    case Qt::Key_0:
      return handled(A::fit);
    case Qt::Key_Slash:
      return handled(A::focusSearch);
    default:
      return {};
  }
}

// --- Lifecycle -------------------------------------------------------------------

GraphViewState::GraphViewState(GraphViewActions actions, std::shared_ptr<GraphViewWorkers> workers,
                               GraphViewHooks hooks, std::optional<std::string> graphCenter)
    : actions_(std::move(actions)), workers_(std::move(workers)), hooks_(std::move(hooks)) {
  // A given centre opens the view directly as a neighbourhood and becomes the first history entry,
  // so back() from it leads to the whole graph.
  if (graphCenter) {
    center_ = *graphCenter;
    network_ = false;
    history_ = {*graphCenter};
    historyIndex_ = 0;
  }
}

// Clears the life flag first, so callbacks that still arrive see it and return before they touch
// members. Then it stops the listener and the timers.
GraphViewState::~GraphViewState() {
  *alive_ = false;
  if (worker_ && events_ >= 0) worker_->unlisten(events_);
  for (ui::TimerId* timer :
       {&factsTimer_, &indexTimer_, &detailsTimer_, &searchTimer_, &retryTimer_, &moveTimer_, &cameraTimer_})
    cancel(*timer);
  // A start under way releases the worker when it arrives.
  if (!acquiring_ && workers_) workers_->release();
}

void GraphViewState::changed() {
  if (hooks_.changed) hooks_.changed();
}

// Accepts an idle timer: 0 stands for "not running", and the id is set back to 0 so a second
// cancel does nothing.
void GraphViewState::cancel(ui::TimerId& timer) {
  if (timer != 0) ui::timeSource().cancel(timer);
  timer = 0;
}

// Starts a one-shot timer that runs its function only while the view lives. This lets callers drop
// the returned id, as the zero-delay timers do, although the destructor cannot cancel those.
ui::TimerId GraphViewState::after(std::chrono::milliseconds delay, std::function<void()> run) {
  return ui::timeSource().startSingleShot(delay, [weak = token(), run = std::move(run)] {
    if (const auto live = weak.lock(); live && *live) run();
  });
}

// With reduced motion the duration is zero, which setCamera() and install() take as "jump to the
// end state without frames".
std::chrono::milliseconds GraphViewState::motion(int ms) const {
  return hooks_.reducedMotion && hooks_.reducedMotion() ? std::chrono::milliseconds(0)
                                                        : std::chrono::milliseconds(ms);
}

// Gets a worker for the vault and does nothing without a path, with a worker in place or while an
// acquire is running. The last check matters because vaultChanged() and the retry timer can both
// call this while the first request is still open.
void GraphViewState::start() {
  const std::optional<std::string> path = hooks_.vaultPath ? hooks_.vaultPath() : std::nullopt;
  if (!path || !workers_ || worker_ || acquiring_) return;
  if (std::shared_ptr<GraphViewWorker> kept = workers_->kept(*path)) return begin(std::move(kept), false);
  // A start that outlives the view releases its worker when it arrives.
  acquiring_ = true;
  workers_->acquire(
      *path, [weak = token(), this, workers = workers_](Outcome<std::shared_ptr<GraphViewWorker>> outcome) {
        // The lambda holds its own reference to the workers, so they can be released even when the
        // view is gone. The token is therefore checked before a member is used.
        const auto live = weak.lock();
        if (!live || !*live) {
          if (outcome.ok()) workers->release();
          return;
        }
        acquiring_ = false;
        if (!outcome.ok()) return factsFailed();
        begin(outcome.get(), true);
      });
}

// Takes over the worker, listens to it and shows its last rebuilt graph at once if there is one.
// Facts are sent in either case, so a kept worker catches up with changes made while no view was
// open.
void GraphViewState::begin(std::shared_ptr<GraphViewWorker> worker, bool acquiredNow) {
  worker_ = std::move(worker);
  events_ = worker_->listen([weak = token(), this](const graph::GraphWorkerEvent& event) {
    if (const auto live = weak.lock(); live && *live) onEvent(event);
  });
  if (const std::optional<graph::GraphRebuilt> last = worker_->lastRebuilt()) {
    rebuilt_ = last;
    if (acquiredNow) changed();
    refresh();
  } else if (acquiredNow) {
    changed();
  }
  sendFacts();
}

// Several changes in quick succession end in one send, because armFacts() restarts its timer.
// After a failure the pending retry is dropped too; without a worker the whole start is repeated,
// since there is nobody to send facts to.
void GraphViewState::vaultChanged() {
  if (failed_) {
    // A change of the vault is a new chance: the waits start over.
    cancel(retryTimer_);
    retryDelay_ = std::chrono::milliseconds(0);
    if (!worker_) return start();
  }
  armFacts(kFactsDelay);
}

void GraphViewState::indexChanged() { scheduleIndex(); }

void GraphViewState::graphCenterChanged(const std::optional<std::string>& center) {
  // A centre equal to the current one is ignored. This stops the echo when walk() reports its own
  // centre through setGraphCenter and the owner passes it back. An empty centre is ignored as
  // well.
  if (center && center != center_) walk(*center);
}

// Replaces a pending send instead of adding one, so the delay counts from the latest call.
void GraphViewState::armFacts(std::chrono::milliseconds delay) {
  cancel(factsTimer_);
  factsTimer_ = after(delay, [this] {
    factsTimer_ = 0;
    sendFacts();
  });
}

void GraphViewState::onEvent(const graph::GraphWorkerEvent& event) {
  if (std::holds_alternative<graph::GraphFactsStale>(event)) {
    // Without a generation the next send carries no known state of the worker. The reset must come
    // before sendFacts(), which passes the stored value on.
    workers_->generation().reset();
    sendFacts();
    return;
  }
  if (const auto* rebuilt = std::get_if<graph::GraphRebuilt>(&event)) {
    rebuilt_ = *rebuilt;
    ++rebuilds_;
    changed();
    refresh();
    // The selection keeps its id across a rebuild, but its details may have changed and are
    // fetched again.
    if (selectedId_) loadDetails();
  }
}

// --- Facts and index ----------------------------------------------------------------

void GraphViewState::sendFacts() {
  // Sends facts to the worker's port and acts on the number that comes back: zero or more is the
  // new generation, -1 means try again later, and another negative number loads the index without
  // storing a generation.
  if (!worker_ || !actions_.sendFacts) return;
  actions_.sendFacts(worker_->factsPort(), workers_->generation(),
                     [weak = token(), this, worker = worker_](Outcome<std::int64_t> outcome) {
                       const auto live = weak.lock();
                       // The answer belongs to the worker it was sent to. If another has taken its
                       // place, the answer must not change the generation or the retry state.
                       if (!live || !*live || worker != worker_) return;
                       if (!outcome.ok()) return factsFailed();
                       const std::int64_t answer = outcome.get();
                       if (answer >= 0) {
                         workers_->generation() = answer;
                         // Success ends the failed state and sets the wait to zero, so a later
                         // failure begins again with the shortest wait.
                         if (failed_) {
                           failed_ = false;
                           retryDelay_ = std::chrono::milliseconds(0);
                           changed();
                         }
                         loadIndex();
                       } else if (answer == -1) {
                         armFacts(kFactsRetry);
                       } else {
                         loadIndex();
                       }
                     });
}

// A failed send tries again after 1 s, 2 s, 4 s ... at most 30 s.
void GraphViewState::factsFailed() {
  // Handles both a failed acquire and a failed send. The first leaves no worker, which is why the
  // timer below chooses between start() and sendFacts(). As an example of the limit, doubling 16 s
  // gives 32 s, which is cut to 30 s.
  failed_ = true;
  retryDelay_ = retryDelay_.count() == 0 ? kFactsRetry : std::min(retryDelay_ * 2, kFailedRetryLimit);
  cancel(retryTimer_);
  retryTimer_ = after(retryDelay_, [this] {
    retryTimer_ = 0;
    if (worker_)
      sendFacts();
    else
      start();
    changed();
  });
  changed();
}

// Asks for the index source and passes it to the worker. The source may come back later through
// the callback, so life and worker are checked again before the load.
void GraphViewState::loadIndex() {
  if (!worker_) return;
  const auto load = [weak = token(), this, worker = worker_](GraphIndexSource source) {
    const auto live = weak.lock();
    if (!live || !*live || worker != worker_) return;
    worker_->loadIndex(
        source.file, source.changedIds,
        [weak, this, noted = source.file.has_value()](Outcome<vardle::worker::Nothing> outcome) {
          if (outcome.ok()) return;
          // What this load took must be read again by the next one.
          const auto still = weak.lock();
          if (still && *still && noted && actions_.indexLoadFailed) actions_.indexLoadFailed();
        });
  };
  const bool open = hooks_.indexOpen ? hooks_.indexOpen() : true;
  // When the index is not open or nobody supplies a source, the worker still gets a load call,
  // with an empty source.
  if (!open || !actions_.indexSource) return load(GraphIndexSource{});
  actions_.indexSource(load);
}

// Index changes are gathered: a new one restarts the wait, so a burst leads to a single load.
void GraphViewState::scheduleIndex() {
  cancel(indexTimer_);
  indexTimer_ = after(kIndexDelay, [this] {
    indexTimer_ = 0;
    loadIndex();
  });
}

// --- Scenes -------------------------------------------------------------------------

void GraphViewState::refresh(std::function<void()> then) {
  // In network mode, or without a worker, no scene is requested. The follow-up still runs at once,
  // so a caller waiting on it can go on.
  if (!worker_ || network_) {
    if (then) then();
    return;
  }
  // Only the answer to the newest request is installed. An older one is dropped together with its
  // follow-up, so a slow reply cannot overwrite the result of a later action.
  const int generation = ++refreshGeneration_;
  loading_ = true;
  changed();
  // The hint must be taken before the request, because hintFor() may shift the current scene so
  // that the new centre lies at the origin.
  const graph::GraphLayoutHint hint = hintFor(center_);
  auto done = [weak = token(), this, generation, then = std::move(then)](Outcome<GraphScene> outcome) {
    const auto live = weak.lock();
    if (!live || !*live || generation != refreshGeneration_) return;
    // On failure the old scene stays on screen. Loading still ends and the follow-up still runs,
    // after the model has its final state.
    if (outcome.ok()) install(std::move(outcome.get()));
    loading_ = false;
    changed();
    if (then) then();
  };
  if (!center_) return worker_->scene(overviewRequest(hint), std::move(done));
  graph::LocalGraphRequest request;
  request.center = *center_;
  request.depth = depth_;
  request.hiddenKinds = hiddenKinds_;
  request.maxNodes = 120;
  request.hint = hint;
  worker_->local(request, std::move(done));
}

// Puts a new scene into the model, restores the selection by id, starts the node movement and then
// moves the camera. The centre's name is read before setScene(), because the scene is moved into
// the model there.
void GraphViewState::install(GraphScene scene) {
  // Containers that the scene reports as expanded join the view's own set. Without this the next
  // request would leave them out, and toggle() would expand them instead of closing them.
  for (const std::string& id : scene.expandedIds)
    expanded_.insert(id);
  if (scene.center && scene.length() > 0)
    trailNames_[*scene.center] = {nameOf(scene.ids[0], scene.labels[0]).toStdString(), int(scene.kinds[0])};
  model_.setScene(std::move(scene));
  syncFocus();
  moveDuration_ = motion(kMoveMs);
  // Without an earlier scene there are no positions to move from, so the progress goes straight to
  // its end.
  if (!model_.previousScene || moveDuration_.count() == 0) {
    model_.progress = 1;
    model_.notify();
  } else {
    runMove();
  }
  // One camera move is made per scene. The first fit wins and is not animated, then a requested
  // fit of the whole scene, then a fit on one node. With an empty viewport the first fit is left
  // to setViewport().
  if (!fitted_ && !viewport_.isEmpty()) {
    fitted_ = true;
    fit(false);
  } else if (fitPending_) {
    fitPending_ = false;
    fit(true);
  } else if (fitTarget_) {
    const auto found = model_.indexById.find(*fitTarget_);
    fitTarget_.reset();
    if (found != model_.indexById.end()) fitNode(found->second);
  }
}

void GraphViewState::runMove() {
  cancel(moveTimer_);
  moveStart_ = ui::timeSource().now();
  model_.progress = 0;
  model_.notify();
  moveTimer_ = after(std::chrono::milliseconds(16), [this] { moveFrame(); });
}

// Computes the progress from the clock and not from a frame count, so late frames shorten the
// movement instead of stretching it. The last frame is clamped to exactly 1 and starts no further
// timer.
void GraphViewState::moveFrame() {
  const double t = double((ui::timeSource().now() - moveStart_).count()) /
                   double(std::max<std::int64_t>(1, moveDuration_.count()));
  model_.progress = std::clamp(t, 0.0, 1.0);
  model_.notify();
  moveTimer_ = t >= 1 ? 0 : after(std::chrono::milliseconds(16), [this] { moveFrame(); });
}

// Collects what the user has opened, paged and hidden into one request, with limits on nodes,
// edges and edges per node that bound the size of the scene.
graph::GraphRequest GraphViewState::overviewRequest(const graph::GraphLayoutHint& hint) const {
  graph::GraphRequest request;
  request.expanded = expanded_;
  request.opened = opened_;
  request.revealed = revealed_;
  request.pages = pages_;
  request.hiddenKinds = hiddenKinds_;
  request.maxNodes = 1500;
  request.maxEdges = 4000;
  request.edgesPerNode = 3;
  request.hint = hint;
  return request;
}

// Gives the layout the current positions, so nodes in both scenes can stay near their places. It
// is not a pure query: for a known centre it moves the model so that this node lies at (0, 0), the
// point fit() treats as the middle.
graph::GraphLayoutHint GraphViewState::hintFor(const std::optional<std::string>& center) {
  const GraphScene& scene = model_.scene;
  if (scene.length() == 0) return {};
  if (center) {
    const auto found = model_.indexById.find(*center);
    if (found != model_.indexById.end()) {
      const double x = scene.xs[std::size_t(found->second)], y = scene.ys[std::size_t(found->second)];
      if (x != 0 || y != 0) {
        // A running camera flight holds offsets recorded before the shift and would write them
        // back in its next frame, so it is stopped first.
        cancel(cameraTimer_);
        model_.shift(-x, -y);
      }
    }
    return positionsOf(model_.scene);
  }
  // The scene on screen is still a neighbourhood, whose positions say little about the overview.
  // The positions saved by walk() on leaving the overview are used instead.
  if (scene.center) return overviewHint_.value_or(graph::GraphLayoutHint{});
  return positionsOf(scene);
}

// Packs coordinates as x, y pairs in the order of the ids and adds their mean. Nodes at (0, 0) and
// (10, 4) give 0, 0, 10, 4 and the mean (5, 2). The early return for an empty scene also avoids a
// division by zero.
graph::GraphLayoutHint GraphViewState::positionsOf(const GraphScene& scene) {
  if (scene.length() == 0) return {};
  graph::Float64List coordinates;
  coordinates.reserve(2 * scene.length());
  double sx = 0, sy = 0;
  for (std::size_t i = 0; i < scene.length(); ++i) {
    coordinates.push_back(scene.xs[i]);
    coordinates.push_back(scene.ys[i]);
    sx += scene.xs[i];
    sy += scene.ys[i];
  }
  const double n = double(scene.length());
  return graph::GraphLayoutHint(scene.ids, std::move(coordinates), sx / n, sy / n);
}

// Finds the index of the selected id in the new scene. If the node is gone, selection and details
// are dropped, and the highlight falls back to the hovered node.
void GraphViewState::syncFocus() {
  int index = -1;
  if (selectedId_) {
    const auto found = model_.indexById.find(*selectedId_);
    if (found != model_.indexById.end()) {
      index = found->second;
    } else {
      selectedId_.reset();
      details_.reset();
    }
  }
  model_.selected = index;
  model_.highlight(index >= 0 ? index : model_.hovered);
  model_.notify();
}

// Waits briefly before asking, so moving quickly through nodes with the arrow keys does not
// request details for each one passed. Paging entries have no details.
void GraphViewState::loadDetails() {
  cancel(detailsTimer_);
  if (!selectedId_ || !worker_) return;
  if (selectedId_->starts_with("more:")) return;
  // A reply can still be on its way when the next request is armed. The number lets the newer
  // request win whatever the order of arrival.
  const int generation = ++detailsGeneration_;
  detailsTimer_ = after(kDetailsDelay, [this, generation, id = *selectedId_] {
    detailsTimer_ = 0;
    worker_->details(
        id, [weak = token(), this, generation](Outcome<std::optional<graph::GraphNodeDetails>> outcome) {
          const auto live = weak.lock();
          if (!live || !*live || generation != detailsGeneration_ || !outcome.ok()) return;
          details_ = outcome.get();
          changed();
        });
  });
}

// Clears expansion, paging, hidden kinds and selection, and leaves a neighbourhood for the whole
// graph. The depth and the choice between groups and network are kept.
void GraphViewState::reset() {
  if (network_ && hooks_.networkFit) hooks_.networkFit();
  if (center_) {
    history_.clear();
    historyIndex_ = -1;
    center_.reset();
    if (hooks_.setGraphCenter) hooks_.setGraphCenter(std::nullopt);
  }
  expanded_.clear();
  opened_.clear();
  revealed_.clear();
  pages_.clear();
  hiddenKinds_.clear();
  selectedId_.reset();
  details_.reset();
  // Makes the next installed scene count as a first one, so it is fitted without animation.
  fitted_ = false;
  changed();
  refresh();
}

// --- Navigation -----------------------------------------------------------------------

bool GraphViewState::inside(int index, int group) const {
  // Follows the parents upward, starting at the parent, so a group does not count as inside
  // itself. The set of visited indices ends the walk if the parent links form a ring.
  const GraphScene& scene = model_.scene;
  std::set<int> seen;
  for (int at = scene.parents[std::size_t(index)]; at >= 0 && seen.insert(at).second;
       at = scene.parents[std::size_t(at)])
    if (at == group) return true;
  return false;
}

// Expands or closes a container, shows one more page for a paging entry, or switches the
// neighbours of an ordinary node. The change lands in the request sets and becomes visible with
// the scene that refresh() fetches.
void GraphViewState::toggle(int index) {
  const GraphScene& scene = model_.scene;
  if (index < 0 || std::size_t(index) >= scene.length()) return;
  const std::string id = scene.ids[std::size_t(index)];
  const int kind = scene.kinds[std::size_t(index)];
  if (containerKind(kind)) {
    if (!(scene.flags[std::size_t(index)] & flag::expandable)) return;
    if (expanded_.erase(id) > 0) {
      collapseInside(index);
    } else {
      expanded_.insert(id);
      // Only expanding moves the camera to the container; closing leaves the camera where it is.
      fitTarget_ = id;
    }
  } else if (kind == 6) {
    // Removes the five characters of "more:" to get the key for the page count. A missing count
    // stands for one page, so the first toggle stores 2 and the next 3. The min keeps substr()
    // from throwing on a shorter id.
    const std::string key = id.substr(std::min<std::size_t>(5, id.size()));
    const auto found = pages_.find(key);
    pages_[key] = (found == pages_.end() ? 1 : found->second) + 1;
  } else if (opened_.erase(id) == 0) {
    opened_.insert(id);
  }
  refresh();
}

// Forgets what was open below a closed group, so it reopens with its contents closed. It reads the
// parent links of the scene still on screen and therefore has to run before the refresh.
void GraphViewState::collapseInside(int group) {
  const GraphScene& scene = model_.scene;
  for (std::size_t i = 0; i < scene.length(); ++i) {
    if (!inside(int(i), group)) continue;
    expanded_.erase(scene.ids[i]);
    opened_.erase(scene.ids[i]);
    revealed_.erase(scene.ids[i]);
  }
  pages_.erase(scene.ids[std::size_t(group)]);
  // A selection inside the closed group would vanish with the next scene, so it moves to the group
  // itself.
  if (selectedId_) {
    const auto found = model_.indexById.find(*selectedId_);
    if (found == model_.indexById.end() || inside(found->second, group))
      selectedId_ = scene.ids[std::size_t(group)];
  }
}

// Works in rounds, because closed containers hide the ones inside them. Three nested levels need
// three rounds that expand and a fourth that finds nothing left to do.
void GraphViewState::expandAll() {
  if (network_ || center_ || expandingAll_) return;
  expandingAll_ = true;
  changed();
  expandRound(0);
}

void GraphViewState::expandRound(int round) {
  const auto finish = [this] {
    expandingAll_ = false;
    changed();
  };
  // Twelve rounds are the upper limit. The mode is checked again in each round, as the user can
  // leave the overview while a scene is loading.
  if (round >= 12 || network_ || center_) return finish();
  const GraphScene& scene = model_.scene;
  // Containers already in the set are skipped even if the scene shows them closed. Asking for them
  // again would change nothing and only use up rounds.
  std::vector<std::string> next;
  for (std::size_t i = 0; i < scene.length(); ++i)
    if (containerKind(scene.kinds[i]) && (scene.flags[i] & flag::expandable) &&
        !(scene.flags[i] & flag::expanded) && !expanded_.contains(scene.ids[i]))
      next.push_back(scene.ids[i]);
  if (next.empty()) return finish();
  expanded_.insert(next.begin(), next.end());
  fitPending_ = true;
  refresh([weak = token(), this, round] {
    if (const auto live = weak.lock(); live && *live) expandRound(round + 1);
  });
}

void GraphViewState::collapseAll() {
  if (network_ || center_) return;
  expanded_.clear();
  opened_.clear();
  revealed_.clear();
  pages_.clear();
  fitPending_ = true;
  refresh();
}

// Makes a node the centre of a neighbourhood. The id is taken by value because callers pass
// strings that live in the scene, which this call goes on to replace, or in the history. Calls
// from back() and forward() do not record, since they have already set the position.
void GraphViewState::walk(std::string id, bool record) {
  if (neverCenter(id)) return;
  const GraphScene& scene = model_.scene;
  // Saved only while an overview is on screen, so a chain of walks keeps the layout that the way
  // back to the overview needs.
  if (!scene.center && scene.length() > 0) overviewHint_ = positionsOf(scene);
  if (const auto found = model_.indexById.find(id); found != model_.indexById.end())
    trailNames_[id] = {nameOf(id, scene.labels[std::size_t(found->second)]).toStdString(),
                       int(scene.kinds[std::size_t(found->second)])};
  if (record) {
    // A new step cuts off the entries ahead. With history a, b, c and the position on b, walking
    // to d leaves a, b, d with the position on d. The same centre twice in a row is stored once,
    // and past the limit the oldest entry goes.
    if (historyIndex_ >= 0 && std::size_t(historyIndex_) + 1 < history_.size())
      history_.resize(std::size_t(historyIndex_) + 1);
    if (history_.empty() || history_.back() != id) history_.push_back(id);
    if (history_.size() > kHistoryLimit) history_.erase(history_.begin());
    historyIndex_ = int(history_.size()) - 1;
  }
  const bool fromNetwork = network_;
  network_ = false;
  center_ = id;
  selectedId_ = id;
  details_.reset();
  if (hooks_.clearSearchText) hooks_.clearSearchText();
  hits_.clear();
  changed();
  if (fromNetwork && hooks_.focusCanvas)
    after(std::chrono::milliseconds(0), [this] { hooks_.focusCanvas(); });
  fitPending_ = true;
  // The whole neighbourhood is fitted next. A target left from an earlier toggle would otherwise
  // survive that scene and pull the camera away at a later one.
  fitTarget_.reset();
  // Reported after center_ is set, so an owner that passes the centre straight back finds it
  // unchanged and no second walk begins.
  if (hooks_.setGraphCenter) hooks_.setGraphCenter(id);
  refresh();
  loadDetails();
}

// From the whole graph this returns to the neighbourhood visited last, without moving the
// position. With history a, b and the position on b, it leads to a, then to the whole graph, then
// to a again.
void GraphViewState::back() {
  if (!center_) {
    if (historyIndex_ >= 0) walk(history_[std::size_t(historyIndex_)], false);
    return;
  }
  if (historyIndex_ < 1) return showWhole();
  --historyIndex_;
  walk(history_[std::size_t(historyIndex_)], false);
}

// From the whole graph this also re-enters the current entry first. The position advances only
// from inside a neighbourhood and stops at the newest entry.
void GraphViewState::forward() {
  if (!center_ && historyIndex_ >= 0) return walk(history_[std::size_t(historyIndex_)], false);
  if (history_.empty() || historyIndex_ >= int(history_.size()) - 1) return;
  ++historyIndex_;
  walk(history_[std::size_t(historyIndex_)], false);
}

// In the overview a container expands in place, while in a neighbourhood it becomes the new centre
// like any other node. Paging entries toggle in both.
void GraphViewState::activate(int index) {
  const GraphScene& scene = model_.scene;
  if (index < 0 || std::size_t(index) >= scene.length()) return;
  const int kind = scene.kinds[std::size_t(index)];
  if (kind == 6 || (!scene.center && containerKind(kind))) return toggle(index);
  walk(scene.ids[std::size_t(index)]);
}

// Groups and paging entries are toggled and do not reach the open action; for other nodes the
// owner decides what opening means.
void GraphViewState::open(int index) {
  const GraphScene& scene = model_.scene;
  if (index < 0 || std::size_t(index) >= scene.length()) return;
  const int kind = scene.kinds[std::size_t(index)];
  if (kind == 5 || kind == 6) return toggle(index);
  if (actions_.open) actions_.open(scene.ids[std::size_t(index)], kind);
}

// Has an id but no scene index, so paging entries are recognised by their prefix, and groups are
// ignored where open() would toggle them.
void GraphViewState::openId(const std::string& id, int kind) {
  if (kind == 5 || id.starts_with("more:")) return;
  if (actions_.open) actions_.open(id, kind);
}

// Brings a node, usually a search hit, into view in the way the current mode allows. The id is a
// copy because hits_, which may hold the original, is cleared on the way.
void GraphViewState::reveal(std::string id) {
  if (network_) {
    if (hooks_.clearSearchText) hooks_.clearSearchText();
    hits_.clear();
    changed();
    // If the network cannot focus the node, the view falls back to its neighbourhood.
    if (hooks_.networkFocusOn && hooks_.networkFocusOn(id)) return;
    return walk(id);
  }
  if (center_) return walk(id);
  // Replaces earlier revealed nodes, so hits from past searches do not pile up in the overview.
  revealed_ = {id};
  selectedId_ = id;
  fitTarget_ = id;
  if (hooks_.clearSearchText) hooks_.clearSearchText();
  hits_.clear();
  changed();
  if (hooks_.focusCanvas) hooks_.focusCanvas();
  // The node has an index only once the new scene is installed. Focus is set without
  // keepVisible(), because fitTarget_ has already sent the camera there. If the scene lacks the
  // node, nothing is focused.
  refresh([weak = token(), this, id] {
    const auto live = weak.lock();
    if (!live || !*live) return;
    if (const auto found = model_.indexById.find(id); found != model_.indexById.end())
      focusIndex(found->second, false);
  });
}

void GraphViewState::showWhole() {
  if (wholeIsNetwork_)
    showNetwork();
  else
    showOverview();
}

// Returns to the grouped overview from either other mode. The former centre, or the node selected
// in the network, is passed on as revealed, so the request names it even when its container is
// closed.
void GraphViewState::showOverview() {
  wholeIsNetwork_ = false;
  if (center_) {
    const std::string c = *center_;
    center_.reset();
    selectedId_ = c;
    revealed_ = {c};
    fitPending_ = true;
    changed();
    if (hooks_.setGraphCenter) hooks_.setGraphCenter(std::nullopt);
    refresh();
  } else if (network_) {
    network_ = false;
    revealed_.clear();
    if (selectedId_) revealed_.insert(*selectedId_);
    fitPending_ = true;
    changed();
    refresh();
  }
}

// Switches modes without a refresh, since network mode does not use the model's scene. The choice
// is remembered, so leaving a neighbourhood later comes back here.
void GraphViewState::showNetwork() {
  if (network_) return;
  wholeIsNetwork_ = true;
  // Read before the mode changes, because changed() may let the owner replace the canvas and the
  // answer would then be lost.
  const bool hadFocus = hooks_.canvasFocused && hooks_.canvasFocused();
  network_ = true;
  center_.reset();
  changed();
  if (hadFocus && hooks_.networkRequestFocus)
    after(std::chrono::milliseconds(0), [this] {
      if (hooks_.networkRequestFocus) hooks_.networkRequestFocus();
    });
  if (hooks_.setGraphCenter) hooks_.setGraphCenter(std::nullopt);
}

// In network mode the selected id is used, as the model's index still refers to the last loaded
// scene. In the overview the focused node comes first, then the neighbourhood visited last.
void GraphViewState::showNeighbourhoodOfCurrent() {
  if (center_) return;
  std::optional<std::string> id;
  if (network_) {
    id = selectedId_;
  } else if (model_.selected >= 0 && std::size_t(model_.selected) < model_.scene.length()) {
    id = model_.scene.ids[std::size_t(model_.selected)];
  } else if (historyIndex_ >= 0) {
    id = history_[std::size_t(historyIndex_)];
  }
  if (id) walk(*id);
}

void GraphViewState::setDepth(int depth) {
  if (depth == depth_) return;
  depth_ = depth;
  changed();
  fitPending_ = true;
  refresh();
}

void GraphViewState::toggleKind(int kind) {
  if (!hiddenKinds_.erase(kind)) hiddenKinds_.insert(kind);
  changed();
  refresh();
}

// Selects a node by index and announces it. The highlight must be set before describe(), which
// reads it to tell how many lines are visible.
void GraphViewState::focusIndex(int index, bool reveal) {
  if (index < 0 || std::size_t(index) >= model_.scene.length()) return;
  selectedId_ = model_.scene.ids[std::size_t(index)];
  changed();
  model_.selected = index;
  model_.highlight(index);
  model_.notify();
  if (reveal) keepVisible(index);
  if (hooks_.announce) hooks_.announce(describe(index));
  loadDetails();
}

void GraphViewState::clearFocus() {
  selectedId_.reset();
  details_.reset();
  changed();
  model_.selected = -1;
  model_.highlight(-1);
  model_.notify();
}

void GraphViewState::clearSelection() { clearFocus(); }

// Moves the focus to the parent; at the top level it clears the focus instead.
void GraphViewState::goUp() {
  const int selected = model_.selected;
  if (selected < 0 || std::size_t(selected) >= model_.scene.length()) return;
  const int parent = model_.scene.parents[std::size_t(selected)];
  if (parent < 0) return clearFocus();
  focusIndex(parent);
}

// The centre of a neighbourhood sits at index 0. In the overview it is the largest node without a
// parent, and on equal radii the one that comes first.
int GraphViewState::firstNode() const {
  const GraphScene& scene = model_.scene;
  if (scene.center && scene.length() > 0) return 0;
  int best = -1;
  for (std::size_t i = 0; i < scene.length(); ++i)
    if (scene.parents[i] < 0 && (best < 0 || scene.radii[i] > scene.radii[std::size_t(best)])) best = int(i);
  return best;
}

// Picks the node an arrow key should reach by weighing distance against deviation from the
// direction. Without a focused node the movement begins at firstNode().
int GraphViewState::neighbourIn(QPointF direction) const {
  const GraphScene& scene = model_.scene;
  if (scene.length() == 0) return -1;
  const int s = model_.selected;
  if (s < 0 || std::size_t(s) >= scene.length()) return firstNode();
  int best = -1;
  double bestScore = 0;
  for (std::size_t i = 0; i < scene.length(); ++i) {
    if (int(i) == s) continue;
    const double dx = scene.xs[i] - scene.xs[std::size_t(s)], dy = scene.ys[i] - scene.ys[std::size_t(s)];
    const double d = std::hypot(dx, dy);
    if (d <= 0) continue;
    const double c = (dx * direction.x() + dy * direction.y()) / d;
    // c is the cosine of the angle to the direction, so nodes more than about 70 degrees off are
    // left out, including those behind.
    if (c < 0.35) continue;
    // A node straight ahead at distance 100 scores 100. One at distance 50 but 60 degrees off has
    // c = 0.5 and scores 50 * 2.25 = 112.5, so the straight one wins.
    const double score = d * (1 + 2.5 * (1 - c));
    if (best < 0 || score < bestScore) {
      best = int(i);
      bestScore = score;
    }
  }
  return best;
}

// Builds the spoken description of a node. The count means different things: hidden entries for a
// paging entry, objects for a container, and further connections for another node in a
// neighbourhood.
QString GraphViewState::describe(int index) const {
  const GraphScene& scene = model_.scene;
  if (index < 0 || std::size_t(index) >= scene.length()) return {};
  const std::size_t i = std::size_t(index);
  const int kind = scene.kinds[i];
  if (kind == 6)
    return ui::trq("{0} weitere Einträge. Leertaste zeigt mehr.", {count(scene.counts[i]).toStdString()});
  QStringList parts;
  parts << kindName(kind) << nameOf(scene.ids[i], scene.labels[i]);
  if (containerKind(kind)) {
    parts << ui::trq("{0} Objekte", {count(scene.counts[i]).toStdString()});
    if (scene.flags[i] & flag::expanded)
      parts << ui::trq("geöffnet");
    else if (scene.flags[i] & flag::expandable)
      parts << ui::trq("geschlossen");
  } else {
    parts << ui::trq("{0} Beziehungen", {count(scene.degrees[i]).toStdString()});
  }
  if (scene.center) {
    // A missing level is read as 0 and described as the centre, which also keeps a short level
    // list from being read past its end.
    const int level = i < scene.levels.size() ? scene.levels[i] : 0;
    if (level == 0)
      parts << ui::trq("Mitte");
    else if (level == 1)
      parts << ui::trq("direkt verbunden");
    else
      parts << ui::trq("{0} Schritte entfernt", {level});
    if (!containerKind(kind) && scene.counts[i] > 0)
      parts << ui::trq("{0} weitere Verbindungen", {count(scene.counts[i]).toStdString()});
  }
  if (!model_.neighbourHighlight.empty())
    parts << ui::trq("{0} Linien sichtbar", {std::int64_t(model_.neighbourHighlight.size())});
  if (const int parent = scene.parents[i]; parent >= 0)
    parts << ui::trq(
        "in {0}", {nameOf(scene.ids[std::size_t(parent)], scene.labels[std::size_t(parent)]).toStdString()});
  return parts.join(", ");
}

bool GraphViewState::onKey(int key, bool modifier) {
  const int selected = model_.selected;
  // The index is checked against the scene here. graphKeyAction() gives walkFocused only for a
  // focused node, so the unchecked access in that case below relies on this test.
  const bool focused = selected >= 0 && std::size_t(selected) < model_.scene.length();
  const int kind = focused ? model_.scene.kinds[std::size_t(selected)] : -1;
  const GraphKeyAnswer answer = graphKeyAction(key, modifier, center_.has_value(), focused, kind, selected);
  using A = GraphKeyAction;
  const auto move = [this](QPointF direction) {
    if (const int next = neighbourIn(direction); next >= 0) focusIndex(next);
  };
  switch (answer.action) {
    case A::none:
      break;
    case A::focusSearch:
      if (hooks_.focusSearch) hooks_.focusSearch();
      break;
    case A::back:
      back();
      break;
    case A::forward:
      forward();
      break;
    case A::moveLeft:
      move({-1, 0});
      break;
    case A::moveRight:
      move({1, 0});
      break;
    case A::moveUp:
      move({0, -1});
      break;
    case A::moveDown:
      move({0, 1});
      break;
    case A::open:
      open(selected);
      break;
    case A::activate:
      activate(selected);
      break;
    case A::showWhole:
      showWhole();
      break;
    case A::walkFocused:
      walk(model_.scene.ids[std::size_t(selected)]);
      break;
    case A::depth1:
    case A::depth2:
    case A::depth3:
      setDepth(answer.action == A::depth1 ? 1 : answer.action == A::depth2 ? 2 : 3);
      break;
    case A::toggleNeighbours:
      toggle(selected);
      break;
    case A::goUp:
      goUp();
      break;
    case A::clearFocus:
      clearFocus();
      break;
    case A::firstNode:
      if (const int first = firstNode(); first >= 0) focusIndex(first);
      break;
    case A::zoomIn:
      zoomBy(1.4);
      break;
    case A::zoomOut:
      zoomBy(1 / 1.4);
      break;
    case A::fit:
      fit(true);
      break;
  }
  return answer.handled;
}

void GraphViewState::selectFromNetwork(const std::optional<std::string>& id,
                                       const std::optional<QString>& announcement) {
  // The model's selected index is left alone, because it refers to the loaded scene and not to the
  // network. The id carries the selection over when the mode changes.
  selectedId_ = id;
  changed();
  if (announcement && hooks_.announce) hooks_.announce(*announcement);
  loadDetails();
}

// --- Camera ------------------------------------------------------------------------------

void GraphViewState::setCamera(QPointF offset, double scale, bool animate) {
  scale = clampScale(scale);
  cameraDuration_ = animate ? motion(kCameraMs) : std::chrono::milliseconds(0);
  cancel(cameraTimer_);
  if (cameraDuration_.count() == 0) {
    model_.setScale(scale);
    model_.offset = offset;
    model_.notify();
    return;
  }
  cameraFromScale_ = model_.scale;
  cameraFromOffset_ = model_.offset;
  cameraToScale_ = scale;
  cameraToOffset_ = offset;
  cameraStart_ = ui::timeSource().now();
  cameraTimer_ = after(std::chrono::milliseconds(16), [this] { cameraFrame(); });
}

// Scale and offset use the same eased t. A point that has the same screen position at start and
// end therefore keeps it in between, which holds the centre still during an animated zoom.
void GraphViewState::cameraFrame() {
  const double raw = double((ui::timeSource().now() - cameraStart_).count()) /
                     double(std::max<std::int64_t>(1, cameraDuration_.count()));
  const double t = easeInOutCubic(std::clamp(raw, 0.0, 1.0));
  model_.setScale(cameraFromScale_ + (cameraToScale_ - cameraFromScale_) * t);
  model_.offset = cameraFromOffset_ + (cameraToOffset_ - cameraFromOffset_) * t;
  model_.notify();
  cameraTimer_ = raw >= 1 ? 0 : after(std::chrono::milliseconds(16), [this] { cameraFrame(); });
}

void GraphViewState::zoomBy(double factor, std::optional<QPointF> focal) {
  if (network_) {
    if (hooks_.networkZoomBy) hooks_.networkZoomBy(factor, focal);
    return;
  }
  // Zooms around the given point, or the middle of the viewport without one. With scale 1, offset
  // 0 and the point at x = 100, doubling gives the offset 100 - 200 = -100, so the same spot stays
  // under x = 100. A given point is applied without animation.
  const QPointF at = focal.value_or(QPointF(viewport_.width() / 2, viewport_.height() / 2));
  const double s = clampScale(model_.scale * factor);
  const QPointF w = model_.toWorld(at);
  setCamera(at - w * s, s, !focal.has_value());
}

// Bounds of the circles, including their radii, for the whole scene or one node. An empty scene
// gives a square of 200 around the origin, so callers still have an area to fit.
QRectF GraphViewState::sceneBounds(std::optional<int> only) const {
  const GraphScene& scene = model_.scene;
  if (scene.length() == 0) return QRectF(QPointF(-100, -100), QPointF(100, 100));
  double left = 0, top = 0, right = 0, bottom = 0;
  bool any = false;
  for (std::size_t i = 0; i < scene.length(); ++i) {
    if (only && int(i) != *only) continue;
    const double r = scene.radii[i];
    // Starts from the first matching node and not from zero, as the origin would otherwise be part
    // of the box.
    if (!any) {
      left = scene.xs[i] - r, right = scene.xs[i] + r, top = scene.ys[i] - r, bottom = scene.ys[i] + r;
      any = true;
    }
    left = std::min(left, scene.xs[i] - r);
    right = std::max(right, scene.xs[i] + r);
    top = std::min(top, scene.ys[i] - r);
    bottom = std::max(bottom, scene.ys[i] + r);
  }
  return QRectF(QPointF(left, top), QPointF(right, bottom));
}

// Leaves 72 pixels free on each side. A 400 x 400 area in a 944 x 744 viewport gives min(800 /
// 400, 600 / 400) = 1.5. In a viewport smaller than the margins the value turns negative and the
// clamp raises it to the minimum scale.
void GraphViewState::fitRect(QRectF rect, bool animate, double maxScale) {
  if (viewport_.isEmpty()) return;
  const double width = std::max(1.0, rect.width()), height = std::max(1.0, rect.height());
  const double scale = std::clamp(
      std::min((viewport_.width() - 144) / width, (viewport_.height() - 144) / height), kMinScale, maxScale);
  const QPointF centre(viewport_.width() / 2, viewport_.height() / 2);
  setCamera(centre - rect.center() * scale, scale, animate);
}

void GraphViewState::fit(bool animate) {
  if (network_) {
    if (hooks_.networkFit) hooks_.networkFit();
    return;
  }
  QRectF bounds = sceneBounds();
  if (model_.scene.center) {
    // The centre lies at the origin, so the box is made symmetric around it to keep it in the
    // middle. Bounds from -50 to 200 become -200 to 200.
    const double half = std::max({std::abs(bounds.left()), std::abs(bounds.right()), std::abs(bounds.top()),
                                  std::abs(bounds.bottom())});
    bounds = QRectF(-half, -half, 2 * half, 2 * half);
  }
  fitRect(bounds, animate);
}

void GraphViewState::fitNode(int index) {
  const GraphScene& scene = model_.scene;
  if (index < 0 || std::size_t(index) >= scene.length()) return;
  const std::size_t i = std::size_t(index);
  if (!(scene.flags[i] & flag::expanded)) {
    // Aims at a radius of 14 on screen, up to scale 3, and does not zoom out from the current
    // scale. A radius of 7 gives 2, while a radius of 2 would give 7 and is held at 3.
    const double scale = std::max(model_.scale, std::min(3.0, 14 / std::max(1e-9, scene.radii[i])));
    const QPointF centre(viewport_.width() / 2, viewport_.height() / 2);
    setCamera(centre - QPointF(scene.xs[i], scene.ys[i]) * scale, scale);
    return;
  }
  // An expanded container is fitted together with everything inside it, with the scale held to 1.6
  // so that a small group does not fill the screen.
  QRectF rect = sceneBounds(index);
  for (std::size_t j = 0; j < scene.length(); ++j)
    if (inside(int(j), index)) rect = rect.united(sceneBounds(int(j)));
  fitRect(rect, true, 1.6);
}

// Leaves the camera alone while the node is at least 60 pixels from the edges. Otherwise the node
// is brought to the middle at the same scale.
void GraphViewState::keepVisible(int index) {
  const GraphScene& scene = model_.scene;
  if (index < 0 || std::size_t(index) >= scene.length()) return;
  const QPointF p = model_.toScreen(scene.xs[std::size_t(index)], scene.ys[std::size_t(index)]);
  if (p.x() >= 60 && p.x() <= viewport_.width() - 60 && p.y() >= 60 && p.y() <= viewport_.height() - 60)
    return;
  const QPointF centre(viewport_.width() / 2, viewport_.height() / 2);
  setCamera(model_.offset + (centre - p), model_.scale);
}

void GraphViewState::setViewport(QSizeF size) {
  if (size == viewport_) return;
  const bool wasZero = viewport_.isEmpty();
  viewport_ = size;
  // Makes the first fit when a scene arrived before the view had a size. The flag is set before
  // the delayed call, so a scene installed in between does not count as a first one again.
  if (wasZero && !size.isEmpty() && model_.scene.length() > 1 && !fitted_) {
    fitted_ = true;
    after(std::chrono::milliseconds(0), [this] { fit(false); });
  }
}

// --- Search ---------------------------------------------------------------------------------

void GraphViewState::onSearch(const QString& text) {
  // Waits for a pause in typing before it searches. Blank text clears the hits without asking the
  // worker.
  cancel(searchTimer_);
  searchTimer_ = after(kSearchDelay, [this, text] {
    searchTimer_ = 0;
    if (!worker_) return;
    const auto apply = [this, text](std::vector<graph::GraphHit> hits) {
      // A reply is dropped when the search field has moved on to other text, so late hits for an
      // older query do not replace newer ones.
      if (hooks_.searchText && hooks_.searchText() != text) return;
      hits_ = std::move(hits);
      hitIndex_ = 0;
      changed();
    };
    if (text.trimmed().isEmpty()) return apply({});
    worker_->search(text.toStdString(), hiddenKinds_,
                    [weak = token(), apply](Outcome<std::vector<graph::GraphHit>> outcome) {
                      const auto live = weak.lock();
                      if (!live || !*live || !outcome.ok()) return;
                      apply(std::move(outcome.get()));
                    });
  });
}

// Handles the hit list from the search field. Escape works without hits too; the other keys need
// at least one and are otherwise left to the caller.
bool GraphViewState::onSearchKey(int key) {
  const int n = int(hits_.size());
  if (key == Qt::Key_Down && n > 0) {
    hitIndex_ = (hitIndex_ + 1) % n;
    changed();
    return true;
  }
  if (key == Qt::Key_Up && n > 0) {
    // Adding n - 1 keeps the value from going negative: with three hits, index 0 becomes (0 + 2) %
    // 3 = 2, the last one.
    hitIndex_ = (hitIndex_ + n - 1) % n;
    changed();
    return true;
  }
  if (key == Qt::Key_Return && n > 0) {
    reveal(hits_[std::size_t(std::clamp(hitIndex_, 0, n - 1))].id);
    return true;
  }
  if (key == Qt::Key_Escape) {
    if (hooks_.clearSearchText) hooks_.clearSearchText();
    hits_.clear();
    changed();
    if (hooks_.focusCanvas) hooks_.focusCanvas();
    return true;
  }
  return false;
}

// --- Naming ------------------------------------------------------------------------------------

QString GraphViewState::kindName(int kind) {
  switch (kind) {
    case 0:
      return ui::trq("Dokument");
    case 1:
      return ui::trq("Person");
    case 2:
      return ui::trq("Projekt");
    case 3:
      return ui::trq("Thema");
    case 4:
      return ui::trq("Begriff");
    case 5:
      return ui::trq("Gruppe");
    case 7:
      return ui::trq("Webseite");
    default:
      return ui::trq("Weitere");
  }
}

// Groups, paging entries and unknown kinds have no plural and give an empty string, unlike
// kindName(), which falls back to a general word.
QString GraphViewState::kindPlural(int kind) {
  switch (kind) {
    case 0:
      return ui::trq("Dokumente");
    case 1:
      return ui::trq("Personen");
    case 2:
      return ui::trq("Projekte");
    case 3:
      return ui::trq("Themen");
    case 4:
      return ui::trq("Begriffe");
    case 7:
      return ui::trq("Webseiten");
    default:
      return {};
  }
}

QString GraphViewState::edgeName(int kind) {
  // The position in the table is the edge kind, so the order must not change. Kinds outside 0 to 8
  // are drawn to the nearest end by the clamp.
  static constexpr const char* kNames[] = {"Zugeordnet", "Unterdokument", "Unterthema",
                                           "Gültig in",  "Beziehung",     "Teilnahme",
                                           "Verweis",    "Erwähnung",     "Begriff im Text"};
  return ui::trq(kNames[std::clamp(kind, 0, 8)]);
}

// The ids of the built-in groups are translated here whatever their label says. A blank label gets
// a placeholder, so the result is readable text for each node.
QString GraphViewState::nameOf(const std::string& id, const std::string& label) {
  if (id == "~unfiled") return ui::trq("Ohne Zuordnung");
  if (id == "~people") return ui::trq("Weitere Personen");
  if (id == "~terms") return ui::trq("Weitere Begriffe");
  if (id == "~web") return ui::trq("Weitere Webseiten");
  const QString text = QString::fromStdString(label);
  return text.trimmed().isEmpty() ? ui::trq("Ohne Titel") : text;
}

// A closed container shows its count after the name; once expanded its contents are visible and
// the count is left out. A paging entry shows just the number, such as "+12".
QString GraphViewState::labelOf(const GraphScene& scene, int index) {
  if (index < 0 || std::size_t(index) >= scene.length()) return {};
  const std::size_t i = std::size_t(index);
  const int kind = scene.kinds[i];
  if (kind == 6) return "+" + count(scene.counts[i]);
  const QString name = nameOf(scene.ids[i], scene.labels[i]);
  if (containerKind(kind) && !(scene.flags[i] & flag::expanded)) return name + " · " + count(scene.counts[i]);
  return name;
}

QString GraphViewState::count(std::int64_t value) {
  const QChar separator = l10n::currentLanguage() == l10n::AppLanguage::en ? ',' : '.';
  // Negating in the unsigned type keeps the smallest 64-bit value from overflowing, since it has
  // no positive signed counterpart.
  const std::uint64_t magnitude = value < 0 ? 0 - std::uint64_t(value) : std::uint64_t(value);
  const QString digits = QString::number(magnitude);
  QString out;
  for (qsizetype i = 0; i < digits.size(); ++i) {
    // A separator goes in where the number of remaining digits divides by three: 1234567 has six
    // left after the first digit and three after the fourth, which gives 1,234,567 in English.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return value < 0 ? "-" + out : out;
}

GraphViewMode GraphViewState::mode() const {
  // A centre takes precedence over the network flag. walk() clears that flag and showNetwork()
  // clears the centre, so the two do not compete.
  if (center_) return GraphViewMode::neighbourhood;
  return network_ ? GraphViewMode::network : GraphViewMode::groups;
}

}  // namespace qavro::graphview
