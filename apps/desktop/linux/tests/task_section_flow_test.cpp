// The task section's edits in the window built in the test's process, over
// a temporary vault of three notes: a status change of a closed note is one
// "edit_document" commit on its head; a second change of the same note
// reuses the kept editor and one window Undo takes back only that one (the
// window's record of list edits holds it, so a second Undo from the
// documents section takes back the first change); a
// bulk edit of three notes is one "bulk_edit_tasks" transaction; a change
// that lands on disk meanwhile makes the bulk commit fail with nothing
// written; a task removed meanwhile is reported and commits nothing; a
// change whose reload fails after its commit landed says so and keeps
// nothing to undo.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QTest>
#include <QThread>
#include <atomic>

#include "desktop_documents/document_editor.h"
#include "desktop_home/home_screen.h"
#include "desktop_i18n/l10n.h"
#include "desktop_state/document_session.h"
#include "desktop_state/navigation_state.h"
#include "desktop_task_section/task_list_view.h"
#include "desktop_tasks/task_list_state.h"
#include "vardle_editor_core/task_commands.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/temporary_vault.h"
#include "vardle_testkit/writer_sources.h"
#include "window_in_process.h"

namespace qavro::host {
namespace task_section_flow {

using vardle::Json;
namespace tk = vardle::testkit;

std::string id(int n) { return tk::numberedId(n); }

Json taskNote(int noteId, const std::string& title, const std::vector<std::pair<int, std::string>>& tasks) {
  std::vector<std::string> roots;
  std::vector<Json> blocks;
  for (const auto& [taskId, text] : tasks) {
    roots.push_back(id(taskId));
    blocks.push_back(tk::blockWithRuns(id(taskId), "task", tk::taskAttrs(tk::TaskFields{}),
                                       Json::array({tk::textRun(text)})));
  }
  return tk::smallDocument(id(noteId), roots, blocks, title);
}

using Row = task_section::Row;

class TaskSectionFlowTest : public WindowInProcessTest {
 protected:
  void SetUp() override {
    std::vector<Json> notes{taskNote(810, "Einkauf", {{811, "Brot kaufen"}, {812, "Milch kaufen"}}),
                            taskNote(820, "Projektplan", {{821, "Entwurf schreiben"}}),
                            taskNote(830, "Reise", {{831, "Koffer packen"}}),
                            tk::aggregateEnvelope(id(840), "project",
                                                  Json::object({{"name", "Urlaub"},
                                                                {"description", ""},
                                                                {"iconId", "folder"},
                                                                {"colorToken", nullptr},
                                                                {"descriptionDocumentId", nullptr},
                                                                {"archived", false}}))};
    vault.writer.beginWrite().commitSnapshots(notes, {}, "create_document");
    home = openWindow(vault.path(), l10n::AppLanguage::de);
    ASSERT_NE(home, nullptr);
    home->setSection(1);
    ASSERT_TRUE(waitFor([&] { return find<task_section::TaskListView>("task-list-view") != nullptr; }));
    view = find<task_section::TaskListView>("task-list-view");
  }

  Row row(int taskId) {
    for (const Row& task : home->contents()->tasks)
      if (task.taskId == id(taskId)) return task;
    ADD_FAILURE() << "no row " << taskId;
    return {};
  }
  std::shared_ptr<vardle::VaultGraph> disk() { return tk::openGraph(vault.path()); }
  Json taskOnDisk(int noteId, int taskId) {
    const auto heads = disk()->heads(id(noteId));
    if (heads.size() != 1) return Json();
    return heads.front()->state()["data"]["blocksById"][id(taskId)]["attrs"]["task"];
  }
  std::string headOnDisk(int noteId) {
    const auto heads = disk()->heads(id(noteId));
    return heads.size() == 1 ? heads.front()->revisionHash() : std::string();
  }
  // The transactions of the operation kind, as the vault on disk holds them.
  std::vector<Json> transactionsOf(const std::string& kind) {
    std::vector<Json> found;
    const auto graph = disk();
    for (const auto& [transactionId, transaction] : graph->transactions())
      if (transaction["operation"]["kind"] == Json(kind)) found.push_back(transaction);
    return found;
  }
  // Another writer commits the note with a new stamp on its single head;
  // the window has not read it yet. False without a single head.
  bool movedOnElsewhere(int noteId) {
    const auto heads = disk()->heads(id(noteId));
    if (heads.size() != 1) return false;
    Json moved = heads.front()->state();
    moved.mutableObject().set("updatedAt", Json("2030-01-01T00:00:00.000Z"));
    std::vector<Json> states{moved};
    vault.writer.beginWrite().commitSnapshots(states, {{id(noteId), {heads.front()->revisionHash()}}},
                                              "edit_document");
    return true;
  }
  bool settled() { return !home->busy(); }
  // The window's Undo, then long enough for a queued step to commit and
  // reload had one been taken: task 811 stays done, one edit on disk.
  void expectUndoLeavesTheFirstChange() {
    home->setFocus();
    QTest::keyClick(home, Qt::Key_Z, Qt::ControlModifier);
    int turns = 0;
    waitFor([&] { return ++turns > 100 && settled(); });
    EXPECT_EQ(taskOnDisk(810, 811)["status"], Json("done"));
    EXPECT_EQ(transactionsOf("edit_document").size(), 1u);
  }
  const task_section::TaskListActions& actions() { return view->actions(); }

