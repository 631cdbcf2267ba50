/*
 * Turns typed birthdays into checked dates, and dates back into input text and labels, in German
 * or English. A typed text is trimmed and offered to three readers, one per separator, which
 * return the bare numbers; parseBirthday then widens a two-digit year and has the result
 * validated. The other direction takes order, punctuation and month names from the current
 * language, while reading accepts all three forms whatever the language.
 */
#include "desktop_i18n/person_fields.h"

#include <array>

#include "desktop_i18n/date_format.h"
#include "desktop_i18n/l10n.h"
#include "vardle_domain/text_trim.h"

namespace qavro::i18n {
namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 12> kGermanMonthNames = {
    "Januar", "Februar", "März",      "April",   "Mai",      "Juni",
    "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
constexpr std::array<std::string_view, 12> kEnglishMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

bool englishShown() { return l10n::currentLanguage() == l10n::AppLanguage::en; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The length in bytes of the white-space character that starts at `at` in
// UTF-8 text, or 0.
std::size_t whiteSpaceAt(std::string_view text, std::size_t at) {
  // A position at the end yields 0, which is what stops skipWhiteSpace, and one past the end never
  // reaches substr, which would throw.
  return at >= text.size() ? 0 : vardle::text::leadingSpace(text.substr(at));
}

std::size_t skipWhiteSpace(std::string_view text, std::size_t at) {
  while (std::size_t length = whiteSpaceAt(text, at))
    at += length;
  return at;
}

// The digits text[from, from + count) as a number, when they are all digits.
std::optional<int> digitsAt(std::string_view text, std::size_t from, std::size_t count) {
  // An empty run is refused, not read as 0. Callers pass at most four digits, so the sum below
  // cannot overflow an int.
  if (count == 0 || from + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (!isDigit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::size_t digitRun(std::string_view text, std::size_t from) {
  std::size_t end = from;
  while (end < text.size() && isDigit(text[end]))
    ++end;
  return end - from;
}

// A written year: four digits, or two digits (kept as written, widened later).
struct Written {
  int day;
  int month;
  std::optional<int> year;
  // Tells 90 written with two digits from 0090, which holds the same number but is not widened.
  bool twoDigitYear = false;
};

// The rest must be a year and nothing else: empty text means no year was given, while three digits
// or a stray character fail the form.
std::optional<Written> yearRest(std::string_view rest, int day, int month) {
  if (rest.empty()) return Written{day, month, std::nullopt};
  if ((rest.size() == 4 || rest.size() == 2) && digitRun(rest, 0) == rest.size()) {
    return Written{day, month, *digitsAt(rest, 0, rest.size()), rest.size() == 2};
  }
  return std::nullopt;
}

// 1990-05-17 (one or two digits for month and day).
std::optional<Written> isoForm(std::string_view text) {
  const auto y = digitsAt(text, 0, 4);
  if (!y || text.size() < 5 || text[4] != '-') return std::nullopt;
  const std::size_t monthLength = digitRun(text, 5);
  if (monthLength < 1 || monthLength > 2 || 5 + monthLength >= text.size() || text[5 + monthLength] != '-') {
    return std::nullopt;
  }
  const std::size_t dayAt = 6 + monthLength;
  const std::size_t dayLength = digitRun(text, dayAt);
  if (dayLength < 1 || dayLength > 2 || dayAt + dayLength != text.size()) return std::nullopt;
  return Written{*digitsAt(text, dayAt, dayLength), *digitsAt(text, 5, monthLength), *y};
}

// 17.05., 17.5, 17. 5. 1990, 17.05.90: day, point, blanks, month, an optional
// point, blanks, an optional year. A month of two digits is tried before one
// of one digit, so 17.123 reads as 17 January 23.
std::optional<Written> germanForm(std::string_view text) {
  const std::size_t dayLength = digitRun(text, 0);
  if (dayLength < 1 || dayLength > 2 || dayLength >= text.size() || text[dayLength] != '.')
    return std::nullopt;
  const int day = *digitsAt(text, 0, dayLength);
  const std::size_t monthAt = skipWhiteSpace(text, dayLength + 1);
  const std::size_t available = digitRun(text, monthAt);
  // In 17.51990 the two-digit try takes month 51 and leaves 990, which is no year; the one-digit
  // try takes month 5 and leaves 1990. The first split whose rest fits wins, without a look at the
  // month's range.
  for (std::size_t monthLength : {std::size_t{2}, std::size_t{1}}) {
    if (monthLength > available) continue;
    std::size_t at = monthAt + monthLength;
    if (at < text.size() && text[at] == '.') ++at;
    at = skipWhiteSpace(text, at);
    if (auto written = yearRest(text.substr(at), day, *digitsAt(text, monthAt, monthLength))) return written;
  }
  return std::nullopt;
}

// 5/17 or 5/17/1990 or 5/17/90: month first.
std::optional<Written> slashForm(std::string_view text) {
  const std::size_t monthLength = digitRun(text, 0);
  if (monthLength < 1 || monthLength > 2 || monthLength >= text.size() || text[monthLength] != '/') {
    return std::nullopt;
  }
  const std::size_t dayAt = monthLength + 1;
  const std::size_t dayLength = digitRun(text, dayAt);
  if (dayLength < 1 || dayLength > 2) return std::nullopt;
  const int month = *digitsAt(text, 0, monthLength);
  const int day = *digitsAt(text, dayAt, dayLength);
  const std::size_t end = dayAt + dayLength;
  if (end == text.size()) return Written{day, month, std::nullopt};
  // A closing slash without a year, as in 5/17/, is refused here because yearRest would take the
  // empty rest for a birthday without a year.
  if (text[end] != '/' || end + 1 == text.size()) return std::nullopt;
  return yearRest(text.substr(end + 1), day, month);
}

// Picks the latest year with these last two digits that is not after the current one: in 2025, 25
// gives 2025, while 26 first gives 2026 and so becomes 1926.
int widenTwoDigitYear(int twoDigits, year currentYear) {
  const int current = int(currentYear);
  const int candidate = current / 100 * 100 + twoDigits;
  return candidate > current ? candidate - 100 : candidate;
}

std::string withLeadingZero(int value) { return two(value); }

}  // namespace

std::string_view fullMonthName(unsigned month, bool inEnglish) {
  if (month < 1 || month > 12) return {};
  return (inEnglish ? kEnglishMonthNames : kGermanMonthNames)[month - 1];
}

// Writes a form that parseBirthday can read back when the year is absent or has four digits:
// 17.05.1990 in German, 5/17/1990 in English.
std::string birthdayInput(const Birthday& birthday) {
  if (englishShown()) {
    std::string text = std::to_string(birthday.month) + "/" + std::to_string(birthday.day);
    return birthday.year ? text + "/" + std::to_string(*birthday.year) : text;
  }
  std::string text = withLeadingZero(birthday.day) + "." + withLeadingZero(birthday.month) + ".";
  return birthday.year ? text + std::to_string(*birthday.year) : text;
}

std::optional<Birthday> parseBirthday(std::string_view text, year currentYear) {
  const std::string_view input = vardle::text::trimmed(text);
  if (input.empty()) return std::nullopt;
  // The three forms need a hyphen, a point or a slash right after the first digits, so at most one
  // can match and their order does not change the result.
  std::optional<Written> written = isoForm(input);
  if (!written) written = germanForm(input);
  if (!written) written = slashForm(input);
  if (!written) return std::nullopt;
  Birthday birthday{written->day, written->month, written->year};
  if (written->twoDigitYear) birthday.year = widenTwoDigitYear(*written->year, currentYear);
  if (!validBirthday(birthday)) return std::nullopt;
  return birthday;
}

std::string birthdayLabel(const Birthday& birthday) {
  const bool inEnglish = englishShown();
  const std::string_view name = fullMonthName(unsigned(birthday.month), inEnglish);
  std::string label;
  if (inEnglish) {
    label.append(name).append(" ").append(std::to_string(birthday.day));
    if (birthday.year) label.append(", ").append(std::to_string(*birthday.year));
  } else {
    label.append(std::to_string(birthday.day)).append(". ").append(name);
    if (birthday.year) label.append(" ").append(std::to_string(*birthday.year));
  }
  return label;
}

std::string nextBirthdayLabel(const Birthday& birthday, const DateTime& now) {
  const year_month_day today = now.date();
  const year_month_day next = nextBirthday(birthday, today);
  // Both dates go through sys_days to count real days across month and year ends: from 30 December
  // to 2 January is 3.
  const auto daysAway = (sys_days(next) - sys_days(today)).count();
  const std::string when = daysAway == 0   ? l10n::tr("heute")
                           : daysAway == 1 ? l10n::tr("morgen")
                                           : l10n::tr("in {0} Tagen", {daysAway});
  // The age is asked for the day of the next birthday, not for today, because the label says what
  // the person turns then.
  const auto age = ageOn(birthday, next);
  // A birth year still ahead (a year up to 9999 is a valid date) turns no one any age.
  if (!age || *age <= 0) return when;
  return l10n::tr("{0}, wird {1}", {when, *age});
}

}  // namespace qavro::i18n
