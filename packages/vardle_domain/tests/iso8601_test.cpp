#include "vardle_domain/iso8601.h"

#include <gtest/gtest.h>

#include <optional>

namespace vardle::iso8601 {
namespace {

using namespace std::chrono;

constexpr year_month_day ymd(int y, unsigned m, unsigned d) { return year(y) / month(m) / day(d); }

TEST(Iso8601Write, TheStoredTimestampHasMillisecondsAndMicrosecondsWhenNotZero) {
  const struct {
    system_clock::time_point time;
    const char* text;
  } cases[] = {
      {sys_days{2024y / May / 7} + 10h + 30min + 15s + 250ms, "2024-05-07T10:30:15.250Z"},
      {sys_days{1970y / January / 1}, "1970-01-01T00:00:00.000Z"},
      {sys_days{2026y / January / 31} + 9h + 15min + 123456us, "2026-01-31T09:15:00.123456Z"},
      {sys_days{2026y / January / 31} + 9h + 15min + 123000us, "2026-01-31T09:15:00.123Z"},
      {sys_days{2026y / January / 31} + 1us, "2026-01-31T00:00:00.000001Z"},
      {sys_days{2026y / January / 31} + 999ns, "2026-01-31T00:00:00.000Z"},  // below a microsecond
      {sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms, "1969-12-31T23:59:59.500Z"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(writeUtc(c.time), c.text);
}

// What is written reads back, strictly and leniently, as the same instant
// (and the same day), around leap days and year boundaries.
TEST(Iso8601Write, WrittenInstantsAndDatesReadBackUnchanged) {
  const sys_time<microseconds> instants[] = {
      sys_days{2024y / February / 29} + 23h + 59min + 59s + 999999us,
      sys_days{2024y / March / 1},
      sys_days{2000y / February / 29} + 12h,
      sys_days{1900y / February / 28} + 23h + 59min + 59s + 999ms,
      sys_days{1900y / March / 1},
      sys_days{1999y / December / 31} + 23h + 59min + 59s + 999ms,
      sys_days{2000y / January / 1},
      sys_days{1969y / December / 31} + 23h + 59min + 59s + 1us,
      sys_days{1970y / January / 1},
      sys_days{2026y / December / 31} + 23h + 59min + 59s + 123457us,
      sys_days{0y / January / 1},
      sys_days{9999y / December / 31} + 23h + 59min + 59s + 999999us,
  };
  for (const auto& instant : instants) {
    const std::string text = writeUtc(instant);
    EXPECT_TRUE(isStrictDateTime(text)) << text;
    EXPECT_EQ(readLenientInstant(text), instant) << text;

    const year_month_day day{floor<days>(instant)};
    const std::string date = writeDate(day);
    EXPECT_EQ(date, text.substr(0, 10));
    EXPECT_TRUE(isStrictDate(date)) << date;
    const auto reading = readLenient(date);
    ASSERT_TRUE(reading) << date;
    EXPECT_EQ(year_month_day{floor<days>(reading->fields)}, day) << date;
  }
}

TEST(Iso8601Lenient, AcceptedForms) {
  const local_time<microseconds> noon = local_days(ymd(2025, 3, 5)) + hours(12);
  struct Case {
    const char* text;
    local_time<microseconds> fields;
    std::optional<seconds> offset;
  };
  const Case cases[] = {
      {"2025-03-05T12", noon, std::nullopt},
      {"2025-03-05t12:00", noon, std::nullopt},
      {"20250305 120000", noon, std::nullopt},
      {"2025-03-05T12:00:00,5Z", noon + milliseconds(500), seconds(0)},
      {"2025-03-05T12:00:00.123456789Z", noon + microseconds(123456), seconds(0)},
      {"2025-03-05T12:00 +0530", noon, hours(5) + minutes(30)},
      {"2025-03-05T12:00-03", noon, hours(-3)},
      {"2025-03-04T24:00:00", noon - hours(12), std::nullopt},
      {"2025-03-05", noon - hours(12), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto reading = readLenient(c.text);
    ASSERT_TRUE(reading) << c.text;
    EXPECT_EQ(reading->fields, c.fields) << c.text;
    EXPECT_EQ(reading->utcOffset, c.offset) << c.text;
  }
  for (const char* bad :
       {"2025-03-05T", "2025-0305", "2025-03-05T12:", "2025-03-05T12:00 ", "2025-03-05T24:01",
        "2025-03-05T12:60", "2025-03-05T12:00+24", "2025-03-05T12:00Z ", "2025-13-01", "2025",
        // hour 24 only as 24:00:00
        "2025-03-05T24", "2025-03-05T24:00", ""}) {
    EXPECT_FALSE(readLenient(bad)) << bad;
  }
}

TEST(Iso8601Lenient, AnInstantWithoutOffsetIsUtc) {
  const sys_time<microseconds> day = sys_days(ymd(2026, 1, 2));
  EXPECT_EQ(readLenientInstant("2026-01-02T03:04:05"), day + hours(3) + minutes(4) + seconds(5));
  EXPECT_EQ(readLenientInstant("2026-01-02T03:04:05+02:00"), day + hours(1) + minutes(4) + seconds(5));
  EXPECT_EQ(readLenientInstant("tomorrow"), std::nullopt);
}

// The strict forms, and the lenient reading of every text the strict one
// accepts: what the contract stores can always be shown.
TEST(Iso8601Strict, DateTimesAsTheContractStoresThem) {
  struct Case {
    const char* text;
    bool date;
    bool dateTime;
  };
  const Case cases[] = {
      {"2026-02-28", true, false},
      {"2024-02-29", true, false},
      {"2026-02-29", false, false},
      {"2026-13-01", false, false},
      {"2026-1-01", false, false},
      {"2026-01-02T03:04:05Z", false, true},
      {"2026-01-02T03:04:05.1Z", false, true},
      {"2026-01-02T03:04:05.123456789+05:30", false, true},
      {"2026-01-02T03:04:05-00:00", false, true},
      {"2026-01-02T03:04:05.Z", false, false},
      {"2026-01-02T03:04Z", false, false},
      {"2026-01-02 03:04:05Z", false, false},
      {"2026-01-02T24:00:00Z", false, false},
      {"2026-01-02T23:59:60Z", false, false},
      {"2026-01-02T03:04:05+0530", false, false},
      {"2026-01-02T03:04:05+24:00", false, false},
      {"2026-01-02T03:04:05", false, false},
      {"2026-01-02T03:04:05z", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isStrictDate(c.text), c.date) << c.text;
    EXPECT_EQ(isStrictDateTime(c.text), c.dateTime) << c.text;
    if (c.date || c.dateTime) {
      EXPECT_TRUE(readLenient(c.text)) << c.text;
    }
  }
}

}  // namespace
}  // namespace vardle::iso8601
