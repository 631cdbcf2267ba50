// The task section in the real program. A vault holds three notes with five
// open tasks, one note filed under a project. In German the test opens the
// section with Ctrl+2, switches to the done view and back, groups by date,
// filters by the project (with its sub-projects) and back, selects three
// tasks of three notes and marks them done in bulk, marks a fourth done
// with its status select and takes that back with Ctrl+Z, and gives the
// fifth a due date from its details menu. On disk the three are done, the
// fourth is open again and the fifth has its due date. In
// English the section is shown at 999 and 1000 pixels, where the new-task
// action is an icon and a labelled button. Screenshots go to
// "road-artefacts" beside the test program.

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

#include "desktop_device/local_device_store.h"
#include "program_home.h"
#include "vardle_storage/file_system/local_writer_lock.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

using vardle::Json;
namespace tk = vardle::testkit;

Json taskBlock(int id, const std::string& title) {
  return tk::blockWithRuns(tk::numberedId(id), "task", tk::taskAttrs(tk::TaskFields{}),
                           Json::array({tk::textRun(title)}));
}

Json note(int id, const std::string& title, const std::vector<std::pair<int, std::string>>& tasks) {
  std::vector<std::string> roots;
  std::vector<Json> blocks;
  for (const auto& [taskId, text] : tasks) {
    roots.push_back(tk::numberedId(taskId));
    blocks.push_back(taskBlock(taskId, text));
  }
  return tk::smallDocument(tk::numberedId(id), roots, blocks, title);
}

Json project(int id, const std::string& name) {
  return tk::aggregateEnvelope(tk::numberedId(id), "project",
                               Json::object({{"name", name},
                                             {"description", ""},
                                             {"iconId", "folder"},
                                             {"colorToken", "green"},
                                             {"descriptionDocumentId", nullptr},
                                             {"archived", false}}));
}

// The note filed under the project.
Json filed(Json state, int projectId) {
  Json data = state["data"];
  data = tk::withMember(data, "primaryProjectId", Json(tk::numberedId(projectId)));
  data = tk::withMember(data, "projectIds", Json::array({Json(tk::numberedId(projectId))}));
  return tk::withMember(state, "data", data);
}

Json taskOf(const std::string& vault, int noteId, int taskId) {
  const auto heads = tk::openGraph(vault)->heads(tk::numberedId(noteId));
  if (heads.size() != 1) return Json();
  return heads.front()->state()["data"]["blocksById"][tk::numberedId(taskId)]["attrs"]["task"];
}

std::string statusOf(const std::string& vault, int noteId, int taskId) {
  const auto heads = tk::openGraph(vault)->heads(tk::numberedId(noteId));
  if (heads.size() != 1) return "conflict";
  const Json& task = heads.front()->state()["data"]["blocksById"][tk::numberedId(taskId)]["attrs"]["task"];
  return task["status"].isString() ? task["status"].asString() : "";
}

QString key(const char* prefix, int id) { return prefix + QString::fromStdString(tk::numberedId(id)); }

void windowWidth(const ProgramHome& home, int width) {
  QDir(home.path()).mkpath("config/Qavro");
  QFile settings(home.filePath("config/Qavro/host.conf"));
  ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
  settings.write(QString("[QavroMainWindow]\nframe=0 0 %1 900\n").arg(width).toUtf8());
}

