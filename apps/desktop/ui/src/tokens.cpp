/*
 * Decides which appearance applies to a widget and turns it into colours, motion times and a Qt
 * palette. An appearance is stored as bits in a dynamic property; appearanceAt walks up from a
 * widget to the nearest one that has it and otherwise uses the process-wide default. MTokens::of
 * builds on that lookup, and the table getters pick the matching value of a row. Both setters
 * store the appearance before they derive the palette, because the derivation reads it back.
 */
#include "desktop_ui/tokens.h"

#include <QApplication>
#include <QVariant>
#include <QWidget>
#include <algorithm>

namespace qavro::ui {
namespace {

// Dynamic property that carries an appearance scope on a widget.
constexpr const char* kAppearanceProperty = "qavroAppearance";

// One bit for each flag, so that the appearance fits an int property: dark with reduced motion
// packs to 1 + 4 = 5. unpackAppearance must use the same bits.
int packAppearance(const Appearance& a) {
  return (a.dark ? 1 : 0) | (a.highContrast ? 2 : 0) | (a.reducedMotion ? 4 : 0);
}
Appearance unpackAppearance(int bits) { return {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0}; }

Appearance& defaultAppearance() {
  static Appearance value;
  return value;
}

// A colour with a light and a dark value and, optionally, both high-contrast
// values; one row of the token table.
struct TokenRow {
  QRgb light;
  QRgb dark;
  QRgb contrastLight = 0;
  QRgb contrastDark = 0;
  bool hasContrast = false;
};

QColor pick(const AppPalette& p, const TokenRow& row) {
  // Rows without contrast values keep their normal colours in high contrast. The table leaves out
  // alpha, and fromRgb ignores it, so the result is opaque.
  if (row.hasContrast && p.highContrast)
    return QColor::fromRgb(p.dark ? row.contrastDark : row.contrastLight);
  return QColor::fromRgb(p.dark ? row.dark : row.light);
}

constexpr TokenRow kCanvas{0xFAFBFE, 0x151821};
constexpr TokenRow kSurface{0xFFFFFF, 0x232733};
constexpr TokenRow kField{0xFFFFFF, 0x262B38};
constexpr TokenRow kLine{0xE1E5EE, 0x343A49, 0x3D4454, 0xC9CFDC, true};
constexpr TokenRow kText{0x202638, 0xF2F4FA, 0x000000, 0xFFFFFF, true};
constexpr TokenRow kFieldLine{0xCDD3E0, 0x3E4557};
constexpr TokenRow kMuted{0x566176, 0xA2AABB, 0x1F2533, 0xE6E9F0, true};
constexpr TokenRow kHover{0xECEFF6, 0x2C3242};
constexpr TokenRow kPressed{0xE1E6F1, 0x363D50};
constexpr TokenRow kList{0xFFFFFF, 0x232733};
constexpr TokenRow kPanel{0xF1F3F9, 0x1D212C};

}  // namespace

void setAppearance(QWidget* scope, const Appearance& appearance) {
  scope->setProperty(kAppearanceProperty, packAppearance(appearance));
  // The property has to be set by now: MTokens::of finds it on the scope itself and would
  // otherwise return the colours of the old appearance.
  scope->setPalette(MTokens::of(scope).qtPalette());
  scope->update();
  // The search is recursive, so deeper descendants are repainted too, including those that have a
  // scope of their own.
  for (QWidget* child : scope->findChildren<QWidget*>())
    child->update();
}

void setDefaultAppearance(const Appearance& appearance) {
  // This must come before the palette, since MTokens::of(nullptr) has no widget to walk from and
  // reads this default.
  defaultAppearance() = appearance;
  QApplication::setPalette(MTokens::of(nullptr).qtPalette());
  for (QWidget* widget : QApplication::allWidgets())
    widget->update();
}

Appearance appearanceAt(const QWidget* place) {
  for (const QWidget* w = place; w != nullptr; w = w->parentWidget()) {
    const QVariant value = w->property(kAppearanceProperty);
    // The nearest scope wins as a whole; its flags are not merged with those of outer scopes.
    if (value.isValid()) return unpackAppearance(value.toInt());
  }
  return defaultAppearance();
}

AppPalette AppPalette::of(const QWidget* place) {
  const Appearance a = appearanceAt(place);
  return {a.dark, a.highContrast};
}

ThemeColors ThemeColors::forBrightness(bool dark) {
  if (dark) return {QColor(0xAE, 0xBC, 0xFF), QColor(0x10, 0x27, 0x79), QColor(0xFF, 0xB4, 0xAB)};
  return {QColor(0x48, 0x64, 0xDC), QColor(0xFF, 0xFF, 0xFF), QColor(0xBA, 0x1A, 0x1A)};
}

MTokens::MTokens(AppPalette palette, ThemeColors theme) : palette_(palette), theme_(std::move(theme)) {}

MTokens MTokens::of(const QWidget* place) {
  const AppPalette palette = AppPalette::of(place);
  return MTokens(palette, ThemeColors::forBrightness(palette.dark));
}

QColor MTokens::canvas() const { return pick(palette_, kCanvas); }
QColor MTokens::surface() const { return pick(palette_, kSurface); }
QColor MTokens::field() const { return pick(palette_, kField); }
// In high contrast the outline takes the full text colour, so the table row needs no contrast
// values. focus() does the same in place of the accent.
QColor MTokens::fieldLine() const { return palette_.highContrast ? text() : pick(palette_, kFieldLine); }
QColor MTokens::line() const { return pick(palette_, kLine); }
QColor MTokens::text() const { return pick(palette_, kText); }
QColor MTokens::muted() const { return pick(palette_, kMuted); }
QColor MTokens::hover() const { return pick(palette_, kHover); }
QColor MTokens::pressed() const { return pick(palette_, kPressed); }
QColor MTokens::focus() const { return palette_.highContrast ? text() : accent(); }
QColor MTokens::selection() const { return withOpacity(accent(), palette_.dark ? 0.32 : 0.16); }
QColor MTokens::listColor() const { return pick(palette_, kList); }
QColor MTokens::panelColor() const { return pick(palette_, kPanel); }

QColor mixTowardBlack(const QColor& color, double fraction) {
  const double keep = 1.0 - fraction;
  // Alpha moves toward opaque by the same fraction, as if black were laid over the colour: with
  // fraction 0.25, red 200 becomes 150 and alpha 0.5 becomes 0.5 + 0.5 * 0.25 = 0.625.
  return QColor::fromRgbF(static_cast<float>(color.redF() * keep), static_cast<float>(color.greenF() * keep),
                          static_cast<float>(color.blueF() * keep),
                          static_cast<float>(color.alphaF() + (1.0 - color.alphaF()) * fraction));
}

QColor withOpacity(const QColor& color, double opacity) {
  QColor result = color;
  // This replaces the alpha of the colour and does not multiply it, so a colour that is already
  // translucent loses its old value.
  result.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
  return result;
}

QColor lerpColor(const QColor& from, const QColor& to, double t) {
  // Clamping keeps the channels between the two ends when t overshoots; at t = 0.25, a channel
  // going from 0.2 to 0.6 gives 0.3.
  t = std::clamp(t, 0.0, 1.0);
  auto mix = [t](float a, float b) { return static_cast<float>(a + (b - a) * t); };
  return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()),
                          mix(from.blueF(), to.blueF()), mix(from.alphaF(), to.alphaF()));
}

