/*
 * Forms the base for clickable controls that paint their own face, and a ring that shows when the
 * focus is inside it. The control tracks the left button itself; a release inside and the
 * activation keys both end in activate, which calls click. Right clicks are taken out earlier, in
 * event. For painting, a snapshot of the state goes to paintFace, and the focus outline fills the
 * margin that faceRect leaves free. FocusRing follows the application's focus changes and repaints
 * an overlay above its child.
 */
#include "desktop_ui/pressable.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "accessibility.h"
#include "desktop_ui/tokens.h"
#include "desktop_ui/tooltip.h"
#include "focus_repaint.h"

namespace qavro::ui {

bool isActivationKey(int key) {
  return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
}

// Fills the band between the face and a rectangle larger by kOutline. The outer radius grows by
// the same amount, so the band keeps its width around the corners.
void paintFocusOutline(QPainter& painter, const QRectF& face, int radius, const QColor& color) {
  if (color.alpha() == 0) return;
  const qreal w = MPressable::kOutline;
  QPainterPath band;
  band.addRoundedRect(face.adjusted(-w, -w, w, w), radius + w, radius + w);
  QPainterPath inner;
  inner.addRoundedRect(face, radius, radius);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(band.subtracted(inner), color);
  painter.restore();
}

MPressable::MPressable(QWidget* parent) : QAbstractButton(parent) {
  accessibility::ensureInstalled();
  setCursor(Qt::ArrowCursor);
  setAttribute(Qt::WA_Hover);
  repaintOnFocusChange(this);
  updateFocusPolicy();
}

MPressable::~MPressable() = default;

void MPressable::setFacePainter(FacePainter painter) {
  facePainter_ = std::move(painter);
  update();
}

void MPressable::setFaceSize(QSize size) {
  faceSize_ = size;
  updateGeometry();
}

void MPressable::setSemanticLabel(const QString& label) { setAccessibleName(label); }

void MPressable::setTooltip(const QString& text) { MTooltip::attach(this, text); }

void MPressable::setRadius(int radius) {
  radius_ = radius;
  update();
}

void MPressable::setSelected(std::optional<bool> selected) {
  selected_ = selected;
  update();
}

// No value makes this a plain button without a check state. The order matters, because
// QAbstractButton ignores setChecked while it is not checkable.
void MPressable::setChecked(std::optional<bool> checked) {
  setCheckable(checked.has_value());
  QAbstractButton::setChecked(checked.value_or(false));
  update();
}

std::optional<bool> MPressable::checked() const {
  if (!isCheckable()) return std::nullopt;
  return isChecked();
}

void MPressable::setSkipTraversal(bool skip) {
  skipTraversal_ = skip;
  updateFocusPolicy();
}

void MPressable::setAutofocus(bool autofocus) { autofocus_ = autofocus; }

void MPressable::updateFocusPolicy() {
  // Focus by Tab only: a click activates without taking the focus. Code may
  // still focus a control that Tab skips.
  setFocusPolicy(isEnabled() && !skipTraversal_ ? Qt::TabFocus : Qt::NoFocus);
}

MPressState MPressable::pressState() const {
  const bool enabled = isEnabled();
  // Hover and press are masked here while disabled, but hovered_ itself is kept, so the hover
  // shows again if the control is enabled under the pointer.
  return {hovered_ && enabled, hasFocus(), pressed_ && enabled, enabled};
}

void MPressable::activate() {
  if (isEnabled()) click();
}

QRectF MPressable::faceRect() const {
  return QRectF(rect()).adjusted(kOutline, kOutline, -kOutline, -kOutline);
}

QSize MPressable::faceSizeHint() const { return faceSize_; }

// The opposite of faceRect: the outline's margin is added on all sides, so that the face gets the
// size it asked for.
QSize MPressable::sizeHint() const { return faceSizeHint() + QSize(2 * kOutline, 2 * kOutline); }

void MPressable::paintFace(QPainter& painter, const QRectF& face, const MPressState& state,
                           const MTokens& tokens) {
  if (facePainter_) facePainter_(painter, face, state, tokens);
}

void MPressable::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const MTokens tokens = MTokens::of(this);
  const MPressState state = pressState();
  const QRectF face = faceRect();
  paintFace(painter, face, state, tokens);
  // A transparent colour makes paintFocusOutline return without drawing.
  paintFocusOutline(painter, face, radius_, state.focused ? tokens.focus() : QColor(Qt::transparent));
}

void MPressable::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void MPressable::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

