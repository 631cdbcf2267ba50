/*
 * Builds the graph page: a toolbar, the canvas with its floating panels, and a details column,
 * driven by one GraphViewState. Buttons, keys and clicks call the state; the state answers through
 * hooks, and its changed hook schedules a rebuild in which the sync methods bring the widgets in
 * line with it. The overview and the neighbourhood are painted by a surface that repaints when the
 * model notifies, while the network view has a canvas of its own that exists only while that view
 * is on. Surface and canvas read the state, so they have to be destroyed before it.
 */
#include "desktop_graph_views/graph_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

#include "desktop_graph_views/graph_painter.h"
#include "desktop_graph_views/kind_glyph.h"
#include "desktop_graph_views/network_canvas.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/fields.h"
#include "desktop_ui/list.h"
#include "desktop_ui/pressable.h"
#include "desktop_ui/progress.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/tokens.h"

namespace qavro::graphview {

namespace {

using ui::trq;
namespace flag = graph::scene_flag;

// For these kinds a single click can unfold the node, and the details name its member count
// besides its relations.
bool graphViewContainer(int kind) { return kind == 2 || kind == 3 || kind == 5; }

LabelStyle graphLabelStyle(const QWidget* place, const GraphColors& colors) {
  return LabelStyle{place->font().family(), 11.5, 400, colors.textColor, 1.2};
}

// The plain format is set before the text so that Qt does not read markup out of node names.
QLabel* plainLabel(const QString& text, QWidget* parent, int pixelSize, const QColor& color,
                   int weight = 400) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  font.setWeight(QFont::Weight(weight));
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}

// Empties a layout for a new set of rows, nested layouts included. takeAt passes ownership of the
// item to this function, so the item is deleted here.
void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    // Out of the tree at once (its key is free for the new rows), deleted
    // once the event that may have come from it is over.
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    // A nested layout is its own layout item, so the delete below destroys it at once, and Qt
    // discards the deferred deletion posted here along with it.
    if (QLayout* inner = item->layout()) {
      clearLayout(inner);
      inner->deleteLater();
    }
    delete item;
  }
}

// A floating panel of the canvas: rounded, bordered, on the panel colour.
class GraphFloatingBox final : public QWidget {
 public:
  GraphFloatingBox(double opacity, QWidget* parent) : QWidget(parent), opacity_(opacity) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    const ui::MTokens tokens = ui::MTokens::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(tokens.line(), 1));
    painter.setBrush(ui::withOpacity(tokens.panelColor(), opacity_));
    // Moved half a pixel inward, the one-pixel pen falls on whole pixels and is not cut off at the
    // widget's edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  }

 private:
  double opacity_;
};

// A short coloured swatch of the legend: a dot or a bar.
class GraphSwatch final : public QWidget {
 public:
  GraphSwatch(QColor color, bool bar, QWidget* parent)
      : QWidget(parent), color_(std::move(color)), bar_(bar) {
    setFixedSize(bar ? 14 : 10, 10);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    if (bar_)
      painter.drawRect(QRectF(0, 4, 14, 2));
    else
      painter.drawEllipse(QRectF(0, 0, 10, 10));
  }

 private:
  QColor color_;
  bool bar_;
};

// A toggle of one node kind in the toolbar: its glyph in the kind's colour
// and its plural name (struck through while the kind is hidden); only the
// glyph, with the name as tooltip, in a narrow window.
class GraphKindChip final : public ui::MPressable {
 public:
  GraphKindChip(int kind, QWidget* parent) : MPressable(parent), kind_(kind) {
    setObjectName("graph-kind-" + QString::number(kind));
    setRadius(6);
    setFacePainter([this](QPainter& painter, const QRectF& face, const ui::MPressState& state,
                          const ui::MTokens& tokens) { paint(painter, face, state, tokens); });
    // Gives the chip its size, label and checked state before the first syncToolbar().
    present(true, false);
  }
  int kind() const { return kind_; }
  // Runs on each toolbar sync. The face size is set again every time because it depends on
  // compact.
  void present(bool on, bool compact) {
    on_ = on;
    compact_ = compact;
    const QString label = GraphViewState::kindPlural(kind_);
    setSemanticLabel(trq("{0} zeigen", {label.toStdString()}));
    setChecked(on);
    setTooltip(compact ? label : QString());
    QFont font = this->font();
    font.setPixelSize(12);
    // The face is 10 padding, 12 glyph, a gap of 6 with the text, and 10 padding: 32 wide when
    // compact, 78 for a text of 40. paint() relies on this and starts the text at 28, which is 10
    // + 12 + 6.
    const int text = compact ? 0 : QFontMetrics(font).horizontalAdvance(label) + 6;
    setFaceSize(QSize(10 + 12 + text + 10, 24));
    update();
  }

 private:
  // Has to agree with the legend rows in syncOverlays(), which give kinds 2 and 3 the same tones 1
  // and 4.
  QColor colorOf(const GraphColors& colors) const {
    switch (kind_) {
      case 1:
        return colors.personColor;
      case 4:
        return colors.termColor;
      case 7:
        return colors.siteColor;
      case 2:
        return colors.tone(1);
      case 3:
        return colors.tone(4);
      default:
        return colors.tone(0);
    }
  }
  void paint(QPainter& painter, const QRectF& face, const ui::MPressState& state, const ui::MTokens& tokens) {
    const GraphColors colors = GraphColors::of(tokens);
    const QColor c = colorOf(colors);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF pill = face.adjusted(0.5, 0.5, -0.5, -0.5);
    if (on_) {
      painter.setBrush(atAlpha(c, tokens.palette().dark ? 0.2 : 0.11));
      painter.setPen(QPen(atAlpha(c, 0.5), 1));
    } else {
      painter.setBrush(state.hovered ? tokens.hover() : QColor(Qt::transparent));
      painter.setPen(QPen(tokens.fieldLine(), 1));
    }
    painter.drawRoundedRect(pill, 12, 12);
    {
      // The glyph is drawn from its own origin, so the sink is moved there first; restore() takes
      // the shift back before the text is drawn in face coordinates.
      QPainterSink sink(painter);
      sink.save();
      sink.translate(face.left() + 10, face.top() + (face.height() - 12) / 2);
      paintKindGlyph(sink, kind_, on_ ? c : tokens.muted(), QSizeF(12, 12));
      sink.restore();
    }
    if (compact_) return;
    QFont font = this->font();
    font.setPixelSize(12);
    font.setStrikeOut(!on_);
    painter.setFont(font);
    painter.setPen(on_ ? tokens.text() : tokens.muted());
    painter.drawText(QRectF(face.left() + 28, face.top(), face.width() - 32, face.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, GraphViewState::kindPlural(kind_));
  }

  int kind_;
  bool on_ = true;
  bool compact_ = false;
};

}  // namespace

namespace {
// Declared ahead because the surface's constructor calls it, while the factory it installs needs
// the complete GraphSurface.
void installSurfaceAccessible();
}  // namespace

