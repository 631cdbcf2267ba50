/*
 * Shows a network of nodes and links that a worker lays out, and lets the user move through it by
 * mouse, keyboard and assistive technology. load() requests a scene; its answer fills view_ and
 * sets generation_, after which onEvent applies the position frames of that generation. Camera,
 * focus, hover and positions live in view_, whose change signal triggers repainting, while
 * rebuild() derives the status line, error label and accessible texts. Until the user takes over
 * the camera, which sets held_, it keeps fitting the whole network. Selections and actions leave
 * through the callbacks in params_.
 */
#include "desktop_graph_views/network_canvas.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "desktop_graph_views/network_painter.h"
#include "desktop_ui/progress.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/tokens.h"

namespace qavro::graphview {
namespace {

// The status line's box: corner radius 8, a border in the line colour and
// the panel colour at 92 % behind the text.
class NetworkStatusBox final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    const ui::MTokens tokens = ui::MTokens::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(tokens.line(), 1));
    painter.setBrush(ui::withOpacity(tokens.panelColor(), 0.92));
    // The half-pixel inset centres the 1 px border on pixel centres, so it stays sharp and inside
    // the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  }
};

// Stands in when the caller supplies no count formatter; languages other than English get German
// digit grouping, so 12345 reads 12.345.
QString defaultCount(std::int64_t value) {
  const QLocale locale(l10n::currentLanguage() == l10n::AppLanguage::en ? QLocale::English : QLocale::German);
  return locale.toString(qlonglong(value));
}

// One NaN or infinity would spread through the bounding box in fitCamera into scale and offset, so
// a whole frame is rejected for it.
bool finitePositions(const graph::Float32List& positions) {
  return std::all_of(positions.begin(), positions.end(), [](float v) { return std::isfinite(v); });
}

// The canvas for assistive technology: its custom actions on the focused
// node ("Öffnen", "Umfeld zeigen").
class NetworkCanvasAccessible final : public QAccessibleWidget {
 public:
  explicit NetworkCanvasAccessible(NetworkCanvas* canvas) : QAccessibleWidget(canvas, QAccessible::Graphic) {}
  QStringList actionNames() const override {
    // The canvas's own actions come before the inherited ones and exist only while a node is
    // focused.
    return static_cast<NetworkCanvas*>(widget())->accessibleActionNames() + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    // The base class gets a name only when the canvas did not claim it.
    if (!static_cast<NetworkCanvas*>(widget())->doAccessibleAction(name)) QAccessibleWidget::doAction(name);
  }
};

QAccessibleInterface* networkCanvasAccessible(const QString&, QObject* object) {
  auto* canvas = qobject_cast<NetworkCanvas*>(object);
  return canvas == nullptr ? nullptr : new NetworkCanvasAccessible(canvas);
}

}  // namespace

NetworkCanvas::NetworkCanvas(GraphIcons& icons, NetworkCanvasParams params, QWidget* parent)
    : QWidget(parent), icons_(icons), params_(std::move(params)) {
  static const bool accessibleInstalled = [] {
    QAccessible::installFactory(networkCanvasAccessible);
    return true;
  }();
  (void)accessibleInstalled;
  setObjectName(QStringLiteral("network-canvas"));
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  // Qt skips erasing the background with this attribute, so paintEvent has to cover the whole
  // rectangle itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(1, 1);
  // Later code calls count without testing it, so both this constructor and setParams must fill
  // the gap.
  if (!params_.count) params_.count = defaultCount;

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(12, 12, 12, 12);
  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("network-error"));
  error_->setTextFormat(Qt::PlainText);
  error_->setText(ui::trq("Das Netz konnte nicht berechnet werden."));
  error_->setAlignment(Qt::AlignCenter);
  error_->hide();
  grid->addWidget(error_, 0, 0, Qt::AlignCenter);
  status_ = new NetworkStatusBox(this);
  status_->setObjectName(QStringLiteral("network-status"));
  // Drags, clicks and wheel turns over the status box have to reach the canvas beneath it.
  status_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* row = new QHBoxLayout(status_);
  row->setContentsMargins(10, 6, 10, 6);
  row->setSpacing(7);
  spinner_ = new ui::MSpinner(11, status_);
  row->addWidget(spinner_);
  statusLabel_ = new QLabel(status_);
  statusLabel_->setTextFormat(Qt::PlainText);
  QFont font = statusLabel_->font();
  font.setPointSizeF(11.5);
  statusLabel_->setFont(font);
  row->addWidget(statusLabel_);
  // Shares the single grid cell with the error label; the alignments alone keep one centred and
  // the other in the bottom right corner.
  grid->addWidget(status_, 0, 0, Qt::AlignRight | Qt::AlignBottom);

  // Camera, hover and position changes repaint through this listener, so the handlers below need
  // no update() of their own for them.
  view_.changes().listen([this] { update(); });
  subscribe();
  load(false, true);
  rebuild();
}

