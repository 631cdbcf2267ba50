/*
 * Draws and runs a segmented choice, a radio list and a caption above a child widget. Both choice
 * controls create one child per option, which takes clicks through TapTarget, while focus and
 * arrow keys stay with the group. A tap or a key only reports a value through onChanged; the
 * marked option moves when setValue is called. setValue finds the index, passes the state to each
 * child and does not call onChanged, so a handler can call it without a loop.
 */
#include "desktop_ui/fields.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "accessibility.h"
#include "desktop_ui/animation.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/tokens.h"
#include "desktop_ui/tooltip.h"
#include "focus_repaint.h"

namespace qavro::ui {
namespace {

// Border and padding of the segmented group, on each side.
constexpr int kGroupBorder = 2;
constexpr int kGroupPadding = 2;
constexpr int kGroupRadius = 7;
constexpr int kSegmentPadX = 10;
constexpr int kSegmentRadius = 5;

// These measures serve both heightForWidth and paintEvent of a radio row. The text starts at 6 +
// 16 + 10 = 32 px.
constexpr int kRadioPadX = 6;
constexpr int kRadioPadY = 5;
constexpr int kRadioCircle = 16;
constexpr int kRadioGap = 10;
constexpr int kRadioGroupRadius = 8;
constexpr int kRadioDescriptionLines = 6;

// The selected weight is wider, so code that reserves room for a label asks for it with selected
// set to true.
QFont segmentFont(const QWidget* place, bool compact, bool selected) {
  return kitFont(place, compact ? 12 : 13, selected ? 600 : 400);
}

// The chrome of a segmented group on both sides together.
constexpr int kGroupChrome = 2 * (kGroupBorder + kGroupPadding);

// A part of a control that runs `tap` on a completed primary click and takes
// no focus.
class TapTarget : public QWidget {
 public:
  TapTarget(std::function<void()> tap, QWidget* parent) : QWidget(parent), tap_(std::move(tap)) {
    // A click leaves the keyboard focus where it is, and the arrow keys are handled by the group
    // and not by its parts.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
  }

 protected:
  // Accepting the press keeps it from the parent and makes Qt deliver the matching release to this
  // widget.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    event->accept();
    // Letting go outside the widget cancels the click. An empty tap_ is skipped, because calling
    // an empty std::function throws.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && tap_) tap_();
  }

 private:
  std::function<void()> tap_;
};

// A segment: tracks its own hover, paints its label or icon, calls its tap.
class Segment final : public TapTarget {
 public:
  Segment(QString label, MIcon icon, bool compact, std::function<void()> tap, QWidget* parent)
      : TapTarget(std::move(tap), parent),
        label_(std::move(label)),
        icon_(std::move(icon)),
        compact_(compact) {
    // Sets the accessible role before the name, the same order that RadioRow needs.
    setSelected(false);
    setAccessibleName(label_);
  }

  // There is no early return for an unchanged state: the constructor passes the initial value
  // false and still needs the role to be set.
  void setSelected(bool selected) {
    selected_ = selected;
    accessibility::mark(this, QAccessible::RadioButton, selected, selected);
    update();
  }

  void setIconMode(bool iconMode) {
    // layOutSegments calls this on every resize, so the early return spares attaching the tooltip
    // again and repainting.
    if (iconMode == iconMode_) return;
    iconMode_ = iconMode;
    // The segment names itself; the tooltip only shows the label.
    MTooltip::attach(this, iconMode ? label_ : QString(), true);
    update();
  }

  // Whole pixels, rounded up, so that a segment of this width never elides.
  int labelWidth() const {
    // Measured at the selected weight, so choosing a segment does not shift its neighbours. A
    // label of 41.3 px counts as 42 and gives 42 + 2 * 10 = 62.
    return static_cast<int>(std::ceil(textWidth(label_, segmentFont(this, compact_, true)))) +
           2 * kSegmentPadX;
  }

 protected:
  void enterEvent(QEnterEvent*) override {
    hovered_ = true;
    update();
  }
  void leaveEvent(QEvent*) override {
    hovered_ = false;
    update();
  }
  // The target colour of the fade is set while painting, so setSelected, enterEvent and leaveEvent
  // need only change their flag and call update().
  void paintEvent(QPaintEvent*) override {
    const MTokens tokens = MTokens::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The selected segment stands out in the field colour.
    background_.setTarget(selected_ ? tokens.field() : highlightFill(tokens, false, false, hovered_),
                          tokens::mMotion(this, tokens::kFadeMs));
    const QRectF box(rect());
    painter.setPen(Qt::NoPen);
    if (selected_) {
      // A soft shadow one pixel below the selected segment.
      painter.setBrush(QColor(0, 0, 0, 31));
      painter.drawRoundedRect(box.adjusted(0, 1, 0, 1), kSegmentRadius, kSegmentRadius);
    }
    // This can be a colour between the old and the new state while the fade runs.
    painter.setBrush(background_.value());
    painter.drawRoundedRect(box, kSegmentRadius, kSegmentRadius);
    if (iconMode_) {
      icons::paint(painter, box, icon_, compact_ ? 15 : 17, selected_ ? tokens.accent() : tokens.muted());
    } else {
      drawElidedLine(painter, box.adjusted(kSegmentPadX, 0, -kSegmentPadX, 0), label_,
                     segmentFont(this, compact_, selected_), tokens.text(), Qt::AlignCenter);
    }
  }

