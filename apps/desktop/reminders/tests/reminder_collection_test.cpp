/*
 * Checks the collector's rules on small hand-made vaults: which tasks, meetings and birthdays give
 * an occurrence, at which instant, and when it leaves the list. Most tests store states with add,
 * build task rows directly and compare "instant id" lines from the fixture's collect. The later
 * ones call the collector themselves, because they check whether the same list object comes back
 * and when the signature changes. The collector lives as long as its test, so results kept from
 * one collection meet the next.
 */
#include "desktop_reminders/reminder_collection.h"

#include <gtest/gtest.h>

#include <set>

#include "reminder_fixtures.h"
#include "vardle_domain/canonical.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::reminders {
namespace {

using namespace test;
using vardle::person_details::Birthday;

const std::set<std::string> kMeetingTypes{"meeting"};

// A copy of the result by value, so tests can compare and index occurrences without following
// shared pointers. Object identity is lost here; tests that need it call the collector directly.
struct Collected {
  std::vector<ReminderOccurrence> list;
  std::string signature;
};

class CollectionTest : public ::testing::Test {
 protected:
  Collected collect(const std::vector<vardle::TaskProjection>& rows, const std::string& zone, Instant now,
                    const std::set<std::string>& types = kMeetingTypes) {
    // The graph is built on first use and then reused, so repeated collections in a test see the
    // same graph object until add drops it.
    if (!graph_) graph_ = vault_.graph();
    const ReminderCollection result = collector_.collect(*graph_, rows, zone, now, types);
    Collected out{{}, result.signature};
    for (const OccurrencePtr& occurrence : *result.occurrences)
      out.list.push_back(*occurrence);
    return out;
  }
  void add(std::vector<Json> states) {
    commitNew(vault_, std::move(states));
    // The old graph was read before this commit; dropping it makes the next collection read the
    // vault again.
    graph_.reset();
  }