// Clearing the alive flag first turns callbacks that are still pending into no-ops, before the
// listener is removed and the layout stopped.
NetworkCanvas::~NetworkCanvas() {
  *alive_ = false;
  if (params_.worker) {
    if (subscription_ >= 0) params_.worker->unlisten(subscription_);
    params_.worker->stopNetwork();
  }
  labelCache_.clear();
}

void NetworkCanvas::subscribe() {
  if (!params_.worker) return;
  // The callback holds only a weak reference to the flag, so it can tell that the canvas is gone
  // without touching this.
  const std::weak_ptr<bool> alive = alive_;
  subscription_ = params_.worker->listen([this, alive](const graph::GraphWorkerEvent& event) {
    if (const auto live = alive.lock(); live && *live) onEvent(event);
  });
}

// Compares old and new parameters before taking the new ones, and reloads only when the worker,
// the hidden kinds or the rebuild counter changed. Other changes, such as colours or callbacks,
// only refresh the view.
void NetworkCanvas::setParams(NetworkCanvasParams params) {
  if (!params.count) params.count = defaultCount;
  const bool sameWorker = params.worker == params_.worker;
  const bool sameKinds = params.hiddenKinds == params_.hiddenKinds;
  const bool rebuilt = params.rebuilds != params_.rebuilds;
  // Has to happen before the move below, while params_ still points at the old worker that owns
  // this subscription.
  if (!sameWorker && params_.worker && subscription_ >= 0) params_.worker->unlisten(subscription_);
  params_ = std::move(params);
  if (!sameWorker) subscribe();
  // Positions are kept only when the rebuild counter alone changed; another worker or other hidden
  // kinds start over with the loading state.
  if (!sameWorker || !sameKinds || rebuilt) load(sameWorker && sameKinds, false);
  const int focused = view_.focused();
  const std::optional<std::string> focusedId =
      focused >= 0 ? std::optional(view_.scene().ids[std::size_t(focused)]) : std::nullopt;
  // Sets the focus in view_ directly instead of through focusNode, so a selection coming from the
  // caller is not reported back through onSelect and the camera stays put. An id that is absent
  // from the scene clears the focus.
  if (params_.selectedId != focusedId)
    view_.setFocus(params_.selectedId ? view_.indexOf(*params_.selectedId) : -1);
  rebuild();
}

