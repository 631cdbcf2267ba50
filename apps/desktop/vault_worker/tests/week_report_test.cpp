/*
 * Checks the week report on documents built in memory, with a fixed week and a fixed device zone
 * so that results do not depend on the machine. WeekFixture collects documents, hands them to
 * computeWeekReport as items and records whose body length the report asks for. The tests cover
 * which meetings, tasks and documents count, how the lists are ordered and where they are cut off.
 * meetingDayOf and bodyCharsOf, which find a meeting's day and measure a body, are also tested
 * directly.
 */
#include "desktop_vault_worker/week_report.h"

#include <gtest/gtest.h>

#include <deque>

#include "desktop_i18n/meeting_time.h"

using namespace qavro::week_review;
using vardle::Json;

namespace {

// Berlin in winter: Monday 2 March 2026 00:00 local is Sunday 23:00 UTC.
const WeekBounds kWeek{
    .firstDay = "2026-03-02", .since = "2026-03-01T23:00:00.000Z", .lastDay = "2026-03-06"};
// The device's zone, one hour ahead of UTC, which makes kWeek.since exactly Monday midnight on the
// device.
const qavro::i18n::FixedOffsetZone kPlusOne(std::chrono::hours(1));
const std::set<std::string> kMeetingTypes{"meeting", "standup"};

// Lies after kWeek.since, so a document updated then counts as changed. kLastWeek lies before it
// and does not.
constexpr char kThisWeek[] = "2026-03-03T09:00:00.000Z";
constexpr char kLastWeek[] = "2026-02-25T09:00:00.000Z";

// Without completedAt the row holds a null value, which means a task with no completion time even
// when its status is "done".
vardle::TaskProjection taskRow(std::string id, std::string status, Json completedAt = Json()) {
  vardle::TaskProjection row;
  row.taskId = std::move(id);
  row.title = "Task " + row.taskId;
  row.status = Json(std::move(status));
  row.completedAt = std::move(completedAt);
  return row;
}

Json strings(std::initializer_list<const char*> values) {
  vardle::JsonArray list;
  for (const char* value : values)
    list.push_back(Json(value));
  return Json(std::move(list));
}

// Owns the three parts of a document that a WeekItem only points to.
struct FixtureDocument {
  std::string id;
  vardle::ObjectSummary summary;
  std::vector<vardle::TaskProjection> tasks;
};

// Documents kept at stable addresses, handed to the report as items.
class WeekFixture {
 public:
  // The returned reference stays valid while more documents are added, so tests can keep it and
  // fill in tasks later.
  FixtureDocument& note(std::string id, std::optional<std::string> updated, bool unfiled = false) {
    FixtureDocument& document = documents_.emplace_back();
    document.id = std::move(id);
    document.summary.kind = "document";
    document.summary.updated = std::move(updated);
    document.summary.unfiled = unfiled;
    return document;
  }
  // The update defaults to last week, so a meeting enters the report through its date alone and
  // does not count as a changed document unless a test asks for it.
  FixtureDocument& meeting(std::string id, Json when, std::optional<std::string> updated = kLastWeek,
                           bool unfiled = false) {
    FixtureDocument& document = note(std::move(id), std::move(updated), unfiled);
    document.summary.type = "meeting";
    document.summary.when = std::move(when);
    return document;
  }
  FixtureDocument& meetingOn(std::string id, const char* day, bool unfiled = false) {
    return meeting(std::move(id), Json::object({{"kind", "allDay"}, {"date", day}}), kLastWeek, unfiled);
  }

  // A document missing from bodies measures 10 characters, so its notes never count as empty by
  // accident. The items point into documents_, which does not change during the call.
  WeekReport report(const std::map<std::string, std::size_t>& bodies = {},
                    const std::optional<std::string>& inbox = std::nullopt) {
    std::vector<WeekItem> items;
    for (const FixtureDocument& document : documents_)
      items.push_back({&document.id, &document.summary, &document.tasks});
    // Each report starts a new record, so measured describes the latest call only.
    measured.clear();
    return computeWeekReport(
        [&](const std::string& id) {
          measured.push_back(id);
          const auto found = bodies.find(id);
          return found == bodies.end() ? std::size_t{10} : found->second;
        },
        items, kMeetingTypes, inbox, kWeek, kPlusOne);
  }