  tk::TemporaryVault vault;
  home::HomeScreen* home = nullptr;
  task_section::TaskListView* view = nullptr;
};

TEST_F(TaskSectionFlowTest, DirectEditsCommitOnTheHeadReuseTheEditorAndOneUndoRevertsTheLast) {
  const std::string before = headOnDisk(810);
  actions().setStatus(row(811), "done");
  ASSERT_TRUE(waitFor([&] { return taskOnDisk(810, 811)["status"] == Json("done"); }))
      << home->statusMessage();
  const auto heads = disk()->heads(id(810));
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads.front()->parents(), Json::array({before}));
  ASSERT_EQ(transactionsOf("edit_document").size(), 1u);
  // The main view stayed as it was: no document was opened for the change.
  EXPECT_EQ(home->openSession(home::ActingSession::mainView()), nullptr);

  ASSERT_TRUE(waitFor([&] { return row(812).documentId == Json(id(810)) && settled(); }));
  actions().setPriority(row(812), "high");
  ASSERT_TRUE(waitFor([&] { return taskOnDisk(810, 812)["priority"] == Json("high"); }))
      << home->statusMessage();
  EXPECT_EQ(transactionsOf("edit_document").size(), 2u);
  ASSERT_TRUE(waitFor([&] { return settled(); }));

  home->setFocus();
  QTest::keyClick(home, Qt::Key_Z, Qt::ControlModifier);
  ASSERT_TRUE(waitFor([&] { return taskOnDisk(810, 812)["priority"] == Json("none"); }))
      << home->statusMessage();
  EXPECT_EQ(taskOnDisk(810, 811)["status"], Json("done"));
  EXPECT_EQ(transactionsOf("edit_document").size(), 3u);

