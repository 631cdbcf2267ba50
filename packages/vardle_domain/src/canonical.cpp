#include "vardle_domain/canonical.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vardle_domain/digest.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/same_bytes.h"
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

inline std::uint64_t loadWord(const unsigned char* p) noexcept {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Whether any byte of the word is below 0x20, '"', '\\' or 0xED (may report
// a plain byte next to a special one, never misses one).
[[gnu::always_inline]] inline bool hasSpecialByte(std::uint64_t word) noexcept {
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

inline bool keyLess(const JsonObject::Member* a, const JsonObject::Member* b) noexcept {
  return keyPrecedes(a->first, b->first);
}

// Large objects are sorted on a copy of each key's first eight bytes, so
// that most comparisons touch no member.
struct KeyedMember {
  std::uint64_t prefix;  // first bytes, big-endian, zero-padded
  const JsonObject::Member* member;
};

// A member of a spread object, with where its value lies in the side text.
struct SpreadMember : KeyedMember {
  std::string_view key;  // noted while the member is at hand
  std::size_t begin;
  std::size_t end;
};

// Scratch texts larger than this are given back after use.
constexpr std::size_t kKeptScratch = std::size_t{64} << 20;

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

// keyedLess for std::sort, as a type so that the sort inlines it rather than
// calling through a pointer for every comparison.
struct KeyedOrder {
  bool operator()(const KeyedMember& a, const KeyedMember& b) const noexcept { return keyedLess(a, b); }
};

void sortMembers(const JsonObject::Member** first, const JsonObject::Member** last) {
  if (last - first > 16) {
    std::vector<KeyedMember> keyed;
    keyed.reserve(static_cast<std::size_t>(last - first));
    for (auto** i = first; i < last; ++i)
      keyed.push_back({keyPrefix((*i)->first), *i});
    std::sort(keyed.begin(), keyed.end(), KeyedOrder{});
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

// Objects out of key order mostly come in a few shapes (a block's own
// members, a text run's), each built by the same code and so with the same
// keys added in the same order. The key order found for one object is kept
// per thread and reused for the next whose keys, in the order they lie, are
// exactly the same bytes: the order depends on nothing else.
constexpr std::size_t kShapeMembers = 16;
constexpr std::size_t kShapeKeyBytes = 240;

struct KeyShape {
  std::uint8_t count = 0;             // 0: nothing noted
  std::uint8_t order[kShapeMembers];  // positions of the members in key order
  std::uint8_t sizes[kShapeMembers];  // sizes of the keys in the order they lie
  char keys[kShapeKeyBytes];          // the keys in the order they lie, back to back

  [[gnu::always_inline]] bool matches(const JsonObject::Member* members, std::size_t n) const noexcept {
    if (count != n) return false;
    const char* key = keys;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string& own = members[i].first;
      if (own.size() != sizes[i] || !same_bytes::same(own.data(), key, own.size())) return false;
      key += own.size();
    }
    return true;
  }

  void forget() noexcept { count = 0; }

  // Notes `sorted` (pointers into the stretch starting at `first`, in key
  // order) when the keys fit.
  void note(const JsonObject::Member* first, const JsonObject::Member* const* sorted,
            std::size_t n) noexcept {
    if (n < 2 || n > kShapeMembers) return;
    std::size_t used = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string& key = first[i].first;
      if (key.size() > kShapeKeyBytes - used) return;
      std::memcpy(keys + used, key.data(), key.size());
      sizes[i] = static_cast<std::uint8_t>(key.size());
      used += key.size();
      order[i] = static_cast<std::uint8_t>(sorted[i] - first);
    }
    count = static_cast<std::uint8_t>(n);
  }
};

// The shapes seen on this thread, by a hash of the sizes and first bytes of
// some of their keys; a shape that lands on a slot taken by another replaces
// it. Objects of at least two members only.
struct KeyShapes {
  static constexpr std::size_t kSlotBits = 7;
  KeyShape slots[std::size_t{1} << kSlotBits];

  [[gnu::always_inline]] KeyShape& slot(const JsonObject::Member* members, std::size_t n) noexcept {
    // The first, second and last keys tell most shapes apart.
    const auto mix = [](std::uint64_t h, const std::string& key) {
      return h * 0x100000001b3u + (key.size() << 8) + static_cast<unsigned char>(key.data()[0]);
    };
    const std::uint64_t h = mix(mix(mix(n, members[0].first), members[1].first), members[n - 1].first);
    return slots[(h * 0x9E3779B97F4A7C15u) >> (64 - kSlotBits)];
  }
};

KeyShapes& keyShapes() {
  thread_local const std::unique_ptr<KeyShapes> shapes = std::make_unique<KeyShapes>();
  return *shapes;
}

// The walk over a large tree is bound by memory latency, and most objects
// hold only a few members. Along a sequence of values, each value is
// requested in stages well ahead of its turn: its representation, then what
// that points to (member array, element array, long text), then the
// representations of its children and finally their contents. Each stage
// reads only what an earlier stage has brought in.
constexpr std::size_t kStage = 4;

template <typename F>
inline void forEachChild(const Json& value, F&& f) {
  if (value.isObject()) {
    value.asObject().forEachRun([&f](const JsonObject::Member* first, std::size_t count) {
      for (std::size_t i = 0; i < count; ++i)
        f(first[i].second);
    });
  } else if (value.isArray()) {
    for (const auto& item : value.asArray())
      f(item);
  }
}

// Requests made at position `i` of a sequence of `count` values.
template <typename At>
inline void prefetchAhead(std::size_t i, std::size_t count, At&& at) {
  if (i + 4 * kStage < count) prefetchRecord(at(i + 4 * kStage));
  if (i + 3 * kStage < count) prefetchContents(at(i + 3 * kStage));
  if (i + 2 * kStage < count) forEachChild(at(i + 2 * kStage), prefetchRecord<false>);
  if (i + kStage < count) forEachChild(at(i + kStage), prefetchContents<false>);
}

template <typename At>
inline void prefetchStart(std::size_t count, At&& at) noexcept {
  for (std::size_t i = 0; i < count && i < 4 * kStage; ++i)
    prefetchRecord(at(i));
  for (std::size_t i = 0; i < count && i < kStage; ++i)
    prefetchContents(at(i));
}

// Along a long sequence (the members of a large object, the elements of a
// long array) each value's whole subtree is requested ahead of its turn,
// breadth first, one level per value written: a value's representation,
// then what it points to (text, elements, members), then the
// representations of its children, and so on. Each request reads only what
// an earlier one brought in, so walking the requests stalls on nothing, and
// the many requests in flight at once overlap their waits. A tree laid out
// in some other order than it is written (built in memory, or with members
// out of key order) otherwise stalls at every level of every value.
class SubtreeRequests {
 public:
  // Values ahead of the one being written whose subtrees are requested.
  static constexpr std::size_t kAhead = 10;

  // Requests `value`'s subtree, in stages over the following calls of
  // advance().
  void add(const Json& value) noexcept {
    if (const void* rep = value.identity()) {
      __builtin_prefetch(rep);
      push({&value, 0, Stage::Value, 0});
    }
  }

  // Moves every request made one call earlier on to its next stage.
  void advance() noexcept {
    const std::uint32_t until = tail_;
    while (head_ != until) {
      const Request request = ring_[head_ & kMask];
      ++head_;
      if (request.stage == Stage::Value) {
        requestPayload(*static_cast<const Json*>(request.at), request.depth);
      } else {
        requestChildren(request);
      }
    }
  }

 private:
  enum class Stage : std::uint8_t { Value, Elements, Members };
  struct Request {
    const void* at;
    std::uint32_t count;
    Stage stage;
    std::uint8_t depth;  // levels of nesting below the value added
  };
  static_assert(sizeof(Request) == 16);
  // On the stack of the walk: 16 KiB (see canonical.h).
  static constexpr std::size_t kCapacity = 1024;
  static constexpr std::uint32_t kMask = kCapacity - 1;
  // Levels below a value that are followed; deeper ones are left to the
  // requests of the writer's own small sequences.
  static constexpr std::uint8_t kDepth = 4;
  // Children of one array or object requested at most.
  static constexpr std::uint32_t kChildren = 64;
  // Texts up to this many bytes are held in their record (the string's
  // own buffer, as large as the standard library makes an empty one's).
  static inline const std::size_t kInRecord = std::string().capacity();

  void push(const Request& request) noexcept {
    if (tail_ - head_ == kCapacity) return;  // only a request: may be dropped
    ring_[tail_ & kMask] = request;
    ++tail_;
  }

  static void requestLines(const void* first, std::size_t bytes) noexcept {
    const char* p = static_cast<const char*>(first);
    const std::size_t lines = std::min<std::size_t>((bytes + 63) / 64, 8);
    for (std::size_t i = 0; i < lines; ++i)
      __builtin_prefetch(p + i * 64);
  }

  void requestPayload(const Json& value, std::uint8_t depth) noexcept {
    switch (value.kind()) {
      case JsonKind::String: {
        // A short text lies within its record, already requested.
        const std::string& text = value.asString();
        if (text.size() > kInRecord) requestLines(text.data(), text.size());
        return;
      }
      case JsonKind::Array: {
        const JsonArray& items = value.asArray();
        if (items.empty() || depth >= kDepth) return;
        const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(items.size(), kChildren));
        requestLines(items.data(), count * sizeof(Json));
        push({items.data(), count, Stage::Elements, depth});
        return;
      }
      case JsonKind::Object: {
        if (depth >= kDepth) return;
        bool firstRun = true;
        value.asObject().forEachRun([&](const JsonObject::Member* first, std::size_t count) {
          if (!firstRun) return;  // a large object: its first stretch only
          firstRun = false;
          const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(count, kChildren));
          requestLines(first, n * sizeof(JsonObject::Member));
          push({first, n, Stage::Members, depth});
        });
        return;
      }
      default:
        return;
    }
  }

  void requestChildren(const Request& request) noexcept {
    const auto depth = static_cast<std::uint8_t>(request.depth + 1);
    for (std::uint32_t i = 0; i < request.count; ++i) {
      const Json& child = request.stage == Stage::Elements
                              ? static_cast<const Json*>(request.at)[i]
                              : static_cast<const JsonObject::Member*>(request.at)[i].second;
      if (const void* rep = child.identity()) {
        __builtin_prefetch(rep);
        push({&child, 0, Stage::Value, depth});
      }
    }
  }

  Request ring_[kCapacity];  // left unset: only what was pushed is read
  std::uint32_t head_ = 0;
  std::uint32_t tail_ = 0;
};

// Large objects being walked on this thread, each holding its requests on
// the stack. Past kNestedWalks, a nested large object is walked without
// requests, so a deep tree of large objects takes no more stack than a few.
constexpr std::size_t kNestedWalks = 4;
thread_local std::size_t walksInProgress = 0;

// Calls `visit(member)` for each member of a large object in the order they
// lie, with the subtrees of the members ahead requested. Its own function, so
// that its requests take stack only when it runs.
template <typename Visit>
[[gnu::noinline]] void walkWithRequests(const JsonObject& object, Visit& visit) {
  struct InProgress {
    InProgress() noexcept { ++walksInProgress; }
    ~InProgress() { --walksInProgress; }
    InProgress(const InProgress&) = delete;
    InProgress& operator=(const InProgress&) = delete;
  } inProgress;
  SubtreeRequests requests;
  auto ahead = object.begin();
  const auto end = object.end();
  for (std::size_t k = 0; k < SubtreeRequests::kAhead && ahead != end; ++k, ++ahead)
    requests.add(ahead->second);
  for (auto it = object.begin(); it != end; ++it) {
    if (ahead != end) {
      requests.add(ahead->second);
      ++ahead;
    }
    requests.advance();
    visit(*it);
  }
}

// Calls `visit(member)` for each member of a large object in the order they
// lie; with requests ahead unless kNestedWalks enclosing large objects are
// already being walked with theirs.
template <typename Visit>
void walkLargeObject(const JsonObject& object, Visit&& visit) {
  if (walksInProgress < kNestedWalks) return walkWithRequests(object, visit);
  for (const JsonObject::Member& member : object)
    visit(member);
}

// Objects with more members than this that are out of key order are
// written in the order their members lie (see Writer::spreadObject).
constexpr std::size_t kSpreadMembers = 32;

// ---------------------------------------------------------------- pieces

// Room that the text of any number needs: a sign, 21 digits and a point, or
// "0." with five zeros and 17 digits, or 17 digits with point and exponent.
constexpr std::size_t kNumberRoom = 32;

char* writeInteger(char* out, std::int64_t value);

// ECMAScript's Number::toString of a finite binary64 number.
char* writeNumber(char* out, double value) {
  if (!std::isfinite(value)) fail("Non-finite JSON number");
  if (value == 0) {
    *out = '0';
    return out + 1;
  }
  // Integral values below 2^53 print as their integer: no shorter digits
  // read back as the same number.
  if (std::fabs(value) < 9007199254740992.0 && value == std::trunc(value))
    return writeInteger(out, static_cast<std::int64_t>(value));
  if (value < 0) {
    *out++ = '-';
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
  const auto put = [&out](const char* from, int count) {
    std::memcpy(out, from, static_cast<std::size_t>(count));
    out += count;
  };
  const auto zeros = [&out](int count) {
    std::memset(out, '0', static_cast<std::size_t>(count));
    out += count;
  };

  if (k <= n && n <= 21) {
    put(digits, k);
    zeros(n - k);
  } else if (0 < n && n <= 21) {
    put(digits, n);
    *out++ = '.';
    put(digits + n, k - n);
  } else if (-6 < n && n <= 0) {
    put("0.", 2);
    zeros(-n);
    put(digits, k);
  } else {
    *out++ = digits[0];
    if (k > 1) {
      *out++ = '.';
      put(digits + 1, k - 1);
    }
    *out++ = 'e';
    if (n - 1 >= 0) *out++ = '+';
    out = std::to_chars(out, out + 8, n - 1).ptr;
  }
  return out;
}

// An integer: its digits within +-(2^53-1), beyond that the binary64 number
// it converts to exactly.
char* writeInteger(char* out, std::int64_t value) {
  if (value >= -kMaxSafeInteger && value <= kMaxSafeInteger) return std::to_chars(out, out + 24, value).ptr;
  // Beyond 2^53 only integers that binary64 holds exactly survive. 2^63-1
  // rounds up to 2^63, which no int64 equals (and which must not be
  // converted back).
  const auto asDouble = static_cast<double>(value);
  if (asDouble >= 9223372036854775808.0 || static_cast<std::int64_t>(asDouble) != value) {
    fail("Integer loses precision in binary64");
  }
  return writeNumber(out, asDouble);
}

// Appends to a string, for the writers of plain text.
struct StringOut {
  std::string& text;
  void write(const char* bytes, std::size_t count) { text.append(bytes, count); }
};

template <typename Out>
void writeEscape(Out& out, unsigned char c) {
  switch (c) {
    case '\b':
      return out.write("\\b", 2);
    case '\t':
      return out.write("\\t", 2);
    case '\n':
      return out.write("\\n", 2);
    case '\f':
      return out.write("\\f", 2);
    case '\r':
      return out.write("\\r", 2);
    case '"':
      return out.write("\\\"", 2);
    case '\\':
      return out.write("\\\\", 2);
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
      return out.write(escape, 6);
    }
  }
}

// The text of a string literal between its quotes, from `p` to `end`.
template <typename Out>
void writeStringBody(Out& out, const unsigned char* p, const unsigned char* const end) {
  const unsigned char* run = p;
  const auto flushRun = [&] {
    out.write(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
  };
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
      flushRun();
      const std::uint32_t codePoint = 0x10000u + ((unit - 0xD800u) << 10) + (unitOf(p + 3) - 0xDC00u);
      std::string utf8;  // four bytes: held in place, no allocation
      utf16::appendCodePoint(utf8, codePoint);
      out.write(utf8.data(), utf8.size());
      p += 6;
      run = p;
      continue;
    }
    flushRun();
    writeEscape(out, *p);
    ++p;
    run = p;
  }
  flushRun();
}

