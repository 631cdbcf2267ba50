#include "vardle_domain/json_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/outside_text.h"
#include "vardle_domain/utf16.h"

namespace vardle::json_reader {
namespace {

constexpr std::int64_t kMaxSafeInteger = 9'007'199'254'740'991;  // 2^53 - 1
constexpr char kMalformedUtf8[] = "Malformed UTF-8 in JSON";

// Length of the well-formed UTF-8 sequence starting at `p`, or 0 when the
// bytes there are not one (Unicode Table 3-7).
[[gnu::always_inline]] inline std::size_t sequenceLength(const unsigned char* p,
                                                         const unsigned char* end) noexcept {
  const unsigned char lead = p[0];
  if (lead < 0x80) return 1;
  const std::size_t available = static_cast<std::size_t>(end - p);
  auto tail = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  if (lead >= 0xC2 && lead <= 0xDF) return available >= 2 && tail(p[1]) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (available < 3) return 0;
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;  // ED A0..BF would be a surrogate
    return p[1] >= low && p[1] <= high && tail(p[2]) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (available < 4) return 0;
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;  // beyond U+10FFFF otherwise
    return p[1] >= low && p[1] <= high && tail(p[2]) && tail(p[3]) ? 4 : 0;
  }
  return 0;  // stray continuation byte, C0/C1 overlong lead, F5..FF
}

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

inline std::uint64_t load8(const char* p) noexcept {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Non-zero when some byte of the word is below n (n <= 128, bytes < 128).
inline std::uint64_t hasLess(std::uint64_t word, std::uint64_t n) noexcept {
  return (word - kOnes * n) & ~word & kHighs;
}
inline std::uint64_t hasByte(std::uint64_t word, unsigned char c) noexcept {
  return hasLess(word ^ (kOnes * c), 1);
}

// The high bit of every byte of the word that ends a run of plain ASCII
// string text (a quotation mark, a backslash, a control character or a
// byte of a multi-byte sequence), and possibly of bytes after the first such
// byte: a borrow only ever runs upwards from a byte that is a true hit, so
// the lowest bit set marks the first one exactly.
inline std::uint64_t textStops(std::uint64_t word) noexcept {
  return (word & kHighs) | hasLess(word, 0x20) | hasByte(word, '"') | hasByte(word, '\\');
}

#if defined(__SSE2__)
// For the 16 bytes at `p`: a bit for every byte that ends a run of plain
// ASCII string text, as `textStops` above, and one for every quotation mark.
struct StringStops16 {
  unsigned any;
  unsigned quotes;
};

inline StringStops16 stringStops16(const char* p) noexcept {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
  // A signed comparison: bytes from 0x80 up count as negative, so the bytes
  // of multi-byte sequences end the run as the control characters do.
  const __m128i below = _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20));
  return {static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), below))),
          static_cast<unsigned>(_mm_movemask_epi8(quote))};
}

inline unsigned textStops16(const char* p) noexcept { return stringStops16(p).any; }
#endif

// Bytes that end a run of string text: the quotation mark, the backslash
// and the control characters.
constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c)
    table[c] = true;
  table['"'] = table['\\'] = true;
  return table;
}();

constexpr std::array<bool, 256> kNumberByte = [] {
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c)
    table[c] = true;
  table['+'] = table['-'] = table['.'] = table['e'] = table['E'] = true;
  return table;
}();

// Keys of one object mostly differ in length or in their first byte, which
// decide before the bytes are compared.
inline bool sameText(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() &&
         (a.empty() || (a[0] == b[0] && std::memcmp(a.data(), b.data(), a.size()) == 0));
}

