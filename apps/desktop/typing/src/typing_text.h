#pragma once

// Code points of UTF-16 text and the character classes the engines test.
// Lone surrogates are code points of their own and belong to no class.

#include <cstddef>
#include <string_view>

namespace qavro::typing::typing_text {

struct CodePoint {
  char32_t value = 0;
  std::size_t units = 0;  // 1 or 2; 0 past the end
};

// The code point that begins at `at` (units 0 when `at` is at or past the end).
CodePoint codePointAt(std::u16string_view text, std::size_t at) noexcept;
// The code point that ends at `at` (units 0 when `at` is 0).
CodePoint codePointBefore(std::u16string_view text, std::size_t at) noexcept;

// A Unicode letter or number (general categories L and N).
bool isLetterOrNumber(char32_t codePoint) noexcept;

}  // namespace qavro::typing::typing_text
