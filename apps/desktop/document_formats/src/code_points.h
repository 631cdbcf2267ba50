#pragma once

// Texts as code points for the import readers: their patterns look at one
// character at a time (white space, word characters, line terminators as
// ECMAScript expressions see them), which is simplest over UTF-32.

#include <cstddef>
#include <string>
#include <string_view>

#include "vardle_domain/outside_text.h"

namespace qavro::note_text {

// Well-formed UTF-8 (as the lenient decoder gives it) to code points;
// an ill-formed byte becomes U+FFFD.
std::u32string toCodePoints(std::string_view utf8);
std::string toUtf8(std::u32string_view text);
// UTF-16 code units of the text.
std::size_t unitLength(std::u32string_view text) noexcept;
// The longest start of at most `maxUnits` UTF-16 code units (never half a pair).
std::u32string_view unitPrefix(std::u32string_view text, std::size_t maxUnits) noexcept;

// `\s` of ECMAScript expressions.
constexpr bool isSpace(char32_t c) noexcept { return vardle::text::isEcmaSpace(c); }
// `\w` of ECMAScript expressions without the unicode flag.
constexpr bool isWord(char32_t c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
constexpr bool isDigit(char32_t c) noexcept { return c >= '0' && c <= '9'; }
// What `.` does not match.
constexpr bool isLineTerminator(char32_t c) noexcept {
  return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029;
}
// The set of common string trimming (ECMAScript's plus U+0085).
constexpr bool isTrimSpace(char32_t c) noexcept { return isSpace(c) || c == 0x85; }

std::u32string_view trimmed(std::u32string_view text) noexcept;
std::u32string_view leftTrimmed(std::u32string_view text) noexcept;
// Every run of `\s` replaced by one space; and then trimmed of `\s`.
std::u32string collapsed(std::u32string_view text);
std::u32string cleaned(std::u32string_view text);

}  // namespace qavro::note_text
