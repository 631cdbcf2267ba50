#include "vardle_domain/canonical.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "vardle_domain/digest.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/utf16.h"

namespace vardle::canonical {
namespace {

constexpr std::int64_t kMaxSafeInteger = 9007199254740991;  // 2^53 - 1

// Byte classes of string text: 0 copies as it is, 1 needs an escape, 2 is the
// lead byte of U+D000..U+DFFF, where a surrogate in generalised form may hide.
constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> table{};
  for (int i = 0; i < 0x20; ++i)
    table[i] = 1;
  table['"'] = 1;
  table['\\'] = 1;
  table[0xED] = 2;
  return table;
}();

[[noreturn]] void fail(const char* message) { throw FormatError(message); }

void appendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '\b':
      out.append("\\b", 2);
      return;
    case '\t':
      out.append("\\t", 2);
      return;
    case '\n':
      out.append("\\n", 2);
      return;
    case '\f':
      out.append("\\f", 2);
      return;
    case '\r':
      out.append("\\r", 2);
      return;
    case '"':
      out.append("\\\"", 2);
      return;
    case '\\':
      out.append("\\\\", 2);
      return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
      out.append(escape, 6);
    }
  }
}

inline std::uint64_t loadWord(const unsigned char* p) noexcept {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Whether any byte of the word is below 0x20, '"', '\\' or 0xED (may report
// a plain byte next to a special one, never misses one).
inline bool hasSpecialByte(std::uint64_t word) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  const auto hasZero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const std::uint64_t below20 = (word - 0x20 * kOnes) & ~word & kHighs;
  return (below20 | hasZero(word ^ ('"' * kOnes)) | hasZero(word ^ ('\\' * kOnes)) |
          hasZero(word ^ (0xED * kOnes))) != 0;
}

inline bool isContinuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

// The code unit of a three-byte sequence ED xx yy.
inline std::uint32_t unitOf(const unsigned char* p) noexcept {
  return 0xD000u | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
}

// UTF-16 order equals byte order unless the first differing bytes lead a
// character above U+FFFF and one in U+E000..U+FFFF (lead bytes EE and up).
inline bool keyLess(const JsonObject::Member* a, const JsonObject::Member* b) noexcept {
  const std::string& x = a->first;
  const std::string& y = b->first;
  const std::size_t common = std::min(x.size(), y.size());
  std::size_t i = 0;
  while (i < common && x[i] == y[i])
    ++i;
  if (i == common) return x.size() < y.size();
  const auto cx = static_cast<unsigned char>(x[i]);
  const auto cy = static_cast<unsigned char>(y[i]);
  if (cx < 0xEE && cy < 0xEE) return cx < cy;
  return utf16::compare(x, y) < 0;
}

// Large objects (maps of thousands of blocks) are sorted on a copy of each
// key's first eight bytes, so that most comparisons touch no member.
struct KeyedMember {
  std::uint64_t prefix;  // first bytes, big-endian, zero-padded
  const JsonObject::Member* member;
};

inline std::uint64_t keyPrefix(const std::string& key) noexcept {
  unsigned char bytes[8] = {};
  std::memcpy(bytes, key.data(), std::min<std::size_t>(key.size(), 8));
  std::uint64_t prefix = 0;
  for (unsigned char b : bytes)
    prefix = (prefix << 8) | b;
  return prefix;
}

inline bool keyedLess(const KeyedMember& a, const KeyedMember& b) noexcept {
  if (a.prefix != b.prefix) {
    // The first differing byte decides, unless it may lead a character
    // whose UTF-16 order differs from its byte order.
    const int shift = 56 - (std::countl_zero(a.prefix ^ b.prefix) & ~7);
    const auto x = static_cast<unsigned char>(a.prefix >> shift);
    const auto y = static_cast<unsigned char>(b.prefix >> shift);
    if (x < 0xEE && y < 0xEE) return x < y;
  }
  return keyLess(a.member, b.member);
}

void sortMembers(const JsonObject::Member** first, const JsonObject::Member** last) {
  if (last - first > 16) {
    std::vector<KeyedMember> keyed;
    keyed.reserve(static_cast<std::size_t>(last - first));
    for (auto** i = first; i < last; ++i)
      keyed.push_back({keyPrefix((*i)->first), *i});
    std::sort(keyed.begin(), keyed.end(), keyedLess);
    for (const auto& k : keyed)
      *first++ = k.member;
    return;
  }
  // Most objects have a handful of members: a plain insertion sort.
  for (auto** i = first + 1; i < last; ++i) {
    const JsonObject::Member* moving = *i;
    auto** j = i;
    for (; j > first && keyLess(moving, *(j - 1)); --j)
      *j = *(j - 1);
    *j = moving;
  }
}

// The walk over a large tree is bound by memory latency, and most objects
// hold only a few members. Along a sequence of values, each value is
// requested in stages well ahead of its turn: its representation, then what
// that points to (member array, element array, long text), then the
// representations of its children and finally their contents. Each stage
// reads only what an earlier stage has brought in.
constexpr std::size_t kStage = 4;

inline void prefetchRep(const Json& value) noexcept {
  if (const void* rep = value.identity()) __builtin_prefetch(rep);
}

inline void prefetchPayload(const Json& value) noexcept {
  switch (value.kind()) {
    case JsonKind::String:
      __builtin_prefetch(value.asString().data());
      return;
    case JsonKind::Array:
      if (!value.asArray().empty()) __builtin_prefetch(value.asArray().data());
      return;
    case JsonKind::Object:
      if (!value.asObject().empty()) __builtin_prefetch(&*value.asObject().begin());
      return;
    default:
      return;
  }
}

template <typename F>
inline void forEachChild(const Json& value, F&& f) {
  if (value.isObject()) {
    for (const auto& member : value.asObject())
      f(member.second);
  } else if (value.isArray()) {
    for (const auto& item : value.asArray())
      f(item);
  }
}

// Requests made at position `i` of a sequence of `count` values.
template <typename At>
inline void prefetchAhead(std::size_t i, std::size_t count, At&& at) {
  if (i + 4 * kStage < count) prefetchRep(at(i + 4 * kStage));
  if (i + 3 * kStage < count) prefetchPayload(at(i + 3 * kStage));
  if (i + 2 * kStage < count) forEachChild(at(i + 2 * kStage), prefetchRep);
  if (i + kStage < count) forEachChild(at(i + kStage), prefetchPayload);
}

template <typename At>
inline void prefetchStart(std::size_t count, At&& at) noexcept {
  for (std::size_t i = 0; i < count && i < 4 * kStage; ++i)
    prefetchRep(at(i));
  for (std::size_t i = 0; i < count && i < kStage; ++i)
    prefetchPayload(at(i));
}

// Writes into one growing buffer; with a hasher, hands full stretches of the
// buffer to it so that large values never sit in memory as a whole.
class Writer {
 public:
  Writer(std::string& out, const CanonicalMemo* memo, digest::Sha256* hasher) noexcept
      : out_(out), memo_(memo), hasher_(hasher), members_(memberScratch()) {
    members_.clear();  // a failed write may have left entries behind
  }

  void value(const Json& value) {
    switch (value.kind()) {
      case JsonKind::Null:
        out_.append("null", 4);
        return;
      case JsonKind::Bool:
        value.asBool() ? out_.append("true", 4) : out_.append("false", 5);
        return;
      case JsonKind::String:
        appendString(out_, value.asString());
        return;
      case JsonKind::Int:
        appendInteger(out_, value.asInt());
        return;
      case JsonKind::Double:
        appendNumber(out_, value.asDouble());
        return;
      case JsonKind::Array:
        array(value.asArray());
        return;
      case JsonKind::Object:
        if (memo_ != nullptr) {
          const auto found = memo_->find(value.identity());
          if (found != memo_->end()) {
            out_.append(found->second);
            flushIfFull();
            return;
          }
        }
        object(value.asObject(), nullptr);
        return;
    }
    fail("Unsupported JSON number or value");
  }

  // `skipKey`, when given, names a member left out (the record's own hash).
  void object(const JsonObject& object, const std::string_view* skipKey) {
    // The members of every object being written share one stack of
    // pointers; a nested object pushes above its parent's range, so the
    // range is addressed by position, never by iterator.
    const std::size_t base = members_.size();
    bool ordered = true;
    for (const auto& member : object) {
      if (ordered && members_.size() > base && !keyLess(members_.back(), &member)) ordered = false;
      members_.push_back(&member);
    }
    const std::size_t top = members_.size();
    // Most objects we write were read from canonical text and are in order.
    if (!ordered) sortMembers(members_.data() + base, members_.data() + top);
    const auto memberValue = [&](std::size_t i) -> const Json& { return members_[base + i]->second; };
    prefetchStart(top - base, memberValue);

    out_.push_back('{');
    bool first = true;
    for (std::size_t i = base; i < top; ++i) {
      prefetchAhead(i - base, top - base, memberValue);
      const JsonObject::Member& m = *members_[i];
      if (skipKey != nullptr && m.first == *skipKey) continue;
      if (!first) out_.push_back(',');
      first = false;
      appendString(out_, m.first);
      out_.push_back(':');
      value(m.second);
      flushIfFull();
    }
    out_.push_back('}');
    members_.resize(base);
  }

 private:
  void array(const JsonArray& items) {
    out_.push_back('[');
    const auto item = [&](std::size_t i) -> const Json& { return items[i]; };
    prefetchStart(items.size(), item);
    for (std::size_t i = 0; i < items.size(); ++i) {
      prefetchAhead(i, items.size(), item);
      if (i > 0) out_.push_back(',');
      value(items[i]);
      flushIfFull();
    }
    out_.push_back(']');
  }

  void flushIfFull() {
    // Small enough to stay in cache, large enough that each hash update
    // covers many blocks.
    constexpr std::size_t kFlushAt = 16 * 1024;
    if (hasher_ != nullptr && out_.size() >= kFlushAt) {
      hasher_->update(out_);
      out_.clear();
    }
  }

  // One stack per thread, so that hashing many small records allocates
  // nothing; a writer never runs inside another on the same thread.
  static std::vector<const JsonObject::Member*>& memberScratch() noexcept {
    thread_local std::vector<const JsonObject::Member*> scratch;
    return scratch;
  }

  std::string& out_;
  const CanonicalMemo* memo_;
  digest::Sha256* hasher_;
  std::vector<const JsonObject::Member*>& members_;
};

std::string hashOf(const Json& value, const CanonicalMemo* memo, const std::string_view* skipKey) {
  // One buffer per thread: hashing runs for every record of every commit and
  // vault load, and the buffer never grows much beyond the flush size.
  thread_local std::string buffer;
  buffer.clear();
  digest::Sha256 hasher;
  Writer writer(buffer, memo, &hasher);
  if (skipKey != nullptr) {
    writer.object(value.asObject(), skipKey);
  } else {
    writer.value(value);
  }
  hasher.update(buffer);
  if (buffer.capacity() > (std::size_t{1} << 20)) std::string().swap(buffer);
  return hasher.finishHex();
}

std::string textOf(const Json& value, const CanonicalMemo* memo) {
  // Written into a buffer kept per thread and copied out once at its final
  // size: growing a fresh string by doubling costs several reallocations
  // and, for large texts, fresh pages on every call.
  thread_local std::string buffer;
  buffer.clear();
  Writer(buffer, memo, nullptr).value(value);
  std::string text(buffer);
  if (buffer.capacity() > (std::size_t{64} << 20)) std::string().swap(buffer);
  return text;
}

}  // namespace

