#include "vardle_domain/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json.h"
#include "vardle_testkit/outside_test_data.h"

using namespace vardle;

namespace {

// The message of the FormatError that parsing throws, or nullopt when the
// text parses. Any other exception fails the calling test.
std::optional<std::string> refusal(std::string_view text, const json_reader::ReaderOptions& options = {}) {
  try {
    json_reader::parse(text, options);
    return std::nullopt;
  } catch (const FormatError& error) {
    return std::string(error.what());
  }
}

std::string nested(int arrays, std::string_view inner) {
  return "{\"v\":" + std::string(arrays, '[') + std::string(inner) + std::string(arrays, ']') + "}";
}

struct RefusalCase {
  const char* name;
  std::string text;
  const char* message;
};

}  // namespace

TEST(JsonReader, RefusesWithTheMessageOfTheFirstFault) {
  const std::vector<RefusalCase> cases = {
      {"array at top", "[]", "Expected JSON object"},
      {"string at top", "\"x\"", "Expected JSON object"},
      {"number at top", "1", "Expected JSON object"},
      {"null at top", "null", "Expected JSON object"},
      {"character after object", " {} x", "Trailing JSON data"},
      {"second object", "{}{}", "Trailing JSON data"},
      {"letter after literal", "truex", "Trailing JSON data"},
      {"trailing data beats non-object", "[1] 2", "Trailing JSON data"},
      {"empty text", "", "Truncated JSON"},
      {"only white space", " \n\t\r", "Truncated JSON"},
      {"missing member value", "{\"a\":", "Truncated JSON"},
      {"array ends after comma", "{\"a\":[1,", "Truncated JSON"},
      {"open array", "{\"a\":[", "Truncated JSON"},
      {"cut literal", "{\"a\":tru}", "Invalid JSON literal"},
      {"capital literal start is no literal", "{\"a\":nul", "Invalid JSON literal"},
      {"literal with wrong letter", "{\"a\":fals3}", "Invalid JSON literal"},
      {"unquoted key", "{a:1}", "Expected object key"},
      {"comma after last member", "{\"a\":1,}", "Expected object key"},
      {"open object", "{", "Expected object key"},
      {"single-quoted key", "{'a':1}", "Expected object key"},
      {"duplicate key", "{\"a\":1,\"a\":2}", "Duplicate JSON key"},
      {"duplicate key through escape", "{\"a\":1,\"\\u0061\":2}", "Duplicate JSON key"},
      {"duplicate key before broken value", "{\"a\":1,\"a\":[}", "Duplicate JSON key"},
      {"duplicate key in nested object", "{\"o\":{\"k\":1,\"k\":1}}", "Duplicate JSON key"},
      {"missing colon", "{\"a\" 1}", "Invalid JSON separator"},
      {"key then end", "{\"a\"", "Invalid JSON separator"},
      {"missing comma between members", "{\"a\":1 \"b\":2}", "Invalid JSON separator"},
      {"member then end", "{\"a\":1", "Invalid JSON separator"},
      {"missing comma between elements", "{\"a\":[1 2]}", "Invalid JSON separator"},
      {"array ends after element", "{\"a\":[1", "Invalid JSON separator"},
      {"semicolon for comma", "{\"a\":[1;2]}", "Invalid JSON separator"},
      {"comma after last element", "{\"a\":[1,]}", "Invalid JSON value"},
      {"leading comma", "{\"a\":[,1]}", "Invalid JSON value"},
      {"closing brace as value", "{\"a\":}", "Invalid JSON value"},
      {"byte order mark", "\xEF\xBB\xBF{}", "Invalid JSON value"},
      {"non-ASCII letter as value", "{\"a\":\xC3\xA9}", "Invalid JSON value"},
      {"raw tab in string", "{\"a\":\"x\ty\"}", "Control character in JSON string"},
      {"raw line feed in key", "{\"a\nb\":1}", "Control character in JSON string"},
      {"raw NUL in string", std::string("{\"a\":\"\0\"}", 8), "Control character in JSON string"},
      {"control character beats bad escape", "{\"a\":\"\\x\x01\"}", "Control character in JSON string"},
      {"string runs to end", "{\"a\":\"abc", "Unterminated JSON string"},
      {"escaped quote at end", "{\"a\":\"abc\\\"}", "Unterminated JSON string"},
      {"backslash at end", "{\"a\":\"abc\\", "Unterminated JSON string"},
      {"end beats bad escape", "{\"a\":\"\\q", "Unterminated JSON string"},
      {"unknown escape", "{\"a\":\"\\q\"}", "Invalid JSON escape"},
      {"escaped raw tab", "{\"a\":\"\\\t\"}", "Invalid JSON escape"},
      {"short unicode escape", "{\"a\":\"\\u12\"}", "Invalid JSON escape"},
      {"non-hex unicode escape", "{\"a\":\"\\u12G4\"}", "Invalid JSON escape"},
      {"capital U escape", "{\"a\":\"\\U0041\"}", "Invalid JSON escape"},
      {"bad escape beats lone surrogate", "{\"a\":\"\\uD800\\x\"}", "Invalid JSON escape"},
      {"high surrogate at end", "{\"a\":\"x\\uD83D\"}", "Unpaired Unicode surrogate"},
      {"lone low surrogate", "{\"a\":\"\\uDE00x\"}", "Unpaired Unicode surrogate"},
      {"high surrogate before letter", "{\"a\":\"\\uD83Dx\"}", "Unpaired Unicode surrogate"},
      {"two high surrogates", "{\"a\":\"\\uD83D\\uD83D\"}", "Unpaired Unicode surrogate"},
      {"reversed pair", "{\"a\":\"\\uDE00\\uD83D\"}", "Unpaired Unicode surrogate"},
      {"lone surrogate in key", "{\"\\uD800\":1}", "Unpaired Unicode surrogate"},
      {"plus sign", "{\"a\":+1}", "Invalid JSON number"},
      {"leading zero", "{\"a\":01}", "Invalid JSON number"},
      {"negative leading zero", "{\"a\":-012}", "Invalid JSON number"},
      {"lone minus", "{\"a\":-}", "Invalid JSON number"},
      {"point without digits", "{\"a\":1.}", "Invalid JSON number"},
      {"point first", "{\"a\":.5}", "Invalid JSON number"},
      {"exponent without digits", "{\"a\":1e}", "Invalid JSON number"},
      {"exponent sign without digits", "{\"a\":1e+}", "Invalid JSON number"},
      {"minus inside", "{\"a\":1-2}", "Invalid JSON number"},
      {"two points", "{\"a\":1.2.3}", "Invalid JSON number"},
      {"long leading zero", "{\"a\":00000000000000000001}", "Invalid JSON number"},
      {"exponent of 400", "{\"a\":1e400}", "Unsupported JSON number"},
      {"negative overflow", "{\"a\":-1.5e309}", "Unsupported JSON number"},
      {"huge exponent", "{\"a\":1e99999999999999999999}", "Unsupported JSON number"},
      {"2^53 + 1", "{\"a\":9007199254740993}", "Integer loses precision in binary64"},
      {"-(2^53 + 1)", "{\"a\":-9007199254740993}", "Integer loses precision in binary64"},
      {"2^63 - 1", "{\"a\":9223372036854775807}", "Integer loses precision in binary64"},
      {"beyond int64", "{\"a\":18446744073709551616}", "Integer loses precision in binary64"},
      {"below int64", "{\"a\":-9223372036854775809}", "Integer loses precision in binary64"},
  };
  for (const RefusalCase& c : cases) {
    EXPECT_EQ(refusal(c.text), std::optional<std::string>(c.message)) << c.name;
  }
}

