#include <cstdint>

#include "document_formats/docx_writer.h"

namespace qavro::document_formats {
namespace {

// Whether XML 1.0 allows the code point in text (tab, line feed, carriage
// return, U+0020..U+D7FF, U+E000..U+FFFD, U+10000..U+10FFFF).
bool xmlAllows(std::uint32_t c) noexcept {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Bytes of the well-formed UTF-8 sequence at `at` and its code point; 0
// bytes for anything else (a stray or cut byte, an overlong form). Lone
// surrogates in their three-byte form decode and are then refused.
std::size_t decodeXmlCharacter(std::string_view text, std::size_t at, std::uint32_t& c) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  if (lead < 0x80) {
    c = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07u;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(k) & 0x3Fu);
  }
  const std::uint32_t smallest = length == 2 ? 0x80 : (length == 3 ? 0x800 : 0x10000);
  return c < smallest ? 0 : length;
}

}  // namespace

std::string _xml(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size();) {
    const char ascii = text[i];
    switch (ascii) {
      case '&':
        out += "&amp;";
        ++i;
        continue;
      case '<':
        out += "&lt;";
        ++i;
        continue;
      case '>':
        out += "&gt;";
        ++i;
        continue;
      case '"':
        out += "&quot;";
        ++i;
        continue;
      default:
        break;
    }
    std::uint32_t c = 0;
    const std::size_t length = decodeXmlCharacter(text, i, c);
    if (length == 0) {
      ++i;
      continue;
    }
    if (xmlAllows(c)) out.append(text, i, length);
    i += length;
  }
  return out;
}

}  // namespace qavro::document_formats