// ---------------------------------------------------------------- numbers

void appendNumber(std::string& out, double value) {
  if (!std::isfinite(value)) fail("Non-finite JSON number");
  if (value == 0) {
    out.push_back('0');
    return;
  }
  if (value < 0) {
    out.push_back('-');
    value = -value;
  }
  // The shortest digits that read back exactly (the closest of them, ties to
  // even), as d.ddde±x; then laid out as ECMAScript's Number::toString does.
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  const char* const end = result.ptr;
  const char* const e =
      static_cast<const char*>(std::memchr(text, 'e', static_cast<std::size_t>(end - text)));
  char digits[20];
  int k = 0;
  digits[k++] = text[0];
  for (const char* p = text + 2; p < e; ++p)
    digits[k++] = *p;  // after "d."
  int exponent = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  const int n = exponent + 1;

  if (k <= n && n <= 21) {
    out.append(digits, static_cast<std::size_t>(k));
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, static_cast<std::size_t>(n));
    out.push_back('.');
    out.append(digits + n, static_cast<std::size_t>(k - n));
  } else if (-6 < n && n <= 0) {
    out.append("0.", 2);
    out.append(static_cast<std::size_t>(-n), '0');
    out.append(digits, static_cast<std::size_t>(k));
  } else {
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(k - 1));
    }
    out.push_back('e');
    if (n - 1 >= 0) out.push_back('+');
    char exponentText[8];
    const auto written = std::to_chars(exponentText, exponentText + sizeof exponentText, n - 1);
    out.append(exponentText, written.ptr);
  }
}

