/*
 * Implements three controls on top of MPressable: a checkbox row, a switch row and a chip. A click
 * handler does not change the stored value; it calls the owner's callback, and the owner answers
 * with setValue or setSelected. A control built without a callback is disabled. The size hints and
 * the painting share the same spacing constants and kitFont sizes, so a layout change has to be
 * made in both faceSizeHint and paintFace.
 */
#include "desktop_ui/toggles.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "desktop_ui/text_style.h"
#include "desktop_ui/tokens.h"

namespace qavro::ui {
namespace {

constexpr int kToggleRowPadX = 4;
constexpr int kRowPadY = 5;
constexpr int kToggleRowRadius = 6;
constexpr int kToggleTitleSize = 13;
constexpr int kDescriptionSize = 12;

constexpr int kBox = 16;
constexpr int kBoxRadius = 4;
constexpr int kBoxOnlyMargin = 6;
constexpr int kBoxGap = 10;
constexpr int kCheckGlyph = 13;

constexpr int kTrackW = 30;
constexpr int kTrackH = 18;
constexpr int kTrackPad = 2;
constexpr int kThumb = 14;
constexpr int kTrackGap = 12;

constexpr int kChipHeight = 26;
constexpr int kChipPadX = 10;
constexpr int kChipRadius = 13;
constexpr int kChipText = 12;
constexpr int kChipCheckGap = 4;
constexpr int kChipIcon = 14;
constexpr int kChipIconGap = 5;

qreal toggleLineHeight(const QFont& font) { return QFontMetricsF(font).height(); }

// The title and description column of a toggle row; returns its height.
qreal textColumnHeight(const QWidget* place, const QString& description) {
  // Both the size hints and paintTextColumn use this sum, so the room reserved matches the room
  // painted.
  qreal height = toggleLineHeight(kitFont(place, kToggleTitleSize));
  if (!description.isEmpty()) height += toggleLineHeight(kitFont(place, kDescriptionSize));
  return height;
}

qreal textColumnWidth(const QWidget* place, const QString& title, const QString& description) {
  // Each line is measured in its own font, and the wider one decides the column.
  return std::max(textWidth(title, kitFont(place, kToggleTitleSize)),
                  description.isEmpty() ? 0.0 : textWidth(description, kitFont(place, kDescriptionSize)));
}

void paintTextColumn(QPainter& painter, const QWidget* place, const QRectF& column, const QString& title,
                     const QString& description, const QColor& titleColor, const MTokens& tokens) {
  const QFont titleFont = kitFont(place, kToggleTitleSize);
  const qreal height = textColumnHeight(place, description);
  // Title and description are centred as one block: with lines of 16 and 15 in a column centred at
  // y 20, the height is 31, the title starts at 4.5 and the description at 20.5.
  const qreal top = column.center().y() - height / 2;
  const qreal titleHeight = toggleLineHeight(titleFont);
  drawElidedLine(painter, QRectF(column.left(), top, column.width(), titleHeight), title, titleFont,
                 titleColor);
  if (!description.isEmpty()) {
    const QFont descriptionFont = kitFont(place, kDescriptionSize);
    drawElidedLine(
        painter, QRectF(column.left(), top + titleHeight, column.width(), toggleLineHeight(descriptionFont)),
        description, descriptionFont, tokens.muted());
  }
}

void paintRowBackground(QPainter& painter, const QRectF& face, bool hovered, const MTokens& tokens) {
  // A row that is not hovered paints no background, so what lies behind it stays visible.
  if (!hovered) return;
  painter.setPen(Qt::NoPen);
  painter.setBrush(tokens.hover());
  painter.drawRoundedRect(face, kToggleRowRadius, kToggleRowRadius);
}

}  // namespace

MCheckbox::MCheckbox(Options options, QWidget* parent) : MPressable(parent), options_(std::move(options)) {
  setSemanticLabel(options_.label);
  setChecked(options_.value);
  // The callback is moved out of options_ and back in through setOnChanged, which also sets the
  // enabled state.
  setOnChanged(std::move(options_.onChanged));
  // The handler reads options_ at click time, so a later setValue or setOnChanged takes effect
  // without connecting again. It reports the opposite of the stored value and leaves that value
  // alone.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (options_.onChanged) options_.onChanged(!options_.value);
  });
  setSizePolicy(options_.boxOnly ? QSizePolicy::Fixed : QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void MCheckbox::setValue(bool value, bool fade) {
  if (!fade) {
    fill_.jump();
    border_.jump();
  }
  options_.value = value;
  setChecked(value);
  // The new colours are not chosen here; the repaint makes paintFace derive its targets from
  // options_.value.
  update();
}

void MCheckbox::setLabel(const QString& label) {
  if (label == options_.label) return;
  options_.label = label;
  setSemanticLabel(label);
  // The label affects the size only when there is no title and text is shown beside the box. A
  // box-only control has a fixed size.
  if (options_.title.isEmpty() && !options_.boxOnly) updateGeometry();
  update();
}

void MCheckbox::setOnChanged(std::function<void(bool)> onChanged) {
  options_.onChanged = std::move(onChanged);
  // The test uses the stored function because the parameter has already been moved from.
  setEnabled(static_cast<bool>(options_.onChanged));
}

QSize MCheckbox::faceSizeHint() const {
  // A square of 16 + 2 * 6 = 28, whatever the label says.
  if (options_.boxOnly) return {kBox + 2 * kBoxOnlyMargin, kBox + 2 * kBoxOnlyMargin};
  // The width is rounded up so that the text fits at its own hint: text 60.2 wide gives 8 + 16 +
  // 10 + 60.2 = 94.2, hence 95. The box sets the least height, so text 15 high still gives 2 * 5 +
  // 16 = 26.
  const qreal text = textColumnWidth(this, shownTitle(), options_.description);
  const qreal height = std::max<qreal>(kBox, textColumnHeight(this, options_.description));
  return {static_cast<int>(std::ceil(2 * kToggleRowPadX + kBox + kBoxGap + text)),
          static_cast<int>(std::ceil(2 * kRowPadY + height))};
}

void MCheckbox::paintFace(QPainter& painter, const QRectF& face, const MPressState& state,
                          const MTokens& tokens) {
  const auto fade = tokens::mMotion(this, tokens::kFadeMs);
  // Targets are set again on each paint, so a changed value or palette is picked up by the next
  // repaint. The fade time is zero under reduced motion.
  fill_.setTarget(options_.value ? tokens.accent() : tokens.field(), fade);
  border_.setTarget(options_.value ? tokens.accent() : tokens.fieldLine(), fade);

  QRectF box;
  if (options_.boxOnly) {
    box = QRectF(face.center().x() - kBox / 2.0, face.center().y() - kBox / 2.0, kBox, kBox);
  } else {
    paintRowBackground(painter, face, state.hovered, tokens);
    const QRectF inner = face.adjusted(kToggleRowPadX, kRowPadY, -kToggleRowPadX, -kRowPadY);
    // With boxAtEnd the row is mirrored: the box sits at the right edge, and the text column gives
    // up 16 + 10 = 26 on that side instead of the left.
    const qreal boxX = options_.boxAtEnd ? inner.right() - kBox : inner.left();
    box = QRectF(boxX, inner.center().y() - kBox / 2.0, kBox, kBox);
    const QRectF column = options_.boxAtEnd ? inner.adjusted(0, 0, -(kBox + kBoxGap), 0)
                                            : inner.adjusted(kBox + kBoxGap, 0, 0, 0);
    const QColor title = state.enabled ? tokens.text() : withOpacity(tokens.text(), 0.5);
    paintTextColumn(painter, this, column, shownTitle(), options_.description, title, tokens);
  }
  painter.setPen(QPen(border_.value(), 1));
  painter.setBrush(fill_.value());
  // A pen one unit wide is centred on its path, so the half-unit inset keeps the border inside the
  // box. The radius shrinks by the same half to keep the outer corner at 4.
  painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kBoxRadius - 0.5, kBoxRadius - 0.5);
  if (options_.value)
    icons::paint(painter, box, MIcon::rounded(QStringLiteral("check")), kCheckGlyph, tokens.onAccent());
}

