/*
 * Checks the ISO 8601 writers and readers, mostly by running tables of cases through a loop, and
 * feeds written texts back so that a change on one side shows against the other. The strict checks
 * only say whether a text has the stored form, the lenient reader also takes shortened,
 * unseparated and spaced forms, and a set of forms passed to it narrows it again. A lenient
 * reading keeps the fields as written, an optional offset and the digits finer than a microsecond;
 * the instant, the UTC day and the order of two readings follow from these.
 */
#include "vardle_domain/iso8601.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace vardle::iso8601 {
namespace {

using namespace std::chrono;

// Nothing is validated here: month 13 or day 45 is simply stored, which the date-field cases at
// the end need for texts that have the right shape but name no real day.
constexpr year_month_day ymd(int y, unsigned m, unsigned d) { return year(y) / month(m) / day(d); }

// The fraction has three digits, or six when the microseconds below the millisecond are not zero:
// 123000us gives ".123" and 123456us gives ".123456". Anything below a microsecond is cut off, so
// 999ns still writes ".000". The 1969 row lies half a second before the epoch and must count its
// fraction forward from 23:59:59.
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

// The fields are written as given and the offset is only appended, never applied. Seconds of an
// offset are cut towards zero while its sign stays: -59s becomes "-00:00" and 14h + 59s becomes
// "+14:00".
TEST(Iso8601Write, ALocalReadingHasSecondsAndItsOffset) {
  // One microsecond short of 09:07:42, so a writer that rounded instead of cutting the fraction
  // would show ":42".
  const local_time<microseconds> fields = local_days(ymd(2025, 3, 5)) + 9h + 7min + 41s + 999999us;
  const struct {
    local_time<microseconds> fields;
    seconds offset;
    const char* text;
  } cases[] = {
      {fields, 1h, "2025-03-05T09:07:41+01:00"},
      {fields, -(3h + 30min), "2025-03-05T09:07:41-03:30"},
      {fields, 0s, "2025-03-05T09:07:41+00:00"},
      {fields, -59s, "2025-03-05T09:07:41-00:00"},
      {fields, 14h + 59s, "2025-03-05T09:07:41+14:00"},
      {local_days(ymd(0, 1, 1)), 0s, "0000-01-01T00:00:00+00:00"},
      {local_days(ymd(9999, 12, 31)) + 23h + 59min + 59s, -12h, "9999-12-31T23:59:59-12:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(writeLocal(c.fields, c.offset), c.text);
    // What it writes reads back leniently as the same reading to the second.
    const auto reading = readLenient(c.text);
    // Stops the test here on a failed reading, because the next line dereferences the optional.
    ASSERT_TRUE(reading) << c.text;
    // Floored because the text holds no fraction. The offset is left uncompared, since rows such
    // as -59s lose their seconds in the text.
    EXPECT_EQ(reading->fields, floor<seconds>(c.fields)) << c.text;
  }
}

// What is written reads back, strictly and leniently, as the same instant
// (and the same day), around leap days and year boundaries.
TEST(Iso8601Write, WrittenInstantsAndDatesReadBackUnchanged) {
  // Counted in microseconds so that years 0 and 9999 fit: a 64-bit count of nanoseconds ends about
  // 292 years either side of 1970.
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

    // Floor and not a cast, which would round towards zero: 1969-12-31T23:59:59.000001 is
    // -999999us, which a cast turns into day 0, 1970-01-01, and floor into day -1, the right one.
    const year_month_day day{floor<days>(instant)};
    const std::string date = writeDate(day);
    // The first ten characters are the whole date only while the year has four digits, so instants
    // added above must stay within years 0 to 9999.
    EXPECT_EQ(date, text.substr(0, 10));
    EXPECT_TRUE(isStrictDate(date)) << date;
    const auto reading = readLenient(date);
    ASSERT_TRUE(reading) << date;
    // A date alone reads as midnight of that day, so flooring to days gives back the day itself.
    EXPECT_EQ(year_month_day{floor<days>(reading->fields)}, day) << date;
  }
}

// Without a set of forms the reader takes the basic and the extended layout, a space or lower-case
// "t" before the time, and a comma as decimal sign. Digits past the microsecond are cut from the
// fields: ".123456789" leaves 123456us. Hour 24 is the midnight that ends the day, so
// 2025-03-04T24:00:00 equals 2025-03-05T00:00, here noon - 12h.
TEST(Iso8601Lenient, AcceptedForms) {
  const local_time<microseconds> noon = local_days(ymd(2025, 3, 5)) + hours(12);
  struct Case {
    const char* text;
    local_time<microseconds> fields;
    // Empty when the text has no offset, which differs from the zero that "Z" gives.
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
  // Many of these are a small step from an accepted form: a separator with nothing after it, a
  // date half basic and half extended, an offset hour of 24. A space may stand before an offset,
  // but not at the end.
  for (const char* bad :
       {"2025-03-05T", "2025-0305", "2025-03-05T12:", "2025-03-05T12:00 ", "2025-03-05T24:01",
        "2025-03-05T12:60", "2025-03-05T12:00+24", "2025-03-05T12:00Z ", "2025-13-01", "2025",
        // hour 24 only as 24:00:00
        "2025-03-05T24", "2025-03-05T24:00", ""}) {
    EXPECT_FALSE(readLenient(bad)) << bad;
  }
}

// The offset is subtracted to reach UTC: 03:04:05+02:00 is 01:04:05. Without one the fields are
// taken as UTC already, and unreadable text gives an empty optional.
TEST(Iso8601Lenient, AnInstantWithoutOffsetIsUtc) {
  const sys_time<microseconds> day = sys_days(ymd(2026, 1, 2));
  EXPECT_EQ(readLenientInstant("2026-01-02T03:04:05"), day + hours(3) + minutes(4) + seconds(5));
  EXPECT_EQ(readLenientInstant("2026-01-02T03:04:05+02:00"), day + hours(1) + minutes(4) + seconds(5));
  EXPECT_EQ(readLenientInstant("tomorrow"), std::nullopt);
}

// The strict forms, and the lenient reading of every text the strict one
// accepts: what the contract stores can always be shown.
TEST(Iso8601Strict, DateTimesAsTheContractStoresThem) {
  // The two verdicts exclude each other, as a strict date has no time and a strict date-time must
  // have one. The latter needs upper-case "T" and "Z", seconds, and either "Z" or an offset with a
  // colon; a fraction may have one digit or nine, but not none after its point.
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
    // Only accepted texts are checked here. A strict refusal says nothing about the lenient
    // reader, which does take "2026-01-02T03:04:05", for example.
    if (c.date || c.dateTime) {
      EXPECT_TRUE(readLenient(c.text)) << c.text;
    }
  }
}

// A narrowed reading as the stored records' checks see it: seconds since the
// epoch, the fraction's digits without trailing zeros, and whether an offset
// was written ("none" when the text does not read).
std::string instantSeen(std::string_view text, const Forms& forms) {
  const auto reading = readLenient(text, forms);
  if (!reading) return "none";
  // Without an offset the fields count as UTC, so "09:15" and "09:15Z" give the same seconds and
  // differ only in the last word of the result.
  const sys_time<microseconds> instant = reading->instant();
  // Floor keeps the remainder between 0 and 999999 microseconds before 1970 too, so the fraction
  // is never negative and has at most six digits.
  const sys_seconds whole = floor<seconds>(instant);
  std::string fraction = std::to_string((instant - whole).count());
  // Restores the leading zeros that a number loses: 123 microseconds become "000123".
  fraction.insert(0, 6 - fraction.size(), '0');
  fraction += reading->finerDigits;
  // Must follow the finer digits, or zeros between the two parts would be lost: ".1000001" would
  // end as "11". For a fraction of zeros the search returns npos, and npos + 1 is 0, so everything
  // is erased and the result keeps a bare point, as in "1769850900.".
  fraction.erase(fraction.find_last_not_of('0') + 1);
  return std::to_string(whole.time_since_epoch().count()) + "." + fraction +
         (reading->utcOffset ? " zoned" : " local");
}

// The day is that of the instant in UTC, not the one written: 2026-01-31T00:30:00+05:30 is 19:00
// on the 30th. The offset can also push the year out of four digits, giving "-001-12-31" or
// "10000-01-01".
std::string utcDaySeen(std::string_view text) {
  const auto instant = readLenientInstant(text, kTimedExtendedForms);
  return instant ? writeDate(year_month_day{floor<days>(*instant)}) : "none";
}

// Each text with what the meeting validation's own reader and the revision
// day's own reader made of it before both read through here: the extended
// forms must keep every verdict, instant and day (leap days and seconds,
// offsets in and out of range, fractions finer than a microsecond, lower-case
// "t" and "z", missing and extra parts, years 0 and 9999).
TEST(Iso8601Forms, TheStoredRecordsReadTheirDateTimesAsBefore) {
  struct Case {
    const char* text;
    const char* meetingTime;
    const char* revisionDay;
  };
  // The columns part where the two sets of forms do. The revision day needs a time and refuses a
  // space before it, yet takes second 60, which stays on the day written, and offsets out of
  // range: +99:99 is 100h 39min, which takes 23:15 on the 31st back to 18:36 on the 27th.
  const Case cases[] = {
      {"2026-01-31T09:15:00Z", "1769850900. zoned", "2026-01-31"},
      {"2026-01-31T09:15:00.123Z", "1769850900.123 zoned", "2026-01-31"},
      {"2026-01-31T09:15:00.123456Z", "1769850900.123456 zoned", "2026-01-31"},
      {"2026-01-31T09:15:00.123456789Z", "1769850900.123456789 zoned", "2026-01-31"},
      {"2026-01-31T09:15:00.1234560001Z", "1769850900.1234560001 zoned", "2026-01-31"},
      {"2026-01-31T09:15:00.500Z", "1769850900.5 zoned", "2026-01-31"},
      {"2026-01-31T09:15:00,5Z", "1769850900.5 zoned", "2026-01-31"},
      {"2026-01-31T09:15Z", "1769850900. zoned", "2026-01-31"},
      {"2026-01-31T09:15", "1769850900. local", "2026-01-31"},
      {"2026-01-31T09:15:00", "1769850900. local", "2026-01-31"},
      {"2026-01-31T23:30:00-02:00", "1769909400. zoned", "2026-02-01"},
      {"2026-01-31T00:30:00+05:30", "1769799600. zoned", "2026-01-30"},
      {"2026-01-31T00:30:00+0530", "1769799600. zoned", "2026-01-30"},
      {"2026-01-31T00:30:00+05", "1769801400. zoned", "2026-01-30"},
      {"2026-01-31T09:15:00-00:00", "1769850900. zoned", "2026-01-31"},
      {"2026-01-31t09:15:00z", "1769850900. zoned", "2026-01-31"},
      {"2026-01-31 09:15:00Z", "1769850900. zoned", "none"},
      {"2026-01-31", "1769817600. local", "none"},
      {"2024-02-29T12:00:00Z", "1709208000. zoned", "2024-02-29"},
      {"2024-02-29", "1709164800. local", "none"},
      {"2026-02-29T12:00:00Z", "none", "none"},
      {"2026-02-29", "none", "none"},
      {"2000-02-29T00:00:00Z", "951782400. zoned", "2000-02-29"},
      {"1900-02-29T00:00:00Z", "none", "none"},
      {"2024-03-01T00:30:00+01:00", "1709249400. zoned", "2024-02-29"},
      {"0000-01-01T00:00:00Z", "-62167219200. zoned", "0000-01-01"},
      {"0000-01-01T00:30:00+01:00", "-62167221000. zoned", "-001-12-31"},
      {"9999-12-31T23:59:59.999999Z", "253402300799.999999 zoned", "9999-12-31"},
      {"9999-12-31T23:30:00-01:00", "253402302600. zoned", "10000-01-01"},
      {"2026-01-31T23:59:60Z", "none", "2026-01-31"},
      {"2026-01-31T23:59:60.5Z", "none", "2026-01-31"},
      {"2026-01-31T24:00:00Z", "none", "none"},
      {"2026-01-31T24:00Z", "none", "none"},
      {"2026-01-31T09Z", "none", "none"},
      {"2026-01-31T09", "none", "none"},
      {"2026-01-31T0915Z", "none", "none"},
      {"20260131T091500Z", "none", "none"},
      {"20260131", "none", "none"},
      {"2026-01-31T09:15:00 Z", "none", "none"},
      {"2026-01-31T09:15 +01:00", "none", "none"},
      {"2026-01-31T09:15:00+23:59", "1769764560. zoned", "2026-01-30"},
      {"2026-01-31T09:15:00+24:00", "none", "2026-01-30"},
      {"2026-01-31T09:15:00+12:60", "none", "2026-01-30"},
      {"2026-01-31T23:15:00+99:99", "none", "2026-01-27"},
      {"2026-01-31T09:15:00+05:", "none", "2026-01-31"},
      {"2026-01-31T09:15:00+05:3", "none", "none"},
      {"2026-01-31T09:15:00+053", "none", "none"},
      {"2026-01-31T09:15:00+5:00", "none", "none"},
      {"2026-01-31T09:15.5Z", "none", "none"},
      {"2026-01-31T09:15:00.Z", "none", "none"},
      {"2026-01-31T09:15:00,Z", "none", "none"},
      {"2026-13-01T00:00:00Z", "none", "none"},
      {"2026-00-10T00:00:00Z", "none", "none"},
      {"2026-01-32T00:00:00Z", "none", "none"},
      {"2026-01-00T00:00:00Z", "none", "none"},
      {"2026-04-31T00:00:00Z", "none", "none"},
      {"2026-01-31T25:00:00Z", "none", "none"},
      {"2026-01-31T09:60:00Z", "none", "none"},
      {"2026-01-31T09:15:61Z", "none", "none"},
      {"2026-01-31T", "none", "none"},
      {"2026-01-31X09:15Z", "none", "none"},
      {"2026-1-31T09:15Z", "none", "none"},
      {"26-01-31T09:15Z", "none", "none"},
      {"2026-01-31T9:15Z", "none", "none"},
      {"2026-01-31T09:15:0Z", "none", "none"},
      {"2026-01-31T09:15:00Zjunk", "none", "none"},
      {"2026-01-31T09:15:00Z ", "none", "none"},
      {" 2026-01-31T09:15:00Z", "none", "none"},
      {"2026-01-31T09:15:00+05:30x", "none", "none"},
      {"2026-01-31T09:15:00ZZ", "none", "none"},
      {"2026-01-31junk", "none", "none"},
      {"", "none", "none"},
      {"2026", "none", "none"},
  };
  for (const Case& c : cases) {
    // The quotation marks in the message make leading or trailing spaces and the empty text
    // visible.
    EXPECT_EQ(instantSeen(c.text, kExtendedForms), c.meetingTime) << '"' << c.text << '"';
    EXPECT_EQ(utcDaySeen(c.text), c.revisionDay) << '"' << c.text << '"';
  }
}

TEST(Iso8601Forms, ReadingsOrderAtThePrecisionWritten) {
  const auto less = std::strong_ordering::less;
  const auto equal = std::strong_ordering::equal;
  const struct {
    const char* first;
    const char* second;
    std::strong_ordering order;
  } cases[] = {
      {"2026-01-31T09:15:00.1234567Z", "2026-01-31T09:15:00.1234568Z", less},
      {"2026-01-31T09:15:00.123456Z", "2026-01-31T09:15:00.1234560001Z", less},
      {"2026-01-31T09:15:00.1234569Z", "2026-01-31T09:15:00.123457Z", less},
      {"2026-01-31T09:15:00.99Z", "2026-01-31T09:15:01Z", less},
      {"2026-01-31T10:00:00+01:01", "2026-01-31T09:00:00Z", less},
      {"2026-01-31", "2026-01-31T00:00:00.0000001Z", less},
      {"2026-01-31T09:15:00.5Z", "2026-01-31T09:15:00,500000000Z", equal},
      {"2026-01-31T10:00:00+01:00", "2026-01-31T09:00:00Z", equal},
      {"2026-01-31T09:00:00-00:00", "2026-01-31T09:00Z", equal},
  };
  for (const auto& c : cases) {
    const auto a = readLenient(c.first, kExtendedForms);
    const auto b = readLenient(c.second, kExtendedForms);
    ASSERT_TRUE(a && b) << c.first << " " << c.second;
    EXPECT_EQ(compareInstants(*a, *b), c.order) << c.first << " " << c.second;
    // Comparing 0 with an ordering reverses it, so less becomes greater and equal stays equal;
    // swapping the arguments must do the same.
    EXPECT_EQ(compareInstants(*b, *a), 0 <=> c.order) << c.first << " " << c.second;
  }
}

// Date fields alone: the shape, then the day.
TEST(Iso8601Dates, FieldsAsWrittenAndRealDays) {
  struct Case {
    const char* text;
    // Set whenever the text has the shape of a date, even if no such day exists: 2026-13-45 has
    // fields but is not a day. Empty means the shape itself is wrong.
    std::optional<year_month_day> fields;
    bool day;
  };
  // "2026-1-011" and " 2026-1-01" are ten characters long like a proper date, so a check of length
  // alone would let them through.
  const Case cases[] = {
      {"2026-01-31", ymd(2026, 1, 31), true},
      {"2024-02-29", ymd(2024, 2, 29), true},
      {"0000-01-01", ymd(0, 1, 1), true},
      {"9999-12-31", ymd(9999, 12, 31), true},
      {"2026-02-29", ymd(2026, 2, 29), false},
      {"2026-13-45", ymd(2026, 13, 45), false},
      {"2026-00-00", ymd(2026, 0, 0), false},
      {"2026-1-011", std::nullopt, false},
      {" 2026-1-01", std::nullopt, false},
      {"2026-01-3x", std::nullopt, false},
      {"2026/01/31", std::nullopt, false},
      {"20260131", std::nullopt, false},
      {"2026-01-31T00:00:00Z", std::nullopt, false},
      {"2026-01-31 ", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readDateFields(c.text), c.fields) << c.text;
    EXPECT_EQ(readDate(c.text).has_value(), c.day) << c.text;
    EXPECT_EQ(isStrictDate(c.text), c.day) << c.text;
    // For a shape without a real day, readDate is empty while the fields are not, so the two are
    // compared only for real days.
    if (c.day) {
      EXPECT_EQ(readDate(c.text), c.fields) << c.text;
    }
  }
}

}  // namespace
}  // namespace vardle::iso8601
