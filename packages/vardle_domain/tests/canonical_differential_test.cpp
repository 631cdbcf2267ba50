// Random JSON values written three ways: the canonical text, the hash that
// streams the same bytes without keeping the text, and a deliberately plain
// reference writer built here from the rules of RFC 8785 alone (keys sorted
// as UTF-16 strings, numbers through the shortest round-tripping printf
// digits). All three must agree on every value, including the record hash
// that leaves out its own member and the memo of earlier texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "format_error_of.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json.h"
#include "vardle_domain/json_reader.h"
#include "vardle_domain/utf16.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/stack_size.h"

using namespace vardle;

namespace {

// ---------------------------------------------------------------- reference writer

// UTF-16 code units of UTF-8 text in which a surrogate may stand alone in
// its three-byte generalised form.
std::u16string unitsOf(const std::string& utf8) {
  std::u16string units;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(utf8[i + k]) & 0x3Fu; };
    std::uint32_t point = 0;
    if (c < 0x80) {
      point = c, i += 1;
    } else if (c < 0xE0) {
      point = ((c & 0x1Fu) << 6) | at(1), i += 2;
    } else if (c < 0xF0) {
      point = ((c & 0x0Fu) << 12) | (at(1) << 6) | at(2), i += 3;
    } else {
      point = ((c & 0x07u) << 18) | (at(1) << 12) | (at(2) << 6) | at(3), i += 4;
    }
    if (point >= 0x10000) {
      units.push_back(static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(point));
    }
  }
  return units;
}

std::string referenceString(const std::string& utf8) {
  const std::u16string units = unitsOf(utf8);
  std::string out = "\"";
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      utf16::appendCodePoint(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      throw FormatError("Unpaired Unicode surrogate");
    } else if (u == '"' || u == '\\') {
      out += '\\';
      out += static_cast<char>(u);
    } else if (u < 0x20) {
      static const char* const kShort[] = {"\\b", "\\t", "\\n", nullptr, "\\f", "\\r"};
      if (u >= 8 && u <= 13 && kShort[u - 8] != nullptr) {
        out += kShort[u - 8];
      } else {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(u));
        out += escape;
      }
    } else {
      utf16::appendCodePoint(out, u);
    }
  }
  return out + "\"";
}

