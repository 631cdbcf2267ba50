/*
 * Reads the code point before an offset and asks ICU whether one beyond ASCII is a letter or
 * number.
 */
#include "typing_text.h"

#include <unicode/uchar.h>

namespace qavro::typing::typing_text {

CodePoint codePointBefore(std::u16string_view text, std::size_t at) noexcept {
  if (at == 0 || at > text.size()) return {};
  const char16_t last = text[at - 1];
  // Testing at >= 2 first keeps text[at - 2] inside the text.
  if (vardle::utf16::isLowSurrogate(last) && at >= 2 && vardle::utf16::isHighSurrogate(text[at - 2]))
    return codePointAt(text, at - 2);
  return {last, 1};
}

bool isLetterOrNumberBeyondAscii(char32_t codePoint) noexcept {
  if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return false;
  return (U_GET_GC_MASK(UChar32(codePoint)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

}  // namespace qavro::typing::typing_text
