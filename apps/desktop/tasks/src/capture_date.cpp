#include "desktop_tasks/capture_date.h"

#include <unicode/regex.h>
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
constexpr char kCaptureNotAfterWord[] = "(?<!(?-i:[A-Za-z0-9_]))";
constexpr char kCaptureNotBeforeWord[] = "(?!(?-i:[A-Za-z0-9_]))";

constexpr std::array<std::u16string_view, 7> kCaptureWeekdayRows = {
    u"montag|monday",  u"dienstag|tuesday",           u"mittwoch|wednesday", u"donnerstag|thursday",
    u"freitag|friday", u"samstag|sonnabend|saturday", u"sonntag|sunday"};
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

// Words one of which every match of a pass holds (the passes' own words,
// shortest forms: "morgen" is in "übermorgen").
constexpr std::array<std::u16string_view, 1> kCapturePartOfDayWords = {
    u"am morgen|früh|frueh|morgens|vormittag|morning|mittag|noon|nachmittag|afternoon|abend|evening|nachts|"
    u"night|mitternacht|midnight"};
constexpr std::array<std::u16string_view, 1> kCaptureRelativeWords = {
    u"heute|morgen|gestern|today|tomorrow|yesterday"};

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
  return u"(?<![\\p{L}\\p{N}])(?:" + std::u16string(alternation) + u")(?![\\p{L}\\p{N}])";
}

std::u16string ascii(const char* text) { return vardle::utf16::fromUtf8(text); }

std::atomic<std::size_t> capturePatternBuildCount{0};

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
  static const CapturePatterns built = [] {
    const std::u16string months = joinedRows(kCaptureMonthRows);
    const std::u16string weekdays = joinedRows(kCaptureWeekdayRows);
    const std::u16string s = ascii(kCaptureSpace);
    const std::u16string d = ascii(kCaptureDigit);
    CapturePatterns p;
    p.isoTime =
        compileCapture(u"(?<=" + d + u"{4}-" + d + u"{2}-" + d + u"{2})[Tt](?=" + d + u"{2}:)", false);
    p.uhrPoint = compileCapture(
        u"(?<=" + d + u")\\.(?=" + d + u"{2}" + s + u"*Uhr" + ascii(kCaptureNotBeforeWord) + u")", true);
    p.iso = compileCapture(bounded(u"(" + d + u"{4})-(" + d + u"{2})-(" + d + u"{2})"), true);
    p.named = compileCapture(
        bounded(u"(?:(" + d + u"{1,2})(?:\\.|st|nd|rd|th)?" + s + u"+(" + months + u")|(" + months + u")" +
                s + u"+(" + d + u"{1,2})(?:st|nd|rd|th)?)(?:(?:,?" + s + u"+)(" + d + u"{4}))?"),
        true);
    p.numeric = compileCapture(bounded(u"(" + d + u"{1,2})([./])(" + d + u"{1,2})(?:\\2(" + d + u"{4}|" + d +
                                       u"{2}))?\\.?(?![./]" + d + u")"),
                               true);
    p.weekday = compileCapture(
        bounded(u"(?:(nächste woche|naechste woche|next week(?: on)?|nächst(?:en|er|es|e)|"
                u"naechst(?:en|er|es|e)|kommend(?:en|er|es|e)|next|diesen|dieser|diese|this|am|on)" +
                s + u"+)?(" + weekdays + u")(?:" + s + u"+(nächste woche|naechste woche|next week))?"),
        true);
    p.partOfDay = compileCapture(
        bounded(u"am morgen|(?:am |in the )?(?:früh|frueh|morgens|vormittags|vormittag|morning|mittags|"
                u"mittag|noon|nachmittags|nachmittag|afternoon|abends|abend|evening|nachts|night|"
                u"mitternacht|midnight)"),
        true);
    p.relative = compileCapture(bounded(u"heute|übermorgen|uebermorgen|morgen|gestern|today|the day after "
                                        u"tomorrow|tomorrow|yesterday|in" +
                                        s + u"+" + d + u"{1,3}" + s + u"+(?:tagen?|days?|wochen?|weeks?)"),
                                true);
    const std::u16string suffix = u"(a\\.?m\\.?|p\\.?m\\.?|uhr)";
    const std::u16string notAfter = u"(?<![\\p{L}\\p{N}:])";
    p.clock = compileCapture(notAfter + u"(?:(?:um|at)" + s + u"+)?(" + d + u"{1,2})(?:[:h](" + d + u"{2}))" +
                                 s + u"*" + suffix + u"?(?![\\p{L}\\p{N}:])|" + notAfter + u"(?:um|at)" + s +
                                 u"+(" + d + u"{1,2})(?:" + s + u"*" + suffix + u")?(?![\\p{L}\\p{N}:./-])|" +
                                 notAfter + u"(" + d + u"{1,2})" + s + u"*" + suffix + u"(?![\\p{L}\\p{N}:])",
                             true);
    p.connector = compileCapture(u"(?:" + s + u"|,)+\\z", false);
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
  const std::u16string& text(std::size_t group) const { return *groups[group]; }
};

