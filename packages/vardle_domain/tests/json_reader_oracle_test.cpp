// The strict reader against a deliberately plain one written here: one
// character at a time, recursive, no scanning ahead, no shared stacks or
// texts. Both must give the same value (kinds, member order, text) or the
// same refusal for random documents, for transaction texts damaged at every
// byte (cut short, a byte changed, a byte put in), and for string text whose
// special characters stand at every offset that the reader's block scans
// can split. The plain reader also tells whether the text was the value's
// canonical text by writing it again, which the strict reader must agree on.

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "format_error_of.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json.h"
#include "vardle_domain/json_reader.h"
#include "vardle_domain/json_text.h"
#include "vardle_testkit/generators.h"

using namespace vardle;

namespace reader_oracle {

// Whole-text UTF-8 check, decoding each code point: shortest forms only,
// no surrogates, nothing above U+10FFFF.
bool wellFormedUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int length = 0;
    std::uint32_t point = 0;
    if (lead < 0x80) {
      length = 1;
      point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      point = lead & 0x07;
    } else {
      return false;
    }
    if (i + static_cast<std::size_t>(length) > text.size()) return false;
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((next & 0xC0) != 0x80) return false;
      point = point << 6 | (next & 0x3F);
    }
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

void appendUtf8(std::string& out, std::uint32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | point >> 6);
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | point >> 12);
    out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | point >> 18);
    out += static_cast<char>(0x80 | (point >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

struct Refused {
  std::string message;
};

class PlainReader {
 public:
  PlainReader(std::string_view text, std::size_t depthLimit) : text_(text), depthLimit_(depthLimit) {}

  Json document() {
    // Malformed UTF-8 anywhere is the refusal, whatever else is wrong.
    if (!wellFormedUtf8(text_)) fail("Malformed UTF-8 in JSON");
    blanks();
    Json result = value(0);
    blanks();
    if (at_ != text_.size()) fail("Trailing JSON data");
    return result;
  }

 private:
  [[noreturn]] static void fail(const char* message) { throw Refused{message}; }

  bool atEnd() const { return at_ == text_.size(); }
  char peek() const { return text_[at_]; }

  void blanks() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
      ++at_;
  }

  Json value(std::size_t depth) {
    if (depth > depthLimit_) fail("JSON nesting limit");
    if (atEnd()) fail("Truncated JSON");
    switch (peek()) {
      case '"':
        return Json(string());
      case '[':
        return array(depth + 1);
      case '{':
        return object(depth + 1);
      case 't':
        return word("true", Json(true));
      case 'f':
        return word("false", Json(false));
      case 'n':
        return word("null", Json());
      default:
        return number();
    }
  }

  Json word(std::string_view spelled, Json meaning) {
    if (text_.substr(at_, spelled.size()) != spelled) fail("Invalid JSON literal");
    at_ += spelled.size();
    return meaning;
  }

  // After a value inside a container: true at its closing bracket.
  bool closes(char close) {
    blanks();
    if (!atEnd() && peek() == close) {
      ++at_;
      return true;
    }
    if (atEnd() || peek() != ',') fail("Invalid JSON separator");
    ++at_;
    blanks();
    return false;
  }

  Json array(std::size_t depth) {
    ++at_;
    blanks();
    JsonArray items;
    if (!atEnd() && peek() == ']') {
      ++at_;
      return Json(std::move(items));
    }
    do {
      items.push_back(value(depth));
    } while (!closes(']'));
    return Json(std::move(items));
  }

  Json object(std::size_t depth) {
    ++at_;
    blanks();
    std::vector<JsonObject::Member> members;
    if (!atEnd() && peek() == '}') {
      ++at_;
      return Json(JsonObject());
    }
    do {
      if (atEnd() || peek() != '"') fail("Expected object key");
      std::string key = string();
      for (const JsonObject::Member& member : members) {
        if (member.first == key) fail("Duplicate JSON key");
      }
      blanks();
      if (atEnd() || peek() != ':') fail("Invalid JSON separator");
      ++at_;
      blanks();
      Json member = value(depth);
      members.emplace_back(std::move(key), std::move(member));
    } while (!closes('}'));
    return Json(JsonObject::fromUniqueMembers(std::move(members)));
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits from `from`, or -1.
  long unit(std::size_t from) const {
    if (from + 4 > text_.size()) return -1;
    long result = 0;
    for (std::size_t k = from; k < from + 4; ++k) {
      const int digit = hexDigit(text_[k]);
      if (digit < 0) return -1;
      result = result * 16 + digit;
    }
    return result;
  }

  // A malformed escape at `at_` (its backslash): the string's own end
  // decides what is reported, as the end of the token is the graver fault.
  [[noreturn]] void badEscape() const {
    for (std::size_t k = at_; k < text_.size(); ++k) {
      const char c = text_[k];
      if (c == '\\') {
        ++k;
        continue;
      }
      if (c == '"') fail("Invalid JSON escape");
      if (static_cast<unsigned char>(c) < 0x20) fail("Control character in JSON string");
    }
    fail("Unterminated JSON string");
  }

  std::string string() {
    ++at_;
    std::string out;
    bool lone = false;
    for (;;) {
      if (atEnd()) fail("Unterminated JSON string");
      const char c = peek();
      if (c == '"') {
        ++at_;
        break;
      }
      if (static_cast<unsigned char>(c) < 0x20) fail("Control character in JSON string");
      if (c != '\\') {
        out += c;
        ++at_;
        continue;
      }
      if (at_ + 1 >= text_.size()) badEscape();
      const char kind = text_[at_ + 1];
      const std::string_view simple = "\"\\/bfnrt";
      const std::string_view meant = "\"\\/\b\f\n\r\t";
      if (const std::size_t which = simple.find(kind); which != std::string_view::npos) {
        out += meant[which];
        at_ += 2;
        continue;
      }
      if (kind != 'u') badEscape();
      const long first = unit(at_ + 2);
      if (first < 0) badEscape();
      at_ += 6;
      if (first >= 0xD800 && first <= 0xDBFF && text_.substr(at_, 2) == "\\u") {
        const long second = unit(at_ + 2);
        if (second >= 0xDC00 && second <= 0xDFFF) {
          appendUtf8(out, 0x10000 + ((static_cast<std::uint32_t>(first) - 0xD800) << 10) +
                              (static_cast<std::uint32_t>(second) - 0xDC00));
          at_ += 6;
          continue;
        }
      }
      if (first >= 0xD800 && first <= 0xDFFF) {
        lone = true;
        continue;
      }
      appendUtf8(out, static_cast<std::uint32_t>(first));
    }
    if (lone) fail("Unpaired Unicode surrogate");
    return out;
  }

  Json number() {
    const std::size_t start = at_;
    while (!atEnd() && std::string_view("0123456789+-.eE").find(peek()) != std::string_view::npos)
      ++at_;
    if (at_ == start) fail("Invalid JSON value");
    const std::string token(text_.substr(start, at_ - start));
    // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
    std::size_t k = 0;
    auto digits = [&] {
      const std::size_t from = k;
      while (k < token.size() && token[k] >= '0' && token[k] <= '9')
        ++k;
      return k - from;
    };
    if (k < token.size() && token[k] == '-') ++k;
    const std::size_t integral = k;
    if (digits() == 0 || (token[integral] == '0' && k - integral > 1)) fail("Invalid JSON number");
    bool whole = true;
    if (k < token.size() && token[k] == '.') {
      ++k;
      if (digits() == 0) fail("Invalid JSON number");
      whole = false;
    }
    if (k < token.size() && (token[k] == 'e' || token[k] == 'E')) {
      ++k;
      if (k < token.size() && (token[k] == '+' || token[k] == '-')) ++k;
      if (digits() == 0) fail("Invalid JSON number");
      whole = false;
    }
    if (k != token.size()) fail("Invalid JSON number");
    const double approximate = std::strtod(token.c_str(), nullptr);
    if (!whole) {
      if (std::isinf(approximate)) fail("Unsupported JSON number");
      return Json(approximate);
    }
    errno = 0;
    const long long exact = std::strtoll(token.c_str(), nullptr, 10);
    // An integer binary64 holds exactly is an integer; another one stands
    // for the binary64 value only when that value is written as the token.
    if (errno == 0 && std::fabs(approximate) < 9.2e18 && static_cast<long long>(approximate) == exact)
      return Json(static_cast<std::int64_t>(exact));
    if (!std::isinf(approximate) && canonical::canonicalJson(Json(approximate)) == token)
      return Json(approximate);
    fail("Integer loses precision in binary64");
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t depthLimit_;
};

// What reading gives: the value with its member order, or the refusal.
struct Outcome {
  std::string value;  // the tree as text, members in their order; empty when refused
  std::string refusal;
  bool canonical = false;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// The tree as compact text that shows every kind apart (integers as they
// are, binary64 values by their exact bits) and keeps member order.
void describe(const Json& value, std::string& out) {
  switch (value.kind()) {
    case JsonKind::Null:
      out += "null";
      break;
    case JsonKind::Bool:
      out += value.asBool() ? "true" : "false";
      break;
    case JsonKind::Int:
      out += "i" + std::to_string(value.asInt());
      break;
    case JsonKind::Double: {
      const double number = value.asDouble();
      std::uint64_t bits = 0;
      static_assert(sizeof bits == sizeof number);
      std::memcpy(&bits, &number, sizeof bits);
      out += "d" + std::to_string(bits);
      break;
    }
    case JsonKind::String:
      out += "s" + std::to_string(value.asString().size()) + ":" + value.asString();
      break;
    case JsonKind::Array:
      out += '[';
      for (const Json& item : value.asArray()) {
        describe(item, out);
        out += ',';
      }
      out += ']';
      break;
    case JsonKind::Object:
      out += '{';
      for (const auto& [key, member] : value.asObject()) {
        out += std::to_string(key.size()) + ":" + key + "=";
        describe(member, out);
        out += ',';
      }
      out += '}';
      break;
  }
}

Outcome strictOutcome(std::string_view text, std::size_t depthLimit) {
  Outcome outcome;
  json_reader::ReaderOptions options;
  options.requireObject = false;
  options.depthLimit = depthLimit;
  outcome.refusal = test_support::formatErrorOf([&] {
    const json_reader::Reading reading = json_reader::read(text, options);
    describe(reading.value, outcome.value);
    outcome.canonical = reading.canonical;
  });
  return outcome;
}

Outcome plainOutcome(std::string_view text, std::size_t depthLimit) {
  Outcome outcome;
  try {
    const Json value = PlainReader(text, depthLimit).document();
    describe(value, outcome.value);
    outcome.canonical = canonical::canonicalJson(value) == text;
  } catch (const Refused& refused) {
    outcome.refusal = refused.message;
  }
  return outcome;
}

// Both readers on one text; a message naming the text when they differ.
::testing::AssertionResult readAlike(std::string_view text, std::size_t depthLimit = 6) {
  const Outcome strict = strictOutcome(text, depthLimit);
  const Outcome plain = plainOutcome(text, depthLimit);
  if (strict == plain) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "text: " << ::testing::PrintToString(std::string(text)) << "\nstrict: " << strict.refusal << " "
         << strict.value << " canonical " << strict.canonical << "\nplain:  " << plain.refusal << " "
         << plain.value << " canonical " << plain.canonical;
}

// Pieces of string text: plain, multi-byte, escaped, and a few faults.
const std::vector<std::string>& stringPieces() {
  static const std::vector<std::string> pieces = {
      "a", "Z", " ", "\xC3\xA4", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xEF\xBF\xBF", "\\n", "\\\"", "\\\\",
      "\\/", "\\u00e4", "\\u001f", "\\uD83D\\uDE00", "\\u0000", "\\b", "\x7F",
      // Faults, rarely.
      "\\ud800", "\\udc00", "\\q", "\\u12G4", "\x01", "\t", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
      "\x80", "\xE2\x82"};
  return pieces;
}
constexpr std::size_t kSoundPieces = 17;

// The generators below append to one text instead of returning texts that
// each level copies into the next: a document is written once, not once per
// level it nests in (which cost most of the test's time in an unoptimised
// build). The draws are made in the order the texts are written.
void appendStringText(std::string& out, testkit::Rng& rng, bool faults) {
  const std::vector<std::string>& pieces = stringPieces();
  out += '"';
  const int count = rng.chance(30) ? rng.between(16, 70) : rng.between(0, 12);
  for (int i = 0; i < count; ++i) {
    const std::size_t range = faults && rng.chance(3) ? pieces.size() : kSoundPieces;
    if (rng.chance(70)) {
      out += 'x';
    } else {
      out += pieces[rng.below(range)];
    }
  }
  out += '"';
}

std::string randomNumber(testkit::Rng& rng) {
  static const std::vector<std::string> numbers = {"0",
                                                   "-0",
                                                   "1",
                                                   "-17",
                                                   "42",
                                                   "9007199254740991",
                                                   "-9007199254740991",
                                                   "9007199254740993",
                                                   "1.5",
                                                   "-0.0",
                                                   "0.125",
                                                   "1e3",
                                                   "2E-3",
                                                   "1.0e+2",
                                                   "1152921504606847000",
                                                   "123456789012345678",
                                                   "1e400",
                                                   "-1e400",
                                                   "1e-400",
                                                   "01",
                                                   "1.",
                                                   ".5",
                                                   "-",
                                                   "1e",
                                                   "+1",
                                                   "1.5e3.2",
                                                   "2-"};
  if (rng.chance(50)) return std::to_string(static_cast<std::int64_t>(rng.next() % 2000000) - 1000000);
  return numbers[rng.below(numbers.size())];
}

void appendSpace(std::string& out, testkit::Rng& rng) {
  if (!rng.chance(15)) return;
  static const char* const kinds[] = {" ", "\n", "\t", "\r\n", "  "};
  out += kinds[rng.below(5)];
}

std::string space(testkit::Rng& rng) {
  std::string text;
  appendSpace(text, rng);
  return text;
}

// The comma before every element but the first, with the space after it.
void appendComma(std::string& out, testkit::Rng& rng, int index) {
  if (index == 0) return;
  out += ',';
  appendSpace(out, rng);
}

void appendRandomValue(std::string& out, testkit::Rng& rng, int depth, bool faults);

// An element's value and the space after it.
void appendElement(std::string& out, testkit::Rng& rng, int depth, bool faults) {
  appendRandomValue(out, rng, depth, faults);
  appendSpace(out, rng);
}

void appendRandomValue(std::string& out, testkit::Rng& rng, int depth, bool faults) {
  const int pick = rng.between(0, depth >= 7 ? 5 : 9);
  switch (pick) {
    case 0:
      out += "null";
      return;
    case 1:
      out += rng.chance(50) ? "true" : "false";
      return;
    case 2:
    case 3:
      out += randomNumber(rng);
      return;
    case 4:
    case 5:
      appendStringText(out, rng, faults);
      return;
    case 6:
    case 7: {
      out += '[';
      appendSpace(out, rng);
      const int count = rng.between(0, 5);
      for (int i = 0; i < count; ++i) {
        appendComma(out, rng, i);
        appendElement(out, rng, depth + 1, faults);
      }
      out += ']';
      return;
    }
    default: {
      // Keys from a small set, so that some objects repeat one; some
      // objects are large enough to go past the reader's gathering, most of
      // those with keys in ascending order (numbered with three digits),
      // which now and then a key out of order or a repeated one breaks.
      static const char* const keys[] = {"a", "b", "id", "kind", "\\u0061", "parents", "revisionHash", "z"};
      out += '{';
      appendSpace(out, rng);
      const int count = rng.chance(10) ? rng.between(14, 80) : rng.between(0, 6);
      const bool padded = rng.chance(60);
      for (int i = 0; i < count; ++i) {
        const int number = rng.chance(2) ? static_cast<int>(rng.below(static_cast<std::uint64_t>(i) + 1)) : i;
        // The key is drawn before the space after the comma.
        std::string key;
        if (count > 8 && rng.chance(95)) {
          const std::string digits = std::to_string(number);
          key = "\"k";
          if (padded) key.append(3 - digits.size(), '0');
          key += digits;
          key += '"';
        } else if (rng.chance(50)) {
          appendStringText(key, rng, faults);
        } else {
          key = '"';
          key += keys[rng.below(8)];
          key += '"';
        }
        appendComma(out, rng, i);
        out += key;
        appendSpace(out, rng);
        out += ':';
        appendSpace(out, rng);
        appendElement(out, rng, depth + 1, faults);
      }
      out += '}';
      return;
    }
  }
}

std::string randomValue(testkit::Rng& rng, int depth, bool faults) {
  std::string text;
  appendRandomValue(text, rng, depth, faults);
  return text;
}

// Compact texts of records as the writer commits them.
const std::vector<std::string>& corpus() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> made;
    // Of one and two revisions, 1.2 and 1.9 KB, and a document's canonical
    // text: every damaged text is read whole, so the cost grows with the
    // square of the size.
    made.push_back(json_text::compact(testkit::transaction(3, 1)));
    made.push_back(json_text::compact(testkit::transaction(5, 2)));
    made.push_back(canonical::canonicalJson(testkit::documentState(3, 5)));
    return made;
  }();
  return texts;
}

}  // namespace reader_oracle

using reader_oracle::readAlike;

TEST(JsonReaderOracle, RandomDocumentsReadAsThePlainReaderReadsThem) {
  testkit::Rng rng(20261218);
  int refused = 0;
  for (int i = 0; i < 3000; ++i) {
    const bool faults = rng.chance(30);
    const std::string text =
        reader_oracle::space(rng) + reader_oracle::randomValue(rng, 0, faults) + reader_oracle::space(rng);
    ASSERT_TRUE(readAlike(text)) << "document " << i;
    if (!reader_oracle::strictOutcome(text, 6).refusal.empty()) ++refused;
  }
  // Both kinds of outcome are well represented.
  EXPECT_GT(refused, 300);
  EXPECT_LT(refused, 2000);
}

// Every byte of a transaction text cut off, changed to a byte that means
// something to the reader, or such a byte put in before it.
TEST(JsonReaderOracle, DamagedTransactionsAreReadOrRefusedAlike) {
  static const char kBytes[] = {'"',    '\\',   '{',    '}',    '[',    ']',   ',',    ':',
                                ' ',    '0',    'e',    '-',    'u',    'n',   '\x01', '\x7F',
                                '\x80', '\xC3', '\xE2', '\xED', '\xF0', '\xFF'};
  testkit::Rng rng(47);
  for (const std::string& text : reader_oracle::corpus()) {
    ASSERT_TRUE(readAlike(text, 128));
    for (std::size_t at = 0; at < text.size(); ++at) {
      ASSERT_TRUE(readAlike(std::string_view(text).substr(0, at), 128)) << "cut at " << at;
      std::string changed = text;
      changed[at] = kBytes[rng.below(sizeof kBytes)];
      ASSERT_TRUE(readAlike(changed, 128)) << "byte " << at << " changed";
      std::string longer = text;
      longer.insert(at, 1, kBytes[rng.below(sizeof kBytes)]);
      ASSERT_TRUE(readAlike(longer, 128)) << "byte put in at " << at;
    }
  }
}

// Whatever ends a run of plain string text, at every offset from the
// token's start that a scan of 16 or 8 bytes can split, with the token
// placed at several offsets in the text and ending near its end.
TEST(JsonReaderOracle, SpecialCharactersAtEveryOffsetOfAString) {
  const std::vector<std::string> specials = {"",  // the closing quotation mark itself
                                             "\\\"",
                                             "\\n",
                                             "\\u00e4",
                                             "\\ud83d\\ude00",
                                             "\\ud83d",
                                             "\\x",
                                             "\xC3\xA4",
                                             "\xE2\x82\xAC",
                                             "\xF0\x9F\x98\x80",
                                             "\x01",
                                             "\x1F",
                                             "\t",
                                             "\x7F",
                                             "\x80",
                                             "\xC3",
                                             "\xED\xA0\x80",
                                             "\"",
                                             "\\"};
  for (const std::string& special : specials) {
    for (std::size_t before = 0; before <= 40; ++before) {
      for (const std::size_t after : {0, 1, 15, 16, 17}) {
        for (const std::size_t lead : {0, 9}) {
          const std::string token =
              "\"" + std::string(before, 'a') + special + std::string(after, 'b') + "\"";
          const std::string pad(lead, 'p');
          const std::string asValue = "{\"" + pad + "\":" + token + "}";
          const std::string asKey = "{" + token + ":\"" + pad + "\"}";
          const std::string where = ::testing::PrintToString(special) + " after " + std::to_string(before) +
                                    ", " + std::to_string(after) + " behind, lead " + std::to_string(lead);
          ASSERT_TRUE(readAlike(asValue)) << where;
          ASSERT_TRUE(readAlike(asKey)) << where << " as a key";
          // Cut within the token, and the token last in the text.
          ASSERT_TRUE(readAlike(asValue.substr(0, asValue.size() - 2))) << where << " cut";
          ASSERT_TRUE(readAlike("[" + token + "]")) << where << " in an array";
          ASSERT_TRUE(readAlike(token)) << where << " alone";
        }
      }
    }
  }
}

// Objects whose keys ascend gather whatever their size; the first key out
// of order, at any point, is searched for among all the keys before it, and
// the keys after it among all the members so far.
TEST(JsonReaderOracle, LongObjectsFindARepeatedKeyWhereverTheOrderBreaks) {
  auto key = [](std::size_t number) {
    const std::string digits = std::to_string(number);
    return "\"k" + std::string(4 - digits.size(), '0') + digits + "\"";
  };
  for (const std::size_t size : {15, 16, 17, 18, 33, 64, 65, 70, 200}) {
    for (const std::size_t breakAt : {std::size_t{1}, size / 2, std::size_t{16}, std::size_t{17}, size - 1}) {
      if (breakAt >= size) continue;
      // At `breakAt`: a repeat of the first key, of the one before, a new
      // key out of order followed by a repeat of the first, or a new one.
      for (int variant = 0; variant < 4; ++variant) {
        std::string text = "{";
        for (std::size_t i = 0; i < size; ++i) {
          std::string name = key(i + 1);
          if (i == breakAt) {
            const std::string out[] = {key(1), key(i), "\"a\"", "\"a\""};
            name = out[variant];
          }
          if (i == breakAt + 1 && variant == 2) name = key(1);
          text += (i ? "," : "") + name + ":" + std::to_string(i);
        }
        text += "}";
        ASSERT_TRUE(readAlike(text)) << size << " members, order broken at " << breakAt << ", variant "
                                     << variant;
      }
    }
  }
}