// With keepPositions the present network stays up without a loading state, and the camera eases to
// the new scene instead of jumping.
void NetworkCanvas::load(bool keepPositions, bool resume) {
  // Each call takes a new number, and an answer whose number is no longer the latest is dropped.
  // If the hidden kinds change twice quickly, only the second answer reaches the view.
  const int mine = ++loadCounter_;
  if (!keepPositions) {
    loading_ = true;
    failed_ = false;
    rebuild();
  }
  // Without a worker the canvas stays in its loading state until setParams brings one.
  if (!params_.worker) return;
  graph::NetworkRequest request;
  request.hiddenKinds = params_.hiddenKinds;
  request.maxNodes = params_.maxNodes;
  request.maxLinks = 40000;
  request.resume = resume || keepPositions;
  const std::weak_ptr<bool> alive = alive_;
  params_.worker->network(
      request, [this, alive, mine, keepPositions](vardle::worker::Outcome<NetworkClient::Answer> outcome) {
        const auto live = alive.lock();
        if (!live || !*live || mine != loadCounter_) return;
        // The scene is left alone on failure, so a network that was already loaded stays visible
        // behind the error label.
        if (!outcome.ok()) {
          loading_ = false;
          failed_ = true;
          rebuild();
          return;
        }
        auto answer = std::move(outcome).get();
        // An empty answer ends the loading state but replaces neither the scene nor the
        // generation.
        if (!answer) {
          loading_ = false;
          rebuild();
          return;
        }
        // Node indices belong to one scene, so the focused id is saved before setScene and looked
        // up again afterwards. With nothing focused, the caller's selection is used, which covers
        // the first load.
        const int focused = view_.focused();
        std::optional<std::string> keep =
            focused >= 0 ? std::optional(view_.scene().ids[std::size_t(focused)]) : params_.selectedId;
        generation_ = answer->first;
        view_.setScene(std::move(answer->second));
        view_.setFocus(keep ? view_.indexOf(*keep) : -1);
        // A camera the user has moved survives the reload.
        if (!held_) fitCamera(!keepPositions);
        loading_ = false;
        failed_ = false;
        rebuild();
      });
}

void NetworkCanvas::onEvent(const graph::GraphWorkerEvent& event) {
  const auto* frame = std::get_if<graph::NetworkFrame>(&event);
  // Frames of an earlier layout can still arrive after a new scene is in place; their indices
  // would refer to other nodes.
  if (frame == nullptr || frame->generation != generation_) return;
  // Positions are packed as x, y pairs, so 300 nodes need exactly 600 values.
  if (frame->positions.size() != 2 * view_.nodeCount() || !finitePositions(frame->positions)) return;
  view_.setPositions(frame->positions, frame->settled);
  // The frame may carry an older place for the dragged node; putting it back at the pointer keeps
  // it from jumping during the drag.
  if (dragged_ >= 0 && dragPoint_) view_.moveNode(dragged_, dragPoint_->x(), dragPoint_->y());
  // Intermediate frames ease the camera along, and the settled one snaps it, since no further
  // frame may come to finish the easing.
  if (!held_) fitCamera(frame->settled);
  if (frame->settled) rebuild();
}

bool NetworkCanvas::reducedMotion() const { return ui::appearanceAt(this).reducedMotion; }

// Fits the bounding box of all node circles into the widget less 80 px of width and 136 px of
// height, leaving 40 px above and 96 px below. At 1080 by 936 a world box of 500 by 400 gets
// min(1000 / 500, 800 / 400) = 2, centred on screen point (540, 440). Without nodes or a visible
// area the camera is left unchanged.
void NetworkCanvas::fitCamera(bool snap) {
  const std::size_t n = view_.nodeCount();
  if (n == 0 || width() <= 0 || height() <= 0) return;
  const auto& positions = view_.positions();
  const auto& radii = view_.scene().radii;
  double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
  for (std::size_t i = 0; i < n; ++i) {
    const double r = i < radii.size() ? radii[i] : 0;
    left = std::min(left, positions[2 * i] - r);
    right = std::max(right, positions[2 * i] + r);
    top = std::min(top, positions[2 * i + 1] - r);
    bottom = std::max(bottom, positions[2 * i + 1] + r);
  }
  // The lower bound of 1 avoids dividing by zero when a single node has no radius or all nodes lie
  // on one line.
  const double w = std::max(1.0, right - left), h = std::max(1.0, bottom - top);
  // The cap at 4 keeps a very small network from filling the canvas; very small widgets, where the
  // space turns negative, end at 0.01.
  const double scale = std::clamp(std::min((width() - 80.0) / w, (height() - 136.0) / h), 0.01, 4.0);
  const QPointF offset(width() / 2.0 - (left + w / 2) * scale,
                       (height() - 136.0) / 2 + 40 - (top + h / 2) * scale);
  if (snap || reducedMotion()) {
    view_.setCamera(scale, offset);
  } else {
    // Each call covers a fifth of the remaining way: from scale 1 towards 2 it goes to 1.2, then
    // 1.36.
    view_.setCamera(view_.scale() + (scale - view_.scale()) * 0.2,
                    view_.offset() + (offset - view_.offset()) * 0.2);
  }
}

