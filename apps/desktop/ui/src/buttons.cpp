/*
 * Computes the colours of the kit's push and icon buttons, measures the push button and paints
 * both. Each paint turns the press state into target colours and hands them to tweens, which fade
 * from the colour on screen. Setters that can change the push button's size request a new layout
 * as well as a repaint.
 */
#include "desktop_ui/buttons.h"

#include <QPainter>
#include <cmath>

#include "desktop_ui/text_style.h"
#include "desktop_ui/tokens.h"

namespace qavro::ui {
namespace {

constexpr int kButtonRadius = 6;
constexpr int kIconGap = 6;

}  // namespace

// Gives the target colours for one state, without any fading. Pressed is tested before hovered
// because the pointer is normally over the button while it is pressed.
ButtonColors buttonColors(MButtonKind kind, const MPressState& state, const MTokens& tokens) {
  const bool dark = tokens.palette().dark;
  switch (kind) {
    case MButtonKind::primary: {
      const QColor& accent = tokens.accent();
      QColor background = accent;
      // Disabled comes first here, so a disabled primary button ignores the hover and press flags.
      if (!state.enabled) {
        background = withOpacity(accent, 0.35);
      } else if (state.pressed) {
        background = mixTowardBlack(accent, 0.18);
      } else if (state.hovered) {
        background = mixTowardBlack(accent, 0.08);
      }
      return {background, state.enabled ? tokens.onAccent() : withOpacity(tokens.onAccent(), 0.9),
              QColor(Qt::transparent)};
    }
    case MButtonKind::secondary: {
      QColor background = tokens.field();
      if (state.pressed) {
        background = tokens.pressed();
      } else if (state.hovered) {
        background = tokens.hover();
      }
      return {background, state.enabled ? tokens.text() : withOpacity(tokens.text(), 0.4),
              state.enabled ? tokens.fieldLine() : withOpacity(tokens.fieldLine(), 0.5)};
    }
    case MButtonKind::plain: {
      // Resting on the transparent hover colour makes the fade to hover a
      // change of opacity only.
      QColor background = withOpacity(tokens.hover(), 0);
      if (state.pressed) {
        background = tokens.pressed();
      } else if (state.hovered) {
        background = tokens.hover();
      }
      // The accent serves as label colour only in the light appearance; the dark one uses the text
      // colour.
      const QColor label = dark ? tokens.text() : tokens.accent();
      return {background, state.enabled ? label : withOpacity(label, 0.4), QColor(Qt::transparent)};
    }
  }
  // Reached only by a kind value that has no case above.
  return {};
}

MButton::MButton(MButtonKind kind, const QString& label, QWidget* parent)
    : MPressable(parent), kind_(kind), label_(label) {
  setSemanticLabel(label);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The semantic label is updated along with the visible one, so that assistive technology does not
// keep announcing the old text.
void MButton::setLabel(const QString& label) {
  label_ = label;
  setSemanticLabel(label);
  updateGeometry();
  update();
}

void MButton::setIcon(const MIcon& icon) {
  icon_ = icon;
  updateGeometry();
  update();
}

void MButton::setCompact(bool compact) {
  compact_ = compact;
  updateGeometry();
  update();
}

MButton::Metrics MButton::metrics() const {
  return compact_ ? Metrics{24, 8, 12, 14} : Metrics{28, 12, 13, 16};
}

// The gap counts only when there are both an icon and a label. Fractional content is rounded up
// before the padding is added on both sides: 40.2 px becomes 41 plus twice the padding. The result
// is never narrower than the minimum side, which is also the fixed height.
QSize MButton::faceSizeHint() const {
  const Metrics m = metrics();
  const QFont font = kitFont(this, m.fontSize, kind_ == MButtonKind::primary ? 600 : 500);
  qreal content = 0;
  if (!icon_.isNull()) content += m.iconSize + (label_.isEmpty() ? 0 : kIconGap);
  if (!label_.isEmpty()) content += textWidth(label_, font);
  const int width = std::max(m.minSide, static_cast<int>(std::ceil(content)) + 2 * m.padding);
  return {width, m.minSide};
}

void MButton::paintFace(QPainter& painter, const QRectF& face, const MPressState& state,
                        const MTokens& tokens) {
  const Metrics m = metrics();
  const ButtonColors colors = buttonColors(kind_, state, tokens);
  const auto fade = tokens::mMotion(this, tokens::kFadeMs);
  // Setting the targets on every paint is harmless: an unchanged target returns early, so the
  // repaints of a running fade do not restart it. Label and icon colours are not tweened and
  // switch at once.
  background_.setTarget(colors.background, fade);
  border_.setTarget(colors.border, fade);

  painter.setPen(Qt::NoPen);
  painter.setBrush(background_.value());
  painter.drawRoundedRect(face, kButtonRadius, kButtonRadius);
  const QColor border = border_.value();
  // Kinds with a transparent border skip the outline once any fade has reached zero alpha.
  if (border.alpha() > 0) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(border, 1));
    // A 1 px pen is centred on its path, so the path is inset by half a pixel to keep the line
    // inside the face, and the radius shrinks by the same amount to stay concentric with the fill.
    painter.drawRoundedRect(face.adjusted(0.5, 0.5, -0.5, -0.5), kButtonRadius - 0.5, kButtonRadius - 0.5);
  }

