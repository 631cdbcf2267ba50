/*
 * Opens a packed font from memory with FreeType and copies out the whole font it holds; an empty
 * array stands for any failure.
 */
#include "desktop_ui/unpacked_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

namespace qavro::ui::icons {

QByteArray unpackedFont(const QByteArray& packed) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return {};
  QByteArray font;
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(packed.constData()),
                         static_cast<FT_Long>(packed.size()), 0, &face) == 0) {
    // Tag 0: the whole font, as FreeType reads it.
    FT_ULong length = 0;
    // With no buffer the call only reports the length; the second call fills the resized array,
    // and a different length then discards the result.
    if (FT_Load_Sfnt_Table(face, 0, 0, nullptr, &length) == 0 && length > 0) {
      font.resize(static_cast<qsizetype>(length));
      if (FT_Load_Sfnt_Table(face, 0, 0, reinterpret_cast<FT_Byte*>(font.data()), &length) != 0 ||
          length != static_cast<FT_ULong>(font.size()))
        font.clear();
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return font;
}

}  // namespace qavro::ui::icons