// The painted surface of the overview and the neighbourhood.
class GraphSurface final : public QWidget {
 public:
  // Keeps references to the state, the icons and the label cache, so those must outlive the
  // surface. What it holds itself is the drag in progress and the timer of a waiting click;
  // selection, hover and camera live in the model.
  GraphSurface(GraphViewState& state, GraphIcons& icons, GraphLabelCache& labels, QWidget* parent)
      : QWidget(parent), state_(state), icons_(icons), labels_(labels) {
    installSurfaceAccessible();
    setObjectName("graph-canvas");
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // GraphPainter fills the whole rectangle first, so Qt can skip erasing it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(trq("Graph des Arbeitsbereichs"));
    setCursor(Qt::OpenHandCursor);
    // Model notifications become repaints here. The destructor takes the listener off again, which
    // needs the state to be still alive at that point.
    listening_ = state_.model().changes().listen([this] { update(); });
    setAttribute(Qt::WA_AcceptTouchEvents, false);
  }
  ~GraphSurface() override { state_.model().changes().unlisten(listening_); }

  // The centre of node `id` in this widget; (-1, -1) for none.
  QPointF pointOf(const QString& id) const {
    const GraphCanvasModel& model = state_.model();
    const auto found = model.indexById.find(id.toStdString());
    if (found == model.indexById.end()) return {-1, -1};
    return model.toScreen(model.scene.xs[std::size_t(found->second)],
                          model.scene.ys[std::size_t(found->second)]);
  }

  // The custom actions on the selected node offered to assistive technology.
  QStringList accessibleActionNames() const {
    if (state_.model().selected < 0) return {};
    return {trq("Öffnen"), trq("Auf- oder zuklappen")};
  }
  // Compares against the same translated texts that accessibleActionNames() returns, so a change
  // of wording has to be made in both. False means that the name is not handled here or that
  // nothing is selected.
  bool doAccessibleAction(const QString& name) {
    const int selected = state_.model().selected;
    if (selected < 0) return false;
    if (name == trq("Öffnen")) {
      state_.open(selected);
      return true;
    }
    if (name == trq("Auf- oder zuklappen")) {
      state_.toggle(selected);
      return true;
    }
    return false;
  }

  // Describes the selected node, or the keys when there is no description to give. It does not
  // follow the selection by itself, so code that changes the selection calls it afterwards.
  void syncAccessibility() {
    const int selected = state_.model().selected;
    const QString description = selected >= 0 ? state_.describe(selected) : QString();
    setAccessibleDescription(
        description.isEmpty()
            ? trq("Pfeiltasten wählen, Eingabe öffnet, Leertaste zeigt das Umfeld oder klappt "
                  "eine Gruppe auf, Rücktaste geht zurück, G wechselt zwischen Allem und Umfeld, "
                  "1 bis 3 wählen die Tiefe")
            : description);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ui::MTokens tokens = ui::MTokens::of(this);
    const GraphColors colors = GraphColors::of(tokens);
    const LabelStyle style = graphLabelStyle(this, colors);
    GraphPainter painter(state_.model(), icons_, labels_,
                         GraphPainterInputs{colors, &GraphViewState::count, &GraphViewState::labelOf,
                                            style.withSize(12.5).withWeight(600), style});
    QPainter qp(this);
    QPainterSink sink(qp);
    painter.paint(sink, size());
    // Drawn over the finished picture once the painter has restored the sink. The 2-pixel pen is
    // inset by 1 and so lies wholly inside the widget.
    if (hasFocus()) {
      qp.setRenderHint(QPainter::Antialiasing);
      qp.setPen(QPen(tokens.focus(), 2));
      qp.setBrush(Qt::NoBrush);
      qp.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
  }
  void resizeEvent(QResizeEvent*) override { state_.setViewport(QSizeF(size())); }
  void keyPressEvent(QKeyEvent* event) override {
    // Shift is not counted as a modifier, so a key that needs it on some keyboards, such as the
    // slash, still reaches onKey as a plain key.
    const bool modifier = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier);
    if (state_.onKey(event->key(), modifier)) {
      event->accept();
      syncAccessibility();
      return;
    }
    QWidget::keyPressEvent(event);
  }
  void focusInEvent(QFocusEvent* event) override {
    QWidget::focusInEvent(event);
    // With nothing selected, taking the focus picks a first node, so the arrow keys have somewhere
    // to start. A negative firstNode() leaves the selection empty.
    if (state_.model().selected < 0)
      if (const int first = state_.firstNode(); first >= 0) state_.focusIndex(first, false);
    syncAccessibility();
    update();
  }
  void focusOutEvent(QFocusEvent* event) override {
    QWidget::focusOutEvent(event);
    update();
  }
  void wheelEvent(QWheelEvent* event) override {
    // The wheel angle has priority; the pixel delta is read only when the angle is zero. One notch
    // of 120 zooms by exp(0.3), about 1.35, and a notch back by the inverse, so the two factors
    // cancel.
    const double dy = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->pixelDelta().y();
    // Scrolling down (a negative wheel delta) zooms out.
    state_.zoomBy(std::exp(dy / 400.0), event->position());
    event->accept();
  }
  bool event(QEvent* event) override {
    if (event->type() == QEvent::NativeGesture) {
      auto* gesture = static_cast<QNativeGestureEvent*>(event);
      if (gesture->gestureType() == Qt::ZoomNativeGesture) {
        // The gesture value is the change since the last event, so 0.1 becomes a factor of 1.1.
        state_.zoomBy(1 + gesture->value(), gesture->position());
        return true;
      }
    }
    return QWidget::event(event);
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    panFrom_ = event->position();
    // moved_ tells a drag from a click: false from the press on, set in mouseMoveEvent, and when
    // set it makes mouseReleaseEvent skip the click.
    moved_ = false;
    setCursor(Qt::ClosedHandCursor);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    GraphCanvasModel& model = state_.model();
    if (panFrom_ && (event->buttons() & Qt::LeftButton)) {
      // panFrom_ stays at the press point until the pointer has gone more than 2 pixels, x and y
      // added. From (10, 10) to (11, 11) the sum is 2 and nothing moves; at (12, 11) it is 3 and
      // the picture catches up by (2, 1). After that each move is measured from the last position.
      const QPointF delta = event->position() - *panFrom_;
      if (std::abs(delta.x()) + std::abs(delta.y()) > 2) moved_ = true;
      if (moved_) {
        model.offset += delta;
        panFrom_ = event->position();
        model.notify();
      }
      return;
    }
    const int hit = model.hitTest(event->position());
    // Leaves early while the pointer stays on the same node or on empty canvas, which saves a
    // repaint per mouse move.
    if (hit == model.hovered) return;
    const bool crossed = (hit < 0) != (model.hovered < 0);
    model.hovered = hit;
    // With a selection the highlight belongs to the selected node, so hovering changes only
    // hovered.
    if (model.selected < 0) model.highlight(hit);
    model.notify();
    if (crossed) setCursor(hit >= 0 ? Qt::PointingHandCursor : Qt::OpenHandCursor);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    // The cursor has to be set back here, since mouseMoveEvent changes it only when the pointer
    // crosses between a node and empty canvas.
    setCursor(state_.model().hovered >= 0 ? Qt::PointingHandCursor : Qt::OpenHandCursor);
    panFrom_.reset();
    if (moved_) return;
    setFocus(Qt::MouseFocusReason);
    // The node under the pointer now; the click acts on it once it can no
    // longer become a double click, even when the picture moved meanwhile.
    const GraphCanvasModel& model = state_.model();
    const int hit = model.hitTest(event->position());
    // The id is kept, not the index, because a rebuilt scene can number its nodes differently
    // before the timer fires.
    const std::optional<std::string> id =
        hit >= 0 ? std::optional(model.scene.ids[std::size_t(hit)]) : std::nullopt;
    if (clickTimer_ != 0) ui::timeSource().cancel(clickTimer_);
    // The weak pointer covers the case that the widget is destroyed during the wait. The callback
    // sets clickTimer_ to 0 first, so a later release does not cancel a timer that has already
    // fired.
    clickTimer_ =
        ui::timeSource().startSingleShot(std::chrono::milliseconds(QApplication::doubleClickInterval()),
                                         [weak = QPointer<GraphSurface>(this), id] {
                                           if (!weak) return;
                                           weak->clickTimer_ = 0;
                                           weak->singleClick(id);
                                         });
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    if (clickTimer_ != 0) ui::timeSource().cancel(clickTimer_);
    clickTimer_ = 0;
    if (const int hit = state_.model().hitTest(event->position()); hit >= 0) state_.activate(hit);
  }
  void leaveEvent(QEvent*) override {
    GraphCanvasModel& model = state_.model();
    // Takes back the hover, and the highlight with it unless a selection holds the highlight.
    model.hovered = -1;
    if (model.selected < 0) model.highlight(-1);
    model.notify();
  }