// The bytes being written gather in a window of this thread's; when it fills
// they go on to the hash, or onto the end of a text.
class Window {
 public:
  // Small enough to stay in the first-level cache, large enough that each
  // hash update covers many blocks.
  static constexpr std::size_t kSize = 16 * 1024;

  // `storage` holds kSize bytes and serves one window at a time.
  Window(digest::Sha256* hasher, std::string* text, char* storage) noexcept
      : hasher_(hasher), text_(text), begin_(storage), cur_(begin_), end_(begin_ + kSize) {}

  // The window of this thread's outermost writer; a writer never runs
  // inside another on the same thread, and each starts with an empty window.
  static char* threadStorage() {
    thread_local const std::unique_ptr<char[]> window(new char[kSize]);
    return window.get();
  }

  // At least `count` (at most kSize) free bytes at the cursor.
  char* room(std::size_t count) {
    if (static_cast<std::size_t>(end_ - cur_) < count) drain();
    return cur_;
  }
  void advance(char* to) noexcept { cur_ = to; }
  // Inlined: the compiler called it out of line from the sorted objects'
  // loops, a call for each brace and comma.
  [[gnu::always_inline]] void put(char c) {
    if (cur_ == end_) drain();
    *cur_++ = c;
  }
  void write(const char* bytes, std::size_t count) {
    if (count <= static_cast<std::size_t>(end_ - cur_)) {
      std::memcpy(cur_, bytes, count);
      cur_ += count;
      return;
    }
    drain();
    if (count < kSize) {
      std::memcpy(cur_, bytes, count);
      cur_ += count;
    } else {
      pass(bytes, count);
    }
  }
  // What the window holds and has not passed on.
  std::string_view pending() const noexcept { return {begin_, static_cast<std::size_t>(cur_ - begin_)}; }
  // Every byte written so far, passed on or not.
  std::size_t produced() const noexcept { return passed_ + static_cast<std::size_t>(cur_ - begin_); }
  void drain() {
    pass(begin_, static_cast<std::size_t>(cur_ - begin_));
    cur_ = begin_;
  }

