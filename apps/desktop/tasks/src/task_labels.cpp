/*
 * Derives what the views show for a task: long and short due texts, the status text and tone, a
 * person's initials and an avatar colour. Both due texts get the day or time from the same
 * helpers, but they fall back to different zones when the due names none. The German texts are the
 * keys handed to l10n::tr. Nothing is kept between calls except one grapheme breaker per thread.
 */
#include "desktop_tasks/task_labels.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "desktop_i18n/date_format.h"
#include "desktop_i18n/l10n.h"
#include "desktop_i18n/meeting_time.h"
#include "due_fields.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/utf16.h"

namespace qavro::tasks {
namespace {

using i18n::Instant;
using std::chrono::days;
using std::chrono::floor;
using std::chrono::sys_days;
using std::chrono::year_month_day;
using vardle::Json;

// Starts with Monday to match iso_encoding() - 1; a different order would put wrong names on the
// days.
constexpr std::array<std::string_view, 7> kShortWeekdays = {"Mo.", "Di.", "Mi.", "Do.", "Fr.", "Sa.", "So."};
constexpr std::array<std::string_view, 12> kShortMonths = {"Jan.", "Feb.", "März", "Apr.", "Mai",  "Juni",
                                                           "Juli", "Aug.", "Sep.", "Okt.", "Nov.", "Dez."};

using due_fields::instantOf;
using due_fields::textOf;

// The reading of an instant due in its zone, else in `fallback`.
i18n::DateTime readingOf(Instant instant, const Json& due, const i18n::LocalZone& fallback) {
  if (const std::string* zone = textOf(due["timeZone"])) {
    // An unknown zone name is no reason to drop the due: the exception is swallowed and the
    // fallback zone used.
    try {
      return i18n::meetingLocalTime(instant, *zone).asUtcMarked();
    } catch (const i18n::UnknownTimeZoneError&) {
    }
  }
  return fallback.toLocal(instant);
}

// The calendar day that taskDueShort compares with today. For an instant it depends on the zone:
// 23:30 UTC falls on the next day in Berlin. Unreadable values and other kinds give none.
std::optional<year_month_day> targetDate(const Json& due, const i18n::LocalZone& deviceZone) {
  if (!due.isObject()) return std::nullopt;
  const std::string* kind = textOf(due["kind"]);
  if (!kind) return std::nullopt;
  if (*kind == "date") {
    const std::string* date = textOf(due["date"]);
    return date ? vardle::iso8601::readDate(*date) : std::nullopt;
  }
  if (*kind != "instant") return std::nullopt;
  const auto reading = instantOf(due);
  if (!reading) return std::nullopt;
  return readingOf(*reading, due, deviceZone).date();
}

std::string yearText(std::chrono::year year) { return std::to_string(static_cast<int>(year)); }

// With today in 2024, 5 March 2025 becomes "5. März 2025" in German, and month, day, comma and
// year in English. The year is left out when it is today's.
std::string dayAndMonth(year_month_day target, year_month_day today) {
  const bool english = l10n::currentLanguage() == l10n::AppLanguage::en;
  const std::string month = l10n::tr(kShortMonths[static_cast<unsigned>(target.month()) - 1]);
  const std::string day = std::to_string(static_cast<unsigned>(target.day()));
  std::string text = english ? month + " " + day : day + ". " + month;
  if (target.year() != today.year()) text += (english ? ", " : " ") + yearText(target.year());
  return text;
}

// Splits at Unicode white space, not just ASCII blanks. Runs of it, also at either end, produce no
// empty words, which firstGrapheme relies on.
std::vector<std::u16string> wordsOf(std::u16string_view text) {
  std::vector<std::u16string> words;
  std::u16string word;
  for (std::size_t i = 0; i < text.size();) {
    UChar32 point;
    U16_NEXT(text.data(), i, text.size(), point);
    if (u_isUWhiteSpace(point)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has no specified content, so it is emptied before the next word
      // starts.
      word.clear();
      continue;
    }
    // U16_NEXT has joined a surrogate pair into one code point, which must be written back as two
    // units.
    if (U_IS_SUPPLEMENTARY(point)) {
      word.push_back(U16_LEAD(point));
      word.push_back(U16_TRAIL(point));
    } else {
      word.push_back(static_cast<char16_t>(point));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Drops each stretch from an opening parenthesis to the next closing one, so "Anna (Vertrieb)
// Beck" gives the initials AB. Nesting is not tracked, and an opening parenthesis that is never
// closed stays in the text.
std::u16string withoutParentheses(std::u16string_view text) {
  std::u16string kept;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find(u'(', at);
    const std::size_t close = open == std::u16string_view::npos ? open : text.find(u')', open + 1);
    if (close == std::u16string_view::npos) break;
    kept.append(text.substr(at, open - at));
    at = close + 1;
  }
  kept.append(text.substr(std::min(at, text.size())));
  return kept;
}

// One breaker per thread: making one loads ICU's rules.
icu::BreakIterator* graphemeBreaker() {
  // The initializer runs once per thread, so a failure is remembered as null too, and
  // firstGrapheme then uses its simpler rule.
  thread_local std::unique_ptr<icu::BreakIterator> breaker = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    return U_SUCCESS(status) ? std::move(made) : nullptr;
  }();
  return breaker.get();
}

// Takes the first user-perceived character, so a letter keeps its combining marks. The word must
// not be empty. `text` only borrows its buffer, while the returned string is a copy.
icu::UnicodeString firstGrapheme(const std::u16string& word) {
  const icu::UnicodeString text(false, word.data(), static_cast<int32_t>(word.size()));
  icu::BreakIterator* breaker = graphemeBreaker();
  int32_t end = 1;
  if (breaker) {
    breaker->setText(text);
    end = breaker->following(0);
    if (end == icu::BreakIterator::DONE) end = text.length();
  } else if (U16_IS_LEAD(word[0]) && word.size() > 1) {
    end = 2;
  }
  return icu::UnicodeString(text, 0, end);
}

}  // namespace

std::optional<std::string> taskDueLabel(const Json& due) {
  if (!due.isObject()) return std::nullopt;
  const std::string* kind = textOf(due["kind"]);
  if (!kind) return std::nullopt;
  if (*kind == "date") {
    const std::string* date = textOf(due["date"]);
    const auto day = date ? vardle::iso8601::readDate(*date) : std::nullopt;
    if (!day) return std::nullopt;
    return i18n::formatDate(*day);
  }
  if (*kind != "instant") return std::nullopt;
  const auto reading = instantOf(due);
  if (!reading) return std::nullopt;
  // A due without a usable zone is shown in UTC here, while taskDueShort goes by the device zone.
  return i18n::formatDateTime(readingOf(*reading, due, i18n::FixedOffsetZone(std::chrono::seconds(0))));
}

std::string taskDueShort(const Json& due, year_month_day today, const i18n::LocalZone& deviceZone) {
  const std::optional<year_month_day> target = targetDate(due, deviceZone);
  if (!target) return taskDueLabel(due).value_or(std::string());
  // Counts calendar days, not spans of 24 hours: from late evening to early next morning is
  // already 1.
  const auto distance = (sys_days(*target) - sys_days(today)).count();
  if (distance == 0) return l10n::tr("Heute");
  if (distance == 1) return l10n::tr("Morgen");
  if (distance == -1) return l10n::tr("Gestern");
  // Up to six days ahead a weekday name is unambiguous; the seventh would carry today's name
  // again. Days before yesterday are written as day and month.
  if (distance >= 2 && distance <= 6) {
    const unsigned weekday = std::chrono::weekday(sys_days(*target)).iso_encoding();
    return l10n::tr(kShortWeekdays[weekday - 1]);
  }
  return dayAndMonth(*target, today);
}

std::string taskStatusLabel(std::string_view status) {
  if (status == "in_progress") return l10n::tr("In Arbeit");
  if (status == "blocked") return l10n::tr("Blockiert");
  if (status == "done") return l10n::tr("Erledigt");
  if (status == "cancelled") return l10n::tr("Abgebrochen");
  return l10n::tr("Offen");
}

StatusTone taskStatusTone(std::string_view status) {
  if (status == "in_progress") return StatusTone::accent;
  if (status == "blocked") return StatusTone::amber;
  if (status == "done") return StatusTone::green;
  return StatusTone::muted;
}

// Uses the first and last word and skips those between; a single word gives one initial, and a
// name with no words left gives "?".
std::string personInitials(std::string_view name) {
  const std::vector<std::u16string> words = wordsOf(withoutParentheses(vardle::utf16::fromUtf8(name)));
  if (words.empty()) return "?";
  icu::UnicodeString initials = firstGrapheme(words.front());
  if (words.size() > 1) initials += firstGrapheme(words.back());
  // The root locale keeps the result independent of the user's language. Upper-casing can lengthen
  // the text, as "ß" becomes "SS", so the length is read afterwards.
  initials.toUpper(icu::Locale::getRoot());
  return vardle::utf16::toUtf8(
      std::u16string_view(initials.getBuffer(), static_cast<std::size_t>(initials.length())));
}

std::size_t avatarColorIndex(std::string_view personId) {
  // h = h * 31 + c over the UTF-16 code units, wrapping in 64 bits; read as
  // a signed value only at the end, so nothing overflows.
  std::uint64_t hash = 0;
  for (const char16_t unit : vardle::utf16::fromUtf8(personId))
    hash = hash * 31u + unit;
  const auto signedHash = static_cast<std::int64_t>(hash);
  // In C++ the remainder takes the sign of the dividend: -7 % 5 is -2, and adding 5 gives 3. The
  // index therefore stays within 0 to 4.
  const std::int64_t remainder = signedHash % 5;
  return static_cast<std::size_t>(remainder < 0 ? remainder + 5 : remainder);
}

}  // namespace qavro::tasks