TEST(JsonReader, RefusesMalformedUtf8AheadOfAnySyntaxFault) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"stray continuation byte", "\x80"},
      {"overlong slash", "\xC0\xAF"},
      {"overlong two-byte lead C1", "\xC1\x81"},
      {"overlong three-byte", "\xE0\x80\xAF"},
      {"overlong four-byte", "\xF0\x80\x80\xAF"},
      {"encoded high surrogate", "\xED\xA0\x80"},
      {"encoded low surrogate", "\xED\xBF\xBF"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"lead byte F5", "\xF5\x80\x80\x80"},
      {"byte FF", "\xFF"},
      {"cut two-byte sequence", "\xC3"},
      {"cut three-byte sequence", "\xE2\x82"},
      {"cut four-byte sequence", "\xF0\x9F\x98"},
      {"lead followed by ASCII",
       "\xC3"
       "A"},
  };
  for (const auto& [name, bytes] : cases) {
    EXPECT_FALSE(json_reader::isValidUtf8(bytes)) << name;
    EXPECT_EQ(refusal("{\"a\":\"" + bytes + "\"}"), "Malformed UTF-8 in JSON") << name << " in a string";
    EXPECT_EQ(refusal("{\"a\":1}" + bytes), "Malformed UTF-8 in JSON") << name << " after the object";
    // The bad bytes come after a syntax fault, and still decide the message.
    EXPECT_EQ(refusal("{\"a\":[1,]}\"" + bytes + "\""), "Malformed UTF-8 in JSON") << name << " late";
  }
  for (const std::string good : {"\x7F", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF",
                                 "\xEE\x80\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"}) {
    EXPECT_TRUE(json_reader::isValidUtf8(good)) << good;
    const Json parsed = json_reader::parse("{\"a\":\"" + good + "\"}");
    EXPECT_EQ(parsed["a"].asString(), good);
  }
}

