#pragma once

// Text that arrives from outside formats (web pages, imported HTML and
// Markdown files): decoding their bytes, their white space and their
// percent escapes. One home for the readers of every such format.
//
// White space here is the class `\s` of ECMAScript regular expressions:
// tab, line feed, vertical tab, form feed, carriage return, space, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and
// U+FEFF. Unlike the editor's set (white_space.h) it does not hold U+0085.
//
// Texts are UTF-8. Nothing here fails.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vardle::text {

constexpr bool isEcmaSpace(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Lenient UTF-8: well-formed sequences are kept, every maximal ill-formed
// part (a stray continuation byte, a truncated sequence, an overlong form,
// an encoded surrogate, a value above U+10FFFF) becomes one U+FFFD, as the
// WHATWG decoder does. The result is always well-formed UTF-8.
std::string decodeUtf8Lenient(std::string_view bytes);

// ISO-8859-1: every byte is the character of the same code (80 to 9F give
// the C1 controls).
std::string decodeLatin1(std::string_view bytes);

// Bytes of the ECMAScript white-space character that starts `text`, or 0.
std::size_t leadingEcmaSpace(std::string_view text) noexcept;
// Bytes of the ECMAScript white-space character that ends `text`, or 0.
std::size_t trailingEcmaSpace(std::string_view text) noexcept;

// Every run of white space replaced with one space.
std::string collapseEcmaSpace(std::string_view text);
// The text without white space at either end (a view into `text`).
std::string_view trimEcmaSpace(std::string_view text) noexcept;
// Runs collapsed to one space, then trimmed at both ends.
std::string cleanEcmaSpace(std::string_view text);

// The text with A-Z lowered to a-z, all else as it is: names of outside
// formats (tags, attributes, charsets, roles) compare this way.
std::string asciiLowerCase(std::string_view text);

// The value of a hexadecimal digit (0-9, a-f, A-F), or -1.
constexpr int hexDigitValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding to bytes: "%XX" escapes become their bytes, every other
// byte stays as it is. None when an escape is malformed.
std::optional<std::string> percentDecodeBytes(std::string_view text);

// Percent-decoding as UTF-8: "%XX" escapes become their bytes; a plus sign
// stays a plus sign. None when an escape is malformed, a character is not
// ASCII, or the decoded bytes are not well-formed UTF-8.
std::optional<std::string> percentDecodeUtf8(std::string_view text);

}  // namespace vardle::text