// Moves keyboard focus and node focus to the given id and reports false, changing nothing, when
// the scene lacks it.
bool NetworkCanvas::focusOn(const std::string& id) {
  const int node = view_.indexOf(id);
  if (node < 0) return false;
  setFocus(Qt::OtherFocusReason);
  // From further out the view zooms to 1.2 centred on the node and then counts as user-held; at
  // 1.2 or closer, focusNode below scrolls only if needed.
  if (view_.scale() < 1.2) {
    const QPointF world = view_.worldOf(node);
    view_.setCamera(1.2, QPointF(width() / 2.0, height() / 2.0) - world * 1.2);
    held_ = true;
  }
  focusNode(node);
  return true;
}

// Hands the camera back to automatic fitting, so later frames and resizes adjust it again.
void NetworkCanvas::fit() {
  held_ = false;
  fitCamera(true);
}

void NetworkCanvas::zoomBy(double factor, std::optional<QPointF> anchor) {
  held_ = true;
  const QPointF at = anchor.value_or(QPointF(width() / 2.0, height() / 2.0));
  // The world point under the anchor is taken at the old scale and placed under it again at the
  // new one. At scale 1 and offset 0, zooming by 1.4 around (100, 50) gives offset (-40, -20), and
  // 100 * 1.4 - 40 is 100 again.
  const QPointF world = view_.toWorld(at);
  const double scale = std::clamp(view_.scale() * factor, 0.01, 12.0);
  view_.setCamera(scale, at - world * scale);
}

void NetworkCanvas::requestFocus() { setFocus(Qt::OtherFocusReason); }

// Returns kind and tone of a node, or nothing for an unknown id; where a scene array is too short
// the value falls back to 0.
std::optional<std::pair<int, int>> NetworkCanvas::styleOf(const std::string& id) const {
  const int node = view_.indexOf(id);
  if (node < 0) return std::nullopt;
  const auto& scene = view_.scene();
  const auto k = std::size_t(node);
  return std::pair<int, int>(k < scene.kinds.size() ? scene.kinds[k] : 0,
                             k < scene.tones.size() ? scene.tones[k] : 0);
}

// Joins kind, name, total degree and the number of links within this network into one spoken line.
// The last two can differ because the scene may leave nodes and links out.
QString NetworkCanvas::describe(int node) const {
  const auto& scene = view_.scene();
  if (node < 0 || std::size_t(node) >= view_.nodeCount()) return {};
  const auto k = std::size_t(node);
  const std::string label = k < scene.labels.size() ? scene.labels[k] : std::string();
  QStringList parts;
  if (params_.kindName) parts << params_.kindName(k < scene.kinds.size() ? scene.kinds[k] : 0);
  parts << (params_.nameOf ? params_.nameOf(scene.ids[k], label) : QString::fromStdString(label));
  const std::int64_t degree = k < scene.degrees.size() ? scene.degrees[k] : 0;
  parts << ui::trq("{0} Beziehungen", {params_.count(degree).toStdString()});
  parts << ui::trq("{0} im Netz verbunden", {params_.count(view_.linksOf(node)).toStdString()});
  return parts.join(QStringLiteral(", "));
}

// The common path for focus changes made by the user: sets the focus, scrolls to the node, reports
// the selection and refreshes the texts. Passing -1 clears the focus and reports an empty id.
void NetworkCanvas::focusNode(int node, bool announce) {
  view_.setFocus(node);
  center(node);
  // Read back from view_ so that the reported id matches the focus it really holds.
  const int focused = view_.focused();
  const std::optional<std::string> id =
      focused >= 0 ? std::optional(view_.scene().ids[std::size_t(focused)]) : std::nullopt;
  std::optional<QString> announcement;
  if (announce && focused >= 0) announcement = describe(focused);
  if (params_.onSelect) params_.onSelect(id, announcement);
  rebuild();
}

