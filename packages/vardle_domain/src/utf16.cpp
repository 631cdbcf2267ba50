#include "vardle_domain/utf16.h"

#include <algorithm>
#include <utility>

namespace vardle::utf16 {
namespace {

// Length in bytes of the sequence that starts with `lead` (1 for stray
// continuation bytes, so that walking never stalls).
inline std::size_t sequenceLength(unsigned char lead) noexcept {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

inline std::uint32_t decodeAt(std::string_view text, std::size_t at, std::size_t length) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  switch (length) {
    case 1:
      return byte(0);
    case 2:
      return ((byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
    case 3:
      return ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
    default:
      return ((byte(0) & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) |
             (byte(3) & 0x3Fu);
  }
}

// The first UTF-16 code unit of a code point, which decides the order.
inline std::uint32_t firstUnit(std::uint32_t codePoint) noexcept {
  return codePoint >= 0x10000 ? 0xD800u + ((codePoint - 0x10000u) >> 10) : codePoint;
}

inline std::uint32_t secondUnit(std::uint32_t codePoint) noexcept {
  return 0xDC00u + ((codePoint - 0x10000u) & 0x3FFu);
}

}  // namespace

std::size_t length(std::string_view utf8) noexcept {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      ++units;
      ++i;
      continue;
    }
    const std::size_t len = sequenceLength(lead);
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

namespace {

// The UTF-16 code units of a text one after another, read as `fromUtf8`
// reads it: each sequence as long as its lead byte says (cut by the end of
// the text), whatever bytes it holds.
class UnitWalk {
 public:
  UnitWalk(std::string_view text, std::size_t at) noexcept : text_(text), at_(at) {}
  // The next unit, or none (-1) at the end.
  std::int32_t next() noexcept {
    if (low_ != 0) return std::exchange(low_, 0);
    if (at_ >= text_.size()) return -1;
    const std::size_t len =
        std::min(sequenceLength(static_cast<unsigned char>(text_[at_])), text_.size() - at_);
    const std::uint32_t cp = decodeAt(text_, at_, len);
    at_ += len;
    if (cp < 0x10000) return static_cast<std::int32_t>(cp);
    low_ = static_cast<std::int32_t>(secondUnit(cp));
    return static_cast<std::int32_t>(firstUnit(cp));
  }

 private:
  std::string_view text_;
  std::size_t at_;
  std::int32_t low_ = 0;
};

// Where the code point that holds byte `i` of `text` starts, reading from
// the beginning as `fromUtf8` does.
std::size_t codePointStart(std::string_view text, std::size_t i) noexcept {
  std::size_t at = 0;
  for (;;) {
    const std::size_t len = std::min(sequenceLength(static_cast<unsigned char>(text[at])), text.size() - at);
    if (at + len > i) return at;
    at += len;
  }
}

// True when no sequence before byte `i` reaches into it, so that a code
// point starts at `i` however the text is read: none of the three bytes
// before it is a lead byte whose sequence would cover it.
bool startsCodePoint(std::string_view text, std::size_t i) noexcept {
  for (std::size_t back = 1; back <= 3 && back <= i; ++back) {
    const auto byte = static_cast<unsigned char>(text[i - back]);
    if (byte >= 0xC0 && sequenceLength(byte) > back) return false;
  }
  return true;
}

}  // namespace

// The order is that of the texts' UTF-16 code units (as `fromUtf8` gives
// them), and between texts of the same units, which only bytes that are not
// UTF-8 give, that of their bytes: one order for any bytes, so that sorting
// texts that are not UTF-8 is sound too.
int compare(std::string_view a, std::string_view b) noexcept {
  const std::size_t common = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < common && a[i] == b[i])
    ++i;
  if (i == common) {
    if (a.size() == b.size()) return 0;
    // A proper prefix comes first, unless it ends inside a sequence that the
    // longer text completes (bytes that are not UTF-8): then their units
    // decide, as below.
    const std::string_view longer = a.size() > b.size() ? a : b;
    if (startsCodePoint(longer, i)) return a.size() < b.size() ? -1 : 1;
  } else {
    // Two ASCII bytes that each start a code point are one unit each: their
    // order is the texts' order. Ids, hashes and most paths differ this way.
    const auto byteA = static_cast<unsigned char>(a[i]);
    const auto byteB = static_cast<unsigned char>(b[i]);
    if (byteA < 0x80 && byteB < 0x80 && startsCodePoint(a, i)) return byteA < byteB ? -1 : 1;
  }
  // The bytes before `i` are equal, so both texts read the same units up to
  // the code point that holds it; from there their units decide, and where
  // those are the same, their bytes.
  const std::size_t start = codePointStart(a.size() > i ? a : b, i);
  UnitWalk walkA(a, start);
  UnitWalk walkB(b, start);
  for (;;) {
    const std::int32_t unitA = walkA.next();
    const std::int32_t unitB = walkB.next();
    if (unitA != unitB) return unitA < unitB ? -1 : 1;
    if (unitA < 0) break;
  }
  if (i == common) return a.size() < b.size() ? -1 : 1;
  return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
}

void appendCodePoint(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::u16string fromUtf8(std::string_view utf8) {
  std::u16string units;
  units.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {
      units.push_back(static_cast<char16_t>(utf8[i++]));
      continue;
    }
    const std::size_t len = std::min(sequenceLength(static_cast<unsigned char>(utf8[i])), utf8.size() - i);
    const std::uint32_t cp = decodeAt(utf8, i, len);
    if (cp >= 0x10000) {
      units.push_back(static_cast<char16_t>(firstUnit(cp)));
      units.push_back(static_cast<char16_t>(secondUnit(cp)));
    } else {
      units.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return units;
}

std::string toUtf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      appendCodePoint(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
      ++i;
    } else {
      appendCodePoint(out, unit);
    }
  }
  return out;
}

bool isWellFormed(std::string_view utf8) noexcept {
  for (std::size_t i = 0; i + 1 < utf8.size(); ++i) {
    if (static_cast<unsigned char>(utf8[i]) == 0xED && static_cast<unsigned char>(utf8[i + 1]) >= 0xA0)
      return false;
  }
  return true;
}

std::size_t byteOffset(std::string_view utf8, std::size_t unitOffset) noexcept {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < utf8.size() && units < unitOffset) {
    const std::size_t len = sequenceLength(static_cast<unsigned char>(utf8[i]));
    const std::size_t width = len == 4 ? 2 : 1;
    if (units + width > unitOffset) break;
    units += width;
    i += len;
  }
  return std::min(i, utf8.size());
}

std::string substring(std::string_view utf8, std::size_t unitBegin, std::size_t unitEnd) {
  if (unitEnd <= unitBegin) return {};
  const std::size_t from = byteOffset(utf8, unitBegin);
  const std::size_t to = byteOffset(utf8, unitEnd);
  // Exact when neither end splits a pair; otherwise cut in UTF-16.
  if (length(utf8.substr(0, from)) == unitBegin &&
      length(utf8.substr(0, to)) == std::min(unitEnd, length(utf8)))
    return std::string(utf8.substr(from, to - from));
  const std::u16string units = fromUtf8(utf8);
  const std::size_t end = std::min(unitEnd, units.size());
  if (unitBegin >= end) return {};
  return toUtf8(std::u16string_view(units).substr(unitBegin, end - unitBegin));
}

std::string_view prefix(std::string_view utf8, std::size_t maxUnits) noexcept {
  return utf8.substr(0, byteOffset(utf8, maxUnits));
}

std::string_view suffix(std::string_view utf8, std::size_t maxUnits) noexcept {
  const std::size_t total = length(utf8);
  if (total <= maxUnits) return utf8;
  // The first unit kept may be the low half of a pair: the pair goes whole.
  std::size_t start = byteOffset(utf8, total - maxUnits);
  if (start < utf8.size() && sequenceLength(static_cast<unsigned char>(utf8[start])) == 4 &&
      length(utf8.substr(start)) > maxUnits)
    start += 4;
  return utf8.substr(start);
}

namespace {
bool isContinuationByte(char byte) noexcept { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }
}  // namespace

std::string_view prefixWithinBytes(std::string_view utf8, std::size_t maxBytes) noexcept {
  if (utf8.size() <= maxBytes) return utf8;
  std::size_t end = maxBytes;
  while (end > 0 && isContinuationByte(utf8[end]))
    --end;
  return utf8.substr(0, end);
}

std::string_view suffixWithinBytes(std::string_view utf8, std::size_t maxBytes) noexcept {
  if (utf8.size() <= maxBytes) return utf8;
  std::size_t start = utf8.size() - maxBytes;
  while (start < utf8.size() && isContinuationByte(utf8[start]))
    ++start;
  return utf8.substr(start);
}

std::string clip(std::string_view utf8, std::size_t maxUnits) {
  if (length(utf8) <= maxUnits) return std::string(utf8);
  std::string out(prefix(utf8, maxUnits == 0 ? 0 : maxUnits - 1));
  out += "\xE2\x80\xA6";  // …
  return out;
}

}  // namespace vardle::utf16
