#pragma once

// White space as the text rules of the editor and of the search index see
// it: the Unicode space separators, the line and paragraph separators, the
// ASCII controls tab to carriage return, next line and the byte order mark.

namespace vardle::text {

constexpr bool isWhiteSpace(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

}  // namespace vardle::text