// String text is scanned several bytes at a time; whatever ends a run of
// plain text (the closing quote, an escape, a control character, a
// multi-byte sequence, a malformed byte) must be found wherever it falls
// within such a group, and nothing before or after it lost.
TEST(JsonReader, ReadsStringTextWhateverItsOffset) {
  struct Piece {
    const char* name;
    std::string raw;      // as written in the JSON text
    std::string decoded;  // as read, or empty when the piece is refused
    const char* refusal;  // the refusal, or nullptr when read
  };
  const std::vector<Piece> pieces = {
      {"plain ASCII", "x", "x", nullptr},
      {"two-byte sequence", "\xC3\xA4", "\xC3\xA4", nullptr},
      {"three-byte sequence", "\xE2\x80\x9E", "\xE2\x80\x9E", nullptr},
      {"four-byte sequence", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", nullptr},
      {"escaped quote", "\\\"", "\"", nullptr},
      {"escaped line break", "\\n", "\n", nullptr},
      {"escaped code unit", "\\u00e4", "\xC3\xA4", nullptr},
      {"byte DEL", "\x7F", "\x7F", nullptr},
      {"raw line break", "\n", "", "Control character in JSON string"},
      {"raw unit separator", "\x1F", "", "Control character in JSON string"},
      {"stray continuation byte", "\x80", "", "Malformed UTF-8 in JSON"},
      {"cut three-byte sequence", "\xE2\x80", "", "Malformed UTF-8 in JSON"},
      {"encoded surrogate", "\xED\xA0\x80", "", "Malformed UTF-8 in JSON"},
  };
  for (const Piece& piece : pieces) {
    for (std::size_t before = 0; before <= 17; ++before) {
      for (const std::size_t after : {std::size_t{0}, std::size_t{3}, std::size_t{11}}) {
        const std::string head(before, 'a');
        const std::string tail(after, 'b');
        const std::string text = "{\"k\":\"" + head + piece.raw + tail + "\"}";
        const std::string where = std::string(piece.name) + " after " + std::to_string(before) +
                                  " bytes, before " + std::to_string(after);
        if (piece.refusal != nullptr) {
          EXPECT_EQ(refusal(text), piece.refusal) << where;
          continue;
        }
        EXPECT_EQ(json_reader::parse(text)["k"], Json(head + piece.decoded + tail)) << where;
        // As a key, and with the text cut short inside the string.
        EXPECT_TRUE(json_reader::parse("{\"" + head + piece.raw + tail + "\":1}")
                        .asObject()
                        .contains(head + piece.decoded + tail))
            << where << " as a key";
        EXPECT_EQ(refusal(text.substr(0, text.size() - 2)), "Unterminated JSON string") << where;
      }
    }
  }
}

// Short string values that repeat within a parse may share one
// representation; every value must still read as its own text, whatever
// texts meet in the reader's table, and stay apart when one is changed.
TEST(JsonReader, ReadsRepeatedShortStringsAsTheirOwnText) {
  std::vector<std::string> texts;
  for (int i = 0; i < 600; ++i) {
    // Lengths 1 to 16 around the short limit, many more texts than the
    // table has slots, and each text again some places later.
    const int id = (i * 7919) % 300;
    texts.push_back(std::string(1 + id % 16, static_cast<char>('a' + id % 26)) + std::to_string(id / 26));
    if (texts.back().size() > 16) texts.back().resize(16);
  }
  texts.insert(texts.end(), {"x", "\\\"", "a\\\\b", "bold", "bold", "\\u00e4", "\\u00e4"});
  std::string text = "{\"v\":[";
  JsonArray expected;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    text += (i ? ",\"" : "\"") + texts[i] + "\"";
    expected.push_back(json_reader::parse("{\"k\":\"" + texts[i] + "\"}")["k"]);
  }
  text += "]}";
  for (int round = 0; round < 2; ++round) {  // the table starts empty for each parse
    Json parsed = json_reader::parse(text);
    ASSERT_EQ(parsed["v"], Json(expected)) << "round " << round;
    JsonArray& items = parsed.mutableObject().findMutable("v")->mutableArray();
    items[texts.size() - 3].mutableString() += "!";
    EXPECT_EQ(items[texts.size() - 3], Json("bold!"));
    EXPECT_EQ(items[texts.size() - 4], Json("bold"));
    EXPECT_EQ(items[texts.size() - 1], Json("\xC3\xA4"));
  }
}

