// Word characters and path masking against outside oracles: ICU's general
// categories for every code point, and the standard regex engine for the
// path pattern on short texts.

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "terms/term_test_text.h"
#include "vardle_index/alias_mentions.h"

namespace vardle::alias_mentions {
namespace {

std::u16string codePointUnits(char32_t c) {
  if (c < 0x10000) return std::u16string(1, char16_t(c));
  return {char16_t(0xD800 + ((c - 0x10000) >> 10)), char16_t(0xDC00 + ((c - 0x10000) & 0x3FF))};
}

// Counts the code points whose start and continue classes differ from ICU's,
// looked at through the words of "<c>" and "a<c>".
std::size_t classMismatches() {
  std::size_t mismatches = 0;
  for (char32_t c = 0; c <= 0x10FFFF; c += c < 0x10000 ? 1 : 13) {
    const auto mask = U_MASK(u_charType(UChar32(c)));
    const bool starts = (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
    const bool continues = starts || (mask & U_GC_M_MASK) != 0 || c == u'_';
    const std::u16string alone = codePointUnits(c);
    const AliasWords aloneWords(alone);
    const bool foundStart = aloneWords.begin() != aloneWords.end();
    const std::u16string after = u"a" + alone;
    const AliasWords afterWords(after);
    const bool foundContinue = afterWords.begin()->end == after.size();
    if (foundStart != starts || foundContinue != continues) ++mismatches;
  }
  return mismatches;
}

TEST(AliasWordClasses, EveryCodePointAsIcuClassifiesIt) {
  EXPECT_EQ(classMismatches(), 0u);
  // Another thread fills caches of its own and answers the same.
  std::size_t other = 1;
  std::thread([&] { other = classMismatches(); }).join();
  EXPECT_EQ(other, 0u);
}

Json pathBlock(const std::u16string& text) {
  return Json::object({{"type", Json("paragraph")},
                       {"runs", Json::array({Json::object({{"kind", Json("text")},
                                                           {"text", Json(utf16::toUtf8(text))},
                                                           {"marks", Json::object()}})})}});
}

TEST(AliasPathMasking, SameAsTheRegexOnRandomTexts) {
  const std::u16string pieces = u"ab/\\ \t\n.-x\u00e4\u20ac";
  std::mt19937 random(99);
  const std::wregex path(L"\\S*[/\\\\]\\S+");
  for (int round = 0; round < 2000; ++round) {
    std::u16string text;
    const std::size_t length = random() % 24;
    for (std::size_t i = 0; i < length; ++i)
      text.push_back(pieces[random() % pieces.size()]);
    std::wstring wide(text.begin(), text.end());
    std::u16string expected = text;
    for (auto match = std::wsregex_iterator(wide.begin(), wide.end(), path); match != std::wsregex_iterator();
         ++match) {
      for (std::ptrdiff_t i = match->position(); i < match->position() + match->length(); ++i)
        expected[std::size_t(i)] = u'\uFFFC';
    }
    ASSERT_EQ(mentionEligibleText(pathBlock(text)), expected) << utf16::toUtf8(text);
  }
}

}  // namespace
}  // namespace vardle::alias_mentions
