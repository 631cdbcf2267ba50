/*
 * Lays out, paints and drives a popup menu that closes with a result. showMMenu puts a route over
 * the opener's window; the route holds a panel, and the panel holds a scroll area with the painted
 * rows. Clicks on the rows, keys in the panel and activation through accessibility meet in the
 * panel's choose, which hands the item's value to the route's close. The route gives the focus
 * back, fades out and emits finished once. Entry indexes count headers and dividers too, while
 * accessible row numbers count items alone.
 */
#include "desktop_ui/menu.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "accessibility.h"
#include "desktop_ui/painted_rows.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/tokens.h"
#include "shadow.h"

namespace qavro::ui {
namespace {

constexpr int kItemMinHeight = 26;
constexpr int kItemPadX = 8;
constexpr int kItemPadY = 3;
// Width of the column for the check or icon at the start of an item. It is reserved even when both
// are absent, so that all labels line up.
constexpr int kSlot = 18;
constexpr int kSlotGap = 4;
constexpr int kMenuGlyph = 14;
constexpr int kLabelSize = 13;
constexpr int kDetailSize = 12;
// Counted both when the panel measures its width and when a row is painted; the two have to agree
// or texts get elided.
constexpr int kDetailGap = 16;
constexpr int kItemRadius = 5;
constexpr int kHeaderSize = 11;
constexpr int kHeaderPadX = 10;
constexpr int kHeaderPadTop = 6;
constexpr int kHeaderPadBottom = 2;
// Free space on each side of the 1 px line, which makes a divider entry 1 + 2 * 4 = 9 px high.
constexpr int kDividerSpace = 4;
constexpr int kShadowBlur = 18;
constexpr int kMenuShadowOffset = 6;
constexpr int kButtonFace = 30;
constexpr int kButtonGlyph = 17;

int lineHeight(const QFont& font) { return QFontMetrics(font).height(); }

// The rows of a panel, painted in one widget inside the scroll area.
// Each item is an accessibility node of its own with the item's key.
class MenuRows final : public QWidget, public PaintedRows {
 public:
  explicit MenuRows(MMenuPanel& panel) : QWidget(&panel), panel_(panel) {
    setObjectName(QStringLiteral("m-menu-rows"));
    // Without tracking, move events arrive only while a button is held, and hovering would not
    // highlight anything.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    givePaintedRows(this, this, QAccessible::PopupMenu);
  }

  // PaintedRows: the items, in order (headers and dividers are not rows).
  int paintedRowCount() const override { return static_cast<int>(itemIndexes().size()); }
  // `row` counts items; the panel works with entry indexes, so each of these overrides translates
  // through itemIndexes first.
  QRect paintedRowRect(int row) const override { return panel_.rowRect(itemIndexes().at(row)); }
  PaintedRow paintedRow(int row) const override {
    const int index = itemIndexes().at(row);
    const auto& item = std::get<MMenuItem>(panel_.entries()[index]);
    return {.key = item.key,
            .name = item.label,
            .role = QAccessible::MenuItem,
            .enabled = item.enabled,
            .checkable = item.checked,
            .checked = item.checked,
            .selected = index == panel_.highlighted()};
  }
  // A disabled item is still listed as a row, but choose turns it down.
  void activatePaintedRow(int row) override { panel_.choose(itemIndexes().at(row)); }

  // Tests the entries one by one, headers and dividers included, and gives -1 when the point hits
  // none. Callers pass the result on to code that checks it with selectable.
  int rowAt(QPoint point) const {
    const int count = static_cast<int>(panel_.entries().size());
    for (int i = 0; i < count; ++i)
      if (panel_.rowRect(i).contains(point)) return i;
    return -1;
  }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent* event) override {
    const int i = rowAt(event->position().toPoint());
    // Over a header, a divider or a disabled item the previous highlight stays.
    if (menu::selectable(panel_.entries(), i)) panel_.move(i);
  }
  // Accepted so that the press does not travel up to the route, whose press handler closes the
  // menu.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    // The release point decides, so a press may slide to another item before letting go. choose
    // ignores -1, headers and disabled items.
    panel_.choose(rowAt(event->position().toPoint()));
  }