inline bool isSpace(char c) noexcept { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The four hex digits of a \u escape at `p` (just after "\u"), or -1.
long hexQuad(const char* p, const char* end) noexcept {
  if (end - p < 4) return -1;
  long value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = text::hexDigitValue(p[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// The binary64 value whose canonical text is exactly `token`, if any.
std::optional<double> binary64WrittenAs(std::string_view token) {
  double value = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (error != std::errc() || end != token.data() + token.size()) return std::nullopt;
  std::string written;
  canonical::appendNumber(written, value);
  if (written != token) return std::nullopt;
  return value;
}

// True when binary64 holds the integer exactly: its significant bits, once
// the trailing zero bits are dropped, fit in 53 bits.
bool exactInBinary64(std::int64_t value) noexcept {
  std::uint64_t magnitude =
      value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
  if (magnitude == 0) return true;
  while ((magnitude & 1) == 0)
    magnitude >>= 1;
  return magnitude < (std::uint64_t{1} << 53);
}

struct NumberShape {
  bool valid = false;
  bool integer = false;
  // Decimal order of magnitude of a non-zero value: the value lies in
  // [10^(order-1), 10^order). Saturated; only its sign is used.
  std::int64_t order = 0;
};

// Checks the RFC 8259 number grammar over the whole token:
// -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
NumberShape numberShape(std::string_view token) noexcept {
  NumberShape shape;
  std::size_t i = 0;
  const std::size_t n = token.size();
  auto digit = [&](std::size_t at) { return at < n && token[at] >= '0' && token[at] <= '9'; };
  if (i < n && token[i] == '-') ++i;
  if (!digit(i)) return shape;
  std::int64_t order = 0;
  if (token[i] == '0') {
    ++i;
  } else {
    while (digit(i))
      ++i, ++order;
  }
  const bool zeroIntegerPart = order == 0;
  bool integer = true;
  if (i < n && token[i] == '.') {
    ++i;
    if (!digit(i)) return shape;
    bool seenNonZero = false;
    while (digit(i)) {
      if (zeroIntegerPart && !seenNonZero) {
        if (token[i] == '0')
          --order;
        else
          seenNonZero = true;
      }
      ++i;
    }
    integer = false;
  }
  if (i < n && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < n && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
    if (!digit(i)) return shape;
    std::int64_t exponent = 0;
    while (digit(i)) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (token[i] - '0');
      ++i;
    }
    order += negative ? -exponent : exponent;
    integer = false;
  }
  if (i != n) return shape;
  shape.valid = true;
  shape.integer = integer;
  shape.order = order;
  return shape;
}

// The stacks on which arrays and objects gather their contents, kept per
// thread: a vault open parses many thousands of files in a row, and fresh
// stacks would grow step by step in every one of them. A parse leaves them
// empty whichever way it ends; stacks a very large document grew are let go.
class Stacks {
 public:
  static Stacks& ofThisThread() {
    thread_local Stacks stacks;
    return stacks;
  }

  // Empties the stacks when the parse ends, also by an exception.
  class Use {
   public:
    explicit Use(Stacks& stacks) noexcept : stacks_(stacks) {}
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    ~Use() { stacks_.reset(); }

   private:
    Stacks& stacks_;
  };

  // A member gathered for an object not yet made. Its key is not copied
  // until the object is: it is `size` bytes at `at` in the text being read,
  // or in `escapedKeys` when the key held escapes and had to be decoded.
  struct PendingMember {
    std::size_t at = 0;
    std::size_t size = 0;
    bool escaped = false;
    Json value;
  };

  std::vector<Json> elements;
  std::vector<PendingMember> pending;
  std::string escapedKeys;
  // String values met in this parse, by a hash of their text: the same
  // text (a kind, a mark, a date, an id or a hash named twice) is shared
  // rather than made again, which saves its allocations and its freeing.
  // Longer texts rarely repeat and are not kept.
  static constexpr std::size_t kKnownTextSlots = 128;
  static constexpr std::size_t kKnownTextLimit = 64;
  std::array<Json, kKnownTextSlots> knownTexts;
  // The slots this parse filled, so that only those are let go at its end,
  // each listed once.
  std::array<std::uint8_t, kKnownTextSlots> filledSlots{};
  std::array<bool, kKnownTextSlots> slotListed{};
  std::size_t filledCount = 0;
  // The known texts that a match in progress took out of their slots (see
  // Parser::passKnown).
  std::vector<std::pair<std::uint8_t, Json>> passedTexts;

 private:
  void reset() noexcept {
    constexpr std::size_t kKeptCapacity = 4096;
    elements.clear();
    pending.clear();
    escapedKeys.clear();
    passedTexts.clear();
    // The parse's values have not left this thread yet (see knownOrNew).
    for (std::size_t i = 0; i < filledCount; ++i) {
      knownTexts[filledSlots[i]].dropLocal();
      slotListed[filledSlots[i]] = false;
    }
    filledCount = 0;
    if (elements.capacity() > kKeptCapacity) std::vector<Json>().swap(elements);
    if (pending.capacity() > kKeptCapacity) std::vector<PendingMember>().swap(pending);
    if (escapedKeys.capacity() > kKeptCapacity) std::string().swap(escapedKeys);
  }
};

class Parser {
 public:
  Parser(std::string_view text, std::size_t depthLimit, Stacks& stacks, MemberReading* members)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        depthLimit_(depthLimit),
        members_(members),
        membersDeepest_(members != nullptr ? members->deepest() : 0),
        elements_(stacks.elements),
        pending_(stacks.pending),
        escapedKeys_(stacks.escapedKeys),
        stacks_(stacks) {}

  Json document() {
    space();
    Json result = value(0);
    space();
    if (p_ != end_) fail("Trailing JSON data");
    return result;
  }

  // Whether the text read so far is the canonical text of what it holds.
  bool canonical() const noexcept { return canonical_; }

  // What reading the text of `value` (a value a parse made) would make,
  // made from the value itself: its strings, lists and objects anew, in
  // the order the text would hold them, the texts shared among them as
  // reading them would share them (knownOrNew), each object with the key
  // order its reading noted. The parser's own text is not looked at.
  Json remade(const Json& value) {
    switch (value.kind()) {
      case JsonKind::String: {
        const std::string_view text = value.asString();
        return knownOrNew(text, [&] { return Json(text); });
      }
      case JsonKind::Array: {
        const JsonArray& items = value.asArray();
        if (items.empty()) return Json(JsonArray{});
        JsonArray copies;
        copies.reserve(items.size());
        for (const Json& item : items)
          copies.push_back(remade(item));
        return Json(std::move(copies));
      }
      case JsonKind::Object: {
        const JsonObject& object = value.asObject();
        if (object.empty()) return Json(JsonObject{});
        std::vector<JsonObject::Member> members;
        members.reserve(object.size());
        for (const auto& [key, member] : object)
          members.emplace_back(key, remade(member));
        JsonObject copy = JsonObject::fromUniqueMembers(std::move(members));
        copy.noteKeyOrder(object.keyOrder());
        return Json(std::move(copy));
      }
      default:
        return value;
    }
  }

 private:
  // Every refusal goes through here. Malformed UTF-8 anywhere outranks the
  // syntax error found, so the outcome is the same as decoding first; the
  // whole input is only checked on this failure path.
  [[noreturn]] void fail(const char* message) const {
    if (!isValidUtf8(std::string_view(begin_, static_cast<std::size_t>(end_ - begin_))))
      throw FormatError(kMalformedUtf8);
    throw FormatError(message);
  }

  // White space is rare in vault files (they are written compact): every
  // byte of it is at most a space, so one comparison passes the usual case.
  void space() noexcept {
    if (p_ != end_ && static_cast<unsigned char>(*p_) <= ' ') spaceRun();
  }

  void spaceRun() noexcept {
    const char* const start = p_;
    while (p_ != end_ && isSpace(*p_))
      ++p_;
    if (p_ != start) canonical_ = false;
  }

  Json value(std::size_t depth) {
    if (depth > depthLimit_) fail("JSON nesting limit");
    if (p_ == end_) fail("Truncated JSON");
    switch (*p_) {
      case '"':
        return stringValue();
      case '[':
        return array(depth + 1);
      case '{':
        return object(depth + 1);
      case 't':
        literal("true");
        return Json(true);
      case 'f':
        literal("false");
        return Json(false);
      case 'n':
        literal("null");
        return Json();
      default:
        return number();
    }
  }

  void literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
      fail("Invalid JSON literal");
    p_ += word.size();
  }

  // After an element or member value: steps over the closing bracket and
  // returns true, or over the comma (and white space) and returns false.
  bool closeOrNext(char close) {
    if (p_ != end_) {
      if (*p_ == ',') {
        ++p_;
        space();
        return false;
      }
      if (*p_ == close) {
        ++p_;
        return true;
      }
    }
    space();
    if (p_ != end_ && *p_ == close) {
      ++p_;
      return true;
    }
    if (p_ == end_ || *p_ != ',') fail("Invalid JSON separator");
    ++p_;
    space();
    return false;
  }

  Json array(std::size_t depth) {
    ++p_;
    space();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return Json(JsonArray{});
    }
    // Elements collect on one shared stack so that each array is allocated
    // once at its final size.
    const std::size_t base = elements_.size();
    do {
      elements_.push_back(value(depth));
    } while (!closeOrNext(']'));
    const auto first = elements_.begin() + static_cast<std::ptrdiff_t>(base);
    JsonArray items(std::make_move_iterator(first), std::make_move_iterator(elements_.end()));
    elements_.erase(first, elements_.end());
    return Json(std::move(items));
  }

  Json object(std::size_t depth) {
    ++p_;
    space();
    JsonObject members;
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return Json(std::move(members));
    }
    // Members gather on a shared stack, so that the object is allocated
    // once at its final size. While the keys ascend in canonical order each
    // is new without a search (and the writer later need not check the
    // order again), so such an object gathers whatever its size. Once the
    // order breaks, past kGatherLimit members the members move into the
    // object, whose index finds duplicates from then on.
    const std::size_t base = pending_.size();
    const std::size_t keysBase = escapedKeys_.size();
    bool gathering = true;
    Json* slot = nullptr;
    bool ascending = true;
    std::uint64_t keyBits = 0;  // a bit for each gathered key, see keyBit
    const bool asked = depth <= membersDeepest_;
    for (std::size_t position = 0;; ++position) {
      if (p_ == end_ || *p_ != '"') fail("Expected object key");
      const char* const keyStart = p_ + 1;
      if (gathering && !ascending && pending_.size() - base >= kGatherLimit) {
        members = takeGathered(base, keysBase);
        gathering = false;
      }
      // The key goes in before its value is read, so that a duplicate is
      // reported at the key even when the value after it is broken too.
      if (gathering) {
        gatherKey();
        const std::size_t last = pending_.size() - 1;
        const std::string_view key = keyOf(pending_[last]);
        if (ascending && last > base) ascending = canonical::keyPrecedes(keyOf(pending_[last - 1]), key);
        // Keys out of order are searched for among the ones before them
        // only when one of those shares their bit in `keyBits`.
        const std::uint64_t bit = keyBit(key);
        if (!ascending && (keyBits & bit) != 0) {
          for (std::size_t i = base; i < last; ++i) {
            if (sameText(keyOf(pending_[i]), key)) fail("Duplicate JSON key");
          }
        }
        keyBits |= bit;
      } else if (!(slot = members.insertSlot(stringText()))) {
        fail("Duplicate JSON key");
      }
      // The key as written: the key token just passed, without its quotes.
      const std::string_view writtenKey(keyStart, static_cast<std::size_t>(p_ - 1 - keyStart));
      space();
      if (p_ == end_ || *p_ != ':') fail("Invalid JSON separator");
      ++p_;
      space();
      Json member = asked ? askedValue(depth, position, writtenKey) : value(depth);
      if (gathering) {
        // Nested objects leave the stack as they found it, so the last
        // entry is this member.
        pending_.back().value = std::move(member);
      } else {
        // Reading the value never touches this object, so the slot is
        // still where the key was put.
        *slot = std::move(member);
      }
      if (closeOrNext('}')) break;
    }
    if (!ascending) canonical_ = false;
    const auto order = ascending ? JsonObject::KeyOrder::Canonical : JsonObject::KeyOrder::Other;
    if (gathering) {
      JsonObject gathered = takeGathered(base, keysBase);
      gathered.noteKeyOrder(order);
      return Json(std::move(gathered));
    }
    members.noteKeyOrder(order);
    return Json(std::move(members));
  }

  // The value of a member that `members_` is asked for: the value it names
  // when the text there reads as exactly that, else the one read here,
  // which it is then told of.
  Json askedValue(std::size_t depth, std::size_t position, std::string_view key) {
    if (const Json* candidate = members_->candidate(depth, position, key);
        candidate != nullptr && matches(*candidate, depth)) {
      Json taken = *candidate;
      members_->read(depth, position, key, taken, true);
      return taken;
    }
    Json result = value(depth);
    members_->read(depth, position, key, result, false);
    return result;
  }

  // Whether the value at `p_` reads as exactly `expected` (see
  // MemberReading): then `p_` is past it and `canonical_` tells about its
  // text as reading it would have; otherwise both are as they were. The
  // tokens are read by the reader's own steps, so a text they would refuse
  // is no match and is refused when it is read as usual.
  bool matches(const Json& expected, std::size_t depth) {
    const char* const start = p_;
    const bool canonicalBefore = canonical_;
    stacks_.passedTexts.clear();
    bool same = false;
    try {
      same = matchValue(expected, depth);
    } catch (const FormatError&) {
      same = false;
    }
    if (same) {
      for (auto& passed : stacks_.passedTexts)
        passed.second.dropLocal();
    } else {
      p_ = start;
      canonical_ = canonicalBefore;
      // The texts met are as they were, for reading the value again.
      for (auto known = stacks_.passedTexts.rbegin(); known != stacks_.passedTexts.rend(); ++known)
        stacks_.knownTexts[known->first] = std::move(known->second);
    }
    stacks_.passedTexts.clear();
    return same;
  }

  bool matchValue(const Json& expected, std::size_t depth) {
    if (depth > depthLimit_ || p_ == end_) return false;
    switch (*p_) {
      case '"':
        if (!expected.isString() || !matchText(expected.asString())) return false;
        passKnown(expected.asString());
        return true;
      case '[':
        return expected.isArray() && matchArray(expected.asArray(), depth + 1);
      case '{':
        return expected.isObject() && matchObject(expected.asObject(), depth + 1);
      case 't':
        return expected.isBool() && expected.asBool() && matchLiteral("true");
      case 'f':
        return expected.isBool() && !expected.asBool() && matchLiteral("false");
      case 'n':
        return expected.isNull() && matchLiteral("null");
      default: {
        const Json read = number();
        if (read.kind() != expected.kind()) return false;
        if (read.isInt()) return read.asInt() == expected.asInt();
        const double x = read.asDouble();
        const double y = expected.asDouble();
        return std::memcmp(&x, &y, sizeof x) == 0;
      }
    }
  }

  // What reading a string value of this text would have done to the texts
  // met in this parse: a slot that held another text loses it. Reading would
  // have put its own new value there, which no later value can tell from a
  // value made later, once the value matched is in place of that one. The
  // text lost waits in the stacks' `passedTexts` until the match is settled.
  void passKnown(std::string_view text) {
    if (text.empty() || text.size() > Stacks::kKnownTextLimit) return;
    const std::size_t slot = knownTextSlot(text);
    Json& known = stacks_.knownTexts[slot];
    if (known.isString() && !sameText(known.asString(), text))
      stacks_.passedTexts.emplace_back(static_cast<std::uint8_t>(slot), std::move(known));
  }

  bool matchLiteral(std::string_view word) {
    literal(word);
    return true;
  }

  // A string token (a value or a key) against the text it must hold.
  bool matchText(std::string_view expected) {
    std::string_view text;
    if (plainString(text)) return sameText(text, expected);
    std::string decoded;
    restOfString(text, decoded);
    return decoded == expected;
  }

  // Steps over an opening bracket and the white space after it; true, past
  // the closing bracket `close` as well, when the container is empty.
  bool opensEmpty(char close) {
    ++p_;
    space();
    if (p_ == end_ || *p_ != close) return false;
    ++p_;
    return true;
  }

  bool matchArray(const JsonArray& expected, std::size_t depth) {
    if (opensEmpty(']')) return expected.empty();
    for (std::size_t i = 0;; ++i) {
      if (i == expected.size() || !matchValue(expected[i], depth)) return false;
      if (closeOrNext(']')) return i + 1 == expected.size();
    }
  }

  bool matchObject(const JsonObject& expected, std::size_t depth) {
    if (opensEmpty('}')) return expected.empty();
    bool ascending = true;
    auto member = expected.begin();
    const auto end = expected.end();
    for (auto previous = end;; previous = member++) {
      if (member == end || p_ == end_ || *p_ != '"' || !matchText(member->first)) return false;
      if (ascending && previous != end) ascending = canonical::keyPrecedes(previous->first, member->first);
      space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      space();
      if (!matchValue(member->second, depth)) return false;
      if (closeOrNext('}')) break;
    }
    if (++member != end) return false;
    if (!ascending) canonical_ = false;
    return true;
  }

  // One of 64 bits picked by the key's length and its first and last
  // bytes, which tell most keys of one object apart: equal keys have the
  // same bit, so a key whose bit no earlier key has is new.
  static std::uint64_t keyBit(std::string_view key) noexcept {
    const std::uint64_t size = key.size();
    const std::uint64_t edges =
        size == 0 ? 0
                  : static_cast<std::uint64_t>(static_cast<unsigned char>(key.front())) << 8 |
                        static_cast<unsigned char>(key.back());
    return std::uint64_t{1} << (((size << 16 | edges) * 0x9E3779B97F4A7C15ULL) >> 58);
  }

  // Reads the key token at `p_` onto the stack of gathered members, with a
  // null value for now. A key without escapes stays where it is in the text.
  void gatherKey() {
    std::string_view text;
    if (plainString(text)) {
      pending_.push_back({static_cast<std::size_t>(text.data() - begin_), text.size(), false, Json()});
      return;
    }
    std::string decoded;
    restOfString(text, decoded);
    pending_.push_back({escapedKeys_.size(), decoded.size(), true, Json()});
    escapedKeys_ += decoded;
  }

  std::string_view keyOf(const Stacks::PendingMember& member) const noexcept {
    const char* text = member.escaped ? escapedKeys_.data() : begin_;
    return std::string_view(text + member.at, member.size);
  }

  // Moves the gathered members (unique, already checked) into a new object;
  // each key is copied once, straight into its place.
  JsonObject takeGathered(std::size_t base, std::size_t keysBase) {
    const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(base);
    std::vector<JsonObject::Member> gathered;
    gathered.reserve(pending_.size() - base);
    for (auto it = first; it != pending_.end(); ++it)
      gathered.emplace_back(std::piecewise_construct, std::forward_as_tuple(keyOf(*it)),
                            std::forward_as_tuple(std::move(it->value)));
    pending_.erase(first, pending_.end());
    escapedKeys_.resize(keysBase);
    return JsonObject::fromUniqueMembers(std::move(gathered));
  }

  // A string value. Text without escapes, the usual case, is looked up
  // among the texts met before straight from the input, so a repeated text
  // costs no allocation at all.
  Json stringValue() {
    std::string_view text;
    if (plainString(text)) return knownOrNew(text, [&] { return Json(text); });
    std::string out;
    restOfString(text, out);
    return knownOrNew(out, [&] { return Json(std::move(out)); });
  }

  // The text of the string token at `p_` (a key).
  std::string stringText() {
    std::string_view text;
    if (plainString(text)) return std::string(text);
    std::string out;
    restOfString(text, out);
    return out;
  }

  // The text met before in this parse, or a new value made by `make` and
  // remembered for the next time. Every value remembered was made in this
  // parse and stays on this thread until the parse ends, so it is shared
  // and let go without locked instructions.
  template <typename Make>
  Json knownOrNew(std::string_view text, Make&& make) {
    if (text.empty() || text.size() > Stacks::kKnownTextLimit) return make();
    const std::size_t slot = knownTextSlot(text);
    Json& known = stacks_.knownTexts[slot];
    if (!known.isString()) {
      // A slot a matched value emptied (passKnown) is listed already.
      if (!stacks_.slotListed[slot]) {
        stacks_.slotListed[slot] = true;
        stacks_.filledSlots[stacks_.filledCount++] = static_cast<std::uint8_t>(slot);
      }
      known = make();
    } else if (!sameText(known.asString(), text)) {
      known.dropLocal();
      known = make();
    }
    return known.localCopy();
  }

  // Mixes the length and the first and last eight bytes: texts that differ
  // (ids, hashes, dates) differ there.
  static std::size_t knownTextSlot(std::string_view text) noexcept {
    const std::size_t size = text.size();
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    if (size >= 8) {
      head = load8(text.data());
      tail = load8(text.data() + size - 8);
    } else {
      std::memcpy(&head, text.data(), size);
    }
    const std::uint64_t hash = ((head ^ size) * 0x9E3779B97F4A7C15ULL) ^ (tail * 0xC2B2AE3D27D4EB4FULL);
    return static_cast<std::size_t>(hash >> 57) & (Stacks::kKnownTextSlots - 1);
  }

  // Moves past the string token at its opening quote at `p_` when its text
  // holds no escape and returns true with the text in `text`. Otherwise
  // stops at the first byte that is not plain text (or at the end) and
  // returns false with the text before it in `text`.
  bool plainString(std::string_view& text) {
    const char* run = ++p_;
#if defined(__SSE2__)
    // Most keys and values are plain ASCII that ends within a few blocks:
    // the block whose first stop is the closing quotation mark ends the
    // token without looking at that byte again.
    for (const char* q = run; end_ - q >= 16; q += 16) {
      const StringStops16 stops = stringStops16(q);
      if (stops.any == 0) continue;
      const int first = std::countr_zero(stops.any);
      if (((stops.quotes >> first) & 1) != 0) {
        text = std::string_view(run, static_cast<std::size_t>(q + first - run));
        p_ = q + first + 1;
        return true;
      }
      p_ = q + first;  // the text so far is plain ASCII; go on from its stop
      break;
    }
#endif
    skipText();
    text = std::string_view(run, static_cast<std::size_t>(p_ - run));
    if (p_ == end_ || *p_ != '"') return false;
    ++p_;
    return true;
  }

  // Reads the rest of a string token whose plain text `prefix` has been
  // passed into `out` (empty): runs without escapes are copied in one piece.
  void restOfString(std::string_view prefix, std::string& out) {
    out.assign(prefix);
    const char* run = p_;
    bool unpaired = false;
    for (;;) {
      if (p_ == end_) fail("Unterminated JSON string");
      const char c = *p_;
      if (c == '"') {
        out.append(run, p_);
        ++p_;
        break;
      }
      if (c != '\\') fail("Control character in JSON string");
      out.append(run, p_);
      escape(out, unpaired);
      run = p_;
      skipText();
    }
    // Checked only once the whole string is known to be well-formed, as
    // a malformed escape or an unterminated string is the graver fault.
    if (unpaired) fail("Unpaired Unicode surrogate");
  }

  // Moves past string text up to the next quotation mark, backslash or
  // control character (or the end), checking UTF-8 sequences as it meets
  // them: no sequence can hold a stop byte, so a run ends only between
  // sequences of valid text. Malformed UTF-8 outranks every other fault,
  // so it is reported at once.
  void skipText() {
    for (;;) {
      skipPlainAscii();
      if (p_ == end_) return;
      const auto c = static_cast<unsigned char>(*p_);
      if (c >= 0x80) {
        const std::size_t length = sequenceLength(reinterpret_cast<const unsigned char*>(p_),
                                                  reinterpret_cast<const unsigned char*>(end_));
        if (length == 0) throw FormatError(kMalformedUtf8);
        p_ += length;
      } else if (kStringStop[c]) {
        return;
      } else {
        ++p_;
      }
    }
  }

  // Moves past plain ASCII string text a block of bytes at a time, to the
  // first byte that may end it (or to near the end, or not at all: the
  // caller looks at the bytes that follow one by one).
  void skipPlainAscii() noexcept {
#if defined(__SSE2__)
    while (end_ - p_ >= 16) {
      const unsigned stops = textStops16(p_);
      if (stops != 0) {
        p_ += std::countr_zero(stops);
        return;
      }
      p_ += 16;
    }
#endif
    while (end_ - p_ >= 8) {
      const std::uint64_t stops = textStops(load8(p_));
      if (stops != 0) {
        if constexpr (std::endian::native == std::endian::little) p_ += std::countr_zero(stops) / 8;
        return;
      }
      p_ += 8;
    }
  }

  // Decodes one escape at the backslash at `p_` and moves past it.
  void escape(std::string& out, bool& unpaired) {
    if (end_ - p_ < 2) badEscape();
    if (canonical_) canonical_ = isCanonicalEscape();
    char decoded;
    switch (p_[1]) {
      case '"':
        decoded = '"';
        break;
      case '\\':
        decoded = '\\';
        break;
      case '/':
        decoded = '/';
        break;
      case 'b':
        decoded = '\b';
        break;
      case 'f':
        decoded = '\f';
        break;
      case 'n':
        decoded = '\n';
        break;
      case 'r':
        decoded = '\r';
        break;
      case 't':
        decoded = '\t';
        break;
      case 'u': {
        const long unit = hexQuad(p_ + 2, end_);
        if (unit < 0) badEscape();
        p_ += 6;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          const long low = end_ - p_ >= 2 && p_[0] == '\\' && p_[1] == 'u' ? hexQuad(p_ + 2, end_) : -1;
          if (low >= 0xDC00 && low <= 0xDFFF) {
            p_ += 6;
            utf16::appendCodePoint(out, 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                                            (static_cast<std::uint32_t>(low) - 0xDC00));
          } else {
            unpaired = true;  // whatever follows is read on its own
          }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          unpaired = true;
        } else {
          utf16::appendCodePoint(out, static_cast<std::uint32_t>(unit));
        }
        return;
      }
      default:
        badEscape();
    }
    out.push_back(decoded);
    p_ += 2;
  }

  // Whether the escape at the backslash at `p_` is one the canonical writer
  // writes: the short forms of the quotation mark, the backslash and five
  // control characters, and \u00xx in lower case for the other control
  // characters.
  bool isCanonicalEscape() const noexcept {
    switch (p_[1]) {
      case '"':
      case '\\':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return true;
      case 'u': {
        if (end_ - p_ < 6 || p_[2] != '0' || p_[3] != '0' || (p_[4] != '0' && p_[4] != '1')) return false;
        const char low = p_[5];
        const bool lowerHex = (low >= '0' && low <= '9') || (low >= 'a' && low <= 'f');
        const bool shortForm =
            p_[4] == '0' && (low == '8' || low == '9' || low == 'a' || low == 'c' || low == 'd');
        return lowerHex && !shortForm;
      }
      default:
        return false;
    }
  }

  // A malformed escape. The string is first scanned to its end the way a
  // string without escapes is, since an unterminated string or a raw control
  // character is reported before the escape itself.
  [[noreturn]] void badEscape() {
    for (const char* q = p_; q != end_; ++q) {
      if (*q == '\\') {
        if (++q == end_) break;
        continue;
      }
      if (*q == '"') fail("Invalid JSON escape");
      if (static_cast<unsigned char>(*q) < 0x20) fail("Control character in JSON string");
    }
    fail("Unterminated JSON string");
  }

  Json number() {
    const char* start = p_;
    while (p_ != end_ && kNumberByte[static_cast<unsigned char>(*p_)])
      ++p_;
    if (p_ == start) fail("Invalid JSON value");
    const std::string_view token(start, static_cast<std::size_t>(p_ - start));

    // Plain integers of up to 16 digits, the bulk of every vault file.
    const bool negative = token[0] == '-';
    const std::string_view digits = token.substr(negative ? 1 : 0);
    if (!digits.empty() && digits.size() <= 16 && (digits[0] != '0' || digits.size() == 1)) {
      std::int64_t value = 0;
      bool plain = true;
      for (const char c : digits) {
        if (c < '0' || c > '9') {
          plain = false;
          break;
        }
        value = value * 10 + (c - '0');
      }
      if (plain && value <= kMaxSafeInteger) {
        if (negative && value == 0) canonical_ = false;  // written as 0
        return Json(negative ? -value : value);
      }
    }
    Json result = unusualNumber(token, negative);
    if (canonical_) noteNumberForm(token, result);
    return result;
  }

  // Whether `token` is the canonical text of the number read from it.
  void noteNumberForm(std::string_view token, const Json& number) {
    std::string written;
    if (number.isInt()) {
      canonical::appendInteger(written, number.asInt());
    } else {
      canonical::appendNumber(written, number.asDouble());
    }
    canonical_ = written == token;
  }

  // A number token that is no plain integer of up to 16 digits.
  Json unusualNumber(std::string_view token, bool negative) {
    const NumberShape shape = numberShape(token);
    if (!shape.valid) fail("Invalid JSON number");
    if (shape.integer) {
      std::int64_t value = 0;
      const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
      if (error == std::errc() && end == token.data() + token.size() && exactInBinary64(value))
        return Json(value);
      // The canonical writer prints a large integral binary64 value as its
      // shortest round-trip digits padded with zeros (2^60 as
      // 1152921504606847000), digits that are not the value's own. Such a
      // token stands for that value; any other integer beyond the exact
      // range is refused.
      if (const std::optional<double> written = binary64WrittenAs(token)) return Json(*written);
      fail("Integer loses precision in binary64");
    }
    double value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error == std::errc::result_out_of_range) {
      // Too large overflows to infinity, which the number model cannot hold;
      // too small rounds to zero, as any binary64 reader does.
      if (shape.order > 0) fail("Unsupported JSON number");
      return Json(negative ? -0.0 : 0.0);
    }
    if (error != std::errc() || end != token.data() + token.size()) fail("Invalid JSON number");
    return Json(value);
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  std::size_t depthLimit_;
  MemberReading* const members_;
  // Objects at this depth or above ask `members_`; 0 without it.
  const std::size_t membersDeepest_;
  bool canonical_ = true;
  static constexpr std::size_t kGatherLimit = 16;
  // Shared stacks of the values being gathered; see `Stacks`.
  std::vector<Json>& elements_;
  std::vector<Stacks::PendingMember>& pending_;
  std::string& escapedKeys_;
  Stacks& stacks_;
};

}  // namespace

