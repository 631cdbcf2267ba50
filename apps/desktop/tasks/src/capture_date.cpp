/*
 * Finds a date and a time of day in a German or English text and returns them with the rest of the
 * text as the title. The passes run from the most exact notation to the loosest over a working
 * copy, and each match claims its range, so later passes cannot read the same characters again.
 * Afterwards the claims are checked for contradictions, merged into one wall-clock time and cut
 * out of the text. Impossible or ambiguous input throws FormatError, while a text without any date
 * or time gives no result. The compiled patterns and word tables are built once and shared by all
 * calls.
 */
#include "desktop_tasks/capture_date.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_domain/text_trim.h"
#include "vardle_domain/utf16.h"

namespace qavro::tasks::capture_date {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// Steps of ICU's match engine one search may take (each a few milliseconds
// at most); a text that needs more is refused instead of holding the window.
constexpr std::int32_t kCaptureMatchTimeLimit = 50;

// The classes the expressions are written with, spelled out so that they
// mean what they mean in the browser's regular expressions: white space of
// that set, ASCII digits, ASCII word characters.
constexpr char kCaptureSpace[] =
    "[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
    "\\x{3000}\\x{FEFF}]";
constexpr char kCaptureDigit[] = "[0-9]";
// Case-insensitivity is switched off inside the class, since otherwise characters that fold to
// ASCII letters, such as the long s (U+017F), would count as word characters too.
constexpr char kCaptureNotAfterWord[] = "(?<!(?-i:[A-Za-z0-9_]))";
constexpr char kCaptureNotBeforeWord[] = "(?!(?-i:[A-Za-z0-9_]))";

// The position is the meaning: row 0 is Monday, so row + 1 is the ISO weekday. The words must be
// lower case, because CaptureStarts compares ASCII letters against them directly.
constexpr std::array<std::u16string_view, 7> kCaptureWeekdayRows = {
    u"montag|monday",  u"dienstag|tuesday",           u"mittwoch|wednesday", u"donnerstag|thursday",
    u"freitag|friday", u"samstag|sonnabend|saturday", u"sonntag|sunday"};
// Row + 1 is the month number, so the rows must stay in calendar order.
constexpr std::array<std::u16string_view, 12> kCaptureMonthRows = {u"januar|january|jan",
                                                                   u"februar|february|feb",
                                                                   u"märz|maerz|march|mar",
                                                                   u"april|apr",
                                                                   u"mai|may",
                                                                   u"juni|june|jun",
                                                                   u"juli|july|jul",
                                                                   u"august|aug",
                                                                   u"september|sept|sep",
                                                                   u"oktober|october|okt|oct",
                                                                   u"november|nov",
                                                                   u"dezember|december|dez|dec"};

// The joined alternation no longer shows which row a word came from; rowOf finds it again from the
// matched text.
template <std::size_t N>
std::u16string joinedRows(const std::array<std::u16string_view, N>& rows) {
  std::u16string joined;
  for (std::u16string_view row : rows) {
    if (!joined.empty()) joined += u'|';
    joined += row;
  }
  return joined;
}

// The bounded form: not right after, nor right before, a letter or digit.
std::u16string bounded(std::u16string_view alternation) {
  // The wrapper has no capturing group, so the groups of the alternation keep their numbers from
  // 1. "montag" inside "montagabend" is not matched, as a letter follows it.
  return u"(?<![\\p{L}\\p{N}])(?:" + std::u16string(alternation) + u")(?![\\p{L}\\p{N}])";
}

std::u16string ascii(const char* text) { return vardle::utf16::fromUtf8(text); }

// Counts finished builds of the whole pattern set, for patternBuilds. It orders no other memory
// access, so relaxed operations are enough.
std::atomic<std::size_t> capturePatternBuildCount{0};

// The converters in CaptureParse read groups by number, so a capturing group added to one of these
// patterns shifts the numbers they rely on.
struct CapturePatterns {
  std::unique_ptr<icu::RegexPattern> isoTime;   // the "T" between an ISO date and a time
  std::unique_ptr<icu::RegexPattern> uhrPoint;  // the "." of "14.30 Uhr"
  std::unique_ptr<icu::RegexPattern> iso;
  std::unique_ptr<icu::RegexPattern> named;
  std::unique_ptr<icu::RegexPattern> numeric;
  std::unique_ptr<icu::RegexPattern> weekday;
  std::unique_ptr<icu::RegexPattern> partOfDay;
  std::unique_ptr<icu::RegexPattern> relative;
  std::unique_ptr<icu::RegexPattern> clock;
  std::unique_ptr<icu::RegexPattern> connector;
  std::unique_ptr<icu::RegexPattern> datePrefix;
};

// The sources are fixed, so a failure here is a programming error and is thrown as StateError, not
// as the FormatError used for bad input.
std::unique_ptr<icu::RegexPattern> compileCapture(const std::u16string& source, bool caseInsensitive) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where;
  const icu::UnicodeString text(source.data(), static_cast<std::int32_t>(source.size()));
  std::unique_ptr<icu::RegexPattern> pattern(
      icu::RegexPattern::compile(text, caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, where, status));
  if (U_FAILURE(status))
    throw vardle::StateError("Capture pattern does not compile: " + vardle::utf16::toUtf8(source));
  return pattern;
}

