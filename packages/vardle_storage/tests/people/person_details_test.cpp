/*
 * Tests the birthday, company and reminder details of a person, which live together in one
 * extension. The calendar tests use plain dates: which birthdays exist, when the next one falls
 * and what age it brings. The reader tests feed damaged values and expect defaults instead of
 * errors. The writer tests go the other way: withPersonDetails refuses impossible dates, removes
 * an extension that has become empty and leaves the rest of the person as it was.
 */
#include "vardle_storage/people/person_details.h"

#include <gtest/gtest.h>

#include "vardle_domain/errors.h"
#include "vardle_domain/validation.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_testkit/small_documents.h"

namespace vardle::person_details {
namespace {

using namespace std::chrono;

// Takes the year first, while Birthday takes the day first. Nothing is checked here: a date that
// does not exist would simply be built.
constexpr year_month_day ymd(int y, unsigned m, unsigned d) { return year(y) / month(m) / day(d); }

// A complete aggregate, so that the results of the writer can be passed to validateAggregate.
Json person(Json extensions = Json::object()) {
  return Json::object({{"id", testkit::numberedId(1)},
                       {"kind", "person"},
                       {"schemaVersion", 1},
                       {"createdAt", "2026-01-01T00:00:00.000Z"},
                       {"updatedAt", "2026-01-02T00:00:00.000Z"},
                       {"deletedAt", nullptr},
                       {"data", Json::object({{"name", "Ada Lovelace"},
                                              {"role", nullptr},
                                              {"team", nullptr},
                                              {"email", nullptr},
                                              {"descriptionDocumentId", nullptr},
                                              {"archived", false}})},
                       {"extensions", std::move(extensions)}});
}

// The details may be of any shape, which is how the reader tests store malformed values.
Json withPersonMap(Json details) { return person(Json::object({{kPersonExtension, std::move(details)}})); }

TEST(BirthdayCalendar, ValidityTable) {
  struct Case {
    Birthday birthday;
    bool valid;
  };
  // Without a year 29 February is valid, since some years have it. With a year the leap rule
  // applies: 2000 is divisible by 400 and passes, 1900 is divisible by 100 only and fails. Years
  // from 1800 to 9999 are accepted, and the table tests both sides of each limit.
  const Case cases[] = {
      {{29, 2, std::nullopt}, true},  {{29, 2, 2000}, true},          {{29, 2, 2001}, false},
      {{29, 2, 1900}, false},         {{29, 2, 2024}, true},          {{28, 2, 2001}, true},
      {{31, 4, std::nullopt}, false}, {{30, 4, std::nullopt}, true},  {{0, 5, std::nullopt}, false},
      {{1, 13, std::nullopt}, false}, {{1, 0, std::nullopt}, false},  {{32, 1, std::nullopt}, false},
      {{31, 12, 1800}, true},         {{1, 1, 1799}, false},          {{1, 1, 9999}, true},
      {{1, 1, 10000}, false},         {{31, 12, std::nullopt}, true}, {{-1, 1, std::nullopt}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validBirthday(c.birthday), c.valid)
        << c.birthday.day << "." << c.birthday.month << "." << c.birthday.year.value_or(0);
  }
}

TEST(BirthdayCalendar, NextAroundTheYearEndAndTheLeapDay) {
  struct Case {
    Birthday birthday;
    year_month_day today;
    year_month_day next;
  };
  const Birthday leapDay{29, 2, std::nullopt};
  // A birthday that falls on today counts as the next one. In a year without a leap day, 29
  // February is kept on the 28th: seen from 1 March 2026, that year's date has passed and 2027 is
  // no leap year, so the answer is 28 February 2027. One year later it is 29 February 2028.
  const Case cases[] = {
      {leapDay, ymd(2026, 3, 1), ymd(2027, 2, 28)},
      {leapDay, ymd(2027, 3, 1), ymd(2028, 2, 29)},
      {leapDay, ymd(2027, 2, 28), ymd(2027, 2, 28)},
      {leapDay, ymd(2028, 2, 29), ymd(2028, 2, 29)},
      {leapDay, ymd(2099, 3, 1), ymd(2100, 2, 28)},  // 2100 is no leap year
      {{31, 12, std::nullopt}, ymd(2025, 12, 31), ymd(2025, 12, 31)},
      {{1, 1, std::nullopt}, ymd(2025, 12, 31), ymd(2026, 1, 1)},
      {{31, 12, std::nullopt}, ymd(2026, 1, 1), ymd(2026, 12, 31)},
      {{15, 6, 1990}, ymd(2026, 6, 14), ymd(2026, 6, 15)},
      {{15, 6, 1990}, ymd(2026, 6, 16), ymd(2027, 6, 15)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(nextBirthday(c.birthday, c.today), c.next) << int(c.today.year()) << unsigned(c.today.month());
}

TEST(BirthdayCalendar, AgeTurnedOnTheNextBirthday) {
  const Birthday born{31, 12, 1990};
  // The age is the year of the next birthday minus the year of birth: 2025 - 1990 = 35. A day
  // later the next birthday lies in December 2026 and gives 36.
  EXPECT_EQ(ageOn(born, nextBirthday(born, ymd(2025, 12, 31))), 35);  // today
  EXPECT_EQ(ageOn(born, nextBirthday(born, ymd(2026, 1, 1))), 36);
  const Birthday leapling{29, 2, 2000};
  EXPECT_EQ(ageOn(leapling, nextBirthday(leapling, ymd(2026, 3, 1))), 27);
  // 28 February 2026 is itself the birthday in that year, so the age is 2026 - 2000 = 26 and not
  // yet 27.
  EXPECT_EQ(ageOn(leapling, nextBirthday(leapling, ymd(2026, 2, 28))), 26);
  // Without a year of birth there is no age.
  EXPECT_EQ(ageOn({29, 2, std::nullopt}, ymd(2026, 2, 28)), std::nullopt);
}

TEST(PersonDetailsReaders, DefaultsWithoutDetails) {
  // Three ways to have no details: no extension, an extension that is not an object, and a state
  // that is not an object at all.
  for (const Json& state :
       {person(), person(Json::object({{kPersonExtension, "odd"}})), Json("not a state")}) {
    EXPECT_EQ(personCompanyOf(state), std::nullopt);
    EXPECT_EQ(personBirthdayOf(state), std::nullopt);
    // The default reminder is switched on and comes zero days ahead, on the day itself.
    EXPECT_EQ(personBirthdayReminderOf(state), (BirthdayReminder{0, true}));
  }
}

TEST(PersonDetailsReaders, MalformedValuesReadAsAbsentOrDefault) {
  // A company of nothing but white space counts as absent, but a real name is returned untrimmed;
  // trimming is left to the writer.
  EXPECT_EQ(personCompanyOf(withPersonMap(Json::object({{"company", " \t"}}))), std::nullopt);
  EXPECT_EQ(personCompanyOf(withPersonMap(Json::object({{"company", " ACME "}}))), " ACME ");  // as stored
  EXPECT_EQ(personCompanyOf(withPersonMap(Json::object({{"company", 7}}))), std::nullopt);

  const auto birthdayOf = [](Json stored) {
    return personBirthdayOf(withPersonMap(Json::object({{"birthday", stored}})));
  };
  EXPECT_EQ(birthdayOf(Json::object({{"month", 2}, {"day", 29}})), (Birthday{29, 2, std::nullopt}));
  EXPECT_EQ(birthdayOf(Json::object({{"month", 2}, {"day", 29}, {"year", "2001"}})),
            (Birthday{29, 2, std::nullopt}));  // a non-integer year is unknown
  // An integer year is taken seriously, so an impossible date discards the whole birthday. A year
  // of the wrong type, as above, costs only the year.
  EXPECT_EQ(birthdayOf(Json::object({{"month", 2}, {"day", 29}, {"year", 2001}})), std::nullopt);
  // The number 2.0 is not stored as an integer and is refused as a month.
  EXPECT_EQ(birthdayOf(Json::object({{"month", 2.0}, {"day", 3}})), std::nullopt);
  EXPECT_EQ(birthdayOf(Json::object({{"month", 4}, {"day", 31}})), std::nullopt);
  // The year does not fit into 32 bits. It must be rejected and not cut down to a number that
  // might land in the valid range.
  EXPECT_EQ(birthdayOf(Json::object({{"month", 1}, {"day", 1}, {"year", 9'000'000'000'000LL}})),
            std::nullopt);

  const auto reminderOf = [](Json stored) {
    return personBirthdayReminderOf(withPersonMap(Json::object({{"birthdayReminder", stored}})));
  };
  // The two members fall back separately: 2 is not an accepted number of days and reads as 0,
  // while the switch stays off. In the next line the text "false" reads as the default true, while
  // the 7 is kept.
  EXPECT_EQ(reminderOf(Json::object({{"enabled", false}, {"daysBefore", 2}})), (BirthdayReminder{0, false}));
  EXPECT_EQ(reminderOf(Json::object({{"enabled", "false"}, {"daysBefore", 7}})), (BirthdayReminder{7, true}));
  EXPECT_EQ(reminderOf(Json::object({{"daysBefore", 3.0}})), (BirthdayReminder{0, true}));
}

TEST(WithPersonDetails, WritesInStoredOrderAndKeepsEverythingElse) {
  Json state = person(Json::object({{"other", Json::object({{"x", 1}})}}));
  // After the birthday come the flag that clears it, the company, the days before and the reminder
  // switch. The switch is left open here, so the default true is written along with the 3 days.
  const Json written = withPersonDetails(state, Birthday{5, 3, 1980}, false, "  ACME GmbH ", 3, std::nullopt);
  validation::validateAggregate(written);
  EXPECT_EQ(written["extensions"]["other"], state["extensions"]["other"]);
  EXPECT_EQ(written["updatedAt"], state["updatedAt"]);
  EXPECT_EQ(written["data"], state["data"]);
  EXPECT_EQ(state["extensions"].find(kPersonExtension), nullptr);  // input unchanged
  // The dump fixes the stored order: company, birthday, reminder, and within the birthday month,
  // day, year. The blanks around the company are gone.
  EXPECT_EQ(written["extensions"][kPersonExtension].dump(),
            R"({"company":"ACME GmbH","birthday":{"month":3,"day":5,"year":1980},)"
            R"("birthdayReminder":{"enabled":true,"daysBefore":3}})");
  EXPECT_EQ(personCompanyOf(written), "ACME GmbH");
  EXPECT_EQ(personBirthdayOf(written), (Birthday{5, 3, 1980}));

  const Json leapDay = withPersonDetails(written, Birthday{29, 2, std::nullopt}, false, "ACME GmbH", {}, {});
  // An unknown year is left out, not written as null.
  EXPECT_EQ(leapDay["extensions"][kPersonExtension]["birthday"].dump(), R"({"month":2,"day":29})");
}

TEST(WithPersonDetails, RefusesADateThatDoesNotExist) {
  const Json state = withPersonMap(Json::object({{"company", "ACME"}}));
  // Caught by hand because the test compares the message as well as the type; FAIL covers the case
  // that nothing is thrown.
  try {
    withPersonDetails(state, Birthday{29, 2, 2001}, false, "ACME", {}, {});
    FAIL() << "accepted 29 February 2001";
  } catch (const ArgumentError& error) {
    EXPECT_STREQ(error.what(), vault_messages::kNotARealDate);
  }
  // The clear flag wins over a given birthday, valid or not.
  const Json cleared = withPersonDetails(state, Birthday{29, 2, 2001}, true, "ACME", {}, {});
  EXPECT_EQ(personBirthdayOf(cleared), std::nullopt);
}

TEST(WithPersonDetails, EmptyDetailsRemoveTheExtension) {
  const Json state = withPersonMap(
      Json::object({{"company", "ACME"}, {"birthday", Json::object({{"month", 1}, {"day", 2}})}}));
  // The cleared birthday and the blank company leave nothing to store, so the extension itself
  // goes, not just its members.
  const Json cleared = withPersonDetails(state, std::nullopt, true, "   ", std::nullopt, std::nullopt);
  EXPECT_EQ(cleared["extensions"], Json::object());
  validation::validateAggregate(cleared);
}

TEST(WithPersonDetails, ReminderPartsFallBackToTheCurrentSettings) {
  const Json disabled = withPersonMap(
      Json::object({{"birthdayReminder", Json::object({{"enabled", false}, {"daysBefore", 7}})}}));
  // Only the number of days is given, so the switch keeps its stored value: off with 7 days
  // becomes off with 1.
  const Json days = withPersonDetails(disabled, std::nullopt, false, "", 1, std::nullopt);
  EXPECT_EQ(personBirthdayReminderOf(days), (BirthdayReminder{1, false}));

  // The writer stores a number of days that the reader does not accept.
  const Json odd = withPersonDetails(person(), std::nullopt, false, "", 2, std::nullopt);
  EXPECT_EQ(odd["extensions"][kPersonExtension]["birthdayReminder"].dump(),
            R"({"enabled":true,"daysBefore":2})");
  EXPECT_EQ(personBirthdayReminderOf(odd), (BirthdayReminder{0, true}));  // stored, reads back as 0

  // The reverse case: switching the reminder on keeps the stored 7 days.
  const Json enabled = withPersonDetails(disabled, std::nullopt, false, "", std::nullopt, true);
  EXPECT_EQ(personBirthdayReminderOf(enabled), (BirthdayReminder{7, true}));
}

}  // namespace
}  // namespace vardle::person_details
