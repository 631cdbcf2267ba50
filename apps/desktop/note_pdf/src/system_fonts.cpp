/*
 * Finds font files through fontconfig and answers questions about font bytes through FreeType. The
 * locator walks a fixed list of families, asks matchedFile for each and keeps the hits in list
 * order; it returns paths, and loading the bytes is left to the caller. fontMissesAny and
 * fontFamilyName then parse such bytes. The fontconfig calls share one process-wide lock, while
 * the FreeType side keeps no state between calls.
 */
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "note_pdf/note_pdf.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/text_case.h"

namespace qavro::note_pdf {
namespace {

// The families drawn to the metrics of the design's faces.
const std::vector<std::string>& sansFamilies() {
  // The order is the preference: facePaths keeps it, so its first path belongs to the first family
  // found.
  static const std::vector<std::string> families{"Liberation Sans", "Arimo", "Arial"};
  return families;
}
const std::vector<std::string>& monoFamilies() {
  static const std::vector<std::string> families{"Liberation Mono", "Cousine", "Courier New"};
  return families;
}
// Faces wide in coverage, tried in this order for what the regular one misses.
const std::vector<std::string>& fallbackFamilies() {
  static const std::vector<std::string> families{
      "DejaVu Sans",      "Noto Sans",         "Noto Sans CJK SC",   "Noto Sans Arabic",
      "Noto Sans Hebrew", "Noto Sans Symbols", "Noto Sans Symbols2", "Noto Sans Math"};
  return families;
}

// Returns a copy, because the text fontconfig hands out belongs to the pattern and is gone once
// matchedFile destroys it. A missing property gives an empty string.
std::string patternText(FcPattern* pattern, const char* object) {
  FcChar8* value = nullptr;
  if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || value == nullptr) return {};
  return reinterpret_cast<const char*>(value);
}

// The lookup leaves `value` alone when the property is missing, so `otherwise` comes back.
int patternInt(FcPattern* pattern, const char* object, int otherwise) {
  int value = otherwise;
  FcPatternGetInteger(pattern, object, 0, &value);
  return value;
}

// fontconfig's configuration is one per process; its calls are serialised here.
std::mutex& fontconfigLock() {
  static std::mutex lock;
  return lock;
}

// The file of `family` in the wanted weight and slant when the system has
// that very family (fontconfig answers its nearest face for any name).
std::string matchedFile(const std::string& family, bool bold, bool italic) {
  // Held until the return, which also covers the reads through patternText and patternInt. The
  // mutex is not recursive, so a caller must not hold it already.
  const std::lock_guard guard(fontconfigLock());
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  // Both substitutions have to run before FcFontMatch, which expects a pattern completed by the
  // configuration's rules and the defaults.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  // The match is a pattern of its own, so the request can go now; the match is destroyed below,
  // after its file name is copied.
  FcPatternDestroy(pattern);
  if (match == nullptr) return {};
  std::string file;
  // If "Arial" is answered with "Liberation Sans", the names differ and the result stays empty, so
  // a substitute is not listed under a second family.
  const bool sameFamily =
      vardle::text::lowerCase(patternText(match, FC_FAMILY)) == vardle::text::lowerCase(family);
  // Demibold and heavier count as bold. A bold request answered with a regular face gives false ==
  // true and is refused, as is a regular request answered with a bold one.
  const bool boldMatch = (patternInt(match, FC_WEIGHT, FC_WEIGHT_REGULAR) >= FC_WEIGHT_DEMIBOLD) == bold;
  // Whatever is not roman counts as italic, so an oblique face satisfies an italic request.
  const bool italicMatch = (patternInt(match, FC_SLANT, FC_SLANT_ROMAN) != FC_SLANT_ROMAN) == italic;
  if (sameFamily && boldMatch && italicMatch) file = patternText(match, FC_FILE);
  FcPatternDestroy(match);
  return file;
}

class FontconfigLocator final : public FontLocator {
 public:
  FontconfigLocator() {
    const std::lock_guard guard(fontconfigLock());
    FcInit();
  }

  // The face is split into three flags: boldItalic searches the sans families with bold and italic
  // set, monoBold the mono families with bold alone. The result is empty when no family of the
  // list has the style.
  std::vector<std::string> facePaths(FontFace face) override {
    const bool mono = face == FontFace::mono || face == FontFace::monoBold;
    const bool bold = face == FontFace::bold || face == FontFace::boldItalic || face == FontFace::monoBold;
    const bool italic = face == FontFace::italic || face == FontFace::boldItalic;
    std::vector<std::string> paths;
    for (const std::string& family : mono ? monoFamilies() : sansFamilies())
      if (std::string file = matchedFile(family, bold, italic); !file.empty())
        paths.push_back(std::move(file));
    return paths;
  }

  std::vector<std::string> fallbackPaths() override {
    std::vector<std::string> paths;
    for (const std::string& family : fallbackFamilies())
      if (std::string file = matchedFile(family, false, false); !file.empty())
        paths.push_back(std::move(file));
    return paths;
  }
};

// One FreeType library per call: faces are parsed rarely, and a library
// shared between threads would need a lock of its own.
class FreeTypeFace {
 public:
  // FreeType reads the font from the caller's memory without copying it, so `bytes` must outlive
  // this object.
  explicit FreeTypeFace(std::string_view bytes) {
    if (FT_Init_FreeType(&library_) != 0) throw vardle::FormatError(kUnreadableFont);
    if (FT_New_Memory_Face(library_, reinterpret_cast<const FT_Byte*>(bytes.data()),
                           static_cast<FT_Long>(bytes.size()), 0, &face_) != 0) {
      // The destructor does not run for a constructor that throws, so the library is released by
      // hand here.
      FT_Done_FreeType(library_);
      throw vardle::FormatError(kUnreadableFont);
    }
    FT_Select_Charmap(face_, FT_ENCODING_UNICODE);
  }
  ~FreeTypeFace() {
    // The face goes first: closing the library also frees the faces still open in it, and `face_`
    // would then dangle.
    FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }
  // A copy would release the same two handles a second time.
  FreeTypeFace(const FreeTypeFace&) = delete;
  FreeTypeFace& operator=(const FreeTypeFace&) = delete;

  // Glyph index 0 is FreeType's answer for a character the font does not map.
  bool has(char32_t point) const { return FT_Get_Char_Index(face_, point) != 0; }
  std::string family() const { return face_->family_name != nullptr ? face_->family_name : ""; }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

}  // namespace

std::shared_ptr<FontLocator> systemFontLocator() { return std::make_shared<FontconfigLocator>(); }

// Code points below 33, the space and the control characters, are not looked up. The font is
// parsed before the loop, so unreadable bytes throw even when `wanted` is empty.
bool fontMissesAny(std::string_view font, const CodePoints& wanted) {
  const FreeTypeFace face(font);
  for (const char32_t point : wanted)
    if (point >= 33 && !face.has(point)) return true;
  return false;
}

// The temporary lives until the end of the statement, so the name is copied before the face is
// closed.
std::string fontFamilyName(std::string_view font) { return FreeTypeFace(font).family(); }

}  // namespace qavro::note_pdf