 private:
  void paintItem(QPainter& painter, const QRect& row, const MMenuItem& item, bool highlighted,
                 const MTokens& tokens);
  // Maps item rows to entry indexes, built anew on each call. For header, item, divider, item the
  // result is {1, 3}, so row 1 is entry 3.
  std::vector<int> itemIndexes() const {
    std::vector<int> indexes;
    const auto& entries = panel_.entries();
    for (int i = 0; i < static_cast<int>(entries.size()); ++i)
      if (std::holds_alternative<MMenuItem>(entries[i])) indexes.push_back(i);
    return indexes;
  }

  MMenuPanel& panel_;
};

void MenuRows::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const MTokens tokens = MTokens::of(this);
  const auto& entries = panel_.entries();
  for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
    const QRect row = panel_.rowRect(i);
    if (const auto* item = std::get_if<MMenuItem>(&entries[i])) {
      paintItem(painter, row, *item, i == panel_.highlighted(), tokens);
    } else if (std::holds_alternative<MMenuDivider>(entries[i])) {
      // The line lies below the first 4 of the entry's 9 px, with 4 px left under it.
      painter.fillRect(QRect(row.left(), row.top() + kDividerSpace, row.width(), 1), tokens.line());
    } else {
      const auto& header = std::get<MMenuHeader>(entries[i]);
      drawElidedLine(painter,
                     QRectF(row).adjusted(kHeaderPadX, kHeaderPadTop, -kHeaderPadX, -kHeaderPadBottom),
                     header.label, kitFont(this, kHeaderSize, 600), tokens.muted());
    }
  }
}

void MenuRows::paintItem(QPainter& painter, const QRect& row, const MMenuItem& item, bool highlighted,
                         const MTokens& tokens) {
  const bool lit = highlighted && item.enabled;
  // The order of the tests sets the priority: disabled comes before lit, and lit before
  // destructive, so a highlighted destructive item is drawn in the colour for text on the accent,
  // not in the error colour.
  QColor content = tokens.text();
  if (!item.enabled) {
    content = withOpacity(tokens.text(), 0.4);
  } else if (lit) {
    content = tokens.onAccent();
  } else if (item.destructive) {
    content = tokens.error();
  }
  if (lit) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(tokens.accent());
    painter.drawRoundedRect(QRectF(row), kItemRadius, kItemRadius);
  }
  const QRectF inner = QRectF(row).adjusted(kItemPadX, kItemPadY, -kItemPadX, -kItemPadY);
  const QRectF slot(inner.left(), inner.top(), kSlot, inner.height());
  // The check and the item's own icon share one slot, and the check wins.
  if (item.checked) {
    icons::paint(painter, slot, MIcon::rounded(QStringLiteral("check")), kMenuGlyph, content);
  } else if (!item.icon.isNull()) {
    icons::paint(painter, slot, item.icon, kMenuGlyph, content);
  }
  // Space is handed out from the right: the detail gets its full width first, and the label is
  // elided within what remains.
  qreal right = inner.right();
  if (!item.detail.isEmpty()) {
    const QFont detailFont = kitFont(this, kDetailSize);
    // Rounded up just as in wantedSize, so that a panel at its wanted width has room for both
    // texts.
    const qreal width = std::ceil(textWidth(item.detail, detailFont));
    const QColor detail = lit ? withOpacity(tokens.onAccent(), 0.85) : tokens.muted();
    drawElidedLine(painter, QRectF(right - width, inner.top(), width, inner.height()), item.detail,
                   detailFont, detail);
    right -= width + kDetailGap;
  }
  const qreal left = slot.right() + kSlotGap;
  // A long detail in a narrow panel can push `right` past `left`; the label then gets width 0
  // instead of a negative one.
  drawElidedLine(painter, QRectF(left, inner.top(), std::max<qreal>(0, right - left), inner.height()),
                 item.label, kitFont(this, kLabelSize), content);
}

}  // namespace