// A text the reader shares within a parse is counted once per place it
// stands, and the reader's own table lets go of it when the parse ends: the
// last place left holding it writes to it in place, while one of two left
// copies it first. A parse that fails after sharing texts leaks nothing and
// leaves the next parse as it would find a fresh reader.
TEST(JsonReader, SharedTextsAreCountedOncePerPlace) {
  for (const int places : {1, 2, 3, 40}) {
    std::string text = "{\"v\":[";
    for (int i = 0; i < places; ++i)
      text += "\"2025-03-01T00:06:27.000Z\",\"id-" + std::to_string(i % 3) + "\",";
    text += "\"end\"]}";
    Json parsed = json_reader::parse(text);
    Json first = parsed["v"][0];
    Json second = places > 1 ? parsed["v"][2] : Json();
    parsed = Json();
    const void* firstRep = first.identity();
    first.mutableString() += "!";
    EXPECT_EQ(first.asString(), "2025-03-01T00:06:27.000Z!") << places;
    if (places > 1) {
      EXPECT_NE(first.identity(), firstRep) << places;
      EXPECT_EQ(second.asString(), "2025-03-01T00:06:27.000Z") << places;
      const void* secondRep = second.identity();
      second.mutableString() += "?";
      EXPECT_EQ(second.identity(), secondRep) << places;
    } else {
      EXPECT_EQ(first.identity(), firstRep) << places;
    }
    EXPECT_EQ(refusal("{\"v\":[\"shared text\",\"shared text\",{\"k\":\"shared text\","),
              "Expected object key");
    const Json again = json_reader::parse("{\"v\":[\"shared text\",\"shared text\"]}");
    EXPECT_EQ(again["v"], Json::array({"shared text", "shared text"}));
  }
}

