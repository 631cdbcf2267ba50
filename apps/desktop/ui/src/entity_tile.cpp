/*
 * Paints a small chip with a label and a selected state, and a pressable tile with an icon, a name
 * and an optional second line. The chip takes no focus. The tile builds on MPressable, reports
 * taps and menu requests through the callbacks in its options, and fades its selection tint
 * through selection_. Size hints and painting use the same paddings and font sizes, so a change to
 * one has to be made in the other.
 */
#include "desktop_ui/entity_tile.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "accessibility.h"
#include "desktop_ui/menu.h"
#include "desktop_ui/text_style.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/tokens.h"
#include "desktop_ui/view_helpers.h"

namespace qavro::ui {
namespace {

constexpr int kChipTextSize = 13;

QString tileLabel(const QString& name, const QString& secondary) {
  return secondary.isEmpty() ? name : name + QStringLiteral(" · ") + secondary;
}

}  // namespace

// --- Facet chip -----------------------------------------------------------------

MFacetChip::MFacetChip(const QString& label, bool selected, QWidget* parent)
    : QWidget(parent), label_(label), selected_(selected) {
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  accessibility::mark(this, QAccessible::StaticText, std::nullopt, selected);
  setAccessibleName(label);
}

void MFacetChip::setLabel(const QString& label) {
  if (label == label_) return;
  label_ = label;
  setAccessibleName(label);
  // The size policy is fixed and sizeHint depends on the label, so the layout has to ask again;
  // update() alone would repaint at the old size.
  updateGeometry();
  update();
}

void MFacetChip::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  accessibility::mark(this, QAccessible::StaticText, std::nullopt, selected);
  update();
}

QSize MFacetChip::sizeHint() const {
  const QFontMetricsF metrics(kitFont(this, kChipTextSize));
  // Rounded up, since a width even a fraction too small would elide the label: 41.2 px of text
  // counts as 42, plus the padding on both sides.
  return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(label_))) + 2 * kPadX,
               static_cast<int>(std::ceil(metrics.height())) + 2 * kPadY);
}

void MFacetChip::paintEvent(QPaintEvent*) {
  const MTokens tokens = MTokens::of(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(tokens.line(), 1));
  painter.setBrush(selected_ ? tokens.accent() : tokens.listColor());
  // Half a pixel inwards on each side puts the 1 px border wholly inside the widget and on whole
  // pixels.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
  drawElidedLine(painter, QRectF(rect()).adjusted(kPadX, kPadY, -kPadX, -kPadY), label_,
                 kitFont(this, kChipTextSize), selected_ ? tokens.onAccent() : tokens.text(),
                 Qt::AlignLeft | Qt::AlignVCenter);
}

void MFacetChip::changeEvent(QEvent* event) {
  // A new font can change the measured text, so the hint is marked stale here too.
  if (event->type() == QEvent::FontChange) updateGeometry();
  QWidget::changeEvent(event);
}

// --- Entity tile ----------------------------------------------------------------

MEntityTile::MEntityTile(Options options, QWidget* parent)
    : MPressable(parent), options_(std::move(options)) {
  // The ring lies 2 px outside the face with the face's radius + 2.
  setRadius(kFocusRadius - 2);
  MPressable::setSelected(options_.selected);
  // The zero duration shows the initial state at once; later changes in setSelected fade over
  // motionDuration.
  selection_.setTarget(options_.selected ? 1.0 : 0.0, std::chrono::milliseconds(0));
  setSemanticLabel(tileLabel(options_.name, options_.secondary));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (options_.onTap) options_.onTap();
  });
  // Without a handler the tile neither offers a menu action to assistive technology nor listens
  // for secondary taps.
  if (options_.onMenu) {
    accessibility::offerMenuAction(this, ui::text(l10n::tr("Aktionen")));
    connect(this, &MPressable::secondaryTapped, this, &MEntityTile::openMenu);
  }
}

void MEntityTile::setSelected(bool selected) {
  // Three copies of the state change together: options_.selected picks the weight of the name,
  // MPressable keeps its own flag, and selection_ drives the tint.
  options_.selected = selected;
  MPressable::setSelected(selected);
  selection_.setTarget(selected ? 1.0 : 0.0, motionDuration(this));
}

void MEntityTile::openMenu() {
  if (options_.onMenu) options_.onMenu(menu::mRectOf(this));
}

double MEntityTile::selectedOpacity(bool dark) { return dark ? 0.19 : 0.10; }

QSize MEntityTile::faceSizeHint() const {
  // Measured at weight 600, which paintFace uses for a selected tile, so the hint does not depend
  // on the selection.
  const qreal name = QFontMetricsF(kitFont(this, kNameSize, 600)).height();
  const qreal second = options_.secondary.isEmpty()
                           ? 0
                           : kSecondaryGap + QFontMetricsF(kitFont(this, kSecondarySize)).height();
  return QSize(160, static_cast<int>(std::ceil(std::max<qreal>(name + second, kIconSize))) + 2 * kPadY);
}

void MEntityTile::paintFace(QPainter& painter, const QRectF& face, const MPressState& state,
                            const MTokens& tokens) {
  const bool dark = tokens.palette().dark;
  painter.setPen(Qt::NoPen);
  if (state.hovered) {
    painter.setBrush(tokens.hover());
    painter.drawRoundedRect(face, kHoverRadius, kHoverRadius);
  }
  const double selected = selection_.easedValue();
  if (selected > 0) {
    // The eased value scales the full tint: halfway through the fade in the dark palette the
    // opacity is 0.5 * 0.19 = 0.095. The tint lies over the hover fill, so a hovered selected tile
    // shows both.
    painter.setBrush(withOpacity(tokens.accent(), selected * selectedOpacity(dark)));
    painter.drawRoundedRect(face, kRadius, kRadius);
  }
  const QRectF inner = face.adjusted(kPadX, kPadY, -kPadX, -kPadY);
  qreal x = inner.left();
  if (!options_.icon.isNull()) {
    icons::paint(painter, QRectF(x, inner.top(), kIconSize, inner.height()), options_.icon, kIconSize,
                 options_.iconColor.value_or(tokens.muted()));
    // Without an icon x stays at the left edge, and the text gets the room of the icon and its
    // gap.
    x += kIconSize + kIconGap;
  }
  const QFont nameFont = kitFont(this, kNameSize, options_.selected ? 600 : 500);
  const qreal nameHeight = QFontMetricsF(nameFont).height();
  const QFont secondFont = kitFont(this, kSecondarySize);
  const qreal secondHeight =
      options_.secondary.isEmpty() ? 0 : kSecondaryGap + QFontMetricsF(secondFont).height();
  // Name and second line are centred as one block: with the centre at 24, a name of 18 and a
  // second part of 16, the top is 24 - 17 = 7. The second part includes its gap, which is why the
  // gap is subtracted again below.
  const qreal top = inner.center().y() - (nameHeight + secondHeight) / 2;
  const qreal width = inner.right() - x;
  drawElidedLine(painter, QRectF(x, top, width, nameHeight), options_.name, nameFont, tokens.text());
  if (!options_.secondary.isEmpty()) {
    drawElidedLine(painter, QRectF(x, top + nameHeight + kSecondaryGap, width, secondHeight - kSecondaryGap),
                   options_.secondary, secondFont, tokens.muted());
  }
}

}  // namespace qavro::ui