  // Ids whose body length the latest report asked for, in the order of asking.
  std::vector<std::string> measured;

 private:
  // A deque, because adding at its end leaves references to earlier documents valid. A vector
  // could move them and break the references that tests hold.
  std::deque<FixtureDocument> documents_;
};

std::vector<std::string> taskIdsOf(const std::vector<WeekTaskEntry>& entries) {
  std::vector<std::string> ids;
  for (const WeekTaskEntry& entry : entries)
    ids.push_back(entry.taskId);
  return ids;
}

}  // namespace

// The gaps are added as bits: 1 for empty notes, 2 for no tasks, 4 for not filed. With everything
// missing the sum is 1 + 2 + 4 = 7, and a sum of 0 keeps the meeting off the list though it is
// still counted.
TEST(WeekReport, MeetingGapsAddUpFromEmptyNotesMissingTasksAndMissingFiling) {
  struct Case {
    const char* name;
    std::size_t body;
    bool withTask;
    bool unfiled;
    int gaps;  // 0: not listed
  };
  const Case cases[] = {
      {"everything missing", 0, false, true, 7},
      {"only the notes missing", 0, true, false, 1},
      {"only the tasks missing", 4, false, false, 2},
      {"only the filing missing", 4, true, true, 4},
      {"complete", 4, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WeekFixture fixture;
    FixtureDocument& meeting = fixture.meetingOn("m", "2026-03-04", c.unfiled);
    if (c.withTask) meeting.tasks.push_back(taskRow("t", "todo"));
    // An open point and a conflicted row are no tasks of the meeting.
    meeting.tasks.push_back(taskRow("p", "open_point"));
    vardle::TaskProjection conflicted = taskRow("c", "todo");
    conflicted.conflict = true;
    meeting.tasks.push_back(conflicted);
    const WeekReport report = fixture.report({{"m", c.body}});
    EXPECT_EQ(report.meetingCount, 1u);
    if (c.gaps == 0) {
      EXPECT_TRUE(report.meetingGaps.empty());
    } else {
      ASSERT_EQ(report.meetingGaps.size(), 1u);
      EXPECT_EQ(report.meetingGaps[0], (MeetingGap{"2026-03-04", c.gaps, "m"}));
    }
  }
}

// Both ends of the week are inclusive: 2 and 6 March count, 1 and 7 March do not. Inside the week
// the type decides, so "standup" counts as one of kMeetingTypes and "note" does not.
TEST(WeekReport, OnlyMeetingsInsideTheWeekCountAndOnlyTheyAreMeasured) {
  WeekFixture fixture;
  fixture.meetingOn("before", "2026-03-01");
  fixture.meetingOn("monday", "2026-03-02");
  fixture.meetingOn("today", "2026-03-06");
  fixture.meetingOn("tomorrow", "2026-03-07");
  // meeting() has already set the type to "meeting"; the returned reference overwrites it.
  fixture.meeting("untyped", Json::object({{"date", "2026-03-03"}})).summary.type = "note";
  fixture.meeting("standup", Json::object({{"date", "2026-03-03"}})).summary.type = "standup";
  const WeekReport report = fixture.report();
  EXPECT_EQ(report.meetingCount, 3u);
  EXPECT_EQ(fixture.measured, (std::vector<std::string>{"monday", "today", "standup"}));
}

// A time without a zone, a number, a null value and a month without a day all fail to give a day.
// None of them may fall back to some default day.
TEST(WeekReport, MeetingDatesThatNameNoDayAreLeftOutAndCountedNowhere) {
  WeekFixture fixture;
  fixture.meeting("garbage", Json::object({{"startsAt", "next tuesday, 10 o'clock"}}));
  fixture.meeting("zoneless", Json::object({{"startsAt", "2026-03-03T10:00:00"}}));
  fixture.meeting("number", Json::object({{"startsAt", 5}}));
  fixture.meeting("none", Json());
  fixture.meeting("short", Json::object({{"date", "2026-03"}}));
  // The zero lengths would show up as empty notes if either meeting slipped into the week.
  const WeekReport report = fixture.report({{"garbage", 0}, {"zoneless", 0}});
  // Comparing with an empty report covers all counts and lists at once. It holds because these
  // documents were also last updated before the week.
  EXPECT_EQ(report, WeekReport{});
  EXPECT_TRUE(fixture.measured.empty());
}

TEST(WeekReport, TheMeetingDayIsReadInTheMeetingsZoneElseTheDevicesZone) {
  // The named zones have to be available before the rows for Berlin and New York are read.
  ASSERT_NO_THROW(qavro::i18n::ensureMeetingTimeZones());
  struct Case {
    Json when;
    std::optional<std::string> day;
  };
  // An instant is shifted into the meeting's zone before its day is taken. An unknown zone such as
  // "Mars/Olympus" falls back to the device: 23:30 UTC plus one hour is 00:30 on 2 March, while
  // 22:30 UTC is still 23:30 on 1 March. A plain "date" needs no shift and keeps only its day
  // part, but a day alone in "startsAt" is no instant and yields nothing.
  const Case cases[] = {
      {Json::object({{"date", "2026-03-03"}}), "2026-03-03"},
      {Json::object({{"date", "2026-03-03T08:00"}}), "2026-03-03"},
      // Sunday 23:30 UTC is Monday in Berlin and on the device, Sunday in New York.
      {Json::object({{"startsAt", "2026-03-01T23:30:00Z"}, {"timeZone", "Europe/Berlin"}}), "2026-03-02"},
      {Json::object({{"startsAt", "2026-03-01T23:30:00Z"}, {"timeZone", "America/New_York"}}), "2026-03-01"},
      {Json::object({{"startsAt", "2026-03-01T23:30:00Z"}}), "2026-03-02"},
      {Json::object({{"startsAt", "2026-03-01T23:30:00Z"}, {"timeZone", "Mars/Olympus"}}), "2026-03-02"},
      {Json::object({{"startsAt", "2026-03-01T22:30:00Z"}}), "2026-03-01"},
      {Json::object({{"startsAt", "2026-03-03"}}), std::nullopt},
      {Json::object({{"kind", "timed"}}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when.dump());
    vardle::ObjectSummary summary;
    summary.when = c.when;
    EXPECT_EQ(meetingDayOf(summary, kPlusOne), c.day);
  }
}

// The start is inclusive: 23:00 UTC is Monday 00:00 local and counts, 22:30 UTC is Sunday 23:30
// and does not. A cancelled task is not a completion even with a time, nor is a done task without
// one.
TEST(WeekReport, CompletionsCountFromMondayMidnightLocalLatestFirst) {
  WeekFixture fixture;
  FixtureDocument& note = fixture.note("n", kLastWeek);
  note.tasks = {
      taskRow("sunday-late", "done", Json("2026-03-01T22:30:00.000Z")),
      taskRow("monday-midnight", "done", Json("2026-03-01T23:00:00.000Z")),
      taskRow("wednesday", "done", Json("2026-03-04T12:00:00.000Z")),
      taskRow("cancelled", "cancelled", Json("2026-03-04T12:00:00.000Z")),
      taskRow("undated-done", "done"),
  };
  const WeekReport report = fixture.report();
  EXPECT_EQ(report.doneCount, 2u);
  EXPECT_EQ(taskIdsOf(report.doneTasks), (std::vector<std::string>{"wednesday", "monday-midnight"}));
  EXPECT_EQ(report.doneTasks[0].documentId, "n");
  // Finishing a task does not make its document edited; only the document's own update time does,
  // and that is last week.
  EXPECT_EQ(report.editedCount, 0u);
}

// Each task is credited to one place at most. Task "a" goes to its primary "p-b" despite listing
// "p-a", "b" goes to "p-a" and ignores both its second project and its topic, and "c" and "d" go
// to "t-a".
TEST(WeekReport, ProgressCountsThePrimaryProjectElseTheFirstProjectElseTheFirstTopic) {
  WeekFixture fixture;
  FixtureDocument& note = fixture.note("n", kLastWeek);
  const Json done("2026-03-04T12:00:00.000Z");
  vardle::TaskProjection primary = taskRow("a", "done", done);
  primary.primaryProjectId = Json("p-b");
  primary.projectIds = strings({"p-a"});
  vardle::TaskProjection project = taskRow("b", "done", done);
  project.projectIds = strings({"p-a", "p-b"});
  project.topicIds = strings({"t-a"});
  vardle::TaskProjection topic = taskRow("c", "done", done);
  topic.topicIds = strings({"t-a"});
  vardle::TaskProjection second = taskRow("d", "done", done);
  second.topicIds = strings({"t-a"});
  vardle::TaskProjection nowhere = taskRow("e", "done", done);
  note.tasks = {primary, project, topic, second, nowhere};
  const WeekReport report = fixture.report();
  // Task "e" has no project or topic, so it is among the five completions but adds nothing to the
  // progress.
  EXPECT_EQ(report.doneCount, 5u);
  using Progress = std::vector<std::pair<std::string, std::size_t>>;
  // The highest count comes first and ties follow the id: "p-b" is met before "p-a" in the task
  // list, yet stands after it here.
  EXPECT_EQ(report.progress, (Progress{{"t-a", 2}, {"p-a", 1}, {"p-b", 1}}));
}

TEST(WeekReport, OpenPointsOfChangedDocumentsAreCountedInFullAndListedUpTo50) {
  WeekFixture fixture;
  FixtureDocument& changed = fixture.note("changed", kThisWeek);
  for (int i = 0; i < 120; ++i)
    changed.tasks.push_back(taskRow("p" + std::to_string(i), "open_point"));
  // This document was not updated in the week, so its open point must not raise the count to 121.
  fixture.note("quiet", kLastWeek).tasks.push_back(taskRow("old", "open_point"));
  const WeekReport report = fixture.report();
  EXPECT_EQ(report.openPointCount, 120u);
  ASSERT_EQ(report.openPointItems.size(), 50u);
  // The cut keeps the first 50 points in their document's order, from "p0" to "p49".
  EXPECT_EQ(report.openPointItems.front().taskId, "p0");
  EXPECT_EQ(report.openPointItems.back().taskId, "p49");
}

// "due", "planned" and "owned" each have just one of the three properties, which proves that any
// one of them is enough to leave a task out.
TEST(WeekReport, UndatedTasksAreOpenMeetingTasksWithoutDueDatePlanAndPerson) {
  WeekFixture fixture;
  FixtureDocument& meeting = fixture.meetingOn("m", "2026-03-03");
  vardle::TaskProjection due = taskRow("due", "todo");
  due.due = Json::object({{"kind", "date"}, {"date", "2026-03-09"}});
  vardle::TaskProjection planned = taskRow("planned", "todo");
  planned.plannedDate = Json("2026-03-09");
  vardle::TaskProjection owned = taskRow("owned", "in_progress");
  owned.assigneeIds = strings({"person"});
  vardle::TaskProjection unowned = taskRow("unowned", "blocked");
  // An empty list of assignees has to count as no person, the same as the missing list of "plain".
  unowned.assigneeIds = Json(vardle::JsonArray{});
  meeting.tasks = {taskRow("plain", "todo"),       due, planned, owned, unowned, taskRow("finished", "done"),
                   taskRow("dropped", "cancelled")};
  // Open and undated like "plain", but it belongs to a note and not to a meeting.
  fixture.note("note", kThisWeek).tasks.push_back(taskRow("elsewhere", "todo"));
  const WeekReport report = fixture.report();
  EXPECT_EQ(report.undatedTaskCount, 2u);
  EXPECT_EQ(taskIdsOf(report.undatedTasks), (std::vector<std::string>{"plain", "unowned"}));
}

// Every document here but "filed" is unfiled, so the update time and the inbox id decide who is
// listed.
TEST(WeekReport, TheTaskInboxIsNeitherEditedNorUnfiledWhileAChangedUnfiledMeetingIsListed) {
  WeekFixture fixture;
  fixture.note("inbox", kThisWeek, true);
  fixture.note("early", "2026-03-02T08:00:00.000Z", true);
  fixture.note("late", "2026-03-05T08:00:00.000Z", true);
  fixture.note("filed", kThisWeek, false);
  fixture.note("old", kLastWeek, true);
  // A document without an update time counts as unchanged.
  fixture.note("never", std::nullopt, true);
  fixture.meeting("meeting", Json::object({{"date", "2026-03-03"}}), "2026-03-04T08:00:00.000Z", true);
  const WeekReport report = fixture.report({}, std::string("inbox"));
  // "early", "late" and "filed". The changed meeting is left out here, since it is counted as a
  // meeting instead.
  EXPECT_EQ(report.editedCount, 3u);
  EXPECT_EQ(report.meetingCount, 1u);
  EXPECT_EQ(report.unfiledCount, 3u);
  // Ordered by update time, latest first: 5 March, 4 March, 2 March.
  EXPECT_EQ(report.unfiledDocuments, (std::vector<std::string>{"late", "meeting", "early"}));
}

TEST(WeekReport, ListsStopAt50WhileTheCountsStayComplete) {
  WeekFixture fixture;
  for (int i = 0; i < 10'000; ++i) {
    // The remainder of i by 5 spreads the meetings over 2 to 6 March, 2,000 on each day. The day
    // stays a single digit, so the fixed "0" before it is right.
    const std::string day = "2026-03-0" + std::to_string(2 + i % 5);
    fixture.meetingOn("m" + std::to_string(i), day.c_str(), true);
  }
  for (int i = 0; i < 60; ++i) {
    FixtureDocument& note = fixture.note("n" + std::to_string(i), kThisWeek, true);
    note.tasks.push_back(taskRow("d" + std::to_string(i), "done", Json("2026-03-04T12:00:00.000Z")));
  }
  const WeekReport report = fixture.report();
  EXPECT_EQ(report.meetingCount, 10'000u);
  ASSERT_EQ(report.meetingGaps.size(), 50u);
  EXPECT_EQ(report.meetingGaps.front().day, "2026-03-02");
  // The list is sorted by day before it is cut, so with 2,000 meetings on Monday all 50 entries
  // are Monday's. Cutting in arrival order would have mixed the days.
  EXPECT_EQ(report.meetingGaps.back().day, "2026-03-02");
  EXPECT_EQ(report.doneCount, 60u);
  EXPECT_EQ(report.doneTasks.size(), 50u);
  // Only the 60 notes: the meetings are unfiled too, but were last updated before the week.
  EXPECT_EQ(report.unfiledCount, 60u);
  EXPECT_EQ(report.unfiledDocuments.size(), 50u);
}

// The length decides whether notes count as empty, so structure without content must give 0 and
// damaged input must not throw.
TEST(WeekReport, BodyCharactersCountTrimmedRunTextsAndContentBlocksButNoHeadings) {
  const auto stateWith = [](Json blocks) {
    return Json::object({{"data", Json::object({{"blocksById", std::move(blocks)}})}});
  };
  const auto block = [](const char* type, Json runs) {
    return Json::object({{"type", type}, {"runs", runs}});
  };
  const auto text = [](const char* value) { return Json::object({{"kind", "text"}, {"text", value}}); };
  // An explicit empty list of runs, as opposed to a null value.
  const Json empty(vardle::JsonArray{});
  struct Case {
    const char* name;
    Json state;
    std::size_t chars;
  };
  // Each run is trimmed by itself: "ab" gives 2 and the reference's label "Anna" gives 4, so the
  // sum is 6, and the mention adds nothing. A divider has no text but counts as 1, because it is
  // content. Length is in UTF-16 code units, so one character of four UTF-8 bytes counts as 2.
  const Case cases[] = {
      {"not a map", Json("state"), 0},
      {"no blocks", Json::object({{"data", Json::object({})}}), 0},
      {"headings and empty paragraphs",
       stateWith(Json::object({{"h", block("heading", Json(vardle::JsonArray{text("Agenda")}))},
                               {"p", block("paragraph", empty)}})),
       0},
      {"a divider", stateWith(Json::object({{"d", block("divider", empty)}})), 1},
      {"trimmed text and a reference",
       stateWith(Json::object(
           {{"p", block("paragraph",
                        Json(vardle::JsonArray{
                            text("  ab \n"), Json::object({{"kind", "reference"}, {"fallbackLabel", "Anna"}}),
                            Json::object({{"kind", "mention"}, {"text", "ignored"}})}))}})),
       6},
      {"code units",
       stateWith(
           Json::object({{"p", block("paragraph", Json(vardle::JsonArray{text("\xF0\x9F\x98\x80")}))}})),
       2},
      {"runs that are no list",
       stateWith(Json::object({{"p", Json::object({{"type", "paragraph"}, {"runs", 3}})}})), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bodyCharsOf(c.state), c.chars);
  }
}
