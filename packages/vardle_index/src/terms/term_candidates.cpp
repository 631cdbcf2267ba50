/*
 * Finds abbreviations in a text, with the long form that explains them in parentheses if there is
 * one. Cheap gates over the whole text come first: without two adjacent capitals the words are not
 * even collected, and a text that looks like shouting yields nothing. Each remaining word is then
 * tested by itself, by its neighbouring units, and for a long form before it, then after it. The
 * steps pass around views into the caller's text; only the resulting candidates hold UTF-8 copies.
 */
#include "vardle_index/term_candidates.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "terms/term_candidate_steps.h"
#include "vardle_domain/text_case.h"
#include "vardle_domain/utf16.h"
#include "vardle_domain/white_space.h"

namespace vardle::term_candidates {
namespace {

// Counted in code units after the "(", and the ")" itself must lie among them.
constexpr std::size_t kLongFormAfterReach = 120;
constexpr std::size_t kMaxGapBeforeParenthesis = 2;
// Used twice: as the longest abbreviation, and as the limit beyond which an all-capital word
// disqualifies the whole text.
constexpr std::size_t kMaxCapitalWord = 6;

// Compared exactly, after the plural "s" is dropped, so "IDs" is stopped by "ID". The array size
// must match the entries, since a larger one would add empty views.
constexpr std::array<std::u16string_view, 55> kAbbreviationStopList = {
    u"OK",  u"ID",   u"IDS", u"TODO", u"FYI",  u"ASAP", u"AM",  u"PM",  u"CC",  u"BCC",  u"PS",
    u"NB",  u"ETA",  u"KW",  u"CW",   u"II",   u"III",  u"IV",  u"VI",  u"VII", u"VIII", u"IX",
    u"XI",  u"XII",  u"XL",  u"XXL",  u"XS",   u"DE",   u"EN",  u"US",  u"UK",  u"EU",   u"AG",
    u"OR",  u"AND",  u"NOT", u"UND",  u"ODER", u"DIE",  u"DER", u"DAS", u"THE", u"FAQ",  u"PDF",
    u"URL", u"HTML", u"CSV", u"JPG",  u"PNG",  u"GIF",  u"ZIP", u"MB",  u"GB",  u"KB",   u"TB"};

// Entries must be lower case, because words are lowered before the lookup.
constexpr std::array<std::u16string_view, 27> kLongFormFillers = {
    u"of",  u"and", u"for", u"the", u"in",  u"on",  u"to",  u"a",   u"an",
    u"und", u"für", u"der", u"die", u"das", u"des", u"von", u"vom", u"zur",
    u"zum", u"im",  u"am",  u"mit", u"de",  u"la",  u"du",  u"et",  u"&"};

// Must accept the same units as capitalLanes, as the gate's vector loop and its scalar tail have
// to agree.
constexpr bool isCapitalUnit(char16_t unit) noexcept {
  return (unit >= u'A' && unit <= u'Z') || unit == u'\u00C4' || unit == u'\u00D6' || unit == u'\u00DC';
}

constexpr bool isSmallUnit(char16_t unit) noexcept {
  return (unit >= u'a' && unit <= u'z') || unit == u'\u00E4' || unit == u'\u00F6' || unit == u'\u00FC' ||
         unit == u'\u00DF';
}

constexpr bool isDigitUnit(char16_t unit) noexcept { return unit >= u'0' && unit <= u'9'; }

bool onlyWhiteSpaceUnits(std::u16string_view units) {
  return std::all_of(units.begin(), units.end(), [](char16_t unit) { return text::isWhiteSpace(unit); });
}

std::u16string_view unitsBetween(std::u16string_view text, std::size_t from, std::size_t to) {
  return text.substr(from, to - from);
}

std::u16string_view candidateWordText(std::u16string_view text, const steps::WordSpan& word) {
  return unitsBetween(text, word.start, word.end);
}

// Eight code units at a time (the compilers' portable vector type).
using GateLanes = std::uint16_t __attribute__((vector_size(16)));
constexpr std::size_t kGateLaneCount = sizeof(GateLanes) / sizeof(std::uint16_t);

constexpr GateLanes gateSplat(std::uint16_t unit) noexcept {
  return GateLanes{unit, unit, unit, unit, unit, unit, unit, unit};
}

// All ones in the lanes that hold a capital.
inline GateLanes capitalLanes(GateLanes units) noexcept {
  // One unsigned comparison tests both bounds: "Z" gives 25 and passes, while "@" wraps round to
  // 65535 and fails.
  const GateLanes latin = (GateLanes)((units - gateSplat(u'A')) < gateSplat(26));
  const GateLanes umlauts =
      (GateLanes)((units == gateSplat(0xC4)) | (units == gateSplat(0xD6)) | (units == gateSplat(0xDC)));
  return latin | umlauts;
}

inline GateLanes gateLanesAt(const char16_t* units) noexcept {
  GateLanes lanes;
  // The copy allows any alignment, which the load at an odd unit offset needs; eight units must be
  // readable from the pointer.
  std::memcpy(&lanes, units, sizeof lanes);
  return lanes;
}

inline bool anyGateLane(GateLanes lanes) noexcept {
  std::uint64_t halves[2];
  std::memcpy(halves, &lanes, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// Gate 1, over the code units alone: two capitals in a row. Eight pairs at
// a time, without a branch inside a chunk of 128 units; the first chunk
// that holds a pair ends the scan.
bool holdsTwoCapitalsInARow(std::u16string_view text) {
  constexpr std::size_t kGateChunk = 128;
  const char16_t* units = text.data();
  const std::size_t n = text.size();
  std::size_t at = 0;
  // The second load of a step reads up to unit at + 8, so that unit must exist. With 20 units the
  // steps run at 0 and 8, and the scalar loop takes over at 16; texts of eight units or fewer go
  // straight to it.
  while (at + kGateLaneCount < n) {
    const std::size_t chunkEnd = std::min(n - kGateLaneCount, at + kGateChunk);
    GateLanes pairs = {};
    // Each lane pairs a unit with its successor. The shifted load reaches one unit into the next
    // step, so a pair across the border is not missed.
    for (; at < chunkEnd; at += kGateLaneCount)
      pairs |= capitalLanes(gateLanesAt(units + at)) & capitalLanes(gateLanesAt(units + at + 1));
    if (anyGateLane(pairs)) return true;
  }
  for (; at + 1 < n; ++at)
    if (isCapitalUnit(units[at]) && isCapitalUnit(units[at + 1])) return true;
  return false;
}

// Gates 2 and 3 over the words.
bool looksLikeProse(std::u16string_view text, std::span<const steps::WordSpan> words) {
  // One all-capital word of seven units, such as "WARNING", rejects the text. Three or more of at
  // least two units reject it only if no small letter occurs anywhere: "USB HDMI VGA" fails, "USB
  // HDMI" passes.
  std::size_t capitalWords = 0;
  for (const steps::WordSpan& word : words) {
    const std::u16string_view units = candidateWordText(text, word);
    if (!std::all_of(units.begin(), units.end(), isCapitalUnit)) continue;
    if (units.size() > kMaxCapitalWord) return false;
    if (units.size() >= 2) ++capitalWords;
  }
  return capitalWords < 3 || std::any_of(text.begin(), text.end(), isSmallUnit);
}

// Keeps out parts of file names, addresses, tags and paths. A full stop after the word is accepted
// only at the end of the text or before a plain space, so "API." passes and "API.md" does not.
bool neighboursAllow(std::u16string_view text, const steps::WordSpan& word) {
  if (word.start > 0) {
    const char16_t before = text[word.start - 1];
    if (before == u'.' || before == u'@' || before == u'#' || before == u'_' || before == u'/' ||
        before == u'\\')
      return false;
  }
  if (word.end < text.size()) {
    const char16_t after = text[word.end];
    if (after == u'@' || after == u'_' || after == u'/' || after == u'\\') return false;
    if (after == u'.' && word.end + 1 < text.size() && text[word.end + 1] != u' ') return false;
  }
  return true;
}

bool isLongFormFiller(std::u16string_view word) {
  // Kept in a named string because the view used in the search points into it.
  const std::u16string lowered = text::lowerCase(word);
  return std::find(kLongFormFillers.begin(), kLongFormFillers.end(), std::u16string_view(lowered)) !=
         kLongFormFillers.end();
}

}  // namespace

namespace steps {

std::optional<std::u16string_view> _abbreviation(std::u16string_view text, std::size_t wordStart,
                                                 std::size_t wordEnd) {
  std::size_t end = wordEnd;
  // "APIs" becomes "API". A two-unit word keeps its "s" and then fails on the small letter.
  if (wordEnd - wordStart >= 3 && text[wordEnd - 1] == u's') --end;
  const std::u16string_view units = unitsBetween(text, wordStart, end);
  if (units.size() < 2 || units.size() > kMaxCapitalWord || !isCapitalUnit(units.front()))
    return std::nullopt;
  std::size_t capitals = 0;
  for (const char16_t unit : units) {
    if (isCapitalUnit(unit)) {
      ++capitals;
    } else if (!isDigitUnit(unit)) {
      return std::nullopt;
    }
  }
  // Digits are allowed after the first unit but do not count here: "MP3" passes with two capitals,
  // "A4" fails with one.
  if (capitals < 2) return std::nullopt;
  if (std::find(kAbbreviationStopList.begin(), kAbbreviationStopList.end(), units) !=
      kAbbreviationStopList.end())
    return std::nullopt;
  return units;
}

bool _joins(std::u16string_view between) {
  // At most three spaces, hyphens or no-break spaces; a comma or full stop between two words ends
  // the long form.
  if (between.empty() || between.size() > 3) return false;
  return std::all_of(between.begin(), between.end(),
                     [](char16_t unit) { return unit == u' ' || unit == u'-' || unit == u'\u00A0'; });
}

bool _spells(std::u16string_view text, std::span<const WordSpan> words, std::u16string_view abbreviation) {
  const std::u16string letters = text::lowerCase(abbreviation);
  if (words.size() < letters.size()) return false;
  std::size_t next = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::u16string_view word = candidateWordText(text, words[i]);
    // Greedy: a word that matches the next letter uses it up, even a filler, so "Return on
    // Investment" spells "ROI" with "on" as the O.
    if (next < letters.size() && text::lowerCase(word.substr(0, 1)) == letters.substr(next, 1)) {
      ++next;
      continue;
    }
    // The first and last words must each match a letter; only inner words may be skipped. For
    // "MFA", "Ministry of Foreign Affairs" skips "of" and matches the other three.
    if (i == 0 || i + 1 == words.size() || !isLongFormFiller(word)) return false;
  }
  return next == letters.size();
}

std::optional<std::u16string_view> _longFormBefore(std::u16string_view text, std::span<const WordSpan> words,
                                                   std::size_t wordIndex, std::u16string_view abbreviation) {
  const std::size_t start = words[wordIndex].start;
  // The index test also protects the subtraction that finds the preceding word.
  if (wordIndex == 0 || start == 0 || text[start - 1] != u'(') return std::nullopt;
  const std::size_t open = start - 1;
  const std::size_t last = wordIndex - 1;
  const std::u16string_view gap = unitsBetween(text, words[last].end, open);
  if (gap.size() > kMaxGapBeforeParenthesis || !onlyWhiteSpaceUnits(gap)) return std::nullopt;

  const std::size_t k = abbreviation.size();
  std::size_t first = last;
  // Walks left over joined words to a window of at most k + 3, which leaves room for three
  // fillers: six words for a three-letter abbreviation.
  while (first > 0 && last - first + 1 < k + 3 &&
         _joins(unitsBetween(text, words[first - 1].end, words[first].start)))
    --first;
  // Tries the longest window first and drops words from the left, so "the new Ministry of Foreign
  // Affairs (MFA)" loses "the" and "new" before it spells. As an abbreviation has at least two
  // units, the window never shrinks to nothing.
  for (std::size_t from = first; last - from + 1 >= k; ++from) {
    if (_spells(text, words.subspan(from, last - from + 1), abbreviation))
      return unitsBetween(text, words[from].start, words[last].end);
  }
  return std::nullopt;
}

std::optional<std::u16string_view> _longFormAfter(std::u16string_view text, std::span<const WordSpan> words,
                                                  std::size_t wordIndex, std::size_t wordEnd,
                                                  std::u16string_view abbreviation) {
  std::size_t open = wordEnd;
  while (open < text.size() && text[open] == u' ')
    ++open;
  if (open >= text.size() || text[open] != u'(') return std::nullopt;
  // Looked for only within reach, so that a long block of unclosed
  // parentheses costs no more than a short one for each abbreviation.
  const std::size_t found = text.substr(open + 1, kLongFormAfterReach).find(u')');
  if (found == std::u16string_view::npos) return std::nullopt;
  // The search ran on a view that begins after the "(", so its result is shifted back to a
  // position in the text.
  const std::size_t close = open + 1 + found;

  const std::size_t first = wordIndex + 1;
  std::size_t end = first;
  while (end < words.size() && words[end].start < close) {
    const std::u16string_view separation = end == first
                                               ? unitsBetween(text, open + 1, words[end].start)
                                               : unitsBetween(text, words[end - 1].end, words[end].start);
    // Only white space may stand between the "(" and the first word; later words must be joined to
    // their predecessor.
    if (end == first ? !onlyWhiteSpaceUnits(separation) : !_joins(separation)) return std::nullopt;
    ++end;
  }
  // Refuses parentheses without a word, and anything but white space after the last one.
  if (end == first || !onlyWhiteSpaceUnits(unitsBetween(text, words[end - 1].end, close)))
    return std::nullopt;
  // Here the whole content must spell the abbreviation; unlike the search to the left, no shorter
  // window is tried.
  if (!_spells(text, words.subspan(first, end - first), abbreviation)) return std::nullopt;
  return unitsBetween(text, words[first].start, words[end - 1].end);
}

}  // namespace steps

// Repeated abbreviations give one candidate each, in text order. The start and end are UTF-16
// offsets of the whole word, so for "APIs" they include the "s" that the candidate's text lacks.
std::vector<TermCandidate> findTermCandidates(std::u16string_view text) {
  if (!holdsTwoCapitalsInARow(text)) return {};
  std::vector<steps::WordSpan> words;
  for (const steps::WordSpan word : alias_mentions::aliasWords(text))
    words.push_back(word);
  if (!looksLikeProse(text, words)) return {};

  std::vector<TermCandidate> candidates;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const steps::WordSpan& word = words[i];
    const std::optional<std::u16string_view> abbreviation = steps::_abbreviation(text, word.start, word.end);
    if (!abbreviation || !neighboursAllow(text, word)) continue;
    std::optional<std::u16string_view> longForm;
    // An abbreviation with a digit is still reported, but without a long form.
    if (std::none_of(abbreviation->begin(), abbreviation->end(), isDigitUnit)) {
      longForm = steps::_longFormBefore(text, words, i, *abbreviation);
      if (!longForm) longForm = steps::_longFormAfter(text, words, i, word.end, *abbreviation);
    }
    candidates.push_back({.text = utf16::toUtf8(*abbreviation),
                          .start = static_cast<std::int64_t>(word.start),
                          .end = static_cast<std::int64_t>(word.end),
                          .longForm = longForm ? std::optional(utf16::toUtf8(*longForm)) : std::nullopt});
  }
  return candidates;
}

}  // namespace vardle::term_candidates