  // The content row is centred and only as wide as it needs; a long label
  // shrinks and ends in an ellipsis.
  const QFont font = kitFont(this, m.fontSize, kind_ == MButtonKind::primary ? 600 : 500);
  const qreal available = face.width() - 2 * m.padding;
  const qreal iconPart = icon_.isNull() ? 0 : m.iconSize + (label_.isEmpty() ? 0 : kIconGap);
  // The label gets what the icon part leaves, never less than zero. In a 100 px face with 12 px
  // padding, 76 px are available; an icon part of 22 leaves 54, so an 80 px label is cut to 54 and
  // the content starts at 50 - 38 = 12, exactly at the padding.
  const qreal labelWidth =
      std::min(label_.isEmpty() ? 0 : textWidth(label_, font), std::max(0.0, available - iconPart));
  qreal x = face.center().x() - (iconPart + labelWidth) / 2;
  if (!icon_.isNull()) {
    icons::paint(painter, QRectF(x, face.top(), m.iconSize, face.height()), icon_, m.iconSize, colors.label);
    x += iconPart;
  }
  if (!label_.isEmpty()) {
    // The extra pixel gives slack for rounding, so that a label that just fits is not elided.
    drawElidedLine(painter, QRectF(x, face.top(), labelWidth + 1, face.height()), label_, font, colors.label);
  }
}

// The button shows no text, so the label serves as both its accessible name and its tooltip.
MIconButton::MIconButton(const MIcon& icon, const QString& label, QWidget* parent)
    : MPressable(parent), icon_(icon) {
  setSemanticLabel(label);
  setTooltip(label);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void MIconButton::setIcon(const MIcon& icon) {
  icon_ = icon;
  update();
}

void MIconButton::setSize(int size) {
  size_ = size;
  updateGeometry();
}

// Changes only the glyph; the face keeps its size, so no new layout is requested.
void MIconButton::setIconSize(int iconSize) {
  iconSize_ = iconSize;
  update();
}

void MIconButton::setColor(const QColor& color) {
  color_ = color;
  update();
}

// Inactive clears the selected state instead of setting it to false, so an ordinary icon button is
// not presented as something selectable.
void MIconButton::setActive(bool active) {
  active_ = active;
  setSelected(active ? std::optional<bool>(true) : std::nullopt);
}

void MIconButton::paintFace(QPainter& painter, const QRectF& face, const MPressState& state,
                            const MTokens& tokens) {
  background_.setTarget(highlightFill(tokens, active_, state.pressed, state.hovered),
                        tokens::mMotion(this, tokens::kFadeMs));
  painter.setPen(Qt::NoPen);
  painter.setBrush(background_.value());
  painter.drawRoundedRect(face, kButtonRadius, kButtonRadius);
  // An invalid colour means none was set, and the muted token is then read at each paint, so the
  // glyph follows a change of appearance. A colour given to setColor() stays fixed.
  const QColor glyph = color_.isValid() ? color_ : tokens.muted();
  icons::paint(painter, face, icon_, iconSize_, state.enabled ? glyph : withOpacity(glyph, 0.4));
}

}  // namespace qavro::ui
