/*
 * Converts between UTF-8 and code points and offers the length, cutting, trimming and white-space
 * helpers that work on the UTF-32 form. Lengths and limits count UTF-16 code units, so a code
 * point above U+FFFF weighs two. The trimming and prefix helpers return views into their argument,
 * which must outlive the result; the collapsing ones return new strings.
 */
#include "code_points.h"

#include "vardle_domain/utf16.h"

namespace qavro::note_text {

std::u32string toCodePoints(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  const std::size_t n = utf8.size();
  while (i < n) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    int extra = 0;
    char32_t c = 0;
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      c = lead & 0x07;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The last continuation byte would lie past the end, so the sequence is cut off; checked
    // before the loop below reads ahead.
    if (i + extra >= n) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    bool good = true;
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) {
        good = false;
        break;
      }
      c = (c << 6) | (next & 0x3F);
    }
    // Only the lead byte is replaced and reading resumes one byte later, so what follows is kept:
    // E2 82 41 gives U+FFFD, U+FFFD, "A".
    if (!good) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(c);
    i += extra + 1;
  }
  return out;
}

std::string toUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : text)
    vardle::utf16::appendCodePoint(out, c);
  return out;
}

std::size_t unitLength(std::u32string_view text) noexcept {
  std::size_t units = 0;
  for (const char32_t c : text)
    units += c > 0xFFFF ? 2 : 1;
  return units;
}

std::u32string_view unitPrefix(std::u32string_view text, std::size_t maxUnits) noexcept {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    units += text[i] > 0xFFFF ? 2 : 1;
    // Stops before the code point that would pass the limit: "a" and an emoji with a limit of 2
    // give "a".
    if (units > maxUnits) return text.substr(0, i);
  }
  return text;
}

std::u32string_view trimmed(std::u32string_view text) noexcept {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isTrimSpace(text[begin]))
    ++begin;
  while (end > begin && isTrimSpace(text[end - 1]))
    --end;
  return text.substr(begin, end - begin);
}

std::u32string_view leftTrimmed(std::u32string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size() && isTrimSpace(text[begin]))
    ++begin;
  return text.substr(begin);
}

std::u32string collapsed(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  bool inSpace = false;
  for (const char32_t c : text) {
    if (isSpace(c)) {
      if (!inSpace) out.push_back(' ');
      inSpace = true;
    } else {
      out.push_back(c);
      inSpace = false;
    }
  }
  return out;
}

std::u32string cleaned(std::u32string_view text) {
  // After collapsing, only plain spaces are left to trim; unlike `trimmed`, this keeps U+0085 at
  // the ends.
  const std::u32string runs = collapsed(text);
  std::size_t begin = 0;
  std::size_t end = runs.size();
  while (begin < end && runs[begin] == ' ')
    ++begin;
  while (end > begin && runs[end - 1] == ' ')
    --end;
  return runs.substr(begin, end - begin);
}

}  // namespace qavro::note_text
