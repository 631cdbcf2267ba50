/*
 * Pins the texts for due values, the status labels and tones, the initials and the avatar colour
 * indices to literal expected results, largely as tables walked by one loop. The label functions
 * take no language argument but follow a shared current language, and the long due label also
 * follows a shared date style. Tests that check translated text therefore set these first and put
 * them back afterwards. The short label is handed its "today", so the expectations do not depend
 * on the clock.
 */
#include <gtest/gtest.h>

#include "task_due_fixtures.h"

#include <chrono>
#include <string>
#include <vector>

#include "desktop_i18n/date_format.h"
#include "desktop_i18n/l10n.h"
#include "desktop_tasks/task_labels.h"

namespace qavro::tasks {
namespace {

using testing::dateDue;
using testing::instantDue;

using namespace std::chrono;
using vardle::Json;

// Switches the shared language for one scope and puts back what it found on entry. The destructor
// does the restoring, so leaving a test early cannot carry the language into the next one. Scopes
// have to end in reverse order of their start, as locals do.
class LanguageScope {
 public:
  explicit LanguageScope(l10n::AppLanguage language) : before_(l10n::currentLanguage()) {
    l10n::setCurrentLanguage(language);
  }
  ~LanguageScope() { l10n::setCurrentLanguage(before_); }

