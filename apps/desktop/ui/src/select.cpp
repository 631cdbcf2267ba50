/*
 * A select field that paints its own box, label and chevron and opens a menu of its items. A
 * choice does not change the field by itself: the menu and type-ahead both emit chosen, and the
 * label moves only once setValue is called. The label is looked up from the items and the value
 * whenever it is needed, for painting, for the size hints and for the accessible description, so
 * no copy of it has to be kept in step.
 */
#include "desktop_ui/select.h"

#include <QKeyEvent>
#include <QPainter>
#include <cmath>

#include "accessibility.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/tokens.h"

namespace qavro::ui {
namespace {

constexpr int kPadLeft = 9;
constexpr int kPadRight = 4;
constexpr int kSelectRadius = 6;
constexpr int kChevronGap = 4;
constexpr int kChevron = 15;
constexpr int kSelectTextSize = 13;
constexpr int kCompactTextSize = 12;

}  // namespace

MSelect::MSelect(std::vector<MSelectItem> items, QWidget* parent)
    : QWidget(parent), items_(std::move(items)) {
  accessibility::mark(this, QAccessible::ComboBox);
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::ArrowCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

MSelect::~MSelect() = default;

// A value that matches no item is kept and shows an empty label. The geometry is updated because
// sizeHint depends on the label's width.
void MSelect::setValue(const QVariant& value) {
  value_ = value;
  setAccessibleDescription(currentLabel());
  updateGeometry();
  update();
}

void MSelect::setItems(std::vector<MSelectItem> items) {
  items_ = std::move(items);
  // Setting the kept value again refreshes description, size and painting against the new items. A
  // value the old list lacked gets its label as soon as the new list has it.
  setValue(value_);
}

void MSelect::setSemanticLabel(const QString& label) {
  semanticLabel_ = label;
  setAccessibleName(label);
}

void MSelect::setCompact(bool compact) {
  compact_ = compact;
  updateGeometry();
  update();
}

void MSelect::setExpand(bool expand) {
  expand_ = expand;
  setSizePolicy(expand ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
  updateGeometry();
}

// With duplicate values the first item wins; -1 means that no item matches.
int MSelect::currentIndex() const {
  for (int i = 0; i < static_cast<int>(items_.size()); ++i)
    if (items_[i].value == value_) return i;
  return -1;
}

QString MSelect::currentLabel() const {
  const int i = currentIndex();
  return i < 0 ? QString() : items_[i].label;
}

QSize MSelect::sizeHint() const {
  const QFont font = kitFont(this, compact_ ? kCompactTextSize : kSelectTextSize);
  // Rounded up so that a fractional width is not cut off. A label 40.2 wide counts as 41 and gives
  // 9 + 41 + 4 + 15 + 4 = 73.
  const int text = static_cast<int>(std::ceil(textWidth(currentLabel(), font)));
  return {kPadLeft + text + kChevronGap + kChevron + kPadRight, compact_ ? kCompactHeight : kHeight};
}

QSize MSelect::minimumSizeHint() const {
  // A fixed select does not shrink below its label. An expanding one may go down to 32 px, the
  // paddings, gap and chevron, and its label is elided.
  if (!expand_) return sizeHint();
  return {kPadLeft + kChevronGap + kChevron + kPadRight, compact_ ? kCompactHeight : kHeight};
}

void MSelect::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const MTokens tokens = MTokens::of(this);
  const bool enabled = isEnabled();
  const bool focused = hasFocus();
  const qreal border = focused ? 2 : 1;
  // A pen is centred on its path, so half the border is taken off on each side; otherwise the
  // outer half would be cut off at the widget's edge.
  const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
  painter.setPen(QPen(focused ? tokens.focus() : tokens.fieldLine(), border));
  painter.setBrush(hovered_ && enabled ? tokens.hover() : tokens.field());
  painter.drawRoundedRect(box, kSelectRadius, kSelectRadius);
  const QRectF chevron(width() - kPadRight - kChevron, 0, kChevron, height());
  // Below 32 px the remaining width would be negative: at 30 the chevron starts at 11, leaving 11
  // - 4 - 9 = -2, which becomes 0.
  const QRectF text(kPadLeft, 0, std::max<qreal>(0, chevron.left() - kChevronGap - kPadLeft), height());
  drawElidedLine(painter, text, currentLabel(), kitFont(this, compact_ ? kCompactTextSize : kSelectTextSize),
                 enabled ? tokens.text() : withOpacity(tokens.text(), 0.5));
  icons::paint(painter, chevron, MIcon::rounded(QStringLiteral("unfold_more")), kChevron, tokens.muted());
}

// Returns null when disabled, so callers must allow for no menu.
MMenuRoute* MSelect::open() {
  if (!isEnabled()) return nullptr;
  MMenuEntries entries;
  for (const MSelectItem& item : items_) {
    entries.emplace_back(MMenuItem{
        .value = item.value, .label = item.label, .checked = item.value == value_, .key = item.key});
  }
  // The select may be deleted while its menu is open, so the callback holds a guarded pointer. It
  // compares the pick with the value from the time of opening; an invalid value or the same one
  // gives focus back but emits nothing.
  QPointer<MSelect> self(this);
  const QVariant current = value_;
  return showMMenu(this, menu::mRectOf(this), std::move(entries),
                   {.initialValue = value_, .semanticLabel = semanticLabel_, .afterClose = true},
                   [self, current](const QVariant& value) {
                     if (!self || !self->isVisible()) return;
                     self->setFocus(Qt::PopupFocusReason);
                     if (value.isValid() && value != current) Q_EMIT self->chosen(value);
                   });
}

// Characters gather in typeAhead_, and the search runs on the gathered text. Only the label is
// lowered in the comparison, so the prefix has to arrive in lower case. A hit on the current value
// emits nothing.
void MSelect::typeAhead(const QString& character) {
  const QString& buffer = typeAhead_.append(character);
  const int found = menu::typeAheadIndex(
      static_cast<int>(items_.size()), currentIndex(), buffer,
      [this](int j, const QString& prefix) { return items_[j].label.toLower().startsWith(prefix); });
  if (found >= 0 && items_[found].value != value_) Q_EMIT chosen(items_[found].value);
}

void MSelect::keyPressEvent(QKeyEvent* event) {
  // Ignored key events travel on to the parent widget.
  if (!isEnabled()) {
    event->ignore();
    return;
  }
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Down:
    case Qt::Key_Up:
      open();
      return;
    default:
      break;
  }
  // Keys without text give an empty string; the first test below catches it before at(0) reads a
  // character. Space has already opened the menu above.
  const QString character = event->text();
  // Escape, Tab and the other control keys are no type-ahead: they go on to
  // the dialog or form that holds the select.
  if (character.trimmed().isEmpty() || !character.at(0).isPrint() ||
      (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
    event->ignore();
    return;
  }
  typeAhead(character);
}

void MSelect::mousePressEvent(QMouseEvent* event) {
  // Accepted before the checks, so a press with another button does not reach the parent.
  event->accept();
  if (event->button() != Qt::LeftButton || !isEnabled()) return;
  setFocus(Qt::MouseFocusReason);
  open();
}

void MSelect::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void MSelect::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QWidget::leaveEvent(event);
}

void MSelect::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) {
    // A disabled select drops out of the tab order and returns to it when enabled.
    setFocusPolicy(isEnabled() ? Qt::StrongFocus : Qt::NoFocus);
    update();
  }
  QWidget::changeEvent(event);
}

void MSelect::focusInEvent(QFocusEvent* event) {
  // The border's width and colour depend on focus, hence the repaint here and on losing it.
  update();
  QWidget::focusInEvent(event);
}

void MSelect::focusOutEvent(QFocusEvent* event) {
  update();
  QWidget::focusOutEvent(event);
}

}  // namespace qavro::ui
