/*
 * Measures and paints a list row by hand, and stacks widgets in a column that the arrow keys can
 * walk. A row works out its height from its text at a given width, and painting repeats those
 * measurements with the same fonts and padding, so a change to one must be made to the other or
 * text will be cut or sit off centre. The row's options hold its state, which the setters update.
 * The column keeps no record of focus: it gathers its stops afresh at each arrow key.
 */
#include "desktop_ui/list.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "accessibility.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/tokens.h"

namespace qavro::ui {
namespace {

constexpr int kListCornerRadius = 6;
constexpr int kMinHeight = 38;
constexpr int kDenseMinHeight = 30;
constexpr int kListPadX = 10;
constexpr int kListPadY = 6;
constexpr int kListDensePadY = 4;
constexpr int kIconSize = 16;
constexpr int kLeadingGap = 10;
constexpr int kTrailingGap = 8;
constexpr int kListTitleSize = 13;
constexpr int kSubtitleSize = 12;
constexpr int kSubtitleGap = 1;
constexpr int kTitleLines = 2;

}  // namespace

// The body reads options_ throughout, since the parameter has been moved from. A trailing widget
// becomes a child of the row, which then owns it.
MListRow::MListRow(Options options, QWidget* parent) : MPressable(parent), options_(std::move(options)) {
  if (options_.trailing != nullptr) options_.trailing->setParent(this);
  if (isDisplayOnly()) {
    // Display only: no focus, no hover, no action, a plain list item.
    accessibility::mark(this, QAccessible::ListItem, std::nullopt, options_.selected);
    setSkipTraversal(true);
  } else {
    setSelected(options_.selected);
    setAutofocus(options_.autofocus);
    setEnabled(options_.enabled);
    connect(this, &QAbstractButton::clicked, this, [this] {
      if (options_.onTap) options_.onTap();
    });
  }
  setAccessibleName(options_.title);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // A title may wrap, so height depends on width; without this flag a layout would not ask
  // heightForWidth().
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void MListRow::setTexts(const QString& title, const QString& subtitle, bool enabled,
                        std::optional<QColor> subtitleColor) {
  // A subtitle takes one line whatever it says, so only its coming or going changes the height: "3
  // files" turning into "4 files" needs just a repaint.
  const bool sameSize = title == options_.title && subtitle.isEmpty() == options_.subtitle.isEmpty();
  options_.title = title;
  options_.subtitle = subtitle;
  options_.subtitleColor = subtitleColor;
  options_.enabled = enabled;
  // A display-only row is not disabled as a widget, but the stored flag still dims its title in
  // paintFace().
  if (!isDisplayOnly()) setEnabled(enabled);
  setAccessibleName(title);
  if (!sameSize) updateGeometry();
  update();
}

void MListRow::setSelected(bool selected) {
  options_.selected = selected;
  if (isDisplayOnly()) {
    accessibility::mark(this, QAccessible::ListItem, std::nullopt, selected);
    update();
  } else {
    MPressable::setSelected(selected);
  }
}

QMargins MListRow::padding() const {
  if (options_.padding) return *options_.padding;
  const int padY = options_.dense ? kListDensePadY : kListPadY;
  return {kListPadX, padY, kListPadX, padY};
}

// The width left for the text once padding, icons and trailing widget are taken off. With a face
// of 300 and the default padding, 280 remain; a leading icon takes 16 + 10, leaving 254, and a
// trailing icon 16 + 8, leaving 230. The result never drops below 1, so a very narrow row still
// gives the text measurement a positive width.
qreal MListRow::middleWidth(qreal faceWidth) const {
  const QMargins pad = padding();
  qreal width = faceWidth - pad.left() - pad.right();
  if (!options_.leading.isNull()) width -= kIconSize + kLeadingGap;
  if (options_.trailing != nullptr) width -= options_.trailing->sizeHint().width() + kTrailingGap;
  if (options_.trailingIcon.name.size() > 0) width -= kIconSize + kTrailingGap;
  return std::max<qreal>(1, width);
}

// The taller of the text block and the trailing widget. Icons are not counted: at the dense
// minimum of 30, the default padding of 4 above and below leaves 22, enough for an icon of 16.
qreal MListRow::contentHeight(qreal faceWidth) const {
  const QFont title = kitFont(this, kListTitleSize, options_.selected ? 600 : 400);
  qreal height = wrappedHeight(options_.title, title, middleWidth(faceWidth), kTitleLines);
  if (!options_.subtitle.isEmpty())
    height += kSubtitleGap + QFontMetricsF(kitFont(this, kSubtitleSize)).height();
  if (options_.trailing != nullptr) height = std::max<qreal>(height, options_.trailing->sizeHint().height());
  return height;
}

int MListRow::heightForWidth(int width) const {
  const QMargins pad = padding();
  // The outline lies outside the face, so it comes off the width before measuring and goes back
  // onto the height at the end. Content of 18 with padding of 6 + 6 gives 30, raised to the
  // minimum of 38; content of 34 gives 46, which stands. Rounding up keeps a fractional text
  // height from being clipped.
  const int face =
      static_cast<int>(std::ceil(contentHeight(width - 2 * kOutline) + pad.top() + pad.bottom()));
  return std::max(face, options_.dense ? kDenseMinHeight : kMinHeight) + 2 * kOutline;
}

QSize MListRow::sizeHint() const { return {240, heightForWidth(240)}; }
QSize MListRow::minimumSizeHint() const {
  return {60, (options_.dense ? kDenseMinHeight : kMinHeight) + 2 * kOutline};
}

void MListRow::resizeEvent(QResizeEvent* event) {
  MPressable::resizeEvent(event);
  if (options_.trailing == nullptr) return;
  const QRectF face = faceRect();
  const QSize hint = options_.trailing->sizeHint();
  // No layout manages the trailing widget, so the row places it here at its hinted size, against
  // the right padding and centred vertically.
  options_.trailing->setGeometry(QRectF(face.right() - padding().right() - hint.width() + 1,
                                        face.center().y() - hint.height() / 2.0, hint.width(), hint.height())
                                     .toRect());
}

void MListRow::paintFace(QPainter& painter, const QRectF& face, const MPressState& pressState,
                         const MTokens& tokens) {
  // An empty state keeps a display-only row from lighting up under the pointer.
  const MPressState state = isDisplayOnly() ? MPressState{} : pressState;
  // Pressing does not change a row's colour.
  background_.setTarget(highlightFill(tokens, options_.selected, false, state.hovered),
                        tokens::mMotion(this, tokens::kFadeMs));
  painter.setPen(Qt::NoPen);
  painter.setBrush(background_.value());
  painter.drawRoundedRect(face, kListCornerRadius, kListCornerRadius);

  const QMargins pad = padding();
  const QRectF inner = face.adjusted(pad.left(), pad.top(), -pad.right(), -pad.bottom());
  qreal x = inner.left();
  if (!options_.leading.isNull()) {
    icons::paint(painter, QRectF(x, inner.top(), kIconSize, inner.height()), options_.leading, kIconSize,
                 tokens.muted());
    x += kIconSize + kLeadingGap;
  }
  if (!options_.trailingIcon.isNull()) {
    icons::paint(painter, QRectF(inner.right() - kIconSize, inner.top(), kIconSize, inner.height()),
                 options_.trailingIcon, kIconSize, tokens.muted());
  }
  const qreal middle = middleWidth(face.width());
  const QFont titleFont = kitFont(this, kListTitleSize, options_.selected ? 600 : 400);
  const qreal titleHeight = wrappedHeight(options_.title, titleFont, middle, kTitleLines);
  const QFont subtitleFont = kitFont(this, kSubtitleSize);
  const qreal subtitleHeight =
      options_.subtitle.isEmpty() ? 0 : kSubtitleGap + QFontMetricsF(subtitleFont).height();
  // Title and subtitle are centred as one block. With a title of 18, a subtitle line of 15 and a
  // centre at 23, the block is 18 + 16 = 34 high and starts at 6; the subtitle's rectangle starts
  // at 25, after the gap, and ends at 40.
  const qreal top = inner.center().y() - (titleHeight + subtitleHeight) / 2;
  const QColor title = options_.enabled ? tokens.text() : withOpacity(tokens.text(), 0.5);
  drawWrapped(painter, QRectF(x, top, middle, titleHeight), options_.title, titleFont, title, kTitleLines);
  if (!options_.subtitle.isEmpty()) {
    drawElidedLine(painter,
                   QRectF(x, top + titleHeight + kSubtitleGap, middle, subtitleHeight - kSubtitleGap),
                   options_.subtitle, subtitleFont, options_.subtitleColor.value_or(tokens.muted()));
  }
}

MArrowList::MArrowList(const std::vector<QWidget*>& children, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (QWidget* child : children)
    addEntry(child);
  setFocusPolicy(Qt::NoFocus);
  accessibility::mark(this, QAccessible::List);
}

// Adding to the layout makes the child a child widget of the list, placed after the earlier
// entries.
void MArrowList::addEntry(QWidget* child) { layout()->addWidget(child); }

std::vector<QWidget*> MArrowList::focusStops() const {
  // The entries in layout order: the list is its own traversal group.
  std::vector<QWidget*> stops;
  for (int i = 0; i < layout()->count(); ++i) {
    QWidget* entry = layout()->itemAt(i)->widget();
    if (entry == nullptr) continue;
    QList<QWidget*> candidates{entry};
    candidates += entry->findChildren<QWidget*>();
    for (QWidget* w : candidates) {
      // Visibility is judged relative to the list, so an entry hidden on its own is left out even
      // while the list itself is not yet shown. A widget with a focus proxy is skipped because
      // focus would land on the proxy, and the search in keyPressEvent() would not find it.
      if (w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
          w->focusProxy() == nullptr) {
        stops.push_back(w);
      }
    }
  }
  return stops;
}

void MArrowList::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Down && event->key() != Qt::Key_Up) {
    QWidget::keyPressEvent(event);
    return;
  }
  const bool down = event->key() == Qt::Key_Down;
  const std::vector<QWidget*> stops = focusStops();
  const auto at = std::find(stops.begin(), stops.end(), QApplication::focusWidget());
  event->accept();
  // Focus is on something that is not a stop, so Down enters at the first stop and Up at the last.
  // With no stops the key is still consumed.
  if (at == stops.end()) {
    if (!stops.empty()) (down ? stops.front() : stops.back())->setFocus(Qt::TabFocusReason);
    return;
  }
  const auto index = at - stops.begin();
  // With three stops and focus on the second, Down moves from index 1 to 2; a further Down finds 2
  // + 1 not below 3 and falls through to the last branch, as does Up at index 0.
  if (down && index + 1 < static_cast<std::ptrdiff_t>(stops.size())) {
    stops[static_cast<std::size_t>(index + 1)]->setFocus(Qt::TabFocusReason);
  } else if (!down && index > 0) {
    stops[static_cast<std::size_t>(index - 1)]->setFocus(Qt::BacktabFocusReason);
  } else {
    // Past either end: the window's ordinary next or previous focus.
    QWidget::focusNextPrevChild(down);
  }
}

}  // namespace qavro::ui
