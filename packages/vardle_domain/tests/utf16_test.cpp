#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>

#include "vardle_domain/utf16.h"

using namespace vardle;

TEST(Utf16, LengthCountsCodeUnits) {
  EXPECT_EQ(utf16::length(""), 0u);
  EXPECT_EQ(utf16::length("abc"), 3u);
  EXPECT_EQ(utf16::length("\xC3\xA9"), 1u);          // é
  EXPECT_EQ(utf16::length("\xF0\x9F\x98\x80"), 2u);  // U+1F600
}

TEST(Utf16, OrderIsByCodeUnitsNotCodePoints) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"A", "a", -1},
      {"a", "ab", -1},
      {"ab", "ab", 0},
      {"\xF0\x9F\x98\x80", "\xEF\xBF\xBF", -1},  // U+1F600 (D83D DE00) before U+FFFF
      {"\xEE\x80\x80", "\xF0\x90\x80\x80", 1},   // U+E000 after U+10000
      {"x\xF0\x9F\x98\x80", "x\xF0\x9F\x98\x81", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16::compare(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(utf16::compare(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

// Texts that share prefixes and differ in ASCII, two-, three- and four-byte
// sequences (the ones around the surrogate range included), ordered as the
// UTF-16 strings they convert to.
TEST(Utf16, OrderAgreesWithTheConvertedTextsOverRandomTexts) {
  const std::string sequences[] = {"a",
                                   "Z",
                                   "0",
                                   "-",
                                   "\xC3\xA9",
                                   "\xDF\xBF",
                                   "\xE0\xA0\x80",
                                   "\xED\x9F\xBF",
                                   "\xEE\x80\x80",
                                   "\xEF\xBF\xBF",
                                   "\xF0\x90\x80\x80",
                                   "\xF0\x9F\x98\x80",
                                   "\xF4\x8F\xBF\xBF"};
  std::mt19937 random(47);
  const auto text = [&] {
    std::string built;
    const std::size_t count = random() % 4;
    for (std::size_t i = 0; i < count; ++i)
      built += sequences[random() % std::size(sequences)];
    return built;
  };
  const auto sign = [](int order) { return (order > 0) - (order < 0); };
  for (int round = 0; round < 20000; ++round) {
    const std::string prefix = text();
    const std::string a = prefix + text();
    const std::string b = prefix + text();
    const int expected = sign(utf16::fromUtf8(a).compare(utf16::fromUtf8(b)));
    ASSERT_EQ(utf16::compare(a, b), expected) << a << " vs " << b;
  }
}

// Any bytes, UTF-8 or not (stray continuation bytes, cut sequences, lead
// bytes followed by ASCII), against the order of their converted units with
// their bytes after: one order, so that sorting such names is sound.
TEST(Utf16, OrderOfAnyBytesIsTheirUnitsThenTheirBytes) {
  const char bytes[] = {'a',    '~',    '\x01', '\x80', '\xA4', '\xBF', '\xC3',
                        '\xDF', '\xE0', '\xED', '\xEF', '\xF0', '\xF4', '\xFF'};
  std::mt19937 random(53);
  const auto text = [&] {
    std::string built;
    const std::size_t count = random() % 5;
    for (std::size_t i = 0; i < count; ++i)
      built += bytes[random() % std::size(bytes)];
    return built;
  };
  const auto sign = [](int order) { return (order > 0) - (order < 0); };
  const auto oracle = [&](const std::string& a, const std::string& b) {
    const int units = sign(utf16::fromUtf8(a).compare(utf16::fromUtf8(b)));
    return units != 0 ? units : sign(a.compare(b));
  };
  EXPECT_EQ(utf16::compare("\xC3\xC3\x01~", "\xC3\xA4"), -utf16::compare("\xC3\xA4", "\xC3\xC3\x01~"));
  for (int round = 0; round < 30000; ++round) {
    const std::string prefix = text();
    const std::string a = prefix + text();
    const std::string b = prefix + text();
    ASSERT_EQ(utf16::compare(a, b), oracle(a, b))
        << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
  }
}

TEST(Utf16, ConversionsKeepLoneSurrogates) {
  const std::u16string units = {u'a', 0xD83D, 0xDE00, 0xD800, u'b'};
  const std::string utf8 = utf16::toUtf8(units);
  EXPECT_EQ(utf8,
            "a\xF0\x9F\x98\x80\xED\xA0\x80"
            "b");
  EXPECT_FALSE(utf16::isWellFormed(utf8));
  EXPECT_EQ(utf16::fromUtf8(utf8), units);
  EXPECT_TRUE(utf16::isWellFormed("a\xF0\x9F\x98\x80"));
}

TEST(Utf16, SubstringCutsAtCodeUnits) {
  const std::string text =
      "a\xF0\x9F\x98\x80"
      "bc";  // a, U+1F600, b, c = 5 units
  EXPECT_EQ(utf16::substring(text, 0, 1), "a");
  EXPECT_EQ(utf16::substring(text, 1, 3), "\xF0\x9F\x98\x80");
  EXPECT_EQ(utf16::substring(text, 3, 10), "bc");
  EXPECT_EQ(utf16::substring(text, 1, 2), "\xED\xA0\xBD");  // the high half alone
  EXPECT_EQ(utf16::byteOffset(text, 3), 5u);
}

// Cuts from the end and by bytes never split a code point: against a plain
// model that keeps whole code points while both bounds hold.
TEST(Utf16, EndAndByteCutsKeepWholeCodePoints) {
  const std::string text = "a\xC3\xA4\xE6\x97\xA5\xF0\x9F\x98\x80z";  // a ä 日 😀 z
  EXPECT_EQ(utf16::suffix(text, 100), text);
  EXPECT_EQ(utf16::suffix(text, 1), "z");
  EXPECT_EQ(utf16::suffix(text, 2), "z");  // half of 😀 would be left
  EXPECT_EQ(utf16::suffix(text, 3), "\xF0\x9F\x98\x80z");
  EXPECT_EQ(utf16::suffix(text, 4), "\xE6\x97\xA5\xF0\x9F\x98\x80z");
  EXPECT_EQ(utf16::suffix(text, 0), "");
  EXPECT_EQ(utf16::prefixWithinBytes(text, 2), "a");
  EXPECT_EQ(utf16::prefixWithinBytes(text, 3), "a\xC3\xA4");
  EXPECT_EQ(utf16::prefixWithinBytes(text, 9), "a\xC3\xA4\xE6\x97\xA5");
  EXPECT_EQ(utf16::suffixWithinBytes(text, 4), "z");
  EXPECT_EQ(utf16::suffixWithinBytes(text, 5), "\xF0\x9F\x98\x80z");
  EXPECT_EQ(utf16::suffixWithinBytes(text, 0), "");
  EXPECT_EQ(utf16::suffixWithinBytes(text, 99), text);
  for (std::size_t limit = 0; limit <= 16; ++limit) {
    const std::string_view end = utf16::suffix(text, limit);
    EXPECT_TRUE(utf16::isWellFormed(end));
    EXPECT_LE(utf16::length(end), limit);
    EXPECT_GE(utf16::length(end) + 1, std::min(limit, utf16::length(text)));
    EXPECT_TRUE(utf16::isWellFormed(utf16::suffixWithinBytes(text, limit)));
    EXPECT_TRUE(utf16::isWellFormed(utf16::prefixWithinBytes(text, limit)));
  }
}
