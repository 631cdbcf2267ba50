/*
 * Cleans up text from outside: it turns raw bytes into well-formed UTF-8, folds and trims white
 * space, and undoes percent escapes. The space functions share one code point reader, which does
 * not check continuation bytes, so they expect UTF-8 that is already well formed, such as the
 * lenient decoder returns. That decoder also serves the strict percent decoder as its validity
 * test.
 */
#include "vardle_domain/outside_text.h"

#include "vardle_domain/utf16.h"

namespace vardle::text {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The code point of the well-formed UTF-8 sequence at `at` and its length in
// bytes; a malformed lead counts as one byte that is no space.
struct OutsideCodePoint {
  char32_t value;
  std::size_t bytes;
};

// `at` must lie inside the text. The lead byte gives the length and the top bits, and every
// further byte adds six bits: E2 80 89 gives 2, then 0x80, then 0x2009.
OutsideCodePoint outsideCodePointAt(std::string_view text, std::size_t at) noexcept {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  char32_t value = lead;
  if (lead >= 0xF0) {
    length = 4;
    value = lead & 0x07u;
  } else if (lead >= 0xE0) {
    length = 3;
    value = lead & 0x0Fu;
  } else if (lead >= 0xC0) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0x80) {
    return {0xFFFD, 1};
  }
  // A sequence cut off by the end of the text counts as one byte, which keeps callers from
  // stepping past the end.
  if (at + length > text.size()) return {0xFFFD, 1};
  for (std::size_t i = 1; i < length; ++i)
    value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3Fu);
  return {value, length};
}

}  // namespace

std::string decodeUtf8Lenient(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      // Runs of ASCII are copied at once.
      std::size_t end = i + 1;
      while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) < 0x80)
        ++end;
      out.append(bytes.substr(i, end - i));
      i = end;
      continue;
    }
    std::size_t needed = 0;
    // The first continuation byte has a narrower range after some leads: E0 and F0 would otherwise
    // admit overlong forms, ED surrogates, and F4 values above U+10FFFF.
    unsigned lower = 0x80;
    unsigned upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
    } else {
      out.append(kReplacementCharacter);
      ++i;
      continue;
    }
    std::size_t seen = 0;
    while (seen < needed) {
      const std::size_t at = i + 1 + seen;
      if (at >= bytes.size()) break;
      const auto next = static_cast<unsigned char>(bytes[at]);
      if (next < lower || next > upper) break;
      lower = 0x80;
      upper = 0xBF;
      ++seen;
    }
    if (seen == needed) {
      out.append(bytes.substr(i, needed + 1));
    } else {
      // The lead and the continuation bytes that fitted are one ill-formed
      // part; the byte that did not fit starts afresh.
      out.append(kReplacementCharacter);
    }
    // Steps over just the lead and the bytes that fitted, so E2 82 41 becomes one replacement
    // character followed by a plain A.
    i += 1 + seen;
  }
  return out;
}

std::string decodeLatin1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (const char byte : bytes)
    utf16::appendCodePoint(out, static_cast<unsigned char>(byte));
  return out;
}

std::size_t leadingEcmaSpace(std::string_view text) noexcept {
  if (text.empty()) return 0;
  const OutsideCodePoint point = outsideCodePointAt(text, 0);
  return isEcmaSpace(point.value) ? point.bytes : 0;
}

std::size_t trailingEcmaSpace(std::string_view text) noexcept {
  if (text.empty()) return 0;
  std::size_t start = text.size() - 1;
  // Walks back over at most three continuation bytes to find the last lead, as a UTF-8 sequence
  // has at most four bytes. The sequence found must then end exactly where the text ends.
  while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
    --start;
  const OutsideCodePoint point = outsideCodePointAt(text, start);
  if (start + point.bytes != text.size()) return 0;
  return isEcmaSpace(point.value) ? point.bytes : 0;
}

// A run of spaces becomes one ASCII space, at either end too; trimming is left to cleanEcmaSpace.
// `inSpace` carries over between ASCII and longer spaces, so a tab followed by U+00A0 gives one
// space.
std::string collapseEcmaSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inSpace = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (isEcmaSpace(byte)) {
        if (!inSpace) out.push_back(' ');
        inSpace = true;
      } else {
        out.push_back(static_cast<char>(byte));
        inSpace = false;
      }
      ++i;
      continue;
    }
    const OutsideCodePoint point = outsideCodePointAt(text, i);
    if (isEcmaSpace(point.value)) {
      if (!inSpace) out.push_back(' ');
      inSpace = true;
    } else {
      out.append(text.substr(i, point.bytes));
      inSpace = false;
    }
    i += point.bytes;
  }
  return out;
}

// The result is a view into the caller's text, so that text must outlive it.
std::string_view trimEcmaSpace(std::string_view text) noexcept {
  while (const std::size_t bytes = leadingEcmaSpace(text))
    text.remove_prefix(bytes);
  while (const std::size_t bytes = trailingEcmaSpace(text))
    text.remove_suffix(bytes);
  return text;
}

std::string cleanEcmaSpace(std::string_view text) {
  const std::string collapsed = collapseEcmaSpace(text);
  return std::string(trimEcmaSpace(collapsed));
}

std::string asciiLowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<std::string> percentDecodeBytes(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes.push_back(text[i]);
      continue;
    }
    // Two characters must follow the sign: "%41" passes, while "%4" is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexDigitValue(text[i + 1]);
    const int low = hexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return bytes;
}

std::optional<std::string> percentDecodeUtf8(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  std::optional<std::string> bytes = percentDecodeBytes(text);
  // Lenient decoding leaves well-formed UTF-8 unchanged and replaces the rest, so a difference
  // means invalid bytes. An escaped U+FFFD passes, because it decodes to itself.
  if (!bytes || decodeUtf8Lenient(*bytes) != *bytes) return std::nullopt;
  return bytes;
}

}  // namespace vardle::text