 private:
  // Looks the node up again by id; if it has left the scene in the meantime the click has no
  // effect. No id means empty canvas and clears the selection. A closed, expandable container also
  // unfolds, but an open one stays open, so a further click on it only selects.
  void singleClick(const std::optional<std::string>& id) {
    const GraphCanvasModel& model = state_.model();
    if (!id) return state_.clearSelection();
    const auto found = model.indexById.find(*id);
    if (found == model.indexById.end()) return;
    const int hit = found->second;
    state_.focusIndex(hit, false);
    const std::size_t i = std::size_t(hit);
    if (graphViewContainer(model.scene.kinds[i]) && (model.scene.flags[i] & flag::expandable) &&
        !(model.scene.flags[i] & flag::expanded))
      state_.toggle(hit);
    syncAccessibility();
  }

  GraphViewState& state_;
  GraphIcons& icons_;
  GraphLabelCache& labels_;
  int listening_ = -1;
  std::optional<QPointF> panFrom_;
  bool moved_ = false;
  ui::TimerId clickTimer_ = 0;
};

namespace {

// The surface for assistive technology: its custom actions on the selected node.
class GraphSurfaceAccessible final : public QAccessibleWidget {
 public:
  explicit GraphSurfaceAccessible(GraphSurface* surface) : QAccessibleWidget(surface, QAccessible::Graphic) {}
  QStringList actionNames() const override {
    // The custom names come before Qt's own, and doAction tries them in the same order. The cast
    // holds because the constructor takes nothing but a GraphSurface.
    return static_cast<GraphSurface*>(widget())->accessibleActionNames() + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    if (!static_cast<GraphSurface*>(widget())->doAccessibleAction(name)) QAccessibleWidget::doAction(name);
  }
};

// nullptr tells Qt that this factory is not responsible, so other widgets keep their usual
// interface. The cheap name test goes first, and the cast then sorts out a different widget that
// happens to bear the same name.
QAccessibleInterface* graphSurfaceAccessible(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget || widget->objectName() != QLatin1String("graph-canvas")) return nullptr;
  auto* surface = dynamic_cast<GraphSurface*>(widget);
  return surface == nullptr ? nullptr : new GraphSurfaceAccessible(surface);
}

void installSurfaceAccessible() {
  // The static runs the lambda once per process, so further surfaces do not register the factory
  // again.
  static const bool installed = [] {
    QAccessible::installFactory(graphSurfaceAccessible);
    return true;
  }();
  (void)installed;
}

}  // namespace

// What the view touches again after build(). The raw pointers do not own anything: Qt parents
// delete those widgets. The icons and the label cache are held by value and lent by reference to
// the canvases, so they have to outlive them.
struct GraphView::Parts {
  GraphIcons icons;
  GraphLabelCache labels;
  QWidget* toolbar = nullptr;
  ui::MIconButton* back = nullptr;
  ui::MIconButton* forward = nullptr;
  ui::MSegmented* modes = nullptr;
  ui::MIconButton* expandAll = nullptr;
  ui::MIconButton* collapseAll = nullptr;
  QLabel* depthLabel = nullptr;
  ui::MSegmented* depth = nullptr;
  ui::MTextField* search = nullptr;
  std::vector<GraphKindChip*> kinds;
  ui::MSpinner* spinner = nullptr;
  QWidget* spinnerBox = nullptr;
  ui::MIconButton* zoomOut = nullptr;
  ui::MIconButton* zoomIn = nullptr;
  QWidget* stack = nullptr;
  QGridLayout* stackGrid = nullptr;
  GraphSurface* surface = nullptr;
  // A QPointer because syncSurface() deletes and remakes this canvas; it turns null by itself on
  // deletion.
  QPointer<NetworkCanvas> network;
  QWidget* empty = nullptr;
  QLabel* emptyText = nullptr;
  ui::MSpinner* emptySpinner = nullptr;
  GraphFloatingBox* legend = nullptr;
  QVBoxLayout* legendRows = nullptr;
  GraphFloatingBox* trail = nullptr;
  QHBoxLayout* trailRow = nullptr;
  GraphFloatingBox* results = nullptr;
  QVBoxLayout* resultRows = nullptr;
  QScrollArea* details = nullptr;
  QVBoxLayout* detailRows = nullptr;
};

