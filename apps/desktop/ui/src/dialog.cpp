/*
 * Shows modal dialogs as overlays inside the window instead of as windows of their own.
 * showMDialog creates a route that covers the window and dims it, lets the caller build the card,
 * centres it and starts the opening transition. Closing runs through requestClose, which can be
 * vetoed by a guard, returns the focus to where it was, emits finished at once and lets the route
 * delete itself after the fade. Meanwhile the card handles Escape, Enter and Tab and pulls the
 * focus back if it leaves the current dialog.
 */
#include "desktop_ui/dialog.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTextEdit>
#include <QVBoxLayout>

#include "accessibility.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/end_flow_layout.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/tokens.h"
#include "shadow.h"

namespace qavro::ui {
namespace {

constexpr double kBarrierAlpha = 0.28;
constexpr int kCardRadius = 12;
constexpr int kDialogShadowBlur = 30;
constexpr int kShadowOffset = 12;
constexpr int kHeaderGap = 12;
constexpr int kActionsGap = 18;
constexpr int kActionSpacing = 8;
constexpr int kTitleSize = 15;
constexpr int kContentSize = 13;

// Grows with each route created, so the highest order among the open routes marks the topmost one.
std::uint64_t nextRouteOrder = 1;

QString closeText() { return text(l10n::tr("Schließen")); }

// The text editor that holds `widget`, or nullptr.
QWidget* enclosingEditor(QWidget* widget) {
  for (QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w) ||
        qobject_cast<QAbstractSpinBox*>(w)) {
      return w;
    }
  }
  return nullptr;
}

// The dialog transition: the card fades in and grows from 98 % to full size
// about its centre, following the route's progress `t`.
class ScaleFadeEffect final : public QGraphicsEffect {
 public:
  explicit ScaleFadeEffect(QObject* parent) : QGraphicsEffect(parent) {}
  void setProgress(double t) {
    // The route sets the progress on each paint. Without this check every paint would request the
    // next one, even with the transition at rest.
    if (t == t_) return;
    t_ = t;
    update();
  }

 protected:
  void draw(QPainter* painter) override {
    QPoint offset;
    const QPixmap card = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    // Runs from 0.98 at progress 0 over 0.99 at one half to 1.0 at the end.
    const double scale = kStartScale + (1.0 - kStartScale) * t_;
    const QRectF full(offset, card.deviceIndependentSize());
    const QSizeF size = full.size() * scale;
    painter->save();
    painter->setOpacity(painter->opacity() * t_);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // Placed around the centre of the full rectangle, so the card grows evenly to all sides.
    painter->drawPixmap(QRectF(full.center() - QPointF(size.width() / 2, size.height() / 2), size), card,
                        QRectF(card.rect()));
    painter->restore();
  }

 private:
  static constexpr double kStartScale = 0.98;
  double t_ = 0;
};

}  // namespace

OverlayRoute::OverlayRoute(QWidget* window) : QWidget(window), window_(window), order_(nextRouteOrder++) {
  setGeometry(window_->rect());
  // No layout manages the route, so it follows the window's size by watching its resize events.
  window_->installEventFilter(this);
  setFocusPolicy(Qt::NoFocus);
}

OverlayRoute::~OverlayRoute() = default;

// Finds the newest route of the window that is not closing. A dialog underneath therefore becomes
// current as soon as the one above starts to fade out, not when it is deleted.
OverlayRoute* OverlayRoute::current(const QWidget* window) {
  if (window == nullptr) return nullptr;
  OverlayRoute* top = nullptr;
  for (OverlayRoute* route : window->findChildren<OverlayRoute*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!route->closing_ && (top == nullptr || route->order_ > top->order_)) top = route;
  }
  return top;
}

// The search includes the widget itself and returns the innermost route around it, or nullptr.
OverlayRoute* OverlayRoute::enclosing(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    if (auto* route = qobject_cast<OverlayRoute*>(const_cast<QWidget*>(w))) return route;
  }
  return nullptr;
}