// ECMAScript's Number::toString from the fewest printf digits that read back.
std::string referenceNumber(double value) {
  if (!std::isfinite(value)) throw FormatError("Non-finite JSON number");
  if (value == 0) return "0";
  std::string sign = value < 0 ? "-" : "";
  value = std::fabs(value);
  char text[40];
  for (int precision = 0; precision < 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*e", precision, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  std::string digits;
  const char* p = text;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits += *p;
  const int exponent = std::atoi(p + 1);
  while (digits.size() > 1 && digits.back() == '0')
    digits.pop_back();
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;
  if (k <= n && n <= 21) return sign + digits + std::string(static_cast<std::size_t>(n - k), '0');
  if (0 < n && n <= 21) return sign + digits.substr(0, n) + "." + digits.substr(n);
  if (-6 < n && n <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
  std::string out = sign + digits.substr(0, 1);
  if (k > 1) out += "." + digits.substr(1);
  return out + "e" + (n - 1 >= 0 ? "+" : "-") + std::to_string(std::abs(n - 1));
}

std::string referenceText(const Json& value);

std::string referenceObject(const JsonObject& object, const std::string* skipKey) {
  std::vector<std::pair<std::u16string, const JsonObject::Member*>> members;
  for (const auto& member : object)
    if (skipKey == nullptr || member.first != *skipKey) members.emplace_back(unitsOf(member.first), &member);
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out += ',';
    out += referenceString(members[i].second->first) + ":" + referenceText(members[i].second->second);
  }
  return out + "}";
}

std::string referenceText(const Json& value) {
  switch (value.kind()) {
    case JsonKind::Null:
      return "null";
    case JsonKind::Bool:
      return value.asBool() ? "true" : "false";
    case JsonKind::Int: {
      const std::int64_t i = value.asInt();
      if (i >= -9007199254740991 && i <= 9007199254740991) return std::to_string(i);
      const auto d = static_cast<double>(i);
      if (d >= 9223372036854775808.0 || static_cast<std::int64_t>(d) != i)
        throw FormatError("Integer loses precision in binary64");
      return referenceNumber(d);
    }
    case JsonKind::Double:
      return referenceNumber(value.asDouble());
    case JsonKind::String:
      return referenceString(value.asString());
    case JsonKind::Array: {
      std::string out = "[";
      for (std::size_t i = 0; i < value.asArray().size(); ++i)
        out += (i > 0 ? "," : "") + referenceText(value.asArray()[i]);
      return out + "]";
    }
    case JsonKind::Object:
      return referenceObject(value.asObject(), nullptr);
  }
  return "";
}

// ---------------------------------------------------------------- random values

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  Json value(int depth) {
    const int pick = static_cast<int>(rng_.below(depth > 0 ? 10 : 6));
    switch (pick) {
      case 0:
        return rng_.chance(50) ? Json() : Json(rng_.chance(50));
      case 1:
        return Json(integer());
      case 2:
        return Json(number());
      case 3:
      case 4:
      case 5:
        return Json(text(big() ? 5'000 : 24));
      case 6:
      case 7: {
        JsonArray items;
        const int count = static_cast<int>(rng_.below(big() ? 200 : 6));
        for (int i = 0; i < count; ++i)
          items.push_back(value(depth - 1));
        return Json(std::move(items));
      }
      default:
        return Json(object(depth - 1, big() ? 300 : 8));
    }
  }

  JsonObject object(int depth, int maxMembers) {
    JsonObject object;
    const int count = static_cast<int>(rng_.below(static_cast<std::uint64_t>(maxMembers) + 1));
    for (int i = 0; i < count; ++i)
      object.set(key(), value(depth));
    return object;
  }

  std::string key() {
    if (rng_.chance(60)) {
      static const char* const kCommon[] = {"id",       "kind", "text", "runs", "marks",
                                            "children", "a",    "b",    "ab",   "aa"};
      return std::string(kCommon[rng_.below(10)]) + (rng_.chance(50) ? std::to_string(rng_.below(1000)) : "");
    }
    // Keys hold characters beyond U+FFFF in their four-byte form only: where
    // two keys hold the same such character in different forms, the writer
    // orders them by the stored bytes rather than by UTF-16 code units.
    std::string key = text(10);
    for (std::size_t at; (at = key.find("\xED\xA0\xBD\xED\xB8\x80")) != std::string::npos;)
      key.replace(at, 6, "\xF0\x9F\x98\x80");
    return key;
  }

 private:
  // Now and then a large array, object or string (beyond the writer's
  // window, past the size where objects sort differently), a few per value.
  bool big() {
    if (bigLeft_ == 0 || !rng_.chance(10)) return false;
    --bigLeft_;
    return true;
  }

  // Integers binary64 holds exactly (the others fail, see below).
  std::int64_t integer() {
    const std::int64_t sign = rng_.chance(50) ? 1 : -1;
    switch (rng_.below(4)) {
      case 0:
        return static_cast<std::int64_t>(rng_.below(2001)) - 1000;
      case 1:  // up to 2^53 - 1
        return sign * static_cast<std::int64_t>(rng_.next() >> 11);
      case 2:  // powers of two beyond 2^53
        return sign * (std::int64_t{1} << rng_.between(53, 62));
      default:  // 52 bits shifted beyond 2^53
        return sign * static_cast<std::int64_t>((rng_.next() >> 12) << rng_.between(1, 10));
    }
  }

  double number() {
    static const double kEdges[] = {0.0,    -0.0, 1.0, -1.5, 0.1, 1e21, 1e-7, 123456789012345680000.0,
                                    5e-324, 1e300};
    if (rng_.chance(30)) return kEdges[rng_.below(10)];
    if (rng_.chance(30))
      return static_cast<double>(static_cast<std::int64_t>(rng_.below(1'000'000)) - 500'000) / 8.0;
    for (;;) {
      const double d = std::bit_cast<double>(rng_.next());
      if (std::isfinite(d)) return d;
    }
  }

  // Text from pieces that stress the writer: plain ASCII runs, escapes,
  // multi-byte characters either side of the UTF-16 ordering turn (U+E000),
  // characters beyond U+FFFF and surrogate halves stored apart.
  std::string text(int maxPieces) {
    static const char* const kPieces[] = {"plain words ",
                                          "x",
                                          "\"",
                                          "\\",
                                          "\n",
                                          "\t",
                                          "\x01",
                                          "\x1f",
                                          "\x7f",
                                          "\xC3\xA9",
                                          "\xE2\x82\xAC",
                                          "\xED\x9F\xBF",
                                          "\xEE\x80\x80",
                                          "\xEF\xBF\xBD",
                                          "\xF0\x9F\x98\x80",
                                          "\xED\xA0\xBD\xED\xB8\x80",
                                          "/",
                                          "0"};
    std::string out;
    const int pieces = static_cast<int>(rng_.below(static_cast<std::uint64_t>(maxPieces) + 1));
    for (int i = 0; i < pieces; ++i)
      out += kPieces[rng_.below(sizeof kPieces / sizeof kPieces[0])];
    return out;
  }

  testkit::Rng rng_;
  int bigLeft_ = 3;
};

using test_support::formatErrorOf;

// Where two texts part, with a little of each from there (for a failure).
std::string whereTheyDiffer(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at])
    ++at;
  return "at byte " + std::to_string(at) + ": \"" + a.substr(at, 40) + "\" vs \"" + b.substr(at, 40) + "\"";
}

}  // namespace