TEST(JsonReader, ReadsValuesOfEveryKind) {
  const Json parsed = json_reader::parse(
      " \r\n\t{\"n\":null,\"t\":true,\"f\":false,\"i\":-42,\"d\":2.5,\"s\":\"x\",\"a\":[1,[]],\"o\":{}} \n");
  EXPECT_TRUE(parsed["n"].isNull());
  EXPECT_EQ(parsed["t"], Json(true));
  EXPECT_EQ(parsed["f"], Json(false));
  EXPECT_EQ(parsed["i"], Json(-42));
  EXPECT_EQ(parsed["d"], Json(2.5));
  EXPECT_EQ(parsed["s"], Json("x"));
  EXPECT_EQ(parsed["a"], Json::array({1, Json::array()}));
  EXPECT_EQ(parsed["o"], Json::object());
  EXPECT_EQ(json_reader::parse("{}"), Json::object());
  EXPECT_EQ(json_reader::parse("{\"a\":[]}"), Json::object({{"a", Json::array()}}));
}

TEST(JsonReader, KeepsKeysInFileOrder) {
  std::string text = "{";
  std::vector<std::string> keys;
  for (int i = 0; i < 100; ++i) {
    keys.push_back("k" + std::to_string((i * 37) % 100));
    text += (i ? ",\"" : "\"") + keys.back() + "\":" + std::to_string(i);
  }
  text += "}";
  const Json parsed = json_reader::parse(text);
  ASSERT_EQ(parsed.asObject().size(), keys.size());
  int position = 0;
  for (const auto& [key, value] : parsed.asObject()) {
    EXPECT_EQ(key, keys[position]);
    EXPECT_EQ(value, Json(position));
    ++position;
  }
  // Duplicates are found however many members come before them.
  for (const int count : {1, 15, 16, 17, 40, 100}) {
    std::string prefix = "{";
    for (int i = 0; i < count; ++i)
      prefix += (i ? ",\"" : "\"") + keys[i] + "\":" + std::to_string(i);
    for (const int repeated : {0, count - 1}) {
      EXPECT_EQ(refusal(prefix + ",\"" + keys[repeated] + "\":0}"), "Duplicate JSON key")
          << count << " members, repeating member " << repeated;
    }
    EXPECT_EQ(refusal(prefix + ",\"fresh\":0}"), std::nullopt) << count;
  }
}

TEST(JsonReader, DecodesEscapes) {
  const Json parsed = json_reader::parse(
      R"({"s":"q\" b\\ s\/ \b\f\n\r\t \u0041\u00e9\u20AC \ud83d\ude00 \u0000 end", "del":")"
      "\x7F"
      R"("})");
  EXPECT_EQ(parsed["s"].asString(),
            std::string("q\" b\\ s/ \b\f\n\r\t A\xC3\xA9\xE2\x82\xAC \xF0\x9F\x98\x80 ")
                .append(1, '\0')
                .append(" end"));
  EXPECT_EQ(parsed["del"].asString(), "\x7F");
  // An escaped tab is fine where a raw one is not.
  EXPECT_EQ(json_reader::parse("{\"a\":\"x\\ty\"}")["a"].asString(), "x\ty");
  // Keys are unescaped too.
  EXPECT_NE(json_reader::parse("{\"\\u0061\\n\":1}").find("a\n"), nullptr);
}

