/*
 * Checks date formatting, ISO weeks, time stamps and quick inserts against fixed readings, mostly
 * as tables of input and expected text. Language and date style are settings kept outside the
 * functions under test, so guard objects set them for the length of a scope. The last test takes
 * the present from a manual clock and follows it through a zone's offset to the finished text.
 */
#include "desktop_i18n/date_format.h"

#include <gtest/gtest.h>

#include "desktop_i18n/quick_inserts.h"
#include "language_guard.h"

namespace qavro::i18n {
namespace {

using namespace std::chrono;
using l10n::AppLanguage;
using l10n::testing::LanguageGuard;

// Sets the date style for one test and restores `automatic` afterwards.
class StyleGuard {
 public:
  explicit StyleGuard(DateStyle style) { setCurrentDateStyle(style); }
  // The earlier style is not remembered, so a guard inside another one's scope would leave the
  // outer one with automatic.
  ~StyleGuard() { setCurrentDateStyle(DateStyle::automatic); }
};

constexpr year_month_day ymd(int y, unsigned m, unsigned d) { return year(y) / month(m) / day(d); }

TEST(FormatDate, StylesInBothLanguages) {
  struct Case {
    DateStyle style;
    AppLanguage language;
    year_month_day date;
    const char* expected;
  };
  // German month names appear written out (März, Mai, Juni, Juli) and cut with a point (Jan.,
  // Okt.). Years below 1000 tell styles apart too: iso pads to 0987, dotted leaves 987.
  const Case cases[] = {
      {DateStyle::automatic, AppLanguage::de, ymd(2025, 3, 5), "05.03.2025"},
      {DateStyle::automatic, AppLanguage::en, ymd(2025, 3, 5), "Mar 5, 2025"},
      {DateStyle::automatic, AppLanguage::en, ymd(2025, 12, 31), "Dec 31, 2025"},
      {DateStyle::dotted, AppLanguage::de, ymd(2025, 3, 5), "05.03.2025"},
      {DateStyle::dotted, AppLanguage::en, ymd(2025, 3, 5), "05.03.2025"},
      {DateStyle::dotted, AppLanguage::de, ymd(987, 3, 5), "05.03.987"},
      {DateStyle::text, AppLanguage::de, ymd(2025, 3, 5), "5. März 2025"},
      {DateStyle::text, AppLanguage::de, ymd(2025, 5, 5), "5. Mai 2025"},
      {DateStyle::text, AppLanguage::de, ymd(2025, 10, 5), "5. Okt. 2025"},
      {DateStyle::text, AppLanguage::de, ymd(2025, 1, 5), "5. Jan. 2025"},
      {DateStyle::text, AppLanguage::de, ymd(2025, 6, 30), "30. Juni 2025"},
      {DateStyle::text, AppLanguage::de, ymd(2025, 7, 1), "1. Juli 2025"},
      {DateStyle::text, AppLanguage::en, ymd(2025, 3, 5), "5 Mar 2025"},
      {DateStyle::us, AppLanguage::de, ymd(2025, 3, 5), "03/05/2025"},
      {DateStyle::us, AppLanguage::en, ymd(2025, 11, 25), "11/25/2025"},
      {DateStyle::iso, AppLanguage::de, ymd(2025, 3, 5), "2025-03-05"},
      {DateStyle::iso, AppLanguage::en, ymd(987, 3, 5), "0987-03-05"},
      {DateStyle::iso, AppLanguage::de, ymd(5, 1, 9), "0005-01-09"},
  };
  for (const Case& c : cases) {
    LanguageGuard language(c.language);
    EXPECT_EQ(formatDate(c.date, c.style), c.expected);
    StyleGuard style(c.style);
    EXPECT_EQ(formatDate(c.date), c.expected) << "current style";
  }
}

TEST(FormatDate, UsesTheValuesOwnFieldsWithoutZoneConversion) {
  // Half past eleven at night in UTC is already 6 March in Berlin, so a conversion to such a zone
  // would show in the day.
  const DateTime lateUtc = DateTime::utcAt(ymd(2025, 3, 5), hours(23), minutes(30));
  EXPECT_EQ(formatDate(lateUtc, DateStyle::dotted), "05.03.2025");
  EXPECT_EQ(formatDateTime(lateUtc), "05.03.2025 23:30");
  const DateTime local =
      DateTime::local(local_days(ymd(2025, 3, 5)) + hours(9) + minutes(7) + seconds(41), hours(1));
  EXPECT_EQ(formatDateTime(local), "05.03.2025 09:07");
}

TEST(FormatInstant, ConvertsReadingsWithOffsetIntoTheLocalZone) {
  const FixedOffsetZone utcPlusOne(hours(1));
  const auto berlin = ianaZone("Europe/Berlin");
  struct Case {
    const LocalZone& zone;
    const char* text;
    const char* expected;
  };
  // Berlin sets its clocks back at 01:00 UTC on 26 October 2025, so 00:30Z and 01:30Z both read
  // 02:30; on 30 March 01:00Z already reads 03:00, as the hour from two is skipped. Readings
  // without an offset count as local. Text that is no valid reading comes back unchanged, such as
  // 30 February, hour 25 or trailing words.
  const Case cases[] = {
      {utcPlusOne, "2025-03-05T23:30:00Z", "06.03.2025 00:30"},
      {utcPlusOne, "2025-03-05T23:30:00.123456+00:00", "06.03.2025 00:30"},
      {utcPlusOne, "20250305T233000Z", "06.03.2025 00:30"},
      {utcPlusOne, "2025-03-05 22:30-01:00", "06.03.2025 00:30"},
      {utcPlusOne, "2025-03-05T09:07", "05.03.2025 09:07"},  // local already
      {utcPlusOne, "2025-03-05", "05.03.2025 00:00"},
      {berlin, "2025-07-01T07:00Z", "01.07.2025 09:00"},
      {berlin, "2025-10-26T00:30Z", "26.10.2025 02:30"},
      {berlin, "2025-10-26T01:30Z", "26.10.2025 02:30"},
      {berlin, "2025-03-30T01:00Z", "30.03.2025 03:00"},
      {utcPlusOne, "", ""},
      {utcPlusOne, "Montag", "Montag"},
      {utcPlusOne, "2025-3-5", "2025-3-5"},
      {utcPlusOne, "2025-02-30T10:00Z", "2025-02-30T10:00Z"},
      {utcPlusOne, "2025-03-05T25:00Z", "2025-03-05T25:00Z"},
      {utcPlusOne, "2025-03-05T10:00Z trailing", "2025-03-05T10:00Z trailing"},
  };
  StyleGuard style(DateStyle::dotted);
  for (const Case& c : cases)
    EXPECT_EQ(formatInstant(c.text, c.zone), c.expected) << c.text;
}

TEST(FormatIsoDay, TakesTheLeadingDayWithCalendarCarry) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Days and months out of range carry over: 2025-12-99 is 68 days after 31 December, 31 of them
  // in January and 28 in February, which leaves 9 March 2026. Month 0 is the December before, day
  // 0 the last day of the month before. Single-digit fields, slashes and full-width digits leave
  // the text as it was.
  const Case cases[] = {
      {"2025-03-05", "05.03.2025"},
      {"2025-03-05T23:30:00-05:00", "05.03.2025"},  // no zone conversion
      {"2025-02-30", "02.03.2025"},
      {"2024-02-30", "01.03.2024"},
      {"2025-13-05", "05.01.2026"},
      {"2025-00-05", "05.12.2024"},
      {"2025-01-00", "31.12.2024"},
      {"2025-12-99", "09.03.2026"},
      {"2025-3-5", "2025-3-5"},
      {"2025/03/05", "2025/03/05"},
      {"２０２５-03-05", "２０２５-03-05"},
      {"", ""},
  };
  StyleGuard style(DateStyle::dotted);
  for (const Case& c : cases)
    EXPECT_EQ(formatIsoDay(c.text), c.expected) << c.text;
}

TEST(IsoTimestamp, OffsetsBothWays) {
  // The 999 milliseconds show that seconds are cut, not rounded: 41 stays 41.
  const auto fields = local_days(ymd(2025, 3, 5)) + hours(9) + minutes(7) + seconds(41) + milliseconds(999);
  EXPECT_EQ(isoTimestamp(DateTime::local(fields, hours(1))), "2025-03-05T09:07:41+01:00");
  EXPECT_EQ(isoTimestamp(DateTime::local(fields, hours(5) + minutes(30))), "2025-03-05T09:07:41+05:30");
  EXPECT_EQ(isoTimestamp(DateTime::local(fields, -(hours(3) + minutes(30)))), "2025-03-05T09:07:41-03:30");
  // The sign comes from the whole offset before its seconds are cut, so 59 seconds west still
  // shows a minus before 00:00, and 52:30 west shows as -00:52.
  EXPECT_EQ(isoTimestamp(DateTime::local(fields, -seconds(59))), "2025-03-05T09:07:41-00:00");
  EXPECT_EQ(isoTimestamp(DateTime::local(fields, seconds(59))), "2025-03-05T09:07:41+00:00");
  EXPECT_EQ(isoTimestamp(DateTime::local(fields, -(minutes(52) + seconds(30)))), "2025-03-05T09:07:41-00:52");
  EXPECT_EQ(isoTimestamp(DateTime::local(fields, seconds(0))), "2025-03-05T09:07:41+00:00");
  EXPECT_EQ(isoTimestamp(DateTime::local(local_days(ymd(987, 1, 2)), seconds(0))),
            "0987-01-02T00:00:00+00:00");
}

TEST(IsoWeekNumber, YearEnds) {
  struct Case {
    year_month_day day;
    int week;
  };
  // 3 January 2021 is a Sunday and still belongs to week 53 of 2020, while 30 December 2024 is a
  // Monday and already opens week 1 of 2025.
  const Case cases[] = {
      {ymd(2021, 1, 3), 53},   {ymd(2021, 1, 4), 1},  {ymd(2024, 12, 30), 1}, {ymd(2024, 12, 29), 52},
      {ymd(2020, 12, 31), 53}, {ymd(2026, 1, 1), 1},  {ymd(2027, 1, 3), 53},  {ymd(2025, 3, 5), 10},
      {ymd(2015, 12, 31), 53}, {ymd(2016, 1, 1), 53}, {ymd(2008, 12, 29), 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isoWeekNumber(c.day), c.week)
        << int(c.day.year()) << "-" << unsigned(c.day.month()) << "-" << unsigned(c.day.day());
}

// The Gregorian calendar repeats after 400 years, which are 146097 days or exactly 20871 weeks, so
// this range meets every way a year can start and end.
TEST(IsoWeekNumber, AgreesWithTheCalendarForEveryDayOfFourHundredYears) {
  // Independent oracle: week 1 is the week with the year's first Thursday, so
  // the week of a day is the count of Mondays from week 1's Monday.
  for (sys_days day = sys_days(ymd(2000, 1, 1)); day < sys_days(ymd(2400, 1, 1)); day += days(1)) {
    // A week belongs to the year of its Thursday: for Monday, 30 December 2024, that is 2 January
    // 2025, so the year is 2025.
    const sys_days thursday = day + days(4 - int(weekday(day).iso_encoding()));
    const year isoYear = year_month_day(thursday).year();
    // 4 January lies in week 1 of every year. In 2025 it is a Saturday (6), so week 1 starts five
    // days earlier, on 30 December 2024.
    const sys_days jan4 = sys_days(isoYear / January / 4);
    const sys_days weekOneMonday = jan4 - days(int(weekday(jan4).iso_encoding()) - 1);
    const int expected = int((day - weekOneMonday).count() / 7) + 1;
    ASSERT_EQ(isoWeekNumber(year_month_day(day)), expected);
  }
}

TEST(DateStyleNames, ReadForgivingly) {
  for (DateStyle style :
       {DateStyle::automatic, DateStyle::dotted, DateStyle::text, DateStyle::us, DateStyle::iso}) {
    EXPECT_EQ(dateStyleFromName(dateStyleName(style)), style);
  }
  EXPECT_EQ(dateStyleFromName(std::nullopt), DateStyle::automatic);
  EXPECT_EQ(dateStyleFromName("ISO"), DateStyle::automatic);
}

TEST(QuickInserts, TextsForEveryKind) {
  const DateTime wednesday =
      DateTime::local(local_days(ymd(2025, 3, 5)) + hours(9) + minutes(7) + seconds(41), hours(1));
  struct Case {
    QuickInsert kind;
    AppLanguage language;
    DateTime now;
    const char* expected;
  };
  // The rows on other days test the carry: into a new year, onto 29 February in leap year 2024 and
  // onto 28 February in 2025.
  const Case cases[] = {
      {QuickInsert::date, AppLanguage::de, wednesday, "05.03.2025"},
      {QuickInsert::date, AppLanguage::en, wednesday, "Mar 5, 2025"},
      {QuickInsert::time, AppLanguage::de, wednesday, "09:07"},
      {QuickInsert::dateTime, AppLanguage::de, wednesday, "05.03.2025 09:07"},
      {QuickInsert::weekday, AppLanguage::de, wednesday, "Mittwoch, 05.03.2025"},
      {QuickInsert::weekday, AppLanguage::en, wednesday, "Wednesday, Mar 5, 2025"},
      {QuickInsert::tomorrow, AppLanguage::de, DateTime::utcAt(ymd(2025, 12, 31)), "01.01.2026"},
      {QuickInsert::yesterday, AppLanguage::de, DateTime::utcAt(ymd(2024, 3, 1)), "29.02.2024"},
      {QuickInsert::yesterday, AppLanguage::de, DateTime::utcAt(ymd(2025, 3, 1)), "28.02.2025"},
      {QuickInsert::week, AppLanguage::de, DateTime::utcAt(ymd(2021, 1, 3)), "KW 53"},
      {QuickInsert::week, AppLanguage::de, DateTime::utcAt(ymd(2024, 12, 30)), "KW 1"},
      {QuickInsert::week, AppLanguage::en, DateTime::utcAt(ymd(2024, 12, 30)), "Week 1"},
      {QuickInsert::week, AppLanguage::de, wednesday, "KW 10"},
      {QuickInsert::timestamp, AppLanguage::de, wednesday, "2025-03-05T09:07:41+01:00"},
      {QuickInsert::documentTitle, AppLanguage::de, wednesday, "Plan Q3"},
  };
  for (const Case& c : cases) {
    LanguageGuard language(c.language);
    EXPECT_EQ(quickInsertText(c.kind, c.now, "Plan Q3"), c.expected) << quickInsertCommand(c.kind);
  }
  EXPECT_EQ(quickInsertText(QuickInsert::documentTitle, wednesday, ""), "");
}

TEST(QuickInserts, CommandsLabelsAndWords) {
  ASSERT_EQ(allQuickInserts().size(), 9u);
  EXPECT_EQ(quickInsertCommand(QuickInsert::dateTime), "insert.dateTime");
  EXPECT_EQ(quickInsertLabel(QuickInsert::week), "Kalenderwoche");
  // This entry fills three of its five places, so the list also proves that the empty ones are
  // left out.
  const auto words = quickInsertSearchWords(QuickInsert::documentTitle);
  EXPECT_EQ(std::vector<std::string_view>(words.begin(), words.end()),
            (std::vector<std::string_view>{"titel", "title", "name"}));
  // English matters for the tr call at the end; englishFor searches the table whatever the
  // language is.
  LanguageGuard english(AppLanguage::en);
  for (QuickInsert kind : allQuickInserts()) {
    // The table is keyed by the German text, so a label changed without its table row fails here.
    EXPECT_TRUE(l10n::englishFor(quickInsertLabel(kind))) << quickInsertLabel(kind);
  }
  EXPECT_EQ(l10n::tr(quickInsertLabel(QuickInsert::date)), "Today's date");
}

}  // namespace
}  // namespace qavro::i18n

namespace qavro::i18n {
namespace {

using namespace std::chrono;

TEST(QuickInserts, NowFromAnInjectedClockAndZone) {
  // 07:00:05 UTC on 1 July is 09:00:05 in Berlin summer time, and 03:30:05 at three and a half
  // hours behind UTC.
  const vardle::worker::ManualClock clock(sys_days(year(2025) / July / 1) + hours(7) + seconds(5));
  const DateTime now = localNow(clock, ianaZone("Europe/Berlin"));
  EXPECT_EQ(quickInsertText(QuickInsert::timestamp, now, ""), "2025-07-01T09:00:05+02:00");
  EXPECT_EQ(
      quickInsertText(QuickInsert::timestamp, localNow(clock, FixedOffsetZone(-hours(3) - minutes(30))), ""),
      "2025-07-01T03:30:05-03:30");
  EXPECT_EQ(now.instant(), clock.wallNow());
}

}  // namespace
}  // namespace qavro::i18n
