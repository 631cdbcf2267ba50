/*
 * Checks the two results behind a repeating task: the date of an occurrence and the stable id made
 * for it. The rule helper builds a recurrence record, which recurrenceDate turns into a date for a
 * given index. Ids come from a vault, a series and a key, and recurringTaskId is held to the same
 * result as recurringInstanceId with a task key. Refused input surfaces as a FormatError, whose
 * text formatFailure extracts so that tables can compare it like an ordinary result.
 */
#include "vardle_domain/task_recurrence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vardle_domain/errors.h"

namespace vardle::task_recurrence {
namespace {

const char* const kVault = "0f8e1c2a-3b4d-4e5f-8a6b-7c8d9e0f1a2b";
const char* const kSeries = "5d2c8b1e-9f4a-4c3d-b2e1-6a7f8c9d0e1f";

// The first three parameters are Json rather than typed values, so a row can pass a number as the
// date or text as the interval. The record's occurrenceIndex stays 0, since the tests hand the
// wanted index to recurrenceDate separately.
Json rule(Json anchorDate, Json interval, Json frequency, std::optional<Json> anchorIndex = std::nullopt) {
  JsonObject record{{"seriesId", Json(kSeries)},
                    {"occurrenceIndex", Json(0)},
                    {"frequency", std::move(frequency)},
                    {"interval", std::move(interval)},
                    {"anchorDate", std::move(anchorDate)},
                    {"timeZone", Json("Europe/Berlin")},
                    {"enabled", Json(true)}};
  // Without a value the key is left out of the record altogether, which is not the same as storing
  // null.
  if (anchorIndex) record.set("anchorIndex", *anchorIndex);
  return Json(std::move(record));
}

// The message of the FormatError that `call` throws, or "" when it succeeds.
template <typename Call>
std::string formatFailure(Call call) {
  // Only FormatError is caught. Another exception type escapes to GoogleTest and fails the test,
  // so it cannot pass for an expected message.
  try {
    call();
  } catch (const FormatError& error) {
    return error.what();
  }
  return "";
}

struct DateCase {
  const char* name;
  Json recurrence;
  std::int64_t index;
  const char* expected;  // a date, or the failure message
};

TEST(RecurrenceDate, CalendarArithmetic) {
  // The step count is (index - anchorIndex) * interval: anchor 2024-12-30 with anchorIndex 5 and
  // index 7 moves 2 days to 2025-01-01. Monthly steps keep the anchor's day or use the last day of
  // a shorter month, so 2024-01-31 plus 13 months is 2025-02-28. Rule fields are checked first,
  // then the calendar date, then the frequency. Near the end, INT64_MAX / 7 + 1 fits 64 bits until
  // weeks become days, and INT64_MAX / 2 * 2 fits until the months of the anchor's year are added.
  const DateCase cases[] = {
      {"daily anchor itself", rule("2024-02-27", 3, "daily", 4), 4, "2024-02-27"},
      {"weekly anchor itself", rule("2024-02-27", 2, "weekly", 4), 4, "2024-02-27"},
      {"monthly anchor itself", rule("2024-01-31", 1, "monthly", 4), 4, "2024-01-31"},
      {"daily crosses leap day", rule("2024-02-27", 3, "daily"), 1, "2024-03-01"},
      {"weekly interval 2", rule("2024-02-27", 2, "weekly"), 1, "2024-03-12"},
      {"absent anchorIndex counts as 0", rule("2024-02-27", 1, "daily"), 3, "2024-03-01"},
      {"steps count from anchorIndex", rule("2024-12-30", 1, "daily", 5), 7, "2025-01-01"},
      {"month end into leap February", rule("2024-01-31", 1, "monthly"), 1, "2024-02-29"},
      {"month end back to the 31st", rule("2024-01-31", 1, "monthly"), 2, "2024-03-31"},
      {"month end into 30-day month", rule("2024-01-31", 1, "monthly"), 3, "2024-04-30"},
      {"month end after a short month", rule("2024-01-31", 1, "monthly"), 4, "2024-05-31"},
      {"month end into common February", rule("2024-01-31", 1, "monthly"), 13, "2025-02-28"},
      {"leap day anchor in a common year", rule("2024-02-29", 12, "monthly"), 1, "2025-02-28"},
      {"leap day anchor in a leap year", rule("2024-02-29", 12, "monthly"), 4, "2028-02-29"},
      {"monthly year rolls over", rule("2023-11-15", 2, "monthly"), 1, "2024-01-15"},
      {"last representable day", rule("9999-12-30", 1, "daily"), 1, "9999-12-31"},
      {"first representable day", rule("0001-01-01", 1, "weekly"), 0, "0001-01-01"},

      {"index below anchorIndex", rule("2024-01-01", 1, "daily", 3), 2, "Invalid recurrence rule"},
      {"negative index", rule("2024-01-01", 1, "daily"), -1, "Invalid recurrence rule"},
      {"negative anchorIndex", rule("2024-01-01", 1, "daily", -1), 0, "Invalid recurrence rule"},
      {"fractional anchorIndex", rule("2024-01-01", 1, "daily", 0.5), 1, "Invalid recurrence rule"},
      {"interval 0", rule("2024-01-01", 0, "daily"), 1, "Invalid recurrence rule"},
      {"negative interval", rule("2024-01-01", -2, "daily"), 1, "Invalid recurrence rule"},
      {"interval as number 1.0", rule("2024-01-01", 1.0, "daily"), 1, "Invalid recurrence rule"},
      {"interval as text", rule("2024-01-01", "1", "daily"), 1, "Invalid recurrence rule"},
      {"anchor without padding", rule("2024-1-05", 1, "daily"), 1, "Invalid recurrence rule"},
      {"anchor with a time", rule("2024-01-05T00:00:00Z", 1, "daily"), 1, "Invalid recurrence rule"},
      {"anchor with a trailing line feed", rule("2024-01-05\n", 1, "daily"), 1, "Invalid recurrence rule"},
      {"anchor not a string", rule(20240105, 1, "daily"), 1, "Invalid recurrence rule"},
      {"rule checked before frequency", rule("2024-01-01", 0, "yearly"), 1, "Invalid recurrence rule"},

      {"29 February of a common year", rule("2023-02-29", 1, "daily"), 0, "Invalid anchor date"},
      {"31 April", rule("2024-04-31", 1, "monthly"), 0, "Invalid anchor date"},
      {"month 13", rule("2024-13-01", 1, "daily"), 0, "Invalid anchor date"},
      {"month 00", rule("2024-00-10", 1, "daily"), 0, "Invalid anchor date"},
      {"day 00", rule("2024-01-00", 1, "daily"), 0, "Invalid anchor date"},
      {"anchor checked before frequency", rule("2023-02-30", 1, "yearly"), 0, "Invalid anchor date"},

      {"yearly", rule("2024-01-01", 1, "yearly"), 1, "Invalid recurrence frequency"},
      {"upper-case frequency", rule("2024-01-01", 1, "Daily"), 1, "Invalid recurrence frequency"},
      {"frequency not a string", rule("2024-01-01", 1, 7), 1, "Invalid recurrence frequency"},

      {"daily into year 10000", rule("9999-12-31", 1, "daily"), 1, "Recurrence date is outside format v1"},
      {"weekly into year 10000", rule("9999-12-28", 1, "weekly"), 1, "Recurrence date is outside format v1"},
      {"monthly into year 10000", rule("9999-12-15", 1, "monthly"), 1,
       "Recurrence date is outside format v1"},
      {"year 0 anchor", rule("0000-06-01", 1, "daily"), 0, "Recurrence date is outside format v1"},
      {"step count overflowing 64 bits", rule("2024-01-01", INT64_MAX, "daily"), 3,
       "Recurrence date is outside format v1"},
      {"weekly step count overflowing", rule("2024-01-01", INT64_MAX / 7 + 1, "weekly"), 1,
       "Recurrence date is outside format v1"},
      {"huge monthly step count", rule("2024-01-01", INT64_MAX / 2, "monthly"), 2,
       "Recurrence date is outside format v1"},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string result;
    // The assignment happens only when the call returns, so after a throw result stays empty and
    // the message is compared instead.
    const std::string failure = formatFailure([&] { result = recurrenceDate(c.recurrence, c.index); });
    EXPECT_EQ(failure.empty() ? result : failure, c.expected);
  }
}

TEST(RecurrenceDate, EveryMonthlyOccurrenceUsesTheAnchorDay) {
  // Walking a month-end series a year forward: the day never drifts to the
  // 28th or 30th after a short month.
  const Json series = rule("2023-01-31", 1, "monthly");
  const char* expected[] = {"2023-01-31", "2023-02-28", "2023-03-31", "2023-04-30", "2023-05-31",
                            "2023-06-30", "2023-07-31", "2023-08-31", "2023-09-30", "2023-10-31",
                            "2023-11-30", "2023-12-31", "2024-01-31", "2024-02-29"};
  // Each index is counted from the same anchor: index 1 lands in February 2023 and gives the 28th,
  // index 13 in leap February 2024 and gives the 29th.
  for (int index = 0; index < 14; ++index) {
    EXPECT_EQ(recurrenceDate(series, index), expected[index]) << "occurrence " << index;
  }
}

// Frozen results: the occurrence namespace must never change, because these
// ids are stored in vaults that every machine reads. They were computed with
// an independent RFC 4122 version 5 implementation.
TEST(RecurringInstanceId, GoldenVectors) {
  struct Golden {
    const char* vault;
    const char* key;
    const char* id;
  } const golden[] = {
      {kVault, "task/0", "3289e93c-d8a0-5891-83a6-a46799076de6"},
      {kVault, "task/1", "e077645c-28ec-5887-90b0-c429c2f1387b"},
      {kVault, "reference/3/11111111-2222-4333-8444-555555555555", "408ad858-ba64-5248-b329-7207eb07977d"},
      {kVault, "reminder/2/aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee", "84e2d0ae-f19d-52f5-b46a-d64951f02976"},
      {kVault, "\xC3\x84/\xC3\xBC", "909f979d-587f-5bc4-855d-b31eaedcaa65"},  // "Ä/ü" as UTF-8
      // A UUID without dashes is accepted and used in the name as written.
      {"00000000000000000000000000000000", "task/7", "d5ba0322-7601-50e9-b0fb-5c441c2637f8"},
  };
  for (const Golden& g : golden) {
    SCOPED_TRACE(g.key);
    EXPECT_EQ(recurringInstanceId(g.vault, kSeries, g.key), g.id);
  }
  // A version 5 UUID hashes the namespace ahead of the name, so a different value here would alter
  // each id above.
  EXPECT_EQ(kOccurrenceNamespace, "3271ef0c-0da9-4b6c-bb28-58b65b3089e8");
}

TEST(RecurringInstanceId, IsAVersion5UuidThatDependsOnEveryInput) {
  // Lower-case 8-4-4-4-12, version digit 5, variant digit 8, 9, a or b.
  auto wellFormed = [](const std::string& id) {
    // The length test comes first because id[14] and id[19] are read below without a bounds check.
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
      // Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 13, 18 and 23 and make 36
      // characters in total.
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      const char c = id[i];
      if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    // Index 14 opens the third group and holds the version. Index 19 opens the fourth, where the
    // top two bits are fixed to 10, which leaves 8, 9, a or b.
    return id[14] == '5' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
  };
  const std::string base = recurringInstanceId(kVault, kSeries, "task/1");
  EXPECT_EQ(recurringInstanceId(kVault, kSeries, "task/1"), base);
  // One argument at a time is replaced by the other UUID, so an id that ignored the vault or the
  // series would equal base and fail.
  EXPECT_NE(recurringInstanceId(kSeries, kSeries, "task/1"), base);
  EXPECT_NE(recurringInstanceId(kVault, kVault, "task/1"), base);
  // Two bits of the variant digit come from the hash, so a single key shows just one of the four
  // allowed digits; 64 keys give the others a chance to turn up.
  for (int n = 0; n < 64; ++n) {
    const std::string id = recurringInstanceId(kVault, kSeries, "task/" + std::to_string(n));
    EXPECT_TRUE(wellFormed(id)) << id;
  }
}

TEST(RecurringInstanceId, Failures) {
  // The second row breaks all three arguments at once to fix the order: the key is checked before
  // either UUID. The rows with 31 and 33 hex digits bracket the accepted 32.
  struct Case {
    const char* name;
    const char* vault;
    const char* series;
    const char* key;
    const char* message;
  } const cases[] = {
      {"empty key", kVault, kSeries, "", "Empty occurrence key"},
      {"empty key checked first", "not-a-uuid", "", "", "Empty occurrence key"},
      {"upper-case series", kVault, "5D2C8B1E-9F4A-4C3D-B2E1-6A7F8C9D0E1F", "task/0",
       "Invalid recurrence UUID"},
      {"upper-case vault", "0F8E1C2A-3B4D-4E5F-8A6B-7C8D9E0F1A2B", kSeries, "task/0",
       "Invalid recurrence UUID"},
      {"31 hex digits", kVault, "5d2c8b1e-9f4a-4c3d-b2e1-6a7f8c9d0e1", "task/0", "Invalid recurrence UUID"},
      {"33 hex digits", kVault, "5d2c8b1e-9f4a-4c3d-b2e1-6a7f8c9d0e1f0", "task/0", "Invalid recurrence UUID"},
      {"non-hex letter", "0f8e1c2a-3b4d-4e5f-8a6b-7c8d9e0f1a2g", kSeries, "task/0",
       "Invalid recurrence UUID"},
      {"braces", kVault, "{5d2c8b1e-9f4a-4c3d-b2e1-6a7f8c9d0e1f}", "task/0", "Invalid recurrence UUID"},
      {"empty vault", "", kSeries, "task/0", "Invalid recurrence UUID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatFailure([&] { recurringInstanceId(c.vault, c.series, c.key); }), c.message);
  }
}

TEST(RecurringTaskId, UsesTheTaskKeyOfTheIndex) {
  // This is the golden id of "task/0", and index 12 matches "task/12", so the index enters the key
  // as plain decimal text. A negative index gets its own message instead of becoming the key
  // "task/-1".
  EXPECT_EQ(recurringTaskId(kVault, kSeries, 0), "3289e93c-d8a0-5891-83a6-a46799076de6");
  EXPECT_EQ(recurringTaskId(kVault, kSeries, 12), recurringInstanceId(kVault, kSeries, "task/12"));
  EXPECT_EQ(formatFailure([] { recurringTaskId(kVault, kSeries, -1); }), "Negative occurrence index");
  EXPECT_EQ(formatFailure([] { recurringTaskId(kVault, "bad", 0); }), "Invalid recurrence UUID");
}

}  // namespace
}  // namespace vardle::task_recurrence