bool OverlayRoute::eventFilter(QObject* watched, QEvent* event) {
  // Only observes: the event still goes on to the window.
  if (watched == window_ && event->type() == QEvent::Resize) setGeometry(window_->rect());
  return QWidget::eventFilter(watched, event);
}

DialogRoute::DialogRoute(QWidget* window, DialogOptions options)
    : OverlayRoute(window),
      options_(options),
      previousFocus_(QApplication::focusWidget()),
      length_(options.transition.value_or(tokens::mMotion(window))) {
  setObjectName(QStringLiteral("dialog-route"));
  setAccessibleName(closeText());
  progress_.restart(length_);
}

void DialogRoute::setDialog(MDialog* dialog) {
  dialog_ = dialog;
  // With a length of zero the card gets no effect and no timer and appears in its final state.
  if (length_.count() > 0) {
    dialog->setGraphicsEffect(new ScaleFadeEffect(dialog));
    transitionDone_ = timeSource().startSingleShot(length_, [this] {
      transitionDone_ = 0;
      finishTransition();
    });
  }
  layOutCard();
}

double DialogRoute::transition() const {
  const double t = easeOut(progress_.t());
  return isClosing() ? 1.0 - t : t;
}

// Ends both directions. After closing, the route removes itself; after opening, the effect is
// dropped so that the card no longer paints through a pixmap.
void DialogRoute::finishTransition() {
  if (isClosing()) {
    hide();
    deleteLater();
    return;
  }
  if (dialog_) dialog_->setGraphicsEffect(nullptr);
  update();
}

// Returns false, and reports no result, if the route is already closing or the guard refuses.
// Otherwise the close cannot be taken back.
bool DialogRoute::requestClose(const QVariant& result) {
  if (isClosing()) return false;
  if (guard_ && !guard_()) return false;
  // Comes before the focus change and the signal: code that runs because of them finds this route
  // passed over by current(), and a second requestClose does nothing.
  markClosing();
  // Clicks reach the window behind while the card is still fading.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // A dialog closed while it is still opening has the opening timer pending. Left running, it
  // would end the fade-out early.
  if (transitionDone_ != 0) timeSource().cancel(transitionDone_);
  transitionDone_ = 0;
  // The earlier widget may have been deleted, hidden or disabled while the dialog was open; the
  // focus is then not handed back.
  if (previousFocus_ && previousFocus_->isVisible() && previousFocus_->isEnabled()) {
    previousFocus_->setFocus(Qt::OtherFocusReason);
  }
  if (dialog_) {
    // The card no longer takes keys or focus while it fades out.
    dialog_->setEnabled(false);
  }
  if (length_.count() == 0) {
    hide();
    deleteLater();
  } else {
    // The effect is gone once opening has finished, but still in place if the close comes earlier;
    // it is then reused.
    if (dialog_ && dialog_->graphicsEffect() == nullptr)
      dialog_->setGraphicsEffect(new ScaleFadeEffect(dialog_));
    progress_.restart(length_);
    transitionDone_ = timeSource().startSingleShot(length_, [this] {
      transitionDone_ = 0;
      finishTransition();
    });
  }
  // Emitted at the start of the fade-out, so callers get the result without waiting. The route
  // still exists here, because deleteLater defers its deletion.
  Q_EMIT finished(result);
  return true;
}

void DialogRoute::layOutCard() {
  if (!dialog_) return;
  const QSize card = dialog_->cardSize(size());
  // Centres the card: in a window 1000 wide, a card of 360 starts at x = 320.
  dialog_->setGeometry(QRect(QPoint((width() - card.width()) / 2, (height() - card.height()) / 2), card));
}

void DialogRoute::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layOutCard();
}

bool DialogRoute::event(QEvent* event) {
  // Arrives when the card's size needs change, for example when a hidden message is shown. The
  // card is then measured and centred again.
  if (event->type() == QEvent::LayoutRequest) layOutCard();
  return QWidget::event(event);
}

