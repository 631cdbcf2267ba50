// The palette's task field commands in the real program. A note holds one
// task with a due date and two reminders; with the caret in the task the
// test runs "task.setPriority" (picks "Hoch"), "task.removeDue",
// "task.removeReminder" (picks the first) and "task.setStatus" (picks "In
// Arbeit") through the command registry. The note on disk then holds each
// change. A second note checks Ctrl+Z takes back the last of them.
// Screenshots go to "road-artefacts" beside the test program.

#include <gtest/gtest.h>

#include "program_home.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

using vardle::Json;
namespace tk = vardle::testkit;

struct FieldNote {
  std::string noteId, taskId, firstReminder, secondReminder;
  Json state;
};

FieldNote fieldNote(int base, const std::string& title, const std::string& text) {
  FieldNote note{tk::numberedId(base), tk::numberedId(base + 1), tk::numberedId(base + 2),
                 tk::numberedId(base + 3), Json()};
  tk::TaskFields task;
  task.due = Json::object({{"kind", "date"}, {"date", "2031-05-02"}, {"timeZone", "Europe/Berlin"}});
  task.reminders = Json::array(
      {Json::object({{"id", note.firstReminder}, {"at", "2031-05-02T07:00:00.000Z"}, {"enabled", true}}),
       Json::object({{"id", note.secondReminder}, {"at", "2031-05-02T08:00:00.000Z"}, {"enabled", true}})});
  const Json block =
      tk::blockWithRuns(note.taskId, "task", tk::taskAttrs(task), Json::array({tk::textRun(text)}));
  note.state = tk::smallDocument(note.noteId, {note.taskId}, {block}, title);
  return note;
}

Json savedTask(const std::string& vault, const FieldNote& note) {
  const auto heads = tk::openGraph(vault)->heads(note.noteId);
  return heads.size() == 1 ? heads.front()->state()["data"]["blocksById"][note.taskId]["attrs"]["task"]
                           : Json();
}

// Opens the note, puts the caret into the task's text and runs the four commands.
QStringList fieldCommands(const FieldNote& note, const QString& title, const QString& shot) {
  const QString id = QString::fromStdString(note.taskId);
  return QStringList{"wait structure-*@" + title,
                     "click structure-*@" + title,
                     "wait document-title=" + title,
                     "wait status-idle",
                     "wait task-due-" + id,
                     "clicktext " + id + " 3",
                     "focused block-editor",
                     "command task.setPriority",
                     "wait pick-3",
                     shot + "-1-priority.png",
                     "click pick-3",
                     "gone pick-dialog",
                     "wait task-priority-" + id,
                     "command task.removeDue",
                     "gone task-due-" + id,
                     "command task.removeReminder",
                     "wait pick-1",
                     "click pick-0",
                     "gone pick-dialog",
                     "command task.setStatus",
                     "wait pick-4",
                     "click pick-1",
                     "gone pick-dialog",
                     shot + "-2-changed.png"};
}

TEST(TaskFieldCommandsRoadTest, PriorityDueReminderAndStatusChangeThroughThePaletteCommands) {
  ProgramHome home;
  home.useUsualWindow();
  const QString artefacts = ProgramHome::roadArtefacts();
  vardle::VaultWriter vault = home.rememberedVault("Notizen");
  const FieldNote kept = fieldNote(710, "Umzug", "Kartons holen");
  const FieldNote undone = fieldNote(720, "Moving", "Fetch boxes");
  std::vector<Json> states{kept.state, undone.state};
  vault.beginWrite().commitSnapshots(states, {}, "create_document");

  home.runScript("task-fields-german",
                 fieldCommands(kept, "Umzug", "shot " + artefacts + "/TaskFieldCommands-german") << "quit",
                 "de_DE.UTF-8");
  const Json task = savedTask(vault.vaultDirectory(), kept);
  ASSERT_TRUE(task.isObject());
  EXPECT_EQ(task["priority"], Json("high"));
  EXPECT_TRUE(task["due"].isNull());
  ASSERT_EQ(task["reminders"].size(), 1u);
  EXPECT_EQ(task["reminders"][0]["id"], Json(kept.secondReminder));
  EXPECT_EQ(task["status"], Json("in_progress"));

  // English: Ctrl+Z takes back the status; the rest stays.
  QStringList steps = fieldCommands(undone, "Moving", "shot " + artefacts + "/TaskFieldCommands-english");
  steps << QStringList{"key Ctrl+Z", "pause 300", "quit"};
  home.runScript("task-fields-english", steps, "en_US.UTF-8");
  const Json after = savedTask(vault.vaultDirectory(), undone);
  ASSERT_TRUE(after.isObject());
  EXPECT_EQ(after["status"], Json("todo"));
  EXPECT_EQ(after["priority"], Json("high"));
  EXPECT_EQ(after["reminders"].size(), 1u);
}

}  // namespace
}  // namespace qavro::host
