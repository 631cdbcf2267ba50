/*
 * Measures and paints task pills, rounded chips with optional avatars, icon, label and trailing
 * icon, and also the avatar row as a widget of its own. TaskPillChip sizes itself in
 * faceSizeHint() and draws in paintFace(); both walk the same parts with the same gaps, so a
 * change in one needs the same change in the other. The chip and TaskAvatarStack share
 * paintTaskAvatars(), whose extent has to agree with TaskAvatars::width(). Hovering only moves the
 * target of fill_, and paintFace() draws its current value.
 */
#include "desktop_ui/task_pill_chip.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <chrono>

#include "desktop_ui/text_style.h"
#include "desktop_ui/tokens.h"

namespace qavro::ui {
namespace {

constexpr int kPillLabelSize = 12;
constexpr int kPillIconSize = 13;
constexpr int kPillTrailingSize = 14;
constexpr double kPillLineHeight = 1.3;
constexpr int kPillFadeMs = 90;

QString qtext(const std::string& text) { return QString::fromStdString(text); }

double labelWidth(const QWidget* place, const QString& label) {
  return textWidth(label, kitFont(place, kPillLabelSize, 600));
}

}  // namespace

// The first circle takes kCircle, each further one adds kStep, and more than three ids add room
// for the "+N" text. The early return keeps n - 1 from going negative for an empty row.
double TaskAvatars::width() const {
  const int n = shown();
  if (n == 0) return 0;
  return kCircle + (n - 1) * kStep + (personIds.size() > 3 ? kOverflowWidth : 0);
}

QColor taskStatusColor(const MTokens& tokens, std::string_view status) {
  const bool dark = tokens.palette().dark;
  switch (tasks::taskStatusTone(status)) {
    case tasks::StatusTone::accent:
      return tokens.accent();
    case tasks::StatusTone::amber:
      return dark ? QColor(245, 158, 11) : QColor(180, 83, 9);
    case tasks::StatusTone::green:
      return dark ? QColor(52, 211, 153) : QColor(21, 128, 61);
    // There is no default case: muted, like a value without a case of its own, ends at the return
    // below the switch.
    case tasks::StatusTone::muted:
      break;
  }
  return tokens.muted();
}

void paintTaskAvatars(QPainter& painter, QPointF origin, const TaskAvatars& avatars, const MTokens& tokens,
                      const QWidget* place) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor border = tokens.palette().dark ? QColor(27, 31, 41) : QColor(Qt::white);
  const QFont initialsFont = kitFont(place, 8, 700);
  for (int i = 0; i < avatars.shown(); ++i) {
    const std::string& id = avatars.personIds[static_cast<std::size_t>(i)];
    // The colour is picked from the id, not the name, so it stays the same whatever nameOf
    // returns.
    const tasks::AvatarColor fill = tasks::kAvatarPalette[tasks::avatarColorIndex(id)];
    const QRectF circle(origin.x() + i * TaskAvatars::kStep, origin.y(), TaskAvatars::kCircle,
                        TaskAvatars::kCircle);
    painter.setPen(Qt::NoPen);
    painter.setBrush(border);
    // A full disc in the border colour goes down first and the fill is inset by 1.5 on each side.
    // The ring left over separates a circle from an earlier one it overlaps.
    painter.drawEllipse(circle);
    painter.setBrush(QColor(fill.red, fill.green, fill.blue));
    painter.drawEllipse(circle.adjusted(1.5, 1.5, -1.5, -1.5));
    // Without a nameOf callback the initials are taken from the id itself.
    const std::string name = avatars.nameOf ? avatars.nameOf(id) : id;
    painter.setFont(initialsFont);
    painter.setPen(Qt::white);
    painter.drawText(circle, Qt::AlignCenter, qtext(tasks::personInitials(name)));
  }
  if (avatars.personIds.size() > 3) {
    // Starts at the right edge of the last circle and fills the kOverflowWidth that width()
    // reserved. Five ids give "+2".
    const double left = origin.x() + TaskAvatars::kCircle + (avatars.shown() - 1) * TaskAvatars::kStep;
    painter.setFont(kitFont(place, 10));
    painter.setPen(tokens.muted());
    painter.drawText(QRectF(left, origin.y() + 3, TaskAvatars::kOverflowWidth, TaskAvatars::kCircle - 3),
                     Qt::AlignRight | Qt::AlignTop, QStringLiteral("+%1").arg(avatars.personIds.size() - 3));
  }
  painter.restore();
}

TaskAvatarStack::TaskAvatarStack(TaskAvatars avatars, QWidget* parent)
    : QWidget(parent), avatars_(std::move(avatars)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

TaskAvatarStack::~TaskAvatarStack() = default;

QSize TaskAvatarStack::sizeHint() const {
  // Rounded up, so a fractional width does not cut off the right edge of the row.
  return QSize(static_cast<int>(std::ceil(avatars_.width())), static_cast<int>(TaskAvatars::kCircle));
}

void TaskAvatarStack::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintTaskAvatars(painter, QPointF(0, 0), avatars_, MTokens::of(this), this);
}