void DialogRoute::mousePressEvent(QMouseEvent* event) {
  // Accepted in any case, so a press does not reach the window behind the dialog.
  event->accept();
  // Presses on empty parts of the card are passed up to the route as well and must not count as
  // presses on the barrier.
  if (dialog_ && dialog_->geometry().contains(event->position().toPoint())) return;
  if (options_.barrierDismissible) requestClose();
}

void DialogRoute::paintEvent(QPaintEvent*) {
  const double t = transition();
  if (dialog_) {
    // The card's effect gets its progress here, so barrier, shadow and card show the same moment
    // of the transition.
    if (auto* effect = dynamic_cast<ScaleFadeEffect*>(dialog_->graphicsEffect())) effect->setProgress(t);
  }
  QPainter painter(this);
  // At full progress the alpha is 255 * 0.28, rounded to 71; halfway it is 36.
  painter.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(std::lround(255 * kBarrierAlpha * t))));
  if (!dialog_) return;
  const bool dark = AppPalette::of(this).dark;
  const QColor shadow(0, 0, 0, static_cast<int>(std::lround(255 * (dark ? 0.55 : 0.18))));
  // One shadow image shared by all routes and redrawn only when the card size or the colour
  // changes, which spares the blur during each frame of a transition.
  static QImage cached;
  static QSize cachedSize;
  static QRgb cachedColor = 0;
  if (cachedSize != dialog_->size() || cachedColor != shadow.rgba()) {
    cached = shadowImage(dialog_->size(), kCardRadius, kDialogShadowBlur, shadow);
    cachedSize = dialog_->size();
    cachedColor = shadow.rgba();
  }
  painter.setOpacity(t);
  // Starts 30 px left of the card and 12 - 30 = -18 px from its top, which leaves room for the
  // blur and drops the shadow by 12 px.
  painter.drawImage(dialog_->pos() + QPoint(-kDialogShadowBlur, kShadowOffset - kDialogShadowBlur), cached);
}

// place must not be null; its window carries the dialog. build has to return a card made for the
// route it is given. The returned route deletes itself after closing, so a caller should not keep
// the plain pointer beyond that.
DialogRoute* showMDialog(QWidget* place, const std::function<MDialog*(DialogRoute& route)>& build,
                         DialogOptions options, DialogRoute::Closed onClosed) {
  QWidget* window = place->window();
  auto* route = new DialogRoute(window, options);
  // Connected before build runs, so a close requested during building is reported too.
  if (onClosed) QObject::connect(route, &DialogRoute::finished, route, std::move(onClosed));
  MDialog* dialog = build(*route);
  route->setDialog(dialog);
  route->show();
  route->raise();
  // Keys typed right after whatever opened the dialog belong to it, never to
  // the element behind it: the card holds the focus until its content takes
  // it (an autofocused field already has it by now).
  const QWidget* focused = QApplication::focusWidget();
  if (focused == nullptr || !route->isAncestorOf(focused)) dialog->setFocus(Qt::OtherFocusReason);
  return route;
}

MDialogHeader::MDialogHeader(const QString& title, QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* label = new QLabel(title, this);
  label->setObjectName(QStringLiteral("dialog-title"));
  // A title may name the user's document or folder: shown as written.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(kitFont(this, kTitleSize, 700));
  label->setContentsMargins(0, 4, 0, 0);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  accessibility::mark(label, QAccessible::Heading);
  label->setAccessibleName(title);
  layout->addWidget(label, 1, Qt::AlignTop);
  close_ = new MIconButton(MIcon::rounded(QStringLiteral("close")), closeText(), this);
  close_->setObjectName(QStringLiteral("dialog-close"));
  close_->setSize(26);
  close_->setIconSize(16);
  layout->addWidget(close_, 0, Qt::AlignTop);
}

