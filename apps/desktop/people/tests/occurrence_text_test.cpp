/*
 * Checks how a match inside an excerpt is put between two private-use marks, with white space
 * collapsed and long text cut, and how the marks are taken out again. Offsets count UTF-16 units
 * from the start of the block, while the excerpt may begin later, so the table pairs both. A
 * hand-written table fixes the limits and the refused offsets; a random run then compares results
 * with a slower, simpler method on inputs that stay below those limits.
 */
#include "desktop_people/occurrence_text.h"

#include <gtest/gtest.h>

#include <random>

#include "vardle_domain/utf16.h"

namespace qavro::people::occurrence_list {
namespace {

const std::string kOpen = "\xEE\x80\x80";   // U+E000
const std::string kClose = "\xEE\x80\x81";  // U+E001

// Builds an expected result. Text without a match is written in the table as a plain string
// instead, since then no marks may appear.
std::string marked(const std::string& before, const std::string& match, const std::string& after) {
  return before + kOpen + match + kClose + after;
}

struct MarkCase {
  const char* name;
  std::string excerpt;
  std::int64_t start;
  std::int64_t end;
  std::string expected;
};

std::string repeated(const std::string& word, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += word;
  return out;
}

TEST(MarkedExcerpt, TableOfCases) {
  const std::string fortyFive(45, 'x');
  const std::string after74(74, 'y');
  // 14 times 5 units plus 5 makes 75, one more than may stay. The cut falls at the space at index
  // 69, which leaves 13 whole "word " and a last "word" before the ellipsis.
  const std::string after75 = repeated("word ", 14) + "tailx";  // 75 units, last space at 69
  // Up to a start of 45 the excerpt begins with the block. Beyond that it begins 45 units before
  // the match: with start 46 and "frag ", 39 letters and a space in front, CM sits at index 45 of
  // the excerpt, not 46.
  const std::vector<MarkCase> cases = {
      {"match at the start of its block", "CM and more", 0, 2, marked("", "CM", " and more")},
      {"line breaks before the match keep the highlight on it", "a\n\n  b CM", 7, 9,
       marked("a b ", "CM", "")},
      {"tabs and line breaks become single spaces", "x\tCM\ny", 2, 4, marked("x ", "CM", " y")},
      {"start of exactly 45 keeps the text before whole", fortyFive + "CM", 45, 47,
       marked(fortyFive, "CM", "")},
      {"start beyond 45 drops a leading fragment", "frag " + std::string(39, 'r') + " CM", 46, 48,
       marked("…" + std::string(39, 'r') + " ", "CM", "")},
      {"start beyond 45 without a near space keeps the fragment", std::string(45, 'z') + "CM", 100, 102,
       marked("…" + std::string(45, 'z'), "CM", "")},
      {"a text after of 74 units stays", "CM" + after74, 0, 2, marked("", "CM", after74)},
      {"a text after of 75 units is cut at its last space", "CM" + after75, 0, 2,
       marked("", "CM", repeated("word ", 13) + "word…")},
      {"reversed offsets give the trimmed text without marks", "  a  CM b ", 5, 3, "a CM b"},
      {"an empty match gives no marks", "a CM", 2, 2, "a CM"},
      {"offsets beyond the excerpt give no marks", "a CM", 2, 40, "a CM"},
      {"a negative start gives no marks", "a CM", -3, 1, "a CM"},
      {"marks already in the text are not taken for the match", "a" + kOpen + "b CM", 4, 6,
       marked("a\xEF\xBF\xBD"
              "b ",
              "CM", "")},
  };
  for (const MarkCase& c : cases)
    EXPECT_EQ(markedExcerpt(c.excerpt, c.start, c.end), c.expected) << c.name;
}

TEST(MarkedExcerpt, LoneSurrogatesSurviveAsTheyAre) {
  std::string excerpt;
  // A lone surrogate is one UTF-16 unit, so with the space after it the match starts at 2.
  vardle::utf16::appendCodePoint(excerpt, 0xD800);
  excerpt += " CM";
  const std::string out = markedExcerpt(excerpt, 2, 4);
  EXPECT_EQ(plainPassage(out), excerpt);
}

TEST(PlainPassage, RemovesOnlyTheMarks) {
  EXPECT_EQ(plainPassage(marked("a ", "CM", " b")), "a CM b");
  EXPECT_EQ(plainPassage(kOpen + "x"), "x");
  // U+E002 shares its first two bytes with the marks, so comparing anything less than the full
  // three bytes would damage it.
  EXPECT_EQ(plainPassage("\xEE\x80\x82 kept"), "\xEE\x80\x82 kept");
  EXPECT_EQ(plainPassage(""), "");
}

// The plain way: put the marks into the stored excerpt at the match, then
// collapse the white space of the whole text.
std::u16string collapsedOracle(const std::u16string& excerpt, std::size_t begin, std::size_t end) {
  std::u16string withMarks = excerpt.substr(0, begin) + u'\uE000' + excerpt.substr(begin, end - begin) +
                             u'\uE001' + excerpt.substr(end);
  std::u16string out;
  for (char16_t unit : withMarks) {
    const bool space = unit == u' ' || unit == u'\n' || unit == u'\t';
    // Drops every white space unit after the first of a run. One at the very start is kept, as a
    // single space, because nothing is trimmed here.
    if (space && !out.empty() && out.back() == u' ') continue;
    out.push_back(space ? u' ' : unit);
  }
  return out;
}

TEST(MarkedExcerpt, AgreesWithMarkingFirstAndCollapsingAfter) {
  // The seed is fixed, so a failing run number names the same input each time.
  std::mt19937 random(20261220);
  const std::u16string alphabet = u"ab \n\tCMäß";
  for (int run = 0; run < 2000; ++run) {
    // Gives 0 to 45, so the start never passes 45 and no leading text is cut.
    const std::size_t beforeLength = random() % 46;  // the window before a match
    const std::size_t matchLength = 1 + random() % 4;
    const std::size_t afterLength = random() % 30;  // stays below the cut
    std::u16string excerpt;
    for (std::size_t i = 0; i < beforeLength + matchLength + afterLength; ++i)
      excerpt.push_back(alphabet[random() % alphabet.size()]);
    // A match is a word: its first and last units are not white space.
    excerpt[beforeLength] = u'C';
    // With a match of one unit this overwrites the C, and the match is simply M.
    excerpt[beforeLength + matchLength - 1] = u'M';
    const std::int64_t start = std::int64_t(beforeLength);
    const std::string got =
        markedExcerpt(vardle::utf16::toUtf8(excerpt), start, start + std::int64_t(matchLength));
    const std::string expected =
        vardle::utf16::toUtf8(collapsedOracle(excerpt, beforeLength, beforeLength + matchLength));
    ASSERT_EQ(got, expected) << "run " << run;
  }
}

}  // namespace
}  // namespace qavro::people::occurrence_list
