#pragma once

// The colours of the graph canvases, derived from the kit's tokens: one per
// node kind and tone, the background, grid, text and focus colours. An
// immutable value; two sets compare equal when their appearance flags and
// their accent and focus colours agree (everything else follows from those).
// Any thread.

#include <QColor>
#include <array>
#include <cstddef>

#include "desktop_ui/tokens.h"

namespace qavro::graphview {

// Node kinds of the workspace graph.
namespace node_kind {
inline constexpr int document = 0, person = 1, project = 2, topic = 3, term = 4, group = 5, more = 6,
                     site = 7;
}

struct GraphColors {
  bool dark = false;
  bool highContrast = false;
  QColor backgroundColor;
  QColor gridColor;
  QColor textColor;
  QColor mutedColor;
  QColor focusColor;
  QColor accentColor;
  QColor personColor;
  QColor termColor;
  QColor siteColor;
  std::array<QColor, 12> palette;

  static GraphColors of(const ui::MTokens& tokens);
  // The colours of the kit's tokens for an appearance (the theme of its
  // brightness).
  static GraphColors forAppearance(bool dark, bool highContrast);

  QColor nodeColor(int kind, int tone) const;
  // The palette entry of `tone` mod 12 (non-negative remainder).
  const QColor& tone(int tone) const;
  std::size_t hashCode() const;

  friend bool operator==(const GraphColors& a, const GraphColors& b) {
    return a.dark == b.dark && a.highContrast == b.highContrast && a.accentColor == b.accentColor &&
           a.focusColor == b.focusColor;
  }
};

// Colour arithmetic of the canvases.
QColor atAlpha(const QColor& color, double alpha);
// Source-over compositing of `top` onto `bottom`.
QColor over(const QColor& top, const QColor& bottom);
// Linear interpolation of every channel; t = 0 gives `from`.
QColor mix(const QColor& from, const QColor& to, double t);

}  // namespace qavro::graphview
