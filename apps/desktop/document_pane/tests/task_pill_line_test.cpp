/*
 * Checks the row of pills shown for a task, the model and menus behind it, and the dialogs that
 * edit subtasks, reminders and recurrence. Helpers turn a JSON task into an accessory whose
 * callbacks append to one log, so a test reads what an edit did from the log, while the task
 * itself stays as it was. Model tests use the accessory directly; line tests hand it to the widget
 * through a source function, with a fixed clock and a picker that answers at once. Dialog tests
 * work the real fields by object name and settle the window before they read an answer.
 */
#include "desktop_document_pane/task_pill_line.h"

#include <gtest/gtest.h>

#include <set>

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "desktop_document_pane/editor_commands.h"
#include "desktop_document_pane/task_dialogs.h"
#include "desktop_document_pane/task_recurrence_edit.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/desktop_fields.h"
#include "desktop_ui/select.h"
#include "desktop_ui/task_pill_chip.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui_testing/harness.h"
#include "vardle_domain/task_recurrence.h"

namespace qavro::pane {
namespace {

using namespace std::chrono;
using vardle::Json;
using vardle::JsonObject;

// The two ids differ only in their last character, which is the part the assignee callback writes
// to the log.
constexpr char kAnna[] = "00000000-0000-4000-8000-00000000000a";
constexpr char kBen[] = "00000000-0000-4000-8000-00000000000b";

// Starts from an open task with nothing set and puts the changes on top by key, so a test names
// only the fields it is about.
JsonObject taskFields(std::initializer_list<std::pair<std::string_view, Json>> changes = {}) {
  JsonObject task{{"status", Json("todo")},       {"priority", Json("none")},
                  {"plannedDate", Json()},        {"due", Json()},
                  {"assigneeIds", Json::array()}, {"completedAt", Json()},
                  {"reminders", Json::array()},   {"recurrence", Json()}};
  for (const auto& [key, value] : changes)
    task.set(key, value);
  return task;
}

// A due date without a time of day. Its zone decides when that day is over, so the zone matters
// for whether the task is overdue.
Json dateDue(const std::string& date, const std::string& zone = "Europe/Berlin") {
  return Json::object({{"kind", "date"}, {"date", date}, {"timeZone", zone}});
}

// The time is taken as plain text and not checked, which lets tests pass values such as "later"
// that are no instant.
Json reminder(const std::string& id, const std::string& at) {
  return Json::object({{"id", id}, {"at", at}, {"enabled", true}});
}

// What every callback of an accessory was called with.
struct Calls {
  // Entries stand in the order of the calls, so one comparison covers which callbacks ran, with
  // what, and in which order.
  std::vector<std::string> log;
};

// The callbacks hold calls by reference, so it must outlive the accessory and whatever model or
// line is made from it.
TaskAccessory accessoryOf(JsonObject task, Calls& calls) {
  TaskAccessory accessory;
  accessory.taskId = "t1";
  accessory.task = std::move(task);
  accessory.onStatus = [&calls](const std::string& s) { calls.log.push_back("status " + s); };
  accessory.onPriority = [&calls](const std::string& p) { calls.log.push_back("priority " + p); };
  accessory.onDue = [&calls](std::optional<std::string> d) {
    calls.log.push_back("due " + d.value_or("none"));
  };
  // Ben stands before Anna, against the order of both names and ids, and the people menu is
  // expected to list them the same way.
  accessory.peopleNames = [] {
    return std::vector<std::pair<std::string, std::string>>{{kBen, "Ben Berg"}, {kAnna, "Anna Alt"}};
  };
  // An id that is neither of the two has no name; the model then says "Person nicht verfügbar" in
  // its place.
  accessory.personName = [](const std::string& id) -> std::optional<std::string> {
    if (id == kAnna) return "Anna Alt";
    if (id == kBen) return "Ben Berg";
    return std::nullopt;
  };
  accessory.onAssignees = [&calls](std::vector<std::string> ids) {
    std::string joined;
    // Both people together log as "people a b", and an empty list as plain "people". An id must
    // not be empty, as substr throws when its start lies past the end.
    for (const auto& id : ids)
      joined += " " + id.substr(id.size() - 1);
    calls.log.push_back("people" + joined);
  };
  accessory.onAddSubtask = [&calls] { calls.log.push_back("child"); };
  accessory.onCompleteAll = [&calls] { calls.log.push_back("completeAll"); };
  accessory.onRecurrence = [&calls] { calls.log.push_back("recurrence"); };
  accessory.onAddReminder = [&calls] { calls.log.push_back("reminder"); };
  accessory.onRemoveReminder = [&calls](const std::string& id) { calls.log.push_back("remove " + id); };
  return accessory;
}

// Dividers appear as "-", so a comparison also covers how the entries are grouped. Entries of
// another kind are left out.
std::vector<std::string> valuesOf(const ui::MMenuEntries& entries) {
  std::vector<std::string> values;
  for (const auto& entry : entries)
    if (const auto* item = std::get_if<ui::MMenuItem>(&entry))
      values.push_back(item->value.toString().toStdString());
    else if (std::holds_alternative<ui::MMenuDivider>(entry))
      values.push_back("-");
  return values;
}

// Collects the ticked entries only, without dividers; an empty result means that the menu marks no
// current choice.
std::vector<std::string> checkedOf(const ui::MMenuEntries& entries) {
  std::vector<std::string> values;
  for (const auto& entry : entries)
    if (const auto* item = std::get_if<ui::MMenuItem>(&entry); item && item->checked)
      values.push_back(item->value.toString().toStdString());
  return values;
}

// 09:00 UTC is 11:00 in Berlin, on the day its clocks go forward. A task due on 2026-03-28 is
// therefore a day late, and one due on 2026-04-02 still lies ahead.
const vardle::worker::Instant kPillNow{sys_days(2026y / March / 29) + hours(9)};

// --- The model

TEST(TaskModelTest, DerivedValuesReadTheTaskAndTolerateForeignValues) {
  Calls calls;
  // The task object has no keys at all here, not even null ones, so each value below is the
  // model's own fallback.
  const TaskModel empty(accessoryOf({}, calls));
  EXPECT_EQ(empty.status(), "todo");
  EXPECT_EQ(empty.priority(), "none");
  EXPECT_FALSE(empty.closed());
  EXPECT_EQ(empty.frequencyLabel(), "unbekannt");
  EXPECT_EQ(empty.peopleSemantic(), "Niemand zugewiesen");

  struct Case {
    const char* frequency;
    Json enabled;
    bool recurring;
    const char* label;
  };
  // Recurring depends on enabled alone and the label on the frequency alone: "yearly" still recurs
  // although it has no label, and "daily" keeps its label although the text "true" is not the
  // boolean true.
  for (const Case& c :
       {Case{"daily", Json(true), true, "täglich"}, Case{"weekly", Json(true), true, "wöchentlich"},
        Case{"monthly", Json(false), false, "monatlich"}, Case{"yearly", Json(true), true, "unbekannt"},
        Case{"daily", Json("true"), false, "täglich"}}) {
    const TaskModel model(accessoryOf(
        taskFields({{"recurrence", Json::object({{"frequency", c.frequency}, {"enabled", c.enabled}})}}),
        calls));
    EXPECT_EQ(model.recurring(), c.recurring) << c.frequency;
    EXPECT_EQ(model.frequencyLabel(), c.label) << c.frequency;
  }

  // A status another replica wrote, and a person who is gone.
  const TaskModel foreign(accessoryOf(
      taskFields({{"status", Json("waiting")}, {"assigneeIds", Json::array({kAnna, "gone-person"})}}),
      calls));
  // Only a known closing status closes a task, so "waiting" leaves it open, and no status entry of
  // the menu is ticked for it. The missing person keeps a place in the list instead of being
  // dropped.
  EXPECT_FALSE(foreign.closed());
  EXPECT_EQ(foreign.peopleSemantic(), "Zuständig: Anna Alt, Person nicht verfügbar");
  EXPECT_EQ(checkedOf(foreign.editMenu()), std::vector<std::string>{});

  // Overdue: a date due the day before, on an open task.
  const TaskModel late(accessoryOf(taskFields({{"due", dateDue("2026-03-28")}}), calls));
  EXPECT_TRUE(late.overdue(kPillNow));
  // A search with rfind from position 0 can match only at the start, so this checks the prefix and
  // leaves the wording of the date open.
  EXPECT_EQ(late.dueSemantic(kPillNow).rfind("Aufgabe überfällig:", 0), 0u);
  const TaskModel lateDone(
      accessoryOf(taskFields({{"due", dateDue("2026-03-28")}, {"status", Json("done")}}), calls));
  // The date is the same as for the late task; the done status alone keeps it from being overdue.
  EXPECT_FALSE(lateDone.overdue(kPillNow));
  // A zone this machine does not know is not judged.
  const TaskModel unknownZone(
      accessoryOf(taskFields({{"due", dateDue("2026-03-28", "Mars/Olympus")}}), calls));
  EXPECT_FALSE(unknownZone.overdue(kPillNow));
}

TEST(TaskModelTest, TheEditMenuOffersWhatTheTaskAllows) {
  Calls calls;
  const std::vector<std::string> statuses{"status:todo", "status:in_progress", "status:blocked",
                                          "status:done", "status:cancelled",   "-"};
  // Puts the five statuses and their divider in front of the entries that depend on the task.
  auto with = [&](std::vector<std::string> rest) {
    std::vector<std::string> all = statuses;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  // With nothing set, the entries that need something to act on are absent: clearing the due date,
  // completing subtasks, removing a reminder and filing a result.
  EXPECT_EQ(valuesOf(TaskModel(accessoryOf(taskFields(), calls)).editMenu()),
            with({"due", "priority", "people", "-", "child", "recurrence", "reminder"}));

  TaskAccessory full = accessoryOf(
      taskFields(
          {{"due", dateDue("2026-04-01")},
           {"status", Json("blocked")},
           {"reminders", Json::array({reminder("r1", "2026-04-01T07:00:00.000Z"), reminder("r2", "later")})},
           {"recurrence", Json::object({{"frequency", "weekly"}, {"enabled", true}, {"timeZone", "UTC"}})}}),
      calls);
  // These two counts belong to the accessory and not to the task's JSON. Open subtasks bring in
  // "completeAll", and result blocks bring in the last divider with "result".
  full.openSubtasks = 2;
  full.resultBlocks = 1;
  const TaskModel model(full);
  const ui::MMenuEntries menu = model.editMenu();
  EXPECT_EQ(valuesOf(menu), with({"due", "noDue", "priority", "people", "-", "child", "completeAll",
                                  "recurrence", "reminder", "remove:r1", "remove:r2", "-", "result"}));
  EXPECT_EQ(checkedOf(menu), std::vector<std::string>{"status:blocked"});
  std::vector<std::string> labels;
  for (const auto& entry : menu)
    if (const auto* item = std::get_if<ui::MMenuItem>(&entry)) labels.push_back(item->label.toStdString());
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Fälligkeit ändern…"), labels.end());
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Wiederholung: wöchentlich"), labels.end());
  // The reminder's time in the recurrence's zone (UTC), and a text that
  // does not read as an instant shown as it stands.
  EXPECT_NE(std::find_if(labels.begin(), labels.end(),
                         [](const std::string& l) {
                           // The due date's zone is Berlin, where this instant reads 09:00, so
                           // finding 07:00 shows that the recurrence's zone is used. The wording
                           // of the date between prefix and time is left open.
                           return l.rfind("Erinnerung entfernen: Erinnerung · ", 0) == 0 &&
                                  l.find("07:00") != std::string::npos;
                         }),
            labels.end());
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Erinnerung entfernen: Erinnerung · later"),
            labels.end());
  // Filing a result has no screen here yet: the entry says so and is off.
  const auto& result = std::get<ui::MMenuItem>(menu.back());
  // Although the entry is disabled it stays in the menu, and its detail text gives the reason.
  EXPECT_FALSE(result.enabled);
  EXPECT_EQ(result.detail.toStdString(), "Ergebnisse lassen sich hier noch nicht ablegen.");
}

TEST(TaskModelTest, PriorityAndPeopleMenusAndWhatAChoiceMakes) {
  Calls calls;
  const TaskModel low(
      accessoryOf(taskFields({{"priority", Json("low")}, {"assigneeIds", Json::array({kBen})}}), calls));
  EXPECT_EQ(valuesOf(low.priorityMenu()), (std::vector<std::string>{"high", "normal", "low", "none"}));
  EXPECT_EQ(checkedOf(low.priorityMenu()), std::vector<std::string>{"low"});
  // The empty value at the top is the choice for nobody; choosing it clears the list, as the cases
  // below show.
  EXPECT_EQ(valuesOf(low.peopleMenu()), (std::vector<std::string>{"", kBen, kAnna}));
  EXPECT_EQ(checkedOf(low.peopleMenu()), std::vector<std::string>{kBen});
  struct Case {
    std::string chosen;
    std::vector<std::string> after;
  };
  // Choosing an assigned person takes them out, choosing another adds them. Starting from Ben
  // alone, Anna gives Anna and Ben: the new id is placed before the present one and not appended.
  for (const Case& c : {Case{"", {}}, Case{kBen, {}}, Case{kAnna, {kAnna, kBen}}})
    EXPECT_EQ(low.assigneesAfter(c.chosen), c.after) << c.chosen;
}

// --- The line

class TaskPillLineTest : public ui::testing::UiTest {
 protected:
  // The window owns this layout. It has to exist before line() runs, which adds the new widget
  // through window().layout().
  TaskPillLineTest() { new QVBoxLayout(&window()); }
  // The line gets a function that reads source, not the accessory itself. A test can therefore
  // change source and call refresh() to show the line a changed task. The window becomes the owner
  // of the line through its layout.
  TaskPillLine* line(TaskAccessory accessory) {
    source = std::move(accessory);
    auto* made = new TaskPillLine([this] { return source; }, [] { return kPillNow; },
                                  [this](QWidget*, std::optional<std::string> initial,
                                         std::function<void(std::optional<std::string>)> done) {
                                    // Opens nothing: it notes the date it was started with, "none"
                                    // if there was none, and answers with picked before it
                                    // returns. The due edit is thus complete as soon as the click
                                    // is.
                                    pickerStart = initial.value_or("none");
                                    done(picked);
                                  });
    window().layout()->addWidget(made);
    showWindow();
    return made;
  }
  // Returns the object names in child order, which the tests compare with the order the pills
  // should have.
  std::vector<QString> pillKeys(TaskPillLine* made) {
    std::vector<QString> keys;
    for (auto* pill : made->findChildren<ui::TaskPillChip*>())
      keys.push_back(pill->objectName());
    return keys;
  }
  Calls calls;
  TaskAccessory source;
  std::optional<std::string> picked;
  std::string pickerStart;
};

TEST_F(TaskPillLineTest, AClosedTaskShowsOnlyItsSubtleStatus) {
  // An open task would show a pill for each of these fields, as the next test does, so their
  // absence comes from the done status alone.
  TaskAccessory done = accessoryOf(taskFields({{"status", Json("done")},
                                               {"due", dateDue("2026-03-28")},
                                               {"priority", Json("high")},
                                               {"reminders", Json::array({reminder("r1", "x")})},
                                               {"assigneeIds", Json::array({kAnna})}}),
                                   calls);
  TaskPillLine* made = line(done);
  ASSERT_EQ(pillKeys(made), std::vector<QString>{"task-status-t1"});
  auto* status = byKey<ui::TaskPillChip>("task-status-t1");
  EXPECT_TRUE(status->spec().subtle);
  EXPECT_EQ(status->spec().label, QString("Erledigt"));
  EXPECT_EQ(status->spec().semanticLabel, "Status: Erledigt. Aufgabe bearbeiten");
}

TEST_F(TaskPillLineTest, AnOpenTaskShowsItsPillsInOrder) {
  TaskAccessory open =
      accessoryOf(taskFields({{"status", Json("waiting")},
                              {"due", dateDue("2026-03-28")},
                              {"priority", Json("high")},
                              {"recurrence", Json::object({{"frequency", "daily"}, {"enabled", true}})},
                              {"reminders", Json::array({reminder("r1", "2026-03-30T07:00:00.000Z")})},
                              {"assigneeIds", Json::array({kAnna, kBen})}}),
                  calls);
  open.openSubtasks = 3;
  TaskPillLine* made = line(open);
  const auto pills = made->findChildren<ui::TaskPillChip*>();
  // The order is status, due date, priority, open subtasks, recurrence, reminders, people; the two
  // people share one pill. The assertion has to stop the test on another count, as the lines below
  // index up to 6.
  ASSERT_EQ(pills.size(), 7);
  EXPECT_EQ(pills[0]->spec().label, QString("Offen")) << "an unknown status reads as open";
  EXPECT_EQ(pills[1]->objectName(), "task-due-t1");
  EXPECT_EQ(pills[1]->spec().label, QString("Gestern"));
  EXPECT_EQ(pills[1]->spec().icon.name, "error_outline");
  // The colour is looked up through the line itself, so the check holds whatever colours are in
  // use and does not fix a value.
  EXPECT_EQ(pills[1]->spec().color, ui::MTokens::of(made).error());
  EXPECT_EQ(pills[2]->objectName(), "task-priority-t1");
  EXPECT_EQ(pills[3]->spec().semanticLabel, "3 offene Unteraufgaben");
  // The subtask pill only shows a number; unlike the recurrence and due pills below, there is
  // nothing to click.
  EXPECT_FALSE(pills[3]->interactive());
  EXPECT_EQ(pills[4]->spec().semanticLabel, "Wiederholung: täglich");
  EXPECT_EQ(pills[5]->spec().semanticLabel, "Erinnerung gesetzt");
  EXPECT_EQ(pills[6]->objectName(), "task-assignees-t1");
  EXPECT_EQ(pills[6]->spec().semanticLabel, "Zuständig: Anna Alt, Ben Berg");

  // The recurrence pill runs the recurrence edit; the due pill the picker.
  click(pills[4]);
  // Has to be set before the click, because the picker reads it and answers while the click is
  // still being handled.
  picked = "2026-04-09";
  click(pills[1]);
  EXPECT_EQ(pickerStart, "2026-03-28");
  EXPECT_EQ(calls.log, (std::vector<std::string>{"recurrence", "due 2026-04-09"}));
}

// In a narrow width the pills wrap to further rows, 3 px apart, each row
// ending at the line's right edge; wide, they stand in one row.
TEST_F(TaskPillLineTest, PillsWrapToFurtherRowsWhenTheWidthIsShort) {
  TaskAccessory open =
      accessoryOf(taskFields({{"due", dateDue("2026-03-28")},
                              {"priority", Json("high")},
                              {"recurrence", Json::object({{"frequency", "daily"}, {"enabled", true}})},
                              {"reminders", Json::array({reminder("r1", "2026-03-30T07:00:00.000Z")})},
                              {"assigneeIds", Json::array({kAnna, kBen})}}),
                  calls);
  TaskPillLine* made = line(open);
  ASSERT_TRUE(made->sizePolicy().hasHeightForWidth());
  // The 2000 px leave room for the pills side by side, while 160 px do not. Both heights are asked
  // for before the line is given either size.
  const int oneRow = made->heightForWidth(2000);
  const int narrow = made->heightForWidth(160);
  // A second row adds the 3 px gap and its own height, so the difference must be more than the gap
  // alone.
  EXPECT_GT(narrow, oneRow + 3) << "more than one row";
  // Takes the line out of the window so that the sizes set below hold; inside the window, its
  // layout would decide them. From here on the test owns the line.
  made->setParent(nullptr);
  made->setGeometry(0, 0, 160, narrow);
  made->show();
  // Showing and resizing place the pills through events, so their positions are read only after
  // these have been handled.
  QCoreApplication::processEvents();
  const auto pills = made->findChildren<ui::TaskPillChip*>();
  ASSERT_GE(pills.size(), 3);
  std::set<int> rows;
  for (auto* pill : pills) {
    // A set keeps one entry for each distinct top edge, so its size is the number of rows.
    rows.insert(pill->geometry().top());
    // The right edge is mapped into the line's coordinates, where 160 is the line's own right
    // edge.
    EXPECT_LE(pill->mapTo(made, QPoint(pill->width(), 0)).x(), 160) << pill->objectName().toStdString();
  }
  EXPECT_GT(rows.size(), 1u);
  // The pills found above are measured again, so a change of width must move them and not build
  // new ones.
  made->setGeometry(0, 0, 2000, oneRow);
  QCoreApplication::processEvents();
  rows.clear();
  for (auto* pill : pills)
    rows.insert(pill->mapTo(made, QPoint(0, 0)).y());
  EXPECT_EQ(rows.size(), 1u);
  // Without a parent since setParent(nullptr), the line would not be deleted with the window.
  delete made;
}

TEST_F(TaskPillLineTest, LowPriorityShowsNoPillAndReadOnlyPillsDoNotReact) {
  // The due date lies ahead and gets its pill, while a low priority gets none, unlike the high one
  // in the tests above.
  TaskAccessory quiet =
      accessoryOf(taskFields({{"priority", Json("low")}, {"due", dateDue("2026-04-02")}}), calls);
  quiet.readOnly = true;
  TaskPillLine* made = line(quiet);
  EXPECT_EQ(pillKeys(made), (std::vector<QString>{"task-status-t1", "task-due-t1"}));
  for (auto* pill : made->findChildren<ui::TaskPillChip*>())
    EXPECT_FALSE(pill->interactive()) << pill->objectName().toStdString();
  auto* status = byKey<ui::TaskPillChip>("task-status-t1");
  // Read only, the status pill also loses the signs that it can be opened: the icon at its end and
  // the words "Aufgabe bearbeiten" in its label.
  EXPECT_TRUE(status->spec().trailingIcon.isNull());
  EXPECT_EQ(status->spec().semanticLabel, "Status: Offen");
}

TEST_F(TaskPillLineTest, ChoicesOfTheMenusRunTheirEdits) {
  TaskAccessory task =
      accessoryOf(taskFields({{"priority", Json("normal")}, {"due", dateDue("2026-04-02")}}), calls);
  TaskPillLine* made = line(task);
  // The values go straight to chooseEdit without a menu, so it also runs ones this task's menu
  // would not offer: the task has no reminder r9, yet the id after the colon is passed on as it
  // stands.
  for (const char* value : {"status:todo", "status:done", "noDue", "child", "completeAll", "recurrence",
                            "reminder", "remove:r9", "result"})
    made->chooseEdit(value, made);
  EXPECT_EQ(calls.log, (std::vector<std::string>{"status done", "due none", "child", "completeAll",
                                                 "recurrence", "reminder", "remove r9"}))
      << "the current status changes nothing; results cannot be filed here";
}

TEST_F(TaskPillLineTest, EscapeOnAPillHandsTheFocusBack) {
  TaskAccessory task = accessoryOf(taskFields(), calls);
  // Must be set before line() takes the accessory over, as the line works on the copy kept in
  // source.
  task.returnFocus = [this] { calls.log.push_back("focus back"); };
  line(task);
  auto* status = byKey<ui::TaskPillChip>("task-status-t1");
  status->setFocus();
  QTest::keyClick(status, Qt::Key_Escape);
  EXPECT_EQ(calls.log, std::vector<std::string>{"focus back"});
}

TEST_F(TaskPillLineTest, ALineIsBuiltAgainOnlyWhenItsTaskChanged) {
  TaskPillLine* made = line(accessoryOf(taskFields(), calls));
  // Later counts are compared with this one, so the test does not depend on how often a new line
  // builds itself.
  const int first = made->builds();
  made->refresh();
  EXPECT_EQ(made->builds(), first);
  // Only source changes here; the line learns of it through refresh(), which compares the task and
  // builds again, exactly once, because the priority differs.
  source.task = taskFields({{"priority", Json("high")}});
  made->refresh();
  flush();
  EXPECT_EQ(made->builds(), first + 1);
  EXPECT_EQ(pillKeys(made), (std::vector<QString>{"task-status-t1", "task-priority-t1"}));
}

TEST_F(TaskPillLineTest, AThousandRemindersMakeOnePillAndAMenuEntryEach) {
  JsonArray many;
  // Odd numbers get a readable instant and even ones a text that is none, so both kinds have to
  // yield an entry.
  for (int i = 0; i < 1000; ++i)
    many.push_back(reminder("r" + std::to_string(i), i % 2 ? "2026-04-01T07:00:00.000Z" : "nonsense"));
  TaskPillLine* made = line(accessoryOf(taskFields({{"reminders", Json(std::move(many))}}), calls));
  EXPECT_EQ(pillKeys(made), (std::vector<QString>{"task-status-t1", "task-reminders-t1"}));
  // The 6 are five statuses and a divider. The 7 are due, priority, people, a divider, child,
  // recurrence and reminder; "noDue" is missing because no date is set. Each reminder then adds
  // one entry to remove it.
  EXPECT_EQ(valuesOf(made->model().editMenu()).size(), 6u + 7u + 1000u);
}

// --- The zone of a new due date

TEST(NewDueZoneTest, MeetingThenWorkspaceThenDevice) {
  using Zone = std::optional<std::string>;
  struct Case {
    Zone meeting, workspace, device;
    std::string zone;
  };
  // The first zone that is neither missing nor empty wins: with "" for meeting and workspace the
  // device's Asia/Tokyo is taken. Without any of the three the result is an empty string, not a
  // guessed zone.
  for (const Case& c :
       {Case{"America/New_York", "Europe/Berlin", "Asia/Tokyo", "America/New_York"},
        Case{std::nullopt, "Europe/Berlin", "Asia/Tokyo", "Europe/Berlin"},
        Case{"", "", "Asia/Tokyo", "Asia/Tokyo"}, Case{std::nullopt, std::nullopt, std::nullopt, ""}})
    EXPECT_EQ(newDueZoneFrom(c.meeting, c.workspace, c.device), c.zone) << c.zone;
}

// --- The dialogs

TEST(TaskDialogRulesTest, IntervalsAreWholeNumbersFromOneTo365) {
  struct Case {
    const char* text;
    std::optional<int> value;
  };
  for (const Case& c :
       {Case{"1", 1}, Case{" 7 ", 7}, Case{"365", 365}, Case{"0", std::nullopt}, Case{"366", std::nullopt},
        Case{"1e2", std::nullopt}, Case{"\u0663", std::nullopt}, Case{"-3", std::nullopt},
        Case{"", std::nullopt}, Case{"0012", std::nullopt}, Case{"3.0", std::nullopt}})
    EXPECT_EQ(recurrenceInterval(QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST(TaskDialogRulesTest, ReminderTimesInClockChangesHaveNoSingleInstant) {
  // Turns a wall clock time in Berlin into an instant, or into nothing if that time does not name
  // exactly one.
  auto at = [](year_month_day day, int hour, int minute) {
    return reminderInstantFor(i18n::WallClock(day, hours(hour), minutes(minute)), "Europe/Berlin");
  };
  // In March the clocks jump from 02:00 to 03:00, so 02:30 never occurs. In October they go from
  // 03:00 back to 02:00, so 02:30 occurs twice, and neither of the two is picked.
  EXPECT_EQ(at(2026y / March / 29, 2, 30), std::nullopt) << "skipped when clocks go forward";
  EXPECT_EQ(at(2026y / October / 25, 2, 30), std::nullopt) << "repeated when clocks go back";
  // After the change the new offset applies: 03:30 is 01:30 UTC in March, at two hours ahead, and
  // 02:30 UTC in October, at one hour ahead.
  EXPECT_EQ(at(2026y / March / 29, 3, 30),
            vardle::worker::Instant(sys_days(2026y / March / 29) + hours(1) + minutes(30)));
  EXPECT_EQ(at(2026y / October / 25, 3, 30),
            vardle::worker::Instant(sys_days(2026y / October / 25) + hours(2) + minutes(30)));
}

TEST(TaskDialogRulesTest, RecurrenceAnswersKeepOrMoveTheAnchor) {
  // The anchor says that occurrence 1 fell on 2026-01-05. The series is now at occurrence 4, so
  // its date lies (4 - 1) * 2 weeks, or 42 days, after the anchor.
  const Json existing = Json::object({{"seriesId", "s1"},
                                      {"occurrenceIndex", 4},
                                      {"anchorIndex", 1},
                                      {"frequency", "weekly"},
                                      {"interval", 2},
                                      {"anchorDate", "2026-01-05"},
                                      {"timeZone", "Europe/Berlin"},
                                      {"enabled", true}});
  const std::string current = occurrenceDate(existing);  // three steps of two weeks on
  EXPECT_EQ(current, "2026-02-16");
  // Supplies the id for a new series. It may show up only in the last case; the others have to
  // keep "s1".
  auto fresh = [] { return std::string("new-series"); };
  // Unchanged: the anchors stay.
  Json same = recurrenceAfter(existing, {true, "weekly", 2, current}, "Europe/Berlin", fresh);
  // The answer carries 2026-02-16 while the stored anchor is 2026-01-05, and still nothing moves:
  // the date is compared with the current occurrence and not with the anchor.
  EXPECT_EQ(same, existing);
  // Another interval: anchored again at the current occurrence.
  Json every3 = recurrenceAfter(existing, {true, "weekly", 3, current}, "Europe/Berlin", fresh);
  // With occurrence 4 as the anchor there are no steps to count, so the date stays 2026-02-16. Had
  // the old anchor been kept, three steps of three weeks would have moved it to 2026-03-09.
  EXPECT_EQ(every3["anchorIndex"], Json(4));
  EXPECT_EQ(every3["anchorDate"], Json(current));
  EXPECT_EQ(every3["interval"], Json(3));
  EXPECT_EQ(occurrenceDate(every3), current);
  // Stopped: everything stays but enabled.
  Json stopped = recurrenceAfter(existing, {false, "", 0, ""}, "Europe/Berlin", fresh);
  // A stop answer has an empty frequency, interval 0 and no date. None of these may reach the
  // rule, or it could not be started again as it was.
  EXPECT_EQ(stopped["enabled"], Json(false));
  EXPECT_EQ(stopped["anchorIndex"], Json(1));
  EXPECT_EQ(stopped["frequency"], Json("weekly"));
  EXPECT_EQ(stopped["interval"], Json(2));
  // Started again: the same series.
  Json again = recurrenceAfter(stopped, {true, "weekly", 2, current}, "Europe/Berlin", fresh);
  // The stopped rule still has its series id, so starting it again continues that series and does
  // not ask fresh for an id.
  EXPECT_EQ(again["seriesId"], Json("s1"));
  EXPECT_EQ(again["enabled"], Json(true));
  // A new rule: a new series from occurrence 0.
  Json made = recurrenceAfter(Json(), {true, "monthly", 1, "2026-01-31"}, "UTC", fresh);
  // Null stands for a task without a rule. Index and anchor index are both 0, so the chosen date
  // is itself the first occurrence.
  EXPECT_EQ(made, Json::object({{"seriesId", "new-series"},
                                {"occurrenceIndex", 0},
                                {"anchorIndex", 0},
                                {"frequency", "monthly"},
                                {"interval", 1},
                                {"anchorDate", "2026-01-31"},
                                {"timeZone", "UTC"},
                                {"enabled", true}}));
}

class TaskDialogTest : public ui::testing::UiTest {
 protected:
  // The window is shown first because the dialogs are opened on it and then need focus and key
  // events.
  TaskDialogTest() { showWindow(); }
  // Looks a widget up by object name among the window's descendants and gives null if there is
  // none, which a test can use to show that a button is not offered.
  template <typename W = QWidget>
  W* find(const char* key) {
    return window().findChild<W*>(key);
  }
  // Sends key events to the inner editor, so the field's limits act as they do on a user's typing.
  // The cast is not checked: field has to be an MTextField.
  void type(QWidget* field, const QString& text) {
    QWidget* editor = static_cast<ui::MTextField*>(field)->editor();
    editor->setFocus();
    QTest::keyClicks(editor, text);
  }
};

TEST_F(TaskDialogTest, TheSubtaskTitleIsTrimmedAndBlankTitlesCannotBeConfirmed) {
  // The outer optional tells whether the callback has run, the inner one holds what it was given.
  // A dialog that is still open can thus be told from one that answered with nothing.
  std::optional<std::optional<std::string>> answer;
  askSubtaskTitle(&window(), [&](std::optional<std::string> title) { answer = title; });
  settle();
  auto* field = find<ui::MTextField>("new-subtask-title");
  ASSERT_NE(field, nullptr);
  type(field, "   ");
  click(find("new-subtask-create"));
  settle();
  EXPECT_FALSE(answer) << "only spaces";
  field->setText("");
  // The field itself stops taking characters at the limit, so the length is already right before
  // anything is confirmed.
  type(field, QString(400, QChar('x')));
  EXPECT_EQ(field->text().size(), kSubtaskTitleLimit);
  field->setText("  Angebot prüfen ");
  // Return in the field confirms like the create button, and the spaces at both ends are gone from
  // the answer.
  QTest::keyClick(field->editor(), Qt::Key_Return);
  settle();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::optional<std::string>("Angebot prüfen"));
}

TEST_F(TaskDialogTest, AReminderInAClockChangeKeepsTheDialogOpenWithItsError) {
  std::optional<std::optional<vardle::worker::Instant>> answer;
  // The dialog starts at 02:30 on the day that time is skipped, so pressing add without touching a
  // field already meets the error.
  askReminderInstant(&window(), "Europe/Berlin", i18n::WallClock(2026y / March / 29, hours(2), minutes(30)),
                     [&](std::optional<vardle::worker::Instant> at) { answer = at; });
  settle();
  auto* add = find("reminder-add");
  ASSERT_NE(add, nullptr);
  click(add);
  settle();
  EXPECT_FALSE(answer);
  auto* error = find<QLabel>("reminder-error");
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->text().toStdString(),
            "Diese lokale Uhrzeit ist wegen der Zeitumstellung nicht eindeutig.");
  // The autumn change repeats 02:30 as well.
  find<ui::DesktopDateField>("reminder-date")->setDate(QDate(2026, 10, 25));
  click(add);
  settle();
  EXPECT_FALSE(answer);
  // Only the time changes and the date stays 25 October. There 03:30 occurs once, at 02:30 UTC, so
  // the same button now closes the question with an answer.
  find<ui::DesktopTimeField>("reminder-time")->setTime(QTime(3, 30));
  click(add);
  settle();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, vardle::worker::Instant(sys_days(2026y / October / 25) + hours(2) + minutes(30)));
}

TEST_F(TaskDialogTest, TheRecurrenceDialogChecksItsIntervalAndOffersStopOnlyForARunningRule) {
  std::optional<std::optional<RecurrenceChoice>> answer;
  // The last value says whether a rule is running. With false there is no stop button; the second
  // dialog below passes true and has one.
  askRecurrence(&window(), {"weekly", "1", QDate(2026, 3, 2), "Europe/Berlin", false},
                [&](std::optional<RecurrenceChoice> choice) { answer = choice; });
  settle();
  EXPECT_EQ(find("recurrence-stop"), nullptr);
  auto* interval = find<ui::MTextField>("recurrence-interval");
  ASSERT_NE(interval, nullptr);
  // Each refused interval leaves the dialog open and the callback uncalled, which is why the loop
  // can go on using the same field.
  for (const char* bad : {"0", "366", "1e2", "\u0663", "zwei"}) {
    interval->setText(QString::fromUtf8(bad));
    click(find("recurrence-save"));
    settle();
    EXPECT_FALSE(answer) << bad;
    EXPECT_TRUE(find<QLabel>("recurrence-error")->isVisible()) << bad;
    EXPECT_EQ(find<QLabel>("recurrence-error")->text().toStdString(),
              "Intervall muss zwischen 1 und 365 liegen.");
  }
  find<ui::MSelect>("recurrence-frequency")->setValue(QString("monthly"));
  interval->setText("3");
  click(find("recurrence-save"));
  settle();
  // Both layers are checked before the choice is read: the callback has run, and it was given a
  // choice.
  ASSERT_TRUE(answer && *answer);
  EXPECT_TRUE((*answer)->enabled);
  EXPECT_EQ((*answer)->frequency, "monthly");
  EXPECT_EQ((*answer)->interval, 3);
  EXPECT_EQ((*answer)->anchorDate, "2026-03-02");

  // Clears the first dialog's answer, which would otherwise pass for the second one's.
  answer.reset();
  askRecurrence(&window(), {"daily", "2", QDate(2026, 3, 2), "UTC", true},
                [&](std::optional<RecurrenceChoice> choice) { answer = choice; });
  settle();
  ASSERT_NE(find("recurrence-stop"), nullptr);
  click(find("recurrence-stop"));
  settle();
  ASSERT_TRUE(answer && *answer);
  // Stopping gives a choice with enabled false and not an empty answer, the form in which
  // recurrenceAfter switches a rule off and keeps the rest.
  EXPECT_FALSE((*answer)->enabled);
}

TEST_F(TaskDialogTest, CompletingWithSubtasksAsksFirst) {
  std::vector<bool> answers;
  // Cancelling also calls back, with false. The list would show a missing or a second call, which
  // a single bool could not.
  confirmCompleteWithChildren(&window(), [&](bool yes) { answers.push_back(yes); });
  settle();
  click(find("complete-children-cancel"));
  settle();
  confirmCompleteWithChildren(&window(), [&](bool yes) { answers.push_back(yes); });
  settle();
  click(find("complete-children-confirm"));
  settle();
  EXPECT_EQ(answers, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace qavro::pane