void checkCaptureStatus(UErrorCode status) {
  if (status == U_REGEX_TIME_OUT) throw vardle::FormatError(kDateFailure);
  if (U_FAILURE(status)) throw vardle::StateError("Capture match failed");
}

// Every match of `pattern` in `input`, left to right, not overlapping.
std::vector<CaptureMatch> allMatches(const icu::RegexPattern& pattern, const icu::UnicodeString& input) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
  checkCaptureStatus(status);
  matcher->setTimeLimit(kCaptureMatchTimeLimit, status);
  checkCaptureStatus(status);
  std::vector<CaptureMatch> matches;
  const std::int32_t groups = matcher->groupCount();
  while (matcher->find(status)) {
    CaptureMatch match;
    match.start = matcher->start(status);
    match.end = matcher->end(status);
    for (std::int32_t group = 0; group <= groups; ++group) {
      const std::int32_t from = matcher->start(group, status);
      if (from < 0) {
        match.groups.emplace_back();
        continue;
      }
      const icu::UnicodeString part = matcher->group(group, status);
      match.groups.emplace_back(std::u16string(part.getBuffer(), static_cast<std::size_t>(part.length())));
    }
    checkCaptureStatus(status);
    matches.push_back(std::move(match));
  }
  checkCaptureStatus(status);
  return matches;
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

int numberOf(const CaptureMatch& match, std::size_t group) {
  if (!match.has(group)) return 0;
  int value = 0;
  for (char16_t unit : match.text(group))
    if (unit >= u'0' && unit <= u'9') value = value * 10 + (unit - u'0');
  return value;
}

bool startsWith(std::u16string_view text, std::u16string_view start) { return text.starts_with(start); }

struct CaptureRange {
  std::int32_t start;
  std::int32_t end;
};

class CaptureParse {
 public:
  CaptureParse(std::u16string input, bool monthFirst, year_month_day today)
      : input_(std::move(input)), monthFirst_(monthFirst), today_(today) {}

  std::optional<CaptureDate> run() {
    const CapturePatterns& p = capturePatterns();
    const icu::UnicodeString work = workingCopy(p);
    noteWords(work);
    addDates(*p.iso, work, [this](const CaptureMatch& m) {
      return explicitDate(numberOf(m, 3), numberOf(m, 2), m.has(1) ? &m.text(1) : nullptr);
    });
    if (hasDigit_ && holdsAny(kCaptureMonthRows))
      addDates(*p.named, work, [this](const CaptureMatch& m) {
        const std::u16string& name = m.has(2) ? m.text(2) : m.text(3);
        const int month = rowOf(kCaptureMonthRows, name).value_or(-1) + 1;
        return explicitDate(m.has(1) ? numberOf(m, 1) : numberOf(m, 4), month,
                            m.has(5) ? &m.text(5) : nullptr);
      });
    addDates(*p.numeric, work, [this](const CaptureMatch& m) {
      const int first = numberOf(m, 1);
      const int second = numberOf(m, 3);
      const bool slash = m.text(2) == u"/";
      const bool readMonthFirst = slash && first <= 12 && (monthFirst_ || second >= 13);
      return explicitDate(readMonthFirst ? second : first, readMonthFirst ? first : second,
                          m.has(4) ? &m.text(4) : nullptr);
    });
    if (candidates_.size() == 1) explicit_ = candidates_.front();
    if (holdsAny(kCaptureWeekdayRows))
      addDates(*p.weekday, work, [this](const CaptureMatch& m) { return weekdayDate(m); });
    if (holdsAny(kCapturePartOfDayWords)) parts_ = freeMatches(*p.partOfDay, work);
    if (holdsAny(kCaptureRelativeWords) || (hasDigit_ && holds(u"in")))
      addDates(*p.relative, work, [this](const CaptureMatch& m) { return relativeDate(m); });
    if (hasDigit_) clocks_ = freeMatches(*p.clock, work);
    return result(p);
  }

