#pragma once

// Unpacking of the kit's shipped fonts: the OpenType font inside a WOFF2
// font, as FreeType reconstructs it. The build unpacks the icon fonts with
// this (the program `qavro_unpack_font`), so that the running program
// registers plain OpenType and decompresses nothing at start.

#include <QByteArray>

namespace qavro::ui::icons {
// The OpenType font that the WOFF2 font `packed` holds, as FreeType reads it;
// empty when FreeType cannot read `packed`. Any thread; no side effects.
QByteArray unpackedFont(const QByteArray& packed);
}  // namespace qavro::ui::icons