 private:
  QString label_;
  MIcon icon_;
  bool compact_;
  bool selected_ = false;
  bool hovered_ = false;
  bool iconMode_ = false;
  ColorTween background_{this};
};

// Clamps `index` into [0, count - 1].
int clampIndex(int index, int count) { return std::clamp(index, 0, count - 1); }

}  // namespace

MSegmented::MSegmented(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options)) {
  // Focus comes by Tab and not by a click.
  setFocusPolicy(Qt::TabFocus);
  repaintOnFocusChange(this);
  accessibility::mark(this, QAccessible::Grouping);
  setAccessibleName(options_.semanticLabel);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  rebuildSegments();
}

void MSegmented::rebuildSegments() {
  for (std::size_t i = 0; i < options_.items.size(); ++i) {
    const Item& item = options_.items[i];
    // An item without an icon gets an empty one; layOutSegments does not switch to icons unless
    // there is one for each item.
    const MIcon icon = i < options_.icons.size() ? options_.icons[i] : MIcon{};
    auto* segment = new Segment(
        item.label, icon, options_.compact,
        [this, value = item.value] {
          // A tap chooses its value, also when it is already chosen.
          if (options_.onChanged) options_.onChanged(value);
        },
        this);
    if (options_.keyFor) segment->setObjectName(options_.keyFor(item.value));
    // segments_ stores plain QWidget pointers in the order of the items. The casts to Segment
    // elsewhere rely on nothing else being added to it.
    segments_.push_back(segment);
  }
  // Has to follow the loop, because it marks and places the segments just created.
  setValue(options_.value);
}

void MSegmented::setValue(const QVariant& value) {
  options_.value = value;
  const int selected = selectedIndex();
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    static_cast<Segment*>(segments_[i])->setSelected(static_cast<int>(i) == selected);
  }
  layOutSegments();
}

// The first item with the value wins when two are equal. The result -1 matches no index in
// setValue, so no segment is marked.
int MSegmented::selectedIndex() const {
  for (std::size_t i = 0; i < options_.items.size(); ++i) {
    if (options_.items[i].value == options_.value) return static_cast<int>(i);
  }
  return -1;
}

bool MSegmented::labelsFit(const QWidget* place, const std::vector<Item>& items, bool compact,
                           std::optional<qreal> maxWidth) {
  // A missing or infinite width sets no limit, so the labels count as fitting.
  if (!maxWidth || !std::isfinite(*maxWidth)) return true;
  // Labels of 40 and 60 px need 8 + (40 + 20) + (60 + 20) = 148 px, measured at the selected
  // weight so that a change of choice cannot switch the mode.
  qreal total = kGroupChrome;
  for (const Item& item : items)
    total += textWidth(item.label, segmentFont(place, compact, true)) + 2 * kSegmentPadX;
  return *maxWidth >= total;
}

void MSegmented::move(int step) {
  const int count = static_cast<int>(options_.items.size());
  if (count == 0) return;
  const int selected = selectedIndex();
  const int target = clampIndex(selected < 0 ? step : selected + step, count);
  // At an end the clamp gives back the current index and nothing is reported: with three items and
  // the last one selected, a step of 1 leads to 3, which becomes 2.
  if (target != selected && options_.onChanged)
    options_.onChanged(options_.items[static_cast<std::size_t>(target)].value);
}

QSize MSegmented::sizeHint() const {
  // Wide enough that every label fits in an equal share.
  int widest = 0;
  for (QWidget* s : segments_)
    widest = std::max(widest, static_cast<Segment*>(s)->labelWidth());
  // Three segments whose widest label needs 62 px ask for 8 + 3 * 62 = 194 px.
  return {kGroupChrome + widest * static_cast<int>(segments_.size()), segmentHeight() + kGroupChrome};
}

QSize MSegmented::minimumSizeHint() const {
  // Enough for the icon and its padding, as in icon mode: 15 + 20 = 35 px for each compact
  // segment.
  const int perSegment = (options_.compact ? 15 : 17) + 2 * kSegmentPadX;
  return {kGroupChrome + perSegment * static_cast<int>(segments_.size()), segmentHeight() + kGroupChrome};
}