TEST(CanonicalDifferential, RandomValuesMatchThePlainWriterAndTheirHash) {
  for (std::uint64_t seed = 1; seed <= 150; ++seed) {
    Generator generator(seed);
    const Json value = generator.value(4);
    const std::string expected = referenceText(value);
    const std::string text = canonical::canonicalJson(value);
    ASSERT_TRUE(text == expected) << "seed " << seed << " " << whereTheyDiffer(text, expected);
    ASSERT_EQ(canonical::jsonHash(value), digest::sha256Hex(expected)) << "seed " << seed;
    ASSERT_EQ(canonical::jsonHash(value), digest::portableSha256Hex(text)) << "seed " << seed;
  }
}

// Objects read back from text remember whether their keys came in canonical
// order; written again, they give the plain writer's bytes either way.
TEST(CanonicalDifferential, ValuesReadBackFromTextWriteTheSameBytes) {
  for (std::uint64_t seed = 500; seed < 580; ++seed) {
    Generator generator(seed);
    const Json value(generator.object(3, seed % 4 == 0 ? 200 : 12));
    const std::string expected = referenceText(value);
    for (const std::string& text : {expected, value.dump()}) {
      const Json read = json_reader::parse(text, json_reader::ReaderOptions{});
      ASSERT_EQ(canonical::canonicalJson(read), expected) << "seed " << seed;
      ASSERT_EQ(canonical::jsonHash(read), digest::sha256Hex(expected)) << "seed " << seed;
    }
  }
}

TEST(CanonicalDifferential, RecordsWithoutTheirOwnHashAndWithMemo) {
  for (std::uint64_t seed = 1000; seed < 1080; ++seed) {
    Generator generator(seed);
    JsonObject record = generator.object(3, 40);
    const std::string hashKey = generator.key();
    record.set(hashKey, Json(std::string(64, 'a')));
    const Json nested = Json(generator.object(2, 40));
    record.set("state", nested);
    const Json value(record);
    ASSERT_EQ(canonical::envelopeHash(value, hashKey), digest::sha256Hex(referenceObject(record, &hashKey)))
        << "seed " << seed;

    canonical::CanonicalMemo memo;
    memo[nested.identity()] = canonical::canonicalJson(nested);
    ASSERT_EQ(canonical::jsonHashWith(value, memo), digest::sha256Hex(referenceText(value)))
        << "seed " << seed;
    ASSERT_EQ(canonical::canonicalJsonWith(value, memo), referenceText(value)) << "seed " << seed;
    ASSERT_EQ(canonical::envelopeHashWith(value, hashKey, memo),
              digest::sha256Hex(referenceObject(record, &hashKey)))
        << "seed " << seed;
  }
}

