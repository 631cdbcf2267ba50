#include "desktop_i18n/person_fields.h"

#include <array>

#include "desktop_i18n/date_format.h"
#include "desktop_i18n/l10n.h"

namespace qavro::i18n {
namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 12> kGermanMonthNames = {
    "Januar", "Februar", "März",      "April",   "Mai",      "Juni",
    "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
constexpr std::array<std::string_view, 12> kEnglishMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

bool english() { return l10n::currentLanguage() == l10n::AppLanguage::en; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The length in bytes of the white-space character that starts at `at` in
// UTF-8 text, or 0: ASCII white space and the Unicode space separators.
std::size_t whiteSpaceAt(std::string_view text, std::size_t at) {
  static constexpr std::string_view kWide[] = {
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000", "\uFEFF"};
  if (at >= text.size()) return 0;
  const char c = text[at];
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return 1;
  for (std::string_view space : kWide) {
    if (text.substr(at, space.size()) == space) return space.size();
  }
  return 0;
}

std::string_view trimmed(std::string_view text) {
  std::size_t start = 0;
  while (std::size_t length = whiteSpaceAt(text, start))
    start += length;
  text.remove_prefix(start);
  // Walk forward to find where the trailing run of white space begins.
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (std::size_t length = whiteSpaceAt(text, at)) {
      at += length;
    } else {
      end = ++at;
    }
  }
  return text.substr(0, end);
}

std::size_t skipWhiteSpace(std::string_view text, std::size_t at) {
  while (std::size_t length = whiteSpaceAt(text, at))
    at += length;
  return at;
}

// The digits text[from, from + count) as a number, when they are all digits.
std::optional<int> digitsAt(std::string_view text, std::size_t from, std::size_t count) {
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
  bool twoDigitYear = false;
};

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
  if (text[end] != '/' || end + 1 == text.size()) return std::nullopt;
  return yearRest(text.substr(end + 1), day, month);
}

int widenTwoDigitYear(int twoDigits, year currentYear) {
  const int current = int(currentYear);
  const int candidate = current / 100 * 100 + twoDigits;
  return candidate > current ? candidate - 100 : candidate;
}

std::string withLeadingZero(int value) { return two(value); }

year_month_day birthdayIn(const Birthday& birthday, year y) {
  if (birthday.month == 2 && birthday.day == 29 && !y.is_leap()) return y / February / 28;
  return y / month(unsigned(birthday.month)) / day(unsigned(birthday.day));
}

}  // namespace

bool validBirthday(const Birthday& birthday) {
  if (birthday.month < 1 || birthday.month > 12 || birthday.day < 1) return false;
  if (birthday.year && (*birthday.year < 1800 || *birthday.year > 9999)) return false;
  static constexpr int kLastDay[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int lastDay = kLastDay[birthday.month - 1];
  if (birthday.month == 2 && birthday.year && !year(*birthday.year).is_leap()) lastDay = 28;
  return birthday.day <= lastDay;
}

year_month_day nextBirthday(const Birthday& birthday, year_month_day today) {
  const year_month_day thisYear = birthdayIn(birthday, today.year());
  return sys_days(thisYear) >= sys_days(today) ? thisYear : birthdayIn(birthday, today.year() + years(1));
}

std::optional<int> ageOn(const Birthday& birthday, year_month_day date) {
  if (!birthday.year) return std::nullopt;
  return int(date.year()) - *birthday.year;
}

std::string_view fullMonthName(unsigned month, bool inEnglish) {
  if (month < 1 || month > 12) return {};
  return (inEnglish ? kEnglishMonthNames : kGermanMonthNames)[month - 1];
}

std::string birthdayInput(const Birthday& birthday) {
  if (english()) {
    std::string text = std::to_string(birthday.month) + "/" + std::to_string(birthday.day);
    return birthday.year ? text + "/" + std::to_string(*birthday.year) : text;
  }
  std::string text = withLeadingZero(birthday.day) + "." + withLeadingZero(birthday.month) + ".";
  return birthday.year ? text + std::to_string(*birthday.year) : text;
}

std::optional<Birthday> parseBirthday(std::string_view text, year currentYear) {
  const std::string_view input = trimmed(text);
  if (input.empty()) return std::nullopt;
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
  const bool inEnglish = english();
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
  const auto daysAway = (sys_days(next) - sys_days(today)).count();
  const std::string when = daysAway == 0   ? l10n::tr("heute")
                           : daysAway == 1 ? l10n::tr("morgen")
                                           : l10n::tr("in {0} Tagen", {daysAway});
  const auto age = ageOn(birthday, next);
  if (!age) return when;
  return l10n::tr("{0}, wird {1}", {when, *age});
}

}  // namespace qavro::i18n