bool isValidUtf8(std::string_view bytes) noexcept {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p != end) {
    if (end - p >= 8 && (load8(p) & kHighs) == 0) {
      p += 8;
      continue;
    }
    const std::size_t length = sequenceLength(reinterpret_cast<const unsigned char*>(p),
                                              reinterpret_cast<const unsigned char*>(end));
    if (length == 0) return false;
    p += length;
  }
  return true;
}

Reading read(std::string_view utf8Bytes, const ReaderOptions& options) {
  if (options.depthLimit > kMaxDepthLimit) throw ArgumentError("JSON depth limit too large");
  if (utf8Bytes.size() > options.maxBytes) throw FormatError("JSON exceeds size limit");
  Stacks& stacks = Stacks::ofThisThread();
  const Stacks::Use use(stacks);
  Parser parser(utf8Bytes, options.depthLimit, stacks, options.members);
  Reading reading;
  reading.value = parser.document();
  if (options.requireObject && !reading.value.isObject()) throw FormatError("Expected JSON object");
  reading.canonical = parser.canonical();
  return reading;
}

Json parse(std::string_view utf8Bytes, const ReaderOptions& options) {
  return std::move(read(utf8Bytes, options).value);
}

Json readAgain(const Json& value) {
  Stacks& stacks = Stacks::ofThisThread();
  const Stacks::Use use(stacks);
  Parser parser(std::string_view(), kDefaultDepthLimit, stacks, nullptr);
  return parser.remade(value);
}

}  // namespace vardle::json_reader
