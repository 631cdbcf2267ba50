// Random texts and random alias sets: the matcher against a brute-force
// oracle that tries every start position against every definition.

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "terms/term_test_text.h"
#include "vardle_domain/text_case.h"
#include "vardle_index/alias_mentions.h"

namespace vardle::alias_mentions {
namespace {

// Pieces of random texts and aliases: mixed case, several scripts, marks,
// a supplementary letter, lone surrogates and separators.
const std::vector<std::u16string>& modelPieces() {
  static const std::vector<std::u16string> pieces = {u"a",
                                                     u"b",
                                                     u"A",
                                                     u"B",
                                                     u"\u00e4",
                                                     u"\u00c4",
                                                     u"\u00df",
                                                     u"\u03c3",
                                                     u"\u03a3",
                                                     u"\u0130",
                                                     u"1",
                                                     u"_",
                                                     u"\u0301",
                                                     u"\U0001D400",
                                                     std::u16string(1, char16_t(0xD800)),
                                                     std::u16string(1, char16_t(0xDC00)),
                                                     u" ",
                                                     u" ",
                                                     u" ",
                                                     u"-",
                                                     u".",
                                                     u"/",
                                                     u"\\",
                                                     u"@",
                                                     u"#",
                                                     u",",
                                                     u"\u00a0"};
  return pieces;
}

// The length counts pieces, not UTF-16 units: U+1D400 adds two units.
std::u16string randomModelText(std::mt19937& random, std::size_t pieces) {
  // The distribution includes its upper bound, hence the - 1.
  std::uniform_int_distribution<std::size_t> pick(0, modelPieces().size() - 1);
  std::u16string text;
  for (std::size_t i = 0; i < pieces; ++i)
    text += modelPieces()[pick(random)];
  return text;
}

// The oracle's own character tests, straight from ICU, code point by code
// point (a pair is one code point; a lone surrogate stands for itself).
char32_t oracleCodePointAt(std::u16string_view text, std::size_t at, std::size_t* units) {
  // Each half of a pair carries ten bits. U+1D400 is D835 DC00: 0x10000 + (0x35 << 10) + 0 =
  // 0x1D400. The caller must pass a position inside the text.
  if (text[at] >= 0xD800 && text[at] <= 0xDBFF && at + 1 < text.size() && text[at + 1] >= 0xDC00 &&
      text[at + 1] <= 0xDFFF) {
    *units = 2;
    return 0x10000 + ((char32_t(text[at]) - 0xD800) << 10) + (char32_t(text[at + 1]) - 0xDC00);
  }
  *units = 1;
  return text[at];
}

// Letters and numbers alone; an underscore or a mark does not make an alias a word.
bool oracleWordStart(char32_t c) {
  return (U_MASK(u_charType(UChar32(c))) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// Wider than a word start: marks and the underscore continue a word, so "a" followed by U+0301 or
// "_" is not a match for the alias "a".
bool oracleWordCharacter(char32_t c) {
  return c == u'_' || (U_MASK(u_charType(UChar32(c))) & (U_GC_L_MASK | U_GC_N_MASK | U_GC_M_MASK)) != 0;
}

// True when the position splits a surrogate pair. The start and end of the text never do.
bool oracleInsidePair(std::u16string_view text, std::size_t at) {
  return at > 0 && at < text.size() && text[at - 1] >= 0xD800 && text[at - 1] <= 0xDBFF &&
         text[at] >= 0xDC00 && text[at] <= 0xDFFF;
}

// False for an empty alias and for one such as "--" or "_", which oracleMentions then never
// matches.
bool oracleHasWord(std::u16string_view text) {
  for (std::size_t i = 0, units = 0; i < text.size(); i += units)
    if (oracleWordStart(oracleCodePointAt(text, i, &units))) return true;
  return false;
}

bool oracleBoundaries(std::u16string_view text, std::size_t start, std::size_t end) {
  // A match may not begin or end in the middle of a character.
  if (oracleInsidePair(text, start) || oracleInsidePair(text, end)) return false;
  if (start > 0) {
    std::size_t at = start - 1;
    // Steps back to the high half so that the whole character before is judged. With U+1D400 in
    // units 0 and 1 and a start of 2, position 1 is the low half; position 0 decodes to a letter
    // and rules the match out.
    if (oracleInsidePair(text, at)) --at;
    std::size_t units = 0;
    const char32_t before = oracleCodePointAt(text, at, &units);
    if (oracleWordCharacter(before) || before == u'/' || before == u'\\' || before == u'.' || before == u'@')
      return false;
  }
  if (end < text.size()) {
    std::size_t units = 0;
    const char32_t after = oracleCodePointAt(text, end, &units);
    if (oracleWordCharacter(after) || after == u'/' || after == u'\\' || after == u'@') return false;
    // A full stop after the alias blocks it only when a word character follows: "a." at the end of
    // a sentence matches, "a.b" does not. Before the alias a full stop always blocks, as the test
    // above shows.
    if (after == u'.' && end + 1 < text.size() &&
        oracleWordCharacter(oracleCodePointAt(text, end + 1, &units)))
      return false;
  }
  return true;
}

// The four scopes must all be met. An empty scope sets no limit, and one shared id is enough for
// any other: {p0, p2} accepts the projects {p2} but refuses {p1} or none.
bool oracleApplies(const AliasDefinition& d, const std::vector<std::string>& projects,
                   const std::vector<std::string>& topics) {
  const auto meets = [](const IdSet& scope, const std::vector<std::string>& ids) {
    if (scope.empty()) return true;
    return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) {
      return std::find(scope.begin(), scope.end(), id) != scope.end();
    });
  };
  return meets(d.termProjectIds(), projects) && meets(d.aliasProjectIds(), projects) &&
         meets(d.termTopicIds(), topics) && meets(d.aliasTopicIds(), topics);
}

// Works on each start position by itself: collects the definitions that match there, keeps the
// longest, prefers scoped ones, then takes one per term. It never skips ahead after a match, so
// with the aliases "a b" and "b" the text "a b" yields both mentions. Positions count UTF-16
// units.
std::vector<AliasMention> oracleMentions(const std::vector<AliasDefinition>& definitions,
                                         std::u16string_view text, const std::vector<std::string>& projects,
                                         const std::vector<std::string>& topics) {
  std::vector<AliasMention> mentions;
  for (std::size_t start = 0; start < text.size(); ++start) {
    // (end, definition index) of every definition matching at this start.
    std::vector<std::pair<std::size_t, std::size_t>> found;
    for (std::size_t d = 0; d < definitions.size(); ++d) {
      const std::u16string alias = term_test::units(definitions[d].text());
      // The length check also keeps the slice from being cut short at the end of the text.
      if (!oracleHasWord(alias) || start + alias.size() > text.size()) continue;
      const std::u16string_view slice = text.substr(start, alias.size());
      // The slice has as many units as the alias, so case folding never lets a match be longer or
      // shorter than the alias itself.
      const bool same =
          definitions[d].exact() ? slice == alias : text::lowerCase(slice) == text::lowerCase(alias);
      if (!same || !oracleBoundaries(text, start, start + alias.size())) continue;
      if (!oracleApplies(definitions[d], projects, topics)) continue;
      found.push_back({start + alias.size(), d});
    }
    if (found.empty()) continue;
    std::size_t longest = 0;
    for (const auto& [end, d] : found)
      longest = std::max(longest, end);
    // Only the longest matches count here. A shorter scoped alias neither wins nor pushes out a
    // longer unscoped one.
    bool anyScoped = false;
    for (const auto& [end, d] : found)
      anyScoped = anyScoped || (end == longest && definitions[d].scoped());
    std::vector<std::size_t> chosen;
    std::set<std::string> terms;
    // Several aliases of one term may share this span. The earliest in the list gives the mention
    // its alias id; the others are dropped.
    for (const auto& [end, d] : found) {
      if (end != longest || (anyScoped && !definitions[d].scoped())) continue;
      if (terms.insert(definitions[d].termId()).second) chosen.push_back(d);
    }
    // More than one entry means that different terms compete for the same span, and each of them
    // is then marked ambiguous.
    std::vector<AliasMention> here;
    for (const std::size_t d : chosen)
      here.push_back({.termId = definitions[d].termId(),
                      .aliasId = definitions[d].id(),
                      .start = std::int64_t(start),
                      .end = std::int64_t(longest),
                      .ambiguous = chosen.size() > 1});
    // Each term occurs once here, so the order by term id is unique, as the comparison of whole
    // lists needs.
    std::sort(here.begin(), here.end(),
              [](const AliasMention& a, const AliasMention& b) { return a.termId < b.termId; });
    mentions.insert(mentions.end(), here.begin(), here.end());
  }
  return mentions;
}

// Each of three ids has a chance of one in four, so about 42% of the lists are empty, which as a
// scope means no limit. Definitions and queries draw from the same few ids, so that they often
// meet.
std::vector<std::string> randomIds(std::mt19937& random, const char* prefix) {
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i)
    if (random() % 4 == 0) ids.push_back(prefix + std::to_string(i));
  return ids;
}

// An alias drawn from the text (so that matches occur), re-cased, or made
// up from the same pieces.
std::string randomAliasText(std::mt19937& random, const std::u16string& text) {
  std::u16string alias;
  // About two in three aliases come from the text. The substring stops at the end of the text if
  // fewer units remain.
  if (random() % 3 != 0 && !text.empty()) {
    const std::size_t start = random() % text.size();
    alias = text.substr(start, 1 + random() % 6);
    // Re-casing is limited to ASCII, which also keeps the argument within the range that toupper
    // and tolower accept.
    for (char16_t& unit : alias) {
      if (random() % 3 == 0 && unit < 0x80) unit = char16_t(std::toupper(unit));
      if (random() % 3 == 0 && unit < 0x80) unit = char16_t(std::tolower(unit));
    }
  } else {
    alias = randomModelText(random, 1 + random() % 4);
  }
  return utf16::toUtf8(alias);
}

TEST(AliasMatcherModel, RandomTextsAgainstBruteForce) {
  // The fixed seed makes a failing round repeatable with the same standard library; the results of
  // uniform_int_distribution may differ between libraries.
  std::mt19937 random(20261219);
  for (int round = 0; round < 400; ++round) {
    const std::u16string text = randomModelText(random, 10 + random() % 60);
    std::vector<AliasDefinition> definitions;
    const std::size_t count = 1 + random() % 12;
    for (std::size_t i = 0; i < count; ++i) {
      // Up to twelve definitions share four term ids, so one term often has several aliases, while
      // the alias ids stay distinct. This exercises both the choice within a term and the
      // ambiguity between terms.
      definitions.push_back(AliasDefinition(
          {.termId = "t" + std::to_string(random() % 4),
           .id = "a" + std::to_string(i),
           // Now and then the text of an earlier definition, for competing terms.
           .text = !definitions.empty() && random() % 3 == 0
                       ? definitions[random() % definitions.size()].text()
                       : randomAliasText(random, text),
           .exact = random() % 4 == 0,
           .termProjectIds = randomIds(random, "p"),
           .termTopicIds = randomIds(random, "c"),
           .aliasProjectIds = random() % 3 == 0 ? randomIds(random, "p") : std::vector<std::string>{},
           .aliasTopicIds = {}}));
    }
    const std::vector<std::string> projects = randomIds(random, "p");
    const std::vector<std::string> topics = randomIds(random, "c");
    // The matcher is built once for the definitions and takes the projects and topics with each
    // call. The first difference ends the test and prints its round and text.
    const AliasMatcher matcher(definitions);
    ASSERT_EQ(matcher.recognize(text, projects, topics), oracleMentions(definitions, text, projects, topics))
        << "round " << round << " text " << utf16::toUtf8(text);
  }
}

}  // namespace
}  // namespace vardle::alias_mentions
