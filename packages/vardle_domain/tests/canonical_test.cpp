/*
 * Pins the exact text the canonical writer gives for key order, numbers, strings and failures,
 * then the hashes, envelope hashes and ids built on it. Several tests loop over a table of values
 * and expected text, and the numbers and failures also go through the plain json_text writers,
 * which share those rules but keep member order. Hashes are compared with sha256Hex of a text that
 * is spelled out or written separately, so a hash fails as soon as the bytes fed to the digest
 * differ from that text. The last test sends a large file of number vectors through appendNumber.
 */
#include "vardle_domain/canonical.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "format_error_of.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_text.h"
#include "vardle_domain/utf16.h"
#include "vardle_testkit/outside_test_data.h"

using namespace vardle;

namespace {

using test_support::formatErrorOf;

Json objectOf(std::initializer_list<std::pair<std::string_view, Json>> members) {
  return Json::object(members);
}

}  // namespace

TEST(Canonical, SortsMembersAndWritesNoWhiteSpace) {
  // Members are out of order at both levels, so sorting only the outer object would still leave
  // "y" ahead of "x".
  const Json nested =
      objectOf({{"z", Json::object()}, {"m", Json::array()}, {"c", objectOf({{"y", 2}, {"x", 1}})}});
  const struct {
    Json value;
    const char* expected;
  } cases[] = {
      {objectOf({{"b", 1}, {"a", Json::array({true, nullptr, "x"})}}), R"({"a":[true,null,"x"],"b":1})"},
      {nested, R"({"c":{"x":1,"y":2},"m":[],"z":{}})"},
      {Json::object(), "{}"},
      {Json::array(), "[]"},
      {Json::array({Json::array({1, 2}), objectOf({{"b", false}, {"a", "s"}})}),
       R"([[1,2],{"a":"s","b":false}])"},
      {Json(), "null"},
      {Json("x"), "\"x\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(canonical::canonicalJson(c.value), c.expected);
}

// UTF-8 byte order would put U+1F600 (first byte F0) after U+E000 (EE) and U+FFFF (EF). By UTF-16
// code units it starts with D83D, which is below E000, so the member with value 6 is written ahead
// of 5 and 7.
TEST(Canonical, KeysSortByUtf16CodeUnits) {
  // Inserted in reverse of the expected order, and enough keys that the
  // object is indexed.
  const Json value = objectOf({{"\xEF\xBF\xBF", 7},      // U+FFFF
                               {"\xF0\x9F\x98\x80", 6},  // U+1F600 = D83D DE00, before U+FFFF
                               {"\xEE\x80\x80", 5},      // U+E000, after the pair's D83D
                               {"\xC3\xA9", 4},          // é
                               {"ab", 3},
                               {"a", 2},
                               {"B", 1},
                               {"A", 0},
                               {"", -1}});
  EXPECT_EQ(canonical::canonicalJson(value),
            "{\"\":-1,\"A\":0,\"B\":1,\"a\":2,\"ab\":3,\"\xC3\xA9\":4,\"\xF0\x9F\x98\x80\":6,"
            "\"\xEE\x80\x80\":5,\"\xEF\xBF\xBF\":7}");
}

TEST(Canonical, LargeObjectsSortLikeSmallOnes) {
  // Keys that agree in their first eight bytes, differ only in length or by
  // a NUL, and put characters above U+FFFF against U+E000..U+FFFF at every
  // position; written in reverse of a shuffled order.
  std::vector<std::string> keys = {"",
                                   "\0",
                                   "a",
                                   "a\0",
                                   "a\0b",
                                   "ab",
                                   "abcdefgh",
                                   "abcdefgh1",
                                   "abcdefgh0",
                                   "abcdefg\xEF\xBF\xBF",
                                   "abcdefg\xF0\x9F\x98\x80",
                                   "\xEE\x80\x80",
                                   "\xF0\x90\x80\x80",
                                   "\xEF\xBF\xBFz",
                                   "\xF0\x9F\x98\x80z",
                                   "x\xC3\xA9",
                                   "x\xED\x9F\xBF",
                                   "x\xEE\x80\x80",
                                   "x\xF0\x90\x80\x80",
                                   "B",
                                   "b",
                                   "Z"};
  // 7919 and 1000 share no factor, so the 40 suffixes are distinct and come out of order: 1000,
  // 1919, 1838 and so on. All of these keys agree in their first 24 characters, which forces the
  // comparison far past any short prefix.
  for (int i = 0; i < 40; ++i)
    keys.push_back("00000000-0000-4000-8000-" + std::to_string(1000 + (i * 7919) % 1000));
  JsonObject members;
  for (auto it = keys.rbegin(); it != keys.rend(); ++it)
    members.set(*it, Json(static_cast<int>(it - keys.rbegin())));
  // The expected text is put together by hand from here on, with utf16::less as the reference
  // order and the writer used only for single strings and numbers.
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end(),
            [](const std::string& a, const std::string& b) { return utf16::less(a, b); });
  // Equal strings in the list end up as one member, so they must also appear once in the expected
  // text. unique drops only neighbours and therefore has to follow the sort.
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::string expected = "{";
  for (const auto& key : sorted) {
    // A size above 1 means that a member already follows the opening brace, so a comma is due.
    if (expected.size() > 1) expected += ",";
    canonical::appendString(expected, key);
    // The value is read back from the object, so the expected text holds whichever value was set
    // last for a key.
    expected += ":" + canonical::canonicalJson(*members.find(key));
  }
  expected += "}";
  // The 40 generated keys alone can't satisfy this; it keeps the object large if the lists above
  // are edited.
  ASSERT_GT(sorted.size(), 40u);
  EXPECT_EQ(canonical::canonicalJson(Json(members)), expected);
}

// Digits are the shortest that read back as the same double, padded with zeros: 2^60 is
// 1152921504606846976 but is written 1152921504606847000. Plain notation covers 1e20 and 1e-6,
// while 1e21 and 1e-7 switch to an exponent. Negative zero loses its sign, and an integer stored
// as int64 prints like the equal double.
TEST(Canonical, NumbersFollowEcmaScript) {
  const struct {
    Json value;
    const char* expected;
  } cases[] = {
      {Json(1), "1"},
      {Json(1.0), "1"},
      {Json(-0.0), "0"},
      {Json(0), "0"},
      {Json(0.5), "0.5"},
      {Json(-1.5), "-1.5"},
      {Json(1e21), "1e+21"},
      {Json(1e20), "100000000000000000000"},
      {Json(123456789012345680000.0), "123456789012345680000"},
      {Json(1e-6), "0.000001"},
      {Json(1e-7), "1e-7"},
      {Json(123e-20), "1.23e-18"},
      {Json(0.1), "0.1"},
      {Json(123.456), "123.456"},
      {Json(-1e-7), "-1e-7"},
      {Json(1.5e300), "1.5e+300"},
      {Json(5e-324), "5e-324"},
      {Json(std::numeric_limits<double>::max()), "1.7976931348623157e+308"},
      {Json(std::int64_t{9007199254740991}), "9007199254740991"},
      {Json(std::int64_t{-9007199254740991}), "-9007199254740991"},
      {Json(std::int64_t{9007199254740992}), "9007199254740992"},  // 2^53, exact
      {Json(std::int64_t{1} << 60), "1152921504606847000"},        // number rule
      {Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854776000"},
      {Json(9007199254740993.0), "9007199254740992"},  // a double, already rounded
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonical::canonicalJson(c.value), c.expected) << c.expected;
    // The plain writers print numbers alike.
    EXPECT_EQ(json_text::compact(c.value), c.expected);
  }
}

TEST(Canonical, StringsEscapeOnlyWhatJsonRequires) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"\x01", R"("\u0001")"},
      {"\x1F", R"("\u001f")"},
      {std::string(1, '\0'), R"("\u0000")"},
      {"\t", R"("\t")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {"\"\\", R"("\"\\")"},
      {"a/b", R"("a/b")"},
      {"\x7F", "\"\x7F\""},
      {"\xC3\xA9", "\"\xC3\xA9\""},                                  // é stays a character
      {"\xE2\x80\xA8\xE2\x80\xA9", "\"\xE2\x80\xA8\xE2\x80\xA9\""},  // U+2028, U+2029
      {"\xED\x9F\xBF", "\"\xED\x9F\xBF\""},                          // U+D7FF, just below the surrogates
      {"x\xF0\x9F\x98\x80y", "\"x\xF0\x9F\x98\x80y\""},
      // The halves of a pair stored apart are one character.
      {"\xED\xA0\xBD\xED\xB8\x80", "\"\xF0\x9F\x98\x80\""},
      {"long run with one \"quote\" in the middle", R"("long run with one \"quote\" in the middle")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonical::canonicalJson(Json(c.text)), c.expected);
    // The same text as a member name must get the same escapes and the same joining of halves.
    const Json keyed = objectOf({{c.text, 1}});
    EXPECT_EQ(canonical::canonicalJson(keyed), "{" + c.expected + ":1}");
  }
}