 private:
  // The "T" of "2025-03-04T09:30" becomes a space in the working copy and
  // in the text the title is cut from (no stray "T" between two cuts); the
  // "." of "14.30 Uhr" becomes ":" in the working copy only.
  icu::UnicodeString workingCopy(const CapturePatterns& p) {
    icu::UnicodeString work = unicodeOf(input_);
    for (const CaptureMatch& m : allMatches(*p.isoTime, work)) {
      work.setCharAt(m.start, u' ');
      input_[static_cast<std::size_t>(m.start)] = u' ';
    }
    for (const CaptureMatch& m : allMatches(*p.uhrPoint, work))
      work.setCharAt(m.start, u':');
    return work;
  }

  // A pass whose every match needs a word the text does not hold, or a
  // digit, is left out: it could not match (the case-insensitive matches
  // are those of the case-folded text).
  void noteWords(const icu::UnicodeString& work) {
    icu::UnicodeString folded = work;
    folded.foldCase();
    folded_.assign(folded.getBuffer(), static_cast<std::size_t>(folded.length()));
    hasDigit_ = std::any_of(folded_.begin(), folded_.end(),
                            [](char16_t unit) { return unit >= u'0' && unit <= u'9'; });
  }
  bool holds(std::u16string_view word) const {
    return folded_.find(foldedCase(word)) != std::u16string::npos;
  }
  template <std::size_t N>
  bool holdsAny(const std::array<std::u16string_view, N>& rows) const {
    for (std::u16string_view words : rows) {
      while (true) {
        const std::size_t bar = words.find(u'|');
        if (holds(words.substr(0, bar))) return true;
        if (bar == std::u16string_view::npos) break;
        words.remove_prefix(bar + 1);
      }
    }
    return false;
  }

  bool overlaps(const CaptureMatch& m) const {
    return std::any_of(taken_.begin(), taken_.end(),
                       [&](const CaptureRange& r) { return m.start < r.end && r.start < m.end; });
  }
  void take(const CaptureMatch& m) { taken_.push_back({m.start, m.end}); }

  template <typename Convert>
  void addDates(const icu::RegexPattern& pattern, const icu::UnicodeString& work, Convert convert) {
    for (const CaptureMatch& m : allMatches(pattern, work)) {
      if (overlaps(m)) continue;
      candidates_.push_back(convert(m));
      take(m);
    }
  }

  // The matches that overlap nothing taken, all taken afterwards.
  std::vector<CaptureMatch> freeMatches(const icu::RegexPattern& pattern, const icu::UnicodeString& work) {
    std::vector<CaptureMatch> found;
    for (CaptureMatch& m : allMatches(pattern, work))
      if (!overlaps(m)) found.push_back(std::move(m));
    for (const CaptureMatch& m : found)
      take(m);
    return found;
  }