 private:
  void pass(const char* bytes, std::size_t count) {
    passed_ += count;
    if (hasher_ != nullptr) {
      hasher_->update(bytes, count);
    } else {
      text_->append(bytes, count);
    }
  }

  digest::Sha256* hasher_;
  std::string* text_;
  char* const begin_;
  char* cur_;
  char* const end_;
  std::size_t passed_ = 0;
};

// Strings up to this length are scanned while they are copied.
constexpr std::size_t kShortString = 512;

#if defined(__SSE2__)
// The lanes of `bytes` that hold a special byte (see kByteClass), all ones.
// (The small helpers here are left to the compiler to inline: forced into
// every caller, their locals made the frames of an unoptimised build, which
// nest once per level of the tree, too large.)
inline __m128i specialLanes(__m128i bytes) noexcept {
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
  const __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
  const __m128i surrogateLead = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(0xED)));
  return _mm_or_si128(_mm_or_si128(control, quote), _mm_or_si128(backslash, surrogateLead));
}

inline bool anySpecial(__m128i bytes) noexcept { return _mm_movemask_epi8(specialLanes(bytes)) != 0; }
#endif

// Whether any of the eight bytes of `word` is special: exactly with SSE2,
// else as hasSpecialByte (which may also report a plain byte next to one).
inline bool wordHasSpecial(std::uint64_t word) noexcept {
#if defined(__SSE2__)
  return anySpecial(_mm_set1_epi64x(static_cast<long long>(word)));
#else
  return hasSpecialByte(word);
#endif
}