TEST(JsonReader, ReadsNumbersIntoTheVaultNumberModel) {
  struct NumberCase {
    const char* token;
    Json expected;
  };
  const std::vector<NumberCase> cases = {
      {"0", Json(0)},
      {"-0", Json(0)},
      {"7", Json(7)},
      {"9007199254740991", Json(std::int64_t{9007199254740991})},
      {"-9007199254740991", Json(std::int64_t{-9007199254740991})},
      {"9007199254740992", Json(std::int64_t{9007199254740992})},
      {"1152921504606846976", Json(std::int64_t{1152921504606846976})},  // 2^60
      {"-9223372036854775808", Json(std::int64_t{INT64_MIN})},
      {"9999999999999998", Json(std::int64_t{9999999999999998})},  // 16 digits, even: exact
      {"1.0", Json(1.0)},
      {"-0.0", Json(-0.0)},
      {"1e2", Json(100.0)},
      {"1E+2", Json(100.0)},
      {"25e-1", Json(2.5)},
      {"-1.5", Json(-1.5)},
      {"0.1", Json(0.1)},
      {"1.7976931348623157e308", Json(1.7976931348623157e308)},
      {"5e-324", Json(5e-324)},
      {"1e-400", Json(0.0)},
      {"-1e-400", Json(-0.0)},
  };
  for (const NumberCase& c : cases) {
    const Json parsed = json_reader::parse(std::string("{\"v\":") + c.token + "}")["v"];
    EXPECT_EQ(parsed.kind(), c.expected.kind()) << c.token;
    EXPECT_EQ(parsed, c.expected) << c.token;
    if (parsed.isDouble()) {
      EXPECT_EQ(std::signbit(parsed.asDouble()), std::signbit(c.expected.asDouble())) << c.token;
    }
  }
  EXPECT_EQ(refusal("{\"v\":9999999999999999}"), "Integer loses precision in binary64");
}

// Integral binary64 values beyond 2^53 come back from the canonical writer as
// integer tokens of their shortest digits; each such token reads as the value
// and writes back to itself. Integer tokens the writer never prints stay
// refused.
TEST(JsonReader, IntegerTokensOfTheCanonicalWriterReadBackAsTheirValue) {
  const double values[] = {1152921504606846976.0, 1.2345678901234567e17, -1.2345678901234567e17, 1e20,
                           1.7976931348623157e20};
  for (const double value : values) {
    const std::string text = canonical::canonicalJson(Json(value));
    SCOPED_TRACE(text);
    ASSERT_EQ(text.find_first_of(".e"), std::string::npos);
    const Json parsed = json_reader::parse("{\"v\":" + text + "}")["v"];
    EXPECT_EQ(parsed.asDouble(), value);
    EXPECT_EQ(canonical::canonicalJson(parsed), text);
  }
  EXPECT_EQ(canonical::canonicalJson(Json(std::pow(2.0, 60))), "1152921504606847000");
  EXPECT_EQ(canonical::canonicalJson(Json(1.2345678901234567e17)), "123456789012345660");
  for (const char* refused : {"1152921504606847001", "123456789012345661", "100000000000000000001",
                              "18446744073709551616", "-9223372036854775809"}) {
    EXPECT_EQ(refusal(std::string("{\"v\":") + refused + "}"), "Integer loses precision in binary64")
        << refused;
  }
}

TEST(JsonReader, LimitsNestingDepth) {
  EXPECT_EQ(refusal(nested(127, "1")), std::nullopt);
  EXPECT_EQ(refusal(nested(128, "1")), "JSON nesting limit");
  EXPECT_EQ(refusal(nested(128, "")), std::nullopt);
  EXPECT_EQ(refusal(nested(129, "")), "JSON nesting limit");
  // Far deeper input stops at the limit instead of exhausting the stack.
  EXPECT_EQ(refusal(std::string(1'000'000, '[')), "JSON nesting limit");
  EXPECT_EQ(refusal(std::string(1'000'000, '[') + std::string(1'000'000, ']')), "JSON nesting limit");

  const Json parsed = json_reader::parse(nested(127, "1"));
  const Json* level = &parsed["v"];
  for (int i = 1; i < 127; ++i)
    level = &(*level)[0];
  EXPECT_EQ((*level)[0], Json(1));
}