MDialog::MDialog(Options options, DialogRoute& route)
    : QWidget(&route), options_(std::move(options)), route_(route) {
  setObjectName(QStringLiteral("dialog"));
  // The card is the dialog's key node: it sees every key that the elements
  // inside leave unhandled, takes focus by code only and is skipped by Tab.
  setFocusPolicy(Qt::ClickFocus);
  accessibility::mark(this, QAccessible::Dialog);
  setAccessibleName(options_.title);
  header_ = new MDialogHeader(options_.title, this);
  connect(header_->closeButton(), &QAbstractButton::clicked, this, [this] { route_.reject(); });
  // A body takes over everything below the header; content and actions are laid out only in the
  // standard form.
  if (options_.body != nullptr) {
    buildCustom();
  } else {
    buildStandard();
  }
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // Recorded before keepFocus runs, so the place to return to is up to date.
    trackFocus(now);
    keepFocus();
  });
  // A dialog whose content asked for no focus still receives it, once the
  // content has had its chance.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // The second hop puts keepFocus behind focus requests that the content queues while it is
        // being shown, as the date grid does. The first event was posted before those, when the
        // card was constructed.
        QMetaObject::invokeMethod(
            this, [this] { keepFocus(); }, Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

void MDialog::buildStandard() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(options_.padding);
  layout->setSpacing(0);
  layout->addWidget(header_);
  layout->addSpacing(kHeaderGap);
  if (options_.content != nullptr) {
    options_.content->setFont(kitFont(this, kContentSize));
    if (options_.scrollable) {
      auto* scroll = new QScrollArea(this);
      scroll->setFrameShape(QFrame::NoFrame);
      scroll->setWidgetResizable(true);
      scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      scroll->viewport()->setAutoFillBackground(false);
      scroll->setWidget(options_.content);
      // Has to follow setWidget, which switches the background fill on. With it off, the card's
      // own surface shows through.
      options_.content->setAutoFillBackground(false);
      layout->addWidget(scroll, 1);
    } else {
      layout->addWidget(options_.content, 1);
    }
  }
  if (!options_.actions.empty()) {
    layout->addSpacing(kActionsGap);
    auto* row = new QWidget(this);
    auto* flow = new EndFlowLayout(kActionSpacing, kActionSpacing, row);
    for (QWidget* action : options_.actions)
      flow->addWidget(action);
    layout->addWidget(row);
  }
}

// The body reaches the card's edges; only the header gets margins, and options_.padding is not
// used here.
void MDialog::buildCustom() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* headerBox = new QWidget(this);
  auto* headerLayout = new QVBoxLayout(headerBox);
  headerLayout->setContentsMargins(22, 16, 14, 0);
  headerLayout->addWidget(header_);
  layout->addWidget(headerBox);
  layout->addWidget(options_.body, 1);
}

// Limits the card to the window's width less the margin and to a fraction of its height, but keeps
// both at 1 or more. The height is asked for the final width, since wrapped text grows taller as
// the card gets narrower.
QSize MDialog::cardSize(QSize windowSize) const {
  const int width = std::max(1, std::min(options_.width, windowSize.width() - kWindowMargin));
  const int maxHeight = static_cast<int>(windowSize.height() * kMaxHeightFraction);
  QLayout* l = layout();
  const int wanted = l->hasHeightForWidth() ? l->totalHeightForWidth(width) : l->totalSizeHint().height();
  return {width, std::max(1, std::min(wanted, maxHeight))};
}

// Searches from the last action backwards. The first primary button found decides: if it is
// disabled there is no default, and no other button steps in.
MButton* MDialog::defaultButton() const {
  for (auto it = options_.actions.rbegin(); it != options_.actions.rend(); ++it) {
    auto* button = qobject_cast<MButton*>(*it);
    if (button != nullptr && button->kind() == MButtonKind::primary)
      return button->isEnabled() ? button : nullptr;
  }
  return nullptr;
}

bool MDialog::focusInText() { return enclosingEditor(QApplication::focusWidget()) != nullptr; }

// An editor that is neither a line edit nor a spin box, which leaves the text edits, where Enter
// starts a new line.
bool MDialog::focusInMultilineText() {
  QWidget* editor = enclosingEditor(QApplication::focusWidget());
  return editor != nullptr && qobject_cast<QLineEdit*>(editor) == nullptr &&
         qobject_cast<QAbstractSpinBox*>(editor) == nullptr;
}