// Copies the bytes from `p` to `end` to `to` when none is special; false,
// copying nothing that counts, when any may be special. Runs of sixteen and
// more go sixteen bytes at a time, then the last sixteen again,
// overlapping; shorter ones (keys are mostly a few letters) as their first
// and last half, overlapping, checked together. Inlined at every use, as
// are hasSpecialByte and Writer::child: left to itself the compiler called
// them out of line once the writer had more places using them, which cost
// the writing of an ordered tree about a tenth more instructions.
[[gnu::always_inline]] inline bool copyPlain(const unsigned char* p, const unsigned char* end,
                                             char* to) noexcept {
  const std::size_t size = static_cast<std::size_t>(end - p);
#if defined(__SSE2__)
  if (size >= 16) {
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
    __m128i found = specialLanes(last);
    for (std::size_t i = 0; i + 16 <= size; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      found = _mm_or_si128(found, specialLanes(bytes));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), bytes);
    }
    if (_mm_movemask_epi8(found) != 0) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + size - 16), last);
    return true;
  }
  if (size >= 8) {
    const __m128i head = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(end - 8));
    if (anySpecial(_mm_unpacklo_epi64(head, tail))) return false;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), head);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + size - 8), tail);
    return true;
  }
#else
  if (size >= 8) {
    if (hasSpecialByte(loadWord(end - 8))) return false;
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
      const std::uint64_t word = loadWord(p + i);
      if (hasSpecialByte(word)) return false;
      std::memcpy(to + i, &word, 8);
    }
    const std::uint64_t last = loadWord(end - 8);
    std::memcpy(to + size - 8, &last, 8);
    return true;
  }
