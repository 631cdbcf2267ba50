/*
 * Turns padded base64 text into raw bytes held in a string, four characters at a time, through a
 * lookup table built at compile time. A length that is not a multiple of four, a character outside
 * the alphabet, or '=' anywhere but in the last one or two places gives nullopt, while empty text
 * gives an empty string.
 */
#include "vardle_domain/base64.h"

#include <array>
#include <cstdint>

namespace vardle::base64 {
namespace {

constexpr std::uint8_t kNotInAlphabet = 0xff;

constexpr std::array<std::uint8_t, 256> kBase64Values = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(kNotInAlphabet);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return values;
}();

}  // namespace

std::optional<std::string> decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    const std::size_t sextets = last ? 4 - padding : 4;
    std::uint32_t group = 0;
    // Padding places count as zero bits: "TQ==" has the sextets 19 and 16, which make the group
    // 0x4D0000 and so the single byte 0x4D.
    for (std::size_t i = 0; i < 4; ++i) {
      std::uint32_t value = 0;
      if (i < sextets) {
        value = kBase64Values[static_cast<unsigned char>(text[at + i])];
        if (value == kNotInAlphabet) return std::nullopt;
      }
      group = group << 6 | value;
    }
    // Bits below the last whole byte must be zero, so each text has one
    // reading only.
    if ((padding == 2 && last && (group & 0xffff) != 0) || (padding == 1 && last && (group & 0xff) != 0))
      return std::nullopt;
    bytes.push_back(static_cast<char>(group >> 16));
    if (sextets > 2) bytes.push_back(static_cast<char>(group >> 8 & 0xff));
    if (sextets > 3) bytes.push_back(static_cast<char>(group & 0xff));
  }
  return bytes;
}

}  // namespace vardle::base64