const CapturePatterns& capturePatterns() {
  // Initialised by the first caller while concurrent callers wait. If a pattern does not compile,
  // the exception leaves it uninitialised and the next call tries again.
  static const CapturePatterns built = [] {
    const std::u16string months = joinedRows(kCaptureMonthRows);
    const std::u16string weekdays = joinedRows(kCaptureWeekdayRows);
    const std::u16string s = ascii(kCaptureSpace);
    const std::u16string d = ascii(kCaptureDigit);
    CapturePatterns p;
    // Without this replacement "2025-03-04T09:30" would give neither date nor time: the "T" is a
    // letter directly after the date and directly before the hour, which both patterns forbid.
    p.isoTime =
        compileCapture(u"(?<=" + d + u"{4}-" + d + u"{2}-" + d + u"{2})[Tt](?=" + d + u"{2}:)", false);
    // Read as a numeric date, "14.30" would be day 14 of month 30 and fail the whole parse, so the
    // point must become a colon before the date passes run.
    p.uhrPoint = compileCapture(
        u"(?<=" + d + u")\\.(?=" + d + u"{2}" + s + u"*Uhr" + ascii(kCaptureNotBeforeWord) + u")", true);
    // Groups: 1 year, 2 month, 3 day.
    p.iso = compileCapture(bounded(u"(" + d + u"{4})-(" + d + u"{2})-(" + d + u"{2})"), true);
    // Groups: 1 day and 2 month for "4. März", or 3 month and 4 day for "March 4th"; 5 is the
    // optional four-digit year in both orders.
    p.named = compileCapture(
        bounded(u"(?:(" + d + u"{1,2})(?:\\.|st|nd|rd|th)?" + s + u"+(" + months + u")|(" + months + u")" +
                s + u"+(" + d + u"{1,2})(?:st|nd|rd|th)?)(?:(?:,?" + s + u"+)(" + d + u"{4}))?"),
        true);
    // Groups: 1 first number, 2 separator, 3 second number, 4 optional year. The back reference
    // accepts a year only after the same separator, and the lookahead keeps a match from ending in
    // front of another separator with a digit.
    p.numeric = compileCapture(bounded(u"(" + d + u"{1,2})([./])(" + d + u"{1,2})(?:\\2(" + d + u"{4}|" + d +
                                       u"{2}))?\\.?(?![./]" + d + u")"),
                               true);
    // Groups: 1 the word before the weekday, 2 the weekday, 3 a "next week" written after it.
    p.weekday = compileCapture(
        bounded(u"(?:(nächste woche|naechste woche|next week(?: on)?|nächst(?:en|er|es|e)|"
                u"naechst(?:en|er|es|e)|kommend(?:en|er|es|e)|next|diesen|dieser|diese|this|am|on)" +
                s + u"+)?(" + weekdays + u")(?:" + s + u"+(nächste woche|naechste woche|next week))?"),
        true);
    // "am morgen" means the morning here, while "morgen" alone is tomorrow in the relative
    // pattern; this is why this pass has to run first.
    p.partOfDay = compileCapture(
        bounded(u"am morgen|(?:am |in the )?(?:früh|frueh|morgens|vormittags|vormittag|morning|mittags|"
                u"mittag|noon|nachmittags|nachmittag|afternoon|abends|abend|evening|nachts|night|"
                u"mitternacht|midnight)"),
        true);
    // At most three digits, which bounds the offset to 999 weeks, or 6993 days.
    p.relative = compileCapture(bounded(u"heute|übermorgen|uebermorgen|morgen|gestern|today|the day after "
                                        u"tomorrow|tomorrow|yesterday|in" +
                                        s + u"+" + d + u"{1,3}" + s + u"+(?:tagen?|days?|wochen?|weeks?)"),
                                true);
    const std::u16string suffix = u"(a\\.?m\\.?|p\\.?m\\.?|uhr)";
    // The colon is excluded as well, so the minutes of one time are not taken for the hour of
    // another.
    const std::u16string notAfter = u"(?<![\\p{L}\\p{N}:])";
    // Three forms with their own groups: hour 1, minute 2, suffix 3 for "14:30" or "14h30"; hour
    // 4, suffix 5 after "um" or "at"; hour 6, suffix 7 for "3 pm". A bare number is no time. The
    // second form also refuses a following colon, point, slash or hyphen, so "at 3/4" is left
    // alone.
    p.clock = compileCapture(notAfter + u"(?:(?:um|at)" + s + u"+)?(" + d + u"{1,2})(?:[:h](" + d + u"{2}))" +
                                 s + u"*" + suffix + u"?(?![\\p{L}\\p{N}:])|" + notAfter + u"(?:um|at)" + s +
                                 u"+(" + d + u"{1,2})(?:" + s + u"*" + suffix + u")?(?![\\p{L}\\p{N}:./-])|" +
                                 notAfter + u"(" + d + u"{1,2})" + s + u"*" + suffix + u"(?![\\p{L}\\p{N}:])",
                             true);
    // White space and commas at the very end, left over when a date behind them was cut out.
    p.connector = compileCapture(u"(?:" + s + u"|,)+\\z", false);
    // A preposition that introduced a date and would dangle in the title once the date is gone.
    p.datePrefix = compileCapture(ascii(kCaptureNotAfterWord) + u"(?:am|on|für|for)" + s + u"+\\z", true);
    capturePatternBuildCount.fetch_add(1, std::memory_order_relaxed);
    return p;
  }();
  return built;
}