QColor highlightFill(const MTokens& tokens, bool selected, bool pressed, bool hovered,
                     std::optional<QColor> rest) {
  // Selection outranks pressed, and pressed outranks hovered, so a selected item looks the same
  // while the pointer is on it.
  if (selected) return tokens.selection();
  if (pressed) return tokens.pressed();
  if (hovered) return tokens.hover();
  // The default is the hover colour at zero opacity, not plain transparent black, so a fade to
  // hover changes only the alpha and does not darken on the way.
  return rest.value_or(withOpacity(tokens.hover(), 0));
}

namespace tokens {
std::chrono::milliseconds mMotion(const QWidget* place, int ms) {
  return appearanceAt(place).reducedMotion ? std::chrono::milliseconds(0) : std::chrono::milliseconds(ms);
}
std::chrono::milliseconds frameMotion(const QWidget* place) { return mMotion(place, kFrameMotionMs); }
}  // namespace tokens

QPalette MTokens::qtPalette() const {
  QPalette palette;
  const auto both = [&palette](QPalette::ColorRole role, const QColor& color) {
    palette.setColor(QPalette::All, role, color);
  };
  both(QPalette::Window, canvas());
  both(QPalette::WindowText, text());
  both(QPalette::Base, field());
  both(QPalette::AlternateBase, surface());
  both(QPalette::Text, text());
  both(QPalette::Button, surface());
  both(QPalette::ButtonText, text());
  both(QPalette::BrightText, onAccent());
  both(QPalette::ToolTipBase, surface());
  both(QPalette::ToolTipText, text());
  both(QPalette::PlaceholderText, muted());
  both(QPalette::Highlight, accent());
  both(QPalette::HighlightedText, onAccent());
  both(QPalette::Link, accent());
  both(QPalette::Mid, line());
  both(QPalette::Dark, fieldLine());
  both(QPalette::Light, surface());
  both(QPalette::Midlight, hover());
  both(QPalette::Shadow, QColor(0, 0, 0, palette_.dark ? 140 : 46));
  // This has to follow the calls above, because they write all colour groups and would overwrite
  // the disabled colours.
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setColor(QPalette::Disabled, role, muted());
  return palette;
}

}  // namespace qavro::ui
