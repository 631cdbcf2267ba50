/*
 * Checks PersonMatcher against a table of names and texts, against odd and very large input, and
 * against ReferenceMatcher, a slow matcher written out below. mentionsOf turns the engine's result
 * into Found tuples, the form ReferenceMatcher returns as well, so the two compare with ==, the
 * order of mentions and of ids included. The reference asks ICU directly about letters and case,
 * and the random runs at the end feed both the same people, text and clear ranges.
 */
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "desktop_typing/person_mentions.h"
#include "vardle_domain/utf16.h"

namespace qavro::typing {
namespace {

using Found = std::vector<std::tuple<std::size_t, std::size_t, std::vector<std::string>>>;

// Copies the id lists out of the mentions, so a Found compares by content and not by the pointer
// each mention holds.
Found mentionsOf(const std::vector<PersonMention>& mentions) {
  Found found;
  for (const PersonMention& mention : mentions)
    found.emplace_back(mention.start, mention.end, *mention.personIds);
  return found;
}

// Each row builds its own matcher. Expected spans are in UTF-16 units with an exclusive end: in
// "Heute kommt Anna." the name covers 12 to 16, and a letter beyond the first plane counts as two
// units.
TEST(PersonMatcherCases, Table) {
  using People = std::vector<PersonName>;
  // One person with this first name, so "Anna" alone also stands for "a" in the rows that use it.
  const People annaSchmidt = {{"a", "Anna Schmidt"}};
  // No mention may overlap a range in clear. With {5, 12} cleared, "Anna Schmidt" at 0 to 12 is
  // out, and the shorter "Anna" at 0 to 4 is reported in its place.
  const struct {
    const char* name;
    People people;
    std::u16string text;
    std::vector<TextRange> clear;
    Found expected;
  } cases[] = {
      {"the longer name first",
       {{"a", "Anna Schmidt"}, {"b", "Anna Schmidt-Berg"}},
       u"Anna Schmidt-Berg kommt",
       {},
       {{0, 17, {"b"}}}},
      {"a unique first name", annaSchmidt, u"Heute kommt Anna.", {}, {{12, 16, {"a"}}}},
      {"a shared first name", {{"a", "Anna Schmidt"}, {"m", "Anna Meier"}}, u"Anna kommt", {}, {}},
      {"a first name of two characters", {{"l", "Li Wang"}}, u"Li kommt", {}, {}},
      {"a first name in lower case", {{"v", "van Holt"}}, u"van kommt", {}, {}},
      {"a name of its own beats the derived one",
       {{"x", "Anna"}, {"a", "Anna Schmidt"}},
       u"Anna",
       {},
       {{0, 4, {"x"}}}},
      {"a longer word", annaSchmidt, u"Annas Buch", {}, {}},
      {"an apostrophe ends the word", annaSchmidt, u"Anna's Buch", {}, {{0, 4, {"a"}}}},
      {"the underscore ends the word", annaSchmidt, u"Anna_Schmidt", {}, {{0, 4, {"a"}}}},
      {"case-sensitive", annaSchmidt, u"anna schmidt", {}, {}},
      {"two spaces in the text", annaSchmidt, u"Anna  Schmidt", {}, {{0, 4, {"a"}}}},
      {"stored white space is normalised",
       {{"a", " Anna\t\u00a0 Schmidt\n"}},
       u"mit Anna Schmidt",
       {},
       {{4, 16, {"a"}}}},
      {"a shared name",
       {{"a", "Anna Schmidt"}, {"b", "Anna Schmidt"}},
       u"Anna Schmidt",
       {},
       {{0, 12, {"a", "b"}}}},
      {"the same person twice keeps a unique first name",
       {{"a", "Anna Schmidt"}, {"a", "Anna S."}},
       u"Anna",
       {},
       {{0, 4, {"a"}}}},
      {"an honorific", {{"d", "Dr. Anna Schmidt"}}, u"Dr. Meier", {}, {{0, 3, {"d"}}}},
      {"an honorific that another name begins with",
       {{"d", "Dr. Anna Schmidt"}, {"e", "Dr. Erik Berg"}},
       u"Dr. Meier",
       {},
       {}},
      {"a clear range", {{"a", "Anna Schmidt"}, {"x", "Anna"}}, u"Anna Schmidt", {{5, 12}}, {{0, 4, {"x"}}}},
      {"a clear range touching the name", annaSchmidt, u"Anna Schmidt!", {{12, 13}}, {{0, 12, {"a"}}}},
      {"a name in parentheses", {{"p", "(Anna) Berg"}}, u"(Anna) Berg", {}, {}},
      {"a name after a dash", {{"p", "-Anna"}}, u"-Anna", {}, {}},
      {"a name of one letter", {{"a", "A"}}, u"A B Ab", {}, {{0, 1, {"a"}}}},
      {"one mention per word",
       {{"a", "Anna Schmidt"}},
       u"Anna Schmidt Anna",
       {},
       {{0, 12, {"a"}}, {13, 17, {"a"}}}},
      {"a capital I with a dot",
       {{"i", "\u0130lker Y\u0131lmaz"}},
       u"\u0130lker und ilker",
       {},
       {{0, 5, {"i"}}}},
      {"a sharp s has no capital of its own",
       {{"s", "\u00dfabc Def"}},
       u"\u00dfabc, \u00dfabc Def",
       {},
       {{6, 14, {"s"}}}},
      {"numbers are word characters", {{"r", "R2D2 Unit"}}, u"R2D2 und R2D2x", {}, {{0, 4, {"r"}}}},
      {"letters beyond the first plane",
       {{"m", "\U00010400nna Berg"}},
       u"\U00010400nna, \U00010400nnab",
       {},
       {{0, 5, {"m"}}}},
      {"empty and blank names", {{"e", ""}, {"b", " \t "}}, u"Anna", {}, {}},
  };
  for (const auto& each : cases) {
    const PersonMatcher matcher(each.people);
    EXPECT_EQ(mentionsOf(matcher.find(each.text, each.clear)), each.expected) << each.name;
  }
}

TEST(PersonMatcherCases, EmptyAndOddInput) {
  EXPECT_TRUE(PersonMatcher::none()->find(u"Anna", {}).empty());
  EXPECT_TRUE(PersonMatcher(std::vector<PersonName>{{"e", "  "}}).isEmpty());
  // The byte escapes put a lone high surrogate before "Anna" and a lone low one after "Mia". The
  // first name then begins with no word character and cannot be found, while the second starts at
  // M and runs through its surrogate, to 11 in the text below.
  const PersonMatcher matcher({{"a", "Anna Schmidt"},
                               {"l",
                                "\xED\xA0\x80"
                                "Anna"},
                               {"m", "Mia\xED\xB0\x80"}});
  EXPECT_FALSE(matcher.isEmpty());
  EXPECT_TRUE(matcher.find(u"", {}).empty());
  // Lone surrogates are no word characters, in names and in texts.
  EXPECT_EQ(mentionsOf(matcher.find(u"\xD800"
                                    u"Anna \xDC00"
                                    u"Mia\xDC00",
                                    {})),
            (Found{{1, 5, {"a"}}, {7, 11, {"m"}}}));

  // A text of a million units without a name and one full of them.
  const std::u16string plain(1'000'000, u'x');
  EXPECT_TRUE(matcher.find(plain, {}).empty());
  // 600,000 units with a mention in every six, the opposite extreme to the single long word above.
  std::u16string crowded;
  for (int i = 0; i < 100'000; ++i)
    crowded += u"Anna, ";
  EXPECT_EQ(matcher.find(crowded, {}).size(), 100'000u);
}

TEST(PersonMatcherCases, MentionsOutliveTheirMatcher) {
  auto matcher = std::make_shared<const PersonMatcher>(
      std::vector<PersonName>{{"a", "Anna Schmidt"}, {"b", "Anna Schmidt"}});
  const auto mentions = matcher->find(u"Anna Schmidt", {});
  // Reading personIds below works only if a mention shares ownership of its id list; a plain
  // pointer into the matcher would dangle here.
  matcher.reset();  // a newer build replaced it
  ASSERT_EQ(mentions.size(), 1u);
  EXPECT_EQ(*mentions[0].personIds, (std::vector<std::string>{"a", "b"}));
}

TEST(PersonMatcherCases, FiftyThousandPeopleShareAFirstName) {
  std::vector<PersonName> people;
  for (int i = 0; i < 50'000; ++i)
    people.push_back({"p" + std::to_string(i), "Anna Nummer" + std::to_string(i)});
  const PersonMatcher matcher(people);
  // The shared first name stands for nobody, yet the full names stay distinct: "Anna Nummer1" has
  // to give p1 although "Anna Nummer10" and many others begin with the same letters.
  EXPECT_TRUE(matcher.find(u"Anna kommt", {}).empty());
  EXPECT_EQ(mentionsOf(matcher.find(u"Anna Nummer49999 kommt", {})), (Found{{0, 16, {"p49999"}}}));
  EXPECT_EQ(mentionsOf(matcher.find(u"Anna Nummer1 kommt", {})), (Found{{0, 12, {"p1"}}}));
}

// The brute force: every word start tried against every name.
class ReferenceMatcher {
 public:
  // Full names go in first and first names in a second pass, because whether a first name is
  // unique, or already somebody's full name, is known only after all the people have been read.
  explicit ReferenceMatcher(const std::vector<PersonName>& people) {
    std::vector<std::u16string> firstNames;
    std::map<std::u16string, std::set<std::string>> firstIds;
    for (const PersonName& person : people) {
      const std::u16string name = normalised(vardle::utf16::fromUtf8(person.name));
      if (name.empty()) continue;
      addTo(name, person.id);
      const auto space = name.find(u' ');
      if (space != std::u16string::npos && space > 0) {
        const std::u16string first = name.substr(0, space);
        if (!firstIds.count(first)) firstNames.push_back(first);
        // A set of ids, so a person stored twice under the same first name still counts as one.
        firstIds[first].insert(person.id);
      }
    }
    for (const std::u16string& first : firstNames) {
      const auto& ids = firstIds[first];
      // A first name is added only if it belongs to one person, is not already a name, has at
      // least three units and begins with a capital. "Li" fails on length and "van" on its small
      // letter.
      if (ids.size() != 1 || indexOf(first) >= 0 || first.size() < 3 || !capital(first)) continue;
      addTo(first, *ids.begin());
    }
    order_.resize(names_.size());
    for (std::size_t i = 0; i < order_.size(); ++i)
      order_[i] = i;
    // Longer names are tried first, so "Anna Schmidt-Berg" (17 units) wins over "Anna Schmidt"
    // (12). Names of equal length are distinct and cannot both match at one place.
    std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
      return names_[a].first.size() > names_[b].first.size();
    });
  }

  Found find(const std::u16string& text, const std::vector<TextRange>& clear) const {
    Found found;
    std::size_t lastEnd = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
      // A word starts at a word character with none before it. The second half of a surrogate pair
      // is not taken for a start, since wordUnit sees the whole character from either half.
      if (!wordUnit(text, at) || (at > 0 && wordUnit(text, at - 1))) continue;
      // Words inside the last mention are passed over, so mentions never overlap.
      if (at < lastEnd) continue;
      for (const std::size_t which : order_) {
        const std::u16string& name = names_[which].first;
        // Only word starts are tried, so a name like "(Anna) Berg" could not match at its first
        // character anyway.
        if (!wordUnit(name, 0)) continue;
        const std::size_t end = at + name.size();
        if (end > text.size() || text.compare(at, name.size(), name) != 0) continue;
        if (end < text.size() && wordUnit(text, end)) continue;
        bool blocked = false;
        for (const TextRange& range : clear)
          blocked = blocked || (at < range.end && range.start < end);
        // Goes on to the next shorter name; a clear range that hits the long name need not hit the
        // short one.
        if (blocked) continue;
        found.emplace_back(at, end, names_[which].second);
        lastEnd = end;
        break;
      }
    }
    return found;
  }

 private:
  // Whether the character covering unit `at` is a letter or number (the
  // generated texts hold no lone surrogates).
  static bool wordUnit(const std::u16string& text, std::size_t at) {
    UChar32 c = text[at];
    // Joins the pair from whichever half `at` points to, so that both units of a character get the
    // same answer.
    if (U16_IS_TRAIL(c) && at > 0)
      c = U16_GET_SUPPLEMENTARY(text[at - 1], c);
    else if (U16_IS_LEAD(c) && at + 1 < text.size())
      c = U16_GET_SUPPLEMENTARY(c, text[at + 1]);
    return (U_MASK(u_charType(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
  }

  // Drops leading and trailing white space and turns each inner run into one space. The space is
  // written only when another character follows: " Anna\t Ben " becomes "Anna Ben".
  static std::u16string normalised(const std::u16string& name) {
    std::u16string out;
    bool space = false;
    for (const char16_t unit : name) {
      if (unit == u' ' || unit == u'\t' || unit == u'\n' || unit == 0xA0 || unit == 0x2003) {
        space = true;
        continue;
      }
      if (space && !out.empty()) out += u' ';
      space = false;
      out += unit;
    }
    return out;
  }

  static std::u16string mapped(const std::u16string& text, bool upper) {
    // Case mapping can lengthen a text, up to three units for one, so the buffer leaves room for
    // that. The empty locale name asks ICU for its root rules, which keeps the result independent
    // of the machine's language.
    std::u16string out(text.size() * 3 + 4, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        upper ? u_strToUpper(out.data(), int32_t(out.size()), text.data(), int32_t(text.size()), "", &status)
              : u_strToLower(out.data(), int32_t(out.size()), text.data(), int32_t(text.size()), "", &status);
    out.resize(std::size_t(length));
    return out;
  }

  // A capital is its own upper case and has a different lower case. Digits fail the second test,
  // and U+00DF fails the first because it becomes "SS". The caller checks the length beforehand,
  // so name[0] exists.
  static bool capital(const std::u16string& name) {
    const std::u16string first = name.substr(0, U16_IS_LEAD(name[0]) && name.size() > 1 ? 2 : 1);
    return mapped(first, true) == first && mapped(first, false) != first;
  }

  int indexOf(const std::u16string& name) const {
    for (std::size_t i = 0; i < names_.size(); ++i)
      if (names_[i].first == name) return int(i);
    return -1;
  }

  void addTo(const std::u16string& name, const std::string& id) {
    const int at = indexOf(name);
    if (at >= 0) {
      // People with the same full name share one entry, their ids in the order given. An id is not
      // checked for repeats.
      names_[std::size_t(at)].second.push_back(id);
      return;
    }
    names_.push_back({name, {id}});
  }

  // Names in the order they were added, each once, with the ids they stand for; order_ holds
  // indexes into this list, longest name first.
  std::vector<std::pair<std::u16string, std::vector<std::string>>> names_;
  std::vector<std::size_t> order_;
};

// The fixed seed repeats the same runs each time. The words are chosen to collide: "Ann" begins
// "Anna", "li" differs from "Li" only in case, and "(Jo)" and "-" begin with no word character.
TEST(PersonMatcherCases, RandomRunsAgainstEveryName) {
  std::mt19937 random(1912);
  const std::vector<std::u16string> words = {u"Anna",        u"Ben",      u"Li",        u"li", u"Dr.",
                                             u"\u00c4rne",   u"\u00dfen", u"\u0130pek", u"x1", u"Ann",
                                             u"\U0001D400b", u"(Jo)",     u"-"};
  const std::vector<std::u16string> gaps = {u" ", u" ", u" ", u"  ", u"\t", u"\u00a0"};
  const std::vector<std::u16string> textGaps = {u" ", u" ", u"  ", u"_", u"'", u", ", u"-", u""};
  for (int run = 0; run < 1500; ++run) {
    std::vector<PersonName> people;
    const int count = 1 + int(random() % 12);
    for (int i = 0; i < count; ++i) {
      std::u16string name = random() % 5 == 0 ? u" " : u"";
      const int parts = 1 + int(random() % 3);
      for (int part = 0; part < parts; ++part) {
        if (part > 0) name += gaps[random() % gaps.size()];
        name += words[random() % words.size()];
      }
      // Five ids for up to twelve people, so the same person often appears under several names and
      // one name under several persons.
      people.push_back({"id" + std::to_string(random() % 5), vardle::utf16::toUtf8(name)});
    }
    std::u16string text;
    const int parts = int(random() % 16);
    for (int part = 0; part < parts; ++part)
      text += words[random() % words.size()] + textGaps[random() % textGaps.size()];
    std::vector<TextRange> clear;
    if (random() % 3 == 0) {
      // The range may be empty, may start at the very end of the text and may reach past it.
      const std::size_t start = random() % (text.size() + 1);
      clear.push_back({start, start + random() % 6});
    }
    const PersonMatcher matcher(people);
    const ReferenceMatcher reference(people);
    ASSERT_EQ(mentionsOf(matcher.find(text, clear)), reference.find(text, clear))
        << vardle::utf16::toUtf8(text) << " run " << run;
  }
}

}  // namespace
}  // namespace qavro::typing
