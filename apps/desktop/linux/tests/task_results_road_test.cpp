// Filing a task's result as knowledge in the real program. A meeting note
// holds a task with one result paragraph. From the task's pill line the
// test files the paragraph into a new note named in the target dialog,
// sees the new note open, then undoes the filing from the command table
// (the source opens again). The German run ends there: on disk the note is
// deleted and the paragraph back under the task. The English run redoes it:
// the paragraph is in the new note again and the source holds a reference
// in its place. Screenshots go to "road-artefacts" beside the test program.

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

struct ResultNote {
  std::string noteId, taskId, resultId;
  Json state;
};

ResultNote resultNote(int base, const std::string& title, const std::string& task,
                      const std::string& result) {
  ResultNote note{tk::numberedId(base), tk::numberedId(base + 1), tk::numberedId(base + 2), Json()};
  const Json taskBlock = tk::blockWithRuns(note.taskId, "task", tk::taskAttrs(tk::TaskFields{}),
                                           Json::array({tk::textRun(task)}), {note.resultId});
  note.state = tk::smallDocument(note.noteId, {note.taskId},
                                 {taskBlock, tk::paragraphBlock(note.resultId, result)}, title);
  return note;
}

// The live document titled `title` other than `except`, with its single head.
Json documentTitled(const vardle::VaultGraph& graph, const std::string& title) {
  for (const auto& [id, head] : graph.currentDocumentHeads()) {
    const auto heads = graph.heads(id);
    if (heads.size() == 1 && heads.front()->state()["data"]["title"] == Json(title))
      return heads.front()->state();
  }
  return Json();
}

// Every document titled `title`, deleted ones too.
std::vector<Json> allTitled(const vardle::VaultGraph& graph, const std::string& title) {
  std::vector<Json> found;
  for (const auto& [hash, revision] : graph.states()) {
    (void)hash;
    const Json state = revision->state();
    if (state["kind"] == Json("document") && state["data"]["title"] == Json(title)) found.push_back(state);
  }
  return found;
}

QStringList fileIntoNewNote(const ResultNote& note, const QString& source, const QString& target,
                            const QString& shot) {
  const QString status = "task-status-" + QString::fromStdString(note.taskId);
  return {"wait structure-*@" + source,
          "click structure-*@" + source,
          "wait document-title=" + source,
          "wait " + status,
          "click " + status,
          "wait m-menu-rows",
          "menu task-menu-result",
          "wait extract-target-query",
          shot + "-1-dialog.png",
          "type " + target,
          "key Return",
          "gone extract-dialog",
          "wait document-title=" + target,
          shot + "-2-filed.png",
          "command knowledge.undoResult",
          "wait document-title=" + source,
          shot + "-3-undone.png"};
}