TaskPillChip::TaskPillChip(TaskPillSpec spec, QWidget* parent)
    : MPressable(parent), spec_(std::move(spec)), fill_(this) {
  setRadius(999);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  setSemanticLabel(spec_.semanticLabel);
  setAccessibleName(spec_.semanticLabel);
  if (interactive()) {
    setCursor(Qt::PointingHandCursor);
    // With no visible label, the semantic label becomes the tooltip so that mouse users can read
    // it too.
    if (!spec_.label) setTooltip(spec_.semanticLabel);
    connect(this, &QAbstractButton::clicked, this, [this] {
      if (spec_.onTap) spec_.onTap(*this);
    });
  } else {
    // Passive: nothing to focus or hover.
    setSkipTraversal(true);
    // Mouse events go through to the widget beneath, so a passive chip does not swallow clicks
    // meant for its parent.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
}

TaskPillChip::~TaskPillChip() = default;

void TaskPillChip::enterEvent(QEnterEvent* event) {
  MPressable::enterEvent(event);
  if (interactive()) fill_.setTarget(background(MTokens::of(this), true), tokens::mMotion(this, kPillFadeMs));
}

void TaskPillChip::leaveEvent(QEvent* event) {
  MPressable::leaveEvent(event);
  fill_.setTarget(background(MTokens::of(this), false), tokens::mMotion(this, kPillFadeMs));
}

int TaskPillChip::sidePadding() const { return spec_.subtle && !spec_.label ? 4 : 7; }

QColor TaskPillChip::foreground(const MTokens& tokens) const { return spec_.color.value_or(tokens.muted()); }

// A subtle chip has no fill until it is hovered. The others are tinted with their own foreground,
// so a custom spec_.color changes the fill as well as the icon and text; dark palettes use the
// stronger tint.
QColor TaskPillChip::background(const MTokens& tokens, bool hovered) const {
  const bool dark = tokens.palette().dark;
  if (spec_.subtle) return hovered ? tokens.hover() : QColor(Qt::transparent);
  return withOpacity(foreground(tokens), hovered ? (dark ? 0.26 : 0.18) : (dark ? 0.17 : 0.11));
}

// Adds up the parts that are present; the gap after avatars or icon counts only when a label
// follows. A non-subtle chip with an icon and a 40 wide label needs 14 + 13 + 4 + 40 = 71. Its
// line height of 15.6 rounds up to 16, and 4 more make it 20 high; avatars raise that if kCircle
// exceeds 16.
QSize TaskPillChip::faceSizeHint() const {
  double width = 2.0 * sidePadding();
  const bool labelled = spec_.label.has_value();
  if (spec_.avatars && spec_.avatars->shown() > 0) width += spec_.avatars->width() + (labelled ? 5 : 0);
  if (!spec_.icon.isNull()) width += kPillIconSize + (labelled ? 4 : 0);
  if (labelled) width += labelWidth(this, *spec_.label);
  if (!spec_.trailingIcon.isNull()) width += 1 + kPillTrailingSize;
  double content = std::ceil(kPillLabelSize * kPillLineHeight);
  content = std::max<double>(content, kPillTrailingSize);
  if (spec_.avatars && spec_.avatars->shown() > 0) content = std::max(content, TaskAvatars::kCircle);
  return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(content) + 4);
}

void TaskPillChip::paintFace(QPainter& painter, const QRectF& face, const MPressState& state,
                             const MTokens& tokens) {
  const bool hovered = interactive() && state.hovered;
  const QColor target = background(tokens, hovered);
  // Setting the target on each paint lets a palette change reach the fill without an enter or
  // leave event.
  fill_.setTarget(target, tokens::mMotion(this, kPillFadeMs));
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const double radius = std::min(face.height(), face.width()) / 2;
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill_.value());
  painter.drawRoundedRect(face, radius, radius);

  const QColor color = foreground(tokens);
  const bool labelled = spec_.label.has_value();
  const double trailing = spec_.trailingIcon.isNull() ? 0 : 1 + kPillTrailingSize;
  double x = face.left() + sidePadding();
  const double right = face.right() - sidePadding();
  const double middle = face.center().y();
  if (spec_.avatars && spec_.avatars->shown() > 0) {
    paintTaskAvatars(painter, QPointF(x, middle - TaskAvatars::kCircle / 2), *spec_.avatars, tokens, this);
    x += spec_.avatars->width() + (labelled ? 5 : 0);
  }
  if (!spec_.icon.isNull()) {
    icons::paint(painter, QRectF(x, middle - kPillIconSize / 2.0, kPillIconSize, kPillIconSize), spec_.icon,
                 kPillIconSize, color);
    x += kPillIconSize + (labelled ? 4 : 0);
  }
  if (labelled) {
    // The label takes all the space up to the trailing icon, elided if it is longer, and never a
    // negative width. In a face 100 wide with padding 7 and a trailing icon, it runs from 7 to 78
    // and the icon from 79 to 93, against the right padding.
    const double width = std::max(0.0, right - trailing - x);
    const double height = kPillLabelSize * kPillLineHeight;
    drawElidedLine(painter, QRectF(x, middle - height / 2, width, height), *spec_.label,
                   kitFont(this, kPillLabelSize, 600), color);
    x += width;
  }
  if (!spec_.trailingIcon.isNull()) {
    icons::paint(painter,
                 QRectF(x + 1, middle - kPillTrailingSize / 2.0, kPillTrailingSize, kPillTrailingSize),
                 spec_.trailingIcon, kPillTrailingSize, withOpacity(color, 0.75));
  }
  painter.restore();
}

}  // namespace qavro::ui
