/*
 * Checks the small functions that ranked search is built from, on plain strings and without a
 * database. Tables of inputs and expected results cover edit distance, prefix ranges, the cutting
 * of words for spelling correction, excerpt markers and the building of full-text and LIKE
 * expressions. The edit distance is also compared with a simple full-table implementation on
 * generated words.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/plain_edit_distance.h"
#include "vardle_domain/search_highlight.h"
#include "vardle_index/ranked_search.h"
#include "vardle_index/search_spelling.h"

namespace vardle::search_index {
namespace {

using search_highlight::ExcerptPart;
using search_highlight::excerptParts;

const std::string kOpenMark = search_highlight::kMatchOpen;
const std::string kCloseMark = search_highlight::kMatchClose;

// The result is the exact distance as long as it is within the bound, and bound + 1 otherwise. For
// \"flaw\" and \"lawn\" the distance is 2 (drop the f, append an n), so bounds 2 and 5 both give
// 2.
TEST(SearchPieces, BoundedEditDistanceTable) {
  struct Case {
    std::string a;
    std::string b;
    std::size_t bound;
    std::size_t expected;
  };
  const std::vector<Case> cases{
      {"flaw", "lawn", 1, 2},  // stops early: bound + 1
      {"flaw", "lawn", 2, 2},
      {"flaw", "lawn", 5, 2},
      {"garden", "harden", 1, 1},
      {"same", "same", 0, 0},
      {"ab", "ba", 1, 2},       // no transpositions
      {"abc", "abcdef", 2, 3},  // lengths differ by more than the bound
      {"", "", 0, 0},
      {"", "ab", 2, 2},
      {"tagug", "tagung", 1, 1},
      // Code units: a character outside the BMP is two units.
      {"a\xF0\x9F\x98\x80", "ab", 2, 2},
      {"\xC3\xA4", "a", 1, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(boundedEditDistance(c.a, c.b, c.bound), c.expected)
        << c.a << " / " << c.b << " bound " << c.bound;
}

// The distance against a plain full Levenshtein table on random words.
TEST(SearchPieces, BoundedEditDistanceAgreesWithTheFullTable) {
  // A fixed start value gives the same words in each run, so a failure can be repeated.
  std::uint64_t state = 12345;
  const auto next = [&state] {
    // The unsigned multiplication wraps modulo 2^64, which is well defined. The shift then keeps
    // the upper bits, because the low bits of such a generator repeat after short periods.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return std::size_t(state >> 33);
  };
  for (int round = 0; round < 2000; ++round) {
    std::string a, b;
    // Words have 0 to 7 letters out of three, so empty words, equal words and small distances all
    // come up often.
    for (std::size_t n = next() % 8; n > 0; --n)
      a += char('a' + next() % 3);
    for (std::size_t n = next() % 8; n > 0; --n)
      b += char('a' + next() % 3);
    // Bounds of 0 to 3 fall on both sides of the real distance. Beyond the bound only a result
    // greater than the bound is required, not the true distance.
    const std::size_t bound = next() % 4;
    const std::size_t distance = search_test::plainEditDistance(a, b);
    const std::size_t bounded = boundedEditDistance(a, b, bound);
    if (distance <= bound)
      EXPECT_EQ(bounded, distance) << a << " " << b << " " << bound;
    else
      EXPECT_GT(bounded, bound) << a << " " << b << " " << bound;
  }
}

TEST(SearchPieces, SearchPrefixRangeTable) {
  using Range = std::optional<std::pair<std::string, std::string>>;
  // The range includes its start and excludes its end, which is the prefix with its last character
  // raised by one.
  EXPECT_EQ(searchPrefixRange("abc"), Range({"abc", "abd"}));
  EXPECT_EQ(searchPrefixRange("a\xED\x9F\xBF"),
            Range({"a\xED\x9F\xBF", "a\xEE\x80\x80"}));  // U+D7FF -> U+E000
  EXPECT_EQ(searchPrefixRange("a\xF0\x9F\x98\x80"), Range({"a\xF0\x9F\x98\x80", "a\xF0\x9F\x98\x81"}));
  EXPECT_EQ(searchPrefixRange("z\xEF\xBF\xBF"), Range({"z\xEF\xBF\xBF", "z\xF0\x90\x80\x80"}));  // U+FFFF
  EXPECT_EQ(searchPrefixRange("a\xF4\x8F\xBF\xBF"), std::nullopt);                               // U+10FFFF
  // An empty prefix has no last character to raise, so there is no range.
  EXPECT_EQ(searchPrefixRange(""), std::nullopt);
  EXPECT_EQ(searchPrefixRange("a\xED\xA0\x80"), std::nullopt);  // a lone high surrogate
  EXPECT_EQ(searchPrefixRange("\xED\xB0\x80z"), std::nullopt);  // a lone low surrogate
  // In byte order every key with the prefix lies inside, the others outside.
  const auto range = searchPrefixRange("ab");
  for (const std::string key : {"ab", "abc", "ab\xF0\x9F\x98\x80", "ab\xEF\xBF\xBF"})
    EXPECT_TRUE(range->first <= key && key < range->second) << key;
  for (const std::string key : {"aa", "ac", "a", "b"})
    EXPECT_FALSE(range->first <= key && key < range->second) << key;
}

// A word is cut into one piece more than the allowed number of edits, so at least one piece
// survives in any word within that distance: \"tagung\" still contains \"ta\". Five letters in two
// pieces give 2 + 3, eight in three give 2 + 3 + 3, and umlauts are never split between their
// bytes.
TEST(SearchPieces, SpellingPiecesCutCodePoints) {
  EXPECT_EQ(spellingPieces("tagug", 1), (std::vector<std::string>{"ta", "gug"}));
  EXPECT_EQ(spellingPieces("abcdefgh", 2), (std::vector<std::string>{"ab", "cde", "fgh"}));
  EXPECT_EQ(spellingPieces("\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", 1),
            (std::vector<std::string>{"\xC3\xA4\xC3\xB6", "\xC3\xBC\xC3\x9F"}));
}

// An empty marked stretch vanishes, but the plain parts on either side of it stay separate.
TEST(SearchPieces, ExcerptPartsTable) {
  struct Case {
    std::string excerpt;
    std::vector<ExcerptPart> parts;
  };
  const std::vector<Case> cases{
      {"", {}},
      {"plain", {{false, "plain"}}},
      {"x" + kOpenMark + "y" + kCloseMark + "z", {{false, "x"}, {true, "y"}, {false, "z"}}},
      {"a" + kOpenMark + "rest", {{false, "a"}, {true, "rest"}}},          // no closing marker
      {"a" + kCloseMark + "b", {{false, "a" + kCloseMark + "b"}}},         // a closing marker alone
      {"a" + kOpenMark + kCloseMark + "b", {{false, "a"}, {false, "b"}}},  // an empty stretch
      {kOpenMark + "m" + kCloseMark, {{true, "m"}}},
      {kOpenMark + "a" + kCloseMark + kOpenMark + "b" + kCloseMark, {{true, "a"}, {true, "b"}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(excerptParts(c.excerpt), c.parts) << c.excerpt;
}

// The typed spelling comes first, followed by the other one if the word has ss or sharp s.
// Capitals get the capital sharp s (E1 BA 9E).
TEST(SearchPieces, SharpSVariantsAndExpressions) {
  EXPECT_EQ(sharpSVariants("Stra\xC3\x9F"
                           "e"),
            (std::vector<std::string>{"Stra\xC3\x9F"
                                      "e",
                                      "Strasse"}));
  EXPECT_EQ(sharpSVariants("Strasse"), (std::vector<std::string>{"Strasse",
                                                                 "Stra\xC3\x9F"
                                                                 "e"}));
  EXPECT_EQ(sharpSVariants("STRASSE"), (std::vector<std::string>{"STRASSE",
                                                                 "STRA\xE1\xBA\x9E"
                                                                 "E"}));
  EXPECT_EQ(sharpSVariants("Plan"), (std::vector<std::string>{"Plan"}));
  // A quote inside a phrase is doubled, which keeps it from ending the phrase.
  EXPECT_EQ(phrase("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(phrase(std::string("a\0b", 3)), "\"a b\"");
  EXPECT_EQ(literalExpression("Strasse"),
            "\"Strasse\" OR \"Stra\xC3\x9F"
            "e\"");
  EXPECT_EQ(prefixExpression("Plan"), "\"Plan\"*");
  // The parentheses make the column apply to the whole expression, which matters once variants are
  // joined with OR.
  EXPECT_EQ(columnExpression("name", "Plan"), "name : (\"Plan\")");
  // The backslash is escaped along with the wildcards, since it is the escape character itself.
  EXPECT_EQ(likePatternBase("a\\b%c_d"), "a\\\\b\\%c\\_d");
}

}  // namespace
}  // namespace vardle::search_index