 private:
  l10n::AppLanguage before_;
};

TEST(TaskDueShort, DaysAheadInGermanAndEnglishAcrossTheYear) {
  const year_month_day today = 2024y / December / 27;  // a Friday
  struct Case {
    Json due;
    std::string german;
    std::string english;
  };
  // Two to six days ahead shows a weekday: the 27th plus 6 is 2 January, "Do.". Plus 7 is 3
  // January, which gets a full date, with the year because it differs from today's. Past days
  // before yesterday go straight to a date. 03:00Z on the 28th is still 22:00 on the 27th in New
  // York, hence "Heute".
  const std::vector<Case> cases = {
      {dateDue("2024-12-27"), "Heute", "Today"},
      {dateDue("2024-12-28"), "Morgen", "Tomorrow"},
      {dateDue("2024-12-26"), "Gestern", "Yesterday"},
      {dateDue("2024-12-29"), "So.", "Sun"},
      {dateDue("2025-01-02"), "Do.", "Thu"},
      {dateDue("2025-01-03"), "3. Jan. 2025", "Jan 3, 2025"},
      {dateDue("2025-01-10"), "10. Jan. 2025", "Jan 10, 2025"},
      {dateDue("2024-12-20"), "20. Dez.", "Dec 20"},
      {dateDue("2024-03-05"), "5. März", "March 5"},
      // 23:30Z on the 27th is already the 28th in Berlin.
      {instantDue("2024-12-27T23:30:00Z", "Europe/Berlin"), "Morgen", "Tomorrow"},
      {instantDue("2024-12-28T03:00:00Z", "America/New_York"), "Heute", "Today"},
      {Json(), "", ""},
      {dateDue("not a day"), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.due.dump());
    {
      LanguageScope german(l10n::AppLanguage::de);
      EXPECT_EQ(taskDueShort(c.due, today), c.german);
    }
    LanguageScope english(l10n::AppLanguage::en);
    EXPECT_EQ(taskDueShort(c.due, today), c.english);
  }
}

TEST(TaskDueShort, TomorrowAcrossAClockChangeAndWithoutZone) {
  // With summer time in force Berlin is at UTC+2, so 22:30Z on the 31st is 00:30 on 1 April.
  LanguageScope german(l10n::AppLanguage::de);
  // Berlin moves its clocks on 31 March 2024; the next calendar day is
  // still "Morgen".
  EXPECT_EQ(taskDueShort(instantDue("2024-03-31T22:30:00Z", "Europe/Berlin"), 2024y / March / 31), "Morgen");
  // The due value names no zone here, so the zone passed as third argument decides: 22:30Z plus
  // nine hours is 07:30 on 1 April.
  const Json noZone = Json::object({{"kind", Json("instant")}, {"at", Json("2024-03-31T22:30:00Z")}});
  const i18n::FixedOffsetZone tokyo(hours(9));
  EXPECT_EQ(taskDueShort(noZone, 2024y / April / 1, tokyo), "Heute");
  // Without a Z or an offset the text fixes no instant, and the label stays empty even though a
  // zone is given.
  EXPECT_EQ(taskDueShort(instantDue("2024-03-31T22:30:00", "Europe/Berlin"), 2024y / March / 31), "");
}

TEST(TaskDueLabel, DatesAndInstantsInTheirZone) {
  LanguageScope german(l10n::AppLanguage::de);
  // Saved and set back by hand. The checks in between are EXPECT and not ASSERT, so a failed one
  // still reaches the reset on the last line.
  const i18n::DateStyle before = i18n::currentDateStyle();
  i18n::setCurrentDateStyle(i18n::DateStyle::dotted);
  EXPECT_EQ(taskDueLabel(dateDue("2024-05-10")), "10.05.2024");
  EXPECT_EQ(taskDueLabel(instantDue("2024-05-10T23:30:00Z", "Europe/Berlin")), "11.05.2024 01:30");
  // An unknown kind, a thirteenth month and a null due value give no label at all, where
  // taskDueShort gives an empty string.
  EXPECT_EQ(taskDueLabel(Json::object({{"kind", Json("weekly")}})), std::nullopt);
  EXPECT_EQ(taskDueLabel(dateDue("2024-13-01")), std::nullopt);
  EXPECT_EQ(taskDueLabel(Json()), std::nullopt);
  i18n::setCurrentDateStyle(before);
}

TEST(TaskStatusLabels, LabelsAndTones) {
  LanguageScope german(l10n::AppLanguage::de);
  EXPECT_EQ(taskStatusLabel("in_progress"), "In Arbeit");
  EXPECT_EQ(taskStatusLabel("cancelled"), "Abgebrochen");
  EXPECT_EQ(taskStatusLabel("whatever"), "Offen");
  EXPECT_EQ(taskStatusTone("in_progress"), StatusTone::accent);
  EXPECT_EQ(taskStatusTone("blocked"), StatusTone::amber);
  EXPECT_EQ(taskStatusTone("done"), StatusTone::green);
  EXPECT_EQ(taskStatusTone("todo"), StatusTone::muted);
}

TEST(PersonInitials, WordsGraphemesAndNotes) {
  // The first and the last word count, after closed notes in parentheses are dropped, so three
  // names and a note give two letters. If no word is left, the result is "?". A letter is a whole
  // grapheme, and upper-casing may lengthen it, as "ß" to "SS" shows.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Ada Lovelace", "AL"},
      {"ada", "A"},
      {"Anna Maria Schmidt (Vertrieb)", "AS"},
      {"   \t ", "?"},
      {"", "?"},
      {"(nur Notiz)", "?"},
      {"Person nicht verfügbar", "PV"},
      {"élodie", "É"},
      {"e\u0301mile zola", "E\u0301Z"},  // the accent belongs to the first letter
      {"\U0001F600 smile", "\U0001F600S"},
      {"ßen", "SS"},
      {"Jo (a) Bo (b", "J("},  // an unclosed note stays a word
      {"x", "X"},
  };
  for (const auto& [name, initials] : cases)
    EXPECT_EQ(personInitials(name), initials) << name;
  EXPECT_EQ(personInitials(std::string(10000, 'q')), "Q");
  EXPECT_EQ(personInitials("\xED\xA0\x80 lone"), "\xED\xA0\x80L");  // a lone surrogate survives
}

TEST(AvatarColors, KnownIdsAndWrappingHashes) {
  // Expected indices from the 64-bit hash computed outside the program.
  const std::vector<std::pair<std::string, std::size_t>> cases = {{"a", 2},
                                                                  {"ab", 0},
                                                                  {"abc", 4},
                                                                  {"person-1", 2},
                                                                  {std::string(40, 'x'), 2},
                                                                  {"\U0001F600", 4},
                                                                  {std::string(10000, 'z'), 4},
                                                                  {"Jürgen", 4},
                                                                  {"", 0}};
  for (const auto& [id, index] : cases) {
    EXPECT_EQ(avatarColorIndex(id), index) << id.substr(0, 12);
    // The copy has its own buffer, so the index has to depend on the characters and not on their
    // address.
    EXPECT_EQ(avatarColorIndex(id), avatarColorIndex(std::string(id)));
  }
  // The table above gives "a" index 2, so this ties the indices to the order of the palette.
  EXPECT_EQ(kAvatarPalette[avatarColorIndex("a")].red, 249);
}

}  // namespace
}  // namespace qavro::tasks
