/*
 * Checks how birthdays are parsed from typed text, written back for editing, and turned into
 * labels that count the days and the coming age. What birthdayInput writes must be readable by
 * parseBirthday in either language. The current year or day is passed in by the tests, so the
 * results do not depend on when they run. The wording follows the shared interface language:
 * English parts hold a LanguageGuard, the others rely on German.
 */
#include "desktop_i18n/person_fields.h"

#include <gtest/gtest.h>

#include "desktop_i18n/local_clock.h"
#include "language_guard.h"

namespace qavro::i18n {
namespace {

using namespace std::chrono;
using l10n::AppLanguage;
using l10n::testing::LanguageGuard;

constexpr year_month_day calendarDay(int y, unsigned m, unsigned d) { return year(y) / month(m) / day(d); }

TEST(ParseBirthday, FormsWithTheCurrentYear2025) {
  struct Case {
    const char* text;
    std::optional<Birthday> expected;
  };
  // The fields are day, month and year, in that order; an empty year means it is not known.
  const Birthday may17{17, 5, std::nullopt};
  const Birthday may17of1990{17, 5, 1990};
  // A two-digit year belongs to this century up to the current year and to the last one above it:
  // 25 gives 2025, 26 gives 1926. Dots put the day first and slashes the month, so 17/5 fails for
  // month 17. In 17.123 the dot before the year is missing; month 12 would leave a one-digit year,
  // so it is read as month 1 and year 23. Without a year, 29 February is accepted.
  const Case cases[] = {
      {"17.05.", may17},
      {"17.5", may17},
      {"17. 5.", may17},
      {"  17.05. \t", may17},
      {"\u00A017.05.\u3000", may17},  // Unicode spaces around the text
      {"17.\u00A05.", may17},
      {"17.05.1990", may17of1990},
      {"17. 5. 1990", may17of1990},
      {"1990-05-17", may17of1990},
      {"1990-5-7", Birthday{7, 5, 1990}},
      {"17.05.90", may17of1990},
      {"17.05.25", Birthday{17, 5, 2025}},
      {"17.05.26", Birthday{17, 5, 1926}},
      {"17.05.00", Birthday{17, 5, 2000}},
      {"5/17", may17},
      {"5/17/1990", may17of1990},
      {"5/17/90", may17of1990},
      {"17.123", Birthday{17, 1, 2023}},
      {"29.02.", Birthday{29, 2, std::nullopt}},
      {"29.02.2024", Birthday{29, 2, 2024}},
      {"29.02.2023", std::nullopt},
      {"17/5", std::nullopt},
      {"31.04.", std::nullopt},
      {"0.5.", std::nullopt},
      {"17.05.1799", std::nullopt},
      {"17.05.199", std::nullopt},
      {"17..05.", std::nullopt},
      {"17.05.1990.", std::nullopt},
      {"5/17/", std::nullopt},
      {"1990-05-17T00:00", std::nullopt},
      {"１７.05.", std::nullopt},  // digits must be ASCII
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"Mai", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parseBirthday(c.text, year(2025)), c.expected) << c.text;
}

TEST(BirthdayInput, RoundTripsThroughParsingInBothLanguages) {
  for (AppLanguage language : {AppLanguage::de, AppLanguage::en}) {
    // Ends with each pass of the loop, so German is back before the next language is set.
    LanguageGuard guard(language);
    // Includes the first and last year allowed, and 29 February with and without a year.
    for (const Birthday& birthday :
         {Birthday{5, 3, std::nullopt}, Birthday{5, 3, 1980}, Birthday{29, 2, std::nullopt},
          Birthday{29, 2, 2000}, Birthday{31, 12, 1800}, Birthday{1, 1, 9999}}) {
      const std::string text = birthdayInput(birthday);
      EXPECT_EQ(parseBirthday(text, year(2025)), birthday) << text;
    }
  }
  LanguageGuard english(AppLanguage::en);
  EXPECT_EQ(birthdayInput({5, 3, 1980}), "3/5/1980");
  EXPECT_EQ(birthdayInput({5, 3, std::nullopt}), "3/5");
}

TEST(BirthdayLabels, BothLanguages) {
  // The editable form pads day and month to two digits in German, while the label does not and
  // spells out the month.
  EXPECT_EQ(birthdayInput({5, 3, std::nullopt}), "05.03.");
  EXPECT_EQ(birthdayInput({5, 3, 1980}), "05.03.1980");
  EXPECT_EQ(birthdayLabel({5, 3, std::nullopt}), "5. März");
  EXPECT_EQ(birthdayLabel({5, 3, 1980}), "5. März 1980");
  LanguageGuard english(AppLanguage::en);
  EXPECT_EQ(birthdayLabel({5, 3, std::nullopt}), "March 5");
  EXPECT_EQ(birthdayLabel({5, 3, 1980}), "March 5, 1980");
}

TEST(NextBirthdayLabel, TodayTomorrowAndLater) {
  const DateTime morning = DateTime::local(local_days(calendarDay(2025, 3, 20)) + hours(8), hours(1));
  struct Case {
    Birthday birthday;
    AppLanguage language;
    const char* expected;
  };
  // Days are counted on the calendar, not in hours: from 20 March to 5 April is 11 + 5 = 16,
  // although the clock change makes the span an hour short of 16 full days. The age is the one
  // reached on the coming birthday, so someone born on 19 March 2000 turns 26 after 364 days, in
  // 2026.
  const Case cases[] = {
      {{20, 3, std::nullopt}, AppLanguage::de, "heute"},
      {{20, 3, 1995}, AppLanguage::de, "heute, wird 30"},
      {{21, 3, std::nullopt}, AppLanguage::de, "morgen"},
      {{22, 3, std::nullopt}, AppLanguage::de, "in 2 Tagen"},
      {{5, 4, std::nullopt}, AppLanguage::de, "in 16 Tagen"},  // across the change to summer time
      {{1, 4, 1980}, AppLanguage::de, "in 12 Tagen, wird 45"},
      {{19, 3, 2000}, AppLanguage::de, "in 364 Tagen, wird 26"},
      {{20, 3, 1995}, AppLanguage::en, "today, turns 30"},
      {{21, 3, std::nullopt}, AppLanguage::en, "tomorrow"},
      {{1, 4, 1980}, AppLanguage::en, "in 12 days, turns 45"},
      {{1, 4, 1800}, AppLanguage::de, "in 12 Tagen, wird 225"},
      {{1, 4, 9999}, AppLanguage::de, "in 12 Tagen"},  // born in a year still ahead: no age
      {{20, 3, 2025}, AppLanguage::en, "today"},       // the day of birth itself
  };
  for (const Case& c : cases) {
    LanguageGuard language(c.language);
    EXPECT_EQ(nextBirthdayLabel(c.birthday, morning), c.expected);
  }
}

TEST(NextBirthdayLabel, CountsCalendarDaysOfTheLocalDay) {
  // 23:30 UTC on 19 March is already 20 March in Berlin: the local day counts.
  const auto berlin = ianaZone("Europe/Berlin");
  // Berlin is one hour ahead here, so the local time is 00:30 on 20 March; counting from the UTC
  // day would give "morgen".
  const DateTime now = berlin.toLocal(sys_days(calendarDay(2025, 3, 19)) + hours(23) + minutes(30));
  EXPECT_EQ(nextBirthdayLabel({20, 3, std::nullopt}, now), "heute");
}

TEST(NextBirthday, TwentyNinthOfFebruary) {
  const Birthday leapDay{29, 2, std::nullopt};
  // In a year without 29 February the birthday falls on the 28th, as in 2026; in 2024 it keeps its
  // own day.
  EXPECT_EQ(nextBirthday(leapDay, calendarDay(2025, 3, 1)), calendarDay(2026, 2, 28));
  EXPECT_EQ(nextBirthday(leapDay, calendarDay(2023, 3, 1)), calendarDay(2024, 2, 29));
  // A birthday that falls on the given day counts as the next one, not the one a year later.
  EXPECT_EQ(nextBirthday(leapDay, calendarDay(2025, 2, 28)), calendarDay(2025, 2, 28));
  EXPECT_EQ(nextBirthday({31, 12, std::nullopt}, calendarDay(2025, 12, 31)), calendarDay(2025, 12, 31));
  EXPECT_EQ(nextBirthday({1, 1, std::nullopt}, calendarDay(2025, 12, 31)), calendarDay(2026, 1, 1));
  // The age goes up on that substitute day as well: 2026 - 2000 = 26.
  EXPECT_EQ(ageOn({29, 2, 2000}, calendarDay(2026, 2, 28)), 26);
}

TEST(ValidBirthday, Bounds) {
  // With no year to contradict it, 29 February is valid; with one, the leap year rule decides, and
  // 1900 was no leap year while 2000 was.
  EXPECT_TRUE(validBirthday({29, 2, std::nullopt}));
  EXPECT_TRUE(validBirthday({29, 2, 2000}));
  EXPECT_FALSE(validBirthday({29, 2, 1900}));
  EXPECT_FALSE(validBirthday({1, 13, std::nullopt}));
  EXPECT_FALSE(validBirthday({1, 0, std::nullopt}));
  EXPECT_FALSE(validBirthday({32, 1, std::nullopt}));
  // Years run from 1800 to 9999; these two lie just outside.
  EXPECT_FALSE(validBirthday({1, 1, 1799}));
  EXPECT_FALSE(validBirthday({1, 1, 10000}));
}

}  // namespace
}  // namespace qavro::i18n