TEST(Canonical, FailuresNameTheFirstOffendingValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // These are U+D800 and U+DC00 in three-byte form. Only a high half directly followed by a low
  // one makes a character, so low before high fails just like a single half.
  const std::string loneHigh = "\xED\xA0\x80";
  const std::string loneLow = "\xED\xB0\x80";
  // An integer is refused when binary64 can't hold it exactly, not when it passes a fixed limit.
  // 2^53 + 1 would round to 2^53 and the int64 maximum to 2^63, so both fail, while 2^53, 2^60 and
  // the int64 minimum, -2^63, are exact and are accepted in the number test.
  const struct {
    Json value;
    const char* message;
  } cases[] = {
      {Json(std::int64_t{9007199254740993}), "Integer loses precision in binary64"},  // 2^53 + 1
      {Json(std::int64_t{-9007199254740993}), "Integer loses precision in binary64"},
      {Json(std::numeric_limits<std::int64_t>::max()), "Integer loses precision in binary64"},
      {Json(std::numeric_limits<std::int64_t>::min() + 1), "Integer loses precision in binary64"},
      {Json(nan), "Non-finite JSON number"},
      {Json(inf), "Non-finite JSON number"},
      {Json(-inf), "Non-finite JSON number"},
      {Json::array({1, Json(nan)}), "Non-finite JSON number"},
      {Json(loneHigh), "Unpaired Unicode surrogate"},
      {Json("a" + loneHigh + "b"), "Unpaired Unicode surrogate"},
      {Json(loneHigh + loneHigh), "Unpaired Unicode surrogate"},
      {Json(loneLow), "Unpaired Unicode surrogate"},
      {Json(loneLow + loneHigh), "Unpaired Unicode surrogate"},
      {objectOf({{loneHigh, 1}}), "Unpaired Unicode surrogate"},
      {objectOf({{"k", Json::array({Json(loneLow)})}}), "Unpaired Unicode surrogate"},
  };
  // Text, hash and both plain writers must report the same message, so callers see one error
  // whichever way a value is written.
  for (const auto& c : cases) {
    EXPECT_EQ(formatErrorOf([&] { canonical::canonicalJson(c.value); }), c.message);
    EXPECT_EQ(formatErrorOf([&] { canonical::jsonHash(c.value); }), c.message);
    EXPECT_EQ(formatErrorOf([&] { json_text::compact(c.value); }), c.message);
    EXPECT_EQ(formatErrorOf([&] { json_text::pretty(c.value); }), c.message);
  }
  // Members are written in key order, so the failure of key "a" comes first;
  // the plain writers keep member order and meet "b" first.
  const Json twoFaults = objectOf({{"b", Json(nan)}, {"a", Json(loneHigh)}});
  EXPECT_EQ(formatErrorOf([&] { canonical::canonicalJson(twoFaults); }), "Unpaired Unicode surrogate");
  EXPECT_EQ(formatErrorOf([&] { json_text::compact(twoFaults); }), "Non-finite JSON number");
}