void MSegmented::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layOutSegments();
}

void MSegmented::layOutSegments() {
  // Icon mode needs exactly one icon for each item, or some segments would show nothing.
  const bool iconsUsable = !options_.icons.empty() && options_.icons.size() == options_.items.size();
  iconMode_ = iconsUsable && !labelsFit(this, options_.items, options_.compact, width());
  const int count = static_cast<int>(segments_.size());
  if (count == 0) return;
  // Whole pixels only: a width of 100 and three segments give 92 / 3 = 30 each, and 2 px stay
  // unused. The lower bound of 0 keeps a very narrow group from getting negative widths.
  const int share = std::max(0, width() - kGroupChrome) / count;
  int x = kGroupBorder + kGroupPadding;
  for (QWidget* s : segments_) {
    auto* segment = static_cast<Segment*>(s);
    segment->setIconMode(iconMode_);
    // Labels take their own width up to the equal share, so the segments can end before the widget
    // does; icons fill the share.
    const int w = iconMode_ ? share : std::min(segment->labelWidth(), share);
    segment->setGeometry(x, kGroupBorder + kGroupPadding, w, segmentHeight());
    x += w;
  }
  update();
}

void MSegmented::paintEvent(QPaintEvent*) {
  const MTokens tokens = MTokens::of(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The background ends with the last segment instead of filling the widget. QRect::right() is one
  // less than the edge, hence the + 1.
  const qreal groupWidth = segments_.empty()
                               ? kGroupChrome
                               : segments_.back()->geometry().right() + 1 + kGroupPadding + kGroupBorder;
  const QRectF group(0, 0, std::min<qreal>(groupWidth, width()), height());
  painter.setPen(Qt::NoPen);
  painter.setBrush(tokens.palette().dark ? QColor(0x1F, 0x24, 0x30) : QColor(0xE9, 0xEC, 0xF3));
  painter.drawRoundedRect(group, kGroupRadius, kGroupRadius);
  if (hasFocus()) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(tokens.focus(), kGroupBorder));
    // A pen is centred on its path, so the 2 px ring moves in by 1 and its radius drops from 7 to
    // 6 to stay inside the group and follow its corners.
    const qreal half = kGroupBorder / 2.0;
    painter.drawRoundedRect(group.adjusted(half, half, -half, -half), kGroupRadius - half,
                            kGroupRadius - half);
  }
}

void MSegmented::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
      move(-1);
      break;
    case Qt::Key_Right:
    case Qt::Key_Down:
      move(+1);
      break;
    default:
      // The base class ignores keys it has no use for, which lets them travel on to the parent.
      QWidget::keyPressEvent(event);
      return;
  }
  // An arrow key is used up even at an end, so it does not reach a parent that would act on it.
  event->accept();
}

namespace {

// One option of a radio list.
class RadioRow final : public TapTarget {
 public:
  RadioRow(const MRadioOption& option, std::function<void()> tap, QWidget* parent)
      : TapTarget(std::move(tap), parent), label_(option.label), description_(option.description) {
    // The kit role goes first: the first accessibility query fixes the
    // widget's interface.
    setChosen(false);
    setObjectName(option.key);
    setAccessibleName(option.label);
    setAccessibleDescription(option.description);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  // Sets the accessible state together with the painted one, and is also what gives the row its
  // role during construction.
  void setChosen(bool chosen) {
    chosen_ = chosen;
    accessibility::mark(this, QAccessible::RadioButton, chosen);
    update();
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    // A row of 240 px leaves 240 - 12 - 16 - 10 = 202 px for the text. The bound of 1 keeps the
    // width for wrapping positive in a very narrow row.
    const qreal textWidth = std::max(1, width - 2 * kRadioPadX - kRadioCircle - kRadioGap);
    const qreal label = QFontMetricsF(kitFont(this, 13)).height();
    const qreal description = description_.isEmpty() ? 0
                                                     : wrappedHeight(description_, kitFont(this, 12),
                                                                     textWidth, kRadioDescriptionLines);
    // The circle sits 1 px below the padding, hence the + 1. A row whose text is no taller than 17
    // px is therefore 2 * 5 + 17 = 27 px high.
    return static_cast<int>(
        std::ceil(2 * kRadioPadY + std::max<qreal>(kRadioCircle + 1, label + description)));
  }
  QSize sizeHint() const override { return {240, heightForWidth(240)}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const MTokens tokens = MTokens::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(kRadioPadX, kRadioPadY + 1, kRadioCircle, kRadioCircle);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tokens.field());
    painter.drawEllipse(circle);
    // The border lies inside the circle; a chosen option's 5 px ring leaves
    // a dot of field colour.
    const qreal ring = chosen_ ? 5 : 1;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(chosen_ ? tokens.accent() : tokens.fieldLine(), ring));
    // The inset of half the pen keeps the ring inside the 16 px circle: a 5 px ring moves in by
    // 2.5 and leaves a dot of 6 px.
    painter.drawEllipse(circle.adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2));