TEST(JsonReader, HonoursItsOptions) {
  json_reader::ReaderOptions any;
  any.requireObject = false;
  EXPECT_EQ(json_reader::parse("[1,\"x\"]", any), Json::array({1, "x"}));
  EXPECT_EQ(json_reader::parse(" null ", any), Json());
  EXPECT_EQ(json_reader::parse("-0", any), Json(0));
  EXPECT_EQ(refusal("[1] x", any), "Trailing JSON data");

  json_reader::ReaderOptions shallow;
  shallow.depthLimit = 1;
  EXPECT_EQ(refusal("{\"a\":[]}", shallow), std::nullopt);
  EXPECT_EQ(refusal("{\"a\":[1]}", shallow), "JSON nesting limit");

  json_reader::ReaderOptions small;
  small.maxBytes = 8;
  EXPECT_EQ(refusal("{\"a\":12}", small), std::nullopt);
  EXPECT_EQ(refusal("{\"a\":123}", small), "JSON exceeds size limit");
  // The cap is checked before the bytes are looked at.
  EXPECT_EQ(refusal("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", small), "JSON exceeds size limit");

  json_reader::ReaderOptions deep;
  deep.depthLimit = json_reader::kMaxDepthLimit + 1;
  EXPECT_THROW(json_reader::parse("{}", deep), ArgumentError);
}

namespace {

std::string readSuiteFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Outcome of parsing that may not crash: nullopt when accepted, else the
// FormatError message; anything else thrown is reported as a failure.
std::optional<std::string> suiteOutcome(const std::string& name, std::string_view text,
                                        const json_reader::ReaderOptions& options) {
  try {
    json_reader::parse(text, options);
    return std::nullopt;
  } catch (const FormatError& error) {
    return std::string(error.what());
  } catch (const std::exception& error) {
    ADD_FAILURE() << name << " threw " << error.what();
    return std::string("unexpected exception");
  }
}

}  // namespace

// Conforming documents that this reader refuses on purpose, and why.
const std::map<std::string, std::string> kStrictRefusals = {
    {"y_object_duplicated_key.json", "Duplicate JSON key"},
    {"y_object_duplicated_key_and_value.json", "Duplicate JSON key"},
};

