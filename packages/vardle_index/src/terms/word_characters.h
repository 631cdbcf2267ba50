#pragma once

// The character classes of term recognition: which code points start a word
// (letters and digits, categories L and N) and which continue one (letters,
// digits, combining marks of category M, and the underscore).
//
// ASCII is answered by comparisons. Other code points are answered by their
// Unicode general category, remembered per code point in flat tables that
// belong to the calling thread, only grow and live as long as the thread;
// threads share nothing.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include "vardle_domain/utf16.h"

namespace vardle::term_text {

namespace word_characters_detail {
// Bit 0: classified; bit 1: starts a word; bit 2: continues a word.
std::uint8_t classifyBeyondAscii(char32_t codePoint);
}  // namespace word_characters_detail

inline bool isAsciiAlphanumeric(char32_t c) noexcept {
  return (c >= u'0' && c <= u'9') || ((c | 0x20u) >= u'a' && (c | 0x20u) <= u'z');
}

inline bool startsWord(char32_t codePoint) {
  if (codePoint < 0x80) return isAsciiAlphanumeric(codePoint);
  return (word_characters_detail::classifyBeyondAscii(codePoint) & 2u) != 0;
}

inline bool continuesWord(char32_t codePoint) {
  if (codePoint < 0x80) return codePoint == u'_' || isAsciiAlphanumeric(codePoint);
  return (word_characters_detail::classifyBeyondAscii(codePoint) & 4u) != 0;
}

using utf16::isHighSurrogate;
using utf16::isLowSurrogate;

// The code point that starts at `at` (< text.size()): a high surrogate
// followed by a low one is one supplementary code point of two units; a lone
// surrogate stands for itself.
struct CodePointAt {
  char32_t value;
  std::size_t units;
};

inline CodePointAt codePointAt(std::u16string_view text, std::size_t at) noexcept {
  const char16_t unit = text[at];
  if (isHighSurrogate(unit) && at + 1 < text.size() && isLowSurrogate(text[at + 1])) {
    const char32_t value = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[at + 1]) - 0xDC00);
    return {value, 2};
  }
  return {unit, 1};
}

// The code point that ends at `end` (> 0): the pair when a low surrogate
// there is preceded by a high one, else the single unit.
inline char32_t codePointBefore(std::u16string_view text, std::size_t end) noexcept {
  const char16_t unit = text[end - 1];
  if (isLowSurrogate(unit) && end >= 2 && isHighSurrogate(text[end - 2]))
    return 0x10000 + ((char32_t(text[end - 2]) - 0xD800) << 10) + (char32_t(unit) - 0xDC00);
  return unit;
}

// The next word at or after `from`: true and its span in [start, end), or
// false when none is left. ASCII units take a short path.
inline bool nextWord(std::u16string_view text, std::size_t from, std::size_t& start, std::size_t& end) {
  const std::size_t n = text.size();
  std::size_t at = from;
  while (at < n) {
    const char16_t unit = text[at];
    if (unit < 0x80) {
      if (isAsciiAlphanumeric(unit)) break;
      ++at;
      continue;
    }
    const CodePointAt first = codePointAt(text, at);
    if (startsWord(first.value)) break;
    at += first.units;
  }
  if (at >= n) return false;
  start = at;
  at += codePointAt(text, at).units;
  while (at < n) {
    const char16_t unit = text[at];
    if (unit < 0x80) {
      if (unit != u'_' && !isAsciiAlphanumeric(unit)) break;
      ++at;
      continue;
    }
    const CodePointAt further = codePointAt(text, at);
    if (!continuesWord(further.value)) break;
    at += further.units;
  }
  end = at;
  return true;
}

// True when `at` lies between the two halves of a surrogate pair.
inline bool splitsPair(std::u16string_view text, std::size_t at) noexcept {
  return at > 0 && at < text.size() && isHighSurrogate(text[at - 1]) && isLowSurrogate(text[at]);
}

}  // namespace vardle::term_text
