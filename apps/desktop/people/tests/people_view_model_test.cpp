// What the people section shows apart from its widgets: the birthdays of the
// next 14 days (counted against a plain day-by-day walk of the calendar),
// their cache per graph and day, the open tasks of a person, the merged
// people and their names, the shown person, the tile and fact texts, and the
// enabled state of the buttons and menus.

#include "desktop_people/people_view_model.h"

#include <gtest/gtest.h>

#include "desktop_i18n/l10n.h"
#include "desktop_i18n/person_fields.h"
#include "people_graphs.h"

namespace qavro::people {
namespace view_model_cases {

using namespace test;
using namespace std::chrono;

// Sets the whole extensions member, so an extension put there earlier is lost; add other person
// fields in the same object. The date is not checked, which lets the tests store 31 February.
// Without a year the member is left out rather than set to null.
Json withBirthday(Json state, int day, int month, std::optional<int> year = std::nullopt) {
  Json birthday = Json::object({{"day", day}, {"month", month}});
  if (year) birthday.mutableObject().set("year", Json(*year));
  state.mutableObject().set("extensions",
                            Json::object({{"qavro.person", Json::object({{"birthday", birthday}})}}));
  return state;
}

// Changes one member of data and keeps the others, so calls can be nested to set a role and an
// email on the same person.
Json withData(Json state, const char* member, Json value) {
  Json data = state["data"];
  data.mutableObject().set(member, std::move(value));
  state.mutableObject().set("data", std::move(data));
  return state;
}

// The plain oracle: walk day by day until month and day match (28 February
// stands in for 29 February in years that are not leap years).
int walkedDays(int day, int month, year_month_day today) {
  // Starts at 0 so that a birthday today counts as 0 days. The longest wait for a real date is 365
  // days, for example from 1 March 2027 to 29 February 2028, so 800 steps are plenty, and -1 comes
  // back only for a date that never occurs.
  for (int n = 0; n < 800; ++n) {
    const year_month_day date{sys_days(today) + days(n)};
    const bool leap = date.year().is_leap();
    // For 29 February seen from 20 February, 2026 wants day 28 and stops at n = 8, while 2028
    // keeps day 29 and stops at n = 9.
    const int wantedDay = (month == 2 && day == 29 && !leap) ? 28 : day;
    if (unsigned(date.month()) == unsigned(month) && unsigned(date.day()) == unsigned(wantedDay)) return n;
  }
  return -1;
}

TEST(PeopleViewBirthdays, DaysUntilTheNextBirthdayMatchTheCalendarWalk) {
  struct Case {
    year_month_day today;
    int day, month;
    int expected;
  };
  // The expected numbers are written out by hand and also compared with the walk, so the walk
  // itself is checked by these rows. Over the year's end, 25 December to 3 January is 6 days to
  // the 31st plus 3, which makes 9.
  const std::vector<Case> cases{
      {2026y / March / 9, 9, 3, 0},       // today
      {2026y / March / 9, 10, 3, 1},      // tomorrow
      {2026y / March / 9, 23, 3, 14},     // the last day of the window
      {2026y / March / 9, 24, 3, 15},     // just outside
      {2026y / March / 9, 8, 3, 364},     // yesterday: next year
      {2026y / February / 20, 29, 2, 8},  // 29 February on 28 February in 2026
      {2028y / February / 20, 29, 2, 9},  // a leap year keeps it
      {2027y / December / 25, 3, 1, 9},   // over the year's end
      {2026y / March / 20, 2, 4, 13},     // the change to summer time lies between
      {2026y / October / 20, 1, 11, 12},  // and the change back
  };
  for (const Case& c : cases) {
    const Birthday birthday{.day = c.day, .month = c.month};
    EXPECT_EQ(daysUntilBirthday(birthday, c.today), c.expected) << c.day << "." << c.month;
    EXPECT_EQ(daysUntilBirthday(birthday, c.today), walkedDays(c.day, c.month, c.today))
        << c.day << "." << c.month;
  }
  // Every day of two years against the walk, for a leap-day and an ordinary birthday.
  for (int n = 0; n < 731; ++n) {
    // 365 days of 2027 and 366 of 2028 make 731, so the last day tested is 31 December 2028. The
    // range includes 29 February 2028 itself and both turns of the leap-day birthday: from 1 March
    // 2027 it is 365 days away, and from 31 December 2028 it is 59, to 28 February 2029.
    const year_month_day today{sys_days(2027y / January / 1) + days(n)};
    EXPECT_EQ(daysUntilBirthday({.day = 29, .month = 2}, today), walkedDays(29, 2, today));
    EXPECT_EQ(daysUntilBirthday({.day = 31, .month = 12}, today), walkedDays(31, 12, today));
  }
}

// Month and day have no leading zeros, so the keys can be compared for equality but do not sort by
// date: as text "2026-12-31" comes before "2026-3-9".
TEST(PeopleViewBirthdays, DayKeysArePlainNumbers) {
  EXPECT_EQ(dayKey(2026y / March / 9), "2026-3-9");
  EXPECT_EQ(dayKey(2026y / December / 31), "2026-12-31");
}

// Eight people with birthdays 0..15 days away (two of them tied), one
// without, one in conflict, one with an invalid birthday, one deleted one
// not in the list.
struct BirthdayVault {
  // Kept beside the contents so that a test can build a second graph from the same revisions.
  GraphBuilder builder;
  state::VaultContents contents;
  BirthdayVault() {
    // The offset at index i belongs to personUid(i + 1), counted from 9 March 2026, and the birth
    // year is 1980 + i. So offset 0 is person 2, born in 1981, and offset 15 is person 4 on 24
    // March, one day outside the window.
    const int offsets[] = {3, 0, 14, 15, 1, 7, 7, 12};
    for (int i = 0; i < 8; ++i) {
      const year_month_day date{sys_days(2026y / March / 9) + days(offsets[i])};
      builder.add(withBirthday(person(personUid(i + 1), "P" + std::to_string(i)), int(unsigned(date.day())),
                               int(unsigned(date.month())), 1980 + i));
    }
    builder.add(person(personUid(20), "No birthday"));
    // Two revisions without parents give this person two heads. Both have the birthday on 9 March,
    // so the entry would show up with 0 days if conflicts were not skipped.
    builder.add(withBirthday(person(personUid(21), "Twice"), 9, 3), "twice-a");
    builder.add(withBirthday(person(personUid(21), "Twice"), 9, 3), "twice-b");
    builder.add(withBirthday(person(personUid(22), "Invalid"), 31, 2));
    contents = contentsOf(builder.build());
    for (int i = 1; i <= 8; ++i)
      contents.people.push_back(personUid(i));
    contents.people.push_back(personUid(20));
    contents.people.push_back(personUid(21));
    contents.people.push_back(personUid(22));
  }
};

std::vector<std::pair<std::string, int>> idsAndDays(const std::vector<UpcomingBirthday>& list) {
  std::vector<std::pair<std::string, int>> out;
  for (const UpcomingBirthday& entry : list)
    out.emplace_back(entry.personId, entry.days);
  return out;
}

TEST(PeopleViewBirthdays, TheNextFourteenDaysNearestFirstWithoutConflictsOrInvalidDates) {
  BirthdayVault vault;
  UpcomingBirthdays birthdays;
  const auto& list = birthdays.upcoming(vault.contents, 2026y / March / 9);
  // Persons 6 and 7 share 16 March and stay in the order of the people list. Person 4 is missing
  // at 15 days, person 3 is still in at 14.
  const std::vector<std::pair<std::string, int>> expected{
      {personUid(2), 0}, {personUid(5), 1},  {personUid(1), 3}, {personUid(6), 7},
      {personUid(7), 7}, {personUid(8), 12}, {personUid(3), 14}};
  EXPECT_EQ(idsAndDays(list), expected);
  EXPECT_EQ(list.front().birthday.year, 1981);
  // The result is the full window and is not cut to the number shown, so it may be longer than
  // kBirthdaysShown.
  EXPECT_GE(list.size(), kBirthdaysShown);
}

TEST(PeopleViewBirthdays, ComputedOncePerGraphAndDayAndReadOncePerHead) {
  BirthdayVault vault;
  UpcomingBirthdays birthdays;
  birthdays.upcoming(vault.contents, 2026y / March / 9);
  const std::size_t read = birthdays.statesRead();
  // Eleven people are listed; leaving out the one in conflict gives 10. The person without a
  // birthday and the one with 31 February count as read, because their state has to be looked at
  // to find that out.
  EXPECT_EQ(read, 10u);  // the conflicting person is skipped before reading
  for (int i = 0; i < 5; ++i)
    birthdays.upcoming(vault.contents, 2026y / March / 9);
  EXPECT_EQ(birthdays.computations(), 1u);

  // The next day: computed again from the kept birthdays; "today" moved on.
  const auto& nextDay = birthdays.upcoming(vault.contents, 2026y / March / 10);
  EXPECT_EQ(birthdays.computations(), 2u);
  EXPECT_EQ(birthdays.statesRead(), read);
  // Person 2 had the birthday on 9 March and is now almost a year away, so person 5 moves from 1
  // day to 0 and to the front.
  EXPECT_EQ(nextDay.front().personId, personUid(5));
  EXPECT_EQ(nextDay.front().days, 0);

  // A new graph sharing the head revisions (a reload): computed again, nothing read again.
  state::VaultContents reloaded = vault.contents;
  // Another graph object over the same head revisions: the new graph forces a computation, but the
  // birthdays read before still apply because no head has changed.
  reloaded.graph = vault.builder.build();
  birthdays.upcoming(reloaded, 2026y / March / 10);
  EXPECT_EQ(birthdays.computations(), 3u);
  EXPECT_EQ(birthdays.statesRead(), read);
}

TEST(PeopleViewBirthdays, AChangedPersonIsReadAgainAfterTheReload) {
  GraphBuilder builder;
  builder.add(withBirthday(person(personUid(1), "Ada"), 20, 3), "ada-1");
  state::VaultContents contents = contentsOf(builder.build());
  contents.people = {personUid(1)};
  UpcomingBirthdays birthdays;
  EXPECT_TRUE(birthdays.upcoming(contents, 2026y / March / 1).empty());  // 19 days away
  // Naming ada-1 as parent makes ada-2 the only head. Without it Ada would have two heads and be
  // skipped as a conflict.
  builder.add(withBirthday(person(personUid(1), "Ada"), 2, 3), "ada-2", {"ada-1"});
  contents.graph = builder.build();
  const auto& list = birthdays.upcoming(contents, 2026y / March / 1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.front().days, 1);
}

TEST(PeopleViewBirthdays, AGraphThatTellsWhatChangedHasOnlyTheChangedPeopleReadAgain) {
  GraphBuilder builder;
  builder.add(withBirthday(person(personUid(1), "Ada"), 20, 3), "ada-1");
  builder.add(withBirthday(person(personUid(2), "Bea"), 2, 3), "bea-1");
  builder.add(person(personUid(3), "Cy"), "cy-1");
  state::VaultContents contents = contentsOf(builder.build());
  contents.people = {personUid(1), personUid(2), personUid(3)};
  UpcomingBirthdays birthdays;
  // Ada is 19 days away and Cy has no birthday yet, so only Bea is listed, though all three states
  // are read.
  EXPECT_EQ(idsAndDays(birthdays.upcoming(contents, 2026y / March / 1)),
            (std::vector<std::pair<std::string, int>>{{personUid(2), 1}}));
  EXPECT_EQ(birthdays.fullReads(), 1u);

  // Ada's birthday moves near and Cy gets one; the derived graph names both as changed.
  builder.add(withBirthday(person(personUid(1), "Ada"), 3, 3), "ada-2", {"ada-1"});
  builder.add(withBirthday(person(personUid(3), "Cy"), 1, 3), "cy-2", {"cy-1"});
  const auto base = contents.graph;
  // The second argument tells which objects differ from the base. Only those two are read, which
  // takes statesRead from 3 to 5 and leaves fullReads at 1.
  contents.graph = builder.build(base.get(), {personUid(1), personUid(3)});
  EXPECT_EQ(
      idsAndDays(birthdays.upcoming(contents, 2026y / March / 1)),
      (std::vector<std::pair<std::string, int>>{{personUid(3), 0}, {personUid(2), 1}, {personUid(1), 2}}));
  EXPECT_EQ(birthdays.fullReads(), 1u);
  EXPECT_EQ(birthdays.statesRead(), 5u);

  // Bea leaves the list (archived): a pass over everyone.
  const auto derived = contents.graph;
  // The graph reports no change here, but the people list is shorter. The list of changed objects
  // cannot show that, so a full pass is needed.
  contents.graph = builder.build(derived.get(), {});
  contents.people = {personUid(1), personUid(3)};
  EXPECT_EQ(idsAndDays(birthdays.upcoming(contents, 2026y / March / 1)),
            (std::vector<std::pair<std::string, int>>{{personUid(3), 0}, {personUid(1), 2}}));
  EXPECT_EQ(birthdays.fullReads(), 2u);
}

TEST(PeopleViewBirthdays, WithoutAGraphNothing) {
  UpcomingBirthdays birthdays;
  EXPECT_TRUE(birthdays.upcoming(state::VaultContents{}, 2026y / March / 1).empty());
}

TEST(PeopleViewBirthdays, AThousandOnOneDayOfTenThousandPeopleAreCountedOnce) {
  GraphBuilder builder;
  state::VaultContents contents;
  for (int i = 0; i < 10000; ++i) {
    Json state = person(personUid(i + 1), "P" + std::to_string(i));
    // A thousand on 28 February (the leap day of 2026 included), a thousand on 1 March 9999.
    if (i % 20 == 0) state = withBirthday(state, 28, 2, 1800);
    // These 500 join the 500 of 28 February, because 2026 has no leap day. No year is given, so
    // the date itself is valid.
    if (i % 20 == 10) state = withBirthday(state, 29, 2);
    // A birth year far in the future is still accepted; the year plays no part in counting the
    // days.
    if (i % 10 == 5) state = withBirthday(state, 1, 3, 9999);
    // Index 7 matches none of the conditions above, so this person has just the invalid date and
    // must not add to the count.
    if (i == 7) state = withBirthday(state, 29, 2, 1800);  // no real date: 1800 is no leap year
    builder.add(state);
  }
  contents = contentsOf(builder.build());
  for (int i = 0; i < 10000; ++i)
    contents.people.push_back(personUid(i + 1));
  UpcomingBirthdays birthdays;
  const auto& list = birthdays.upcoming(contents, 2026y / February / 27);
  // 500 + 500 people on 28 February and 1000 on 1 March. From 27 February these are 1 and 2 days
  // away, so the step from 1 to 2 lies between index 999 and index 1000.
  ASSERT_EQ(list.size(), 2000u);
  EXPECT_EQ(list.front().days, 1);
  EXPECT_EQ(list[999].days, 1);
  EXPECT_EQ(list[1000].days, 2);
  EXPECT_EQ(list[1000].birthday.year, 9999);
  EXPECT_EQ(birthdays.computations(), 1u);
}

TEST(PeopleViewTasks, OpenUnconflictedAssignedTasksInOrderCachedPerListAndPerson) {
  auto task = [](const std::string& id, const char* status, Json assignees, bool conflict = false) {
    vardle::TaskProjection row;
    row.documentId = Json("doc");
    row.taskId = id;
    row.title = id;
    row.status = Json(status);
    row.conflict = conflict;
    row.assigneeIds = std::move(assignees);
    return row;
  };
  const std::string ada = personUid(1), bea = personUid(2);
  auto contents = std::make_shared<state::VaultContents>();
  // For Ada, t2 and t5 are closed, t4 is in conflict, t7 is an open point and t8 belongs to Bea,
  // which leaves t1, t3 and t6. The assignee's place does not matter: t3 names Ada second.
  contents->tasks = {task("t1", "todo", Json::array({ada})),
                     task("t2", "done", Json::array({ada})),
                     task("t3", "in_progress", Json::array({bea, ada})),
                     task("t4", "blocked", Json::array({ada}), true),
                     task("t5", "cancelled", Json::array({ada})),
                     task("t6", "blocked", Json::array({ada})),
                     task("t7", "open_point", Json::array({ada})),
                     task("t8", "todo", Json::array({bea}))};
  OpenTaskCache cache;
  // The cache hands out pointers to the rows, so they may be used only as long as those rows live.
  auto ids = [](const std::vector<const vardle::TaskProjection*>& tasks) {
    std::vector<std::string> out;
    for (const auto* row : tasks)
      out.push_back(row->taskId);
    return out;
  };
  EXPECT_EQ(ids(cache.openTasks(contents, ada)), (std::vector<std::string>{"t1", "t3", "t6"}));
  cache.openTasks(contents, ada);
  EXPECT_EQ(cache.computations(), 1u);
  EXPECT_EQ(ids(cache.openTasks(contents, bea)), (std::vector<std::string>{"t3", "t8"}));
  EXPECT_EQ(cache.computations(), 2u);
  // An equal copy still counts as new: the cache goes by which contents object it is given and
  // does not compare the tasks.
  auto reloaded = std::make_shared<state::VaultContents>(*contents);
  cache.openTasks(reloaded, bea);
  EXPECT_EQ(cache.computations(), 3u);
  EXPECT_TRUE(cache.openTasks(nullptr, bea).empty());
}

TEST(PeopleViewMerges, OnlyDirectTargetsListTheMergeAndMergedPeopleKeepTheirNames) {
  const std::string ada = personUid(1), bea = personUid(2), cy = personUid(3), gone = personUid(4);
  GraphBuilder builder;
  // Ada was merged into Bea and Bea into Cy. The merges form a chain, and Ada must not be listed
  // under Cy.
  builder.add(person(ada, "Ada", true)).add(person(bea, "Bea", true)).add(person(cy, "Cy"));
  // Two heads with different names leave no single name to show, so this person gets the text for
  // an unavailable one.
  builder.add(person(personUid(5), "Twice A"), "a").add(person(personUid(5), "Twice B"), "b");
  // Has a name but is not a person, so the lookup must not return "Apollo".
  builder.add(envelope(personUid(6), "project", Json::object({{"name", "Apollo"}})));
  const auto graph = builder.build();
  const std::vector<ActivePersonMerge> merges{{"m1", ada, bea}, {"m2", bea, cy}, {"m3", gone, cy}};
  EXPECT_EQ(mergedInto(merges, cy), (std::vector<ActivePersonMerge>{{"m2", bea, cy}, {"m3", gone, cy}}));
  EXPECT_EQ(mergedInto(merges, bea), (std::vector<ActivePersonMerge>{{"m1", ada, bea}}));
  EXPECT_TRUE(mergedInto(merges, ada).empty());
  EXPECT_EQ(personNameIncludingMerged(graph.get(), ada), "Ada");
  EXPECT_EQ(personNameIncludingMerged(graph.get(), bea), "Bea");
  EXPECT_EQ(personNameIncludingMerged(graph.get(), gone), l10n::tr(kPersonUnavailable));
  EXPECT_EQ(personNameIncludingMerged(graph.get(), personUid(5)), l10n::tr(kPersonUnavailable));
  EXPECT_EQ(personNameIncludingMerged(graph.get(), personUid(6)), l10n::tr(kPersonUnavailable));
  EXPECT_EQ(personNameIncludingMerged(nullptr, cy), l10n::tr(kPersonUnavailable));
}

TEST(PeopleViewSelection, TheSelectedPersonElseTheFirstElseNone) {
  const std::vector<std::string> people{"a", "b"};
  EXPECT_EQ(shownPersonId(people, std::string("b")), "b");
  // A selection that is no longer in the list falls back to the first person. With an empty list
  // even a set selection gives nothing.
  EXPECT_EQ(shownPersonId(people, std::string("gone")), "a");
  EXPECT_EQ(shownPersonId(people, std::nullopt), "a");
  EXPECT_EQ(shownPersonId({}, std::string("a")), std::nullopt);
}

TEST(PeopleViewTexts, SubtitlesAndFacts) {
  const Json plain = person(personUid(1), "Ada");
  EXPECT_EQ(personSubtitle(plain), l10n::tr("Person"));
  Json withCompany = plain;
  withCompany.mutableObject().set("extensions",
                                  Json::object({{"qavro.person", Json::object({{"company", "ACME"}})}}));
  EXPECT_EQ(personSubtitle(withCompany), "ACME");
  EXPECT_EQ(personSubtitle(withData(withCompany, "role", Json("CTO"))), "CTO · ACME");
  EXPECT_EQ(personSubtitle(withData(plain, "role", Json("CTO"))), "CTO");
  // An empty role counts as no role, so the general word is used instead of an empty subtitle.
  EXPECT_EQ(personSubtitle(withData(plain, "role", Json(""))), l10n::tr("Person"));

  // A fixed time, because the birthday fact also tells when the next birthday is; 10 March is one
  // day later.
  const i18n::DateTime now = i18n::DateTime::utcAt(2026y / March / 9, hours(10));
  EXPECT_TRUE(personFacts(withData(withData(plain, "team", Json("")), "email", Json("")), now).empty());
  Json full = withBirthday(withData(withData(plain, "role", Json("CTO")), "email", Json("ada@example.org")),
                           10, 3, 1990);
  const std::vector<PersonFact> facts = personFacts(full, now);
  // Stops here if the count is wrong, since the lines below index into the list. Name and company
  // are no part of it: role, email and birthday make three.
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_EQ(facts[0].text, l10n::tr("Rolle") + "  ·  CTO");
  EXPECT_EQ(facts[1].text, "E-Mail  ·  ada@example.org");
  EXPECT_EQ(facts[2].key, "birthday");
  EXPECT_EQ(facts[2].text, l10n::tr("Geburtstag") + "  ·  " + i18n::birthdayLabel({10, 3, 1990}) + " (" +
                               i18n::nextBirthdayLabel({10, 3, 1990}, now) + ")");
  // A very long role comes back uncut, so shortening it is left to whoever shows it.
  const std::string longName(10000, 'x');
  EXPECT_EQ(personSubtitle(withData(plain, "role", Json(longName))), longName);
}

TEST(PeopleViewControls, DetailButtonsByReadOnlyBusyAndPeopleCount) {
  struct Case {
    bool readOnly, busy;
    std::size_t people;
    bool self, note, merge, edit;
  };
  // Read-only switches off self, merge and edit but keeps the note. Busy switches off the note and
  // the history and leaves the rest, and merging also needs a second person. The fourth row has
  // both states, so nothing remains.
  const std::vector<Case> cases{
      {false, false, 2, true, true, true, true},   {false, false, 1, true, true, false, true},
      {true, false, 2, false, true, false, false}, {true, true, 5, false, false, false, false},
      {false, true, 2, true, false, true, true},
  };
  for (const Case& c : cases) {
    const DetailButtons buttons = detailButtons(c.readOnly, c.busy, c.people, true);
    EXPECT_EQ(buttons.self, c.self);
    EXPECT_EQ(buttons.note, c.note);
    EXPECT_EQ(buttons.history, c.note);
    EXPECT_EQ(buttons.merge, c.merge);
    EXPECT_EQ(buttons.edit, c.edit);
  }
  // Idle and writable, yet the history is off: the last argument alone can disable it. The rows
  // above pass true, which is why history follows note there.
  EXPECT_FALSE(detailButtons(false, false, 2, false).history);
}

TEST(PeopleViewControls, MenuEntriesAndWhatReadOnlyLeaves) {
  auto enabled = [](const std::vector<PersonMenuEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries)
      if (entry.enabled) out.push_back(entry.key);
    return out;
  };
  const auto entries = personMenuEntries(false, false, true);
  // Checked first because the entry for "self" is taken by its position, index 2. Its label
  // depends on the first argument, its enabled state on the second.
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[2].label, "Das bin ich");
  EXPECT_EQ(personMenuEntries(true, false, true)[2].label, "Nicht mehr „Das bin ich“");
  EXPECT_EQ(enabled(entries),
            (std::vector<std::string>{"person-menu-open", "person-menu-note", "person-menu-self",
                                      "person-menu-edit", "person-menu-merge", "person-menu-history"}));
  // Read-only keeps opening, the note and the history, the same choice as the detail buttons make
  // for a read-only vault that is not busy.
  EXPECT_EQ(enabled(personMenuEntries(false, true, true)),
            (std::vector<std::string>{"person-menu-open", "person-menu-note", "person-menu-history"}));
  EXPECT_EQ(enabled(peopleBackgroundMenuEntries(false)), (std::vector<std::string>{"people-menu-new"}));
  EXPECT_TRUE(enabled(peopleBackgroundMenuEntries(true)).empty());
}

}  // namespace view_model_cases
}  // namespace qavro::people
