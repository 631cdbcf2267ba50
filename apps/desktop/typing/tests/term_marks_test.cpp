/*
 * Checks how relocateTermMentions puts stored term mentions back onto a text that may have been
 * edited since. A table of hand-worked cases pins the rules one at a time, two further tests cover
 * pointer sharing and a text of a million units, and random runs compare the call with
 * ReferencePlacer, a slow second implementation of the same rules. Hits go in through
 * storedMention and come out through placesOf, so most checks compare offsets, alias text and
 * output order. Offsets count UTF-16 units and the end is exclusive.
 */
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "desktop_typing/term_marks.h"
#include "vardle_domain/utf16.h"

namespace qavro::typing {
namespace {

using term_marks::relocateTermMentions;

// The fields other than alias, offsets and term id are fixed, so two calls with equal arguments
// give equal values in distinct objects. A different termId lets a test tell apart hits that agree
// in offsets and alias.
SharedMentionHit storedMention(std::string aliasText, std::int64_t start, std::int64_t end,
                               std::string termId = "term") {
  auto hit = std::make_shared<TermMentionHit>();
  hit->documentId = "doc";
  hit->blockId = "block";
  hit->termId = std::move(termId);
  hit->termName = "Name";
  hit->aliasId = "alias";
  hit->aliasText = std::move(aliasText);
  hit->sourceExcerpt = "excerpt";
  hit->startOffset = start;
  hit->endOffset = end;
  hit->revisionHash = "hash";
  return hit;
}

using Placed = std::vector<std::tuple<std::int64_t, std::int64_t, std::string>>;

// Keeps the output order and reads through each pointer, so a list with a null entry must not be
// passed here. Object identity is lost, which is why the sharing test compares the pointers
// itself.
Placed placesOf(const std::vector<SharedMentionHit>& hits) {
  Placed places;
  for (const auto& hit : hits)
    places.emplace_back(hit->startOffset, hit->endOffset, hit->aliasText);
  return places;
}

// Two rows worked through: in "aa aaa aa" the stored start 4 falls inside "aaa", so only 0 and 7
// are whole words, and 7 wins with distance 3 against 4. In the surrogate pair row the first "cm"
// follows a letter made of two units and is refused, while the second follows an emoji, which is
// neither letter nor number, and is found at 7.
TEST(TermMentionRelocation, Cases) {
  const struct {
    const char* name;
    std::u16string text;
    std::vector<SharedMentionHit> hits;
    // Half-open ranges. A mention whose place overlaps one is dropped, not moved elsewhere.
    std::vector<TextRange> blocked;
    Placed expected;
  } cases[] = {
      {"in place", u"see cm here", {storedMention("cm", 4, 6)}, {}, {{4, 6, "cm"}}},
      {"text typed before", u"now see cm", {storedMention("cm", 4, 6)}, {}, {{8, 10, "cm"}}},
      {"case moves with the text", u"see it: CM", {storedMention("cm", 4, 6)}, {}, {{8, 10, "CM"}}},
      {"two places keep two occurrences",
       u">> cm and cm",
       {storedMention("cm", 0, 2), storedMention("cm", 7, 9)},
       {},
       {{3, 5, "cm"}, {10, 12, "cm"}}},
      {"inside a longer word", u"the cms", {storedMention("cm", 4, 6)}, {}, {}},
      {"another whole word instead", u"cms or cm", {storedMention("cm", 0, 2)}, {}, {{7, 9, "cm"}}},
      {"the underscore is a word character", u"cm_x", {storedMention("cm", 0, 2)}, {}, {}},
      {"letters of other scripts too", u"\u00e9cm cm\u0663", {storedMention("cm", 1, 3)}, {}, {}},
      {"inside a link", u"see cm", {storedMention("cm", 4, 6)}, {{3, 5}}, {}},
      {"touching a link is no overlap",
       u"see cm",
       {storedMention("cm", 4, 6)},
       {{0, 4}, {6, 9}},
       {{4, 6, "cm"}}},
      {"U+0130 makes the call exact", u"\u0130 CM", {storedMention("cm", 2, 4)}, {}, {}},
      {"exact mode still finds the same case",
       u"\u0130 cm cm",
       {storedMention("cm", 5, 7)},
       {},
       {{5, 7, "cm"}}},
      {"an empty alias text", u"abc", {storedMention("", 0, 0)}, {}, {}},
      {"a negative start", u"cm", {storedMention("cm", -3, -1)}, {}, {{0, 2, "cm"}}},
      {"past the end", u"cm", {storedMention("cm", 5, 7)}, {}, {{0, 2, "cm"}}},
      {"offsets at the ends of their range",
       u"cm cm",
       {storedMention("cm", INT64_MIN, INT64_MIN + 2), storedMention("cm", INT64_MAX - 2, INT64_MAX)},
       {},
       {{0, 2, "cm"}, {3, 5, "cm"}}},
      {"ties go to the earlier", u"cm ab cm", {storedMention("cm", 3, 5)}, {}, {{0, 2, "cm"}}},
      {"overlapping occurrences are seen", u"aa aaa aa", {storedMention("aa", 4, 6)}, {}, {{7, 9, "aa"}}},
      {"surrogate pairs are one character",
       u"\U0001D400cm \U0001F600cm",
       {storedMention("cm", 1, 3)},
       {},
       {{7, 9, "cm"}}},
      {"a lone surrogate is no word character",
       u"\xDC00"
       u"cm",
       {storedMention("cm", 1, 3)},
       {},
       {{1, 3, "cm"}}},
  };
  for (const auto& each : cases)
    EXPECT_EQ(placesOf(relocateTermMentions(each.text, each.hits, each.blocked)), each.expected) << each.name;
}

TEST(TermMentionRelocation, SharesWhatItKeeps) {
  const auto kept = storedMention("CM", 0, 2);
  const auto moved = storedMention("cm", 0, 2, "other");
  const auto twin = storedMention("cm", 0, 2, "third");  // the same key as `moved`
  // Four hits go in and three come out: the null entry is skipped without leaving a gap.
  const auto result = relocateTermMentions(u"CM, cm", {kept, moved, twin, nullptr}, {});
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(result[0], kept);
  // The memo gives equal keys one place: the in-place test matches "CM" in
  // lower case, so both stay where they were and come back as themselves.
  EXPECT_EQ(result[1], moved);
  EXPECT_EQ(result[2], twin);

  // "CM" now sits at 2 and "cm" at 6. Lower-cased, all three hits have the key (0, 2, "cm"), so
  // all land on 2 although 6 is free. Their offsets change, so new objects are expected, with the
  // other fields carried over.
  const auto shifted = relocateTermMentions(u"x CM, cm", {kept, moved, twin}, {});
  ASSERT_EQ(shifted.size(), 3u);
  EXPECT_NE(shifted[0], kept);
  EXPECT_EQ(shifted[0]->startOffset, 2);
  EXPECT_EQ(shifted[0]->termId, kept->termId);
  EXPECT_EQ(shifted[0]->revisionHash, "hash");
  // `moved` and `twin` have the same key: one search, one place, shared.
  EXPECT_EQ(shifted[1]->startOffset, 2);
  EXPECT_EQ(shifted[2]->startOffset, 2);
  EXPECT_EQ(shifted[1]->termId, "other");
  EXPECT_EQ(shifted[2]->termId, "third");
  EXPECT_EQ(*kept, *storedMention("CM", 0, 2)) << "the input is never changed";

  const std::u16string unchanged = u"alpha CM beta";
  const std::vector<SharedMentionHit> hits = {storedMention("CM", 6, 8), storedMention("beta", 9, 13)};
  const auto again = relocateTermMentions(unchanged, hits, {});
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0], hits[0]);
  EXPECT_EQ(again[1], hits[1]);
}