bool MPressable::event(QEvent* event) {
  // A disabled widget gets no mouse events from QWidget::event; the secondary
  // click reaches the control either way.
  const auto type = event->type();
  if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
      type == QEvent::MouseButtonDblClick) {
    // Returning true ends the handling, so QAbstractButton sees nothing of the right button.
    if (handleSecondary(static_cast<QMouseEvent*>(event))) return true;
  }
  return QAbstractButton::event(event);
}

bool MPressable::handleSecondary(QMouseEvent* event) {
  if (event->button() != Qt::RightButton) return false;
  event->accept();
  // The second press of a quick pair arrives as a double-click, so it has to count as a press too.
  if (event->type() != QEvent::MouseButtonRelease) {
    secondaryDown_ = true;
    return true;
  }
  // The release counts if the press began on this control and the pointer is still inside. The
  // flag is cleared in either case.
  const bool wasDown = secondaryDown_;
  secondaryDown_ = false;
  if (wasDown && rect().contains(event->position().toPoint())) Q_EMIT secondaryTapped();
  return true;
}

void MPressable::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) {
    // If the control is disabled during a press, the later release must not click, even when it
    // has been enabled again by then.
    if (!isEnabled()) pressed_ = false;
    updateFocusPolicy();
    update();
  }
  QAbstractButton::changeEvent(event);
}

void MPressable::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && isEnabled()) {
    pressed_ = true;
    update();
  }
  // The surface is opaque to hits: the press stops here, enabled or not.
  event->accept();
}

void MPressable::mouseMoveEvent(QMouseEvent* event) {
  // Coming back inside does not revive the click, since a new press is needed to set pressed_.
  if (pressed_ && !rect().contains(event->position().toPoint())) {
    // Leaving the control cancels the click.
    pressed_ = false;
    update();
  }
  event->accept();
}

void MPressable::mouseReleaseEvent(QMouseEvent* event) {
  const bool inside = rect().contains(event->position().toPoint());
  if (event->button() == Qt::LeftButton && pressed_) {
    // Cleared before activate, so that click handlers find the control released.
    pressed_ = false;
    update();
    if (inside) activate();
  }
  event->accept();
}

void MPressable::keyPressEvent(QKeyEvent* event) {
  if (isActivationKey(event->key()) && isEnabled()) {
    activate();
    event->accept();
    return;
  }
  // QAbstractButton's own keys (Space press and release, arrow moves inside
  // button groups) do not apply.
  event->ignore();
}

void MPressable::showEvent(QShowEvent* event) {
  QAbstractButton::showEvent(event);
  // Takes the focus once, at the first show while enabled. A show while disabled does not use up
  // the chance.
  if (autofocus_ && !autofocusDone_ && isEnabled()) {
    autofocusDone_ = true;
    setProperty("qavroAutofocused", true);
    setFocus(Qt::OtherFocusReason);
  }
}

FocusRing::FocusRing(QWidget* child, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(child);
  // The outline is drawn in front of the child by an overlay that lets every
  // pointer event through.
  class Overlay final : public QWidget {
   public:
    explicit Overlay(FocusRing* ring) : QWidget(ring), ring_(ring) {
      setAttribute(Qt::WA_TransparentForMouseEvents);
      setFocusPolicy(Qt::NoFocus);
    }

   protected:
    void paintEvent(QPaintEvent*) override {
      if (!ring_->focusInside()) return;
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      QPainterPath outer;
      outer.addRoundedRect(QRectF(rect()), kRadius, kRadius);
      QPainterPath inner;
      // The 2 px band lies inside the ring's own rectangle, over the edge of the child, so no
      // extra margin is needed.
      inner.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), kRadius - 2, kRadius - 2);
      p.fillPath(outer.subtracted(inner), MTokens::of(this).accent());
    }
    void resizeEvent(QResizeEvent*) override {}

   private:
    FocusRing* ring_;
  };
  overlay_ = new Overlay(this);
  setFocusPolicy(Qt::NoFocus);
  // With `this` as context the connection ends with the ring.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { onFocusChanged(now); });
}

FocusRing::~FocusRing() = default;

void FocusRing::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  overlay_->setGeometry(rect());
  // Kept on top, as the outline has to cover the child.
  overlay_->raise();
}

void FocusRing::onFocusChanged(QWidget* now) {
  // `now` is null when no widget has the focus, which counts as outside.
  const bool inside = now != nullptr && isAncestorOf(now);
  // Focus moving between two widgets inside the ring changes nothing and needs no repaint.
  if (inside == focusInside_) return;
  focusInside_ = inside;
  overlay_->setGeometry(rect());
  overlay_->raise();
  overlay_->update();
}

}  // namespace qavro::ui