TEST(CanonicalDifferential, FailuresAgreeWithThePlainWriter) {
  const Json bad[] = {
      Json(std::nan("")),
      Json::array({Json("ok"), Json(std::string("\xED\xA0\xBD"))}),
      Json::object({{"k", Json(std::int64_t{9007199254740993})}}),
      Json::object({{"z", Json(std::string(30'000, 'q'))}, {"a", Json(std::string("tail \xED\xB8\x80"))}}),
  };
  for (const Json& value : bad) {
    const std::string expected = formatErrorOf([&] { referenceText(value); });
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(formatErrorOf([&] { canonical::jsonHash(value); }), expected);
    EXPECT_EQ(formatErrorOf([&] { canonical::canonicalJson(value); }), expected);
  }
  // Nothing of a failed write reaches the next one on the same thread.
  EXPECT_EQ(canonical::jsonHash(Json::array({Json(1)})), digest::sha256Hex("[1]"));
}

// Objects of more than 32 members out of key order (a map of blocks built in
// memory) are written member by member in the order they lie and passed on
// in key order afterwards. Nested ones, the record's own member left out, a
// memo's text among them, a second write (order then known) and a failure
// inside them all give the plain writer's result.
TEST(CanonicalDifferential, LargeObjectsOutOfKeyOrderMatchThePlainWriter) {
  for (std::uint64_t seed = 4000; seed < 4060; ++seed) {
    Generator generator(seed);
    testkit::Rng rng(seed);
    const auto largeObject = [&](int members, int depth) {
      JsonObject object;
      while (object.size() < static_cast<std::size_t>(members))
        object.set(generator.key(), generator.value(depth));
      return object;
    };
    JsonObject record = largeObject(33 + static_cast<int>(rng.below(250)), 2);
    Json nested;
    for (int i = 0; i < 3; ++i) {
      nested = Json(largeObject(33 + static_cast<int>(rng.below(60)), 1));
      record.set(generator.key(), nested);
    }
    const std::string hashKey = generator.key();
    record.set(hashKey, Json(std::string(64, 'f')));
    const Json value(record);
    const std::string expected = referenceText(value);
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(canonical::canonicalJson(value) == expected)
          << "seed " << seed << " " << whereTheyDiffer(canonical::canonicalJson(value), expected);
      ASSERT_EQ(canonical::jsonHash(value), digest::sha256Hex(expected)) << "seed " << seed;
      ASSERT_EQ(canonical::envelopeHash(value, hashKey), digest::sha256Hex(referenceObject(record, &hashKey)))
          << "seed " << seed;
    }
    canonical::CanonicalMemo memo;
    memo[nested.identity()] = canonical::canonicalJson(nested);
    ASSERT_EQ(canonical::jsonHashWith(value, memo), digest::sha256Hex(expected)) << "seed " << seed;
    ASSERT_EQ(canonical::canonicalJsonWith(value, memo), expected) << "seed " << seed;
    ASSERT_EQ(canonical::envelopeHashWith(value, hashKey, memo),
              digest::sha256Hex(referenceObject(record, &hashKey)))
        << "seed " << seed;
  }

  // One fault deep inside nested large objects fails as the plain writer
  // does, and the next write on the thread starts clean.
  JsonObject inner;
  for (int i = 0; i < 40; ++i)
    inner.set("k" + std::to_string(97 * i % 40), Json(i));
  inner.set("k7", Json::array({Json("ok"), Json(std::string("\xED\xB8\x80 alone"))}));
  JsonObject outer;
  for (int i = 0; i < 50; ++i)
    outer.set("m" + std::to_string(31 * i % 50), i == 20 ? Json(inner) : Json("v" + std::to_string(i)));
  const Json faulty(std::move(outer));
  const std::string expected = formatErrorOf([&] { referenceText(faulty); });
  ASSERT_EQ(expected, "Unpaired Unicode surrogate");
  EXPECT_EQ(formatErrorOf([&] { canonical::jsonHash(faulty); }), expected);
  EXPECT_EQ(formatErrorOf([&] { canonical::canonicalJson(faulty); }), expected);
  JsonObject goodInner;
  for (int i = 40; i > 0; --i)
    goodInner.set("g" + std::to_string(i), Json(std::string("\xC3\xA9\"") + std::to_string(i)));
  JsonObject goodOuter;
  for (int i = 0; i < 34; ++i)
    goodOuter.set("z" + std::to_string(34 - i), i == 3 ? Json(goodInner) : Json(-0.5 * i));
  const Json good(std::move(goodOuter));
  EXPECT_EQ(canonical::canonicalJson(good), referenceText(good));
  EXPECT_EQ(canonical::jsonHash(good), digest::sha256Hex(referenceText(good)));
}

// The writer checks and copies plain text in blocks and again over the last
// bytes (short texts as two overlapping halves); a byte that needs care must
// be found wherever it falls, in values and in keys, in objects built in any
// order and in objects read back. Among them, bytes next to those in value
// (space, '!', '#', '[', ']', DEL) and characters of two to four bytes, which
// must come out as they are, wherever they fall across the halves.
TEST(CanonicalDifferential, EachSpecialByteAtEachPlaceOfShortTexts) {
  using namespace std::string_view_literals;
  // Those that need care (every escape among them), plain neighbours of
  // theirs, characters of two to four bytes.
  const std::string_view kSpecial[] = {"\""sv,
                                       "\\"sv,
                                       "\n"sv,
                                       "\x1f"sv,
                                       "\xED\x9F\xBF"sv,
                                       "\xED\xA0\xBD\xED\xB8\x80"sv,
                                       "\0"sv,
                                       "\x01"sv,
                                       "\b"sv,
                                       "\t"sv,
                                       "\f"sv,
                                       "\r"sv,
                                       " "sv,
                                       "!"sv,
                                       "#"sv,
                                       "["sv,
                                       "]"sv,
                                       "\x7f"sv,
                                       "\xC2\x80"sv,
                                       "\xEC\x80\x80"sv,
                                       "\xEE\x80\x80"sv,
                                       "\xF0\x9F\x98\x80"sv};  // longer characters
  for (std::size_t length = 1; length <= 40; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const std::string_view special : kSpecial) {
        const std::string text =
            std::string(at, 'a') + std::string(special) + std::string(length - at - 1, 'z');
        JsonObject built;
        built.set("~", Json(text));  // mostly sorts after the key below
        built.set(text, Json(text));
        const Json value(std::move(built));
        const std::string expected = referenceText(value);
        ASSERT_EQ(canonical::canonicalJson(value), expected) << length << " " << at << " " << special;
        const Json read = json_reader::parse(expected, json_reader::ReaderOptions{});
        ASSERT_EQ(canonical::canonicalJson(read), expected) << length << " " << at << " " << special;
        ASSERT_EQ(canonical::jsonHash(read), digest::sha256Hex(expected)) << length << " " << at;
      }
    }
  }
}

// The hash takes the canonical bytes in windows of 16 KiB as they are
// written, never the text whole. Every piece that needs care (an escape, a
// re-joined surrogate pair, a key with its colon, a number, a long string)
// starts at each byte from 40 before to 40 after the edge of the first and
// of the second window: the hash stays that of the plain writer's text.
TEST(CanonicalDifferential, PiecesAcrossEachWindowEdgeHashAsTheWholeText) {
  constexpr std::size_t kWindow = 16 * 1024;
  const Json pieces[] = {
      Json("escapes \" \\ \n \x01 end"),
      Json(std::string("pair \xED\xA0\xBD\xED\xB8\x80 and \xE2\x82\xAC")),
      Json::object({{"key\twith \"escapes\"", Json(1)}, {"plain", Json(true)}}),
      Json(-1234567.890625),
      Json(std::string(700, 'w') + "\"" + std::string(100, 'v')),
      Json::array({Json(), Json(false), Json(std::int64_t{9007199254740991})}),
  };
  std::vector<std::string> pieceTexts;
  for (const Json& piece : pieces)
    pieceTexts.push_back(referenceText(piece));
  for (const std::size_t edge : {kWindow, 2 * kWindow}) {
    for (std::size_t shift = 0; shift <= 80; ++shift) {
      // `[<pad>,` comes before the piece, which starts at edge - 40 + shift.
      // The pad is plain text, its canonical form is written here directly.
      const std::size_t padLength = edge - 40 + shift - 4;
      JsonArray pad;
      std::string padText = "[";
      if (edge == kWindow) {
        pad.push_back(Json(std::string(padLength, 'p')));
      } else {
        // The second edge is reached by many elements of 63 bytes each
        // ("ppp...",), then one that makes up the rest.
        const std::size_t elements = padLength / 63 - 1;
        for (std::size_t i = 0; i < elements; ++i)
          pad.push_back(Json(std::string(60, 'p')));
        pad.push_back(Json(std::string(padLength - 63 * elements, 'q')));
      }
      for (const Json& element : pad)
        padText += "\"" + element.asString() + "\",";
      for (std::size_t i = 0; i < std::size(pieces); ++i) {
        JsonArray items = pad;
        items.push_back(pieces[i]);
        const Json value(std::move(items));
        const std::string expected = padText + pieceTexts[i] + "]";
        ASSERT_EQ(canonical::canonicalJson(value), expected) << edge << " " << shift << " " << i;
        ASSERT_EQ(canonical::jsonHash(value), digest::sha256Hex(expected))
            << edge << " " << shift << " " << i;
      }
    }
  }
}

namespace {

// Texts of one value in forms the reader must tell apart from its canonical
// text: white space, escapes the writer never writes, numbers in other
// spellings, keys out of order. Each is put in at a random byte of the
// canonical text; those that still read are kept.
std::vector<std::string> variantsOf(const std::string& text, testkit::Rng& rng) {
  static const char* const kInserts[] = {" ",  "\n", "\\/", "\\u0041", "\\u000a", "\\u001F", "\\u001f",
                                         "-0", ".0", "e0",  "E+1",     "0",       "\\n",     "\\\""};
  std::vector<std::string> variants;
  for (int i = 0; i < 24; ++i) {
    std::string variant = text;
    variant.insert(rng.below(text.size() + 1), kInserts[rng.below(std::size(kInserts))]);
    variants.push_back(std::move(variant));
  }
  return variants;
}

}  // namespace

// The reader says a text is canonical exactly when the canonical writer
// gives those bytes back for the value read: for canonical texts, compact
// texts in insertion order and random small changes of either.
TEST(CanonicalDifferential, ReaderTellsCanonicalTextExactly) {
  testkit::Rng rng(8785);
  int canonicalVariants = 0;
  int otherVariants = 0;
  for (std::uint64_t seed = 2000; seed < 2060; ++seed) {
    Generator generator(seed);
    const Json value(generator.object(3, seed % 6 == 0 ? 60 : 10));
    const std::string expected = referenceText(value);
    std::vector<std::string> texts = {expected, value.dump()};
    for (const std::string& variant : variantsOf(expected, rng))
      texts.push_back(variant);
    for (const std::string& text : texts) {
      json_reader::Reading reading;
      try {
        reading = json_reader::read(text);
      } catch (const FormatError&) {
        continue;
      }
      const bool same = canonical::canonicalJson(reading.value) == text;
      ASSERT_EQ(reading.canonical, same) << "seed " << seed << " " << text.substr(0, 200);
      ++(same ? canonicalVariants : otherVariants);
    }
    ASSERT_TRUE(json_reader::read(expected).canonical) << "seed " << seed;
  }
  EXPECT_GT(canonicalVariants, 300);
  EXPECT_GT(otherVariants, 200);

  // Escapes and numbers at the edges of what the writer writes.
  const std::pair<const char*, bool> cases[] = {
      {R"({"a":"\u001f\b\t\n\f\r\"\\"})", true},
      {R"({"a":"\u0008"})", false},
      {R"({"a":"\u007f"})", false},
      {R"({"a":"\ud83d\ude00"})", false},
      {R"({"a":-0})", false},
      {R"({"a":-1})", true},
      {R"({"a":0.1})", true},
      {R"({"a":1e+21})", true},
      {R"({"a":1e21})", false},
      {R"({"a":1.5e-7})", true},
      {R"({"a":9007199254740991})", true},
      {R"({"a":1152921504606847000})", true},
      {R"({"a":1152921504606846976})", false},
      {R"({"b":1,"a":2})", false},
      {R"({"a":{},"b":[]})", true},
      {R"({"a":[1,2] })", false},
  };
  for (const auto& [text, isCanonical] : cases) {
    const json_reader::Reading reading = json_reader::read(text);
    EXPECT_EQ(reading.canonical, isCanonical) << text;
    EXPECT_EQ(canonical::canonicalJson(reading.value) == text, isCanonical) << text;
  }
}

// A record's hash without its own member, taken from its canonical text as
// read, equals the one written from the value: with that member first, in
// the middle, last or alone, of any kind, nested members of the same name
// kept, and objects not known to be in order written as before.
TEST(CanonicalDifferential, RecordHashFromItsCanonicalTextMatchesTheWrittenOne) {
  for (std::uint64_t seed = 3000; seed < 3120; ++seed) {
    Generator generator(seed);
    JsonObject record = seed % 10 == 0 ? JsonObject() : generator.object(2, seed % 3 == 0 ? 40 : 6);
    const std::string hashKey = seed % 4 == 0   ? std::string("~last")
                                : seed % 4 == 1 ? std::string("!first")
                                                : generator.key();
    if (seed % 5 != 4) record.set(hashKey, seed % 2 == 0 ? Json(std::string(64, 'a')) : generator.value(1));
    if (seed % 7 == 0) record.set("inner", Json(JsonObject{{hashKey, Json("kept")}}));
    const std::string text = referenceText(Json(record));
    const std::string expected = digest::sha256Hex(referenceObject(record, &hashKey));
    const json_reader::Reading reading = json_reader::read(text);
    ASSERT_TRUE(reading.canonical) << "seed " << seed;
    ASSERT_EQ(canonical::envelopeHashOfText(text, reading.value, hashKey), expected) << "seed " << seed;
    // Built in insertion order, the record is written again from its value.
    ASSERT_EQ(canonical::envelopeHashOfText(text, Json(record), hashKey), expected) << "seed " << seed;
  }
  EXPECT_THROW(canonical::envelopeHashOfText("[]", Json::array(), "h"), TypeError);
}

// ---------------------------------------------------------------- trees built in memory

namespace {

// Keys that share prefixes, long and short, with escapes, with characters
// on both sides of the turn where UTF-16 order parts from UTF-8 byte order
// (U+E000..U+FFFF against characters beyond U+FFFF), and pairs of the same
// size and first byte.
const std::vector<std::string>& shapedKeys() {
  static const std::vector<std::string> keys = {
      "a",
      "ab",
      "abc",
      "abd",
      "xa",
      "xb",
      "id",
      "type",
      "attrs",
      "children",
      "a\"b",
      "a\\b",
      "\n",
      "\x01x",
      "\xC3\xA9t\xC3\xA9",
      "\xEE\x80\x80",          // U+E000
      "\xEE\x80\x80z",         // U+E000 z
      "\xEF\xBF\xBD",          // U+FFFD
      "\xF0\x9F\x98\x80",      // U+1F600
      "\xF0\x9F\x98\x80\x61",  // U+1F600 a
      "\xF0\x9F\x98\x81",      // U+1F601
      std::string(15, 'k'),    // the longest key held in place
      std::string(16, 'k'),
      std::string(16, 'k') + "\xEE\x80\x80",
      std::string(16, 'k') + "\xF0\x9F\x98\x80",
      std::string(40, 'p') + "1",
      std::string(40, 'p') + "2",
      std::string(300, 'q'),  // beyond what a remembered shape keeps
  };
  return keys;
}

// Trees as an editor builds them: objects of a few shapes, each shape's keys
// always added in its own order (not key order), arrays of them, deep
// nesting, and maps of many members in key order or in random order.
class ShapedTrees {
 public:
  explicit ShapedTrees(std::uint64_t seed) : rng_(seed), values_(seed ^ 0x5eedu) {
    const auto& keys = shapedKeys();
    for (int s = 0; s < 12; ++s) {
      std::vector<std::string> shape;
      const int count = rng_.between(2, s == 0 ? 18 : 7);
      while (static_cast<int>(shape.size()) < count) {
        const std::string& key = keys[rng_.below(keys.size())];
        if (std::find(shape.begin(), shape.end(), key) == shape.end()) shape.push_back(key);
      }
      shapes_.push_back(std::move(shape));
    }
  }

  Json value(int depth) {
    const auto pick = rng_.below(depth > 0 ? 8 : 4);
    if (pick < 4) return values_.value(0);
    if (pick < 6) return Json(shaped(depth - 1));
    JsonArray items;
    const int count = rng_.between(0, 6);
    for (int i = 0; i < count; ++i)
      items.push_back(value(depth - 1));
    return Json(std::move(items));
  }

  // An object of one of the shapes, its keys added in the shape's order.
  JsonObject shaped(int depth) {
    const auto& shape = shapes_[rng_.below(shapes_.size())];
    JsonObject object;
    for (const std::string& key : shape)
      object.set(key, value(depth));
    return object;
  }

  // A map of `count` members whose values are shaped objects, added in key
  // order or in random order.
  JsonObject map(int count, bool inKeyOrder, int depth) {
    std::vector<std::string> keys;
    for (int i = 0; i < count; ++i) {
      const auto& stems = shapedKeys();
      keys.push_back(stems[rng_.below(stems.size())] + std::to_string(i) + stems[rng_.below(stems.size())]);
    }
    if (inKeyOrder) {
      std::sort(keys.begin(), keys.end(),
                [](const std::string& a, const std::string& b) { return unitsOf(a) < unitsOf(b); });
    }
    JsonObject map;
    for (const std::string& key : keys)
      map.set(key, Json(shaped(depth)));
    return map;
  }

 private:
  testkit::Rng rng_;
  Generator values_;
  std::vector<std::vector<std::string>> shapes_;
};

}  // namespace

// Trees whose objects were built in memory, most of them out of key order
// and of a few repeated shapes, with maps of many members in key order or
// not, nested: written three times each (the writer remembers what it
// learnt of an object's order and of a shape's order between writes), as
// text, as hash, and as a record without one of its members.
TEST(CanonicalDifferential, TreesBuiltInMemoryMatchThePlainWriter) {
  for (std::uint64_t seed = 7000; seed < 7024; ++seed) {
    ShapedTrees trees(seed);
    testkit::Rng rng(seed);
    JsonObject record;
    record.set("blocks", Json(trees.map(33 + static_cast<int>(rng.below(100)), seed % 2 == 0, 1)));
    record.set("roots", trees.value(3));
    JsonObject inner = trees.map(33 + static_cast<int>(rng.below(60)), seed % 3 == 0, 1);
    inner.set("nested", Json(trees.map(40, seed % 2 == 1, 0)));
    record.set("inner", Json(std::move(inner)));
    record.set("hash", Json(std::string(64, 'e')));
    const Json value(record);
    const std::string expected = referenceText(value);
    const std::string hashKey = "hash";
    const std::string withoutHash = digest::sha256Hex(referenceObject(record, &hashKey));
    // The map on its own, and as the record with its first member left out.
    const Json& blocks = value["blocks"];
    const std::string blocksHash = digest::sha256Hex(referenceText(blocks));
    const std::string firstKey = blocks.asObject().begin()->first;
    const std::string blocksWithoutFirst = digest::sha256Hex(referenceObject(blocks.asObject(), &firstKey));
    for (int round = 0; round < 3; ++round) {
      const std::string text = canonical::canonicalJson(value);
      ASSERT_TRUE(text == expected) << "seed " << seed << " round " << round << " "
                                    << whereTheyDiffer(text, expected);
      ASSERT_EQ(canonical::jsonHash(value), digest::sha256Hex(expected)) << "seed " << seed;
      ASSERT_EQ(canonical::envelopeHash(value, hashKey), withoutHash) << "seed " << seed;
      ASSERT_EQ(canonical::jsonHash(blocks), blocksHash) << "seed " << seed;
      ASSERT_EQ(canonical::envelopeHash(blocks, firstKey), blocksWithoutFirst) << "seed " << seed;
    }
  }
}

// Objects out of key order whose keys have the same sizes and first bytes,
// added in different orders or differing in a later byte, follow one
// another: each is written in its own key order, never in one noted for
// another.
TEST(CanonicalDifferential, ObjectsOfLookalikeKeysKeepTheirOwnOrder) {
  const std::vector<std::vector<std::string>> cases = {
      {"xc", "xa", "xb"},
      {"xc", "xb", "xa"},
      {"xb", "xc", "xa"},
      {"xc", "xa", "xb"},
      {"xcb", "xab", "xbb"},
      {"xcb", "xaa", "xbc"},
      {"x\xEE\x80\x80", "x\xF0\x9F\x98\x80"},
      {"x\xEE\x80\x80", "x\xF0\x9F\x98\x81", "x\xF0\x9F\x98\x80"},
      {"x\xEE\x80\x81", "x\xF0\x9F\x98\x80", "x\xEE\x80\x80"},
      {"typ", "idb", "ida"},
      {"typ", "ida", "idb"},
      {"xxxxc", "xxxxa", "xxxxb"},
      {"xxxxc", "xxxxb", "xxxxa"},
      {"kkkkkkkkkkc", "kkkkkkkkkka", "kkkkkkkkkkb"},
      {"kkkkkkkkkkc", "kkkkkkkkkkb", "kkkkkkkkkka"},
      {"kkkkkkkkkkkkkkkkkkc", "kkkkkkkkkkkkkkkkkka", "kkkkkkkkkkkkkkkkkkb"},
      {"kkkkkkkkkkkkkkkkkkc", "kkkkkkkkkkkkkkkkkkb", "kkkkkkkkkkkkkkkkkka"},
  };
  for (int round = 0; round < 3; ++round) {
    for (const auto& keys : cases) {
      JsonObject object;
      for (std::size_t i = 0; i < keys.size(); ++i)
        object.set(keys[i], Json(static_cast<int>(i)));
      const Json value(std::move(object));
      const std::string expected = referenceText(value);
      ASSERT_EQ(canonical::canonicalJson(value), expected) << round;
      ASSERT_EQ(canonical::jsonHash(value), digest::sha256Hex(expected)) << round;
    }
  }
}

namespace {

// `levels` objects of 40 members each, every one holding the next under
// "zz"; members added in key order or in reverse. The first member is a
// small object built out of key order, as an editor builds one.
Json nestedLargeObjects(int levels, bool inKeyOrder) {
  Json inner(std::string("end"));
  for (int level = 0; level < levels; ++level) {
    std::vector<std::pair<std::string, Json>> members;
    JsonObject small;
    small.set("z", Json(std::int64_t{level}));
    small.set("y", Json(std::string("v")));
    members.emplace_back("a", Json(std::move(small)));
    for (int i = 0; i < 38; ++i) {
      char key[8];
      std::snprintf(key, sizeof key, "k%02d", i);
      members.emplace_back(key, Json(std::int64_t{i}));
    }
    members.emplace_back("zz", std::move(inner));
    if (!inKeyOrder) std::reverse(members.begin(), members.end());
    JsonObject object;
    for (auto& [key, value] : members)
      object.set(key, std::move(value));
    inner = Json(std::move(object));
  }
  return inner;
}

}  // namespace

// A tree of large objects nested as deep as a vault file may nest is hashed
// on a thread with a modest stack: what the writer keeps on the stack for a
// large object does not add up level by level. (The writer's own frames
// take about 1 MiB here in a sanitizer build; 16 KiB more per level would
// take about 3.)
TEST(CanonicalDifferential, DeeplyNestedLargeObjectsHashOnAModestStack) {
  for (const bool inKeyOrder : {true, false}) {
    SCOPED_TRACE(inKeyOrder ? "in key order" : "in reverse order");
    const Json value = nestedLargeObjects(120, inKeyOrder);
    const std::string expected = digest::sha256Hex(referenceText(value));
    std::string hash;
    testkit::onStackOf(2 * 1024 * 1024, [&] { hash = canonical::jsonHash(value); });
    EXPECT_EQ(hash, expected);
  }
}