  // The window keeps the change in its one record of list edits: its Undo
  // steps it from the documents section too while no document is open.
  ASSERT_TRUE(waitFor([&] { return settled(); }));
  home->setSection(state::section::kDocuments);
  home->setFocus();
  QTest::keyClick(home, Qt::Key_Z, Qt::ControlModifier);
  ASSERT_TRUE(waitFor([&] { return taskOnDisk(810, 811)["status"] == Json("todo"); }))
      << home->statusMessage();
  EXPECT_EQ(home->openSession(home::ActingSession::mainView()), nullptr);
  EXPECT_EQ(transactionsOf("edit_document").size(), 4u);
}

TEST_F(TaskSectionFlowTest, ATaskRemovedMeanwhileIsReportedAndNothingIsCommitted) {
  Row gone = row(811);
  gone.taskId = id(899);
  const std::string before = headOnDisk(810);
  actions().setStatus(gone, "done");
  const std::string text = l10n::tr("Aufgabe ist nicht mehr in diesem Dokument vorhanden.");
  ASSERT_TRUE(waitFor([&] { return home->statusMessage() == text; })) << home->statusMessage();
  EXPECT_EQ(headOnDisk(810), before);
  EXPECT_TRUE(transactionsOf("edit_document").empty());
}

TEST_F(TaskSectionFlowTest, ABulkEditOfThreeNotesIsOneTransactionOnTheirHeads) {
  actions().editSelected({id(811), id(821), id(831)}, "status:done");
  ASSERT_TRUE(waitFor([&] { return taskOnDisk(830, 831)["status"] == Json("done"); }))
      << home->statusMessage();
  const std::vector<Json> bulk = transactionsOf("bulk_edit_tasks");
  ASSERT_EQ(bulk.size(), 1u);
  EXPECT_EQ(bulk.front()["revisions"].size(), 3u);
  EXPECT_EQ(taskOnDisk(810, 811)["status"], Json("done"));
  EXPECT_TRUE(taskOnDisk(810, 811)["completedAt"].isString());
  EXPECT_EQ(taskOnDisk(810, 812)["status"], Json("todo"));
  EXPECT_EQ(taskOnDisk(820, 821)["status"], Json("done"));
}

TEST_F(TaskSectionFlowTest, AChangeLandedMeanwhileMakesTheBulkCommitFailAndWritesNothing) {
  // Another writer moves the second note on; the window has not read it yet.
  ASSERT_TRUE(movedOnElsewhere(820));
  const std::string first = headOnDisk(810);
  actions().editSelected({id(811), id(821)}, "status:done");
  const std::string text =
      l10n::tr("Massenänderung konnte nicht veröffentlicht werden. Auswahl bleibt erhalten.");
  ASSERT_TRUE(waitFor([&] { return home->statusMessage() == text; })) << home->statusMessage();
  EXPECT_EQ(headOnDisk(810), first);
  EXPECT_EQ(taskOnDisk(810, 811)["status"], Json("todo"));
  EXPECT_EQ(taskOnDisk(820, 821)["status"], Json("todo"));
  EXPECT_TRUE(transactionsOf("bulk_edit_tasks").empty());
}

TEST_F(TaskSectionFlowTest, ASourceThatGotASecondHeadMeanwhileIsRefusedWithNothingWritten) {
  const Row before = row(821);
  // Elsewhere the note is changed twice on the same base: two heads.
  const auto heads = disk()->heads(id(820));
  ASSERT_EQ(heads.size(), 1u);
  ASSERT_TRUE(movedOnElsewhere(820));
  Json branch = heads.front()->state();
  branch.mutableObject().set("updatedAt", Json("2030-01-02T00:00:00.000Z"));
  vault.writer.beginWrite().publishRecoveryBranch(branch, {heads.front()->revisionHash()});
  ASSERT_EQ(disk()->heads(id(820)).size(), 2u);
  // Any change of the window reads the vault again.
  actions().setStatus(row(811), "done");
  ASSERT_TRUE(waitFor([&] { return settled() && home->contents()->graph->heads(id(820)).size() == 2; }))
      << home->statusMessage();
  const std::size_t edits = transactionsOf("edit_document").size();
  actions().setStatus(before, "done");
  const std::string text = l10n::tr("Quelldokument hat einen Konflikt. Keine Aufgabe geändert.");
  ASSERT_TRUE(waitFor([&] { return home->statusMessage() == text; })) << home->statusMessage();
  EXPECT_EQ(disk()->heads(id(820)).size(), 2u);
  EXPECT_EQ(transactionsOf("edit_document").size(), edits);
}

TEST_F(TaskSectionFlowTest, ATaskOfTheOpenDocumentChangesInItsEditorAndIsSaved) {
  actions().openTask(row(812));
  ASSERT_TRUE(waitFor([&] {
    const state::DocumentSessionPtr session = home->openSession(home::ActingSession::mainView());
    return session && session->id() == id(810) && settled();
  })) << home->statusMessage();
  home->setSection(1);
  actions().setStatus(row(812), "done");
  ASSERT_TRUE(waitFor([&] { return taskOnDisk(810, 812)["status"] == Json("done") && settled(); }))
      << home->statusMessage();
  const state::DocumentSessionPtr session = home->openSession(home::ActingSession::mainView());
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->id(), id(810));
  // The change is a step of the open editor (its undo takes it back).
  documents::DocumentEditor* editor = documents::editorOf(*session);
  ASSERT_NE(editor, nullptr);
  const auto task = vardle::editor::taskOf(editor->document(), id(812));
  ASSERT_TRUE(task.has_value());
  const Json* status = task->find("status");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(*status, Json("done"));
  EXPECT_TRUE(editor->engine().history().canUndo());
}

TEST_F(TaskSectionFlowTest, FilingTheSourcesUnderAProjectAsksFirstAndWritesOneTransaction) {
  actions().editSelected({id(811), id(831)}, "project:" + id(840));
  ASSERT_TRUE(waitFor([&] { return find("task-projects-confirm") != nullptr; })) << home->statusMessage();
  click(find("task-projects-confirm"));
  ASSERT_TRUE(waitFor([&] {
    const auto heads = disk()->heads(id(830));
    return heads.size() == 1 && heads.front()->state()["data"]["primaryProjectId"] == Json(id(840));
  })) << home->statusMessage();
  const Json data = disk()->heads(id(810)).front()->state()["data"];
  EXPECT_EQ(data["primaryProjectId"], Json(id(840)));
  EXPECT_EQ(data["projectIds"], Json::array({id(840)}));
  EXPECT_EQ(transactionsOf("bulk_edit_tasks").size(), 1u);
  // The tasks themselves are as they were.
  EXPECT_EQ(taskOnDisk(810, 811)["status"], Json("todo"));
}