#endif
  if (size >= 4) {
    std::uint32_t head;
    std::uint32_t tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, end - 4, 4);
    if (wordHasSpecial(std::uint64_t{head} | (std::uint64_t{tail} << 32))) return false;
    std::memcpy(to, &head, 4);
    std::memcpy(to + size - 4, &tail, 4);
    return true;
  }
  if (size >= 2) {
    std::uint16_t head;
    std::uint16_t tail;
    std::memcpy(&head, p, 2);
    std::memcpy(&tail, end - 2, 2);
    const std::uint64_t both = std::uint64_t{head} | (std::uint64_t{tail} << 16);
    if (wordHasSpecial(both | (both << 32))) return false;
    std::memcpy(to, &head, 2);
    std::memcpy(to + size - 2, &tail, 2);
    return true;
  }
  if (size == 1) {
    if (kByteClass[*p] != 0) return false;
    *to = static_cast<char>(*p);
  }
  return true;
}

// A string literal, followed by `suffix` when it is not '\0' (the colon
// after a key). Plain text is checked and copied eight bytes at a time.
// Inlined into the member and element loops: most values and every key
// pass here, and the call alone cost a measurable share of the writing.
[[gnu::always_inline]] inline void writeString(Window& out, std::string_view text, char suffix) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  if (text.size() <= kShortString) {
    char* to = out.room(text.size() + 2);
    *to++ = '"';
    if (copyPlain(p, end, to)) {
      to += text.size();
      p = end;
    } else {
      for (; end - p >= 8; p += 8, to += 8) {
        const std::uint64_t word = loadWord(p);
        if (hasSpecialByte(word)) break;
        std::memcpy(to, &word, 8);
      }
      while (p < end && kByteClass[*p] == 0)
        *to++ = static_cast<char>(*p++);
    }
    if (p == end) {
      *to++ = '"';
      if (suffix != '\0') {
        out.advance(to);
        return out.put(suffix);
      }
      return out.advance(to);
    }
    out.advance(to);
  } else {
    out.put('"');
  }
  writeStringBody(out, p, end);
  out.put('"');
  if (suffix != '\0') out.put(suffix);
}

// A member's key between its comma (unless it is the first) and its colon.
[[gnu::always_inline]] inline void writeKey(Window& out, std::string_view key, bool first) {
  if (key.size() <= kShortString) {
    const auto* const p = reinterpret_cast<const unsigned char*>(key.data());
    char* to = out.room(key.size() + 4);
    if (!first) *to++ = ',';
    *to++ = '"';
    if (copyPlain(p, p + key.size(), to)) {
      to += key.size();
      *to++ = '"';
      *to++ = ':';
      return out.advance(to);
    }
  }
  if (!first) out.put(',');
  writeString(out, key, ':');
}

// Writes values into a window; the caller drains it.
class Writer {
 public:
  Writer(Window& out, const CanonicalMemo* memo) noexcept : Writer(out, memo, 0) {
    members_.clear();  // a failed write may have left entries behind
  }

  void value(const Json& value) {
    switch (value.kind()) {
      case JsonKind::Null:
        return out_.write("null", 4);
      case JsonKind::Bool:
        return value.asBool() ? out_.write("true", 4) : out_.write("false", 5);
      case JsonKind::String:
        return writeString(out_, value.asString(), '\0');
      case JsonKind::Int:
        return out_.advance(writeInteger(out_.room(kNumberRoom), value.asInt()));
      case JsonKind::Double:
        return out_.advance(writeNumber(out_.room(kNumberRoom), value.asDouble()));
      case JsonKind::Array:
        return array(value.asArray());
      case JsonKind::Object:
        if (memo_ != nullptr) {
          const auto found = memo_->find(value.identity());
          if (found != memo_->end()) return out_.write(found->second.data(), found->second.size());
        }
        return object(value.asObject(), nullptr);
    }
    fail("Unsupported JSON number or value");
  }