GraphView::GraphView(GraphViewActions actions, std::shared_ptr<GraphViewWorkers> workers,
                     GraphViewSeams seams, std::optional<std::string> graphCenter, QWidget* parent)
    : QWidget(parent), parts_(std::make_unique<Parts>()) {
  setObjectName("graph-view");
  setAutoFillBackground(true);
  GraphViewHooks hooks;
  hooks.vaultPath = seams.vaultPath;
  hooks.indexOpen = seams.indexOpen;
  hooks.setGraphCenter = seams.setGraphCenter;
  // The state keeps the hooks, which capture this. Each hook written as a lambda below tests the
  // weak pointer first and does nothing once alive_ has been released.
  const std::weak_ptr<bool> alive = alive_;
  const auto live = [alive] { return !alive.expired(); };
  hooks.changed = [this, live] {
    if (live()) scheduleRebuild();
  };
  hooks.announce = [this, live](const QString& text) {
    if (!live() || !parts_->surface) return;
    parts_->surface->setAccessibleDescription(text);
    QAccessibleEvent event(parts_->surface, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
  };
  hooks.focusCanvas = [this, live] {
    // In the network view the surface is hidden, so it must not take the focus;
    // networkRequestFocus serves that view.
    if (live() && parts_->surface && !state_->network()) parts_->surface->setFocus(Qt::OtherFocusReason);
  };
  hooks.canvasFocused = [this, live] { return live() && parts_->surface && parts_->surface->hasFocus(); };
  hooks.focusSearch = [this, live] {
    if (live() && parts_->search) parts_->search->editor()->setFocus(Qt::ShortcutFocusReason);
  };
  hooks.searchText = [this, live] { return live() && parts_->search ? parts_->search->text() : QString(); };
  hooks.clearSearchText = [this, live] {
    if (live() && parts_->search) parts_->search->setText({});
  };
  // Asks the motion token for 100 ms; zero in return counts as reduced motion.
  hooks.reducedMotion = [this, live] { return live() && ui::tokens::mMotion(this, 100).count() == 0; };
  // False also when there is no network canvas, so the state can tell that nothing was focused.
  hooks.networkFocusOn = [this, live](const std::string& id) {
    return live() && parts_->network && parts_->network->focusOn(id);
  };
  hooks.networkFit = [this, live] {
    if (live() && parts_->network) parts_->network->fit();
  };
  hooks.networkZoomBy = [this, live](double factor, std::optional<QPointF> focal) {
    if (live() && parts_->network) parts_->network->zoomBy(factor, focal);
  };
  hooks.networkRequestFocus = [this, live] {
    if (live() && parts_->network) parts_->network->requestFocus();
  };
  // The order matters: build() hands *state_ to the surface, rebuild() fills the new widgets from
  // it, and start() comes last so that whatever it reports finds them in place.
  state_ = std::make_unique<GraphViewState>(std::move(actions), std::move(workers), std::move(hooks),
                                            std::move(graphCenter));
  build();
  rebuild();
  state_->start();
}

GraphView::~GraphView() {
  *alive_ = false;
  // The network canvas and the surface read the state: they go first.
  delete parts_->network;
  delete parts_->surface;
  // The QPointer of the network clears itself, but this raw pointer does not; the hooks test it
  // and must not find a deleted surface.
  parts_->surface = nullptr;
  state_.reset();
}

// Colours are copied into palettes and labels during a rebuild, so a theme change needs a new one.
// rebuild() sets the palette itself, but Qt sends no PaletteChange for an equal palette, so this
// does not go on for ever.
void GraphView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) scheduleRebuild();
}

// Collapses a burst of changes into one rebuild on a later turn of the event loop. The delay also
// lets the click handler of a row finish before clearLayout() takes that row away.
void GraphView::scheduleRebuild() {
  if (rebuildPending_) return;
  rebuildPending_ = true;
  QTimer::singleShot(0, this, [this] {
    // A direct rebuild in the meantime has already cleared the flag, and then this one is dropped.
    if (rebuildPending_) rebuild();
  });
}

void GraphView::rebuildNow() { rebuild(); }

QPointF GraphView::pointOf(const QString& id) const {
  // No point while the picture moves: it would not stay under the pointer.
  if (!parts_->surface || !parts_->surface->isVisible() || state_->moving() || state_->loading())
    return {-1, -1};
  const QPointF point = parts_->surface->pointOf(id);
  // A node beyond the left or top edge comes back with its negative coordinate unmapped, just as
  // the (-1, -1) of an unknown node does.
  if (point.x() < 0 || point.y() < 0) return point;
  return parts_->surface->mapTo(this, point.toPoint());
}

double GraphView::cameraScale() const { return state_->model().scale; }

bool GraphView::moving() const { return state_->moving(); }

bool GraphView::loading() const { return state_->loading(); }

QString GraphView::selectedIdText() const {
  return QString::fromStdString(state_->selectedId().value_or(""));
}

QString GraphView::centerIdText() const { return QString::fromStdString(state_->center().value_or("")); }

QString GraphView::viewName() const {
  switch (state_->mode()) {
    case GraphViewMode::network:
      return "network";
    case GraphViewMode::groups:
      return "groups";
    default:
      return "neighbourhood";
  }
}

