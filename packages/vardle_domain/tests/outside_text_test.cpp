/*
 * Pins down how raw bytes and percent escapes become UTF-8 text and how such text is shortened.
 * The cut tests count UTF-16 code units although the strings hold UTF-8, so an emoji of four bytes
 * weighs two units. The decoding tests compare exact output bytes, with std::nullopt standing for
 * refused percent input. The tests share no state and can run in any order.
 */
#include "vardle_domain/outside_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "vardle_domain/utf16.h"

namespace vardle::text {
namespace {

// Code-point-safe cuts: a pair that the limit would split is dropped whole.
TEST(Utf16Cuts, PrefixNeverSplitsAPair) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two code units
  const std::string text = std::string(299, 'a') + emoji + "b";
  EXPECT_EQ(utf16::prefix(text, 300), std::string(299, 'a'));
  EXPECT_EQ(utf16::prefix(text, 301), std::string(299, 'a') + emoji);
  EXPECT_EQ(utf16::prefix(text, 0), "");
  EXPECT_EQ(utf16::prefix("ab", 5), "ab");
}

TEST(Utf16Cuts, ClipEndsWithEllipsisOnABoundary) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  const std::string ellipsis = "\xE2\x80\xA6";
  struct ClipCase {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  // A text over the limit gives up one unit to the ellipsis, so the kept part has at most limit -
  // 1 units. Two emoji at limit 2 leave one unit for text, which would split the first pair, so
  // only the ellipsis remains. A text of exactly the limit comes back unchanged.
  const ClipCase cases[] = {
      {std::string(300, 'a'), 300, std::string(300, 'a')},
      {std::string(301, 'a'), 300, std::string(299, 'a') + ellipsis},
      // The emoji takes units 299 and 300: the 299 kept units would split it.
      {std::string(298, 'a') + emoji + "cc", 300, std::string(298, 'a') + ellipsis},
      {std::string(297, 'a') + emoji + "cc", 300, std::string(297, 'a') + emoji + ellipsis},
      {emoji + emoji, 4, emoji + emoji},
      {emoji + emoji, 3, emoji + ellipsis},
      {emoji + emoji, 2, ellipsis},
      {emoji + emoji + "x", 3, emoji + ellipsis},
  };
  for (const ClipCase& c : cases) {
    const std::string clipped = utf16::clip(c.text, c.limit);
    EXPECT_EQ(clipped, c.expected) << c.limit;
    EXPECT_TRUE(utf16::isWellFormed(clipped));
    EXPECT_LE(utf16::length(clipped), c.limit);
  }
}

TEST(Utf16Cuts, RandomCutsStayWellFormed) {
  // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
  std::mt19937 random(7);
  const char* pieces[] = {"a", "\xC3\xA4", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", " "};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int count = static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i)
      text += pieces[random() % 5];
    // Limits run from 1 to 45, which leaves room for at least the ellipsis.
    const std::size_t limit = 1 + random() % 45;
    const std::string clipped = utf16::clip(text, limit);
    ASSERT_TRUE(utf16::isWellFormed(clipped));
    ASSERT_LE(utf16::length(clipped), limit);
    // A clip may fall short by one unit at most, the one lost when a pair straddles the cut.
    ASSERT_GE(utf16::length(clipped) + 1, std::min(limit, utf16::length(text)));
  }
}

TEST(OutsideText, LenientUtf8ReplacesEachIllFormedPart) {
  struct DecodeCase {
    std::string bytes;
    std::string expected;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // ED accepts only 80 to 9F as its next byte and F4 only 80 to 8F, so in those rows the lead
  // fails alone and each stray continuation byte after it gets its own replacement.
  const DecodeCase cases[] = {
      {"plain", "plain"},
      {"\xC3\xA4", "\xC3\xA4"},
      {"\x80", fffd},
      {"a\xC3", "a" + fffd},
      {"\xE2\x82", fffd},                               // a truncated sequence is one part
      {"\xE2\x82x", fffd + "x"},                        // the byte that does not fit starts afresh
      {"\xC0\xAF", fffd + fffd},                        // overlong lead
      {"\xED\xA0\x80", fffd + fffd + fffd},             // encoded surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xFF\xFE", fffd + fffd},
  };
  for (const DecodeCase& c : cases)
    EXPECT_EQ(decodeUtf8Lenient(c.bytes), c.expected);
}

TEST(OutsideText, Latin1IsByteForByte) {
  EXPECT_EQ(decodeLatin1("\xE4"), "\xC3\xA4");
  EXPECT_EQ(decodeLatin1("\x80"), "\xC2\x80");  // a C1 control, not the euro sign
  EXPECT_EQ(decodeLatin1("ab"), "ab");
}

TEST(OutsideText, EcmaScriptWhiteSpace) {
  EXPECT_TRUE(isEcmaSpace(0xA0));
  EXPECT_TRUE(isEcmaSpace(0xFEFF));
  EXPECT_TRUE(isEcmaSpace(0x2028));
  EXPECT_FALSE(isEcmaSpace(0x85));
  EXPECT_FALSE(isEcmaSpace(0x200B));
  // The literals are split because a hex escape swallows each hex digit that follows: \x83c would
  // be read as one escape. Runs at the edges shrink to one space here and are not removed.
  EXPECT_EQ(collapseEcmaSpace(" a \t\n b\xC2\xA0\xE2\x80\x83"
                              "c "),
            " a b c ");
  EXPECT_EQ(collapseEcmaSpace("a\xC2\x85"
                              "b"),
            "a\xC2\x85"
            "b");
  EXPECT_EQ(cleanEcmaSpace("\xC2\xA0 x  y\xE3\x80\x80"), "x y");
  EXPECT_EQ(trimEcmaSpace("  "), "");
  EXPECT_EQ(trimEcmaSpace("\xEF\xBB\xBFz\xE2\x80\xA8"), "z");
}

TEST(OutsideText, PercentDecoding) {
  EXPECT_EQ(percentDecodeUtf8("a%20b"), "a b");
  EXPECT_EQ(percentDecodeUtf8("a+b"), "a+b");
  EXPECT_EQ(percentDecodeUtf8("%C3%A4"), "\xC3\xA4");
  EXPECT_EQ(percentDecodeUtf8("%c3%a4"), "\xC3\xA4");
  EXPECT_EQ(percentDecodeUtf8("%"), std::nullopt);
  EXPECT_EQ(percentDecodeUtf8("%2"), std::nullopt);
  EXPECT_EQ(percentDecodeUtf8("%zz"), std::nullopt);
  EXPECT_EQ(percentDecodeUtf8("%C3"), std::nullopt);       // not UTF-8
  EXPECT_EQ(percentDecodeUtf8("\xC3\xA4"), std::nullopt);  // not ASCII
}

// The byte form keeps what is not an escape, bytes above 7F and decoded
// bytes that are no UTF-8 included; only a malformed escape refuses.
TEST(OutsideText, PercentDecodingToBytesAndHexDigits) {
  EXPECT_EQ(percentDecodeBytes("a%2Fb%2fc"), "a/b/c");
  EXPECT_EQ(percentDecodeBytes("%C3"), "\xC3");
  EXPECT_EQ(percentDecodeBytes("\xC3\xA4+"), "\xC3\xA4+");
  EXPECT_EQ(percentDecodeBytes("%00"), std::string(1, '\0'));
  EXPECT_EQ(percentDecodeBytes(""), "");
  // In "%%41" the first percent sign is followed by "%4", which is no hex pair, so the whole input
  // is refused even though a valid escape comes next.
  for (const char* malformed : {"%", "a%4", "%g0", "%0g", "%%41"})
    EXPECT_EQ(percentDecodeBytes(malformed), std::nullopt) << malformed;
  // The counter is an int because a char could not reach 256 to end the loop.
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    const int expected = (ch >= '0' && ch <= '9')   ? ch - '0'
                         : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
                         : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10
                                                    : -1;
    EXPECT_EQ(hexDigitValue(ch), expected) << c;
  }
}

}  // namespace
}  // namespace vardle::text