  // `skipKey`, when given, names a member left out (the record's own hash).
  void object(const JsonObject& object, const std::string_view* skipKey) {
    const JsonObject::KeyOrder known = object.keyOrder();
    if (known == JsonObject::KeyOrder::Canonical) return orderedObject(object, skipKey);
    if (known == JsonObject::KeyOrder::Unknown && inCanonicalOrder(object)) {
      // Most objects we write were read from canonical text and are in
      // order; the answer is kept for the next time.
      object.noteKeyOrder(JsonObject::KeyOrder::Canonical);
      return orderedObject(object, skipKey);
    }
    if (known == JsonObject::KeyOrder::Unknown) object.noteKeyOrder(JsonObject::KeyOrder::Other);
    if (object.size() > kSpreadMembers) return spreadObject(object, skipKey);
    sortedObject(object, skipKey);
  }

 private:
  // A writer of a spread object's side text, sharing the stack of members.
  Writer(Window& out, const CanonicalMemo* memo, std::size_t spreadDepth) noexcept
      : out_(out), memo_(memo), members_(memberScratch()), spreadDepth_(spreadDepth) {}

  static bool inCanonicalOrder(const JsonObject& object) noexcept {
    const JsonObject::Member* previous = nullptr;
    bool ordered = true;
    object.forEachRun([&](const JsonObject::Member* first, std::size_t count) {
      for (std::size_t i = 0; i < count && ordered; ++i) {
        if (previous != nullptr && !keyLess(previous, first + i)) ordered = false;
        previous = first + i;
      }
    });
    return ordered;
  }

  // Members already in canonical order are written straight from their
  // stretches, with no list of them made first. The writer's hottest loop:
  // spelled out here rather than run through a visitor, which the compiler
  // did not inline. A small object's members are requested no earlier than
  // their turn: in a tree read from text they lie in the order they are
  // written, where the hardware's prefetching follows them, and in a tree
  // built in memory they were requested along the large object or array
  // that holds them. The requests cost the read tree a few hundredths.
  void orderedObject(const JsonObject& object, const std::string_view* skipKey) {
    if (object.size() > kSpreadMembers) return largeOrderedObject(object, skipKey);
    out_.put('{');
    bool first = true;
    object.forEachRun([&](const JsonObject::Member* members, std::size_t count) {
      for (std::size_t i = 0; i < count; ++i) {
        const JsonObject::Member& m = members[i];
        if (skipKey != nullptr && m.first == *skipKey) continue;
        writeKey(out_, m.first, first);
        first = false;
        child(m.second);
      }
    });
    out_.put('}');
  }

  // Whether the first member of a large object is an object whose own
  // members were found out of key order: then the members' subtrees were
  // most likely built in memory, in an order unrelated to the order they are
  // written in, and the hardware's prefetching cannot follow them. A tree
  // read from canonical text lies in the order it is written.
  static bool builtOutOfOrder(const JsonObject& object) noexcept {
    const Json& firstValue = object.begin()->second;
    return firstValue.isObject() && firstValue.asObject().keyOrder() == JsonObject::KeyOrder::Other;
  }

  void largeOrderedObject(const JsonObject& object, const std::string_view* skipKey) {
    out_.put('{');
    bool first = true;
    const auto write = [&](const JsonObject::Member& m) {
      if (skipKey != nullptr && m.first == *skipKey) return;
      writeKey(out_, m.first, first);
      first = false;
      child(m.second);
    };
    if (builtOutOfOrder(object)) {
      walkLargeObject(object, write);
    } else {
      object.forEachRun([&](const JsonObject::Member* members, std::size_t count) {
        const auto memberValue = [members](std::size_t i) -> const Json& { return members[i].second; };
        prefetchStart(count, memberValue);
        for (std::size_t i = 0; i < count; ++i) {
          prefetchAhead(i, count, memberValue);
          write(members[i]);
        }
      });
    }
    out_.put('}');
  }

  void sortedObject(const JsonObject& object, const std::string_view* skipKey) {
    const JsonObject::Member* members = nullptr;
    std::size_t count = 0;
    object.forEachRun([&](const JsonObject::Member* first, std::size_t n) {
      members = count == 0 ? first : nullptr;  // one stretch only
      count += n;
    });
    if (members != nullptr && count >= 2 && count <= kShapeMembers) {
      KeyShapes& shapes = keyShapes();
      KeyShape& shape = shapes.slot(members, count);
      if (!shape.matches(members, count)) {
        sortedObjectByKeys(object, skipKey, &shape);
        return;
      }
      // The members' own objects may note other shapes in the same slot.
      std::uint8_t order[kShapeMembers];
      std::memcpy(order, shape.order, sizeof order);
      // As in orderedObject, the members are requested no earlier than their
      // turn: in a large tree they were requested along the large object or
      // array that holds this one, and requests of its own only cost
      // instructions (about a twentieth of writing a state built in memory).
      out_.put('{');
      bool first = true;
      for (std::size_t i = 0; i < count; ++i) {
        const JsonObject::Member& m = members[order[i]];
        if (skipKey != nullptr && m.first == *skipKey) continue;
        writeKey(out_, m.first, first);
        first = false;
        child(m.second);
      }
      out_.put('}');
      return;
    }
    sortedObjectByKeys(object, skipKey, nullptr);
  }