void MDialog::keyPressEvent(QKeyEvent* event) {
  // A key still held down from opening the dialog must not close it or press its default button.
  if (event->isAutoRepeat()) {
    event->ignore();
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    route_.requestClose();
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    MButton* const button = defaultButton();
    // Enter typed in a text field is left to that field, which may have its own submit action, and
    // Shift+Enter does not confirm.
    if (button == nullptr || (event->modifiers() & Qt::ShiftModifier) || focusInMultilineText() ||
        focusInText()) {
      event->ignore();
      return;
    }
    button->activate();
    event->accept();
    return;
  }
  event->ignore();
}

// Replaces Qt's own Tab handling with a cycle over the card's controls.
bool MDialog::focusNextPrevChild(bool next) {
  // Tab cycles through the dialog's own controls and never leaves it.
  QList<QWidget*> stops;
  // The focus chain runs in a ring through the whole window, so widgets outside the card are
  // filtered out. Widgets with a focus proxy are skipped, as setting the focus on them would land
  // on another one.
  for (QWidget* w = nextInFocusChain(); w != this; w = w->nextInFocusChain()) {
    if (isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
        w->focusProxy() == nullptr) {
      stops.push_back(w);
    }
  }
  // Returning true without a stop keeps Tab from moving the focus out of the dialog.
  if (stops.isEmpty()) return true;
  const qsizetype at = stops.indexOf(QApplication::focusWidget());
  qsizetype target = 0;
  // The focus is on the card itself or elsewhere: Tab enters at the first stop, Shift+Tab at the
  // last.
  if (at < 0) {
    target = next ? 0 : stops.size() - 1;
  } else {
    // Adding the size keeps the sum from going negative: with 3 stops, going back from 0 gives (0
    // - 1 + 3) % 3 = 2.
    target = (at + (next ? 1 : -1) + stops.size()) % stops.size();
  }
  stops[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void MDialog::trackFocus(QWidget* now) {
  // The card itself is not recorded, so the last real control is remembered when the focus falls
  // back to the card.
  if (now != nullptr && now != this && isAncestorOf(now)) lastFocused_ = now;
}

void MDialog::keepFocus() {
  auto focusInside = [this] {
    QWidget* focused = QApplication::focusWidget();
    // The route alone does not count as inside, but the card and everything in it do.
    return focused != nullptr && focused != &route_ && route_.isAncestorOf(focused);
  };
  if (!isVisible() || !route_.isCurrent() || focusInside()) return;
  QPointer<QWidget> last = lastFocused_;
  QPointer<MDialog> self = this;
  // Queued because the focus may only be passing through. All conditions are checked again then,
  // as the card can be gone, hidden or covered by a newer route.
  QMetaObject::invokeMethod(
      this,
      [self, last, focusInside] {
        if (!self || !self->isVisible() || focusInside() || !self->route_.isCurrent()) return;
        // Returns to the last used control if it can still take the focus, otherwise to the card,
        // so that Escape and Tab keep working.
        if (last && last->isVisible() && last->isEnabled() && last->focusPolicy() != Qt::NoFocus) {
          last->setFocus(Qt::OtherFocusReason);
        } else {
          self->setFocus(Qt::OtherFocusReason);
        }
      },
      Qt::QueuedConnection);
}

void MDialog::paintEvent(QPaintEvent*) {
  const MTokens tokens = MTokens::of(this);
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, tokens.text());
  palette.setColor(QPalette::Text, tokens.text());
  palette.setColor(QPalette::Window, tokens.surface());
  // setPalette triggers another repaint, so it is called only on a real change, such as a new
  // theme; otherwise painting would not come to rest.
  if (palette != this->palette()) setPalette(palette);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(tokens.line(), 1));
  painter.setBrush(tokens.surface());
  // The half-pixel inset puts the 1 px outline on whole pixels, and the radius shrinks by the same
  // amount.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius - 0.5,
                          kCardRadius - 0.5);
}

}  // namespace qavro::ui