// Creates the lasting widgets once and fixes their places. Visibility, values and the rows of the
// floating panels and the details are left to the sync methods, so build() must have run before
// the first rebuild().
void GraphView::build() {
  Parts& p = *parts_;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // The toolbar.
  p.toolbar = new QWidget(this);
  p.toolbar->setObjectName("graph-toolbar");
  p.toolbar->setFixedHeight(52);
  auto* bar = new QHBoxLayout(p.toolbar);
  bar->setContentsMargins(12, 0, 12, 0);
  bar->setSpacing(6);
  // Adds the button to the bar at the moment of the call, so the order of the calls below is the
  // order on screen. An empty key leaves the object name unset.
  const auto iconButton = [&](const char* icon, const char* label, const char* key, auto action) {
    auto* button = new ui::MIconButton(ui::MIcon::rounded(icon), trq(label), p.toolbar);
    if (key[0] != 0) button->setObjectName(key);
    QObject::connect(button, &ui::MIconButton::clicked, this, action);
    bar->addWidget(button);
    return button;
  };
  p.back = iconButton("arrow_back", "Zurück", "graph-back", [this] { state_->back(); });
  p.forward = iconButton("arrow_forward", "Vorwärts", "graph-forward", [this] { state_->forward(); });
  p.modes = new ui::MSegmented(
      ui::MSegmented::Options{
          .items = {{0, trq("Netz")}, {1, trq("Gruppen")}, {2, trq("Umfeld")}},
          .value = 0,
          .onChanged =
              [this](const QVariant& value) {
                // The numbers are those of the items above and of the setValue call in
                // syncToolbar(); the three places have to agree.
                const int mode = value.toInt();
                if (mode == 0) state_->showNetwork();
                if (mode == 1) state_->showOverview();
                if (mode == 2) state_->showNeighbourhoodOfCurrent();
                // The rebuild sets the control from the state again, so it ends up showing the
                // mode the state is really in.
                scheduleRebuild();
              },
          .icons = {ui::MIcon::rounded("scatter_plot"), ui::MIcon::rounded("blur_on"),
                    ui::MIcon::rounded("hub")},
          .keyFor =
              [](const QVariant& value) {
                static const char* kKeys[] = {"graph-mode-network", "graph-mode-all", "graph-mode-local"};
                // The clamp keeps a value outside 0 to 2 from reading past the three names.
                return QString(kKeys[std::clamp(value.toInt(), 0, 2)]);
              },
      },
      p.toolbar);
  p.modes->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  bar->addWidget(p.modes);
  p.expandAll =
      iconButton("unfold_more", "Alle Gruppen öffnen", "graph-expand-all", [this] { state_->expandAll(); });
  p.collapseAll = iconButton("unfold_less", "Alle Gruppen schließen", "graph-collapse-all",
                             [this] { state_->collapseAll(); });
  p.depthLabel = plainLabel(trq("Tiefe"), p.toolbar, 12, ui::MTokens::of(this).muted());
  bar->addWidget(p.depthLabel);
  p.depth = new ui::MSegmented(
      ui::MSegmented::Options{
          .items = {{1, "1"}, {2, "2"}, {3, "3"}},
          .value = 2,
          .onChanged = [this](const QVariant& value) { state_->setDepth(value.toInt()); },
          .semanticLabel = trq("Tiefe"),
          .keyFor = [](const QVariant& value) { return "graph-depth-" + QString::number(value.toInt()); },
      },
      p.toolbar);
  p.depth->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  bar->addWidget(p.depth);
  p.search = new ui::MTextField(
      ui::MTextField::Options{
          .hint = trq("Im Graph suchen"),
          .onChanged = [this](const QString& text) { state_->onSearch(text); },
          .prefixIcon = ui::MIcon::rounded("search"),
          .dense = true,
      },
      p.toolbar);
  p.search->setObjectName("graph-search");
  p.search->editor()->setObjectName("graph-search-editor");
  // The filter sees key presses before the editor does, which gives the state first pick of them
  // in eventFilter().
  p.search->editor()->installEventFilter(this);
  p.search->setFixedWidth(240);
  bar->addWidget(p.search);
  // Kinds 5 and 6 get no chip, so the toolbar offers no way to hide them.
  for (const int kind : {0, 1, 2, 3, 4, 7}) {
    auto* chip = new GraphKindChip(kind, p.toolbar);
    QObject::connect(chip, &ui::MPressable::clicked, this, [this, kind] { state_->toggleKind(kind); });
    p.kinds.push_back(chip);
    bar->addWidget(chip);
  }
  bar->addStretch(1);
  // The box keeps its 14 pixels while the spinner inside is hidden, so the buttons after it do not
  // shift when work starts or ends.
  p.spinnerBox = new QWidget(p.toolbar);
  p.spinnerBox->setFixedSize(14, 14);
  auto* spinnerLayout = new QHBoxLayout(p.spinnerBox);
  spinnerLayout->setContentsMargins(0, 0, 0, 0);
  p.spinner = new ui::MSpinner(14, p.spinnerBox);
  spinnerLayout->addWidget(p.spinner);
  bar->addWidget(p.spinnerBox);
  // A factor of 1 / 1.4 undoes one step of the zoom-in button.
  p.zoomOut = iconButton("remove", "Verkleinern", "graph-zoom-out", [this] { state_->zoomBy(1 / 1.4); });
  iconButton("fit_screen", "Alles zeigen", "graph-fit", [this] { state_->fit(true); });
  p.zoomIn = iconButton("add", "Vergrößern", "graph-zoom-in", [this] { state_->zoomBy(1.4); });
  iconButton("restart_alt", "Ansicht zurücksetzen", "graph-reset", [this] { state_->reset(); });
  column->addWidget(p.toolbar);
  auto* divider = new QWidget(this);
  divider->setObjectName("graph-toolbar-line");
  divider->setFixedHeight(1);
  divider->setAutoFillBackground(true);
  column->addWidget(divider);

  // The canvas with its floating panels, and the details at the right.
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  column->addLayout(row, 1);
  p.stack = new QWidget(this);
  p.stackGrid = new QGridLayout(p.stack);
  p.stackGrid->setContentsMargins(0, 0, 0, 0);
  p.stackGrid->setSpacing(0);
  // A grid of five rows and three columns lays the panels over the canvas, which spans all of it.
  // The spacers in the first and last cell make margins of 12 left and right, 10 above and 12
  // below. The stretch in row 2 pushes the trail and the results to the top and the legend to the
  // bottom.
  p.stackGrid->addItem(new QSpacerItem(12, 10, QSizePolicy::Fixed, QSizePolicy::Fixed), 0, 0);
  p.stackGrid->addItem(new QSpacerItem(12, 12, QSizePolicy::Fixed, QSizePolicy::Fixed), 4, 2);
  p.stackGrid->setRowStretch(2, 1);
  p.stackGrid->setColumnStretch(1, 1);
  p.surface = new GraphSurface(*state_, p.icons, p.labels, p.stack);
  p.stackGrid->addWidget(p.surface, 0, 0, 5, 3);
  row->addWidget(p.stack, 1);

  p.empty = new QWidget(p.stack);
  p.empty->setObjectName("graph-empty");
  auto* emptyColumn = new QVBoxLayout(p.empty);
  emptyColumn->setSpacing(12);
  p.emptySpinner = new ui::MSpinner(22, p.empty);
  emptyColumn->addWidget(p.emptySpinner, 0, Qt::AlignHCenter);
  p.emptyText = plainLabel({}, p.empty, 13, ui::MTokens::of(this).muted());
  p.emptyText->setAlignment(Qt::AlignCenter);
  emptyColumn->addWidget(p.emptyText, 0, Qt::AlignHCenter);
  p.stackGrid->addWidget(p.empty, 0, 0, 5, 3, Qt::AlignCenter);

  p.legend = new GraphFloatingBox(0.92, p.stack);
  p.legend->setObjectName("graph-legend");
  p.legendRows = new QVBoxLayout(p.legend);
  p.legendRows->setContentsMargins(10, 7, 10, 7);
  p.legendRows->setSpacing(4);
  p.stackGrid->addWidget(p.legend, 3, 1, Qt::AlignLeft | Qt::AlignBottom);

  p.trail = new GraphFloatingBox(0.92, p.stack);
  p.trail->setObjectName("graph-trail");
  p.trail->setAccessibleName(trq("Weg durch den Graphen"));
  p.trailRow = new QHBoxLayout(p.trail);
  p.trailRow->setContentsMargins(8, 4, 8, 4);
  p.trailRow->setSpacing(2);
  p.stackGrid->addWidget(p.trail, 1, 1, Qt::AlignLeft | Qt::AlignTop);

  // Shares its cell with the trail; syncSurface() raises it last, so the hits cover the trail
  // while both are visible.
  p.results = new GraphFloatingBox(1.0, p.stack);
  p.results->setObjectName("graph-results");
  p.results->setFixedWidth(380);
  p.results->setMaximumHeight(360);
  p.resultRows = new QVBoxLayout(p.results);
  p.resultRows->setContentsMargins(4, 4, 4, 4);
  p.resultRows->setSpacing(0);
  p.stackGrid->addWidget(p.results, 1, 1, Qt::AlignLeft | Qt::AlignTop);

  p.details = new QScrollArea(this);
  p.details->setObjectName("graph-details");
  p.details->setFixedWidth(300);
  p.details->setWidgetResizable(true);
  p.details->setFrameShape(QFrame::NoFrame);
  p.details->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* detailBody = new QWidget(p.details);
  p.detailRows = new QVBoxLayout(detailBody);
  p.detailRows->setContentsMargins(16, 16, 16, 16);
  p.detailRows->setSpacing(6);
  p.details->setWidget(detailBody);
  row->addWidget(p.details);
}

bool GraphView::eventFilter(QObject* watched, QEvent* event) {
  if (parts_->search && watched == parts_->search->editor() && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Enter of the keypad is left to the field.
    if (key->key() == Qt::Key_Enter) return false;
    // True swallows the key; one that the state has no use for goes on to the editor as usual.
    if (state_->onSearchKey(key->key())) return true;
  }
  return QWidget::eventFilter(watched, event);
}

void GraphView::rebuild() {
  // Cleared first, so a change reported during the syncs can schedule another rebuild.
  rebuildPending_ = false;
  const ui::MTokens tokens = ui::MTokens::of(this);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, tokens.canvas());
  setPalette(palette);
  // The divider has no pointer in Parts, so it is found by the object name that build() gave it.
  if (auto* line = findChild<QWidget*>("graph-toolbar-line")) {
    QPalette linePalette = line->palette();
    linePalette.setColor(QPalette::Window, tokens.line());
    line->setPalette(linePalette);
  }
  // syncSurface() goes first because it creates or deletes the network canvas, which syncDetails()
  // then asks for a node's colour.
  syncSurface();
  syncToolbar();
  syncOverlays();
  syncDetails();
}

