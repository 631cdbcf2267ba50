/*
 * Tests the commands that change single fields of a task, the function that builds the next
 * occurrence of a recurring task, and the list of fields a task would lose as another block type.
 * The helpers build a two-block document, one task and one paragraph, with counted ids, so that
 * expected ids can be written down. Field commands run on the editor's engine and the result is
 * read back from the document as JSON. The occurrence builder is first called directly on a block
 * and then handed to the toggle that completes a task. Refusals arrive as exceptions, which a
 * helper turns into their message so that tables of cases can compare them.
 */
#include "desktop_documents/task_field_commands.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "desktop_documents/document_editor.h"
#include "desktop_i18n/l10n.h"
#include "desktop_i18n/local_clock.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_text.h"
#include "vardle_domain/task_recurrence.h"
#include "vardle_testkit/small_documents.h"

namespace qavro::documents::task_field_tests {
namespace {

using namespace std::chrono;
using vardle::Json;
using vardle::testkit::blockWithRuns;
using vardle::testkit::numberedId;
using vardle::testkit::paragraphBlock;
using vardle::testkit::taskAttrs;
using vardle::testkit::TaskFields;
namespace ed = vardle::editor;
namespace tk = vardle::testkit;

const std::string kDoc = numberedId(1);
const std::string kTask = numberedId(101);
const std::string kPara = numberedId(102);
const std::string kVault = numberedId(500);
const std::string kSeries = numberedId(600);
const std::string kAnna = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kBen = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Builds the block that nearly every test starts from, always under the id kTask. The "task" map
// is set last, after the extra attributes are copied, so an extra attribute named "task" would be
// replaced by the one made from the fields.
Json taskBlock(const TaskFields& fields, Json runs = Json::array({tk::textRun("Bericht")}),
               Json extraAttrs = Json::object()) {
  Json attrs = taskAttrs(fields);
  vardle::JsonObject merged = extraAttrs.asObject();
  merged.set("task", attrs["task"]);
  return blockWithRuns(kTask, "task", Json(std::move(merged)), std::move(runs));
}

// The document holds the given task first and the paragraph kPara second; tests of block order
// rely on this. New ids count up from numberedId(900), so the first reminder added gets 900 and
// the second 901.
std::unique_ptr<DocumentEditor> editorWith(const Json& task) {
  return std::make_unique<DocumentEditor>(
      tk::smallDocument(kDoc, {task["id"].asString(), kPara}, {task, paragraphBlock(kPara, "Absatz")}),
      ed::EngineSources{.newId = tk::countingIds(900)});
}

// Takes a fresh copy of the task map on each call, so a value kept from before a command can be
// compared with the state after it. The result of taskOf is dereferenced unchecked: kTask must be
// a task in the document.
Json fieldsOf(DocumentEditor& editor) { return Json(*ed::taskOf(editor.document(), kTask)); }

// A due of kind "date" names a calendar day in a zone and has no time of day, unlike the "instant"
// kind that some cases spell out by hand.
Json dateDue(std::string date, std::string zone = "Europe/Berlin") {
  return Json::object({{"kind", "date"}, {"date", date}, {"timeZone", zone}});
}

// Daily is only the default: cases pass "weekly", or even an unknown frequency, as the third
// argument. The occurrence counts from the anchor, so index 0 falls on the anchor date itself.
Json dailyRule(std::string anchor, std::int64_t occurrence, std::string frequency = "daily",
               bool enabled = true) {
  return tk::recurrenceRule(kSeries, anchor, occurrence, frequency, enabled);
}

// The time is passed through as text without a check, which lets a case put in something that is
// no instant at all.
Json reminder(std::string id, std::string at) {
  return Json::object({{"id", id}, {"at", at}, {"enabled", true}});
}

// Runs the command and returns the message of the exception it threw, or the empty string if it
// threw none. Comparing with "" therefore asserts success, and comparing with a message asserts
// both the refusal and its reason.
std::string refusal(const std::function<void()>& command) {
  try {
    command();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// --- Field commands -------------------------------------------------------------------

TEST(AppTaskCommands, ValuesAreCheckedBeforeTheTaskIsTouched) {
  // One editor serves all cases. That works only because each refused command must leave the task
  // as it was, which the comparison with the first snapshot checks after every case.
  auto editor = editorWith(taskBlock({}));
  ed::EditorEngine& engine = editor->engine();
  const Json before = fieldsOf(*editor);
  using C = AppTaskCommands;
  const struct {
    const char* name;
    std::function<void()> command;
    const char* message;
  } cases[] = {
      {"due in year 0", [&] { C::setTaskDueDate(engine, kTask, year(0) / 1 / 1, "UTC"); }, kInvalidDeadline},
      {"due in year 10000", [&] { C::setTaskDueDate(engine, kTask, year(10000) / 1 / 1, "UTC"); },
       kInvalidDeadline},
      {"due without zone", [&] { C::setTaskDueDate(engine, kTask, 2026y / 5 / 1, ""); }, kInvalidDeadline},
      {"due on 31 February", [&] { C::setTaskDueDate(engine, kTask, 2026y / 2 / 31, "UTC"); },
       kInvalidDeadline},
      {"planned in year 10000", [&] { C::setTaskPlannedDate(engine, kTask, year(10000) / 1 / 1); },
       kInvalidPlannedDate},
      {"assignee twice",
       [&] {
         // The repeated person is not next to its twin, so a check of neighbours in the order
         // given would miss it.
         C::setTaskAssignees(engine, kTask, {kAnna, kBen, kAnna});
       },
       kInvalidAssignees},
      {"assignee in upper case",
       [&] { C::setTaskAssignees(engine, kTask, {"0F8FAD5B-D9CB-469F-A165-70867728950E"}); },
       kInvalidAssignees},
      {"assignee no UUID", [&] { C::setTaskAssignees(engine, kTask, {"anna"}); }, kInvalidAssignees},
      {"priority urgent", [&] { C::setTaskPriority(engine, kTask, "urgent"); }, kInvalidPriority},
      {"reminder in year 10000",
       [&] { C::addTaskReminder(engine, kTask, i18n::DateTime::utcAt(year(10000) / 1 / 1)); },
       kInvalidReminder},
      {"recurrence with zero interval",
       [&] {
         // A rule's JSON is edited by copying its object, setting the key and wrapping it again;
         // the other keys stay valid, so the interval of 0 alone causes the refusal.
         Json rule = dailyRule("2026-03-01", 0);
         vardle::JsonObject edited = rule.asObject();
         edited.set("interval", Json(0));
         C::setTaskRecurrence(engine, kTask, Json(std::move(edited)));
       },
       "Invalid recurrence rule"},
      {"recurrence past 9999", [&] { C::setTaskRecurrence(engine, kTask, dailyRule("9999-12-31", 1)); },
       "Recurrence date is outside format v1"},
      {"recurrence of occurrence 2^63-1",
       [&] { C::setTaskRecurrence(engine, kTask, dailyRule("2026-03-01", INT64_MAX)); },
       "Invalid recurrence rule"},
      {"priority of a paragraph", [&] { C::setTaskPriority(engine, kPara, "high"); },
       "Block 00000000-0000-4000-8000-000000000102 is no editable task"},
  };
  // Both checks are non-fatal, so one failing case does not hide the ones after it; the trace
  // names the case that failed.
  for (const auto& given : cases) {
    SCOPED_TRACE(given.name);
    EXPECT_EQ(refusal(given.command), given.message);
    EXPECT_EQ(fieldsOf(*editor), before);
  }
  // An unknown zone raises its own exception type, not one of the field messages, so the type is
  // checked here instead of the text. The recurrence rule below must report the zone in its own
  // map the same way.
  EXPECT_THROW(C::setTaskDueDate(engine, kTask, 2026y / 5 / 1, "Mars/Olympus"), i18n::UnknownTimeZoneError);
  Json rule = dailyRule("2026-03-01", 0);
  vardle::JsonObject elsewhere = rule.asObject();
  elsewhere.set("timeZone", Json("Mars/Olympus"));
  EXPECT_THROW(C::setTaskRecurrence(engine, kTask, Json(std::move(elsewhere))), i18n::UnknownTimeZoneError);
  EXPECT_EQ(fieldsOf(*editor), before);
}

TEST(AppTaskCommands, EachCommandChangesItsFieldOnceAsOneEdit) {
  auto editor = editorWith(taskBlock({}));
  ed::EditorEngine& engine = editor->engine();
  using C = AppTaskCommands;

  // A command returns the transaction it committed, or null when nothing had to change. ASSERT
  // guards the steps later checks build on, since each reads the state left by the one before.
  ASSERT_NE(C::setTaskPriority(engine, kTask, "high"), nullptr);
  EXPECT_EQ(C::setTaskPriority(engine, kTask, "high"), nullptr) << "the same value is no edit";
  EXPECT_EQ(fieldsOf(*editor)["priority"], Json("high"));

  ASSERT_NE(C::setTaskDueDate(engine, kTask, 2026y / 5 / 1, "Europe/Berlin"), nullptr);
  EXPECT_EQ(fieldsOf(*editor)["due"], dateDue("2026-05-01"));
  ASSERT_NE(C::setTaskDueDate(engine, kTask, std::nullopt, ""), nullptr) << "clearing needs no zone";
  EXPECT_TRUE(fieldsOf(*editor)["due"].isNull());

  ASSERT_NE(C::setTaskPlannedDate(engine, kTask, 2026y / 4 / 30), nullptr);
  EXPECT_EQ(fieldsOf(*editor)["plannedDate"], Json("2026-04-30"));
  ASSERT_NE(C::setTaskPlannedDate(engine, kTask, std::nullopt), nullptr);
  EXPECT_TRUE(fieldsOf(*editor)["plannedDate"].isNull());

  ASSERT_NE(C::setTaskAssignees(engine, kTask, {kBen, kAnna}), nullptr);
  // Ids are stored in text order: "0f8f..." sorts before "7c9e...". Because of this, the same two
  // people given in another order are the same value, and the next call is no edit.
  EXPECT_EQ(fieldsOf(*editor)["assigneeIds"], Json::array({kAnna, kBen})) << "sorted";
  EXPECT_EQ(C::setTaskAssignees(engine, kTask, {kAnna, kBen}), nullptr);

  // 09:00 local time at an offset of two hours is 07:00 UTC, which is the text expected in the
  // stored reminder.
  ASSERT_NE(
      C::addTaskReminder(engine, kTask,
                         i18n::DateTime::local(i18n::LocalFields(local_days(2026y / 5 / 1) + 9h), hours(2))),
      nullptr);
  ASSERT_NE(C::addTaskReminder(engine, kTask, i18n::DateTime::utcAt(2026y / 5 / 2, 8h)), nullptr);
  const Json reminders = fieldsOf(*editor)["reminders"];
  ASSERT_EQ(reminders.size(), 2u);
  EXPECT_EQ(reminders[0], reminder(numberedId(900), "2026-05-01T07:00:00.000Z")) << "stored in UTC";
  EXPECT_EQ(reminders[1]["id"], Json(numberedId(901)));
  // Removing an id that no reminder has is not an error: it returns null and leaves no undo step.
  EXPECT_EQ(C::removeTaskReminder(engine, kTask, "elsewhere"), nullptr);
  ASSERT_NE(C::removeTaskReminder(engine, kTask, numberedId(900)), nullptr);
  EXPECT_EQ(fieldsOf(*editor)["reminders"].size(), 1u);

  // Every command was one undo step: undo walks back to the plain task.
  while (engine.undo()) {
  }
  // Compares with the map of a task built without fields, so undo must restore absent values
  // exactly and not merely clear them to something similar.
  EXPECT_EQ(fieldsOf(*editor), taskAttrs({})["task"]);
}

// Setting an enabled rule moves the dates the task already has to the rule's occurrence. Weekly
// from 2 March 2026 with index 2 gives 2 March plus 14 days, 16 March. Only a task with neither
// date gains one, and then it is the planned date.
TEST(AppTaskCommands, AnEnabledRuleMovesTheTasksDatesToItsOccurrence) {
  const struct {
    const char* name;
    TaskFields fields;
    Json rule;
    Json due;
    Json planned;
  } cases[] = {
      {"weekly on a task due: the due moves, no planned date appears",
       {.due = dateDue("2026-01-01")},
       dailyRule("2026-03-02", 2, "weekly"),
       dateDue("2026-03-16"),
       Json()},
      {"a task without dates gets a planned date",
       {},
       dailyRule("2026-03-02", 1),
       Json(),
       Json("2026-03-03")},
      {"a planned date moves along",
       {.plannedDate = Json("2026-01-01"), .due = dateDue("2026-01-02")},
       dailyRule("2026-03-02", 0),
       dateDue("2026-03-02"),
       Json("2026-03-02")},
      {"a disabled rule leaves the dates",
       {.due = dateDue("2026-01-01")},
       dailyRule("2026-03-02", 2, "weekly", false),
       dateDue("2026-01-01"),
       Json()},
  };
  for (const auto& given : cases) {
    SCOPED_TRACE(given.name);
    // Each case gets its own editor, since a successful command changes the dates the next case
    // would start from.
    auto editor = editorWith(taskBlock(given.fields));
    ASSERT_NE(AppTaskCommands::setTaskRecurrence(editor->engine(), kTask, given.rule), nullptr);
    EXPECT_EQ(fieldsOf(*editor)["recurrence"], given.rule);
    EXPECT_EQ(fieldsOf(*editor)["due"], given.due);
    EXPECT_EQ(fieldsOf(*editor)["plannedDate"], given.planned);
  }
  // A due that is an instant has no plain calendar day to move, and the command refuses it with a
  // message of its own, different from the one the occurrence builder gives for the same kind of
  // due.
  auto instant = editorWith(taskBlock(
      {.due = Json::object({{"kind", "instant"}, {"at", "2026-03-01T08:00:00.000Z"}, {"timeZone", "UTC"}})}));
  EXPECT_EQ(refusal([&] {
              AppTaskCommands::setTaskRecurrence(instant->engine(), kTask, dailyRule("2026-03-02", 0));
            }),
            kInstantCannotRecur);
}

// --- The next occurrence ---------------------------------------------------------------

Json nextOf(const Json& task, const std::string& vault = kVault) {
  // Calls the builder directly on a block parsed from JSON, without editor or document, so only
  // the block and the vault id go in.
  return nextTaskOccurrence(vault)(ed::Block::fromJson(task));
}

// The reminder must keep its local time, not its UTC time. 08:00 UTC on 28 March is 09:00 in
// Berlin at one hour ahead; a day later Berlin is two hours ahead, so 09:00 is 07:00 UTC. In
// October the shift runs the other way, from 07:00 to 08:00 UTC.
TEST(NextTaskOccurrence, RemindersKeepTheirWallClockTimeAcrossClockChanges) {
  // Berlin: clocks go forward on 29 March 2026 and back on 25 October 2026.
  const struct {
    const char* name;
    const char* anchor;
    const char* at;
    const char* movedAt;  // empty: refused
  } cases[] = {
      {"09:00 into summer time", "2026-03-28", "2026-03-28T08:00:00.000Z", "2026-03-29T07:00:00.000Z"},
      {"09:00 into winter time", "2026-10-24", "2026-10-24T07:00:00.000Z", "2026-10-25T08:00:00.000Z"},
      {"02:30 into the skipped hour", "2026-03-28", "2026-03-28T01:30:00.000Z", ""},
      {"02:30 into the doubled hour", "2026-10-24", "2026-10-24T00:30:00.000Z", ""},
  };
  for (const auto& given : cases) {
    SCOPED_TRACE(given.name);
    // The task is given as already done, with a completion time, so that the checks below can show
    // that the new occurrence starts open again and does not inherit them.
    const Json task = taskBlock({.status = "done",
                                 .due = dateDue(given.anchor),
                                 .completedAt = Json("2026-03-28T10:00:00.000Z"),
                                 .reminders = Json::array({reminder("r1", given.at)}),
                                 .recurrence = dailyRule(given.anchor, 0)});
    // 02:30 does not exist in Berlin on 29 March 2026 and happens twice on 25 October, at 00:30
    // and 01:30 UTC. With no single instant to pick, the builder refuses.
    if (std::string_view(given.movedAt).empty()) {
      EXPECT_EQ(refusal([&] { nextOf(task); }), kReminderWallClock);
      continue;
    }
    const Json next = nextOf(task);
    const Json fields = next["attrs"]["task"];
    EXPECT_EQ(fields["reminders"][0]["at"], Json(given.movedAt));
    // The derived id is made from the vault, the series and a path holding the new occurrence
    // index and the old reminder id, so the same input gives the same id again.
    EXPECT_EQ(fields["reminders"][0]["id"],
              Json(vardle::task_recurrence::recurringInstanceId(kVault, kSeries, "reminder/1/r1")));
    EXPECT_EQ(fields["status"], Json("todo"));
    EXPECT_TRUE(fields["completedAt"].isNull());
    EXPECT_EQ(fields["recurrence"]["occurrenceIndex"], Json(1));
  }
}

TEST(NextTaskOccurrence, KeepsTheTaskAndDerivesEveryId) {
  // One run without an id and one reference with its own: the text must be carried over unchanged,
  // while the reference keeps its target but gets a derived id.
  const Json runs =
      Json::array({tk::textRun("Bericht an "),
                   tk::referenceRun({.id = "ref-1", .targetId = kAnna, .targetKind = "person"})});
  const Json task = taskBlock({.status = "done",
                               .priority = "high",
                               .plannedDate = Json("2026-03-02"),
                               .assigneeIds = Json::array({kAnna}),
                               .recurrence = dailyRule("2026-03-02", 0, "weekly")},
                              runs, Json::object({{"textAlign", "center"}}));
  const Json next = nextOf(task);
  EXPECT_EQ(next["id"], Json(vardle::task_recurrence::recurringTaskId(kVault, kSeries, 1)));
  EXPECT_EQ(next["type"], Json("task"));
  EXPECT_EQ(next["children"], Json::array());
  EXPECT_EQ(next["extensions"], Json::object());
  EXPECT_EQ(next["attrs"]["textAlign"], Json("center"));
  const Json fields = next["attrs"]["task"];
  EXPECT_EQ(fields["priority"], Json("high"));
  EXPECT_EQ(fields["assigneeIds"], Json::array({kAnna}));
  // Weekly from 2 March 2026, index 0 to index 1, is 9 March. The task had no due, and the next
  // one must not gain one.
  EXPECT_EQ(fields["plannedDate"], Json("2026-03-09"));
  EXPECT_TRUE(fields["due"].isNull());
  ASSERT_EQ(next["runs"].size(), 2u);
  EXPECT_EQ(next["runs"][0], runs[0]);
  EXPECT_EQ(next["runs"][1]["targetId"], Json(kAnna));
  EXPECT_EQ(next["runs"][1]["id"],
            Json(vardle::task_recurrence::recurringInstanceId(kVault, kSeries, "reference/1/ref-1")));
  // Another vault gives other ids for the same series.
  EXPECT_NE(nextOf(task, numberedId(501))["id"], next["id"]);

  // The same block in another process: the ids depend on nothing of this one.
  int pipe[2];
  // The child builds the occurrence again from its copy of the task and sends it back through the
  // pipe as compact JSON, so the two results can be compared as text.
  ASSERT_EQ(::pipe(pipe), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe[0]);
    const std::string text = vardle::json_text::compact(nextOf(task));
    const ssize_t written = ::write(pipe[1], text.data(), text.size());
    ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  ::close(pipe[1]);
  std::string received;
  char buffer[4096];
  // Reading ends when every write end of the pipe is closed, which is why the parent closes its
  // own copy first; otherwise this loop would wait forever.
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
    received.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  // Waits only after the pipe has been read to its end: a child blocked on a full pipe could never
  // exit.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(received, vardle::json_text::compact(next));
}

// Here the builder steps from the rule's index to the next one. Index 0 on 9999-12-31 is still a
// valid date, but index 1 would fall in year 10000; an index of INT64_MAX has no successor at all.
TEST(NextTaskOccurrence, RefusesWhatItCannotCarryForward) {
  const struct {
    const char* name;
    TaskFields fields;
    const char* message;
  } cases[] = {
      {"an instant due",
       {.due = Json::object({{"kind", "instant"}, {"at", "2026-03-01T08:00:00.000Z"}, {"timeZone", "UTC"}}),
        .recurrence = dailyRule("2026-03-01", 0)},
       kInstantRecurrence},
      {"the last occurrence number",
       {.recurrence = dailyRule("2026-03-01", INT64_MAX)},
       "Invalid recurrence rule"},
      {"past 9999", {.recurrence = dailyRule("9999-12-31", 0)}, "Recurrence date is outside format v1"},
      {"an unknown frequency",
       {.recurrence = dailyRule("2026-03-01", 0, "hourly")},
       "Invalid recurrence frequency"},
      {"a reminder without instant",
       {.reminders = Json::array({reminder("r1", "morgen")}), .recurrence = dailyRule("2026-03-01", 0)},
       kInvalidReminder},
  };
  for (const auto& given : cases) {
    SCOPED_TRACE(given.name);
    EXPECT_EQ(refusal([&] { nextOf(taskBlock(given.fields)); }), given.message);
  }
  TaskFields huge{.recurrence = dailyRule("2026-03-01", 0)};
  vardle::JsonObject rule = huge.recurrence.asObject();
  // An interval this large must be refused as a date out of range, not wrap around in the date
  // arithmetic to some ordinary day.
  rule.set("interval", Json(INT64_MAX - 1));
  huge.recurrence = Json(std::move(rule));
  EXPECT_EQ(refusal([&] { nextOf(taskBlock(huge)); }), "Recurrence date is outside format v1");
}

TEST(NextTaskOccurrence, CompletingARecurringTaskInsertsItsNextOccurrenceOnce) {
  auto editor = editorWith(taskBlock({.due = dateDue("2026-03-02"),
                                      .reminders = Json::array({reminder("r1", "2026-03-02T08:00:00.000Z")}),
                                      .recurrence = dailyRule("2026-03-02", 0)}));
  const ed::NextOccurrence next = nextTaskOccurrence(kVault);
  ASSERT_NE(ed::toggleTaskDone(editor->engine(), kTask, next), nullptr);
  const std::string occurrence = vardle::task_recurrence::recurringTaskId(kVault, kSeries, 1);
  // The new occurrence goes directly after the task it follows, ahead of the paragraph, not at the
  // end of the document.
  EXPECT_EQ(editor->document().rootBlockIds(), (std::vector<std::string>{kTask, occurrence, kPara}));
  EXPECT_EQ(fieldsOf(*editor)["status"], Json("done"));
  const Json made = Json(*ed::taskOf(editor->document(), occurrence));
  EXPECT_EQ(made["due"], dateDue("2026-03-03"));
  EXPECT_EQ(made["reminders"][0]["at"], Json("2026-03-03T08:00:00.000Z"));
  // Reopened and completed again, the same occurrence is not added twice.
  ed::toggleTaskDone(editor->engine(), kTask, next);
  ed::toggleTaskDone(editor->engine(), kTask, next);
  // The first of the two toggles reopens the task and leaves the occurrence in place; the second
  // completes it again and finds the derived id already there. Task, occurrence and paragraph make
  // three blocks.
  EXPECT_EQ(editor->document().rootBlockIds().size(), 3u);
}

// A random run against a plain model: occurrences of a rule completed,
// reopened and undone in random orders. The document always holds exactly
// the occurrences the model holds, each once, each due on the date a plain
// calendar computes for it.
std::string occurrenceOracle(year_month_day anchor, std::string_view frequency, int interval,
                             std::int64_t n) {
  year_month_day day = anchor;
  if (frequency == "daily") {
    day = year_month_day(sys_days(anchor) + days(n * interval));
  } else if (frequency == "weekly") {
    day = year_month_day(sys_days(anchor) + days(7 * n * interval));
  } else {
    // Months are counted from the anchor, never from the previous occurrence, so a short month
    // does not shorten later ones. Monthly from 2024-01-31 gives 2024-02-29 for index 1, where the
    // day is cut to the last of the month, and 2024-03-31 for index 2.
    const year_month moved = year_month(anchor.year(), anchor.month()) + months(n * interval);
    const unsigned last =
        static_cast<unsigned>(year_month_day_last(moved.year(), month_day_last(moved.month())).day());
    day = moved.year() / moved.month() / std::min(static_cast<unsigned>(anchor.day()), last);
  }
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

TEST(NextTaskOccurrence, RandomCompletionsAndUndosFollowThePlainCalendar) {
  // A fixed seed and plain remainders, instead of the library's distributions, make the run the
  // same with every standard library, so a failure can be repeated.
  std::mt19937 random(20260329);
  const year_month_day anchors[] = {2024y / February / 29, 2024y / January / 31, 2025y / March / 30,
                                    2026y / December / 31, 2023y / August / 15};
  const char* frequencies[] = {"daily", "weekly", "monthly"};
  for (int run = 0; run < 24; ++run) {
    const year_month_day anchor = anchors[random() % std::size(anchors)];
    const std::string frequency = frequencies[random() % 3];
    // Every fourth run takes a step of 365, the others 1 to 40. Thirty steps reach index 30 at
    // most, and even 365 months times 30 is about 912 years, so no date leaves the four-digit
    // years.
    const int interval = run % 4 == 0 ? 365 : 1 + static_cast<int>(random() % 40);
    SCOPED_TRACE(frequency + " every " + std::to_string(interval) + " from " +
                 occurrenceOracle(anchor, "daily", 0, 0));
    const std::string start = occurrenceOracle(anchor, "daily", 0, 0);
    auto editor = editorWith(taskBlock(
        {.due = dateDue(start),
         .recurrence = tk::recurrenceRule(kSeries, start, 0, frequency, true, "Europe/Berlin", interval)}));
    const ed::NextOccurrence next = nextTaskOccurrence(kVault);
    // Index 0 is the task the document began with and keeps its own id; the ids of later
    // occurrences are derived, so the model needs to store only indexes.
    auto idOf = [](std::int64_t n) {
      return n == 0 ? kTask : vardle::task_recurrence::recurringTaskId(kVault, kSeries, n);
    };
    // The model: occurrence index -> done.
    std::map<std::int64_t, bool> model{{0, false}};
    // One copy of the model for each toggle that succeeded, matching the engine's undo steps one
    // to one. A refused toggle adds none, since it leaves nothing to undo.
    std::vector<std::map<std::int64_t, bool>> undoable;
    for (int step = 0; step < 30; ++step) {
      const int choice = static_cast<int>(random() % 10);
      // About one step in five is an undo; with nothing to undo, the step becomes a toggle.
      if (choice < 2 && !undoable.empty()) {
        editor->engine().undo();
        model = undoable.back();
        undoable.pop_back();
      } else {
        auto it = model.begin();
        std::advance(it, static_cast<long>(random() % model.size()));
        const std::int64_t n = it->first;
        // Completing again next to an occurrence that was changed since
        // (completed itself) is refused and changes nothing.
        const auto following = model.find(n + 1);
        // For example: complete 0, which adds 1; complete 1, which adds 2; reopen 0. Completing 0
        // again would need 1 as a fresh open task, but 1 is done, so it is refused.
        if (!it->second && following != model.end() && following->second) {
          EXPECT_EQ(refusal([&] { ed::toggleTaskDone(editor->engine(), idOf(n), next); }),
                    "Conflicting existing occurrence");
        } else {
          undoable.push_back(model);
          std::string seen;
          for (const auto& [k, d] : model)
            seen += " " + std::to_string(k) + (d ? "x" : "o");
          SCOPED_TRACE("toggle " + std::to_string(n) + " of" + seen);
          ASSERT_EQ(refusal([&] { ed::toggleTaskDone(editor->engine(), idOf(n), next); }), "");
          it->second = !it->second;
          // Completing adds the next index, and emplace leaves an entry that is already there
          // alone. Reopening removes nothing, so later occurrences stay in the model.
          if (it->second) model.emplace(n + 1, false);
        }
      }
      std::vector<std::string> tasks;
      for (const std::string& id : editor->document().rootBlockIds())
        if (id != kPara) tasks.push_back(id);
      // Equal counts, no duplicates, and every occurrence of the model found below together prove
      // that both hold the same set. The order of the blocks is not checked here.
      ASSERT_EQ(tasks.size(), model.size()) << "step " << step;
      std::set<std::string> unique(tasks.begin(), tasks.end());
      EXPECT_EQ(unique.size(), tasks.size()) << "a duplicate occurrence";
      for (const auto& [n, done] : model) {
        const auto fields = ed::taskOf(editor->document(), idOf(n));
        ASSERT_TRUE(fields) << "occurrence " << n;
        EXPECT_EQ(fields->get("due")["date"], Json(occurrenceOracle(anchor, frequency, interval, n))) << n;
        EXPECT_EQ(fields->get("status"), Json(done ? "done" : "todo")) << n;
      }
    }
  }
}

// --- What another block type would drop ---------------------------------------------------

TEST(TaskMetadataLoss, NamesTheSetFieldsInOrder) {
  // The names come back in the current language, a setting shared by the whole process, so it is
  // set before German labels are compared.
  l10n::setCurrentLanguage(l10n::AppLanguage::de);
  const struct {
    const char* name;
    Json block;
    std::vector<std::string> lost;
  } cases[] = {
      {"a paragraph", paragraphBlock(kPara, "x"), {}},
      {"a task without fields", taskBlock({}), {}},
      {"only done", taskBlock({.status = "done"}), {"Status"}},
      {"a task attribute that is no map",
       blockWithRuns(kTask, "task", Json::object({{"task", "x"}}), Json::array()),
       {}},
      {"everything",
       taskBlock({.status = "blocked",
                  .priority = "low",
                  .plannedDate = Json("2026-01-01"),
                  .due = dateDue("2026-01-02"),
                  .assigneeIds = Json::array({kAnna}),
                  .reminders = Json::array({reminder("r", "2026-01-01T08:00:00.000Z")}),
                  .recurrence = dailyRule("2026-01-01", 0)}),
       {"Fälligkeit", "geplantes Datum", "Priorität", "Zuständigkeit", "Erinnerungen", "Wiederholung",
        "Status"}},
  };
  // An unset field is not reported, and a "task" attribute that is no map yields an empty list
  // instead of an exception. With everything set, the order is the function's own: the due comes
  // first and the status last.
  for (const auto& given : cases) {
    SCOPED_TRACE(given.name);
    EXPECT_EQ(taskMetadataLoss(ed::Block::fromJson(given.block)), given.lost);
  }
  l10n::setCurrentLanguage(l10n::AppLanguage::en);
  // The same function must follow a change of language at its next call, giving the English label
  // here.
  EXPECT_EQ(taskMetadataLoss(ed::Block::fromJson(taskBlock({.priority = "normal"}))),
            std::vector<std::string>{"Priority"});
  // Goes back to German so that tests running later in this process do not meet the English
  // setting.
  l10n::setCurrentLanguage(l10n::AppLanguage::de);
}

}  // namespace
}  // namespace qavro::documents::task_field_tests
