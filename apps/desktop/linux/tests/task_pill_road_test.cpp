// The pill line under a task in the real program. A note holds a task with
// one open subtask. From the task's pills the test sets a due date (the 15th
// of the shown month in the date picker), the high priority and a reminder
// (the dialog's default, an hour from now), then completes the task with its
// subtask. One run saves that and the note on disk holds every change; the
// other run undoes the four edits with Ctrl+Z and the note on disk is as it
// was. Screenshots go to "road-artefacts" beside the test program, in German
// and English.

#include <gtest/gtest.h>

#include "program_home.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

using vardle::Json;
namespace tk = vardle::testkit;

Json savedNote(const std::string& vault, const std::string& id) {
  const auto heads = tk::openGraph(vault)->heads(id);
  return heads.size() == 1 ? heads.front()->state() : Json();
}

struct PillNote {
  std::string noteId, taskId, childId;
  Json state;
};

PillNote pillNote(int base, const std::string& title, const std::string& task, const std::string& child) {
  PillNote note{tk::numberedId(base), tk::numberedId(base + 1), tk::numberedId(base + 2), Json()};
  const Json childBlock = tk::blockWithRuns(note.childId, "task", tk::taskAttrs(tk::TaskFields{}),
                                            Json::array({tk::textRun(child)}));
  const Json parent = tk::blockWithRuns(note.taskId, "task", tk::taskAttrs(tk::TaskFields{}),
                                        Json::array({tk::textRun(task)}), {note.childId});
  note.state = tk::smallDocument(note.noteId, {note.taskId}, {parent, childBlock}, title);
  return note;
}

// Opens the task's edit menu (its current status highlighted) and takes the
// entry `downs` rows further down with the keyboard, as the menu's rows are
// painted rather than widgets.
QStringList fromEditMenu(const std::string& taskId, int downs) {
  const QString status = "task-status-" + QString::fromStdString(taskId);
  QStringList steps{"wait " + status, "click " + status, "wait m-menu-rows"};
  for (int i = 0; i < downs; ++i)
    steps << "key Down";
  steps << "key Return";
  return steps;
}

// Rows below the status "todo" in the edit menu of an open task with one
// open subtask: "due" 5; with a due, "noDue" 6, "priority" 7, "people" 8,
// "child" 9, "completeAll" 10, "recurrence" 11, "reminder" 12.
QStringList pillEdits(const PillNote& note, const QString& title, const QString& shot) {
  // A shot waits until no menu fades in or out.
  const QString settle = shot + "-0-menu.png";
  const QString id = QString::fromStdString(note.taskId);
  QStringList steps{"wait structure-*@" + title, "click structure-*@" + title,
                    "wait document-title=" + title};
  steps << fromEditMenu(note.taskId, 5)
        << QStringList{"wait date-picker-day-15", "click date-picker-day-15", "gone date-picker",
                       "wait task-due-" + id};
  // The priority menu opens at "none", three rows below "high".
  steps << fromEditMenu(note.taskId, 7)
        << QStringList{settle,       "wait m-menu-rows",        "key Up", "key Up", "key Up",
                       "key Return", "wait task-priority-" + id};
  steps << fromEditMenu(note.taskId, 12)
        << QStringList{"wait reminder-dialog", shot + "-2-reminder.png",    "click reminder-add",
                       "gone reminder-dialog", "wait task-reminders-" + id, shot + "-1-pills.png"};
  steps << fromEditMenu(note.taskId, 10)
        << QStringList{"wait complete-children-confirm", "click complete-children-confirm",
                       "gone complete-children-dialog", "gone task-due-" + id, shot + "-3-completed.png"};
  return steps;
}

TEST(TaskPillRoadTest, PillsSetDuePriorityReminderAndCompleteWithSubtasksAndUndoRevertsEach) {
  ProgramHome home;
  home.useUsualWindow();
  const QString artefacts = ProgramHome::roadArtefacts();
  vardle::VaultWriter vault = home.rememberedVault("Notizen");
  const PillNote kept = pillNote(610, "Bericht", "Bericht schreiben", "Entwurf lesen");
  const PillNote undone = pillNote(620, "Report", "Write the report", "Read the draft");
  std::vector<Json> states{kept.state, undone.state};
  vault.beginWrite().commitSnapshots(states, {}, "create_document");

  // German: the edits stay.
  home.runScript("pills-german",
                 pillEdits(kept, "Bericht", "shot " + artefacts + "/TaskPills-german") << "quit",
                 "de_DE.UTF-8");
  const Json saved = savedNote(vault.vaultDirectory(), kept.noteId);
  ASSERT_TRUE(saved.isObject());
  const Json& task = saved["data"]["blocksById"][kept.taskId]["attrs"]["task"];
  EXPECT_EQ(task["status"], Json("done"));
  EXPECT_EQ(task["priority"], Json("high"));
  EXPECT_EQ(task["due"]["kind"], Json("date"));
  ASSERT_TRUE(task["due"]["date"].isString());
  EXPECT_EQ(task["due"]["date"].asString().substr(8), "15");
  EXPECT_TRUE(task["due"]["timeZone"].isString());
  ASSERT_EQ(task["reminders"].size(), 1u);
  EXPECT_EQ(task["reminders"][0]["enabled"], Json(true));
  EXPECT_EQ(saved["data"]["blocksById"][kept.childId]["attrs"]["task"]["status"], Json("done"));

  // English: Ctrl+Z takes back completion, reminder, priority and due one by one.
  QStringList steps = pillEdits(undone, "Report", "shot " + artefacts + "/TaskPills-english");
  const QString id = QString::fromStdString(undone.taskId);
  steps << QStringList{"click block-editor",
                       "key Ctrl+Z",
                       "wait task-due-" + id,
                       "key Ctrl+Z",
                       "gone task-reminders-" + id,
                       "key Ctrl+Z",
                       "gone task-priority-" + id,
                       "key Ctrl+Z",
                       "gone task-due-" + id,
                       "shot " + artefacts + "/TaskPills-english-4-undone.png",
                       "quit"};
  home.runScript("pills-english", steps, "en_US.UTF-8");
  const Json after = savedNote(vault.vaultDirectory(), undone.noteId);
  ASSERT_TRUE(after.isObject());
  EXPECT_EQ(after["data"]["blocksById"], undone.state["data"]["blocksById"]);
}

}  // namespace
}  // namespace qavro::host