// One match: its range in the working copy and its groups (none when a
// group did not take part).
struct CaptureMatch {
  std::int32_t start = 0;
  std::int32_t end = 0;
  std::vector<std::optional<std::u16string>> groups;  // [0] is the whole match

  bool has(std::size_t group) const { return group < groups.size() && groups[group].has_value(); }
  // Only for a group that took part; ask has() first.
  const std::u16string& text(std::size_t group) const { return *groups[group]; }
};

void checkCaptureStatus(UErrorCode status) {
  // Running out of steps is blamed on the text and reported like an unreadable date; other engine
  // errors are internal failures.
  if (status == U_REGEX_TIME_OUT) throw vardle::FormatError(kDateFailure);
  if (U_FAILURE(status)) throw vardle::StateError("Capture match failed");
}

CaptureMatch captureMatchOf(icu::RegexMatcher& matcher, UErrorCode& status) {
  CaptureMatch match;
  match.start = matcher.start(status);
  match.end = matcher.end(status);
  const std::int32_t groups = matcher.groupCount();
  for (std::int32_t group = 0; group <= groups; ++group) {
    // ICU reports -1 for a group that took no part. The empty entry keeps later groups at their
    // own index.
    if (matcher.start(group, status) < 0) {
      match.groups.emplace_back();
      continue;
    }
    const icu::UnicodeString part = matcher.group(group, status);
    match.groups.emplace_back(std::u16string(part.getBuffer(), static_cast<std::size_t>(part.length())));
  }
  checkCaptureStatus(status);
  return match;
}

// The matcher refers to `input` and `pattern` without copying them, so both must outlive it.
std::unique_ptr<icu::RegexMatcher> captureMatcher(const icu::RegexPattern& pattern,
                                                  const icu::UnicodeString& input) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
  // Checked before the pointer is used, because ICU may return no matcher on failure.
  checkCaptureStatus(status);
  matcher->setTimeLimit(kCaptureMatchTimeLimit, status);
  checkCaptureStatus(status);
  return matcher;
}

// Every match of `pattern` in `input`, left to right, not overlapping.
std::vector<CaptureMatch> allMatches(const icu::RegexPattern& pattern, const icu::UnicodeString& input) {
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::RegexMatcher> matcher = captureMatcher(pattern, input);
  std::vector<CaptureMatch> matches;
  while (matcher->find(status))
    matches.push_back(captureMatchOf(*matcher, status));
  // find() also returns false on an error such as the step limit; without this check an aborted
  // search would pass as one with no more matches.
  checkCaptureStatus(status);
  return matches;
}

// What a match of a bounded pattern can begin with: not after a letter or
// digit, then an ASCII digit (when `digit`) or one of `words`,
// case-insensitively. A superset of the places the pattern itself takes.
struct CaptureStarts {
  bool digit = false;
  std::vector<std::u16string> words;
  // Parallel to `words`: the entry at an index belongs to the word at the same index.
  std::vector<char16_t> firstUnits;  // each word's first unit, case-folded

  // Each word must be non-empty, as its first unit is read, and in lower case for wordAt.
  CaptureStarts(bool digits, std::initializer_list<std::u16string_view> list) : digit(digits) {
    for (std::u16string_view word : list) {
      words.emplace_back(word);
      firstUnits.push_back(static_cast<char16_t>(u_foldCase(word.front(), U_FOLD_CASE_DEFAULT)));
    }
  }
  template <std::size_t N>
  void add(const std::array<std::u16string_view, N>& rows) {
    for (std::u16string_view row : rows) {
      while (true) {
        const std::size_t bar = row.find(u'|');
        const std::u16string_view word = row.substr(0, bar);
        words.emplace_back(word);
        firstUnits.push_back(static_cast<char16_t>(u_foldCase(word.front(), U_FOLD_CASE_DEFAULT)));
        if (bar == std::u16string_view::npos) break;
        row.remove_prefix(bar + 1);
      }
    }
  }

