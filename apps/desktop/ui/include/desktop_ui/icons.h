#pragma once

// The kit's icons: glyphs of the bundled Material Icons fonts (outlined and
// rounded styles, Apache 2.0, see fonts/LICENSE), looked up by name in a table
// generated from the fonts' codepoints list.

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <optional>
#include <string_view>

#include "desktop_ui/unpacked_font.h"

class QPainter;

namespace qavro::ui {

enum class IconStyle { outlined, rounded };

// An icon of the kit: a glyph name and a style. An empty name is no icon.
struct MIcon {
  QString name;
  IconStyle style = IconStyle::outlined;
  bool isNull() const { return name.isEmpty(); }
  static MIcon outlined(const QString& name) { return {name, IconStyle::outlined}; }
  static MIcon rounded(const QString& name) { return {name, IconStyle::rounded}; }
};

namespace icons {
// The codepoint of the glyph called `name`, or nothing for an unknown name.
std::optional<char32_t> codepoint(std::string_view name);
// Number of names in the table, and the name at `index` (names sorted by
// character codes).
std::size_t count();
std::string_view nameAt(std::size_t index);
// Whether the font of `style` draws a glyph for `name`.
bool hasGlyph(IconStyle style, std::string_view name);
// Registers both icon fonts with the application (once; later calls are
// free). Returns false when a font could not be loaded. The fonts ship
// packed (WOFF2); the build unpacks them (`unpackedFont`) into uncompressed
// resources (":/qavro/fonts/material-icons-outlined.ttf" and
// ":/qavro/fonts/material-icons-round.ttf"), which are registered from the
// program's own bytes without a copy, so that neither the start nor the
// engines that draw with them unpack anything.
bool ensureLoaded();
// The icon font of `style` at `pixelSize`.
QFont font(IconStyle style, int pixelSize);
// Paints `icon` centred in `box` at `pixelSize` in `color`. Unknown names
// paint nothing.
void paint(QPainter& painter, const QRectF& box, const MIcon& icon, int pixelSize, const QColor& color);
}  // namespace icons

}  // namespace qavro::ui