MSwitch::MSwitch(Options options, QWidget* parent) : MPressable(parent), options_(std::move(options)) {
  // The title names the switch to accessibility.
  setSemanticLabel(options_.title);
  setChecked(options_.value);
  setOnChanged(std::move(options_.onChanged));
  // Only the wanted value is reported here; the thumb gets a new target once the owner has called
  // setValue and the switch is painted again.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (options_.onChanged) options_.onChanged(!options_.value);
  });
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void MSwitch::setValue(bool value) {
  options_.value = value;
  setChecked(value);
}

void MSwitch::setOnChanged(std::function<void(bool)> onChanged) {
  options_.onChanged = std::move(onChanged);
  // A switch without a callback cannot be operated, so clearing the callback also disables it.
  setEnabled(static_cast<bool>(options_.onChanged));
}

QSize MSwitch::faceSizeHint() const {
  const qreal text = textColumnWidth(this, options_.title, options_.description);
  // The track sets the least height, 2 * 5 + 18 = 28. For the width, text 80 wide gives 8 + 80 +
  // 12 + 30 = 130.
  const qreal height = std::max<qreal>(kTrackH, textColumnHeight(this, options_.description));
  return {static_cast<int>(std::ceil(2 * kToggleRowPadX + text + kTrackGap + kTrackW)),
          static_cast<int>(std::ceil(2 * kRowPadY + height))};
}