void NetworkCanvas::center(int node) {
  if (node < 0 || std::size_t(node) >= view_.nodeCount()) return;
  const QPointF p = view_.screenOf(node);
  // Nodes at least 80 px inside every edge cause no scrolling, so stepping between neighbours does
  // not shift the picture each time.
  if (p.x() >= 80 && p.x() <= width() - 80 && p.y() >= 80 && p.y() <= height() - 80) return;
  held_ = true;
  view_.setCamera(view_.scale(), view_.offset() + (QPointF(width() / 2.0, height() / 2.0) - p));
}

// Chooses the node an arrow key leads to: first among the linked neighbours, then among all nodes
// if no neighbour lies that way. With nothing focused it starts at the hub, and -1 means there is
// nowhere to go.
int NetworkCanvas::nodeIn(QPointF direction) const {
  if (view_.nodeCount() == 0) return -1;
  const int from = view_.focused();
  if (from < 0) return view_.hub();
  const QPointF origin = view_.worldOf(from);
  const auto best = [&](const std::vector<int>& candidates) {
    int found = -1;
    double score = INFINITY;
    for (const int node : candidates) {
      if (node == from) continue;
      const QPointF d = view_.worldOf(node) - origin;
      const double length = std::hypot(d.x(), d.y());
      // A node at the very same spot has no direction, and the division below would fail.
      if (length == 0) continue;
      const double cos = (d.x() * direction.x() + d.y() * direction.y()) / length;
      // Accepts directions up to roughly 70 degrees off the arrow, so the four keys overlap and
      // diagonal nodes stay reachable.
      if (cos < 0.35) continue;
      // Lower is better: distance grows by up to 1.65 times with deviation. A node 100 away
      // straight ahead scores 100 and beats one 80 away at cosine 0.5, which scores 120.
      const double value = length * (2 - cos);
      if (value < score) {
        score = value;
        found = node;
      }
    }
    return found;
  };
  const int neighbour = best(view_.neighbours(from));
  if (neighbour >= 0) return neighbour;
  std::vector<int> all(view_.nodeCount());
  for (std::size_t i = 0; i < all.size(); ++i)
    all[i] = int(i);
  return best(all);
}

void NetworkCanvas::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers mods =
      event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  const int key = event->key();
  const int focused = view_.focused();
  const auto focusedId = [&] { return view_.scene().ids[std::size_t(focused)]; };
  if (mods) {
    if (key == Qt::Key_F && params_.onSearch) {
      params_.onSearch();
      return;
    }
    // Ignored events travel on to the parent widget, which keeps other modified keys usable there.
    event->ignore();
    return;
  }
  switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: {
      const QPointF direction = key == Qt::Key_Left    ? QPointF(-1, 0)
                                : key == Qt::Key_Right ? QPointF(1, 0)
                                : key == Qt::Key_Up    ? QPointF(0, -1)
                                                       : QPointF(0, 1);
      const int next = nodeIn(direction);
      if (next >= 0) focusNode(next);
      return;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Without a focused node the key falls through to ignore() at the end, so a surrounding
      // dialog or window can use it.
      if (focused < 0) break;
      if (params_.onOpen) params_.onOpen(focusedId(), styleOf(focusedId())->first);
      return;
    case Qt::Key_Space:
    case Qt::Key_G:
      if (focused < 0) break;
      if (params_.onWalk) params_.onWalk(focusedId());
      return;
    case Qt::Key_Home:
      focusNode(view_.hub());
      return;
    case Qt::Key_Escape:
      if (focused < 0) break;
      focusNode(-1, false);
      return;
    case Qt::Key_Equal:
    case Qt::Key_Plus:
      zoomBy(1.4);
      return;
    case Qt::Key_Minus:
      // The exact inverse of the plus step, so one press of each restores the scale unless a limit
      // was hit.
      zoomBy(1 / 1.4);
      return;
    case Qt::Key_0:
      fit();
      return;
    case Qt::Key_Slash:
      if (params_.onSearch) params_.onSearch();
      return;
    default:
      break;
  }
  event->ignore();
}

