/*
 * Builds the colour set of the graph from the theme tokens and offers the colour arithmetic around
 * it. GraphColors::of takes text, muted, focus and accent colours from the tokens, while
 * background, person, term, site and tone colours come from constants here that depend only on the
 * dark flag. nodeColor then picks from the finished set by kind, falling back to tone.
 */
#include "desktop_graph_views/graph_colors.h"

#include <algorithm>
#include <functional>

namespace qavro::graphview {
namespace {

constexpr std::array<QRgb, 12> kToneRgb = {0x5B7FFF, 0x2E9D6A, 0xC98A00, 0xD04343, 0x8A5CF5, 0x875BA5,
                                           0xD2569B, 0x4B5BD6, 0x7D9A2F, 0x8C4D62, 0x5D7590, 0xA2683F};

// In dark mode each channel goes 18 % of its remaining way to 1: 0.5 becomes 0.59, and 1 stays 1.
QColor towardWhite(QRgb rgb, bool dark) {
  QColor color = QColor::fromRgb(rgb);
  if (!dark) return color;
  const auto lift = [](float c) { return c + (1 - c) * 0.18f; };
  return QColor::fromRgbF(lift(color.redF()), lift(color.greenF()), lift(color.blueF()), 1);
}

}  // namespace

// Replaces the alpha the colour had rather than multiplying it.
QColor atAlpha(const QColor& color, double alpha) {
  QColor result = color.toRgb();
  result.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
  return result;
}

// Source-over on colours that are not premultiplied, hence the division by the resulting alpha:
// white at 0.5 over opaque black gives 0.5 grey at alpha 1. Two fully transparent colours return
// early, which avoids 0 / 0.
QColor over(const QColor& top, const QColor& bottom) {
  const float ta = top.alphaF(), ba = bottom.alphaF();
  const float a = ta + ba * (1 - ta);
  if (a <= 0) return QColor::fromRgbF(0, 0, 0, 0);
  const auto channel = [&](float t, float b) { return (t * ta + b * ba * (1 - ta)) / a; };
  return QColor::fromRgbF(channel(top.redF(), bottom.redF()), channel(top.greenF(), bottom.greenF()),
                          channel(top.blueF(), bottom.blueF()), a);
}

// Alpha is interpolated like the other channels. t is not clamped, so callers keep it within 0..1.
QColor mix(const QColor& from, const QColor& to, double t) {
  const auto lerp = [t](float a, float b) { return float(a + (b - a) * t); };
  return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                          lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}

GraphColors GraphColors::of(const ui::MTokens& tokens) {
  GraphColors colors;
  colors.dark = tokens.palette().dark;
  colors.highContrast = tokens.palette().highContrast;
  colors.backgroundColor = colors.dark ? QColor(0x15, 0x18, 0x21) : QColor(0xFA, 0xFB, 0xFE);
  colors.gridColor = atAlpha(tokens.text(), colors.dark ? 0.07 : 0.06);
  colors.textColor = tokens.text();
  colors.mutedColor = tokens.muted();
  colors.focusColor = tokens.focus();
  colors.accentColor = tokens.accent();
  colors.personColor = towardWhite(0xD9762B, colors.dark);
  colors.termColor = towardWhite(0x11938F, colors.dark);
  colors.siteColor = towardWhite(0x2F8FE0, colors.dark);
  for (std::size_t i = 0; i < kToneRgb.size(); ++i)
    colors.palette[i] = towardWhite(kToneRgb[i], colors.dark);
  return colors;
}

GraphColors GraphColors::forAppearance(bool dark, bool highContrast) {
  return of(ui::MTokens(ui::AppPalette{dark, highContrast}, ui::ThemeColors::forBrightness(dark)));
}

const QColor& GraphColors::tone(int value) const {
  const int n = int(palette.size());
  // The second modulo brings negative values into range: with 12 tones, -1 gives 11 and 13 gives
  // 1.
  return palette[std::size_t(((value % n) + n) % n)];
}

QColor GraphColors::nodeColor(int kind, int toneIndex) const {
  switch (kind) {
    case node_kind::person:
      return personColor;
    case node_kind::term:
      return termColor;
    case node_kind::more:
      return mutedColor;
    case node_kind::site:
      return siteColor;
    default:
      return tone(toneIndex);
  }
}

// Hashes only the two flags, accent and focus; sets that differ elsewhere share a hash, so
// equality must decide.
std::size_t GraphColors::hashCode() const {
  std::size_t hash = std::hash<bool>()(dark) * 31 + std::hash<bool>()(highContrast);
  hash = hash * 31 + std::hash<unsigned>()(accentColor.rgba());
  return hash * 31 + std::hash<unsigned>()(focusColor.rgba());
}

}  // namespace qavro::graphview