  // Sorts the members' keys, and notes the order found in `shape` when
  // given (a small object of one stretch).
  void sortedObjectByKeys(const JsonObject& object, const std::string_view* skipKey, KeyShape* shape) {
    // The members of every object being written share one stack of
    // pointers; a nested object pushes above its parent's range, so the
    // range is addressed by position, never by iterator.
    const std::size_t base = members_.size();
    object.forEachRun([this](const JsonObject::Member* first, std::size_t count) {
      for (std::size_t i = 0; i < count; ++i)
        members_.push_back(first + i);
    });
    if (shape != nullptr) shape->forget();
    // The stretch starts at the first member pushed, before sorting.
    const JsonObject::Member* const stretch = members_.size() > base ? members_[base] : nullptr;
    sortMembers(members_.data() + base, members_.data() + members_.size());
    const std::size_t top = members_.size();
    if (shape != nullptr) shape->note(stretch, members_.data() + base, top - base);
    const auto memberValue = [&](std::size_t i) -> const Json& { return members_[base + i]->second; };
    const std::size_t count = top - base;
    prefetchStart(count, memberValue);

    out_.put('{');
    bool first = true;
    for (std::size_t i = base; i < top; ++i) {
      prefetchAhead(i - base, count, memberValue);
      const JsonObject::Member& m = *members_[i];
      if (skipKey != nullptr && m.first == *skipKey) continue;
      writeKey(out_, m.first, first);
      first = false;
      value(m.second);
    }
    out_.put('}');
    members_.resize(base);
  }

  // A large object out of key order (a map of blocks built in memory) lies
  // in memory in the order its members were added; taken in key order,
  // nearly every value would miss the cache at every level. Its members'
  // values are written first in the order they lie, one after another into
  // a side text, and then passed on from there in key order, each after
  // its key. The side texts of nested large objects are kept by depth.
  void spreadObject(const JsonObject& object, const std::string_view* skipKey) {
    SpreadScratch& scratch = spreadScratch(spreadDepth_);
    scratch.text.clear();
    scratch.members.clear();
    Window side(nullptr, &scratch.text, scratch.window.get());
    Writer sideWriter(side, memo_, spreadDepth_ + 1);
    walkLargeObject(object, [&](const JsonObject::Member& m) {
      if (skipKey != nullptr && m.first == *skipKey) return;
      const std::size_t begin = side.produced();
      sideWriter.child(m.second);
      scratch.members.push_back({{keyPrefix(m.first), &m}, m.first, begin, side.produced()});
    });
    side.drain();

    std::sort(scratch.members.begin(), scratch.members.end(), KeyedOrder{});
    // Taken in key order, each key and each value's text lie anywhere:
    // both are requested a few members ahead.
    constexpr std::size_t kSpreadAhead = 8;
    const std::size_t count = scratch.members.size();
    out_.put('{');
    bool first = true;
    for (std::size_t i = 0; i < count; ++i) {
      if (i + kSpreadAhead < count) {
        const SpreadMember& ahead = scratch.members[i + kSpreadAhead];
        __builtin_prefetch(ahead.key.data());
        __builtin_prefetch(scratch.text.data() + ahead.begin);
        __builtin_prefetch(scratch.text.data() + ahead.begin + 64);
      }
      const SpreadMember& k = scratch.members[i];
      writeKey(out_, k.key, first);
      first = false;
      out_.write(scratch.text.data() + k.begin, k.end - k.begin);
    }
    out_.put('}');
    if (scratch.text.capacity() > kKeptScratch) std::string().swap(scratch.text);
  }

  // A member's value or an element: strings, the most common, are written
  // here rather than through another call.
  [[gnu::always_inline]] void child(const Json& item) {
    if (item.isString()) return writeString(out_, item.asString(), '\0');
    value(item);
  }

  void array(const JsonArray& items) {
    out_.put('[');
    const auto item = [&](std::size_t i) -> const Json& { return items[i]; };
    prefetchStart(items.size(), item);
    for (std::size_t i = 0; i < items.size(); ++i) {
      prefetchAhead(i, items.size(), item);
      if (i > 0) out_.put(',');
      child(items[i]);
    }
    out_.put(']');
  }

  // One stack per thread, so that hashing many small records allocates
  // nothing.
  static std::vector<const JsonObject::Member*>& memberScratch() noexcept {
    thread_local std::vector<const JsonObject::Member*> scratch;
    return scratch;
  }

  // The side text of spread objects at one depth, kept per thread.
  struct SpreadScratch {
    std::unique_ptr<char[]> window{new char[Window::kSize]};
    std::string text;
    std::vector<SpreadMember> members;
  };

