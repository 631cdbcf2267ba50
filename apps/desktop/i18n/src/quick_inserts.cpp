/*
 * Lists the snippets a user can insert and builds the text of one for a given moment. The enum
 * value of a kind picks its row in a fixed table of command, German label and search words.
 * quickInsertText works the text out from the passed time and title, with the current language
 * deciding words and the current date style deciding how dates look.
 */
#include "desktop_i18n/quick_inserts.h"

#include <array>

#include "desktop_i18n/date_format.h"
#include "desktop_i18n/l10n.h"

namespace qavro::i18n {
namespace {

struct QuickInsertEntry {
  std::string_view command;
  std::string_view label;
  std::array<std::string_view, 5> words;
  // How many places of words are in use; the rest are empty and must not reach a search.
  std::size_t wordCount;
};

// entry uses the enum value as the row index, so the rows must stay in the order of QuickInsert.
constexpr std::array<QuickInsertEntry, 9> kEntries = {{
    {"insert.date", "Datum von heute", {"datum", "heute", "today", "date", "tag"}, 5},
    {"insert.time", "Uhrzeit", {"zeit", "uhrzeit", "time", "jetzt", "now"}, 5},
    {"insert.dateTime", "Datum und Uhrzeit", {"datum", "zeit", "jetzt", "now", "datetime"}, 5},
    {"insert.weekday", "Wochentag und Datum", {"wochentag", "weekday", "datum", "heute", "date"}, 5},
    {"insert.tomorrow", "Datum von morgen", {"morgen", "tomorrow", "datum", "date"}, 4},
    {"insert.yesterday", "Datum von gestern", {"gestern", "yesterday", "datum", "date"}, 4},
    {"insert.week", "Kalenderwoche", {"kw", "woche", "week", "kalender"}, 4},
    {"insert.timestamp", "Zeitstempel (ISO 8601)", {"zeitstempel", "timestamp", "iso", "jetzt", "now"}, 5},
    {"insert.documentTitle", "Titel dieses Dokuments", {"titel", "title", "name"}, 3},
}};

constexpr std::array<QuickInsert, 9> kKinds = {
    QuickInsert::date,    QuickInsert::time,      QuickInsert::dateTime,
    QuickInsert::weekday, QuickInsert::tomorrow,  QuickInsert::yesterday,
    QuickInsert::week,    QuickInsert::timestamp, QuickInsert::documentTitle};

const QuickInsertEntry& entry(QuickInsert kind) { return kEntries[static_cast<std::size_t>(kind)]; }

}  // namespace

std::span<const QuickInsert> allQuickInserts() { return kKinds; }
std::string_view quickInsertCommand(QuickInsert kind) { return entry(kind).command; }
std::string_view quickInsertLabel(QuickInsert kind) { return entry(kind).label; }
std::span<const std::string_view> quickInsertSearchWords(QuickInsert kind) {
  return std::span<const std::string_view>(entry(kind).words.data(), entry(kind).wordCount);
}

std::string quickInsertText(QuickInsert kind, const DateTime& now, std::string_view documentTitle) {
  const bool english = l10n::currentLanguage() == l10n::AppLanguage::en;
  const auto today = now.date();
  switch (kind) {
    case QuickInsert::date:
      return formatDate(today);
    case QuickInsert::time: {
      const auto time = now.timeOfDay();
      return two(time.hours().count()) + ":" + two(time.minutes().count());
    }
    case QuickInsert::dateTime:
      return formatDateTime(now);
    case QuickInsert::weekday: {
      // iso_encoding counts Monday as 1 and Sunday as 7. sys_days serves the calendar arithmetic
      // here and shifts nothing into another zone.
      const unsigned isoWeekday = std::chrono::weekday(std::chrono::sys_days(today)).iso_encoding();
      return std::string(weekdayName(isoWeekday, english)) + ", " + formatDate(today);
    }
    case QuickInsert::tomorrow:
      return formatDate(addDays(today, 1));
    case QuickInsert::yesterday:
      return formatDate(addDays(today, -1));
    case QuickInsert::week:
      // The week may belong to the neighbouring year, which the text does not show: 30 December
      // 2024 gives KW 1.
      return (english ? "Week " : "KW ") + std::to_string(isoWeekNumber(today));
    case QuickInsert::timestamp:
      return isoTimestamp(now);
    case QuickInsert::documentTitle:
      return std::string(documentTitle);
  }
  // Reached just by a value outside the cases above, since each of them returns.
  return {};
}

}  // namespace qavro::i18n