void MSwitch::paintFace(QPainter& painter, const QRectF& face, const MPressState& state,
                        const MTokens& tokens) {
  const auto motion = tokens::mMotion(this);
  track_.setTarget(options_.value ? tokens.accent() : tokens.fieldLine(), motion);
  // The animated value is a fraction of the way from off to on, scaled to a distance further down.
  thumb_.setTarget(options_.value ? 1.0 : 0.0, motion);
  paintRowBackground(painter, face, state.hovered, tokens);
  const QRectF inner = face.adjusted(kToggleRowPadX, kRowPadY, -kToggleRowPadX, -kRowPadY);
  // A disabled switch keeps its title at full strength.
  paintTextColumn(painter, this, inner.adjusted(0, 0, -(kTrackGap + kTrackW), 0), options_.title,
                  options_.description, tokens.text(), tokens);
  const QRectF track(inner.right() - kTrackW, inner.center().y() - kTrackH / 2.0, kTrackW, kTrackH);
  painter.setPen(Qt::NoPen);
  painter.setBrush(track_.value());
  painter.drawRoundedRect(track, kTrackH / 2.0, kTrackH / 2.0);
  // 30 - 2 * 2 - 14 leaves 12 to travel: the thumb starts 2 from the left edge when off and 14
  // when on, which again leaves 2 on the right.
  const qreal travel = kTrackW - 2 * kTrackPad - kThumb;
  const QRectF thumb(track.left() + kTrackPad + travel * thumb_.value(), track.top() + kTrackPad, kThumb,
                     kThumb);
  painter.setBrush(Qt::white);
  painter.drawEllipse(thumb);
}

MChip::MChip(Options options, QWidget* parent) : MPressable(parent), options_(std::move(options)) {
  setSemanticLabel(options_.label);
  setRadius(kChipRadius);
  setChecked(options_.selected);
  // Selection plays no part in this: a chip is enabled if it has something to call.
  setEnabled(static_cast<bool>(options_.onPressed));
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (options_.onPressed) options_.onPressed();
  });
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void MChip::setSelected(std::optional<bool> selected) {
  options_.selected = selected;
  setChecked(selected);
  // The width depends on the selection: a chip with an icon goes from text + 39 to text + 37 when
  // the check takes the icon's place.
  updateGeometry();
}

QSize MChip::faceSizeHint() const {
  qreal width = 2 * kChipPadX + textWidth(options_.label, kitFont(this, kChipText));
  // The check replaces the icon rather than joining it, and an unset selection counts as not
  // selected. The same order of tests is used in paintFace and must stay the same there.
  if (options_.selected.value_or(false)) {
    width += kCheckGlyph + kChipCheckGap;
  } else if (!options_.icon.isNull()) {
    width += kChipIcon + kChipIconGap;
  }
  return {static_cast<int>(std::ceil(width)), kChipHeight};
}

void MChip::paintFace(QPainter& painter, const QRectF& face, const MPressState& state,
                      const MTokens& tokens) {
  const bool selected = options_.selected.value_or(false);
  background_.setTarget(highlightFill(tokens, selected, state.pressed, state.hovered, tokens.field()),
                        tokens::mMotion(this, tokens::kFadeMs));
  painter.setPen(QPen(selected ? tokens.accent() : tokens.fieldLine(), 1));
  painter.setBrush(background_.value());
  // The radius is half of the chip height of 26, which makes the ends round; the half-unit inset
  // keeps the border inside the face.
  painter.drawRoundedRect(face.adjusted(0.5, 0.5, -0.5, -0.5), kChipRadius - 0.5, kChipRadius - 0.5);

  qreal x = face.left() + kChipPadX;
  if (selected) {
    icons::paint(painter, QRectF(x, face.top(), kCheckGlyph, face.height()),
                 MIcon::rounded(QStringLiteral("check")), kCheckGlyph, tokens.accent());
    x += kCheckGlyph + kChipCheckGap;
  } else if (!options_.icon.isNull()) {
    icons::paint(painter, QRectF(x, face.top(), kChipIcon, face.height()), options_.icon, kChipIcon,
                 tokens.muted());
    x += kChipIcon + kChipIconGap;
  }
  const QColor text = state.enabled ? tokens.text() : withOpacity(tokens.text(), 0.5);
  // The label gets what is left up to the right padding, plus one unit of slack before it is
  // elided.
  drawElidedLine(painter, QRectF(x, face.top(), face.right() - kChipPadX - x + 1, face.height()),
                 options_.label, kitFont(this, kChipText), text);
}

}  // namespace qavro::ui