TEST_F(TaskSectionFlowTest, AProjectThatIsGoneIsReportedBeforeAnythingHappens) {
  actions().editSelected({id(811)}, "project:" + id(849));
  EXPECT_EQ(home->statusMessage(), l10n::tr("Projekt ist nicht mehr verfügbar."));
  EXPECT_EQ(find("task-projects-dialog"), nullptr);
  EXPECT_TRUE(transactionsOf("bulk_edit_tasks").empty());
}

TEST_F(TaskSectionFlowTest, ABulkDueDateIsPickedOnceAndKeepsTheZoneOfEachTask) {
  actions().editSelected({id(811), id(821)}, "due");
  ASSERT_TRUE(waitFor([&] { return find("date-picker-day-15") != nullptr; })) << home->statusMessage();
  click(find("date-picker-day-15"));
  ASSERT_TRUE(waitFor([&] { return taskOnDisk(820, 821)["due"].isObject(); })) << home->statusMessage();
  for (const auto& [noteId, taskId] : {std::pair{810, 811}, std::pair{820, 821}}) {
    const Json due = taskOnDisk(noteId, taskId)["due"];
    EXPECT_EQ(due["kind"], Json("date"));
    ASSERT_TRUE(due["date"].isString());
    EXPECT_EQ(due["date"].asString().substr(8), "15");
    // Neither task had a due, and the vault names no zone.
    EXPECT_EQ(due["timeZone"], Json("UTC"));
  }
  EXPECT_EQ(transactionsOf("bulk_edit_tasks").size(), 1u);
}

// The palette's bulk chooser acts on the list's selection: its title counts
// the tasks, its project entries follow "Quellprojekte entfernen", and the
// first entry marks the three done in one transaction and clears them from
// the selection.
TEST_F(TaskSectionFlowTest, TheBulkChooserMarksTheSelectedTasksDoneInOneTransaction) {
  auto& selection = home->mirror().notifier(tasks::task_list_state::taskSelectionProvider);
  for (int task : {811, 821, 831})
    selection.toggle(id(task), true);
  home->setSection(0);
  menuCommand("tasks.bulkEdit");
  ASSERT_TRUE(waitFor([&] { return find("pick-5") != nullptr; })) << home->statusMessage();
  bool titled = false;
  for (QLabel* label : find("pick-dialog")->findChildren<QLabel*>())
    titled = titled || label->text() == "3 ausgewählte Aufgaben ändern";
  EXPECT_TRUE(titled);
  EXPECT_EQ(find("pick-6"), nullptr) << "one project";
  typeInto("pick-query", "erledigt");
  pressEnterIn("pick-query");
  ASSERT_TRUE(waitFor([&] { return taskOnDisk(830, 831)["status"] == Json("done"); }))
      << home->statusMessage();
  EXPECT_EQ(taskOnDisk(810, 811)["status"], Json("done"));
  EXPECT_EQ(taskOnDisk(820, 821)["status"], Json("done"));
  EXPECT_EQ(taskOnDisk(810, 812)["status"], Json("todo"));
  EXPECT_EQ(transactionsOf("bulk_edit_tasks").size(), 1u);
  ASSERT_TRUE(waitFor([&] {
    const tasks::TaskSelection now = home->mirror().read(tasks::task_list_state::taskSelectionProvider);
    return now && now->empty();
  }));
}

// Cancelling the chooser, or running it with nothing selected, writes nothing.
TEST_F(TaskSectionFlowTest, TheBulkChooserWithoutSelectionOrCancelledChangesNothing) {
  menuCommand("tasks.bulkEdit");
  for (int i = 0; i < 20; ++i)
    QCoreApplication::processEvents();
  EXPECT_EQ(find("pick-dialog"), nullptr);
  home->mirror().notifier(tasks::task_list_state::taskSelectionProvider).toggle(id(811), true);
  menuCommand("tasks.bulkEdit");
  ASSERT_TRUE(waitFor([&] { return find("pick-cancel") != nullptr; }));
  click(find("pick-cancel"));
  ASSERT_TRUE(waitFor([&] { return find("pick-dialog") == nullptr; }));
  for (int i = 0; i < 20; ++i)
    QCoreApplication::processEvents();
  EXPECT_TRUE(transactionsOf("bulk_edit_tasks").empty());
  EXPECT_EQ(taskOnDisk(810, 811)["status"], Json("todo"));
}