TEST(Canonical, MemoTextReplacesObjectsByIdentity) {
  const Json state = objectOf({{"title", "T"}, {"blocks", Json::array({1, 2})}});
  // Equal in content to state but a separate object, so it has its own identity and must be
  // written out in full.
  const Json lookalike = objectOf({{"title", "T"}, {"blocks", Json::array({1, 2})}});
  const Json revision = objectOf({{"state", state}, {"copy", lookalike}, {"n", 1}});
  canonical::CanonicalMemo memo;
  memo[state.identity()] = "<memo>";

  EXPECT_EQ(canonical::canonicalJsonWith(revision, memo),
            R"({"copy":{"blocks":[1,2],"title":"T"},"n":1,"state":<memo>})");
  // The lookup applies to the outermost value too, not only to members.
  EXPECT_EQ(canonical::canonicalJsonWith(state, memo), "<memo>");
  EXPECT_EQ(canonical::jsonHashWith(revision, memo),
            digest::sha256Hex(canonical::canonicalJsonWith(revision, memo)));
  // The envelope leaves out only its own member and still takes the memo's
  // text; the record keeps the member.
  const Json record = objectOf({{"state", state}, {"revisionHash", "h"}, {"n", 1}});
  EXPECT_EQ(canonical::envelopeHashWith(record, "revisionHash", memo),
            digest::sha256Hex(R"({"n":1,"state":<memo>})"));
  EXPECT_EQ(record["revisionHash"].asString(), "h");
  // The record has no "ackHash", so nothing is left out and the envelope hash equals the hash of
  // the whole record.
  EXPECT_EQ(canonical::envelopeHashWith(record, "ackHash", memo), canonical::jsonHashWith(record, memo));
  EXPECT_THROW(canonical::envelopeHashWith(Json::array(), "ackHash", memo), TypeError);

  // A memo of the true text gives the same bytes as writing it out.
  memo[state.identity()] = canonical::canonicalJson(state);
  EXPECT_EQ(canonical::canonicalJsonWith(revision, memo), canonical::canonicalJson(revision));
  EXPECT_EQ(canonical::jsonHashWith(revision, memo), canonical::jsonHash(revision));
  EXPECT_EQ(canonical::envelopeHashWith(record, "revisionHash", memo),
            canonical::envelopeHash(record, "revisionHash"));
}