  year_month_day explicitDate(int day, int month, const std::u16string* yearText) const {
    int year = static_cast<int>(today_.year());
    if (yearText) {
      year = 0;
      for (char16_t unit : *yearText)
        year = year * 10 + (unit - u'0');
      if (yearText->size() == 2) year += 2000;
    }
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1)
      throw vardle::FormatError(kDateFailure);
    const auto monthOf = std::chrono::month(static_cast<unsigned>(month));
    const auto dayOf = std::chrono::day(static_cast<unsigned>(day));
    if (!yearText) {
      // A rolled-over day (31 April) compares as the day it rolls to.
      const sys_days inYear = sys_days(std::chrono::year(year) / monthOf / 1) + days(day - 1);
      if (inYear < sys_days(today_)) ++year;
      if (month == 2 && day == 29)
        while (!std::chrono::year(year).is_leap())
          ++year;
    }
    const year_month_day built = std::chrono::year(year) / monthOf / dayOf;
    if (year > 9999 || !built.ok()) throw vardle::FormatError(kDateFailure);
    return built;
  }

  static unsigned isoWeekday(year_month_day date) {
    return std::chrono::weekday(sys_days(date)).iso_encoding();
  }

  year_month_day weekdayDate(const CaptureMatch& m) const {
    const int d = rowOf(kCaptureWeekdayRows, m.text(2)).value_or(0);
    const std::u16string modifier = m.has(1) ? foldedCase(m.text(1)) : std::u16string();
    const bool nextWeek = m.has(3) || startsWith(modifier, u"next week") || modifier.ends_with(u"woche");
    if (explicit_ && (modifier.empty() || modifier == u"am" || modifier == u"on")) {
      if (isoWeekday(*explicit_) != static_cast<unsigned>(d + 1)) throw vardle::FormatError(kDateFailure);
      return *explicit_;
    }
    const int w = static_cast<int>(isoWeekday(today_));
    int distance = 0;
    if (nextWeek) {
      distance = d + 1 - w + 7;
    } else if (startsWith(modifier, u"this") || startsWith(modifier, u"dies")) {
      distance = d + 1 - w;
    } else {
      distance = ((d + 1 - w) % 7 + 7) % 7;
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
    if (const std::size_t space = word.rfind(u' '); space != std::u16string::npos) word.erase(0, space + 1);
    if (word == u"mitternacht" || word == u"midnight") return 0;
    if (word == u"nachts" || word == u"night") return 22;
    if (word == u"mittags" || word == u"mittag" || word == u"noon") return 12;
    if (word == u"nachmittags" || word == u"nachmittag" || word == u"afternoon") return 15;
    if (word == u"abends" || word == u"abend" || word == u"evening") return 18;
    return 9;
  }

  std::optional<CaptureDate> result(const CapturePatterns& p) const {
    std::vector<year_month_day> dates;
    for (const year_month_day& date : candidates_)
      if (std::find(dates.begin(), dates.end(), date) == dates.end()) dates.push_back(date);
    if (dates.size() > 1 || clocks_.size() > 1 || parts_.size() > 1)
      throw vardle::FormatError(kAmbiguousFailure);
    if (dates.empty() && clocks_.empty() && parts_.empty()) return std::nullopt;
    const year_month_day date = dates.empty() ? today_ : dates.front();
    const int partHour = parts_.empty() ? -1 : partOfDayHour(parts_.front());
    int hour = std::max(partHour, 0);
    int minute = 0;
    if (!clocks_.empty()) clockTime(clocks_.front(), partHour, hour, minute);
    return CaptureDate{.hasTime = !clocks_.empty() || !parts_.empty(),
                       .title = title(p),
                       .when = i18n::WallClock(date, std::chrono::hours(hour), std::chrono::minutes(minute))};
  }

  static void clockTime(const CaptureMatch& clock, int partHour, int& hour, int& minute) {
    hour = clock.has(1) ? numberOf(clock, 1) : clock.has(4) ? numberOf(clock, 4) : numberOf(clock, 6);
    minute = numberOf(clock, 2);
    const std::size_t suffixGroup = clock.has(3) ? 3 : clock.has(5) ? 5 : 7;
    const std::u16string suffix = clock.has(suffixGroup) ? foldedCase(clock.text(suffixGroup)) : u"";
    if (startsWith(suffix, u"a") || startsWith(suffix, u"p")) {
      if (hour < 1 || hour > 12) throw vardle::FormatError(kTimeFailure);
      hour = hour % 12 + (startsWith(suffix, u"p") ? 12 : 0);
    } else if (partHour >= 12 && hour >= 1 && hour <= 11) {
      // At night the small hours are those after midnight.
      if (partHour != 22 || hour >= 6) hour += 12;
    }
    if (hour > 23 || minute > 59) throw vardle::FormatError(kTimeFailure);
  }

  std::u16string withoutDatePrefix(const CapturePatterns& p, std::u16string segment) const {
    const std::vector<CaptureMatch> prefix = allMatches(*p.datePrefix, unicodeOf(segment));
    if (!prefix.empty()) segment.erase(static_cast<std::size_t>(prefix.front().start));
    return segment;
  }

  std::string title(const CapturePatterns& p) const {
    std::vector<CaptureRange> ranges = taken_;
    std::sort(ranges.begin(), ranges.end(),
              [](const CaptureRange& a, const CaptureRange& b) { return a.start < b.start; });
    std::u16string joined;
    std::size_t from = 0;
    for (const CaptureRange& range : ranges) {
      const auto start = static_cast<std::size_t>(range.start);
      joined += withoutDatePrefix(p, input_.substr(from, start - from));
      from = static_cast<std::size_t>(range.end);
    }
    joined += input_.substr(from);
    std::u16string kept = vardle::utf16::fromUtf8(vardle::text::trimmed(vardle::utf16::toUtf8(joined)));
    const std::vector<CaptureMatch> tail = allMatches(*p.connector, unicodeOf(kept));
    if (!tail.empty()) kept.erase(static_cast<std::size_t>(tail.front().start));
    return std::string(vardle::text::trimmed(vardle::utf16::toUtf8(kept)));
  }

  std::u16string input_;
  bool monthFirst_;
  year_month_day today_;
  std::vector<year_month_day> candidates_;
  std::optional<year_month_day> explicit_;
  std::vector<CaptureRange> taken_;
  std::vector<CaptureMatch> parts_;
  std::vector<CaptureMatch> clocks_;
  std::u16string folded_;
  bool hasDigit_ = false;
};

}  // namespace

std::optional<CaptureDate> parseCaptureDate(std::string_view text, bool monthFirst, year_month_day today) {
  return CaptureParse(vardle::utf16::fromUtf8(text), monthFirst, today).run();
}

std::size_t patternBuilds() { return capturePatternBuildCount.load(std::memory_order_relaxed); }

}  // namespace qavro::tasks::capture_date