TEST(TaskSectionRoadTest, ViewsGroupingBulkDoneStatusSelectAndUndoReachTheVault) {
  ProgramHome home;
  home.useUsualWindow();
  const QString artefacts = ProgramHome::roadArtefacts();
  vardle::VaultWriter vault = home.rememberedVault("Aufgaben");
  std::vector<Json> states{note(710, "Einkauf", {{711, "Brot kaufen"}, {712, "Milch kaufen"}}),
                           note(720, "Projektplan", {{721, "Entwurf schreiben"}, {722, "Review planen"}}),
                           filed(note(730, "Reise", {{731, "Koffer packen"}}), 740), project(740, "Urlaub")};
  vault.beginWrite().commitSnapshots(states, {}, "create_document");
  const QString shot = "shot " + artefacts + "/TaskSection-german";

  QStringList steps{"wait action-new-note",
                    "key Ctrl+2",
                    "wait task-list-view",
                    "wait " + key("task-focus-", 711),
                    shot + "-1-open.png",
                    "click task-view-done",
                    "wait task-list-empty",
                    shot + "-2-done-empty.png",
                    "click task-view-open",
                    "wait " + key("task-focus-", 711),
                    "click task-filter-Gruppieren",
                    "wait m-menu-rows",
                    "key Down",
                    "key Return",
                    "gone m-menu-rows",
                    "wait task-header-0",
                    shot + "-3-grouped.png",
                    "click task-filter-Projekt",
                    "wait m-menu-rows",
                    "key Down",
                    "key Return",
                    "gone m-menu-rows",
                    "gone " + key("task-focus-", 711),
                    "click task-filter-nested",
                    "wait " + key("task-focus-", 731),
                    shot + "-4-project.png",
                    "click task-filter-Projekt",
                    "wait m-menu-rows",
                    "key Return",
                    "gone m-menu-rows",
                    "wait " + key("task-focus-", 711),
                    "click " + key("task-select-", 711),
                    "click " + key("task-select-", 721),
                    "click " + key("task-select-", 731),
                    "wait task-bulk-actions",
                    shot + "-5-selected.png",
                    "click task-bulk-actions",
                    "wait m-menu-rows",
                    "key Return",
                    "gone " + key("task-focus-", 731),
                    "gone task-selection-bar",
                    "click " + key("task-row-status-", 712),
                    "wait m-menu-rows",
                    "key Down",
                    "key Down",
                    "key Down",
                    "key Return",
                    "gone " + key("task-focus-", 712),
                    shot + "-6-after-edits.png",
                    "key Ctrl+Z",
                    "wait " + key("task-focus-", 712),
                    shot + "-7-undone.png",
                    "click " + key("task-edit-", 722),
                    "wait m-menu-rows",
                    "key Return",
                    "wait date-picker-day-15",
                    "click date-picker-day-15",
                    "gone date-picker",
                    "wait " + key("task-open-", 722) + "@15",
                    shot + "-8-due.png",
                    "quit"};
  home.runScript("tasks-german", steps, "de_DE.UTF-8");
  const std::string folder = vault.vaultDirectory();
  EXPECT_EQ(statusOf(folder, 710, 711), "done");
  EXPECT_EQ(statusOf(folder, 720, 721), "done");
  EXPECT_EQ(statusOf(folder, 730, 731), "done");
  EXPECT_EQ(statusOf(folder, 710, 712), "todo");
  EXPECT_EQ(statusOf(folder, 720, 722), "todo");
  const Json due = taskOf(folder, 720, 722)["due"];
  EXPECT_EQ(due["kind"], Json("date"));
  ASSERT_TRUE(due["date"].isString());
  EXPECT_EQ(due["date"].asString().substr(8), "15");
  // The status change and its undo are two commits on the note's head.
  const auto graph = tk::openGraph(folder);
  EXPECT_EQ(graph->heads(tk::numberedId(710)).size(), 1u);

  // English, narrow and wide.
  for (const int width : {999, 1000}) {
    windowWidth(home, width);
    const QString english = "shot " + artefacts + "/TaskSection-english-" + QString::number(width) + ".png";
    home.runScript("tasks-english-" + QString::number(width),
                   {"wait action-new-note", "key Ctrl+2", "wait action-new-task",
                    "wait " + key("task-focus-", 712), english, "quit"},
                   "en_US.UTF-8");
  }
}

// Another program holds the vault's writer lock: the section lists the
// tasks, but their status selects, selection boxes and the new-task action
// are disabled and Ctrl+Enter on a row writes nothing.
TEST(TaskSectionRoadTest, AReadOnlyVaultListsTasksButOffersNoEdits) {
  ProgramHome home;
  home.useUsualWindow();
  const QString artefacts = ProgramHome::roadArtefacts();
  vardle::VaultWriter vault = home.rememberedVault("Aufgaben");
  std::vector<Json> states{note(750, "Einkauf", {{751, "Brot kaufen"}})};
  vault.beginWrite().commitSnapshots(states, {}, "create_document");
  const std::string folder = vault.vaultDirectory();
  const std::string before = tk::openGraph(folder)->heads(tk::numberedId(750)).front()->revisionHash();
  device::LocalDeviceStore store(
      device::DeviceStoreSeams{.environment = {{"HOME", home.path().toStdString()},
                                               {"XDG_DATA_HOME", home.filePath("data").toStdString()}}});
  auto lock = vardle::LocalWriterLock::tryAcquire(store.vaultState(vault.vaultId(), folder),
                                                  *vardle::FileSystem::posix());
  ASSERT_TRUE(lock);
  home.runScript("tasks-read-only",
                 {"wait action-new-note", "key Ctrl+2", "wait " + key("task-focus-", 751),
                  "disabled " + key("task-row-status-", 751), "disabled " + key("task-select-", 751),
                  "disabled action-new-task", "click " + key("task-focus-", 751), "key Ctrl+Return",
                  "pause 300", "shot " + artefacts + "/TaskSection-read-only.png", "quit"},
                 "de_DE.UTF-8");
  lock->close();
  const auto heads = tk::openGraph(folder)->heads(tk::numberedId(750));
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads.front()->revisionHash(), before);
  EXPECT_EQ(statusOf(folder, 750, 751), "todo");
}

}  // namespace
}  // namespace qavro::host
