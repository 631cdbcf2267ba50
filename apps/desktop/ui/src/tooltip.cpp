/*
 * Shows a text box near a widget after the pointer has rested on it. MTooltip filters the widget's
 * events: Enter starts a wait, Leave starts a shorter-lived exit step, and a press, key or hide
 * ends both the wait and the box. All tooltips share one popup pointer, and a property on the
 * popup names the MTooltip that opened it, so one tooltip does not close the box of another.
 * Delays run through timeSource().
 */
#include "desktop_ui/tooltip.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWidget>

#include "desktop_ui/text_style.h"
#include "desktop_ui/tokens.h"

namespace qavro::ui {
namespace {

constexpr int kPadX = 8;
constexpr int kPadY = 4;
constexpr int kRadius = 5;
constexpr int kTooltipFontSize = 12;
// Distance from the widget's centre to the tooltip's near edge.
constexpr int kVerticalOffset = 24;
constexpr int kScreenMargin = 4;

// The box on screen. Paints with the brightness of the place it was shown for.
class TooltipPopup final : public QWidget {
 public:
  TooltipPopup(const QString& message, bool dark)
      : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
        message_(message),
        dark_(dark) {
    setObjectName(QStringLiteral("m-tooltip"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const QFont f = kitFont(nullptr, kTooltipFontSize);
    // The size is fixed here from the message, with the same font and padding that paintEvent
    // uses.
    resize(static_cast<int>(std::ceil(textWidth(message_, f))) + 2 * kPadX,
           QFontMetrics(f).height() + 2 * kPadY);
  }
  const QString& message() const { return message_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The box contrasts with its surroundings: light on a dark place, dark on a light one.
    const QColor box = dark_ ? QColor(0xE6, 0xE9, 0xF0) : QColor(0x26, 0x2B, 0x38, 240);
    const QColor text = dark_ ? QColor(0x1B, 0x1F, 0x29) : QColor(Qt::white);
    p.setPen(Qt::NoPen);
    p.setBrush(box);
    p.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
    p.setFont(kitFont(nullptr, kTooltipFontSize));
    p.setPen(text);
    p.drawText(rect().adjusted(kPadX, kPadY, -kPadX, -kPadY), Qt::AlignCenter | Qt::TextSingleLine, message_);
  }

 private:
  QString message_;
  bool dark_;
};

// A QPointer turns null by itself when the popup is destroyed.
QPointer<TooltipPopup> shown;
constexpr const char* kTooltipProperty = "qavroTooltip";

}  // namespace

// The tooltip is a QObject child of the widget it serves, so it is deleted along with it.
MTooltip::MTooltip(QWidget* child, QString message)
    : QObject(child), child_(child), message_(std::move(message)) {
  child_->installEventFilter(this);
  child_->setAttribute(Qt::WA_Hover);
}

MTooltip::~MTooltip() {
  // Both timer callbacks capture this, so they must be cancelled before the object goes.
  stopWait();
  if (exit_ != 0) timeSource().cancel(exit_);
  hide();
}

void MTooltip::attach(QWidget* child, const QString& message, bool excludeFromSemantics) {
  // Replaces an earlier tooltip; deleting null does nothing. An empty message therefore just
  // removes the tooltip.
  delete of(child);
  child->setAccessibleDescription(excludeFromSemantics ? QString() : message);
  if (message.isEmpty()) return;
  new MTooltip(child, message);
}

MTooltip* MTooltip::of(const QWidget* child) {
  return child->findChild<MTooltip*>(QString(), Qt::FindDirectChildrenOnly);
}

QWidget* MTooltip::shownPopup() { return shown.data(); }

QString MTooltip::shownMessage() { return shown ? shown->message() : QString(); }

bool MTooltip::eventFilter(QObject* watched, QEvent* event) {
  if (watched != child_) return false;
  switch (event->type()) {
    case QEvent::Enter:
      // Coming back during the exit delay keeps the box that is already open.
      if (exit_ != 0) {
        timeSource().cancel(exit_);
        exit_ = 0;
      }
      if (!shown || shown->property(kTooltipProperty).value<QObject*>() != this) startWait();
      break;
    case QEvent::Leave:
      stopWait();
      if (shown && shown->property(kTooltipProperty).value<QObject*>() == this && exit_ == 0) {
        exit_ = timeSource().startSingleShot(kExitDelay, [this] {
          exit_ = 0;
          hide();
        });
      }
      break;
    case QEvent::MouseButtonPress:
    case QEvent::Hide:
    case QEvent::KeyPress:
      stopWait();
      hide();
      break;
    default:
      break;
  }
  // Events are only observed; the widget still receives them.
  return false;
}

void MTooltip::startWait() {
  stopWait();
  wait_ = timeSource().startSingleShot(kWait, [this] {
    wait_ = 0;
    show();
  });
}

void MTooltip::stopWait() {
  if (wait_ == 0) return;
  timeSource().cancel(wait_);
  wait_ = 0;
}

void MTooltip::show() {
  // The widget may have been hidden while the wait was running.
  if (!child_->isVisible()) return;
  if (shown) shown->deleteLater();
  auto* popup = new TooltipPopup(message_, AppPalette::of(child_).dark);
  popup->setProperty(kTooltipProperty, QVariant::fromValue<QObject*>(this));
  const QPoint centre = child_->mapToGlobal(child_->rect().center());
  QPoint at(centre.x() - popup->width() / 2, centre.y() + kVerticalOffset);
  if (const QScreen* screen = child_->screen()) {
    const QRect area =
        screen->availableGeometry().adjusted(kScreenMargin, kScreenMargin, -kScreenMargin, -kScreenMargin);
    // Flips above the widget when there is no room below: with the centre at 1000, a height of 24
    // and the area ending at 1040, 1024 + 24 is too low, so the box goes to 1000 - 24 - 24 = 952.
    if (at.y() + popup->height() > area.bottom()) at.setY(centre.y() - kVerticalOffset - popup->height());
    // std::clamp needs an upper bound not below the lower one; the max ensures this for a box
    // wider than the area, which then starts at the left edge.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - popup->width())));
  }
  popup->move(at);
  popup->show();
  shown = popup;
}

void MTooltip::hide() {
  if (!shown || shown->property(kTooltipProperty).value<QObject*>() != this) return;
  shown->hide();
  shown->deleteLater();
  shown = nullptr;
}

}  // namespace qavro::ui
