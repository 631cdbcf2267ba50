/*
 * Checks the search for abbreviations in a text and for the long form written beside them, either
 * before the parentheses or inside them. The main table runs the whole search, with expected
 * positions worked out from the text itself. Further tests cover stop words, very large inputs and
 * the quick first check for two capitals side by side. The last two call the inner steps directly
 * on the spans that aliasWords yields, so they depend on the same word rules as the alias matcher.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "terms/term_candidate_steps.h"
#include "terms/term_test_text.h"
#include "vardle_index/term_candidates.h"

namespace vardle::term_candidates {

// Prints a missing long form as "(none)", so that it can be told from an empty string in a failure
// message.
void PrintTo(const TermCandidate& candidate, std::ostream* out) {
  *out << "{" << candidate.text << " " << candidate.start << ".." << candidate.end << " "
       << candidate.longForm.value_or("(none)") << "}";
}

namespace {

using term_test::units;

// An expected candidate: its word located by the first occurrence of `word`
// in the text (from `after`).
struct ExpectedCandidate {
  // The word is what stands in the text and sets the range; the text is the abbreviation reported.
  // For "APIs" the range covers four units while the text is "API".
  std::string word;
  std::string text;
  std::optional<std::string> longForm;
};

struct CandidateCase {
  std::string text;
  std::vector<ExpectedCandidate> expected;
};

// Derives the ranges by searching, so rows need no counted offsets. Each word must occur in the
// text, and the words must be listed in reading order.
std::vector<TermCandidate> expectedCandidates(const CandidateCase& c) {
  const std::u16string text = units(c.text);
  std::vector<TermCandidate> out;
  std::size_t from = 0;
  for (const ExpectedCandidate& e : c.expected) {
    const std::u16string word = units(e.word);
    const std::size_t start = text.find(word, from);
    // Moves past the word just found. In the row with "(CM)" twice, a search from the beginning
    // would give both candidates the first position.
    from = start + word.size();
    out.push_back({.text = e.text,
                   .start = static_cast<std::int64_t>(start),
                   .end = static_cast<std::int64_t>(start + word.size()),
                   .longForm = e.longForm});
  }
  return out;
}

std::string repeatedPiece(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += piece;
  return out;
}

// Several rows form pairs around a limit. Two spaces before "(ABG)" still link the long form and
// three do not. "Content Management System" has 25 units, so with 94 spaces the parentheses hold
// 119 and are read, but with 95 they hold 120 and are not. Two capital words in a row are kept,
// three are dropped. "B2B" has no two adjacent capitals, so alone it yields nothing, while in the
// row with "CRM" it is found.
std::vector<CandidateCase> candidateCases() {
  return {
      {"Die Content Management Systeme (CMS) sind gut.", {{"CMS", "CMS", "Content Management Systeme"}}},
      {"CMS (Content Management Systeme)", {{"CMS", "CMS", "Content Management Systeme"}}},
      {"Application Programming Interfaces (APIs)", {{"APIs", "API", "Application Programming Interfaces"}}},
      {"Single Sign-On (SSO)", {{"SSO", "SSO", "Single Sign-On"}}},
      {"Department of Defense (DOD)", {{"DOD", "DOD", "Department of Defense"}}},
      {"Department of Defense (DD)", {{"DD", "DD", "Department of Defense"}}},
      {"Bundesamt für Sicherheit in der Informationstechnik (BSI)", {{"BSI", "BSI", std::nullopt}}},
      {"Bundesamt für Sicherheit der Informationstechnik (BSI)",
       {{"BSI", "BSI", "Bundesamt für Sicherheit der Informationstechnik"}}},
      {"Alpha Beta Gamma(ABG)", {{"ABG", "ABG", "Alpha Beta Gamma"}}},
      {"Alpha Beta Gamma  (ABG)", {{"ABG", "ABG", "Alpha Beta Gamma"}}},
      {"Alpha Beta Gamma   (ABG)", {{"ABG", "ABG", std::nullopt}}},
      {"Alpha Beta Gamma ( ABG)", {{"ABG", "ABG", std::nullopt}}},
      {"ABG ( Alpha Beta Gamma )", {{"ABG", "ABG", "Alpha Beta Gamma"}}},
      {"ABG (Alpha  Beta Gamma)", {{"ABG", "ABG", "Alpha  Beta Gamma"}}},
      {"ABG (Alpha    Beta Gamma)", {{"ABG", "ABG", std::nullopt}}},
      {"Alpha Beta    Gamma (ABG)", {{"ABG", "ABG", std::nullopt}}},
      {"Alpha\u00a0Beta - Gamma (ABG)", {{"ABG", "ABG", "Alpha\u00a0Beta - Gamma"}}},
      {"Über Änderungen (ÜÄ)", {{"ÜÄ", "ÜÄ", "Über Änderungen"}}},
      {"Mehrwertsteuer (MwSt)", {}},
      {"Das ist WICHTIG: Content Management System (CMS)", {}},
      {"ABC DEF GHI", {}},
      {"ABC DEF", {{"ABC", "ABC", std::nullopt}, {"DEF", "DEF", std::nullopt}}},
      {"ID, IDs, PDF and TODO", {}},
      {"Business to Business (B2B) im B2B-Handel", {}},
      {"Die CRM-Lösung für B2B (Business to Business)",
       {{"CRM", "CRM", std::nullopt}, {"B2B", "B2B", std::nullopt}}},
      {"see CMS.de or x.CMS or #CMS or CMS_x or CMS/x or CMS@x", {}},
      {"see x@CMS and CMS\\x and _CMS and /CMS", {}},
      {"we use CMS.", {{"CMS", "CMS", std::nullopt}}},
      {"we use CMS. Then", {{"CMS", "CMS", std::nullopt}}},
      {"CMS (Content Management System, kurz)", {{"CMS", "CMS", std::nullopt}}},
      {"CMS (Content Management System" + std::string(94, ' ') + ")",
       {{"CMS", "CMS", "Content Management System"}}},
      {"CMS (Content Management System" + std::string(95, ' ') + ")", {{"CMS", "CMS", std::nullopt}}},
      {"CMS (Content Management System)" + repeatedPiece(" x", 100),
       {{"CMS", "CMS", "Content Management System"}}},
      {"Die CMSs hier", {{"CMSs", "CMS", std::nullopt}}},
      {"Ein X2 und AB", {{"AB", "AB", std::nullopt}}},
      {"Kein Wort: A1B2C3D und AB1234", {{"AB1234", "AB1234", std::nullopt}}},
      {"Für die Content Management (CM) and the Content of Management (CM)",
       {{"CM", "CM", "Content Management"}, {"CM", "CM", "Content of Management"}}},
      {"of Content Management (CM)", {{"CM", "CM", "Content Management"}}},
      {"Content Management of (CM)", {{"CM", "CM", std::nullopt}}},
      {"ein CRM (Customer \U0001D400 Relationship Management)", {{"CRM", "CRM", std::nullopt}}},
      {"CRM (Customer Relationship Management", {{"CRM", "CRM", std::nullopt}}},
      {"CRM  (Customer Relationship Management)", {{"CRM", "CRM", "Customer Relationship Management"}}},
      {"SSO\u00a0(Single Sign On)", {{"SSO", "SSO", std::nullopt}}},
      {"nur Kleinbuchstaben hier", {}},
      {"", {}},
      {"\uFFFC\uFFFC AB \uFFFC", {{"AB", "AB", std::nullopt}}},
      {"\uFFFC\uFFFC AB CD EF", {}},
  };
}

TEST(TermCandidates, PartCases) {
  for (const CandidateCase& c : candidateCases())
    EXPECT_EQ(findTermCandidates(units(c.text)), expectedCandidates(c)) << c.text;
}

TEST(TermCandidates, StopListIsNeverACandidate) {
  for (const char* stop :
       {"OK",  "ID",  "IDS", "TODO", "FYI", "ASAP", "AM",   "PM",  "CC",  "BCC",  "PS",  "NB",  "ETA", "KW",
        "CW",  "II",  "III", "IV",   "VI",  "VII",  "VIII", "IX",  "XI",  "XII",  "XL",  "XXL", "XS",  "DE",
        "EN",  "US",  "UK",  "EU",   "AG",  "OR",   "AND",  "NOT", "UND", "ODER", "DIE", "DER", "DAS", "THE",
        "FAQ", "PDF", "URL", "HTML", "CSV", "JPG",  "PNG",  "GIF", "ZIP", "MB",   "GB",  "KB",  "TB"}) {
    // The sentence around the word is the same each time and has no other capitals, so nothing
    // else can add a candidate.
    EXPECT_TRUE(findTermCandidates(units(std::string("wir nutzen ") + stop + " heute")).empty()) << stop;
  }
  // The counterpart: the same sentence with a word outside the list gives one candidate, which
  // shows that the empty results above come from the word and not from the sentence.
  EXPECT_EQ(findTermCandidates(units("wir nutzen CRM heute")).size(), 1u);
}

TEST(TermCandidates, RejectedBlocksOfCapitalsOrPunctuation) {
  EXPECT_TRUE(findTermCandidates(std::u16string(1'000'000, u'A')).empty());
  EXPECT_TRUE(findTermCandidates(std::u16string(1'000'000, u'.')).empty());
  // A hundred thousand capital words in a row form a single run, which is dropped like "ABC DEF
  // GHI" in the table.
  std::u16string codes;
  for (int i = 0; i < 100'000; ++i)
    codes += u"AB ";
  EXPECT_TRUE(findTermCandidates(codes).empty());
  // Parentheses that never close: each abbreviation looks only within reach.
  std::u16string unclosed;
  // The small "x" between them keeps the abbreviations from forming a run of capitals, so each one
  // is reported, without a long form.
  for (int i = 0; i < 150'000; ++i)
    unclosed += u"AB (x ";
  EXPECT_EQ(findTermCandidates(unclosed).size(), 150'000u);
  std::u16string prose;
  for (int i = 0; i < 10'000; ++i)
    prose += u"ein CRM (Customer Relationship Management) ";
  const auto candidates = findTermCandidates(prose);
  // Must stop the test on a wrong count, since back() on an empty vector is undefined.
  ASSERT_EQ(candidates.size(), 10'000u);
  EXPECT_EQ(candidates.back().longForm, "Customer Relationship Management");
}

// The first gate looks at eight units at a time in chunks of 128: a pair of
// capitals anywhere, across lanes and chunks, must pass it.
TEST(TermCandidates, CapitalPairAtEveryPosition) {
  // Steps of 7 share no factor with the eight lanes, so the lengths 2, 9, 16 up to 296 leave every
  // possible remainder at the end of the text, and the longest reach beyond two chunks.
  for (std::size_t length = 2; length < 300; length += 7) {
    // The bound includes the position where the pair takes the last two units.
    for (std::size_t at = 0; at + 2 <= length; ++at) {
      std::u16string text(length, u' ');
      text[at] = u'Ä';
      text[at + 1] = u'B';
      const auto found = findTermCandidates(text);
      ASSERT_EQ(found.size(), 1u) << length << " " << at;
      EXPECT_EQ(found[0].start, static_cast<std::int64_t>(at));
      // Now the pair is split: the "B" moves one place on, leaving a space between the capitals,
      // or disappears when there is no room. Two single capitals must not count as a pair.
      text[at + 1] = u' ';
      if (at + 2 < length) text[at + 2] = u'B';
      ASSERT_TRUE(findTermCandidates(text).empty()) << length << " " << at;
    }
  }
}

TEST(TermCandidateSteps, JoinsAndSpells) {
  using steps::_joins;
  // A joint between words is made of spaces, no-break spaces or hyphens. Three units pass and four
  // do not; an empty gap, a comma or a tab does not join.
  EXPECT_TRUE(_joins(u" "));
  EXPECT_TRUE(_joins(u"-"));
  EXPECT_TRUE(_joins(u" - "));
  EXPECT_TRUE(_joins(u"\u00a0"));
  EXPECT_FALSE(_joins(u""));
  EXPECT_FALSE(_joins(u"    "));
  EXPECT_FALSE(_joins(u", "));
  EXPECT_FALSE(_joins(u"\t"));

  // Two fillers stand between the outer words, and each may give its letter or be skipped: "DD"
  // skips both, "DOTD" uses both and "DTD" skips only "of".
  const std::u16string text = u"Department of the Defense";
  std::vector<steps::WordSpan> words;
  for (const steps::WordSpan word : alias_mentions::aliasWords(text))
    words.push_back(word);
  EXPECT_TRUE(steps::_spells(text, words, u"DD"));
  EXPECT_TRUE(steps::_spells(text, words, u"DOTD"));
  EXPECT_TRUE(steps::_spells(text, words, u"DTD"));
  EXPECT_FALSE(steps::_spells(text, words, u"DX"));                        // the last word takes no letter
  EXPECT_FALSE(steps::_spells(text, words, u"DODTD"));                     // fewer words than letters
  EXPECT_FALSE(steps::_spells(text, std::span(words).subspan(1), u"TD"));  // a filler cannot start it
  EXPECT_FALSE(steps::_spells(text, std::span(words).first(2), u"D"));     // nor end it
}

TEST(TermCandidateSteps, Abbreviation) {
  // A small final "s" is cut off before the length is judged, so "ABCDEFs" passes with six
  // characters while "ABCDEFG" fails with seven. "As" leaves one letter, "2B" starts with a digit
  // and "A2" has a single capital, so none of them counts.
  const std::u16string text = u"APIs APIS As ABCDEFs ABCDEFG B2B 2B A2 ÄÖÜ";
  std::vector<std::optional<std::u16string>> found;
  for (const steps::WordSpan word : alias_mentions::aliasWords(text)) {
    const auto abbreviation = steps::_abbreviation(text, word.start, word.end);
    // Words without an abbreviation are recorded as empty, so that the results line up with the
    // nine words by position.
    found.push_back(abbreviation ? std::optional(std::u16string(*abbreviation)) : std::nullopt);
  }
  const std::vector<std::optional<std::u16string>> expected = {
      u"API", u"APIS", std::nullopt, u"ABCDEF", std::nullopt, u"B2B", std::nullopt, std::nullopt, u"ÄÖÜ"};
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace vardle::term_candidates
