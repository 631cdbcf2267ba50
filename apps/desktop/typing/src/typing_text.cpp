#include "typing_text.h"

#include <unicode/uchar.h>

#include "vardle_domain/utf16.h"

namespace qavro::typing::typing_text {

CodePoint codePointAt(std::u16string_view text, std::size_t at) noexcept {
  if (at >= text.size()) return {};
  const char16_t first = text[at];
  if (vardle::utf16::isHighSurrogate(first) && at + 1 < text.size() &&
      vardle::utf16::isLowSurrogate(text[at + 1]))
    return {0x10000 + ((char32_t(first) - 0xD800) << 10) + (char32_t(text[at + 1]) - 0xDC00), 2};
  return {first, 1};
}

CodePoint codePointBefore(std::u16string_view text, std::size_t at) noexcept {
  if (at == 0 || at > text.size()) return {};
  const char16_t last = text[at - 1];
  if (vardle::utf16::isLowSurrogate(last) && at >= 2 && vardle::utf16::isHighSurrogate(text[at - 2]))
    return codePointAt(text, at - 2);
  return {last, 1};
}

bool isLetterOrNumber(char32_t codePoint) noexcept {
  if (codePoint < 0x80)
    return (codePoint >= u'a' && codePoint <= u'z') || (codePoint >= u'A' && codePoint <= u'Z') ||
           (codePoint >= u'0' && codePoint <= u'9');
  if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return false;
  return (U_GET_GC_MASK(UChar32(codePoint)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

}  // namespace qavro::typing::typing_text