void GraphView::syncSurface() {
  Parts& p = *parts_;
  // Until the worker has a network client the surface stays in place, even when the state is in
  // network mode.
  const bool showNetwork = state_->network() && state_->worker() && state_->worker()->networkClient();
  if (showNetwork) {
    const GraphColors colors = GraphColors::of(ui::MTokens::of(this));
    NetworkCanvasParams params;
    params.worker = state_->worker()->networkClient();
    params.rebuilds = state_->rebuilds();
    params.hiddenKinds = state_->hiddenKinds();
    params.colors = colors;
    params.labelStyle = graphLabelStyle(this, colors);
    params.selectedId = state_->selectedId();
    params.onSelect = [this](const std::optional<std::string>& id,
                             const std::optional<QString>& announcement) {
      state_->selectFromNetwork(id, announcement);
    };
    params.onOpen = [this](const std::string& id, int kind) { state_->openId(id, kind); };
    params.onWalk = [this](const std::string& id) { state_->walk(id); };
    params.onSearch = [this] {
      if (parts_->search) parts_->search->editor()->setFocus(Qt::ShortcutFocusReason);
    };
    params.nameOf = &GraphViewState::nameOf;
    params.kindName = &GraphViewState::kindName;
    params.count = &GraphViewState::count;
    params.maxNodes = kNetworkNodeLimit;
    // An existing canvas only gets new parameters, so it survives the frequent syncs. A new one
    // would be stacked on top of its siblings and is therefore put under the empty panel.
    if (!p.network) {
      p.network = new NetworkCanvas(p.icons, std::move(params), p.stack);
      p.stackGrid->addWidget(p.network, 0, 0, 5, 3);
      p.network->stackUnder(p.empty);
    } else {
      p.network->setParams(std::move(params));
    }
    p.network->show();
    p.surface->hide();
  } else {
    if (p.network) {
      // Deleting the focused canvas would leave the page without keyboard focus, so the focus is
      // read before the deletion and handed to the surface.
      const bool focused = p.network->hasFocus();
      delete p.network;
      if (focused) p.surface->setFocus(Qt::OtherFocusReason);
    }
    p.surface->show();
    p.surface->syncAccessibility();
  }
  // Raised in this order on each sync, so the panels stay above a canvas that was just added and
  // the results end up on top.
  p.empty->raise();
  p.legend->raise();
  p.trail->raise();
  p.results->raise();
}

void GraphView::syncToolbar() {
  Parts& p = *parts_;
  const GraphViewState& s = *state_;
  // Below 1000 pixels the zoom buttons and the depth caption go, the search field narrows, and the
  // modes get 3 * 30 + 4 = 94 pixels for their icons. The chips go by the window instead and drop
  // their names below 1500. A width of 0 counts as wide.
  const bool compact = width() > 0 && width() < 1000;
  // Off only in a view without centre whose history index is negative.
  p.back->setEnabled(!(!s.center() && s.historyIndex() < 0));
  // On in two cases: a view without centre while the index still points at an entry, or entries
  // beyond the index. With a centre and 3 entries, index 1 enables it since 1 < 2, and index 2
  // does not.
  p.forward->setEnabled((!s.center() && s.historyIndex() >= 0) ||
                        s.historyIndex() < int(s.history().size()) - 1);
  p.modes->setValue(s.network() ? 0 : s.center() ? 2 : 1);
  const bool groups = s.mode() == GraphViewMode::groups;
  p.expandAll->setVisible(groups);
  p.collapseAll->setVisible(groups);
  p.expandAll->setEnabled(!s.expandingAll());
  p.collapseAll->setEnabled(!s.expandingAll() && !s.expanded().empty());
  const bool neighbourhood = s.mode() == GraphViewMode::neighbourhood;
  p.depthLabel->setVisible(neighbourhood && !compact);
  p.depth->setVisible(neighbourhood);
  p.depth->setValue(s.depth());
  p.search->setFixedWidth(compact ? 130 : 240);
  // A narrow toolbar shows the views by their icons alone.
  if (compact)
    p.modes->setFixedWidth(3 * 30 + 4);
  else
    p.modes->setFixedWidth(p.modes->sizeHint().width());
  const bool narrowWindow = window() && window()->width() < 1500;
  for (GraphKindChip* chip : p.kinds)
    chip->present(!s.hiddenKinds().contains(chip->kind()), narrowWindow);
  const bool busy = s.loading() || !s.rebuilt();
  p.spinner->setVisible(busy);
  p.zoomOut->setVisible(!compact);
  p.zoomIn->setVisible(!compact);
}