  vardle::testkit::TemporaryVault vault_;
  std::shared_ptr<vardle::VaultGraph> graph_;
  std::vector<std::string> log_;
  // Declared after the log it writes to, so the log exists before the collector and is destroyed
  // after it.
  ReminderCollector collector_{[this](const std::string& line) { log_.push_back(line); }};
};

// Keeps the order of the collected list, so a comparison with these lines checks the sorting as
// well.
std::vector<std::string> instantsOf(const Collected& collected) {
  std::vector<std::string> out;
  for (const ReminderOccurrence& occurrence : collected.list)
    out.push_back(occurrence.at + " " + occurrence.id);
  return out;
}

TEST_F(CollectionTest, DueAndPlannedDayGiveOneOccurrenceWhenTheyMeetAndTwoAcrossZones) {
  const auto row =
      taskRow({.plannedDate = Json("2024-05-10"), .due = dueDate("2024-05-10", "Europe/Berlin")});
  const Instant now = at("2024-05-09T12:00:00Z");
  // Nine o'clock in Berlin is 07:00Z in May. Planned day and due date both land there and merge
  // into one.
  EXPECT_EQ(instantsOf(collect({row}, "Europe/Berlin", now)),
            (std::vector<std::string>{"2024-05-10T07:00:00.000Z automatic:task-1"}));
  // Now the planned day follows UTC and means 09:00Z, while the due date keeps its Berlin zone and
  // stays at 07:00Z. Both carry the same id and differ only in the instant.
  EXPECT_EQ(instantsOf(collect({row}, "UTC", now)),
            (std::vector<std::string>{"2024-05-10T07:00:00.000Z automatic:task-1",
                                      "2024-05-10T09:00:00.000Z automatic:task-1"}));
}

TEST_F(CollectionTest, AnEnabledOwnReminderAtTheDueInstantSuppressesTheAutomaticOne) {
  const std::string due = "2024-05-10T08:30:00.000Z";
  const Instant now = at("2024-05-09T12:00:00Z");
  const auto enabled = taskRow({.due = dueInstant(due), .reminders = {ownReminder("r-1", due)}});
  EXPECT_EQ(instantsOf(collect({enabled}, "UTC", now)), (std::vector<std::string>{due + " r-1"}));
  // A disabled reminder neither appears nor suppresses, so the automatic one comes back at the
  // same instant.
  const auto disabled = taskRow({.due = dueInstant(due), .reminders = {ownReminder("r-1", due, false)}});
  EXPECT_EQ(instantsOf(collect({disabled}, "UTC", now)),
            (std::vector<std::string>{due + " automatic:task-1"}));
}

TEST_F(CollectionTest, TheCutoffDropsOldAutomaticRemindersAndKeepsOwnOnes) {
  const Instant now = at("2024-05-11T10:00:00Z");
  const auto old = taskRow({.due = dueInstant("2024-05-10T09:00:00.000Z"),
                            .reminders = {ownReminder("r-1", "2024-05-10T09:00:00.000Z")}});
  // 25 hours: the own reminder stays, the automatic one at the same instant
  // was never made.
  EXPECT_EQ(instantsOf(collect({old}, "UTC", now)),
            (std::vector<std::string>{"2024-05-10T09:00:00.000Z r-1"}));
  // The limit is 10:00 on 10 May, a day before now. 09:00 is an hour too old, 10:00 sits exactly
  // on the limit and stays, 11:00 is inside. The rows are passed out of order, so the expected
  // list also shows the sorting by instant.
  const auto automatic25 = taskRow({.taskId = "t-25", .due = dueInstant("2024-05-10T09:00:00.000Z")});
  const auto automatic23 = taskRow({.taskId = "t-23", .due = dueInstant("2024-05-10T11:00:00.000Z")});
  const auto exactlyADay = taskRow({.taskId = "t-24", .due = dueInstant("2024-05-10T10:00:00.000Z")});
  EXPECT_EQ(instantsOf(collect({automatic25, automatic23, exactlyADay}, "UTC", now)),
            (std::vector<std::string>{"2024-05-10T10:00:00.000Z automatic:t-24",
                                      "2024-05-10T11:00:00.000Z automatic:t-23"}));
}

TEST_F(CollectionTest, DoneCancelledAndConflictedTasksGiveNothingAndBlockedOnesDo) {
  const Instant now = at("2024-05-09T12:00:00Z");
  struct Case {
    std::string status;
    bool conflict;
    std::size_t count;
  };
  // Two means the automatic reminder at the due instant plus the own one an hour earlier. A
  // conflict silences even a task that is still to do.
  for (const Case& c : {Case{"done", false, 0}, Case{"cancelled", false, 0}, Case{"todo", true, 0},
                        Case{"blocked", false, 2}, Case{"in_progress", false, 2}}) {
    const auto row = taskRow({.status = c.status,
                              .conflict = c.conflict,
                              .due = dueInstant("2024-05-10T08:00:00.000Z"),
                              .reminders = {ownReminder("r-1", "2024-05-10T07:00:00.000Z")}});
    EXPECT_EQ(collect({row}, "UTC", now).list.size(), c.count) << c.status << " conflict " << c.conflict;
  }
}

TEST_F(CollectionTest, UnreadableInstantsDropOnlyTheirOccurrenceWithALogLine) {
  const Instant now = at("2024-05-09T12:00:00Z");
  const auto broken = taskRow({.taskId = "t-broken",
                               .due = dueInstant("morgen früh"),
                               .reminders = {ownReminder("r-bad", "2024-13-45T99:00:00Z"),
                                             ownReminder("r-good", "2024-05-10T07:00:00.000Z")}});
  const auto fine = taskRow({.taskId = "t-fine", .due = dueInstant("2024-05-10T08:00:00.000Z")});
  // The vault's own validation refuses such a meeting; an attached summary
  // from elsewhere (an older worker, another replica's cache) may carry one.
  const Json meeting = meetingState(7, timedWhen("2024-05-10T06:00:00.000Z"), "2024-01-01T00:00:00.000Z");
  add({meeting});
  // Built by hand because the summaries have to be attached to this graph before the first
  // collection; collect then uses it as it is.
  graph_ = vault_.graph();
  auto summaries = std::make_shared<vardle::SummaryMap>();
  vardle::ObjectSummary summary = vardle::ObjectSummary::of(meeting);
  // Only the summary is spoiled. The state in the vault keeps its readable start.
  summary.when = withMember(summary.when, "startsAt", Json("nicht lesbar"));
  summaries->set(idOf(meeting), summary);
  graph_->attachSummaries(summaries, nullptr, std::nullopt);
  EXPECT_EQ(instantsOf(collect({broken, fine}, "UTC", now)),
            (std::vector<std::string>{"2024-05-10T07:00:00.000Z r-good",
                                      "2024-05-10T08:00:00.000Z automatic:t-fine"}));
  // One line each for the task's due instant, its bad own reminder and the meeting. The checks on
  // the first and last line rely on tasks being read before meetings.
  ASSERT_EQ(log_.size(), 3u);
  EXPECT_NE(log_[0].find("t-broken"), std::string::npos);
  EXPECT_NE(log_[2].find(idOf(meeting)), std::string::npos);
  // Cached items are not logged again.
  collect({broken, fine}, "UTC", now);
  EXPECT_EQ(log_.size(), 3u);
}

TEST_F(CollectionTest, UnknownZonesGiveNoOccurrenceAndNoError) {
  const Instant now = at("2024-05-09T12:00:00Z");
  const auto row = taskRow({.plannedDate = Json("2024-05-10"), .due = dueDate("2024-05-10", "Mars/Olympus")});
  // The due date's unknown zone costs only the due reminder; the planned day still gives nine
  // o'clock in the collection's zone.
  EXPECT_EQ(instantsOf(collect({row}, "UTC", now)),
            (std::vector<std::string>{"2024-05-10T09:00:00.000Z automatic:task-1"}));
  // With the collection's zone unknown as well, the planned day has no instant either and nothing
  // is left.
  EXPECT_TRUE(collect({row}, "Nowhere/Land", now).list.empty());
  add({meetingState(3, dayWhen("2024-05-10", "Mars/Olympus"), "2024-01-01T00:00:00.000Z"),
       personState(4, "Anna", Birthday{.day = 10, .month = 5, .year = 1984})});
  // The meeting fails on its own zone, the birthday on the zone of the collection, which is the
  // one birthdays use.
  EXPECT_TRUE(collect({}, "Nowhere/Land", now).list.empty());
}

TEST_F(CollectionTest, NineOClockInBerlinAcrossTheClockChanges) {
  const Instant now = at("2024-03-01T00:00:00Z");
  struct Case {
    std::string day, instant;
  };
  std::vector<vardle::TaskProjection> rows;
  // Berlin is one hour ahead of UTC on 30 March and two on 31 March, so nine o'clock moves from
  // 08:00Z to 07:00Z; on 27 October it moves back. Listed by time, because the loop below compares
  // by position with the sorted result.
  const std::vector<Case> cases = {{"2024-03-30", "2024-03-30T08:00:00.000Z"},
                                   {"2024-03-31", "2024-03-31T07:00:00.000Z"},
                                   {"2024-10-26", "2024-10-26T07:00:00.000Z"},
                                   {"2024-10-27", "2024-10-27T08:00:00.000Z"}};
  // The zone comes from the due date, so collecting in UTC does not shift these instants.
  for (const Case& c : cases)
    rows.push_back(taskRow({.taskId = c.day, .due = dueDate(c.day, "Europe/Berlin")}));
  const Collected collected = collect(rows, "UTC", now);
  ASSERT_EQ(collected.list.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(collected.list[i].at, cases[i].instant);
}

TEST_F(CollectionTest, MeetingsRemindAtTheirStartUntilADayAfterUnlessTheNoteCameLater) {
  const auto before = meetingState(1, timedWhen("2024-05-10T08:00:00.000Z"), "2024-05-01T00:00:00.000Z");
  // Written at 09:30 about a meeting that began at 08:00, so at 10:00 it gives no reminder,
  // although the one above with the same start does.
  const auto after = meetingState(2, timedWhen("2024-05-10T08:00:00.000Z"), "2024-05-10T09:30:00.000Z");
  const auto day = meetingState(3, dayWhen("2024-05-11", "Europe/Berlin"), "2024-05-01T00:00:00.000Z");
  const auto custom =
      meetingState(5, timedWhen("2024-05-10T09:00:00.000Z"), "2024-05-01T00:00:00.000Z", "standup");
  add({before, after, day, custom});
  const Instant now = at("2024-05-10T10:00:00Z");
  // The all-day meeting counts from nine o'clock in Berlin, 07:00Z. The standup is missing because
  // its type is not in the default set.
  EXPECT_EQ(instantsOf(collect({}, "UTC", now)),
            (std::vector<std::string>{"2024-05-10T08:00:00.000Z automatic:" + idOf(before),
                                      "2024-05-11T07:00:00.000Z automatic:" + idOf(day)}));
  // With standup allowed, the 09:00 meeting joins the other two; the late note stays out.
  EXPECT_EQ(collect({}, "UTC", now, {"meeting", "standup"}).list.size(), 3u);
  EXPECT_TRUE(collect({}, "UTC", now).list.front().meeting);
  // A day and a millisecond after the start it is gone.
  EXPECT_EQ(collect({}, "UTC", at("2024-05-11T08:00:00.001Z")).list.size(), 1u);
}

TEST_F(CollectionTest, BirthdaysFallDaysBeforeAtNineWithTheAge) {
  const auto anna = personState(11, "Anna", Birthday{.day = 12, .month = 5, .year = 1984}, 3);
  add({anna});
  // Three days before 12 May is 9 May, nine o'clock in Berlin, so 07:00Z. The reminder is already
  // past at both times but stays through the following local day. The age is 2024 - 1984 = 40.
  for (const std::string& today : {"2024-05-09T12:00:00Z", "2024-05-10T12:00:00Z"}) {
    const Collected collected = collect({}, "Europe/Berlin", at(today));
    ASSERT_EQ(collected.list.size(), 1u) << today;
    EXPECT_EQ(collected.list[0].at, "2024-05-09T07:00:00.000Z");
    EXPECT_EQ(collected.list[0].id, "birthday:" + idOf(anna));
    EXPECT_EQ(collected.list[0].title, "Geburtstag: Anna (40)");
  }
  // Two local days after the reminder the collector moves on to the next birthday, and the date
  // becomes that of 2025.
  EXPECT_EQ(collect({}, "Europe/Berlin", at("2024-05-11T12:00:00Z")).list.at(0).at,
            "2025-05-09T07:00:00.000Z");
}

TEST_F(CollectionTest, LeapDayBirthdaysAndUnreadableYearsAndDisabledReminders) {
  const auto leap = personState(21, "Lea", Birthday{.day = 29, .month = 2, .year = 2000});
  const auto noYear = personState(22, "Ohne", Birthday{.day = 29, .month = 2});
  const auto off = personState(23, "Aus", Birthday{.day = 1, .month = 3, .year = 1990}, 0, false);
  // 1799 is outside what a birthday may say: stored by hand, read as none.
  Json old = personState(24, "Alt", Birthday{.day = 5, .month = 3, .year = 1900});
  // Swaps in the year from the inside out: first the birthday, then the extension around it, then
  // the state. Each step makes a changed copy of the level it belongs to.
  Json extension = old["extensions"][vardle::person_details::kPersonExtension];
  Json birthday = withMember(extension["birthday"], "year", Json(1799));
  extension = withMember(std::move(extension), "birthday", std::move(birthday));
  old = withMember(
      old, "extensions",
      withMember(old["extensions"], vardle::person_details::kPersonExtension, std::move(extension)));
  add({leap, noYear, off, old});
  const Collected collected = collect({}, "UTC", at("2025-02-20T00:00:00Z"));
  std::vector<std::string> seen;
  for (const auto& occurrence : collected.list)
    seen.push_back(occurrence.at + " " + occurrence.title);
  // 2025 is no leap year, so both leap day birthdays fall on 28 February. Lea's age is 2025 - 2000
  // = 25; without a year the title has no brackets. The disabled reminder and the unreadable
  // birthday give nothing.
  EXPECT_EQ(seen, (std::vector<std::string>{"2025-02-28T09:00:00.000Z Geburtstag: Lea (25)",
                                            "2025-02-28T09:00:00.000Z Geburtstag: Ohne"}));
}

TEST_F(CollectionTest, AnUnchangedCollectReturnsTheSameListAndATitleChangeKeepsTheSignature) {
  add({personState(31, "Bea", Birthday{.day = 1, .month = 6, .year = 1990}),
       meetingState(32, timedWhen("2024-05-20T08:00:00.000Z"), "2024-05-01T00:00:00.000Z")});
  const auto row = taskRow({.due = dueInstant("2024-05-12T08:00:00.000Z")});
  const Instant now = at("2024-05-10T10:00:00Z");
  const auto graph = vault_.graph();
  const ReminderCollection first = collector_.collect(*graph, {row}, "UTC", now, kMeetingTypes);
  // Half a minute later no occurrence has entered or left, so the same list object must come back
  // even though the time passed in is different.
  const ReminderCollection second =
      collector_.collect(*graph, {row}, "UTC", now + std::chrono::seconds(30), kMeetingTypes);
  EXPECT_EQ(first.occurrences.get(), second.occurrences.get());
  EXPECT_EQ(first.signature, second.signature);
  auto renamed = row;
  renamed.title = "Anderer Titel";
  const ReminderCollection third = collector_.collect(*graph, {renamed}, "UTC", now, kMeetingTypes);
  // The list has to be a new one, because it carries the title. The signature stays, because it
  // covers only id, target, instant text and the meeting flag.
  EXPECT_NE(first.occurrences.get(), third.occurrences.get());
  EXPECT_EQ(first.signature, third.signature);
  EXPECT_EQ(third.occurrences->front()->title, "Anderer Titel");
  auto moved = row;
  // Moving the due instant by an hour changes the instant text, and with it the signature, while
  // the id stays the same.
  moved.due = dueInstant("2024-05-12T09:00:00.000Z");
  EXPECT_NE(collector_.collect(*graph, {moved}, "UTC", now, kMeetingTypes).signature, first.signature);
}

TEST_F(CollectionTest, TheSameSharedInputsAnswerAtOnceUntilAnOccurrenceLeavesOrAMeetingStarts) {
  // A note written half an hour into its meeting: reminded until the start,
  // not after it.
  const auto meeting = meetingState(41, timedWhen("2024-05-10T12:00:00.000Z"), "2024-05-10T12:30:00.000Z");
  add({meeting});
  graph_ = vault_.graph();
  auto summaries = std::make_shared<vardle::SummaryMap>();
  summaries->set(idOf(meeting), vardle::ObjectSummary::of(meeting));
  graph_->attachSummaries(summaries, nullptr, std::nullopt);
  // Held by a shared pointer so that each collectAt call passes the very same list of rows, not
  // just equal ones.
  const auto rows = std::make_shared<const std::vector<vardle::TaskProjection>>(
      std::vector{taskRow({.due = dueInstant("2024-05-10T08:00:00.000Z")})});
  const auto collectAt = [&](const std::string& when) {
    return collector_.collect(*graph_, rows, "UTC", at(when), kMeetingTypes);
  };
  const ReminderCollection first = collectAt("2024-05-10T10:00:00Z");
  // The task's due instant, two hours past, and the meeting, two hours ahead.
  ASSERT_EQ(first.occurrences->size(), 2u);
  EXPECT_EQ(collectAt("2024-05-10T11:59:59Z").occurrences.get(), first.occurrences.get());
  // Just past the start the meeting must go, since its note was created at 12:30, after the start.
  // An earlier answer may therefore not be reused across a start, even with all other inputs
  // unchanged.
  const ReminderCollection started = collectAt("2024-05-10T12:00:00.001Z");
  ASSERT_EQ(started.occurrences->size(), 1u);
  EXPECT_FALSE(started.occurrences->front()->meeting);
  // A day after the due instant the automatic reminder leaves the list.
  EXPECT_TRUE(collectAt("2024-05-11T08:00:00.001Z").occurrences->empty());
  // Another list of the same rows gives the same result, looked at row by row.
  const auto copy = std::make_shared<const std::vector<vardle::TaskProjection>>(*rows);
  EXPECT_EQ(collector_.collect(*graph_, copy, "UTC", at("2024-05-10T12:00:00.002Z"), kMeetingTypes).signature,
            started.signature);
}

TEST(OccurrenceSignatureTest, IsTheHashOfTheCanonicalListWhateverTheTextsHold) {
  // Quotes, a backslash, a tab, umlauts and a control character go into the ids, because a
  // signature built by any shortcut must still escape them exactly as the canonical JSON does. The
  // meeting flag is true for the first entry only, so both values are covered.
  Occurrences list;
  for (const std::string& id :
       {std::string("r-1"), std::string("Grüße \"zitiert\" \\ \t"), std::string("\x7f")})
    list.push_back(
        std::make_shared<const ReminderOccurrence>(ReminderOccurrence{.at = "2024-05-10T07:00:00.000Z",
                                                                      .id = id,
                                                                      .instant = at("2024-05-10T07:00:00Z"),
                                                                      .meeting = id == "r-1",
                                                                      .target = "t"}));
  vardle::JsonArray expected;
  for (const auto& o : list)
    expected.push_back(Json::array({Json(o->id), Json(o->target), Json(o->at), Json(o->meeting)}));
  EXPECT_EQ(occurrenceSignature(list), vardle::canonical::jsonHash(Json(std::move(expected))));
  // An empty list has a signature too, that of the empty array.
  EXPECT_EQ(occurrenceSignature({}), vardle::canonical::jsonHash(Json::array()));
}

// Own reminders have no limit on how far ahead they lie: one per minute puts the last 49,999
// minutes, nearly 35 days, after the first. All instants differ, so the sorted list must end with
// the last one made.
TEST_F(CollectionTest, FiftyThousandRemindersInOneTask) {
  std::vector<Json> reminders;
  for (int i = 0; i < 50'000; ++i)
    reminders.push_back(
        ownReminder("r-" + std::to_string(i),
                    vardle::iso8601::writeUtc(at("2024-05-10T00:00:00Z") + std::chrono::minutes(i))));
  const auto row = taskRow({.reminders = std::move(reminders)});
  const Collected collected = collect({row}, "UTC", at("2024-05-09T00:00:00Z"));
  ASSERT_EQ(collected.list.size(), 50'000u);
  EXPECT_EQ(collected.list.back().id, "r-49999");
}

}  // namespace
}  // namespace qavro::reminders
