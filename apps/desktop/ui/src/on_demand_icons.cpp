/*
 * Puts off loading the two toolbar extension icons until something about their images is wanted.
 * For these the proxy style returns an icon whose engine remembers the style, direction and
 * widget; each image query goes through loaded, which asks the style once and keeps the answer.
 * Other icons go straight to QProxyStyle.
 */
#include "desktop_ui/on_demand_icons.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QStyleOption>
#include <optional>

namespace qavro::ui {

namespace {

// An icon that asks `style` for the standard icon `icon` the first time
// anything about its images is wanted, and answers from that icon after.
class OnDemandIconEngine final : public QIconEngine {
 public:
  OnDemandIconEngine(const QStyle* style, QStyle::StandardPixmap icon, Qt::LayoutDirection direction,
                     const QWidget* widget)
      : style_(style), icon_(icon), direction_(direction), widget_(widget) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    loaded().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return loaded().actualSize(size, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return loaded().pixmap(size, mode, state);
  }
  // A request for 48 px at scale 2 becomes 24 logical px at ratio 2.
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    // `size` is in device pixels; the icon scales from its logical size.
    return loaded().pixmap(size / scale, scale, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return loaded().availableSizes(mode, state);
  }
  QString iconName() override { return loaded().name(); }
  // Answered without loading, since a mere null check would otherwise undo the delay.
  bool isNull() override { return false; }
  QString key() const override { return QStringLiteral("qavro-on-demand"); }
  QIconEngine* clone() const override { return new OnDemandIconEngine(*this); }

 private:
  OnDemandIconEngine(const OnDemandIconEngine& other) = default;

  // An empty optional means not asked yet. If the style is gone by then, an empty icon is stored,
  // so there is no second attempt.
  const QIcon& loaded() {
    if (!read_) {
      if (style_) {
        QStyleOption option;
        option.direction = direction_;
        read_ = style_->standardIcon(icon_, &option, widget_.data());
      } else {
        read_ = QIcon();
      }
    }
    return *read_;
  }

  // Both the style and the widget may be destroyed before the icon is first used; these pointers
  // then turn null.
  QPointer<const QStyle> style_;
  QStyle::StandardPixmap icon_;
  Qt::LayoutDirection direction_;
  QPointer<const QWidget> widget_;
  std::optional<QIcon> read_;
};

}  // namespace

OnDemandIconsStyle::OnDemandIconsStyle(QStyle* base) : QProxyStyle(base) {}

bool OnDemandIconsStyle::readsOnDemand(StandardPixmap icon) {
  return icon == SP_ToolBarHorizontalExtensionButton || icon == SP_ToolBarVerticalExtensionButton;
}

QIcon OnDemandIconsStyle::standardIcon(StandardPixmap icon, const QStyleOption* option,
                                       const QWidget* widget) const {
  if (!readsOnDemand(icon)) return QProxyStyle::standardIcon(icon, option, widget);
  // The direction the wrapped style would take now: the option's, else the application's.
  const Qt::LayoutDirection direction =
      option != nullptr ? option->direction : QGuiApplication::layoutDirection();
  // The engine gets the wrapped style, not this one, which would answer with another on-demand
  // icon again and again. QIcon takes ownership of the engine.
  return QIcon(new OnDemandIconEngine(baseStyle(), icon, direction, widget));
}

}  // namespace qavro::ui