TEST(TaskResultsRoadTest, PillLineFilesAResultIntoANewNoteAndUndoAndRedoFollow) {
  ProgramHome home;
  home.useUsualWindow();
  const QString artefacts = ProgramHome::roadArtefacts();
  vardle::VaultWriter vault = home.rememberedVault("Notizen");
  const ResultNote german = resultNote(710, "Besprechung", "Budget klären", "Budget steht fest");
  const ResultNote english = resultNote(720, "Meeting", "Settle the budget", "The budget is fixed");
  std::vector<Json> states{german.state, english.state};
  vault.beginWrite().commitSnapshots(states, {}, "create_document");

  // German: filed, then undone.
  home.runScript(
      "results-german",
      fileIntoNewNote(german, "Besprechung", "Budgetnotiz", "shot " + artefacts + "/TaskResults-german")
          << "quit",
      "de_DE.UTF-8");
  {
    const auto graph = tk::openGraph(vault.vaultDirectory());
    const auto heads = graph->heads(german.noteId);
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads.front()->state()["data"]["blocksById"], german.state["data"]["blocksById"]);
    EXPECT_EQ(heads.front()->state()["data"]["rootBlockIds"], german.state["data"]["rootBlockIds"]);
    EXPECT_TRUE(documentTitled(*graph, "Budgetnotiz").isNull()) << "the created note is deleted again";
    const std::vector<Json> filed = allTitled(*graph, "Budgetnotiz");
    ASSERT_FALSE(filed.empty()) << "the note was created before the undo";
    EXPECT_TRUE(filed.back()["deletedAt"].isString());
  }

  // English: filed, undone and redone.
  QStringList steps =
      fileIntoNewNote(english, "Meeting", "Budget note", "shot " + artefacts + "/TaskResults-english");
  steps << QStringList{"command knowledge.redoResult", "wait document-title=Budget note",
                       "shot " + artefacts + "/TaskResults-english-4-redone.png", "quit"};
  home.runScript("results-english", steps, "en_US.UTF-8");
  const auto graph = tk::openGraph(vault.vaultDirectory());
  const Json target = documentTitled(*graph, "Budget note");
  ASSERT_TRUE(target.isObject());
  EXPECT_TRUE(target["data"]["blocksById"].find(english.resultId) != nullptr) << "moved under its own id";
  EXPECT_EQ(target["data"]["rootBlockIds"], Json::array({Json(english.resultId)}));
  const auto heads = graph->heads(english.noteId);
  ASSERT_EQ(heads.size(), 1u);
  const Json source = heads.front()->state();
  EXPECT_EQ(source["data"]["blocksById"].find(english.resultId), nullptr);
  const Json& children = source["data"]["blocksById"][english.taskId]["children"];
  ASSERT_EQ(children.size(), 1u) << "a reference paragraph takes the result's place";
  EXPECT_NE(children[0], Json(english.resultId));
}

// "block.extractSelection" over a selection whose ends have different
// parents lists the note's blocks: the task's result and the root paragraph
// are chosen and moved, each leaving a reference behind.
TEST(TaskResultsRoadTest, ChosenBlocksOfTheOpenNoteAreMovedIntoANewNote) {
  ProgramHome home;
  home.useUsualWindow();
  const QString artefacts = ProgramHome::roadArtefacts();
  vardle::VaultWriter vault = home.rememberedVault("Notizen");
  ResultNote note = resultNote(730, "Protokoll", "Termin finden", "Dienstag passt");
  const std::string rootId = tk::numberedId(733);
  {
    Json data = note.state["data"];
    Json blocks = data["blocksById"];
    blocks.mutableObject().set(rootId, tk::paragraphBlock(rootId, "Offene Frage"));
    data.mutableObject().set("blocksById", std::move(blocks));
    data.mutableObject().set("rootBlockIds", Json::array({Json(note.taskId), Json(rootId)}));
    note.state.mutableObject().set("data", std::move(data));
  }
  std::vector<Json> states{note.state};
  vault.beginWrite().commitSnapshots(states, {}, "create_document");
  const QString result = QString::fromStdString("extract-block-" + note.resultId);
  const QString root = QString::fromStdString("extract-block-" + rootId);
  home.runScript(
      "blocks-german",
      {"wait structure-*@Protokoll", "click structure-*@Protokoll", "wait document-title=Protokoll",
       // From the result paragraph (under the task) to the root paragraph:
       // two parents, so the blocks are picked.
       "click block-editor", "key Ctrl+Home", "key Down", "key Shift+Ctrl+End",
       "command block.extractSelection", "wait " + result, "click " + result, "click " + root, "pause 300",
       "shot " + artefacts + "/TaskResults-blocks-german-1-chooser.png", "click extract-blocks-next",
       "wait extract-target-query", "type Fragen", "key Return", "wait document-title=Fragen",
       "shot " + artefacts + "/TaskResults-blocks-german-2-filed.png", "quit"},
      "de_DE.UTF-8");
  const auto graph = tk::openGraph(vault.vaultDirectory());
  const Json target = documentTitled(*graph, "Fragen");
  ASSERT_TRUE(target.isObject());
  EXPECT_EQ(target["data"]["rootBlockIds"], Json::array({Json(note.resultId), Json(rootId)}));
  const Json source = graph->heads(note.noteId).front()->state();
  EXPECT_EQ(source["data"]["blocksById"].find(rootId), nullptr);
  EXPECT_EQ(source["data"]["blocksById"].find(note.resultId), nullptr);
}

}  // namespace
}  // namespace qavro::host