namespace menu {

// Finds the menu's rectangle in overlay coordinates: under the anchor if it fits, else above it,
// else moved up from the bottom margin. The size is limited by the maximums and by the overlay
// less kEdge on both sides. The inner max(0, ...) keeps the upper bound from going below 0 in a
// tiny overlay, as std::clamp needs ordered bounds.
QRect placeMenu(const QRect& anchor, QSize overlay, QSize wanted) {
  const int W = overlay.width();
  const int H = overlay.height();
  const int w = std::clamp(wanted.width(), 0, std::max(0, std::min(kMaxWidth, W - 2 * kEdge)));
  const int h = std::clamp(wanted.height(), 0, std::max(0, std::min(kMaxHeight, H - 2 * kEdge)));
  // The left edges line up unless the menu would cross the right margin. The max afterwards lets
  // the left margin win when both cannot be kept.
  int x = anchor.left();
  if (x + w > W - kEdge) x = W - kEdge - w;
  x = std::max(kEdge, x);
  // QRect's bottom() is one short of the edge; the anchor's edge is top + height.
  int y = anchor.top() + anchor.height() + kGap;
  // Leaving kGap and kEdge aside, in an overlay 600 high a menu of 200 under an anchor from 500 to
  // 530 would end at 730, so it goes above, to y = 300.
  if (y + h > H - kEdge) {
    y = anchor.top() - kGap - h;
    // There is room on neither side, so the menu ends at the bottom margin and may cover the
    // anchor.
    if (y < kEdge) y = std::max(kEdge, H - kEdge - h);
  }
  return {x, y, w, h};
}

int minimumWidth(const QRect& anchor) { return std::max(kMinWidth, anchor.width()); }

// Accepts any index: -1 and the entry count give false, as do headers, dividers and disabled
// items. Callers rely on this instead of checking ranges themselves.
bool selectable(const MMenuEntries& entries, int i) {
  if (i < 0 || i >= static_cast<int>(entries.size())) return false;
  const auto* item = std::get_if<MMenuItem>(&entries[i]);
  return item != nullptr && item->enabled;
}

// Looks from the entry beside `start` in the direction of `step`, without wrapping, and returns
// `start` itself when nothing is found. `start` may lie just outside the list: -1 with +1 finds
// the first enabled item, the entry count with -1 the last. `step` must not be 0, or the loop
// would stand still.
int nextSelectable(const MMenuEntries& entries, int start, int step) {
  for (int i = start + step; i >= 0 && i < static_cast<int>(entries.size()); i += step)
    if (selectable(entries, i)) return i;
  return start;
}

// Returns the first match in one full round over the entries, or -1. The entry rules stay with the
// caller: `matches` has to reject headers and disabled items.
int typeAheadIndex(int count, int current, const QString& buffer,
                   const std::function<bool(int index, const QString& lowerPrefix)>& matches) {
  if (count <= 0 || buffer.isEmpty()) return -1;
  // A single letter starts behind the current entry, so that typing it again after the pause goes
  // on to the next match. A longer buffer starts at the current entry, which is kept while it
  // still matches.
  const int start = buffer.size() == 1 ? current + 1 : current;
  for (int k = 0; k < count; ++k) {
    // The remainder in C++ keeps the sign, so count is added before the second one. With 5
    // entries, a start of 5 wraps to 0, and a start of -1 gives (-1 + 5) % 5 = 4.
    const int j = (((start + k) % count) + count) % count;
    if (matches(j, buffer)) return j;
  }
  return -1;
}

// Gives the widget's rectangle in its window's coordinates, the space in which an anchor is
// expected.
QRect mRectOf(const QWidget* widget) {
  return {widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()};
}

}  // namespace menu

// The pending callback captures `this`, so it must not outlive the buffer.
TypeAheadBuffer::~TypeAheadBuffer() {
  if (timer_ != 0) timeSource().cancel(timer_);
}

// Each call restarts the pause, so text gathers as long as the keys follow one another quickly
// enough. The text is lowered because labels are compared in lower case. The returned reference is
// to the live buffer, which the timer empties later.
const QString& TypeAheadBuffer::append(const QString& text) {
  if (timer_ != 0) timeSource().cancel(timer_);
  timer_ = timeSource().startSingleShot(menu::kTypeAheadPause, [this] {
    // 0 stands for no pending timer. It is set here so that a timer that has already fired is not
    // cancelled later.
    timer_ = 0;
    buffer_.clear();
  });
  buffer_ += text.toLower();
  return buffer_;
}