// What this reader makes of the documents whose treatment JSON leaves open,
// wrapped as a member value (nullopt: accepted).
const std::map<std::string, std::optional<std::string>> kOpenCases = {
    {"i_number_double_huge_neg_exp.json", std::nullopt},
    {"i_number_huge_exp.json", "Unsupported JSON number"},
    {"i_number_neg_int_huge_exp.json", "Unsupported JSON number"},
    {"i_number_pos_double_huge_exp.json", "Unsupported JSON number"},
    {"i_number_real_neg_overflow.json", "Unsupported JSON number"},
    {"i_number_real_pos_overflow.json", "Unsupported JSON number"},
    {"i_number_real_underflow.json", std::nullopt},
    {"i_number_too_big_neg_int.json", "Integer loses precision in binary64"},
    {"i_number_too_big_pos_int.json", std::nullopt},  // 1e20 as the canonical writer prints it
    {"i_number_very_big_negative_int.json", "Integer loses precision in binary64"},
    {"i_object_key_lone_2nd_surrogate.json", "Unpaired Unicode surrogate"},
    {"i_string_1st_surrogate_but_2nd_missing.json", "Unpaired Unicode surrogate"},
    {"i_string_1st_valid_surrogate_2nd_invalid.json", "Unpaired Unicode surrogate"},
    {"i_string_UTF-16LE_with_BOM.json", "Malformed UTF-8 in JSON"},
    {"i_string_UTF-8_invalid_sequence.json", "Malformed UTF-8 in JSON"},
    {"i_string_UTF8_surrogate_U+D800.json", "Malformed UTF-8 in JSON"},
    {"i_string_incomplete_surrogate_and_escape_valid.json", "Unpaired Unicode surrogate"},
    {"i_string_incomplete_surrogate_pair.json", "Unpaired Unicode surrogate"},
    {"i_string_incomplete_surrogates_escape_valid.json", "Unpaired Unicode surrogate"},
    {"i_string_invalid_lonely_surrogate.json", "Unpaired Unicode surrogate"},
    {"i_string_invalid_surrogate.json", "Unpaired Unicode surrogate"},
    {"i_string_invalid_utf-8.json", "Malformed UTF-8 in JSON"},
    {"i_string_inverted_surrogates_U+1D11E.json", "Unpaired Unicode surrogate"},
    {"i_string_iso_latin_1.json", "Malformed UTF-8 in JSON"},
    {"i_string_lone_second_surrogate.json", "Unpaired Unicode surrogate"},
    {"i_string_lone_utf8_continuation_byte.json", "Malformed UTF-8 in JSON"},
    {"i_string_not_in_unicode_range.json", "Malformed UTF-8 in JSON"},
    {"i_string_overlong_sequence_2_bytes.json", "Malformed UTF-8 in JSON"},
    {"i_string_overlong_sequence_6_bytes.json", "Malformed UTF-8 in JSON"},
    {"i_string_overlong_sequence_6_bytes_null.json", "Malformed UTF-8 in JSON"},
    {"i_string_truncated-utf-8.json", "Malformed UTF-8 in JSON"},
    {"i_string_utf16BE_no_BOM.json", "Malformed UTF-8 in JSON"},
    {"i_string_utf16LE_no_BOM.json", "Malformed UTF-8 in JSON"},
    {"i_structure_500_nested_arrays.json", "JSON nesting limit"},
    {"i_structure_UTF-8_BOM_empty_object.json", "Invalid JSON value"},
};

TEST(JsonReader, JsonTestSuite) {
  const std::filesystem::path folder = testkit::outsideTestData("json-test-suite/test_parsing");
  QAVRO_REQUIRE_TEST_DATA(folder);

  json_reader::ReaderOptions anyValue;
  anyValue.requireObject = false;
  int accepted = 0;
  int refused = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    const std::string bytes = readSuiteFile(entry.path());
    const std::string wrapped = "{\"v\":" + bytes + "}";
    const auto plain = suiteOutcome(name, bytes, anyValue);
    const auto asMember = suiteOutcome(name + " wrapped", wrapped, {});
    const auto asTopLevel = suiteOutcome(name + " at top", bytes, {});
    if (name.starts_with("n_")) {
      EXPECT_NE(plain, std::nullopt) << name;
      EXPECT_NE(asMember, std::nullopt) << name << " wrapped";
      EXPECT_NE(asTopLevel, std::nullopt) << name << " at top";
      ++refused;
    } else if (name.starts_with("y_")) {
      const auto exception = kStrictRefusals.find(name);
      const std::optional<std::string> expected =
          exception == kStrictRefusals.end() ? std::nullopt : std::optional<std::string>(exception->second);
      EXPECT_EQ(plain, expected) << name;
      EXPECT_EQ(asMember, expected) << name << " wrapped";
      // At the top level only objects pass; the refusal is otherwise the same.
      if (expected || asTopLevel) {
        EXPECT_EQ(asTopLevel, expected ? expected : "Expected JSON object") << name << " at top";
      }
      ++accepted;
    } else if (name.starts_with("i_")) {
      const auto known = kOpenCases.find(name);
      if (known == kOpenCases.end()) {
        ADD_FAILURE() << "no expectation for " << name;
      } else {
        EXPECT_EQ(asMember, known->second) << name;
      }
    }
  }
  EXPECT_GT(accepted, 50);
  EXPECT_GT(refused, 100);
}