TEST(TermMentionRelocation, LongTexts) {
  // Both replacements swap four units for four, so the length stays and the mentions start at 11
  // and 999'001. The spaces matter: "x" is a letter and would stop "cm" from being a whole word.
  // "zz" occurs nowhere and yields nothing, and results follow the order of the hits, not of the
  // text.
  std::u16string text(1'000'000, u'x');
  text.replace(10, 4, u" cm ");
  text.replace(999'000, 4, u" cm ");
  const auto placed = relocateTermMentions(
      text, {storedMention("cm", 999'500, 999'502), storedMention("cm", 5, 7), storedMention("zz", 0, 2)},
      {});
  EXPECT_EQ(placesOf(placed), (Placed{{999'001, 999'003, "cm"}, {11, 13, "cm"}}));
}

// The reference: every position of the text tried for every hit.
class ReferencePlacer {
 public:
  // Lower-casing can lengthen a text, as U+0130 becomes two units, hence the roomy buffer and the
  // final resize to the length ICU reports.
  static std::u16string icuLower(std::u16string_view text) {
    std::u16string out(text.size() * 3 + 4, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        u_strToLower(out.data(), int32_t(out.size()), text.data(), int32_t(text.size()), "", &status);
    out.resize(std::size_t(length));
    return out;
  }

  // Tells whether the character ending at `at` (before) or starting there is a letter, a number or
  // an underscore. A surrogate pair is joined first, so its category is that of the full
  // character; a lone surrogate and either end of the text count as no word character.
  static bool wordAt(std::u16string_view text, std::int64_t at, bool before) {
    std::int64_t index = before ? at - 1 : at;
    if (index < 0 || index >= std::int64_t(text.size())) return false;
    UChar32 c = text[std::size_t(index)];
    if (before && U16_IS_TRAIL(c) && index > 0 && U16_IS_LEAD(text[std::size_t(index - 1)]))
      c = U16_GET_SUPPLEMENTARY(text[std::size_t(index - 1)], c);
    else if (!before && U16_IS_LEAD(c) && index + 1 < std::int64_t(text.size()) &&
             U16_IS_TRAIL(text[std::size_t(index + 1)]))
      c = U16_GET_SUPPLEMENTARY(c, text[std::size_t(index + 1)]);
    if (U_IS_SURROGATE(c)) return false;
    return c == '_' || (U_MASK(u_charType(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
  }

  static Placed place(std::u16string_view text, const std::vector<SharedMentionHit>& hits,
                      const std::vector<TextRange>& blocked) {
    const std::u16string lower = icuLower(text);
    // Offsets found in the lower-cased text are valid in the original only while both have the
    // same length. Otherwise the whole call falls back to exact case.
    const bool folded = lower.size() == text.size();
    const std::u16string hay = folded ? lower : std::u16string(text);
    std::map<std::tuple<std::int64_t, std::int64_t, std::u16string>, std::int64_t> memo;
    std::set<std::pair<std::int64_t, std::int64_t>> claimed;
    Placed out;
    for (const auto& hit : hits) {
      std::u16string needle = vardle::utf16::fromUtf8(hit->aliasText);
      if (folded) needle = icuLower(needle);
      if (needle.empty()) continue;
      const auto n = std::int64_t(needle.size());
      // The needle is already lower-cased in folded mode, so hits differing only in alias case
      // share a key. A failed search is stored too, as -1.
      const auto key = std::make_tuple(hit->startOffset, hit->endOffset, needle);
      std::int64_t position = -1;
      if (memo.count(key)) {
        position = memo[key];
      } else {
        std::vector<std::int64_t> whole;
        for (std::int64_t p = 0; p + n <= std::int64_t(hay.size()); ++p)
          if (hay.substr(std::size_t(p), needle.size()) == needle && !wordAt(text, p, true) &&
              !wordAt(text, p + n, false))
            whole.push_back(p);
        // A whole word at the stored start wins even if another key has claimed it; only the
        // search for the nearest place respects claims.
        for (const std::int64_t p : whole)
          if (p == hit->startOffset) position = p;
        if (position < 0) {
          std::int64_t best = -1;
          for (const std::int64_t p : whole) {
            // In "x cm cm", a hit stored at 0 takes 2; one stored at 1 then finds 2 claimed and
            // goes to 5.
            if (claimed.count({p, p + n})) continue;
            // Positions ascend and the comparison is strict, so a tie keeps the earlier one.
            if (best < 0 || std::llabs(p - hit->startOffset) < std::llabs(best - hit->startOffset)) best = p;
          }
          position = best;
        }
        memo[key] = position;
        if (position >= 0) claimed.insert({position, position + n});
      }
      if (position < 0) continue;
      // Tested after the claim, so a blocked place stays taken for later keys.
      bool overlaps = false;
      for (const auto& range : blocked)
        overlaps =
            overlaps || (position < std::int64_t(range.end) && std::int64_t(range.start) < position + n);
      if (overlaps) continue;
      if (position == hit->startOffset && position + n == hit->endOffset)
        out.emplace_back(position, position + n, hit->aliasText);  // unchanged, its case included
      else
        out.emplace_back(
            position, position + n,
            vardle::utf16::toUtf8(std::u16string_view(text).substr(std::size_t(position), needle.size())));
    }
    return out;
  }
};

TEST(TermMentionRelocation, RandomRunsAgainstEveryOccurrence) {
  // A fixed seed and plain remainders make each run repeatable.
  std::mt19937 random(20261219);
  // Pieces are joined without separators, so words run together; the repeated space keeps whole
  // words frequent. A single U+0130 switches the text to exact case.
  const std::vector<std::u16string> pieces = {u"cm",     u"CM",         u"a",  u" ",      u" ",
                                              u" ",      u"_",          u"-",  u"\u00c4", u"\u00e4",
                                              u"\u0130", u"\U0001D400", u"ab", u"cm a"};
  const std::vector<std::string> aliases = {"cm", "CM", "a", "ab", "\xC3\xA4", "cm a", "", "\xC4\xB0"};
  for (int run = 0; run < 3000; ++run) {
    std::u16string text;
    const int parts = int(random() % 24);
    for (int i = 0; i < parts; ++i)
      text += pieces[random() % pieces.size()];
    std::vector<SharedMentionHit> hits;
    const int count = int(random() % 7);
    for (int i = 0; i < count; ++i) {
      const std::string& alias = aliases[random() % aliases.size()];
      // Starts run from -1 to one past the text's end, so stale offsets on both sides are covered.
      const auto start = std::int64_t(random() % (text.size() + 3)) - 1;
      const auto length = std::int64_t(vardle::utf16::length(alias));
      // An end one unit too far makes a hit count as changed even when its start still matches.
      hits.push_back(storedMention(alias, start, start + length + (random() % 4 == 0 ? 1 : 0)));
      // Pushing the same pointer twice exercises the memo.
      if (random() % 4 == 0) hits.push_back(hits.back());
    }
    std::vector<TextRange> blocked;
    if (random() % 3 == 0) {
      const std::size_t start = random() % (text.size() + 1);
      // May be empty or reach past the end of the text.
      blocked.push_back({start, start + random() % 4});
    }
    ASSERT_EQ(placesOf(relocateTermMentions(text, hits, blocked)),
              ReferencePlacer::place(text, hits, blocked))
        << vardle::utf16::toUtf8(text) << " run " << run;
  }
}

}  // namespace
}  // namespace qavro::typing