void NetworkCanvas::wheelEvent(QWheelEvent* event) {
  // Pixel deltas, as touchpads send them, take precedence; a common wheel notch of 120 gives
  // exp(0.3), about 1.35. The exponential makes equal turns back and forth cancel out.
  const double delta = event->pixelDelta().isNull() ? event->angleDelta().y() : event->pixelDelta().y();
  zoomBy(std::exp(delta / 400), event->position());
  event->accept();
}

// Moves the node at once in the view and then tells the worker, so the display does not wait for
// the next frame. The point is kept in world coordinates for onEvent to reapply.
void NetworkCanvas::dragTo(QPointF screen) {
  const QPointF world = view_.toWorld(screen);
  dragPoint_ = world;
  view_.moveNode(dragged_, world.x(), world.y());
  if (params_.worker) params_.worker->dragNetwork(generation_, dragged_, world.x(), world.y());
}

void NetworkCanvas::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Stays at the press position for the whole gesture, unlike panFrom_, which follows the pointer.
  pressAt_ = event->position();
  moved_ = false;
  const int hit = view_.hitTest(event->position());
  if (hit >= 0) {
    dragged_ = hit;
    dragTo(event->position());
  } else {
    panFrom_ = event->position();
  }
  updateCursor();
}

void NetworkCanvas::mouseMoveEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  // Up to 3 px counts as a click: an offset of (2, 1) still does, (2, 2) does not. Once set, the
  // flag stays set until the next press, even if the pointer returns.
  if ((at - pressAt_).manhattanLength() > 3) moved_ = true;
  if (dragged_ >= 0 && (event->buttons() & Qt::LeftButton)) {
    if (moved_) dragTo(at);
    return;
  }
  if (panFrom_ && (event->buttons() & Qt::LeftButton)) {
    held_ = true;
    view_.setCamera(view_.scale(), view_.offset() + (at - *panFrom_));
    // Advancing the start point makes each event add only the newest step to the offset.
    panFrom_ = at;
    return;
  }
  const int hit = view_.hitTest(at);
  if (hit != view_.hovered()) {
    // Moving from one node straight to another leaves the cursor shape as it is, so only crossings
    // between node and background update it.
    const bool kindChanged = (hit < 0) != (view_.hovered() < 0);
    view_.setHover(hit);
    if (kindChanged) updateCursor();
  }
}

void NetworkCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (dragged_ >= 0) {
    const int node = dragged_;
    // Cleared before the worker is told, so following frames place the node where the layout puts
    // it.
    dragPoint_.reset();
    dragged_ = -1;
    if (params_.worker) params_.worker->releaseNetwork(generation_, node);
  }
  panFrom_.reset();
  // A gesture without movement is a click: it selects the node under the pointer, or clears the
  // selection over empty background, without an announcement.
  if (!moved_) {
    setFocus(Qt::MouseFocusReason);
    focusNode(view_.hitTest(event->position()), false);
  }
  updateCursor();
}

void NetworkCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
  const int hit = view_.hitTest(event->position());
  if (hit >= 0 && params_.onWalk) params_.onWalk(view_.scene().ids[std::size_t(hit)]);
}

// No move event arrives once the pointer is outside, so the hover highlight has to be removed
// here.
void NetworkCanvas::leaveEvent(QEvent*) { view_.setHover(-1); }

void NetworkCanvas::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // Gives keyboard users a starting node on entry; an existing focus is kept.
  if (view_.focused() < 0 && view_.nodeCount() > 0) focusNode(view_.hub());
  update();
}

void NetworkCanvas::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

void NetworkCanvas::updateCursor() {
  setCursor(dragged_ >= 0          ? Qt::ClosedHandCursor
            : view_.hovered() >= 0 ? Qt::PointingHandCursor
                                   : Qt::OpenHandCursor);
}

void NetworkCanvas::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Snaps rather than eases, because with a settled layout no later frame would finish the
  // movement.
  if (!held_) fitCamera(true);
}