void GraphView::syncOverlays() {
  Parts& p = *parts_;
  const GraphViewState& s = *state_;
  const ui::MTokens tokens = ui::MTokens::of(this);
  const GraphColors colors = GraphColors::of(tokens);

  // The empty state.
  const bool empty = !s.rebuilt() || s.failed();
  // The panel covers two cases, no graph yet and a failure. After a failure the spinner runs only
  // while a retry is under way or due.
  p.empty->setVisible(empty);
  if (empty) {
    p.emptySpinner->setVisible(!s.failed() || s.retrying());
    p.emptyText->setText(!s.failed() ? trq("Graph wird aufgebaut …")
                         : s.retrying()
                             ? trq("Der Graph konnte nicht aufgebaut werden. Neuer Versuch folgt …")
                             : trq("Der Graph konnte nicht aufgebaut werden."));
  }

  // The legend.
  clearLayout(p.legendRows);
  // The markers arrive as children of the legend and are placed into the new line, so
  // clearLayout() removes them with that line on the next sync.
  const auto swatchRow = [&](std::vector<std::tuple<QWidget*, QString>> entries, const QString& tail = {}) {
    auto* line = new QHBoxLayout();
    line->setSpacing(5);
    for (auto& [marker, text] : entries) {
      line->addWidget(marker);
      line->addWidget(plainLabel(text, p.legend, 11, tokens.muted()));
      line->addSpacing(10);
    }
    if (!tail.isEmpty()) line->addWidget(plainLabel(tail, p.legend, 11, tokens.muted()));
    line->addStretch(1);
    p.legendRows->addLayout(line);
  };
  const auto dot = [&](const QColor& color) { return new GraphSwatch(color, false, p.legend); };
  const auto glyph = [&](int kind, const QColor& color) { return new KindGlyph(kind, color, 10, p.legend); };
  const auto barOf = [&](const QColor& color) { return new GraphSwatch(color, true, p.legend); };
  // The network view colours its other nodes by group, as the tail says, so only three kinds get a
  // swatch there.
  if (s.network())
    swatchRow({{dot(colors.personColor), trq("Person")},
               {dot(colors.termColor), trq("Begriff")},
               {dot(colors.siteColor), trq("Webseite")}},
              trq("Andere Farben: Gruppe"));
  else
    swatchRow({{glyph(0, colors.tone(0)), trq("Dokument")},
               {glyph(1, colors.personColor), trq("Person")},
               {glyph(4, colors.termColor), trq("Begriff")},
               {glyph(7, colors.siteColor), trq("Webseite")},
               {glyph(2, colors.tone(1)), trq("Projekt")},
               {glyph(3, colors.tone(4)), trq("Thema")}});
  // The line colours have to match edgeColor in the painter, where kinds 5 and 7 take the person
  // colour, 6 the accent and 8 the term colour.
  swatchRow({{barOf(colors.mutedColor), trq("Struktur")},
             {barOf(colors.accentColor), trq("Verweis")},
             {barOf(colors.personColor), trq("Person")},
             {barOf(colors.termColor), trq("Begriff")}});
  // In the network view this row appears only while the index is not loaded, and then holds the
  // index note alone. In the other views it carries the counts of the visible scene and of the
  // whole graph.
  if (s.rebuilt() && (!s.network() || !s.rebuilt()->indexLoaded)) {
    QStringList parts;
    if (!s.network()) {
      parts << trq("{0} Knoten · {1} Linien sichtbar",
                   {GraphViewState::count(std::int64_t(s.model().scene.length())).toStdString(),
                    GraphViewState::count(std::int64_t(s.model().scene.edgeSources.size())).toStdString()});
      parts << trq("{0} Objekte · {1} Beziehungen",
                   {GraphViewState::count(s.rebuilt()->nodes).toStdString(),
                    GraphViewState::count(s.rebuilt()->edges).toStdString()});
    }
    if (!s.rebuilt()->indexLoaded) parts << trq("Textverweise folgen mit dem Suchindex");
    p.legendRows->addWidget(plainLabel(parts.join(" · "), p.legend, 11, tokens.muted()));
  }

  // The trail.
  clearLayout(p.trailRow);
  const bool trail = s.center() && !s.history().empty();
  p.trail->setVisible(trail);
  if (trail) {
    const int last = s.historyIndex();
    // Shows at most six entries ending at the current one: with index 8 the trail runs from 3 to 8
    // behind an ellipsis. Entries after the index are left out.
    const int first = std::max(0, last - 5);
    if (first > 0) p.trailRow->addWidget(plainLabel("…  ", p.trail, 12, tokens.muted()));
    for (int at = first; at <= last && at >= 0; ++at) {
      if (at > first) p.trailRow->addWidget(plainLabel("›", p.trail, 14, tokens.muted()));
      const std::string& id = s.history()[std::size_t(at)];
      // An id without a known name is shown as an ellipsis, but its link works all the same.
      const auto named = s.trailNames().find(id);
      const QString name =
          named == s.trailNames().end() ? QString("…") : QString::fromStdString(named->second.first);
      auto* link = new ui::MButton(ui::MButtonKind::plain, name, p.trail);
      link->setCompact(true);
      link->setObjectName("graph-trail-" + QString::number(at));
      // The position is captured and looked up at the click, when the history may have become
      // shorter; hence the check. Copying the history keeps the id alive while walk() changes the
      // state.
      QObject::connect(link, &ui::MButton::clicked, this, [this, at] {
        const std::vector<std::string> history = state_->history();
        if (std::size_t(at) < history.size()) state_->walk(history[std::size_t(at)], false);
      });
      if (at == last) {
        QFont font = link->font();
        font.setWeight(QFont::DemiBold);
        link->setFont(font);
      }
      p.trailRow->addWidget(link);
    }
  }

  // The search results.
  clearLayout(p.resultRows);
  p.results->setVisible(!s.hits().empty());
  // The rows are made anew per sync, so the mark of the chosen hit follows hitIndex(). onTap
  // carries its own copy of the id because the hits can change before the tap.
  for (std::size_t i = 0; i < s.hits().size(); ++i) {
    const graph::GraphHit& hit = s.hits()[i];
    QString subtitle = GraphViewState::kindName(int(hit.kind));
    if (!hit.path.empty()) subtitle += " · " + QString::fromStdString(hit.path);
    auto* row = new ui::MListRow(ui::MListRow::Options{.title = GraphViewState::nameOf(hit.id, hit.label),
                                                       .subtitle = subtitle,
                                                       .onTap = [this, id = hit.id] { state_->reveal(id); },
                                                       .selected = int(i) == s.hitIndex(),
                                                       .dense = true},
                                 p.results);
    row->setObjectName(QString::fromStdString("graph-hit-" + hit.id));
    p.resultRows->addWidget(row);
  }
  p.results->adjustSize();
}

