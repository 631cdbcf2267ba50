// Completing a recurring task in the real program: a note holds a daily task
// due today with a reminder at 09:00 in Berlin. The test opens the note from
// the list, puts the caret into the task and completes it with Ctrl+Enter;
// the saved note on disk holds the done task and, right after it, the next
// occurrence with its due moved by a day, its reminder at 09:00 of the next
// day and the ids derived from the vault and the series. Screenshots go to
// "road-artefacts" beside the test program, in German and English.

#include <gtest/gtest.h>

#include "program_home.h"
#include "vardle_domain/task_recurrence.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

using vardle::Json;
namespace tk = vardle::testkit;

Json savedHeadState(const std::string& vault, const std::string& id) {
  const auto heads = tk::openGraph(vault)->heads(id);
  return heads.size() == 1 ? heads.front()->state() : Json();
}

struct RecurringNote {
  std::string noteId, taskId, seriesId, reminderId;
  Json state;
};

// A note titled `title` with one daily task due on 2 March 2026 and a
// reminder at 09:00 Berlin time that day.
RecurringNote recurringNote(int base, const std::string& title, const std::string& text) {
  RecurringNote note{tk::numberedId(base), tk::numberedId(base + 1), tk::numberedId(base + 2),
                     tk::numberedId(base + 3), Json()};
  tk::TaskFields task;
  task.due = Json::object({{"kind", "date"}, {"date", "2026-03-02"}, {"timeZone", "Europe/Berlin"}});
  task.reminders = Json::array(
      {Json::object({{"id", note.reminderId}, {"at", "2026-03-02T08:00:00.000Z"}, {"enabled", true}})});
  task.recurrence = tk::recurrenceRule(note.seriesId, "2026-03-02");
  const Json block =
      tk::blockWithRuns(note.taskId, "task", tk::taskAttrs(task), Json::array({tk::textRun(text)}));
  note.state = tk::smallDocument(note.noteId, {note.taskId}, {block}, title);
  return note;
}

TEST(RecurringTaskRoadTest, CompletingARecurringTaskAddsItsNextOccurrenceWithTheReminderMoved) {
  ProgramHome home;
  home.useUsualWindow();
  const QString artefacts = ProgramHome::roadArtefacts();
  vardle::VaultWriter vault = home.rememberedVault("Notizen");
  const RecurringNote german = recurringNote(510, "Tägliches", "Posteingang leeren");
  const RecurringNote english = recurringNote(520, "Daily", "Clear the inbox");
  std::vector<Json> states{german.state, english.state};
  vault.beginWrite().commitSnapshots(states, {}, "create_document");

  const struct {
    const RecurringNote& note;
    const char* title;
    const char* language;
    const char* name;
  } runs[] = {{german, "Tägliches", "de_DE.UTF-8", "german"}, {english, "Daily", "en_US.UTF-8", "english"}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    const QString shot = "shot " + artefacts + "/RecurringTask-" + run.name;
    home.runScript(QString("recurring-") + run.name,
                   ProgramHome::openNoteSteps(run.title) +
                       QStringList{
                           "key End",
                           "key Ctrl+Return",
                           shot + "-1-completed.png",
                           "quit",
                       },
                   run.language);

    const Json saved = savedHeadState(vault.vaultDirectory(), run.note.noteId);
    ASSERT_TRUE(saved.isObject());
    const Json& data = saved["data"];
    const std::string next = vardle::task_recurrence::recurringTaskId(vault.vaultId(), run.note.seriesId, 1);
    EXPECT_EQ(data["rootBlockIds"], Json::array({run.note.taskId, next}));
    const Json& done = data["blocksById"][run.note.taskId]["attrs"]["task"];
    EXPECT_EQ(done["status"], Json("done"));
    EXPECT_TRUE(done["completedAt"].isString());
    const Json& made = data["blocksById"][next]["attrs"]["task"];
    EXPECT_EQ(made["status"], Json("todo"));
    EXPECT_EQ(made["due"]["date"], Json("2026-03-03"));
    EXPECT_EQ(made["recurrence"]["occurrenceIndex"], Json(1));
    ASSERT_EQ(made["reminders"].size(), 1u);
    EXPECT_EQ(made["reminders"][0]["at"], Json("2026-03-03T08:00:00.000Z"));
    EXPECT_EQ(made["reminders"][0]["id"],
              Json(vardle::task_recurrence::recurringInstanceId(vault.vaultId(), run.note.seriesId,
                                                                "reminder/1/" + run.note.reminderId)));
  }
  EXPECT_TRUE(tk::openGraph(vault.vaultDirectory())->heads(german.noteId).size() == 1);
}

}  // namespace
}  // namespace qavro::host