// A direct change whose commit fails (the note moved on elsewhere, the
// window has not read it yet) commits nothing and is made once more through
// the editor of the then opened note, which saves it.
TEST_F(TaskSectionFlowTest, ADirectCommitThatFailsIsRetriedThroughTheEditorOfTheOpenedNote) {
  ASSERT_TRUE(movedOnElsewhere(810));
  actions().setStatus(row(811), "done");
  ASSERT_TRUE(waitFor([&] {
    const state::DocumentSessionPtr session = home->openSession(home::ActingSession::mainView());
    return session && session->id() == id(810) && settled() && taskOnDisk(810, 811)["status"] == Json("done");
  })) << home->statusMessage();
  EXPECT_EQ(disk()->heads(id(810)).size(), 1u);
  EXPECT_EQ(taskOnDisk(810, 812)["status"], Json("todo"));
  documents::DocumentEditor* editor =
      documents::editorOf(*home->openSession(home::ActingSession::mainView()));
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->engine().history().canUndo()) << "the change is a step of the opened editor";
}

// Coming back to the foreground reads what another writer changed meanwhile.
TEST_F(TaskSectionFlowTest, ReturningToTheForegroundReadsChangesMadeElsewhere) {
  ASSERT_TRUE(movedOnElsewhere(820));
  const std::string moved = headOnDisk(820);
  EXPECT_NE(home->contents()->graph->heads(id(820)).front()->revisionHash(), moved);
  auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  ASSERT_NE(application, nullptr);
  Q_EMIT application->applicationStateChanged(Qt::ApplicationInactive);
  Q_EMIT application->applicationStateChanged(Qt::ApplicationActive);
  // The kit's clock stands still, so the monitor's periodic scan cannot be
  // what reads the change.
  bool read = false;
  for (int i = 0; i < 2000 && !read; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(5);
    const auto heads = home->contents()->graph->heads(id(820));
    read = heads.size() == 1 && heads.front()->revisionHash() == moved;
  }
  EXPECT_TRUE(read) << home->statusMessage();
}

TEST_F(TaskSectionFlowTest, TheKeptEditorGoesOnceItsDocumentIsOpenInAView) {
  actions().setStatus(row(811), "done");
  ASSERT_TRUE(waitFor([&] { return taskOnDisk(810, 811)["status"] == Json("done") && settled(); }))
      << home->statusMessage();
  actions().openTask(row(811));
  ASSERT_TRUE(waitFor([&] {
    const state::DocumentSessionPtr session = home->openSession(home::ActingSession::mainView());
    return session && session->id() == id(810) && settled();
  })) << home->statusMessage();
  home->setSection(1);
  // The window's Undo no longer steps the list's change: the open editor has nothing to undo.
  expectUndoLeavesTheFirstChange();
}

// Once armed, the first transaction published into the vault turns every
// later listing of its revisions into a read error, as a failing device
// would: the change's commit lands, the window's reading of the vault
// afterwards fails.
class FailingAfterPublishing final : public vardle::testkit::ForwardingFileSystem {
 public:
  std::atomic<bool> armed{false};
  std::atomic<bool> failing{false};

  void renameNoReplace(const std::string& from, const std::string& to) override {
    ForwardingFileSystem::renameNoReplace(from, to);
    if (armed && from.find("/staging/") != std::string::npos) failing = true;
  }
  std::vector<vardle::DirectoryEntry> list(const std::string& directory) override {
    if (failing && directory.find("/revisions") != std::string::npos)
      throw vardle::FileSystemError::fromErrno("list", directory, EIO);
    return ForwardingFileSystem::list(directory);
  }
};

class TaskSectionReloadFailureTest : public TaskSectionFlowTest {
 protected:
  TaskSectionReloadFailureTest() { vaultFiles = files; }
  std::shared_ptr<FailingAfterPublishing> files = std::make_shared<FailingAfterPublishing>();
};

// A change whose commit landed but whose reload failed says so, ends
// normally and keeps nothing to undo; the change is on disk.
TEST_F(TaskSectionReloadFailureTest, AReloadThatFailsAfterTheCommitIsReportedAndTheChangeStays) {
  files->armed = true;
  actions().setStatus(row(811), "done");
  ASSERT_TRUE(waitFor([&] { return home->statusMessage().rfind("Neu einlesen fehlgeschlagen: ", 0) == 0; }))
      << home->statusMessage();
  files->failing = false;
  files->armed = false;
  EXPECT_EQ(taskOnDisk(810, 811)["status"], Json("done"));
  ASSERT_TRUE(waitFor([&] { return settled(); }));
  // Nothing kept to undo: the window's Undo leaves the change as it is.
  expectUndoLeavesTheFirstChange();
}

}  // namespace task_section_flow
}  // namespace qavro::host
