/*
 * Shows the queued notices as a column of cards pinned near the top right of the parent widget.
 * rebuild() discards the old cards, creates new ones from the home screen's queue and then sizes
 * and raises the layer. Cards hold no notice state: the close button, Escape and the action
 * buttons go back to the home screen with the notice id. announce() is separate and speaks a text
 * to assistive technology.
 */
#include "desktop_home/notice_layer.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "desktop_home/home_screen.h"
#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/icons.h"
#include "desktop_ui/tokens.h"

namespace qavro::home {
namespace {

struct NoticeColors {
  QColor background;
  QColor title;
  QColor text;
};

// High contrast is decided first; within it and outside it the dark flag picks the variant.
NoticeColors noticeColors(const ui::Appearance& look) {
  if (look.highContrast) {
    return look.dark ? NoticeColors{QColor(35, 39, 51), QColor(230, 233, 240), Qt::white}
                     : NoticeColors{Qt::white, QColor(31, 37, 51), Qt::black};
  }
  return look.dark ? NoticeColors{QColor(35, 39, 51), QColor(162, 170, 187), QColor(242, 244, 250)}
                   : NoticeColors{Qt::white, QColor(86, 97, 118), QColor(32, 38, 56)};
}

// One card: a rounded surface that closes on Escape.
class NoticeCard final : public QWidget {
 public:
  NoticeCard(QColor background, std::function<void()> close, QWidget* parent)
      : QWidget(parent), background_(std::move(background)), close_(std::move(close)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(0, 0, 0, 40));
    painter.setBrush(background_);
    // The one pixel outline is centred on the path, so the half pixel inset keeps it inside the
    // widget and sharp on the pixel grid.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }
  void keyPressEvent(QKeyEvent* event) override {
    // Accepting Escape stops it here; other keys take the default path and can reach the parent.
    if (event->key() == Qt::Key_Escape) {
      event->accept();
      close_();
      return;
    }
    QWidget::keyPressEvent(event);
  }

 private:
  QColor background_;
  std::function<void()> close_;
};

class BellIcon final : public QWidget {
 public:
  BellIcon(QColor color, QWidget* parent) : QWidget(parent), color_(std::move(color)) {
    setFixedSize(16, 16);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    ui::icons::paint(painter, QRectF(rect()), ui::MIcon::outlined("notifications"), 16, color_);
  }

 private:
  QColor color_;
};

}  // namespace

NoticeLayer::NoticeLayer(HomeScreen& home, QWidget* parent) : QWidget(parent), home_(home) {
  setObjectName("notice-layer");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kGap);
  hide();
}

void NoticeLayer::place() {
  QWidget* host = parentWidget();
  if (!host) return;
  // Wrapped text makes the height depend on the width, so the layout is asked for its height at
  // kWidth; the plain size hint serves when no item depends on width.
  int height =
      layout()->hasHeightForWidth() ? layout()->heightForWidth(kWidth) : layout()->sizeHint().height();
  setGeometry(host->width() - kRight - kWidth, kTop, kWidth, height);
}

void NoticeLayer::rebuild() {
  QLayout* column = layout();
  // takeAt() hands over the layout item, which is deleted here. The widget goes through
  // deleteLater(), so a rebuild reached from a card's own click handler does not destroy the
  // button that is still emitting.
  while (QLayoutItem* item = column->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  const std::vector<Notice>& queued = home_.notices().notices();
  // Walks from the back, so the notice queued last becomes the top card.
  for (auto notice = queued.rbegin(); notice != queued.rend(); ++notice) {
    QWidget* added = card(*notice);
    column->addWidget(added);
    added->show();  // laid out at once, not when the parent next shows it
  }
  setVisible(!queued.empty());
  // The layout has to hold the new cards before place() asks it for a height. raise() then lifts
  // the layer above its siblings.
  column->activate();
  place();
  raise();
}

QWidget* NoticeLayer::card(const Notice& notice) {
  NoticeColors colors = noticeColors(ui::appearanceAt(this));
  std::string id = notice.id;
  // Captures a copy of the id, not the notice, because closing may remove the notice from the
  // queue while the card still exists.
  auto close = [home = &home_, id] { home->closeNotice(id); };
  auto* card = new NoticeCard(colors.background, close, this);
  card->setObjectName(QString::fromStdString("notice-" + id));
  // A click gives the card keyboard focus, which it needs to receive Escape, while Tab passes over
  // the card itself.
  card->setFocusPolicy(Qt::ClickFocus);
  auto* rows = new QVBoxLayout(card);
  rows->setContentsMargins(14, 10, 10, 12);
  rows->setSpacing(0);

  auto* header = new QHBoxLayout();
  header->setSpacing(8);
  header->addWidget(new BellIcon(colors.title, card));
  auto* title = new QLabel(QString::fromStdString(notice.title), card);
  // Plain text keeps markup in a notice from being interpreted; it appears literally. The body
  // label below does the same.
  title->setTextFormat(Qt::PlainText);
  QFont titleFont = title->font();
  titleFont.setPointSizeF(12);
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  title->setStyleSheet(QStringLiteral("color: %1").arg(colors.title.name()));
  header->addWidget(title, 1);
  auto* closeButton =
      new ui::MIconButton(ui::MIcon::outlined("close"), QString::fromStdString(l10n::tr("Schließen")), card);
  QObject::connect(closeButton, &QAbstractButton::clicked, closeButton, close);
  closeButton->setObjectName(QString::fromStdString("notice-close-" + id));
  closeButton->setSize(30);
  closeButton->setIconSize(16);
  header->addWidget(closeButton);
  rows->addLayout(header);

  auto* text = new QLabel(QString::fromStdString(notice.text), card);
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  QFont textFont = text->font();
  textFont.setPointSizeF(14);
  text->setFont(textFont);
  text->setStyleSheet(QStringLiteral("color: %1").arg(colors.text.name()));
  rows->addWidget(text);
  rows->addSpacing(6);

  if (!notice.actions.empty()) {
    auto* actions = new QHBoxLayout();
    actions->setSpacing(4);
    for (std::size_t index = 0; index < notice.actions.size(); ++index) {
      const NoticeAction& action = notice.actions[index];
      // Copied for the click handler, which can run after the notice has left the queue.
      auto run = action.run;
      auto* button =
          new ui::MButton(ui::MButtonKind::plain, QString::fromStdString(l10n::tr(action.label)), card);
      button->setObjectName(QString::fromStdString("notice-action-" + std::to_string(index) + "-" + id));
      QObject::connect(button, &QAbstractButton::clicked, button, [close, run] {
        // Closes before running, so if the action shows a notice with the same id, this close does
        // not take the new one away.
        close();
        if (run) run();
      });
      actions->addWidget(button);
    }
    actions->addStretch(1);
    rows->addLayout(actions);
  }
  return card;
}

// The description is set before the alert is sent, so a client that reacts by querying this widget
// finds the new text.
void NoticeLayer::announce(const QString& text) {
  setAccessibleDescription(text);
  QAccessibleEvent event(this, QAccessible::Alert);
  QAccessible::updateAccessibility(&event);
}

}  // namespace qavro::home