// Measures the rows once, from the entries and the current fonts, and picks the first highlight.
// The geometry comes later, from the route's place.
MMenuPanel::MMenuPanel(MMenuEntries entries, const QVariant& initialValue, int minimumWidth,
                       MMenuRoute& route)
    : QWidget(&route), entries_(std::move(entries)), minimumWidth_(minimumWidth), route_(route) {
  setObjectName(QStringLiteral("m-menu"));
  setFocusPolicy(Qt::StrongFocus);
  accessibility::mark(this, QAccessible::PopupMenu);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The panel keeps the focus itself, since its keyPressEvent handles all menu keys.
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->viewport()->setAutoFillBackground(false);
  // The rows follow the viewport's width but keep the minimum height set below, which is what
  // makes a long menu scroll.
  scroll_->setWidgetResizable(true);
  rows_ = new MenuRows(*this);
  scroll_->setWidget(rows_);
  // QScrollArea makes its widget fill its background; the card shows through.
  rows_->setAutoFillBackground(false);

  // Row heights follow the fonts: items at least 26, headers their text
  // with padding, dividers 1 px with 4 px above and below.
  const int itemHeight = std::max(kItemMinHeight, lineHeight(kitFont(this, kLabelSize)) + 2 * kItemPadY);
  const int headerHeight = lineHeight(kitFont(this, kHeaderSize, 600)) + kHeaderPadTop + kHeaderPadBottom;
  // tops_[i] is where entry i starts, and one extra value at the end holds the total height. With
  // items 26 high, item, divider, item gives 0, 26, 35, 61.
  int top = 0;
  for (const MMenuEntry& entry : entries_) {
    tops_.push_back(top);
    if (std::holds_alternative<MMenuItem>(entry)) {
      top += itemHeight;
    } else if (std::holds_alternative<MMenuDivider>(entry)) {
      top += 1 + 2 * kDividerSpace;
    } else {
      top += headerHeight;
    }
  }
  tops_.push_back(top);
  rows_->setMinimumHeight(top);

  // An invalid value asks for no preselection. Of several items with the same value the first
  // enabled one is taken.
  if (initialValue.isValid()) {
    for (int i = 0; i < static_cast<int>(entries_.size()); ++i) {
      if (menu::selectable(entries_, i) && std::get<MMenuItem>(entries_[i]).value == initialValue) {
        highlighted_ = i;
        break;
      }
    }
  }
  // Without a match the first enabled item is highlighted. If there is none, the highlight stays
  // at -1, which reveal and choose both accept.
  if (highlighted_ < 0) highlighted_ = menu::nextSelectable(entries_, -1, +1);
}

MMenuPanel::~MMenuPanel() = default;

// `i` must be a valid entry index. The extra value at the end of tops_ makes i + 1 valid for the
// last entry as well.
QRect MMenuPanel::rowRect(int i) const { return {0, tops_[i], rows_->width(), tops_[i + 1] - tops_[i]}; }

// The size that shows every text in full; placeMenu may cut it down, after which the rows scroll
// and long texts are elided.
QSize MMenuPanel::wantedSize() const {
  const QFont label = kitFont(this, kLabelSize);
  const QFont detail = kitFont(this, kDetailSize);
  const QFont header = kitFont(this, kHeaderSize, 600);
  qreal widest = 0;
  for (const MMenuEntry& entry : entries_) {
    if (const auto* item = std::get_if<MMenuItem>(&entry)) {
      // Whole pixels per text, as they are laid out when painted.
      qreal w = 2 * kItemPadX + kSlot + kSlotGap + std::ceil(textWidth(item->label, label)) + 1;
      if (!item->detail.isEmpty()) w += kDetailGap + std::ceil(textWidth(item->detail, detail));
      widest = std::max(widest, w);
    } else if (const auto* h = std::get_if<MMenuHeader>(&entry)) {
      widest = std::max(widest, 2 * kHeaderPadX + textWidth(h->label, header));
    }
  }
  // The minimum is compared with the outer width, so the padding is added to the text width alone.
  const int width = std::max(minimumWidth_, static_cast<int>(std::ceil(widest)) + 2 * kPadding);
  return {width, tops_.back() + 2 * kPadding};
}

void MMenuPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  scroll_->setGeometry(rect().adjusted(kPadding, kPadding, -kPadding, -kPadding));
  // Rounded corners clip the rows too.
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  // The mask is made for one size, so it has to be built again on each resize.
  setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void MMenuPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  setFocus(Qt::PopupFocusReason);
  // The preselected item can lie further down than the viewport reaches.
  reveal();
}

void MMenuPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const MTokens tokens = MTokens::of(this);
  const QColor surface = tokens.palette().dark ? QColor(0x232733) : QColor(Qt::white);
  painter.setPen(QPen(tokens.line(), 1));
  painter.setBrush(surface);
  // Half a pixel inwards puts the 1 px pen on whole pixels, which keeps the border sharp and
  // inside the widget.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

void MMenuPanel::move(int i) {
  // Up in a menu without any enabled item would otherwise land past the end.
  if (!menu::selectable(entries_, i) || i == highlighted_) return;
  highlighted_ = i;
  rows_->update();
  reveal();
}

// The route deletes itself through deleteLater, so the panel is still there when close returns.
void MMenuPanel::choose(int i) {
  if (!menu::selectable(entries_, i)) return;
  route_.close(std::get<MMenuItem>(entries_[i]).value);
}

// Scrolls just as far as needed. With a view of 150 at position 0, a row from 200 to 226 moves the
// bar to 76. For a row taller than the view the second step wins and shows its start.
void MMenuPanel::reveal() {
  if (highlighted_ < 0) return;
  QScrollBar* bar = scroll_->verticalScrollBar();
  const QRect row = rowRect(highlighted_);
  const int view = scroll_->viewport()->height();
  // First the row's end, then its start, into view.
  if (row.bottom() + 1 > bar->value() + view) bar->setValue(row.bottom() + 1 - view);
  if (row.top() < bar->value()) bar->setValue(row.top());
}

// Moves to an enabled item whose label starts with the gathered text. On a miss the highlight
// stays, and the text stays in the buffer until the pause ends.
void MMenuPanel::typeAhead(const QString& character) {
  const QString& buffer = typeAhead_.append(character);
  const int found = menu::typeAheadIndex(
      static_cast<int>(entries_.size()), highlighted_, buffer, [this](int j, const QString& prefix) {
        return menu::selectable(entries_, j) &&
               std::get<MMenuItem>(entries_[j]).label.toLower().startsWith(prefix);
      });
  if (found >= 0) move(found);
}

void MMenuPanel::keyPressEvent(QKeyEvent* event) {
  const int count = static_cast<int>(entries_.size());
  switch (event->key()) {
    case Qt::Key_Down:
      move(menu::nextSelectable(entries_, highlighted_, +1));
      return;
    case Qt::Key_Up:
      // The highlight is below 0 when no item is enabled. The search then hands back `count`,
      // which move ignores.
      move(menu::nextSelectable(entries_, highlighted_ < 0 ? count : highlighted_, -1));
      return;
    case Qt::Key_Home:
    case Qt::Key_PageUp:
      move(menu::nextSelectable(entries_, -1, +1));
      return;
    case Qt::Key_End:
    case Qt::Key_PageDown:
      move(menu::nextSelectable(entries_, count, -1));
      return;
    default:
      break;
  }
  // Placed after the navigation keys, which therefore do repeat. It also keeps a held Return that
  // opened the menu from choosing an item at once.
  if (event->isAutoRepeat()) return;  // handled: held keys search once
  const int key = event->key();
  // Space chooses while no search text is pending. During a search it falls through and is added
  // to the text, so labels with spaces can be typed.
  if (key == Qt::Key_Return || key == Qt::Key_Enter || (key == Qt::Key_Space && typeAhead_.isEmpty())) {
    choose(highlighted_);
    return;
  }
  if (key == Qt::Key_Escape || key == Qt::Key_Tab || key == Qt::Key_Backtab) {
    route_.close();
    return;
  }
  // Key presses with Control or Meta are left out of the search and go on to the parent as ignored
  // events.
  const bool command = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
  if (!event->text().isEmpty() && event->text().front().isPrint() && !command) {
    typeAhead(event->text());
    return;
  }
  event->ignore();
}