  static bool asciiWordUnit(char16_t unit) {
    return (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z');
  }

  // May answer true where the pattern then fails, but must not answer false where it would match,
  // or that match is lost.
  bool mayStart(const icu::UnicodeString& input, std::int32_t at) const {
    const char16_t* units = input.getBuffer();
    if (at > 0) {
      const char16_t before = units[at - 1];
      if (asciiWordUnit(before)) return false;
      // char32At gives the whole code point even when the unit before is the second half of a
      // surrogate pair, so letters outside the basic plane are recognised too.
      if (before >= 0x80 && (U_GET_GC_MASK(input.char32At(at - 1)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0)
        return false;
    }
    const char16_t unit = units[at];
    if (unit >= u'0' && unit <= u'9') return digit;
    const char16_t folded = unit < 0x80
                                ? static_cast<char16_t>(unit >= u'A' && unit <= u'Z' ? unit + 0x20 : unit)
                                : static_cast<char16_t>(u_foldCase(unit, U_FOLD_CASE_DEFAULT));
    // The first unit is compared before the word, which rules out nearly every position cheaply.
    for (std::size_t i = 0; i < words.size(); ++i)
      if (firstUnits[i] == folded && wordAt(input, at, words[i])) return true;
    return false;
  }

  // `word` (lower case) at `at`, case-insensitively; ASCII compared directly.
  static bool wordAt(const icu::UnicodeString& input, std::int32_t at, const std::u16string& word) {
    const auto length = static_cast<std::int32_t>(word.size());
    if (at + length > input.length()) return false;
    const char16_t* units = input.getBuffer() + at;
    for (std::int32_t i = 0; i < length; ++i) {
      const char16_t unit = units[i];
      // At the first non-ASCII unit on either side ICU compares the whole word with full folding,
      // so "NÄCHST" finds "nächst".
      if (unit >= 0x80 || word[static_cast<std::size_t>(i)] >= 0x80)
        return input.caseCompare(at, length, word.data(), 0, length, U_FOLD_CASE_DEFAULT) == 0;
      if ((unit >= u'A' && unit <= u'Z' ? unit + 0x20 : unit) != word[static_cast<std::size_t>(i)])
        return false;
    }
    return true;
  }
};

// The same matches as allMatches, trying the pattern only where `starts`
// allows: where the case folding keeps the text's length, so that a word
// compared in place is the word the pattern compares.
std::vector<CaptureMatch> allMatches(const icu::RegexPattern& pattern, const icu::UnicodeString& input,
                                     const CaptureStarts& starts, bool foldingKeepsLength) {
  // "ß" folds to "ss", for example, so "Straße" grows from six units to seven. In such a text a
  // word can no longer be compared unit by unit in place, and the pattern is tried everywhere.
  if (!foldingKeepsLength) return allMatches(pattern, input);
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::RegexMatcher> matcher = captureMatcher(pattern, input);
  std::vector<CaptureMatch> matches;
  for (std::int32_t at = 0; at < input.length();) {
    // lookingAt tries the pattern at this one position only. It returns false on an error as well,
    // hence the status check before moving on.
    if (!starts.mayStart(input, at) || !matcher->lookingAt(at, status)) {
      checkCaptureStatus(status);
      ++at;
      continue;
    }
    matches.push_back(captureMatchOf(*matcher, status));
    // Continues behind the match, as find() would; the maximum guarantees progress even if a match
    // were empty.
    at = std::max(matches.back().end, at + 1);
  }
  return matches;
}

// Where the matches of the long alternations can begin, built once.
struct CapturePassStarts {
  CaptureStarts named{true, {}};
  CaptureStarts weekday{false, {u"nächst", u"naechst", u"kommend", u"next", u"dies", u"this", u"am", u"on"}};
  CaptureStarts partOfDay{
      false,
      {u"am", u"in the", u"früh", u"frueh", u"morgens", u"vormittag", u"morning", u"mittag", u"noon",
       u"nachmittag", u"afternoon", u"abend", u"evening", u"nachts", u"night", u"mitternacht", u"midnight"}};
  CaptureStarts relative{false,
                         {u"heute", u"übermorgen", u"uebermorgen", u"morgen", u"gestern", u"today", u"the",
                          u"tomorrow", u"yesterday", u"in"}};
  CaptureStarts clock{true, {u"um", u"at"}};

  CapturePassStarts() {
    named.add(kCaptureMonthRows);
    weekday.add(kCaptureWeekdayRows);
  }
};

const CapturePassStarts& capturePassStarts() {
  static const CapturePassStarts starts;
  return starts;
}

icu::UnicodeString unicodeOf(std::u16string_view units) {
  return icu::UnicodeString(units.data(), static_cast<std::int32_t>(units.size()));
}

std::u16string foldedCase(std::u16string_view units) {
  icu::UnicodeString text = unicodeOf(units);
  text.foldCase();
  return std::u16string(text.getBuffer(), static_cast<std::size_t>(text.length()));
}

// Case-folded, so every spelling the case-insensitive match let through finds its row.
template <std::size_t N>
std::optional<int> rowOf(const std::array<std::u16string_view, N>& rows, std::u16string_view word) {
  const std::u16string folded = foldedCase(word);
  for (std::size_t row = 0; row < N; ++row) {
    std::u16string_view words = rows[row];
    while (true) {
      const std::size_t bar = words.find(u'|');
      if (foldedCase(words.substr(0, bar)) == folded) return static_cast<int>(row);
      if (bar == std::u16string_view::npos) break;
      words.remove_prefix(bar + 1);
    }
  }
  return std::nullopt;
}

// A group that took no part counts as 0, which makes the minute of "at 5" zero. The patterns allow
// at most four digits, so the value cannot overflow.
int numberOf(const CaptureMatch& match, std::size_t group) {
  if (!match.has(group)) return 0;
  int value = 0;
  for (char16_t unit : match.text(group))
    if (unit >= u'0' && unit <= u'9') value = value * 10 + (unit - u'0');
  return value;
}

bool startsWith(std::u16string_view text, std::u16string_view start) { return text.starts_with(start); }

// Half open, in UTF-16 units. Found in the working copy but also valid in `input_`, because
// workingCopy replaces one unit by one unit.
struct CaptureRange {
  std::int32_t start;
  std::int32_t end;
};

// State of a single parse: run() fills the lists and edits `input_`, so an object serves for one
// call.
class CaptureParse {
 public:
  CaptureParse(std::u16string input, bool monthFirst, year_month_day today)
      : input_(std::move(input)), monthFirst_(monthFirst), today_(today) {}

  // The order of the passes decides who gets the characters. Exact dates come first, then
  // weekdays, which may refer to an exact date, then parts of the day, relative words and clock
  // times.
  std::optional<CaptureDate> run() {
    const CapturePatterns& p = capturePatterns();
    const icu::UnicodeString work = workingCopy(p);
    noteWords(work);
    const CapturePassStarts& starts = capturePassStarts();
    addDates(*p.iso, work, nullptr, [this](const CaptureMatch& m) {
      return explicitDate(numberOf(m, 3), numberOf(m, 2), m.has(1) ? &m.text(1) : nullptr);
    });
    if (hasDigit_)
      addDates(*p.named, work, &starts.named, [this](const CaptureMatch& m) {
        const std::u16string& name = m.has(2) ? m.text(2) : m.text(3);
        // An unknown name would become month 0, which explicitDate refuses.
        const int month = rowOf(kCaptureMonthRows, name).value_or(-1) + 1;
        return explicitDate(m.has(1) ? numberOf(m, 1) : numberOf(m, 4), month,
                            m.has(5) ? &m.text(5) : nullptr);
      });
    addDates(*p.numeric, work, nullptr, [this](const CaptureMatch& m) {
      const int first = numberOf(m, 1);
      const int second = numberOf(m, 3);
      const bool slash = m.text(2) == u"/";
      // Points always mean day first. With slashes "3/4" is 4 March if `monthFirst_`, else 3
      // April; "3/25" is 25 March either way, and "25/3" also falls back to day first because 25
      // is no month.
      const bool readMonthFirst = slash && first <= 12 && (monthFirst_ || second >= 13);
      return explicitDate(readMonthFirst ? second : first, readMonthFirst ? first : second,
                          m.has(4) ? &m.text(4) : nullptr);
    });
    // Set after the exact passes and before the weekday pass that reads it. Two exact dates leave
    // it empty, even when they are equal.
    if (candidates_.size() == 1) explicit_ = candidates_.front();
    addDates(*p.weekday, work, &starts.weekday, [this](const CaptureMatch& m) { return weekdayDate(m); });
    // Must precede the relative pass, so that "am morgen" is claimed as a morning before "morgen"
    // can be read as tomorrow.
    parts_ = freeMatches(*p.partOfDay, work, starts.partOfDay);
    addDates(*p.relative, work, &starts.relative, [this](const CaptureMatch& m) { return relativeDate(m); });
    // Last, so digits already claimed by a date are not offered as an hour.
    if (hasDigit_) clocks_ = freeMatches(*p.clock, work, starts.clock);
    return result(p);
  }

 private:
  // The "T" of "2025-03-04T09:30" becomes a space in the working copy and
  // in the text the title is cut from (no stray "T" between two cuts); the
  // "." of "14.30 Uhr" becomes ":" in the working copy only.
  icu::UnicodeString workingCopy(const CapturePatterns& p) {
    // Both replacements keep the length, so positions in the working copy and in `input_` stay the
    // same.
    icu::UnicodeString work = unicodeOf(input_);
    for (const CaptureMatch& m : allMatches(*p.isoTime, work)) {
      work.setCharAt(m.start, u' ');
      input_[static_cast<std::size_t>(m.start)] = u' ';
    }
    for (const CaptureMatch& m : allMatches(*p.uhrPoint, work))
      work.setCharAt(m.start, u':');
    return work;
  }

  // The passes that need a digit run only when the text holds one; the
  // others try their pattern only where a word of theirs begins, unless the
  // case folding changes the text's length (then everywhere).
  void noteWords(const icu::UnicodeString& work) {
    // Folding changes the string in place, so it works on a copy; the passes need the unfolded
    // text.
    icu::UnicodeString folded = work;
    folded.foldCase();
    foldingKeepsLength_ = folded.length() == work.length();
    const std::u16string_view units(work.getBuffer(), static_cast<std::size_t>(work.length()));
    hasDigit_ =
        std::any_of(units.begin(), units.end(), [](char16_t unit) { return unit >= u'0' && unit <= u'9'; });
  }

  // Ranges that only touch, such as [0,4) and [4,8), do not overlap.
  bool overlaps(const CaptureMatch& m) const {
    return std::any_of(taken_.begin(), taken_.end(),
                       [&](const CaptureRange& r) { return m.start < r.end && r.start < m.end; });
  }
  void take(const CaptureMatch& m) { taken_.push_back({m.start, m.end}); }

  std::vector<CaptureMatch> passMatches(const icu::RegexPattern& pattern, const icu::UnicodeString& work,
                                        const CaptureStarts* starts) const {
    return starts ? allMatches(pattern, work, *starts, foldingKeepsLength_) : allMatches(pattern, work);
  }

  // `convert` may throw for an impossible date, which ends the whole parse. Equal dates are all
  // kept here and merged in result().
  template <typename Convert>
  void addDates(const icu::RegexPattern& pattern, const icu::UnicodeString& work, const CaptureStarts* starts,
                Convert convert) {
    for (const CaptureMatch& m : passMatches(pattern, work, starts)) {
      if (overlaps(m)) continue;
      candidates_.push_back(convert(m));
      take(m);
    }
  }

  // The matches that overlap nothing taken, all taken afterwards.
  std::vector<CaptureMatch> freeMatches(const icu::RegexPattern& pattern, const icu::UnicodeString& work,
                                        const CaptureStarts& starts) {
    std::vector<CaptureMatch> found;
    for (CaptureMatch& m : passMatches(pattern, work, &starts))
      if (!overlaps(m)) found.push_back(std::move(m));
    for (const CaptureMatch& m : found)
      take(m);
    return found;
  }

  // Without a year the next occurrence is meant: on 10 June 2025 "3.4." becomes 3 April 2026,
  // while "10.6." stays today. With a year the date is taken as written, even in the past.
  year_month_day explicitDate(int day, int month, const std::u16string* yearText) const {
    int year = static_cast<int>(today_.year());
    if (yearText) {
      year = 0;
      for (char16_t unit : *yearText)
        year = year * 10 + (unit - u'0');
      // Two digits mean this century: "25" is 2025.
      if (yearText->size() == 2) year += 2000;
    }
    // Checked before the casts to unsigned below; a day too large for its month is caught by ok()
    // at the end.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1)
      throw vardle::FormatError(kDateFailure);
    const auto monthOf = std::chrono::month(static_cast<unsigned>(month));
    const auto dayOf = std::chrono::day(static_cast<unsigned>(day));
    if (!yearText) {
      // A rolled-over day (31 April) compares as the day it rolls to.
      const sys_days inYear = sys_days(std::chrono::year(year) / monthOf / 1) + days(day - 1);
      if (inYear < sys_days(today_)) ++year;
      // Moves on to a year that has the day: on 10 March 2025 "29.2." first becomes 2026 and then
      // 2028.
      if (month == 2 && day == 29)
        while (!std::chrono::year(year).is_leap())
          ++year;
    }
    const year_month_day built = std::chrono::year(year) / monthOf / dayOf;
    // The year is tested again because the steps above may have raised it past 9999.
    if (year > 9999 || !built.ok()) throw vardle::FormatError(kDateFailure);
    return built;
  }

  // 1 is Monday and 7 is Sunday.
  static unsigned isoWeekday(year_month_day date) {
    return std::chrono::weekday(sys_days(date)).iso_encoding();
  }

  // Resolves a weekday against today, or against the one exact date of the text. The distances
  // below are in days from today.
  year_month_day weekdayDate(const CaptureMatch& m) const {
    const int d = rowOf(kCaptureWeekdayRows, m.text(2)).value_or(0);
    const std::u16string modifier = m.has(1) ? foldedCase(m.text(1)) : std::u16string();
    const bool nextWeek = m.has(3) || startsWith(modifier, u"next week") || modifier.ends_with(u"woche");
    // A plain weekday beside an exact date only confirms it: "Freitag, 4. April 2025" passes, and
    // "Montag" there would be refused. With another modifier the weekday is resolved on its own
    // and has to agree in result().
    if (explicit_ && (modifier.empty() || modifier == u"am" || modifier == u"on")) {
      if (isoWeekday(*explicit_) != static_cast<unsigned>(d + 1)) throw vardle::FormatError(kDateFailure);
      return *explicit_;
    }
    const int w = static_cast<int>(isoWeekday(today_));
    int distance = 0;
    if (nextWeek) {
      // The weekday of the following calendar week: on a Wednesday (3), Monday (d = 0) gives 0 + 1
      // - 3 + 7 = 5 days.
      distance = d + 1 - w + 7;
    } else if (startsWith(modifier, u"this") || startsWith(modifier, u"dies")) {
      // Stays within the current week and may lie in the past: on a Wednesday "this Monday" is -2
      // days.
      distance = d + 1 - w;
    } else {
      // The next such day, today included. The second addition of 7 is needed because % keeps the
      // sign: from Wednesday to Monday, -2 becomes 5.
      distance = ((d + 1 - w) % 7 + 7) % 7;
      // On a Wednesday "next Wednesday" means a week later, while a plain "Wednesday" means today.
      if (distance == 0 && (modifier == u"next" || startsWith(modifier, u"näch") ||
                            startsWith(modifier, u"naech") || startsWith(modifier, u"kommend")))
        distance = 7;
    }
    return year_month_day(sys_days(today_) + days(distance));
  }

  year_month_day relativeDate(const CaptureMatch& m) const {
    const std::u16string word = foldedCase(m.text(0));
    int offset = 0;
    if (word == u"gestern" || word == u"yesterday") {
      offset = -1;
    } else if (word == u"morgen" || word == u"tomorrow") {
      offset = 1;
    } else if (word == u"übermorgen" || word == u"uebermorgen" || word == u"the day after tomorrow") {
      offset = 2;
    } else if (word == u"heute" || word == u"today") {
      offset = 0;
    } else {
      const auto digit = [](char16_t unit) { return unit >= u'0' && unit <= u'9'; };
      // What remains is the "in ..." form: "in 2 Wochen" reads 2 and multiplies it by 7, giving 14
      // days.
      auto from = std::find_if(word.begin(), word.end(), digit);
      for (; from != word.end() && digit(*from); ++from)
        offset = offset * 10 + (*from - u'0');
      if (word.find(u"woch") != std::u16string::npos || word.find(u"week") != std::u16string::npos)
        offset *= 7;
    }
    return year_month_day(sys_days(today_) + days(offset));
  }

  static int partOfDayHour(const CaptureMatch& m) {
    std::u16string word = foldedCase(m.text(0));
    // Drops leading words such as "am" or "in the", so "in the evening" is judged as "evening".
    if (const std::size_t space = word.rfind(u' '); space != std::u16string::npos) word.erase(0, space + 1);
    if (word == u"mitternacht" || word == u"midnight") return 0;
    // clockTime recognises the night by this 22, so the two must change together.
    if (word == u"nachts" || word == u"night") return 22;
    if (word == u"mittags" || word == u"mittag" || word == u"noon") return 12;
    if (word == u"nachmittags" || word == u"nachmittag" || word == u"afternoon") return 15;
    if (word == u"abends" || word == u"abend" || word == u"evening") return 18;
    // The morning words, including the "morgen" left from "am morgen".
    return 9;
  }

  // Equal dates count as one, so "Freitag, 4. April 2025" is not ambiguous. Two clock times or two
  // parts of the day are refused even when they agree.
  std::optional<CaptureDate> result(const CapturePatterns& p) const {
    std::vector<year_month_day> dates;
    for (const year_month_day& date : candidates_)
      if (std::find(dates.begin(), dates.end(), date) == dates.end()) dates.push_back(date);
    if (dates.size() > 1 || clocks_.size() > 1 || parts_.size() > 1)
      throw vardle::FormatError(kAmbiguousFailure);
    if (dates.empty() && clocks_.empty() && parts_.empty()) return std::nullopt;
    // A time alone refers to today, even if that time has already passed.
    const year_month_day date = dates.empty() ? today_ : dates.front();
    // -1 stands for no part of the day, as 0 is the hour of midnight.
    const int partHour = parts_.empty() ? -1 : partOfDayHour(parts_.front());
    int hour = std::max(partHour, 0);
    int minute = 0;
    // A clock time replaces the hour of the part of the day, which then only helps to choose the
    // half of the day.
    if (!clocks_.empty()) clockTime(clocks_.front(), partHour, hour, minute);
    return CaptureDate{.hasTime = !clocks_.empty() || !parts_.empty(),
                       .title = title(p),
                       .when = i18n::WallClock(date, std::chrono::hours(hour), std::chrono::minutes(minute))};
  }

  static void clockTime(const CaptureMatch& clock, int partHour, int& hour, int& minute) {
    // Exactly one of the three forms matched, so one of the groups 1, 4 and 6 holds the hour.
    hour = clock.has(1) ? numberOf(clock, 1) : clock.has(4) ? numberOf(clock, 4) : numberOf(clock, 6);
    minute = numberOf(clock, 2);
    const std::size_t suffixGroup = clock.has(3) ? 3 : clock.has(5) ? 5 : 7;
    const std::u16string suffix = clock.has(suffixGroup) ? foldedCase(clock.text(suffixGroup)) : u"";
    if (startsWith(suffix, u"a") || startsWith(suffix, u"p")) {
      if (hour < 1 || hour > 12) throw vardle::FormatError(kTimeFailure);
      // The remainder maps 12 to 0 first: 12 am becomes 0, 12 pm becomes 12 and 3 pm becomes 15.
      hour = hour % 12 + (startsWith(suffix, u"p") ? 12 : 0);
    } else if (partHour >= 12 && hour >= 1 && hour <= 11) {
      // At night the small hours are those after midnight.
      if (partHour != 22 || hour >= 6) hour += 12;
    }
    // Checked after the conversion, so it covers each form; "25:00" ends here.
    if (hour > 23 || minute > 59) throw vardle::FormatError(kTimeFailure);
  }

  std::u16string withoutDatePrefix(const CapturePatterns& p, std::u16string segment) const {
    const std::vector<CaptureMatch> prefix = allMatches(*p.datePrefix, unicodeOf(segment));
    if (!prefix.empty()) segment.erase(static_cast<std::size_t>(prefix.front().start));
    return segment;
  }

  std::string title(const CapturePatterns& p) const {
    std::vector<CaptureRange> ranges = taken_;
    // The passes claimed their ranges in pass order, but the cuts below need text order. The
    // ranges cannot overlap, since each was tested before it was taken.
    std::sort(ranges.begin(), ranges.end(),
              [](const CaptureRange& a, const CaptureRange& b) { return a.start < b.start; });
    std::u16string joined;
    std::size_t from = 0;
    for (const CaptureRange& range : ranges) {
      const auto start = static_cast<std::size_t>(range.start);
      // Only text in front of a cut loses its preposition; the text after the last cut is kept as
      // it is.
      joined += withoutDatePrefix(p, input_.substr(from, start - from));
      from = static_cast<std::size_t>(range.end);
    }
    joined += input_.substr(from);
    std::u16string kept = vardle::utf16::fromUtf8(vardle::text::trimmed(vardle::utf16::toUtf8(joined)));
    // "Bericht senden, 4.3.2025" leaves "Bericht senden," after trimming, and this removes the
    // comma.
    const std::vector<CaptureMatch> tail = allMatches(*p.connector, unicodeOf(kept));
    if (!tail.empty()) kept.erase(static_cast<std::size_t>(tail.front().start));
    return std::string(vardle::text::trimmed(vardle::utf16::toUtf8(kept)));
  }

  std::u16string input_;
  bool monthFirst_;
  year_month_day today_;
  // In pass order with duplicates; the converted dates of all date passes.
  std::vector<year_month_day> candidates_;
  std::optional<year_month_day> explicit_;
  std::vector<CaptureRange> taken_;
  std::vector<CaptureMatch> parts_;
  std::vector<CaptureMatch> clocks_;
  bool hasDigit_ = false;
  bool foldingKeepsLength_ = false;
};

}  // namespace

std::optional<CaptureDate> parseCaptureDate(std::string_view text, bool monthFirst, year_month_day today) {
  return CaptureParse(vardle::utf16::fromUtf8(text), monthFirst, today).run();
}

// 0 until the first parse has built the patterns, and 1 from then on.
std::size_t patternBuilds() { return capturePatternBuildCount.load(std::memory_order_relaxed); }

}  // namespace qavro::tasks::capture_date