  static SpreadScratch& spreadScratch(std::size_t depth) {
    thread_local std::vector<std::unique_ptr<SpreadScratch>> scratch;
    while (scratch.size() <= depth)
      scratch.push_back(std::make_unique<SpreadScratch>());
    return *scratch[depth];
  }

  Window& out_;
  const CanonicalMemo* memo_;
  std::vector<const JsonObject::Member*>& members_;
  std::size_t spreadDepth_;
};

std::string hashOf(const Json& value, const CanonicalMemo* memo, const std::string_view* skipKey) {
  // The text is never held whole: the window passes each full stretch on
  // to the hash.
  digest::Sha256 hasher;
  Window window(&hasher, nullptr, Window::threadStorage());
  Writer writer(window, memo);
  if (skipKey != nullptr) {
    writer.object(value.asObject(), skipKey);
  } else {
    writer.value(value);
  }
  window.drain();
  return hasher.finishHex();
}

std::string textOf(const Json& value, const CanonicalMemo* memo) {
  // A text that fits the window is copied out once at its final size.
  // Longer ones gather in a buffer kept per thread and are copied out once:
  // growing a fresh string by doubling costs several reallocations and, for
  // large texts, fresh pages on every call.
  thread_local std::string buffer;
  buffer.clear();
  Window window(nullptr, &buffer, Window::threadStorage());
  Writer(window, memo).value(value);
  if (buffer.empty()) return std::string(window.pending());
  window.drain();
  std::string text(buffer);
  if (buffer.capacity() > kKeptScratch) std::string().swap(buffer);
  return text;
}
// The canonical text of one member, key and value.
std::string memberText(const JsonObject::Member& member) {
  std::string text;
  appendString(text, member.first);
  text.push_back(':');
  text += textOf(member.second, nullptr);
  return text;
}

// Where the member at `position` (the `at`-th of the object's `count`
// members, which stand in canonical order) lies in the object's canonical
// text, found from the members on its shorter side; an empty span when the
// text does not hold it there.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

Span memberSpan(std::string_view text, const JsonObject& object, JsonObject::const_iterator position,
                std::size_t at) {
  const std::string own = memberText(*position);
  std::size_t begin = 1;  // after '{'
  if (at <= object.size() / 2) {
    for (auto it = object.begin(); it != position; ++it)
      begin += memberText(*it).size() + 1;  // and its comma
  } else {
    std::size_t end = text.size() - 1;  // before '}'
    for (auto it = std::next(position); it != object.end(); ++it) {
      const std::size_t bytes = memberText(*it).size() + 1;
      if (end < bytes) return {};
      end -= bytes;
    }
    if (end < own.size() + 1) return {};
    begin = end - own.size();
  }
  if (begin + own.size() > text.size() || text.substr(begin, own.size()) != own) return {};
  return {begin, begin + own.size()};
}
}  // namespace

// ---------------------------------------------------------------- pieces

void appendNumber(std::string& out, double value) {
  char text[kNumberRoom];
  out.append(text, writeNumber(text, value));
}

void appendInteger(std::string& out, std::int64_t value) {
  char text[kNumberRoom];
  out.append(text, writeInteger(text, value));
}

void appendString(std::string& out, std::string_view utf8) {
  out.push_back('"');
  StringOut to{out};
  const auto* const begin = reinterpret_cast<const unsigned char*>(utf8.data());
  writeStringBody(to, begin, begin + utf8.size());
  out.push_back('"');
}

// UTF-16 order equals byte order unless the first differing bytes lead a
// character above U+FFFF and one in U+E000..U+FFFF (lead bytes EE and up).
bool keyPrecedes(std::string_view x, std::string_view y) noexcept {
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

std::string envelopeHashWith(const Json& record, std::string_view hashKey, const CanonicalMemo& memo) {
  return hashOf(record, &memo, &hashKey);
}

std::string envelopeHashOfText(std::string_view text, const Json& record, std::string_view hashKey) {
  const JsonObject& object = record.asObject();
  if (object.keyOrder() != JsonObject::KeyOrder::Canonical || text.size() < 2 || text.front() != '{' ||
      text.back() != '}')
    return envelopeHash(record, hashKey);
  std::size_t at = 0;
  auto position = object.begin();
  while (position != object.end() && position->first != hashKey) {
    ++position;
    ++at;
  }
  if (position == object.end()) return digest::sha256Hex(text);
  const Span span = memberSpan(text, object, position, at);
  if (span.end == 0) return envelopeHash(record, hashKey);
  // The member goes with the comma before it, or after it when it is first.
  const bool first = at == 0;
  const bool last = at + 1 == object.size();
  const std::size_t cutBegin = first ? span.begin : span.begin - 1;
  const std::size_t cutEnd = first && !last ? span.end + 1 : span.end;
  const char found = first ? text[span.end] : text[span.begin - 1];
  if (found != (first && last ? '}' : ',')) return envelopeHash(record, hashKey);
  digest::Sha256 hasher;
  hasher.update(text.substr(0, cutBegin));
  hasher.update(text.substr(cutEnd));
  return hasher.finishHex();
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