// QWidget asks this before it passes Tab to keyPressEvent. Returning false lets the key through,
// so that Tab closes the menu instead of moving the focus.
bool MMenuPanel::focusNextPrevChild(bool) { return false; }

// `anchor` is in the coordinates of `window`. The focused widget is noted here, before the panel
// takes the focus, so that close can give it back.
MMenuRoute::MMenuRoute(QWidget* window, const QRect& anchor, MMenuEntries entries, MenuOptions options)
    : OverlayRoute(window),
      anchor_(anchor),
      options_(std::move(options)),
      previousFocus_(QApplication::focusWidget()) {
  setObjectName(QStringLiteral("m-menu-route"));
  panel_ = new MMenuPanel(std::move(entries), options_.initialValue, menu::minimumWidth(anchor), *this);
  panel_->setAccessibleName(options_.semanticLabel);
  place();
  // A length of 0 means no motion: no effect or animation is made, and close then finishes at once
  // because fade_ is null.
  const auto length = tokens::mMotion(window);
  if (length.count() > 0) {
    auto* effect = new QGraphicsOpacityEffect(panel_);
    effect->setOpacity(0);
    panel_->setGraphicsEffect(effect);
    fade_ = new QPropertyAnimation(effect, "opacity", this);
    fade_->setDuration(static_cast<int>(length.count()));
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    // One animation serves both directions, and isClosing tells which of them has ended. With an
    // earlier answer, deliver does nothing here.
    connect(fade_, &QPropertyAnimation::finished, this, [this] {
      if (isClosing()) {
        deliver();
        hide();
        deleteLater();
      } else if (panel_->graphicsEffect() != nullptr) {
        // This deletes the effect as well, so the panel paints directly while open and close has
        // to make a new effect.
        panel_->setGraphicsEffect(nullptr);
      }
    });
    fade_->start();
  }
}

MMenuRoute::~MMenuRoute() {
  // A route torn down with its window still answers.
  deliver();
}

// Needed whenever the anchor or the route's size changes. The update repaints the shadow, which
// lies outside the panel.
void MMenuRoute::place() {
  panel_->setGeometry(menu::placeMenu(anchor_, size(), panel_->wantedSize()));
  update();
}

void MMenuRoute::setAnchor(const QRect& anchor) {
  if (anchor == anchor_) return;
  anchor_ = anchor;
  place();
}

void MMenuRoute::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void MMenuRoute::paintEvent(QPaintEvent*) {
  // The shadow belongs to the route and not to the fading panel, so it goes at once when closing
  // starts.
  if (isClosing()) return;
  QPainter painter(this);
  const bool dark = AppPalette::of(this).dark;
  const QColor shadow(0, 0, 0, static_cast<int>(std::lround(255 * (dark ? 0.5 : 0.16))));
  const QRect card = panel_->geometry();
  // Menus open again and again at the same sizes: the last shadow is kept
  // for the next menu.
  static QImage cached;
  static QSize cachedSize;
  static QRgb cachedColor = 0;
  // Radius and blur are constants, so size and colour are enough to tell whether the kept image
  // fits.
  if (cachedSize != card.size() || cachedColor != shadow.rgba()) {
    cached = shadowImage(card.size(), MMenuPanel::kRadius, kShadowBlur, shadow);
    cachedSize = card.size();
    cachedColor = shadow.rgba();
  }
  // The image starts one blur width up and left of the card and is then lowered by the offset: for
  // a card at (100, 100) it is drawn at (82, 88).
  painter.drawImage(card.topLeft() + QPoint(-kShadowBlur, kMenuShadowOffset - kShadowBlur), cached);
}

// The rows accept presses of their own, so one that arrives here dismisses the menu, whatever the
// button.
void MMenuRoute::mousePressEvent(QMouseEvent* event) {
  event->accept();
  close();
}

