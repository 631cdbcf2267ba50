/*
 * Draws the state of a SlashMenu as a card with a header line and a scrolling list. Each call of
 * show() builds the rows anew from the menu's shown items, fits the card's height to them and
 * scrolls the selected row into view. The rows hold no menu state beyond their own text and
 * highlight; a click only passes the row's index to the callback given to show().
 */
#include "slash_overlay.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include "desktop_i18n/l10n.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/tokens.h"
#include "pane_text.h"

namespace qavro::pane {

namespace {

// One line of text cut with an ellipsis at whatever width the row leaves it.
class ElidedLabel final : public QLabel {
 public:
  // full_ keeps the whole text because the label's own text gets cut. The Ignored policy stops a
  // long text from demanding its full width from the row.
  ElidedLabel(QString text, QWidget* parent) : QLabel(parent), full_(std::move(text)) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setText(full_);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    // Cut from full_ each time, so a wider row shows the lost end again.
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, contentsRect().width()));
  }

 private:
  QString full_;
};

// One row whose highlight is fixed at construction; a moved selection shows only after the overlay
// builds new rows.
class SlashRow final : public QWidget {
 public:
  SlashRow(const SlashItem& item, bool selected, std::function<void()> choose, QWidget* parent)
      : QWidget(parent), selected_(selected), choose_(std::move(choose)) {
    setObjectName(q("slash-item-" + item.id));
    setFixedHeight(kSlashRowHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    auto* label = new ElidedLabel(q(item.label), this);
    label->setFont(ui::kitFont(this, 13));
    // The stretch gives the label what the detail text leaves, and the label elides itself to
    // that.
    row->addWidget(label, 1);
    if (!item.detail.empty()) {
      auto* detail = new QLabel(q(item.detail), this);
      detail->setFont(ui::kitFont(this, 11));
      detail->setForegroundRole(QPalette::PlaceholderText);
      row->addWidget(detail);
    }
    setAccessibleName(q(item.label));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!selected_) return;
    QPainter painter(this);
    painter.fillRect(rect(), ui::withOpacity(ui::MTokens::of(this).accent(), 0.14));
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Acts on release and only inside the row, so dragging off before letting go cancels the
    // click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && choose_)
      choose_();
  }

 private:
  bool selected_;
  std::function<void()> choose_;
};

}  // namespace

SlashOverlay::SlashOverlay(QWidget* parent) : QWidget(parent) {
  setObjectName("slash-menu");
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 8, 0, 6);
  column->setSpacing(4);
  header_ = new QLabel(this);
  header_->setObjectName("slash-menu-header");
  header_->setContentsMargins(12, 0, 12, 0);
  header_->setFont(ui::kitFont(this, 11));
  header_->setForegroundRole(QPalette::PlaceholderText);
  column->addWidget(header_);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  // The rows take the width of the viewport, which together with the missing horizontal bar makes
  // long labels elide instead of scrolling sideways.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setAutoFillBackground(false);
  // A thin bar on the card itself: no arrows and no groove of its own.
  const QColor handle = ui::withOpacity(ui::MTokens::of(this).text(), 0.28);
  scroll_->verticalScrollBar()->setStyleSheet(
      QString("QScrollBar:vertical { background: transparent; width: 6px; margin: 2px 2px 2px 0; }"
              "QScrollBar::handle:vertical { background: %1; border-radius: 2px; min-height: 24px; }"
              "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
              "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
          .arg(handle.name(QColor::HexArgb)));
  column->addWidget(scroll_, 1);
}

void SlashOverlay::show(const SlashMenu& menu, std::function<void(std::size_t)> choose) {
  header_->setText(q(menu.header()));
  // Needs no parent here, as setWidget() below takes ownership.
  auto* rows = new QWidget();
  rows->setAutoFillBackground(false);
  auto* list = new QVBoxLayout(rows);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(0);
  const auto& shown = menu.shown();
  if (shown.empty()) {
    auto* none = new QLabel(q(l10n::tr("Keine Treffer · Esc schließt")), rows);
    none->setObjectName("slash-no-match");
    none->setContentsMargins(12, 6, 12, 6);
    none->setForegroundRole(QPalette::PlaceholderText);
    list->addWidget(none);
  }
  // Every row gets its own copy of `choose` with its index bound, which matches menu.shown() as of
  // this call.
  for (std::size_t i = 0; i < shown.size(); ++i)
    list->addWidget(new SlashRow(
        shown[i], i == menu.selected(), [choose, i] { choose(i); }, rows));
  list->addSpacing(6);
  scroll_->setWidget(rows);  // deletes the former rows
  // Three rows of 34 px need 108 with the 6 px of space below them; the line for no matches gets a
  // flat 34.
  const int listHeight = shown.empty() ? 34 : static_cast<int>(shown.size()) * kSlashRowHeight + 6;
  // 18 is the column's top margin 8, its bottom margin 6 and the spacing 4 between header and
  // list. Beyond kMaxHeight the list scrolls.
  setFixedHeight(std::min(kMaxHeight, listHeight + header_->sizeHint().height() + 18));
  // Laid out at the new height first: a viewport measured before would be
  // the old (or, on the first opening, the unshown) one and scroll the
  // first row half out of view.
  QWidget::show();
  layout()->activate();
  // The selected row in view, from the row height alone.
  const int top = static_cast<int>(menu.selected()) * kSlashRowHeight;
  // Scrolls no further than needed. With row 9 selected, the bar at 0 and a viewport of 270, the
  // row spans 306 to 340, so the bar moves to 70; a row already in full view leaves it alone.
  QScrollBar* bar = scroll_->verticalScrollBar();
  const int viewport = scroll_->viewport()->height();
  if (top < bar->value()) bar->setValue(top);
  if (top + kSlashRowHeight > bar->value() + viewport) bar->setValue(top + kSlashRowHeight - viewport);
}

void SlashOverlay::paintEvent(QPaintEvent*) { paintCard(*this, 10); }

}  // namespace qavro::pane