    const qreal x = kRadioPadX + kRadioCircle + kRadioGap;
    const qreal textWidth = width() - x - kRadioPadX;
    const QFont labelFont = kitFont(this, 13);
    const qreal labelHeight = QFontMetricsF(labelFont).height();
    drawElidedLine(painter, QRectF(x, kRadioPadY, textWidth, labelHeight), label_, labelFont, tokens.text());
    if (!description_.isEmpty()) {
      // The rectangle reaches below the row, and the line limit is what bounds the text.
      // heightForWidth uses the same limit and font; if they differed, lines would be cut off or
      // room left empty.
      drawWrapped(painter, QRectF(x, kRadioPadY + labelHeight, textWidth, height()), description_,
                  kitFont(this, 12), tokens.muted(), kRadioDescriptionLines);
    }
  }

 private:
  QString label_;
  QString description_;
  bool chosen_ = false;
};

}  // namespace

MRadioList::MRadioList(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options)) {
  setFocusPolicy(Qt::TabFocus);
  repaintOnFocusChange(this);
  accessibility::mark(this, QAccessible::Grouping);
  setAccessibleName(options_.semanticLabel);
  auto* layout = new QVBoxLayout(this);
  // The margin equals the width of the focus ring in paintEvent. Rows are painted after their
  // parent and would otherwise cover the ring.
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(0);
  for (const MRadioOption& option : options_.options) {
    auto* row = new RadioRow(
        option,
        [this, value = option.value] {
          if (options_.onChanged) options_.onChanged(value);
        },
        this);
    layout->addWidget(row);
    // The order follows options_.options, so an index from chosenIndex is valid for both lists.
    // Only RadioRow objects go in, which the cast in setValue relies on.
    rows_.push_back(row);
  }
  setValue(options_.value);
}

void MRadioList::setValue(const QVariant& value) {
  options_.value = value;
  const int chosen = chosenIndex();
  for (std::size_t i = 0; i < rows_.size(); ++i)
    static_cast<RadioRow*>(rows_[i])->setChosen(static_cast<int>(i) == chosen);
}

// The first equal value wins, and -1 leaves every row unmarked.
int MRadioList::chosenIndex() const {
  for (std::size_t i = 0; i < options_.options.size(); ++i) {
    if (options_.options[i].value == options_.value) return static_cast<int>(i);
  }
  return -1;
}

void MRadioList::move(int step) {
  const int count = static_cast<int>(options_.options.size());
  if (count == 0 || !options_.onChanged) return;
  // With nothing chosen the index is -1, so a step down gives 0 and a step up gives -2, which is
  // clamped to 0: either key picks the first option.
  const int target = clampIndex(chosenIndex() + step, count);
  // At an end the current value is reported again, so the handler has to cope with a value that
  // has not changed.
  options_.onChanged(options_.options[static_cast<std::size_t>(target)].value);
}

void MRadioList::paintEvent(QPaintEvent*) {
  // The list itself paints only the focus ring; the rows draw their own content.
  if (!hasFocus()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(MTokens::of(this).focus(), 2));
  painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kRadioGroupRadius - 1,
                          kRadioGroupRadius - 1);
}

void MRadioList::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
    move(event->key() == Qt::Key_Up ? -1 : +1);
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

namespace {

// The caption of MLabeled; not part of the accessibility tree.
class Caption final : public QWidget {
 public:
  Caption(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
    accessibility::mark(this, QAccessible::NoRole);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  const QString& text() const { return text_; }
  QSize sizeHint() const override {
    const QFont font = kitFont(this, 12, 500);
    // The extra pixel makes up for the 1 px inset on the left in paintEvent; without it a caption
    // at its hinted width could be elided.
    return {static_cast<int>(std::ceil(textWidth(text_, font))) + 1,
            static_cast<int>(std::ceil(QFontMetricsF(font).height()))};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    drawElidedLine(painter, QRectF(rect()).adjusted(1, 0, 0, 0), text_, kitFont(this, 12, 500),
                   MTokens::of(this).muted());
  }

 private:
  QString text_;
};

}  // namespace

MLabeled::MLabeled(const QString& label, QWidget* child, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  caption_ = new Caption(label, this);
  layout->addWidget(caption_);
  // Adding the child to the layout makes this widget its parent, which then deletes it along with
  // the caption.
  layout->addWidget(child);
}

}  // namespace qavro::ui