// The first call wins; later ones return false and leave the result alone. The state is marked and
// the result stored before the focus moves or finished is emitted, because both can run other code
// that calls back in.
bool MMenuRoute::close(const QVariant& value) {
  if (isClosing()) return false;
  markClosing();
  result_ = value;
  // While the menu fades out, clicks already reach the widgets below it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  panel_->setEnabled(false);
  // Done before the answer goes out, so that a handler of finished that moves the focus has the
  // last word.
  if (previousFocus_ && previousFocus_->isVisible() && previousFocus_->isEnabled())
    previousFocus_->setFocus(Qt::PopupFocusReason);
  // With afterClose the answer waits for the end of the fade; otherwise it is given now, while the
  // menu is still visible.
  if (!options_.afterClose) deliver();
  const auto length = tokens::mMotion(this);
  if (length.count() == 0 || fade_ == nullptr) {
    deliver();
    hide();
    deleteLater();
    return true;
  }
  update();
  // A manual stop does not emit finished, so an opening that is cut short is not taken for the end
  // of the closing.
  fade_->stop();
  // A menu that opened fully has dropped its effect; one closed during its opening still has it,
  // and the animation still points to it.
  if (panel_->graphicsEffect() == nullptr) {
    auto* effect = new QGraphicsOpacityEffect(panel_);
    panel_->setGraphicsEffect(effect);
    fade_->setTargetObject(effect);
  }
  fade_->setStartValue(1.0);
  fade_->setEndValue(0.0);
  fade_->start();
  return true;
}

// Called from close, from the end of the fade and from the destructor; the flag lets the first
// call through.
void MMenuRoute::deliver() {
  if (delivered_) return;
  delivered_ = true;
  Q_EMIT finished(result_);
}

// `anchor` is in the coordinates of the opener's window. The route deletes itself after closing,
// so a caller that keeps the returned pointer must expect it to go stale.
MMenuRoute* showMMenu(QWidget* opener, const QRect& anchor, MMenuEntries entries, MenuOptions options,
                      std::function<void(const QVariant&)> onResult) {
  auto* route = new MMenuRoute(opener->window(), anchor, std::move(entries), std::move(options));
  if (onResult) QObject::connect(route, &MMenuRoute::finished, route, std::move(onResult));
  route->show();
  route->raise();
  route->panel()->setFocus(Qt::PopupFocusReason);
  return route;
}

MMenuButton::MMenuButton(Entries entries, const QString& label, const MIcon& icon, QWidget* parent)
    : MPressable(parent), entries_(std::move(entries)), label_(label), icon_(icon) {
  setTooltip(label);
  setSemanticLabel(label);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, [this] { open(); });
}

MMenuButton::MMenuButton(Entries entries, const QString& label, QWidget* child, QWidget* parent)
    : MPressable(parent), entries_(std::move(entries)), label_(label), child_(child) {
  setTooltip(label);
  if (child_ != nullptr) {
    child_->setParent(this);
    // The child is there to be seen; clicks on it have to reach the button.
    child_->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  connect(this, &QAbstractButton::clicked, this, [this] { open(); });
}

MMenuRoute* MMenuButton::open() {
  if (!isEnabled()) return nullptr;
  // The menu belongs to the window and can outlast the button, so the callback checks that the
  // button still exists. An invalid value selects nothing.
  QPointer<MMenuButton> self(this);
  // The entries are asked for at each opening, so they match the state at that moment.
  return showMMenu(this, menu::mRectOf(this), entries_ ? entries_() : MMenuEntries{},
                   {.semanticLabel = label_}, [self](const QVariant& value) {
                     if (self && value.isValid()) Q_EMIT self->selected(value);
                   });
}

QSize MMenuButton::faceSizeHint() const {
  if (child_ != nullptr) return child_->sizeHint();
  return {kButtonFace, kButtonFace};
}

void MMenuButton::resizeEvent(QResizeEvent* event) {
  MPressable::resizeEvent(event);
  if (child_ != nullptr) child_->setGeometry(faceRect().toRect());
}

void MMenuButton::paintFace(QPainter& painter, const QRectF& face, const MPressState& state,
                            const MTokens& tokens) {
  QColor background(Qt::transparent);
  if (state.pressed) {
    background = tokens.pressed();
  } else if (state.hovered) {
    background = tokens.hover();
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(background);
  painter.drawRoundedRect(face, radius(), radius());
  if (!icon_.isNull()) {
    icons::paint(painter, face, icon_, kButtonGlyph,
                 state.enabled ? tokens.muted() : withOpacity(tokens.muted(), 0.4));
  }
}

}  // namespace qavro::ui