void appendInteger(std::string& out, std::int64_t value) {
  if (value >= -kMaxSafeInteger && value <= kMaxSafeInteger) {
    char text[24];
    const auto written = std::to_chars(text, text + sizeof text, value);
    out.append(text, written.ptr);
    return;
  }
  // Beyond 2^53 only integers that binary64 holds exactly survive. 2^63-1
  // rounds up to 2^63, which no int64 equals (and which must not be
  // converted back).
  const auto asDouble = static_cast<double>(value);
  if (asDouble >= 9223372036854775808.0 || static_cast<std::int64_t>(asDouble) != value) {
    fail("Integer loses precision in binary64");
  }
  appendNumber(out, asDouble);
}

// ---------------------------------------------------------------- strings

void appendString(std::string& out, std::string_view utf8) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* const end = begin + utf8.size();
  out.push_back('"');
  const unsigned char* run = begin;
  const unsigned char* p = begin;
  while (p < end) {
    // Eight plain bytes at a time; the byte loop below sorts out a word that
    // holds anything special.
    while (end - p >= 8 && !hasSpecialByte(loadWord(p)))
      p += 8;
    if (p == end) break;
    const std::uint8_t cls = kByteClass[*p];
    if (cls == 0) {
      ++p;
      continue;
    }
    if (cls == 2) {
      // ED 80..9F xx is an ordinary character; ED A0..BF xx a surrogate.
      if (end - p < 3 || p[1] < 0xA0 || !isContinuation(p[2])) {
        ++p;
        continue;
      }
      const std::uint32_t unit = unitOf(p);
      const bool pairFollows = unit <= 0xDBFF && end - p >= 6 && p[3] == 0xED && p[4] >= 0xB0 &&
                               p[4] <= 0xBF && isContinuation(p[5]);
      if (!pairFollows) fail("Unpaired Unicode surrogate");
      // Two halves stored apart (text joined after a cut) form one
      // character, written in its four-byte form as in any other text.
      out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
      const std::uint32_t codePoint = 0x10000u + ((unit - 0xD800u) << 10) + (unitOf(p + 3) - 0xDC00u);
      utf16::appendCodePoint(out, codePoint);
      p += 6;
      run = p;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    appendEscape(out, *p);
    ++p;
    run = p;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(end - run));
  out.push_back('"');
}

// ---------------------------------------------------------------- public

std::string canonicalJson(const Json& value) { return textOf(value, nullptr); }

std::string canonicalJsonWith(const Json& value, const CanonicalMemo& memo) { return textOf(value, &memo); }

std::string jsonHash(const Json& value) { return hashOf(value, nullptr, nullptr); }

std::string jsonHashWith(const Json& value, const CanonicalMemo& memo) {
  return hashOf(value, &memo, nullptr);
}

std::string envelopeHash(const Json& record, std::string_view hashKey) {
  return hashOf(record, nullptr, &hashKey);
}

std::string stableIdFromDigest(std::string_view digestText) {
  if (!ids::isLowerHexDigest(digestText)) fail("Expected SHA-256 digest");
  const auto nibble = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>((nibble(digestText[2 * i]) << 4) | nibble(digestText[2 * i + 1]));
  }
  return ids::uuidFromBytes(bytes, 8);
}

}  // namespace vardle::canonical
