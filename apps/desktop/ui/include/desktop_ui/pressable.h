#pragma once

// MPressable: the one clickable, focusable surface under the kit's buttons,
// chips, toggles and list rows. It tracks hover, press and keyboard focus,
// activates on a primary click and on Enter, keypad Enter and Space (key
// repeats included), draws the focus outline, answers accessibility and
// optionally carries a tooltip. Subclasses (or a face painter) draw the face
// for the current MPressState.
//
// It is a QAbstractButton: activation emits clicked() (QAbstractButton's
// click() runs it from code), a right click emits secondaryTapped(). A
// control is disabled through QWidget::setEnabled: it then shows no hover or
// press feedback, takes no focus and ignores activation keys, but still
// emits secondaryTapped() on a right click. Checkable state (setChecked with
// a value) only describes the control; a click never flips it, the owner
// sets the value it is given next.
//
// The focus outline is 2 px wide and lies outside the face; the widget
// reserves that band on every side (kOutline), so showing the outline never
// moves anything. A click does not move keyboard focus; the outline appears
// when focus arrives by Tab, autofocus or code.
//
// FocusRing outlines a subtree while anything inside it has focus.

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QPainter;

namespace qavro::ui {

class MTokens;

struct MPressState {
  bool hovered = false;
  bool focused = false;
  bool pressed = false;
  bool enabled = true;
};

class MPressable : public QAbstractButton {
  Q_OBJECT
  Q_PROPERTY(int radius READ radius WRITE setRadius)
  Q_PROPERTY(bool skipTraversal READ skipTraversal WRITE setSkipTraversal)
  Q_PROPERTY(bool autofocus READ autofocus WRITE setAutofocus)
 public:
  // Width of the band around the face that the focus outline uses.
  static constexpr int kOutline = 2;
  using FacePainter = std::function<void(QPainter&, const QRectF& face, const MPressState&, const MTokens&)>;

  explicit MPressable(QWidget* parent = nullptr);
  ~MPressable() override;

  // Draws the face of a plain MPressable (subclasses override paintFace).
  void setFacePainter(FacePainter painter);
  void setFaceSize(QSize size);
  void setSemanticLabel(const QString& label);
  // A tooltip; empty for none.
  void setTooltip(const QString& text);
  // Corner radius of the face; the outline uses radius + 2. Default 6.
  void setRadius(int radius);
  void setSelected(std::optional<bool> selected);
  // A set value makes the control a checkable one (for accessibility and
  // isChecked()); unset, it is a plain button. Hides QAbstractButton's
  // setChecked(bool), which takes the same path.
  void setChecked(std::optional<bool> checked);
  void setSkipTraversal(bool skip);
  void setAutofocus(bool autofocus);

  MPressState pressState() const;
  std::optional<bool> checked() const;
  std::optional<bool> selected() const { return selected_; }
  int radius() const { return radius_; }
  bool skipTraversal() const { return skipTraversal_; }
  bool autofocus() const { return autofocus_; }
  // Emits clicked() when enabled (the keyboard and accessibility path).
  void activate();
  // The face: the widget less the outline band.
  QRectF faceRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 Q_SIGNALS:
  // A right click released over the control, enabled or not.
  void secondaryTapped();

 protected:
  // Draws the face into `face`. The default calls the face painter.
  virtual void paintFace(QPainter& painter, const QRectF& face, const MPressState& state,
                         const MTokens& tokens);
  virtual QSize faceSizeHint() const;
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void nextCheckState() override {}
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void updateFocusPolicy();

  bool handleSecondary(QMouseEvent* event);

  FacePainter facePainter_;
  QSize faceSize_{28, 28};
  int radius_ = 6;
  std::optional<bool> selected_;
  bool skipTraversal_ = false;
  bool autofocus_ = false;
  bool autofocusDone_ = false;
  bool hovered_ = false;
  bool pressed_ = false;
  bool secondaryDown_ = false;
};

// Whether `key` is one of the activation keys (Enter, keypad Enter, Space).
bool isActivationKey(int key);

// Draws the focus outline of a face: a 2 px band just outside `face` with
// corner radius `radius` + 2, in `color`.
void paintFocusOutline(QPainter& painter, const QRectF& face, int radius, const QColor& color);

class FocusRing final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kRadius = 10;
  // Puts `child` inside the ring (the ring takes ownership).
  explicit FocusRing(QWidget* child, QWidget* parent = nullptr);
  ~FocusRing() override;
  bool focusInside() const { return focusInside_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void onFocusChanged(QWidget* now);

  QWidget* overlay_;
  bool focusInside_ = false;
};

}  // namespace qavro::ui
