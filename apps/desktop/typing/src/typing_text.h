#pragma once

// Code points of UTF-16 text and the character classes the engines test.
// Lone surrogates are code points of their own and belong to no class. The
// tests of every unit of a text are inline, with ASCII decided on the spot.

#include <array>
#include <cstddef>
#include <string_view>

#include "vardle_domain/utf16.h"

namespace qavro::typing::typing_text {

struct CodePoint {
  char32_t value = 0;
  std::size_t units = 0;  // 1 or 2; 0 past the end
};

// The code point that begins at `at` (units 0 when `at` is at or past the end).
inline CodePoint codePointAt(std::u16string_view text, std::size_t at) noexcept {
  if (at >= text.size()) return {};
  const char16_t first = text[at];
  if (first < 0xD800) return {first, 1};
  if (vardle::utf16::isHighSurrogate(first) && at + 1 < text.size() &&
      vardle::utf16::isLowSurrogate(text[at + 1]))
    return {0x10000 + ((char32_t(first) - 0xD800) << 10) + (char32_t(text[at + 1]) - 0xDC00), 2};
  return {first, 1};
}

// The code point that ends at `at` (units 0 when `at` is 0).
CodePoint codePointBefore(std::u16string_view text, std::size_t at) noexcept;

// Beyond ASCII: a Unicode letter or number.
bool isLetterOrNumberBeyondAscii(char32_t codePoint) noexcept;

// The ASCII letters and digits.
inline constexpr auto kAsciiLetterOrNumber = [] {
  std::array<bool, 0x80> table{};
  for (char32_t c = 0; c < 0x80; ++c)
    table[c] = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
  return table;
}();

// A Unicode letter or number (general categories L and N).
inline bool isLetterOrNumber(char32_t codePoint) noexcept {
  if (codePoint < 0x80) return kAsciiLetterOrNumber[codePoint];
  return isLetterOrNumberBeyondAscii(codePoint);
}

// The end of the run of letters and numbers that begins at `at`.
inline std::size_t wordEndFrom(std::u16string_view text, std::size_t at) noexcept {
  while (at < text.size()) {
    const char16_t unit = text[at];
    if (unit < 0x80) {
      if (!kAsciiLetterOrNumber[unit]) break;
      ++at;
      continue;
    }
    const CodePoint point = codePointAt(text, at);
    if (!isLetterOrNumberBeyondAscii(point.value)) break;
    at += point.units;
  }
  return at;
}

}  // namespace qavro::typing::typing_text