// Fills the details column from scratch, or hides it without a selection. It draws on two sources:
// the scene, which knows a node in the picture at once, and the loaded details, which may still be
// missing or belong to the node selected before.
void GraphView::syncDetails() {
  Parts& p = *parts_;
  const GraphViewState& s = *state_;
  clearLayout(p.detailRows);
  p.details->setVisible(s.selectedId().has_value());
  if (!s.selectedId()) return;
  const ui::MTokens tokens = ui::MTokens::of(this);
  const GraphColors colors = GraphColors::of(tokens);
  QWidget* body = p.details->widget();
  QPalette bodyPalette = body->palette();
  bodyPalette.setColor(QPalette::Window,
                       tokens.palette().dark ? QColor(0x1f, 0x21, 0x26) : QColor(Qt::white));
  body->setPalette(bodyPalette);
  body->setAutoFillBackground(true);

  const std::string& id = *s.selectedId();
  const graph::GraphScene& scene = s.model().scene;
  // Index in the scene, or -1 in the network view and for a node that is not in the picture.
  // Buttons that can work only on an index are offered from 0 up.
  int position = -1;
  if (!s.network())
    if (const auto found = s.model().indexById.find(id); found != s.model().indexById.end())
      position = found->second;
  const std::optional<graph::GraphNodeDetails>& details = s.details();
  // Details of another node stay on show, faded, until the right ones arrive, which keeps the
  // panel from emptying in between.
  const bool current = details && details->id == id;
  const bool stale = details && !current;
  // Without a place in the scene and without matching details, kind 0 and an empty label remain,
  // and nameOf() has only the id to work with.
  int kind = 0;
  std::string label;
  if (position >= 0) {
    kind = scene.kinds[std::size_t(position)];
    label = scene.labels[std::size_t(position)];
  } else if (current) {
    kind = int(details->kind);
    label = details->label;
  }
  const QString name = GraphViewState::nameOf(id, label);
  const bool container = graphViewContainer(kind);
  const std::uint8_t flags = position >= 0 ? scene.flags[std::size_t(position)] : 0;
  const bool expanded = flags & flag::expanded, expandable = flags & flag::expandable;
  // Takes the colour the node has in the picture: from the scene, else from the network canvas,
  // else the accent colour set here.
  QColor header = colors.accentColor;
  if (position >= 0)
    header = colors.nodeColor(kind, scene.tones[std::size_t(position)]);
  else if (s.network() && p.network)
    if (const auto style = p.network->styleOf(id)) header = colors.nodeColor(style->first, style->second);

  auto* headerRow = new QHBoxLayout();
  headerRow->setSpacing(8);
  headerRow->addWidget(new KindGlyph(kind, header, 14, body));
  headerRow->addWidget(
      plainLabel(kind == 6 ? trq("Weitere") : GraphViewState::kindName(kind), body, 12, tokens.muted(), 600));
  headerRow->addStretch(1);
  p.detailRows->addLayout(headerRow);
  QLabel* title = plainLabel(kind == 6 && position >= 0 ? GraphViewState::labelOf(scene, position) : name,
                             body, 17, tokens.text(), 700);
  title->setObjectName("graph-details-title");
  title->setWordWrap(true);
  title->setAccessibleName(title->text());
  p.detailRows->addWidget(title);

  // Disabling the container also disables the links and rows inside it, so nothing in stale
  // details can be clicked.
  const auto fade = [stale](QWidget* widget) {
    if (!stale) return;
    widget->setEnabled(false);
    widget->setWindowOpacity(0.35);
  };
  if (details && !details->path.empty()) {
    auto* pathRow = new QWidget(body);
    auto* pathLayout = new QHBoxLayout(pathRow);
    pathLayout->setContentsMargins(0, 0, 0, 0);
    pathLayout->setSpacing(2);
    for (std::size_t i = 0; i < details->path.size(); ++i) {
      if (i > 0) pathLayout->addWidget(plainLabel("›", pathRow, 14, tokens.muted()));
      const auto& [pathId, pathLabel] = details->path[i];
      auto* link =
          new ui::MButton(ui::MButtonKind::plain, GraphViewState::nameOf(pathId, pathLabel), pathRow);
      link->setCompact(true);
      // The init capture copies the id; pathId itself refers into the details, which can be
      // replaced before the click.
      QObject::connect(link, &ui::MButton::clicked, this,
                       [this, pathId = pathId] { state_->reveal(pathId); });
      pathLayout->addWidget(link);
    }
    pathLayout->addStretch(1);
    fade(pathRow);
    p.detailRows->addWidget(pathRow);
  }

  p.detailRows->addSpacing(8);
  // The actions, one under the other in the panel's narrow column.
  auto* actions = new QVBoxLayout();
  actions->setSpacing(6);
  // The button keeps its own copy of run and outlives this method, so the callbacks below capture
  // id and position by value.
  const auto action = [&](ui::MButtonKind look, const QString& text, const char* icon, const char* key,
                          std::function<void()> run) {
    auto* button = new ui::MButton(look, text, body);
    button->setIcon(ui::MIcon::rounded(icon));
    button->setCompact(true);
    button->setObjectName(key);
    QObject::connect(button, &ui::MButton::clicked, this, [run = std::move(run)] { run(); });
    actions->addWidget(button, 0, Qt::AlignLeft);
  };
  // Opening goes by index when the node is in the scene, and by id and kind otherwise. The index
  // belongs to the scene of this sync, so the panel has to be rebuilt when the scene changes, or
  // the button would act on another node.
  if (kind != 6 && kind != 5)
    action(ui::MButtonKind::primary, kind == 7 ? trq("Im Browser öffnen") : trq("Öffnen"), "open_in_new",
           "graph-open", [this, id, kind, position] {
             if (position < 0)
               state_->openId(id, kind);
             else
               state_->open(position);
           });
  // Offered only in a view without centre. Kind 6 needs no flag, a container has to be expandable,
  // and caption and icon follow the expanded flag.
  if (position >= 0 && !s.center() && (kind == 6 || (container && expandable)))
    action(ui::MButtonKind::secondary,
           kind == 6  ? trq("Mehr zeigen")
           : expanded ? trq("Zuklappen")
                      : trq("Aufklappen"),
           expanded ? "unfold_less" : "unfold_more", "graph-toggle",
           [this, position] { state_->toggle(position); });
  // Left out for the node that is already the centre, where it would lead nowhere new.
  if (kind != 6 && kind != 5 && s.center() != id)
    action(ui::MButtonKind::secondary, trq("Umfeld zeigen"), "hub", "graph-focus",
           [this, id] { state_->walk(id); });
  // For single nodes the same toggle() shows or hides neighbours, and opened() decides which
  // caption fits. Containers have the fold button above instead.
  if (position >= 0 && kind != 6 && !container && !s.center())
    action(ui::MButtonKind::secondary,
           s.opened().contains(id) ? trq("Nachbarn ausblenden") : trq("Nachbarn zeigen"), "hub",
           "graph-neighbours", [this, position] { state_->toggle(position); });
  actions->addStretch(1);
  p.detailRows->addLayout(actions);

  if (details) {
    auto* facts = new QWidget(body);
    auto* factRows = new QVBoxLayout(facts);
    factRows->setContentsMargins(0, 12, 0, 0);
    factRows->setSpacing(6);
    factRows->addWidget(plainLabel(
        container
            ? trq("{0} Objekte · {1} Beziehungen", {GraphViewState::count(details->memberCount).toStdString(),
                                                    GraphViewState::count(details->degree).toStdString()})
            : trq("{0} Beziehungen", {GraphViewState::count(details->degree).toStdString()}),
        facts, 12, tokens.text(), 600));
    // Looks at up to nine edge kinds; a shorter count list ends the loop early, and kinds without
    // edges get no badge. The tints repeat the edge colours of the painter and the legend.
    for (int edge = 0; edge < 9 && std::size_t(edge) < details->edgeKindCounts.size(); ++edge) {
      const std::int64_t n = details->edgeKindCounts[std::size_t(edge)];
      if (n <= 0) continue;
      const QColor tint = edge == 5 || edge == 7 ? colors.personColor
                          : edge == 6            ? colors.accentColor
                          : edge == 8            ? colors.termColor
                                                 : colors.mutedColor;
      QLabel* badge = plainLabel(GraphViewState::edgeName(edge) + " " + GraphViewState::count(n), facts, 11,
                                 tokens.text());
      badge->setAutoFillBackground(true);
      QPalette badgePalette = badge->palette();
      badgePalette.setColor(QPalette::Window, atAlpha(tint, tokens.palette().dark ? 0.18 : 0.10));
      badge->setPalette(badgePalette);
      badge->setContentsMargins(7, 3, 7, 3);
      factRows->addWidget(badge, 0, Qt::AlignLeft);
    }
    if (!details->neighbours.empty()) {
      factRows->addSpacing(10);
      factRows->addWidget(plainLabel(trq("Verbunden mit"), facts, 12, tokens.muted(), 600));
      for (const graph::GraphNeighbour& neighbour : details->neighbours) {
        auto* row = new ui::MListRow(
            ui::MListRow::Options{.title = GraphViewState::nameOf(neighbour.id, neighbour.label),
                                  .subtitle = GraphViewState::kindName(int(neighbour.kind)) + " · " +
                                              GraphViewState::edgeName(int(neighbour.edgeKind)),
                                  .onTap = [this, nid = neighbour.id] { state_->reveal(nid); },
                                  .dense = true,
                                  .padding = QMargins(6, 0, 6, 0)},
            facts);
        row->setObjectName(QString::fromStdString("graph-neighbour-" + neighbour.id));
        factRows->addWidget(row);
      }
    }
    fade(facts);
    p.detailRows->addWidget(facts);
  }
  p.detailRows->addSpacing(12);
  // The keys differ by view: dragging a node is named only for the network, the depth keys and the
  // way back only for the painted views.
  QLabel* hint = plainLabel(
      s.network()
          ? trq("↩ öffnen · Leertaste Umfeld · Pfeile folgen den Linien · Ziehen bewegt einen Knoten · / "
                "suchen")
          : trq("↩ öffnen · Leertaste Umfeld · ⌫ zurück · G Ganzes/Umfeld · 1–3 Tiefe · Pfeile wechseln · / "
                "suchen"),
      body, 11, tokens.muted());
  hint->setWordWrap(true);
  p.detailRows->addWidget(hint);
  // Takes up the spare height, since the scroll area stretches its body to fill the viewport;
  // without it the rows would be spread apart.
  p.detailRows->addStretch(1);
}

}  // namespace qavro::graphview
