/*
 * Checks how a date and a clock time are read out of a German or English line and what is left
 * over as the title. Fixed phrases go through captureOutcome, which turns a reading, no reading
 * and a FormatError into one string that a table row can hold. Random phrases are compared with
 * dates worked out by plain calendar arithmetic instead. Each call passes its own "today", so no
 * result depends on the day the tests run.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "desktop_tasks/capture_date.h"
#include "vardle_domain/errors.h"

namespace qavro::tasks::capture_date {
namespace {

using namespace std::chrono;

// The week around this day runs from Monday 3 March to Sunday 9 March 2025, which the weekday rows
// build on.
constexpr year_month_day kCaptureWednesday = 2025y / March / 5;

// Writes the local reading without any time zone. For 14:00 the minutes since midnight are 840,
// which split into 14 and 0.
std::string captureReading(const CaptureDate& found) {
  const auto reading = found.when.reading();
  // floor, unlike a truncating cast, goes down to the start of the day before 1970 too, so the
  // minutes below are never negative.
  const year_month_day day(floor<days>(reading));
  const auto minutes = duration_cast<std::chrono::minutes>(reading - floor<days>(reading)).count();
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()),
                static_cast<long long>(minutes / 60), static_cast<long long>(minutes % 60));
  return text;
}

// What a parse gives, as one line: "title|YYYY-MM-DD HH:MM|time" (or "|day"),
// "null", or "error:<message>".
std::string captureOutcome(std::string_view text, bool monthFirst, year_month_day today) {
  // Only FormatError becomes text. Any other exception leaves the function and fails the test.
  try {
    const std::optional<CaptureDate> found = parseCaptureDate(text, monthFirst, today);
    if (!found) return "null";
    return found->title + "|" + captureReading(*found) + (found->hasTime ? "|time" : "|day");
  } catch (const vardle::FormatError& failure) {
    return std::string("error:") + failure.what();
  }
}

struct CaptureCase {
  // A std::string, so a row can carry a NUL byte. Such a row gives its length itself: "Termin",
  // the NUL and "morgen" make 6 + 1 + 6 = 13 bytes.
  std::string text;
  bool monthFirst;
  year_month_day today;
  std::string expected;
};

// A date without a year is the next one from today on: on 5 March 2025 "3.5." is in 2025, but
// "3.3." has passed and moves to 2026. "29.2." moves on to the next leap year, 2028. With the year
// written nothing moves: "1.1.2020" stays in the past and "29.2.2025" is an error.
TEST(CaptureDateParse, TableOfGermanAndEnglishPhrases) {
  // On this Wednesday "diesen Montag" is Monday of the running week, 3 March, although it has
  // passed, while "Monday" with "next week" is 10 March. A weekday beside a date has to agree with
  // it: "Freitag, 7.3." is fine, "Donnerstag, 7.3." is a date error.
  const year_month_day wed = kCaptureWednesday;
  // A Friday, for phrases that name today's own weekday: plain "Freitag" is today, "nächsten
  // Freitag" is a week later, 14 March.
  const year_month_day fri = 2025y / March / 7;
  // monthFirst matters only where both numbers could be a month: "3/5" is 3 May or 5 March, "5/13"
  // is 13 May either way. A part of the day shifts the hour where it fits: "um 9 abends" is 21:00,
  // "nachts um 10" is 22:00, "nachts um 2" stays 02:00. Two different dates or times are
  // ambiguous, but "Freitag Freitag" is one date. "14.30" is a time only with "Uhr"; alone it is
  // read as a date and fails on month 30. In "Release 1.2.3" the date is "2.3", so "1." stays in
  // the title.
  const std::vector<CaptureCase> cases = {
      {"Angebot prüfen morgen um 14 Uhr", false, wed, "Angebot prüfen|2025-03-06 14:00|time"},
      {"Zahnarzt am 3.5.", false, wed, "Zahnarzt|2025-05-03 00:00|day"},
      {"Zahnarzt am 3.3.", false, wed, "Zahnarzt|2026-03-03 00:00|day"},
      {"Zahnarzt für morgen", false, wed, "Zahnarzt|2025-03-06 00:00|day"},
      {"Review 2025-03-04T09:30", false, wed, "Review|2025-03-04 09:30|time"},
      {"Review am 2025-03-04T09:30", false, wed, "Review|2025-03-04 09:30|time"},
      {"Call 3/5", false, wed, "Call|2025-05-03 00:00|day"},
      {"Call 3/5", true, wed, "Call|2025-03-05 00:00|day"},
      {"Call 5/13", false, wed, "Call|2025-05-13 00:00|day"},
      {"Call 5/13", true, wed, "Call|2025-05-13 00:00|day"},
      {"Call 13/5", false, wed, "Call|2025-05-13 00:00|day"},
      {"Call 13/5", true, wed, "Call|2025-05-13 00:00|day"},
      {"Call 3/5/26", true, wed, "Call|2026-03-05 00:00|day"},
      {"Xmas 12/25", false, wed, "Xmas|2025-12-25 00:00|day"},
      {"29.2.", false, wed, "|2028-02-29 00:00|day"},
      {"29.2.", false, 2024y / February / 10, "|2024-02-29 00:00|day"},
      {"29.2.", false, 2024y / March / 1, "|2028-02-29 00:00|day"},
      {"Geburtstag 29.2.2025", false, wed, "error:date"},
      {"Termin in 2 Wochen abends", false, wed, "Termin|2025-03-19 18:00|time"},
      {"Essen Freitag, 7.3.", false, wed, "Essen|2025-03-07 00:00|day"},
      {"Essen Donnerstag, 7.3.", false, wed, "error:date"},
      {"nächsten Freitag, 7.3.", false, wed, "|2025-03-07 00:00|day"},
      {"nächsten Freitag, 14.3.", false, wed, "error:ambiguous"},
      {"diesen Montag", false, wed, "|2025-03-03 00:00|day"},
      {"this Sunday", false, wed, "|2025-03-09 00:00|day"},
      {"nächsten Freitag", false, fri, "|2025-03-14 00:00|day"},
      {"Freitag", false, fri, "|2025-03-07 00:00|day"},
      {"kommenden Mittwoch", false, wed, "|2025-03-12 00:00|day"},
      {"Plan next week on Monday", false, wed, "Plan|2025-03-10 00:00|day"},
      {"Montag nächste Woche Review", false, wed, "Review|2025-03-10 00:00|day"},
      {"Call with Anna next Friday 3pm", false, wed, "Call with Anna|2025-03-07 15:00|time"},
      {"call FRIDAY 3PM", false, wed, "call|2025-03-07 15:00|time"},
      {"Einkaufen", false, wed, "null"},
      {"Kaufe 3 Äpfel", false, wed, "null"},
      {"morgen", false, wed, "|2025-03-06 00:00|day"},
      {"Call gestern", false, wed, "Call|2025-03-04 00:00|day"},
      {"übermorgen", false, wed, "|2025-03-07 00:00|day"},
      {"uebermorgen", false, wed, "|2025-03-07 00:00|day"},
      {"the day after tomorrow", false, wed, "|2025-03-07 00:00|day"},
      {"Sprint in 2 weeks", false, wed, "Sprint|2025-03-19 00:00|day"},
      {"Workshop in 3 Tagen um 10:15", false, wed, "Workshop|2025-03-08 10:15|time"},
      {"Meeting um 9", false, wed, "Meeting|2025-03-05 09:00|time"},
      {"Meeting um 9 abends", false, wed, "Meeting|2025-03-05 21:00|time"},
      {"Meeting 9:30 pm", false, wed, "Meeting|2025-03-05 21:30|time"},
      {"Meeting 14.30 Uhr", false, wed, "Meeting|2025-03-05 14:30|time"},
      {"Um 9h15 Standup", false, wed, "Standup|2025-03-05 09:15|time"},
      {"Termin at 3 p.m.", false, wed, "Termin|2025-03-05 15:00|time"},
      {"Lunch 12pm", false, wed, "Lunch|2025-03-05 12:00|time"},
      {"Nachtzug 12am", false, wed, "Nachtzug|2025-03-05 00:00|time"},
      {"Essen mittags um 1", false, wed, "Essen|2025-03-05 13:00|time"},
      {"Sport nachts um 2", false, wed, "Sport|2025-03-05 02:00|time"},
      {"Sport nachts um 10", false, wed, "Sport|2025-03-05 22:00|time"},
      {"Joggen am Morgen", false, wed, "Joggen|2025-03-05 09:00|time"},
      {"morgen früh", false, wed, "|2025-03-06 09:00|time"},
      {"Mitternacht", false, wed, "|2025-03-05 00:00|time"},
      {"Meeting am 12.5. mit Anna", false, wed, "Meeting  mit Anna|2025-05-12 00:00|day"},
      {"Treffen 3. Mai 2026", false, wed, "Treffen|2026-05-03 00:00|day"},
      {"May 3rd, 2026 launch", true, wed, "launch|2026-05-03 00:00|day"},
      {"Launch on May 3rd", true, wed, "Launch|2025-05-03 00:00|day"},
      {"Party 1.1.26", false, wed, "Party|2026-01-01 00:00|day"},
      {"Party 1.1.2020", false, wed, "Party|2020-01-01 00:00|day"},
      {"Frist 15.3.2025, 10:00", false, wed, "Frist|2025-03-15 10:00|time"},
      {"Treffen 9999-12-31", false, wed, "Treffen|9999-12-31 00:00|day"},
      {"Deadline 31.12.", false, 2025y / December / 31, "Deadline|2025-12-31 00:00|day"},
      {"Deadline 1.1.", false, 2025y / December / 31, "Deadline|2026-01-01 00:00|day"},
      {"Termin Freitag Freitag", false, wed, "Termin|2025-03-07 00:00|day"},
      {"Release 1.2.3", false, wed, "Release 1.|2026-03-02 00:00|day"},
      {"Montag oder Dienstag", false, wed, "error:ambiguous"},
      {"3.5. und 4.5.", false, wed, "error:ambiguous"},
      {"Meeting 14:00 und 16:00", false, wed, "error:ambiguous"},
      {"um 14 und um 15", false, wed, "error:ambiguous"},
      {"Abends und morgens", false, wed, "error:ambiguous"},
      {"heute 3.5.", false, wed, "error:ambiguous"},
      {"25:00", false, wed, "error:time"},
      {"Call 13pm", false, wed, "error:time"},
      {"0am", false, wed, "error:time"},
      {"9:75", false, wed, "error:time"},
      {"31.4.", false, wed, "error:date"},
      {"14.30", false, wed, "error:date"},
      {"31.02.", false, wed, "error:date"},
      {"Bericht 2025-02-30", false, wed, "error:date"},
      {"Abgabe 0.5.", false, wed, "error:date"},
      {"Version 2.0 planen", false, wed, "error:date"},
      // Arabic-Indic digits are no digits here, yet they bound a word.
      {"Termin \u0663.\u0665.", false, wed, "null"},
      {"Termin 3.5.\u0663", false, wed, "Termin .\u0663|2025-05-03 00:00|day"},
      {"\u200FTermin morgen", false, wed, "\u200FTermin|2025-03-06 00:00|day"},
      // A ligature folds to two letters: "nächﬆen" is "nächsten".
      {"Termin n\u00E4ch\uFB06en Montag", false, wed, "Termin|2025-03-10 00:00|day"},
      {"\u017Fonntag MITTAG", false, wed, "|2025-03-09 12:00|time"},
      {"Termin\tmorgen\u00A0um\u00A09", false, wed, "Termin|2025-03-06 09:00|time"},
      {std::string("Termin\0morgen", 13), false, wed, std::string("Termin\0|2025-03-06 00:00|day", 28)},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide those after it.
  for (const CaptureCase& row : cases)
    EXPECT_EQ(captureOutcome(row.text, row.monthFirst, row.today), row.expected)
        << row.text << " (monthFirst " << row.monthFirst << ")";
}

TEST(CaptureDateParse, IllFormedAndLongTextsGiveAnAnswer) {
  // A lone surrogate (in its byte form) stays in the title as it came.
  EXPECT_EQ(captureOutcome("Termin \xED\xA0\x80 morgen", false, kCaptureWednesday),
            "Termin \xED\xA0\x80|2025-03-06 00:00|day");
  // A long word with no date in it is still searched to its end and gives no reading.
  EXPECT_EQ(captureOutcome(std::string(1000, 'a'), false, kCaptureWednesday), "null");
  // Far beyond what a capture takes: a match that runs out of time is a
  // failure, never a window that hangs.
  const std::string huge = captureOutcome(std::string(100000, 'a'), false, kCaptureWednesday);
  // Which of the two comes depends on whether the search ends within its time limit, so both are
  // accepted.
  EXPECT_TRUE(huge == "null" || huge == "error:date") << huge;
  // Two different dates in turn, 12,000 characters in all. Only the "error:" prefix is checked, so
  // it does not matter which message ends the parse.
  std::string dates;
  for (int i = 0; i < 3000; ++i)
    dates += i % 2 ? "1.1 " : "2.2 ";
  EXPECT_EQ(captureOutcome(dates, false, kCaptureWednesday).substr(0, 6), "error:");
  // The counterpart with 200 equal dates: repetition alone is not ambiguous. 1 January has passed
  // by 5 March 2025, hence 2026, and nothing is left for the title.
  std::string sameDate;
  for (int i = 0; i < 200; ++i)
    sameDate += "1.1 ";
  EXPECT_EQ(captureOutcome(sameDate, false, kCaptureWednesday), "|2026-01-01 00:00|day")
      << "one date, many times";
}

TEST(CaptureDateParse, PatternsAreCompiledOncePerProcess) {
  (void)parseCaptureDate("morgen", false, kCaptureWednesday);
  (void)parseCaptureDate("übermorgen um 9", true, kCaptureWednesday);
  // The two calls above differ in monthFirst and still share one build. They also make the count 1
  // when this test runs alone.
  EXPECT_EQ(patternBuilds(), 1u);
}

// Random phrases from the grammar (title words, one date expression, one
// clock expression, in random order) against dates computed here with plain
// calendar arithmetic.
TEST(CaptureDateParse, GeneratedPhrasesAgreeWithAPlainCalendar) {
  // A fixed seed gives the same phrases on each run, so a failing round can be repeated.
  std::mt19937 random(20250305);
  const std::vector<std::string> titles = {"Bericht schreiben", "Anna anrufen", "Report", "Steuer", "Plan B"};
  // Monday comes first in both lists, so an ISO weekday from 1 to 7 finds its name at its number
  // minus one.
  const std::vector<std::string> weekdaysDe = {"Montag",  "Dienstag", "Mittwoch", "Donnerstag",
                                               "Freitag", "Samstag",  "Sonntag"};
  const std::vector<std::string> weekdaysEn = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                               "Friday", "Saturday", "Sunday"};
  for (int round = 0; round < 400; ++round) {
    // Today lies between 1 January 2024 and 14 April 2027, so the rounds can cross year ends and
    // the leap day of 2024.
    const sys_days todayDays = sys_days(2024y / January / 1) + days(random() % 1200);
    const year_month_day today(todayDays);
    const unsigned todayIso = weekday(todayDays).iso_encoding();
    std::string dateWords;
    // Stays today when the phrase has no date: a clock time alone means today.
    sys_days expectedDay = todayDays;
    bool withDate = true;
    // Five of the six values build a date. The sixth falls to default and leaves the date out.
    switch (random() % 6) {
      case 0: {  // ISO date, any year
        const year_month_day day(sys_days(1990y / January / 1) + days(random() % 20000));
        char text[16];
        std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                      static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
        dateWords = text;
        expectedDay = sys_days(day);
        break;
      }
      case 1: {  // D.M.YYYY
        // The cast to int comes before the subtraction because random() is unsigned and a
        // remainder below 1500 would wrap around. The days run from 1500 before today to 1499
        // after it.
        const year_month_day day(todayDays + days(int(random() % 3000) - 1500));
        dateWords = std::to_string(static_cast<unsigned>(day.day())) + "." +
                    std::to_string(static_cast<unsigned>(day.month())) + "." +
                    std::to_string(static_cast<int>(day.year()));
        expectedDay = sys_days(day);
        break;
      }
      case 2: {  // D.M. without a year: this year's, or next year's once past
        const unsigned month = 1 + random() % 12;
        // Stops at 28, a day that each month has in each year, so moving to the next year cannot
        // give a missing date.
        const unsigned dayOfMonth = 1 + random() % 28;
        year_month_day day = today.year() / month / dayOfMonth;
        // Strictly before today: on 5 March "5.3." is still this year and "4.3." is next year's.
        if (sys_days(day) < todayDays) day = (today.year() + years(1)) / month / dayOfMonth;
        dateWords = std::to_string(dayOfMonth) + "." + std::to_string(month) + ".";
        expectedDay = sys_days(day);
        break;
      }
      case 3: {  // relative days
        const int n = int(random() % 40);
        const int form = int(random() % 4);
        const std::vector<std::string> words = {"heute", "morgen", "übermorgen",
                                                "in " + std::to_string(n) + " Tagen"};
        // In step with `words`: the same index picks the phrase and its distance in days. n can be
        // 0, so "in 0 Tagen" is today.
        const std::vector<int> offsets = {0, 1, 2, n};
        dateWords = words[form];
        expectedDay = todayDays + days(offsets[form]);
        break;
      }
      case 4: {  // weekday, plain or "nächsten" / "next"
        const unsigned target = 1 + random() % 7;
        const bool next = random() % 2;
        const bool english = random() % 2;
        const std::string name = (english ? weekdaysEn : weekdaysDe)[target - 1];
        dateWords = next ? (english ? "next " : "nächsten ") + name : name;
        // From Wednesday (3) to Friday (5) is 2 days. To Monday (1) it is -2, which becomes 5 with
        // the week added.
        int distance = int(target) - int(todayIso);
        if (distance < 0) distance += 7;
        // "next" makes a difference only on the weekday itself: a plain name is today, with "next"
        // it is seven days on.
        if (distance == 0 && next) distance = 7;
        expectedDay = todayDays + days(distance);
        break;
      }
      default:
        withDate = false;
    }
    std::string clockWords;
    int hour = 0;
    int minute = 0;
    // Form 0 writes no clock time. The expected time is then midnight and hasTime has to be false.
    const int clockForm = int(random() % 4);
    if (clockForm == 1) {
      hour = int(random() % 24);
      clockWords = "um " + std::to_string(hour) + " Uhr";
    } else if (clockForm == 2) {
      hour = int(random() % 24);
      minute = int(random() % 60);
      char text[8];
      std::snprintf(text, sizeof text, "%d:%02d", hour, minute);
      clockWords = text;
    } else if (clockForm == 3) {
      const int twelve = 1 + int(random() % 12);
      const bool pm = random() % 2;
      // The remainder turns 12 into 0, so 12am is 0 and 12pm is 12, while 3pm is 15.
      hour = twelve % 12 + (pm ? 12 : 0);
      clockWords = std::to_string(twelve) + (pm ? "pm" : "am");
    }
    // A bare title has no reading, but the checks below demand one.
    if (!withDate && clockWords.empty()) continue;
    const std::string title = titles[random() % titles.size()];
    std::vector<std::string> parts = {title};
    if (!dateWords.empty()) parts.push_back(dateWords);
    if (!clockWords.empty()) parts.push_back(clockWords);
    // Shuffles only the parts after the title. The rotation below may then move the title to the
    // end, so it is never between date and clock.
    std::shuffle(parts.begin() + 1, parts.end(), random);
    if (random() % 2) std::rotate(parts.begin(), parts.begin() + 1, parts.end());
    std::string text;
    for (const std::string& part : parts)
      text += (text.empty() ? "" : " ") + part;
    // The title comes back as it was typed, so it has to be upper-cased together with the text.
    std::string expectedTitle = title;
    if (random() % 3 == 0) {  // any case reads the same (ASCII letters upper-cased here)
      for (std::string* each : {&text, &expectedTitle})
        for (char& c : *each)
          c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }

    const std::optional<CaptureDate> found = parseCaptureDate(text, false, today);
    ASSERT_TRUE(found.has_value()) << text;
    EXPECT_EQ(found->title, expectedTitle) << text;
    // A "ß" (whose case folding is two letters) makes every pass search the
    // whole line instead of where its words begin: the same reading.
    const std::optional<CaptureDate> everywhere = parseCaptureDate(text + " ß", false, today);
    ASSERT_TRUE(everywhere.has_value()) << text;
    // Only date and time are compared, since the added "ß" becomes part of the title.
    EXPECT_EQ(everywhere->when, found->when) << text;
    EXPECT_EQ(everywhere->hasTime, found->hasTime) << text;
    EXPECT_EQ(found->hasTime, !clockWords.empty()) << text;
    // Takes the day count over into local time without a zone, the kind of value reading() gives.
    const auto expected = local_days(expectedDay.time_since_epoch()) + hours(hour) + minutes(minute);
    EXPECT_EQ(found->when.reading(), expected)
        << text << " today " << static_cast<int>(today.year()) << "-" << static_cast<unsigned>(today.month())
        << "-" << static_cast<unsigned>(today.day());
  }
}

}  // namespace
}  // namespace qavro::tasks::capture_date