// Builds a line such as "200 von 950 Objekten, die meistverbundenen · 1.400 Verbindungen · ordnet
// sich"; the last part appears only while a loaded network is still moving.
QString NetworkCanvas::statusText() const {
  const auto& scene = view_.scene();
  const std::int64_t shown = std::int64_t(scene.ids.size());
  QStringList parts;
  if (scene.truncated())
    parts << ui::trq("{0} von {1} Objekten, die meistverbundenen",
                     {params_.count(shown).toStdString(), params_.count(scene.matchingNodes).toStdString()});
  else
    parts << ui::trq("{0} Objekte", {params_.count(shown).toStdString()});
  parts << ui::trq("{0} Verbindungen", {params_.count(std::int64_t(scene.linkSources.size())).toStdString()});
  if (scene.omittedLinks > 0)
    parts << ui::trq("{0} weitere ausgelassen", {params_.count(scene.omittedLinks).toStdString()});
  const bool busy = loading_ || (!view_.settled() && shown > 0);
  if (busy && !loading_) parts << ui::trq("ordnet sich");
  return parts.join(QStringLiteral(" · "));
}

// Brings labels, spinner and accessible texts in line with the current state. It must be called
// after changes to loading_, failed_, the scene or the focus, as the change listener of view_ only
// repaints.
void NetworkCanvas::rebuild() {
  const bool busy = loading_ || (!view_.settled() && view_.nodeCount() > 0);
  spinner_->setVisible(busy);
  const ui::MTokens tokens = ui::MTokens::of(this);
  QPalette palette = statusLabel_->palette();
  palette.setColor(QPalette::WindowText, tokens.muted());
  statusLabel_->setPalette(palette);
  error_->setPalette(palette);
  statusLabel_->setText(statusText());
  error_->setVisible(failed_);
  const auto& scene = view_.scene();
  setAccessibleName(ui::trq("Netz des Arbeitsbereichs: {0} Objekte, {1} Verbindungen",
                            {params_.count(std::int64_t(scene.ids.size())).toStdString(),
                             params_.count(std::int64_t(scene.linkSources.size())).toStdString()}));
  // No announcement API here: the focused node's description is the
  // canvas's accessible description, updated with each focus move; without
  // a focused node it holds the key hint.
  const QString description =
      view_.focused() >= 0
          ? describe(view_.focused())
          : ui::trq(
                "Pfeiltasten wählen verbundene Objekte, Eingabe öffnet, Leertaste zeigt das Umfeld, Pos1 "
                "wählt das meistverbundene Objekt");
  // Frequent rebuilds mostly yield the same text; comparing first keeps screen readers from
  // hearing it again.
  if (description != accessibleDescription()) {
    setAccessibleDescription(description);
    QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
  }
  updateCursor();
  update();
}

QStringList NetworkCanvas::accessibleActionNames() const {
  if (view_.focused() < 0) return {};
  return {ui::trq("Öffnen"), ui::trq("Umfeld zeigen")};
}

// Matches against the same translated strings that accessibleActionNames returns, so the two must
// change together. A known action counts as handled even when its callback is unset.
bool NetworkCanvas::doAccessibleAction(const QString& name) {
  const int focused = view_.focused();
  if (focused < 0) return false;
  const std::string& id = view_.scene().ids[std::size_t(focused)];
  if (name == ui::trq("Öffnen")) {
    if (params_.onOpen) params_.onOpen(id, styleOf(id)->first);
    return true;
  }
  if (name == ui::trq("Umfeld zeigen")) {
    if (params_.onWalk) params_.onWalk(id);
    return true;
  }
  return false;
}

void NetworkCanvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), params_.colors.backgroundColor);
  labelCache_.useStyle({params_.labelStyle});
  {
    QPainterSink sink(painter);
    NetworkPainter networkPainter(view_, params_.colors, labelCache_, params_.labelStyle, params_.nameOf,
                                  icons_);
    networkPainter.paint(sink, size());
  }
  if (hasFocus()) {
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(params_.colors.focusColor, 2));
    painter.setBrush(Qt::NoBrush);
    // Inset by 1 px so that the 2 px frame, centred on its path, lies fully inside the widget;
    // without antialiasing its edges stay crisp.
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
  }
}

}  // namespace qavro::graphview
