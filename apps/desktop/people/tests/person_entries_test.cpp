// What the person dialog's entries make of a stored person: the texts it
// starts with and the details written back.

#include "desktop_people/person_entries.h"

#include <gtest/gtest.h>

#include "people_graphs.h"

namespace qavro::people {
namespace entries_cases {

using vardle::Json;

// A fixed year is passed in, so the results do not depend on when the tests run.
constexpr std::chrono::year kThisYear{2026};

// The second extension stands for data of someone else: saving a person must leave it untouched,
// which the tests compare afterwards.
Json withDetails(Json details) {
  Json state = test::person(test::personUid(1), "Ada");
  state.mutableObject().set("extensions",
                            Json::object({{"qavro.person", std::move(details)},
                                          {"other.extension", Json::object({{"kept", true}})}}));
  return state;
}

TEST(PersonEntries, AStoredReminderOfTwoDaysReadsAndSavesAsOnTheDay) {
  const Json stored =
      withDetails(Json::object({{"birthday", Json::object({{"month", 3}, {"day", 5}})},
                                {"birthdayReminder", Json::object({{"enabled", true}, {"daysBefore", 2}})}}));
  const PersonEntries entries = entriesOf(stored);
  // Two days are not kept as a choice and fall back to 0, while the three days of the next test
  // survive.
  EXPECT_EQ(entries.reminder, 0);
  EXPECT_EQ(entries.birthday, "05.03.");
  // The entries go back unedited, so merely opening and saving rewrites the stored 2 to 0.
  const Json saved = withEntries(stored, entries, kThisYear);
  EXPECT_EQ(saved["extensions"]["qavro.person"]["birthdayReminder"],
            Json::object({{"enabled", true}, {"daysBefore", 0}}));
  EXPECT_EQ(saved["extensions"]["other.extension"], Json::object({{"kept", true}}));
}

TEST(PersonEntries, TurningTheReminderOffAndOnAgainKeepsItsDays) {
  Json stored =
      withDetails(Json::object({{"birthday", Json::object({{"month", 3}, {"day", 5}})},
                                {"birthdayReminder", Json::object({{"enabled", true}, {"daysBefore", 3}})}}));
  PersonEntries entries = entriesOf(stored);
  // Switching off stores enabled = false but leaves daysBefore at 3 instead of removing the
  // reminder.
  entries.reminder = kNoReminder;
  stored = withEntries(stored, entries, kThisYear);
  EXPECT_EQ(stored["extensions"]["qavro.person"]["birthdayReminder"],
            Json::object({{"enabled", false}, {"daysBefore", 3}}));
  EXPECT_EQ(entriesOf(stored).reminder, kNoReminder);
  // The stored days do not show while the reminder is off, so the entry is set to 3 again here.
  entries.reminder = 3;
  stored = withEntries(stored, entries, kThisYear);
  EXPECT_EQ(stored["extensions"]["qavro.person"]["birthdayReminder"],
            Json::object({{"enabled", true}, {"daysBefore", 3}}));
}

TEST(PersonEntries, WithoutBirthdayAndCompanyTheExtensionGoesAndEmptyFieldsAreNull) {
  const Json stored = withDetails(
      Json::object({{"company", "ACME"},
                    {"birthday", Json::object({{"month", 3}, {"day", 5}})},
                    {"birthdayReminder", Json::object({{"enabled", false}, {"daysBefore", 7}})}}));
  PersonEntries entries = entriesOf(stored);
  EXPECT_EQ(entries.company, "ACME");
  // Fields of blanks count as empty, and blanks around a text are cut: " Ops " is saved as "Ops".
  entries.birthday = "  ";
  entries.company = " ";
  entries.role = "  ";
  entries.team = " Ops ";
  const Json saved = withEntries(stored, entries, kThisYear);
  // The stored reminder does not keep the extension alive: once birthday and company are gone, it
  // goes with them.
  EXPECT_EQ(saved["extensions"].find("qavro.person"), nullptr);
  EXPECT_EQ(saved["extensions"]["other.extension"], Json::object({{"kept", true}}));
  // An emptied field is written as null, which a default Json is, and not as an empty string.
  EXPECT_EQ(saved["data"]["role"], Json());
  EXPECT_EQ(saved["data"]["team"], Json("Ops"));
  EXPECT_EQ(saved["updatedAt"], stored["updatedAt"]) << "the writer stamps the time";
}

TEST(PersonEntries, ANewPersonStartsEmptyWithTheReminderOnTheDay) {
  const Json fresh = newPersonState(test::personUid(9), "2026-12-19T10:00:00.000Z");
  EXPECT_EQ(entriesOf(fresh), PersonEntries{});
  EXPECT_EQ(fresh["extensions"], Json::object({}));
  EXPECT_EQ(fresh["createdAt"], Json("2026-12-19T10:00:00.000Z"));
  // 29 February without a year is accepted although 2026 is no leap year. The next line shows that
  // a full date in year-month-day order is accepted too.
  EXPECT_EQ(entriesProblem(PersonEntries{.name = "Ada", .birthday = "29.02."}, kThisYear), std::nullopt);
  EXPECT_EQ(entriesProblem(PersonEntries{.name = "Ada", .birthday = "1990-05-17"}, kThisYear), std::nullopt);
}

}  // namespace entries_cases
}  // namespace qavro::people