TEST(Canonical, HashStreamsLargeValuesAndRecoversFromFailure) {
  // Far beyond the writer's internal flush size, with strings of all kinds.
  JsonArray blocks;
  // Each block mixes an escaped tab and quotes, a two-byte character, an integer and a fraction. i
  // / 7.0 is whole for multiples of 7 (7 gives 1) and a long run of digits otherwise, so pieces of
  // many lengths meet the buffer's edge.
  for (int i = 0; i < 3000; ++i) {
    blocks.push_back(
        objectOf({{"text", "Zeile " + std::to_string(i) + " \xC3\xA9\t\"q\" " + std::string(40, 'x')},
                  {"id", i},
                  {"weight", i / 7.0}}));
  }
  // blocks is copied, not moved, because the failing value is appended to it further down.
  const Json big = objectOf({{"blocks", Json(blocks)}, {"kind", "document"}});
  const std::string text = canonical::canonicalJson(big);
  // Guards the purpose of the test: with smaller blocks the hash might fit into one flush and
  // streaming would go unchecked.
  ASSERT_GT(text.size(), 200'000u);
  EXPECT_EQ(canonical::jsonHash(big), digest::sha256Hex(text));

  // A failure deep inside a large value must leave nothing behind for the
  // next hash on the same thread.
  blocks.push_back(Json(std::numeric_limits<double>::quiet_NaN()));
  // The bad number is the last item, so 3000 good blocks have been processed before the error is
  // thrown. Digest state or buffered text left from them would spoil one of the next two hashes.
  EXPECT_EQ(formatErrorOf([&] { canonical::jsonHash(Json(blocks)); }), "Non-finite JSON number");
  EXPECT_EQ(canonical::jsonHash(Json::object()), digest::sha256Hex("{}"));
  EXPECT_EQ(canonical::jsonHash(big), digest::sha256Hex(text));
}

// A string is hashed with its quotes and with é as the bytes C3 A9, not as an escape. Split halves
// are joined before hashing, and 1.0 hashes like 1, so values with equal canonical text share a
// hash.
TEST(Canonical, HashIsOfUtf8Bytes) {
  EXPECT_EQ(canonical::jsonHash(Json("\xC3\xA9")), digest::sha256Hex("\"\xC3\xA9\""));
  EXPECT_EQ(canonical::jsonHash(Json("\xED\xA0\xBD\xED\xB8\x80")), digest::sha256Hex("\"\xF0\x9F\x98\x80\""));
  EXPECT_EQ(canonical::jsonHash(objectOf({{"b", 1}, {"a", 1.0}})), digest::sha256Hex(R"({"a":1,"b":1})"));
}

// Leaving out its own key lets a record carry its hash: the value stored there has no influence,
// so the hash can be computed before or after it is filled in. The record passed in keeps its
// member.
TEST(Canonical, EnvelopeHashLeavesOutOwnKey) {
  const Json record = objectOf({{"a", 1}, {"transactionHash", "x"}});
  EXPECT_EQ(canonical::envelopeHash(record, "transactionHash"), canonical::jsonHash(objectOf({{"a", 1}})));
  EXPECT_EQ(record["transactionHash"].asString(), "x");
  EXPECT_EQ(record.size(), 2u);

  // Only the top-level member goes; the same key further down is covered.
  const Json nested = objectOf({{"revisionHash", "h"}, {"inner", objectOf({{"revisionHash", "keep"}})}});
  EXPECT_EQ(canonical::envelopeHash(nested, "revisionHash"),
            digest::sha256Hex(R"({"inner":{"revisionHash":"keep"}})"));
  // An absent key changes nothing.
  EXPECT_EQ(canonical::envelopeHash(nested, "ackHash"), canonical::jsonHash(nested));
  EXPECT_EQ(canonical::envelopeHash(Json::object(), "ackHash"), digest::sha256Hex("{}"));
  EXPECT_THROW(canonical::envelopeHash(Json::array(), "ackHash"), TypeError);
}

// The first 32 digits are laid out 8-4-4-4-12 as a UUID. Digit 13 is replaced by 8, and the top
// two bits of digit 17 are set to 10, so 0 becomes 8 and f becomes b. In the mixed digest below,
// cdef turns into 8def and 0123 into 8123.
TEST(Canonical, StableIdFromDigest) {
  EXPECT_EQ(canonical::stableIdFromDigest(std::string(64, '0')), "00000000-0000-8000-8000-000000000000");
  EXPECT_EQ(canonical::stableIdFromDigest(std::string(64, 'f')), "ffffffff-ffff-8fff-bfff-ffffffffffff");
  // Bytes in order, high nibble first; only the first 32 digits count.
  const std::string digest = "0123456789abcdef0123456789abcdef" + std::string(32, '7');
  EXPECT_EQ(canonical::stableIdFromDigest(digest), "01234567-89ab-8def-8123-456789abcdef");
  EXPECT_EQ(canonical::stableIdFromDigest(digest), canonical::stableIdFromDigest(digest));

  // Upper-case digits, a length one off either way, the empty string and a non-hex last character
  // are refused, even where the digits that end up in the id would be usable.
  const std::string refused[] = {
      std::string(64, 'F'),       std::string(63, '0'),       std::string(65, '0'), "",
      std::string(63, '0') + "g", std::string(63, '0') + " ",
  };
  for (const auto& text : refused) {
    EXPECT_EQ(formatErrorOf([&] { canonical::stableIdFromDigest(text); }), "Expected SHA-256 digest") << text;
  }
}

// Insertion order b, a, e survives, where the canonical writer would sort. dump must give the same
// text as compact.
TEST(JsonText, CompactKeepsMemberOrder) {
  const Json value = objectOf({{"b", 1}, {"a", Json::array({1.5, nullptr, "\t"})}, {"e", Json::object()}});
  EXPECT_EQ(json_text::compact(value), R"({"b":1,"a":[1.5,null,"\t"],"e":{}})");
  EXPECT_EQ(value.dump(), json_text::compact(value));
  EXPECT_EQ(json_text::compact(Json("s")), "\"s\"");
}

// Empty arrays and objects stay on one line at any depth, one space follows the colon, and no line
// break ends the text. A scalar at the top is written as compact would write it.
TEST(JsonText, PrettyIndentsTwoSpacesPerLevel) {
  const Json value = objectOf(
      {{"b", 1}, {"a", Json::array({true, objectOf({{"x", "y"}}), Json::array()})}, {"e", Json::object()}});
  EXPECT_EQ(json_text::pretty(value),
            "{\n"
            "  \"b\": 1,\n"
            "  \"a\": [\n"
            "    true,\n"
            "    {\n"
            "      \"x\": \"y\"\n"
            "    },\n"
            "    []\n"
            "  ],\n"
            "  \"e\": {}\n"
            "}");
  EXPECT_EQ(json_text::pretty(Json::array()), "[]");
  EXPECT_EQ(json_text::pretty(Json(2)), "2");
}

TEST(Canonical, Es6NumberVectors) {
  const std::filesystem::path path = testkit::outsideTestData("es6-numbers/es6-numbers-100k.txt");
  QAVRO_REQUIRE_TEST_DATA(path);
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::string line;
  std::size_t count = 0;
  std::size_t failures = 0;
  std::string out;
  while (std::getline(in, line)) {
    const auto comma = line.find(',');
    ASSERT_NE(comma, std::string::npos) << line;
    // A line holds the bits of a double in hex, a comma and the expected text; for example,
    // 3ff0000000000000,1 stands for 1.0.
    const std::uint64_t bits = std::stoull(line.substr(0, comma), nullptr, 16);
    const std::string expected = line.substr(comma + 1);
    // appendNumber adds to the string, so it has to be emptied before each number.
    out.clear();
    canonical::appendNumber(out, std::bit_cast<double>(bits));
    // The counter moves only on a mismatch, because && stops early. Just the first ten are
    // printed, but all of them count in the check after the loop.
    if (out != expected && ++failures <= 10) ADD_FAILURE() << line << " written as " << out;
    ++count;
  }
  EXPECT_EQ(failures, 0u);
  // An empty or cut-off file would otherwise pass without a single failure.
  EXPECT_GE(count, 100'000u);
}
