/*
 * Strips white space from both ends of UTF-8 text by matching byte patterns, without decoding. The
 * front is cut first, then the back, and both ends use the same set of spaces because the backward
 * test calls the forward one. The result is a view into the caller's bytes.
 */
#include "vardle_domain/text_trim.h"

namespace vardle::text {
namespace {

std::size_t trailingSpace(std::string_view text) noexcept {
  for (std::size_t width = 1; width <= 3 && width <= text.size(); ++width) {
    // The match must fill the whole tail: E3 80 80 fails at widths 1 and 2 and matches at 3.
    if (leadingSpace(text.substr(text.size() - width)) == width) return width;
  }
  return 0;
}

}  // namespace

std::size_t leadingSpace(std::string_view text) noexcept {
  if (text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 == ' ' || (b0 >= 9 && b0 <= 13)) return 1;
  if (text.size() >= 2 && b0 == 0xC2) {
    const auto b1 = static_cast<unsigned char>(text[1]);
    // U+0085 and U+00A0.
    if (b1 == 0x85 || b1 == 0xA0) return 2;
  }
  if (text.size() >= 3) {
    const auto b1 = static_cast<unsigned char>(text[1]);
    const auto b2 = static_cast<unsigned char>(text[2]);
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
    // U+2000 to U+200A, U+2028, U+2029 and U+202F.
    if (b0 == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
      return 3;
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
    if (b0 == 0xEF && b1 == 0xBB && b2 == 0xBF) return 3;  // U+FEFF
  }
  return 0;
}

std::string_view trimmed(std::string_view text) noexcept {
  while (const std::size_t n = leadingSpace(text))
    text.remove_prefix(n);
  while (const std::size_t n = trailingSpace(text))
    text.remove_suffix(n);
  return text;
}

}  // namespace vardle::text
