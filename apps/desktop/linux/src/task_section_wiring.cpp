/*
 * Connects the task list to the vault: actions chosen in the list become edits of the documents
 * that hold the tasks. An edit of one task first saves the open documents, then runs either in the
 * editor of the document's view or directly on its head revision, with the opened document as
 * fallback when nothing was committed. Changes to a selection are checked against the current rows
 * and committed as one batch. The steps are asynchronous and share one State; their callbacks hold
 * it weakly and test again what may have changed while they waited. A directly edited document may
 * leave its editor in the window's list edit record for Undo, which has to go once that document
 * is open in a view.
 */
#include "desktop_host/task_section_wiring.h"

#include <QDate>
#include <QPointer>
#include <QVBoxLayout>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "desktop_document_pane/document_pane.h"
#include "desktop_document_pane/task_dialogs.h"
#include "desktop_documents/document_editor.h"
#include "desktop_documents/document_pipeline.h"
#include "desktop_documents/list_edit_record.h"
#include "desktop_documents/task_field_commands.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/document_wiring.h"
#include "desktop_i18n/l10n.h"
#include "desktop_lifecycle/lifecycle_dialogs.h"
#include "desktop_people/person_names.h"
#include "desktop_state/document_session.h"
#include "desktop_state/read_models.h"
#include "desktop_state/vault_session.h"
#include "desktop_task_section/task_list_view.h"
#include "desktop_tasks/bulk_task_edit.h"
#include "desktop_ui/desktop_fields.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/iso8601.h"
#include "vardle_editor_core/task_commands.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::host {

using documents::DocumentEditor;
using task_section::Row;
using vardle::Json;
using Engine = vardle::editor::EditorEngine;
using Edit = std::function<bool(DocumentEditor& editor)>;

namespace {

// The texts are handed to l10n::tr as they stand when an error is shown; {0} is filled with the
// described failure.
constexpr char kTaskGone[] = "Aufgabe ist nicht mehr in diesem Dokument vorhanden.";
constexpr char kSourceConflict[] = "Quelldokument hat einen Konflikt. Keine Aufgabe geändert.";
constexpr char kReloadFailed[] = "Neu einlesen fehlgeschlagen: {0}";
constexpr char kTaskNotSaved[] = "Aufgabe konnte nicht gespeichert werden: {0}";
constexpr char kProjectGone[] = "Projekt ist nicht mehr verfügbar.";
constexpr char kSelectionAmbiguous[] = "Auswahl enthält nicht mehr eindeutige Aufgaben.";
// The two bulk messages mark different outcomes: after this one no batch was committed, after the
// next one the batch is committed and just the reload failed.
constexpr char kBulkNotPublished[] =
    "Massenänderung konnte nicht veröffentlicht werden. Auswahl bleibt erhalten.";
constexpr char kBulkNotShown[] =
    "Massenänderung veröffentlicht; Ansicht konnte nicht aktualisiert werden. Wissensordner neu öffnen.";

// A row whose documentId is not a string gives an empty id here instead of failing on the
// conversion.
std::string documentIdOf(const Row& row) {
  return row.documentId.isString() ? row.documentId.asString() : "";
}

// There is no validity check: an invalid QDate reads as 0 for year, month and day, which gives a
// year_month_day that is not ok().
std::chrono::year_month_day dayOf(const QDate& date) {
  return std::chrono::year_month_day{std::chrono::year(date.year()),
                                     std::chrono::month(static_cast<unsigned>(date.month())),
                                     std::chrono::day(static_cast<unsigned>(date.day()))};
}

// A missing date and an impossible one look the same to the caller: a null value and the text
// "2023-02-30" both give nullopt.
std::optional<QDate> dateOf(const Json& text) {
  if (!text.isString()) return std::nullopt;
  const QDate date = QDate::fromString(QString::fromStdString(text.asString()), Qt::ISODate);
  return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

// The task command on the editor: false when the document has no editable
// task with the id; a command that refuses its input throws.
Edit taskEdit(std::string taskId,
              std::function<vardle::editor::TransactionPtr(Engine&, std::string_view)> run) {
  // The lambda owns its copy of the id and of the command, because one edit may run twice: in
  // editDirectly and then, if that did not commit, on the editor of the opened document. The id is
  // looked up before the command runs, so a task that is gone gives false and stays distinct from
  // input the command refuses by throwing.
  return [taskId = std::move(taskId), run = std::move(run)](DocumentEditor& editor) {
    if (!vardle::editor::taskOf(editor.document(), taskId)) return false;
    editor.controller().run([&](Engine& engine) { return run(engine, taskId); });
    return true;
  };
}

}  // namespace

// Kept alive by the TaskSection and by the functions that content() hands out, so it can outlive
// the TaskSection object itself. Asynchronous callbacks take a weak pointer and do nothing to the
// screen once the State is gone.
struct TaskSection::State : std::enable_shared_from_this<TaskSection::State> {
  explicit State(TaskSectionServices s)
      : services(std::move(s)),
        keeper(*services.container,
               tasks::TaskQueryKeeper::Preferences{
                   .read = [prefs = services.preferences] { return prefs->state().values().taskViews; },
                   .write =
                       [prefs = services.preferences](tasks::TaskViewMap views) {
                         // Builds on the preferences as they are at the time of writing and
                         // replaces just taskViews, so other values changed since the keeper last
                         // read are not set back.
                         prefs->update(prefs->state().copyWith([&](device::AppPreferences::Values& values) {
                           values.taskViews = std::move(views);
                         }));
                       }}) {
    // weak_from_this() is still empty while the constructor runs, so the listener holds a bare
    // this. The subscription must therefore stay a member that ends with the State.
    vaultWatch =
        services.container->listen(state::vault_session::vaultSessionProvider,
                                   [this](const state::VaultSessionPtr& vault) { followVault(vault); });
    // Takes in the session that is already there. The view is still null, so present() returns at
    // once and the effect is the keeper's restore.
    followVault(services.container->read(state::vault_session::vaultSessionProvider));
  }

  TaskSectionServices services;
  // Must stay declared after services: its initializer dereferences services.container and copies
  // services.preferences, and members are initialised in the order of declaration.
  tasks::TaskQueryKeeper keeper;
  state::Subscription vaultWatch;
  // QPointers turn null when Qt deletes the widget, so a late callback finds null and not a
  // dangling pointer. Hence the repeated tests of view and home.
  QPointer<home::HomeScreen> home;
  QPointer<task_section::TaskListView> view;
  people::PersonNames names;

  void followVault(const state::VaultSessionPtr& vault);
  task_section::TaskListActions actions();
  void present();
  // Asked again inside callbacks, since the home screen can go away while a save, a dialog or a
  // reload is under way.
  bool mounted() const { return home && home->mounted() && !home->disposed(); }
  // The wall clock of the stamps (the system's without a seam).
  i18n::Instant now() const {
    // The cast cuts off whatever is finer than a microsecond: 1.2345678 s becomes 1.234567 s.
    return services.now
               ? services.now()
               : std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  }
  // Without a mounted home screen there is nowhere to show the message, and it is dropped.
  void error(const std::string& message) {
    if (mounted()) home->error(message);
  }
  std::shared_ptr<documents::CommitHelpers> helpers() const { return services.documents->commitHelpers(); }
  // Null when the workflow is not a DocumentPipeline. editDirectly then answers false, and the
  // edit takes the way through the opened document.
  documents::DocumentPipeline* pipeline() const {
    return dynamic_cast<documents::DocumentPipeline*>(services.documents->workflow().get());
  }
  bool writable() { return mounted() && home->writer() != nullptr; }
  bool openInView(const std::string& documentId);
  // The window's record of the last list edit: the window's Undo steps it.
  std::shared_ptr<documents::ListEditRecord> listEdits() const { return services.documents->listEdits(); }
  // The record goes when it is of `documentId` (now open in a view, whose editor would overwrite it).
  void dropListEditOf(const std::string& documentId);
  // `editor` goes: with the record when the record holds it.
  void letGo(const std::shared_ptr<DocumentEditor>& editor) {
    // Disposing an editor that the record still holds would leave the record pointing at a dead
    // editor, so in that case the record is dropped instead.
    const std::shared_ptr<documents::ListEditRecord> record = listEdits();
    if (record && record->editor() == editor.get())
      record->drop();
    else
      editor->dispose();
  }
  std::string vaultId();

  // One task of one document.
  void editProjectedTask(const Row& row, Edit edit);
  // The answer tells editProjectedTask whether to stop. True means the edit was committed or given
  // up for good; false means it was not committed and the opened document's editor is to try it.
  device::AsyncResult<bool> editDirectly(const Row& row, const Edit& edit);
  void editThroughEditor(const Row& row, const Edit& edit);
  // Commits the editor's state on `revision` as "edit_document" with a new
  // operation id, reloads and hands the editor to the window's record of the
  // last list edit. Fails with the commit's failure (the editor then goes); a
  // failed reload is reported ("Neu einlesen fehlgeschlagen: {0}") and ends
  // normally.
  device::AsyncResult<void> commitListEdit(const vardle::VaultWriter& writer,
                                           std::shared_ptr<DocumentEditor> editor,
                                           const std::string& revision, const std::string& documentId);
  void setDue(const Row& row);
  void setPlanned(const Row& row, bool clear);
  void completeWithChildren(const Row& row);
  device::AsyncResult<void> openTask(const Row& row);
  void editRecurrence(const Row& row);

  // Many tasks of many documents.
  void editSelected(std::unordered_set<std::string> ids, const std::string& action);
  // `picked` carries a day for the action "due" and is empty for the others.
  void publishBulk(std::unordered_set<std::string> ids, const std::string& action,
                   std::optional<QDate> picked);
  void commitBulk(std::unordered_set<std::string> ids, const std::string& action, std::optional<QDate> picked,
                  std::vector<std::string> documentIds);
};

// Without a vault or its graph the keeper is left as it is and just the view is refreshed.
void TaskSection::State::followVault(const state::VaultSessionPtr& vault) {
  if (!vault || !vault->contents().graph) return present();
  const std::shared_ptr<const vardle::VaultGraph> graph = vault->contents().graph;
  // The predicate owns a share of the graph, so it stays usable even if the session has moved on
  // to other contents. An id counts as present while it has at least one head.
  keeper.restore(graph->vaultId(), [graph](const std::string& id) { return !graph->heads(id).empty(); });
  present();
}

// Empty when the home screen is not mounted or has no graph.
std::string TaskSection::State::vaultId() {
  const std::shared_ptr<const state::VaultContents> contents = mounted() ? home->contents() : nullptr;
  return contents && contents->graph ? contents->graph->vaultId() : std::string();
}

void TaskSection::State::present() {
  if (!view || !mounted()) return;
  // Separate from readOnly below: a home screen that is busy but has a writer is presented as
  // readOnly and writable at the same time.
  const bool writable = home->writer() != nullptr;
  view->present(task_section::TaskListSource{.contents = home->contents(),
                                             .structure = services.container->read(
                                                 state::read_models::entityStructureProvider)},
                task_section::TaskListFlags{.operationBusy = home->busyShown(),
                                            .readOnly = home->busy() || home->vaultReadOnly(),
                                            .commandKey = false,
                                            .writable = writable});
}

// Looks at the main view and at the second document. A main session that is already disposed no
// longer counts as open.
bool TaskSection::State::openInView(const std::string& documentId) {
  if (!mounted()) return false;
  const state::DocumentSessionPtr main = home->openSession(home::ActingSession::mainView());
  return (main && !main->disposed() && main->id() == documentId) || home->secondDocumentId() == documentId;
}

void TaskSection::State::dropListEditOf(const std::string& documentId) {
  const std::shared_ptr<documents::ListEditRecord> record = listEdits();
  if (record && record->objectId() == documentId) record->drop();
}

void TaskSection::State::editProjectedTask(const Row& row, Edit edit) {
  if (!mounted() || home->busy() || row.conflict || !writable()) return;
  const auto weak = weak_from_this();
  // Unsaved typing has to reach the vault first, because editDirectly builds on the head revision
  // and not on what an open editor holds. If the save fails or answers false, the edit is given up
  // here.
  const device::AsyncResult<bool> saved = services.documents->workflow()->saveAll();
  saved.whenReady([weak, saved, row, edit = std::move(edit)] {
    const auto self = weak.lock();
    if (!self || !self->mounted() || saved.failure() || !saved.get()) return;
    // Asked after the save and not before it, since a document may have been opened or closed
    // meanwhile. A document in a view must be changed through that view's editor, which would
    // otherwise go on from an older state.
    if (self->openInView(documentIdOf(row))) return self->editThroughEditor(row, edit);
    const device::AsyncResult<bool> direct = self->editDirectly(row, edit);
    direct.whenReady([weak, direct, row, edit] {
      const auto self = weak.lock();
      if (!self || !self->mounted()) return;
      // Nothing was committed: the editor of the opened document tries again.
      if (direct.failure() || !direct.get()) self->editThroughEditor(row, edit);
    });
  });
}

device::AsyncResult<bool> TaskSection::State::editDirectly(const Row& row, const Edit& edit) {
  documents::DocumentPipeline* queue = pipeline();
  if (!queue) return device::AsyncResult<bool>::completed(false);
  const auto weak = weak_from_this();
  // The edit takes its turn in the pipeline's save queue, so it reads the head when its turn comes
  // and not when the user clicked.
  return queue->enqueueSave([weak, row, edit]() -> device::AsyncResult<bool> {
    const auto self = weak.lock();
    // The situation may have changed while the edit was queued. Answering true ends it quietly;
    // false would send it on to editThroughEditor.
    if (!self || !self->mounted() || !self->home->writer() || self->home->busy() ||
        self->home->vaultReadOnly())
      return device::AsyncResult<bool>::completed(true);
    device::AsyncPromise<bool> answer;
    const std::string documentId = documentIdOf(row);
    const device::AsyncResult<void> loaded = self->helpers()->materializeHeadOffUi(documentId);
    loaded.whenReady([weak, answer, documentId, edit]() mutable {
      const auto self = weak.lock();
      if (!self || !self->mounted()) return answer.complete(true);
      const std::shared_ptr<const state::VaultContents> contents = self->home->contents();
      const auto heads = contents && contents->graph ? contents->graph->heads(documentId)
                                                     : std::vector<vardle::RevisionStatePtr>();
      std::shared_ptr<DocumentEditor> editor;
      std::string revision;
      try {
        // An edit needs exactly one head. With none or with two, head stays a default Json that
        // fails the isObject() test, so a missing, a conflicted and a deleted document all end at
        // the same message.
        const Json head = heads.size() == 1 ? heads.front()->state() : Json();
        const Json* deleted = head.isObject() ? head.find("deletedAt") : nullptr;
        if (!head.isObject() || (deleted && !deleted->isNull())) {
          self->error(l10n::tr(kSourceConflict));
          return answer.complete(true);
        }
        // Taken from the same head as the state, because commitListEdit names this revision as the
        // one the edit is based on.
        revision = heads.front()->revisionHash();
        // The last list edit of this head goes on in its editor; any other record goes.
        const std::shared_ptr<documents::ListEditRecord> record = self->listEdits();
        editor = record ? record->editorOn(documentId, revision) : nullptr;
        if (!editor) {
          if (record) record->drop();
          editor = std::make_shared<DocumentEditor>(head);
        }
      } catch (...) {
        return answer.complete(false);
      }
      const std::shared_ptr<documents::ListEditRecord> record = self->listEdits();
      // A reused editor belongs to the record, so an edit that throws or finds no task leaves it
      // alone. A fresh editor is known only here and must be disposed on those paths.
      const bool reused = record && record->editor() == editor.get();
      bool applied = false;
      try {
        applied = edit(*editor);
      } catch (...) {
        if (!reused) editor->dispose();
        // Input refused by the command is not reported here: false makes editThroughEditor run the
        // edit again on the opened document, and an exception thrown there is shown with its
        // description.
        return answer.complete(false);
      }
      if (!applied) {
        if (!reused) editor->dispose();
        self->error(l10n::tr(kTaskGone));
        // True although nothing changed: the user has been told, and opening the document would
        // only look for the same missing task.
        return answer.complete(true);
      }
      const std::shared_ptr<const vardle::VaultWriter> writer = self->home->writer();
      if (!writer) {
        // The edit is already in the editor but will not be committed, so even a reused editor no
        // longer matches the head and its record has to go.
        if (reused)
          record->drop();
        else
          editor->dispose();
        return answer.complete(false);
      }
      const device::AsyncResult<void> committed = self->commitListEdit(*writer, editor, revision, documentId);
      // A failed commit becomes false and leads to the second try in the opened document. A failed
      // reload does not count as failure, since commitListEdit ends normally after it.
      committed.whenReady([answer, committed]() mutable { answer.complete(!committed.failure()); });
    });
    // The queue receives a result that completes after commit and reload, or at one of the early
    // exits above. Each new path in the callback must complete `answer`, or the edit never ends.
    return answer.result();
  });
}

device::AsyncResult<void> TaskSection::State::commitListEdit(const vardle::VaultWriter& writer,
                                                             std::shared_ptr<DocumentEditor> editor,
                                                             const std::string& revision,
                                                             const std::string& documentId) {
  device::AsyncPromise<void> done;
  // Created here because the same id is needed twice: for the commit, and later for the record
  // that keeps the editor.
  const std::string operationId = vardle::ids::newVaultId();
  const device::AsyncResult<std::string> committed =
      helpers()->commitState(writer, editor->currentState(), {revision}, "edit_document", operationId);
  const auto weak = weak_from_this();
  committed.whenReady([weak, done, committed, documentId, editor, operationId]() mutable {
    const auto self = weak.lock();
    // The promise is completed even when the State is gone, since the result given to the save
    // queue depends on it.
    if (!self) return done.complete();
    if (const std::exception_ptr failure = committed.failure()) {
      // The editor holds a change that never reached the vault, so it must not stay behind as
      // something Undo could step.
      self->letGo(editor);
      return done.fail(failure);
    }
    // From here on the commit stands. A failed reload is therefore reported but ends as success;
    // passing it on as a failure would make editProjectedTask apply the same edit a second time.
    const device::AsyncResult<void> reloaded = self->services.lifecycle->reload(true);
    reloaded.whenReady([weak, done, reloaded, documentId, editor, operationId]() mutable {
      const auto self = weak.lock();
      if (!self) return done.complete();
      if (const std::exception_ptr failure = reloaded.failure()) {
        self->letGo(editor);
        if (self->mounted()) self->error(l10n::tr(kReloadFailed, {self->home->describeError(failure)}));
        return done.complete();
      }
      // A document opened in a view meanwhile is that view's to undo.
      const std::shared_ptr<documents::ListEditRecord> record = self->listEdits();
      if (record && !self->openInView(documentId))
        record->keep(documentId, editor, operationId);
      else
        self->letGo(editor);
      done.complete();
    });
  });
  return done.result();
}

void TaskSection::State::editThroughEditor(const Row& row, const Edit& edit) {
  const std::string documentId = documentIdOf(row);
  const auto weak = weak_from_this();
  // The kept editor of a document that is now open in a view would step an
  // older state back.
  dropListEditOf(documentId);
  // Runs at once when the main view already shows the document, otherwise after it has opened. It
  // captures ids and not the session, because the session to edit may not exist yet.
  auto apply = [weak, documentId, edit] {
    const auto self = weak.lock();
    if (!self || !self->mounted()) return;
    home::HomeScreen& home = *self->home;
    const state::DocumentSessionPtr session = home.openSession(home::ActingSession::mainView());
    const std::shared_ptr<const state::VaultContents> contents = home.contents();
    // Opening may have failed or the user may have gone elsewhere, so the main view must really
    // show this document now, with a single head. Otherwise the edit is dropped without a message.
    if (!session || session->disposed() || session->id() != documentId || home.busy() ||
        home.vaultReadOnly() || !contents || !contents->graph ||
        contents->graph->heads(documentId).size() != 1)
      return;
    DocumentEditor* editor = documents::editorOf(*session);
    if (!editor) return;
    try {
      if (!edit(*editor)) return self->error(l10n::tr(kTaskGone));
    } catch (...) {
      return self->error(l10n::tr(kTaskNotSaved, {home.describeError(std::current_exception())}));
    }
    // The command changed just the open editor; this save brings it to the vault. If the save
    // fails, the change is not taken back from the editor.
    const device::AsyncResult<bool> saved = self->services.documents->workflow()->saveAll();
    saved.whenReady([weak, saved] {
      const auto self = weak.lock();
      if (self && self->mounted() && saved.failure())
        self->error(l10n::tr(kTaskNotSaved, {self->home->describeError(saved.failure())}));
    });
  };
  const state::DocumentSessionPtr main = home->openSession(home::ActingSession::mainView());
  // Being shown as the second document is not enough: apply() works on the session of the main
  // view, so such a document is opened there first.
  if (main && !main->disposed() && main->id() == documentId) return apply();
  const device::AsyncResult<void> opened = services.documents->open(documentId);
  opened.whenReady(apply);
}

void TaskSection::State::setDue(const Row& row) {
  if (!mounted() || home->busy() || row.conflict || !writable() || !view) return;
  // A day is preselected only for a due value of kind "date"; with another kind, or none, the
  // picker gets no initial day.
  const Json* kind = row.due.isObject() ? row.due.find("kind") : nullptr;
  const std::optional<QDate> initial =
      kind && *kind == Json("date") ? dateOf(row.due["date"]) : std::optional<QDate>();
  // The task's own time zone is kept when it has one. A due value with "Europe/Berlin" keeps that
  // zone on its new day, while one without timeZone takes the workspace's.
  const Json* ownZone = row.due.isObject() ? row.due.find("timeZone") : nullptr;
  const std::string zone = ownZone && ownZone->isString() ? ownZone->asString() : home->workspaceTimeZone();
  ui::pickDesktopDate(view, initial, [weak = weak_from_this(), row, zone](std::optional<QDate> picked) {
    const auto self = weak.lock();
    if (!self || !picked) return;
    const auto day = dayOf(*picked);
    // The edit stores the plain day and zone, and editProjectedTask tests the state of the home
    // screen again, as the picker may have been open for long.
    self->editProjectedTask(row, taskEdit(row.taskId, [day, zone](Engine& engine, std::string_view id) {
                              return documents::AppTaskCommands::setTaskDueDate(engine, id, day, zone);
                            }));
  });
}

void TaskSection::State::setPlanned(const Row& row, bool clear) {
  if (!mounted() || home->busy() || row.conflict || !writable()) return;
  // Serves both ways: a day sets the planned date, nullopt clears it.
  auto run = [weak = weak_from_this(), row](std::optional<std::chrono::year_month_day> day) {
    const auto self = weak.lock();
    if (!self) return;
    self->editProjectedTask(row, taskEdit(row.taskId, [day](Engine& engine, std::string_view id) {
                              return documents::AppTaskCommands::setTaskPlannedDate(engine, id, day);
                            }));
  };
  if (clear) return run(std::nullopt);
  if (!view) return;
  ui::pickDesktopDate(view, dateOf(row.plannedDate), [run](std::optional<QDate> picked) {
    // Closing the picker without a day gives nullopt, which `run` would take as the order to clear
    // the date, so it must not be passed on.
    if (picked) run(dayOf(*picked));
  });
}

void TaskSection::State::completeWithChildren(const Row& row) {
  // A task with no open descendants is not completed by this call; its plain completion goes
  // through the setStatus action.
  if (!mounted() || row.conflict || row.openDescendantCount == 0 || home->busy() || home->vaultReadOnly() ||
      !view)
    return;
  pane::confirmCompleteWithChildren(view, [weak = weak_from_this(), row](bool confirmed) {
    const auto self = weak.lock();
    if (!self || !confirmed) return;
    const std::string vault = self->vaultId();
    self->editProjectedTask(row, taskEdit(row.taskId, [vault](Engine& engine, std::string_view id) {
                              return vardle::editor::completeTaskWithChildren(
                                  engine, id, documents::nextTaskOccurrence(vault));
                            }));
  });
}

// The documents section, with the row's document open at the task.
device::AsyncResult<void> TaskSection::State::openTask(const Row& row) {
  if (!mounted()) return device::AsyncResult<void>::completed();
  home->navigate(
      [](const state::NavigationState& s) { return s.copyWith({.section = state::section::kDocuments}); });
  // Once open, the document is its view's to undo (a commit still reloading keeps nothing then either).
  const std::string documentId = documentIdOf(row);
  dropListEditOf(documentId);
  const device::AsyncResult<void> opened = services.documents->open(documentId, row.taskId);
  opened.whenReady([weak = weak_from_this(), documentId] {
    // Dropped a second time because a list edit still reloading during the opening may have kept a
    // new record before the document counted as open. From now on commitListEdit finds it in a
    // view and keeps none.
    if (const auto self = weak.lock(); self && self->openInView(documentId)) self->dropListEditOf(documentId);
  });
  return opened;
}

// The recurrence dialog works on the open document's task: the document
// opens at the task first and its pane asks (its own refusals included).
void TaskSection::State::editRecurrence(const Row& row) {
  if (!mounted() || home->busy() || row.conflict || !writable()) return;
  const auto weak = weak_from_this();
  const device::AsyncResult<bool> saved = services.documents->workflow()->saveAll();
  saved.whenReady([weak, saved, row] {
    const auto self = weak.lock();
    if (!self || !self->mounted() || saved.failure() || !saved.get()) return;
    const std::string documentId = documentIdOf(row);
    const device::AsyncResult<void> opened = self->openTask(row);
    opened.whenReady([weak, documentId, taskId = row.taskId] {
      const auto self = weak.lock();
      if (!self || !self->mounted() || self->home->busy() || !self->home->writer()) return;
      const state::DocumentSessionPtr session = self->home->openSession(home::ActingSession::mainView());
      pane::DocumentPane* pane = self->services.documents->mainPane();
      // The user may have switched documents during the opening. The main pane has to show this
      // very session, or the task id would be looked up in the wrong document.
      if (!session || session->id() != documentId || !pane || pane->session() != session) return;
      pane->editInlineTaskRecurrence(taskId);
    });
  });
}

// Entry for changes to a selection. "due" needs a day first, "project:" followed by a project
// needs that project to exist still, and other actions go straight to publishBulk.
void TaskSection::State::editSelected(std::unordered_set<std::string> ids, const std::string& action) {
  if (ids.empty() || !mounted() || home->busy() || !home->writer() || home->vaultReadOnly()) return;
  if (action == "due") {
    // The call can also come through TaskSection::editSelected before a list view was built, so
    // the home screen stands in as the picker's parent.
    QWidget* place = view ? static_cast<QWidget*>(view) : static_cast<QWidget*>(home);
    return ui::pickDesktopDate(place, QDate::currentDate(),
                               [weak = weak_from_this(), ids, action](std::optional<QDate> picked) {
                                 const auto self = weak.lock();
                                 if (self && picked && self->mounted())
                                   self->publishBulk(ids, action, picked);
                               });
  }
  if (action.starts_with("project:")) {
    const std::vector<std::string> projects = home->projects();
    // "project:" has 8 characters, so "project:p1" is looked up as "p1". "project-clear" has no
    // colon and skips this test.
    if (std::find(projects.begin(), projects.end(), action.substr(8)) == projects.end())
      return error(l10n::tr(kProjectGone));
  }
  publishBulk(std::move(ids), action, std::nullopt);
}

void TaskSection::State::publishBulk(std::unordered_set<std::string> ids, const std::string& action,
                                     std::optional<QDate> picked) {
  const auto weak = weak_from_this();
  const device::AsyncResult<bool> saved = services.documents->workflow()->saveAll();
  saved.whenReady([weak, saved, ids = std::move(ids), action, picked] {
    const auto self = weak.lock();
    if (!self || !self->mounted() || saved.failure() || !saved.get()) return;
    home::HomeScreen& home = *self->home;
    const std::shared_ptr<const state::VaultContents> contents = home.contents();
    if (!contents || !contents->graph || !home.writer() || home.busy() || home.vaultReadOnly()) return;
    // The selected rows, and their documents in the order the rows list them.
    std::size_t found = 0;
    bool conflicted = false;
    std::vector<std::string> documentIds;
    std::set<std::string> seen;
    // The ids are matched against the rows as they are after the save, not as they were when the
    // user selected them.
    for (const Row& row : contents->tasks) {
      if (!ids.contains(row.taskId)) continue;
      ++found;
      conflicted = conflicted || row.conflict;
      // The set filters repeats while the vector keeps the order: rows from documents B, A, B give
      // B, A.
      if (seen.insert(documentIdOf(row)).second) documentIds.push_back(documentIdOf(row));
    }
    // The change is all or nothing: with two ids selected and one row left, found is 1 and nothing
    // is written. A single conflicted row stops it as well.
    if (found != ids.size() || conflicted) return self->error(l10n::tr(kSelectionAmbiguous));
    // Other actions change just the selected tasks and need no question. A project belongs to the
    // whole document, so those changes also reach tasks nobody selected.
    if (action != "project-clear" && !action.starts_with("project:"))
      return self->commitBulk(ids, action, picked, std::move(documentIds));
    std::size_t others = 0;
    // Counts those unselected tasks for the dialog: if a document holds tasks a, b and c and just
    // a is selected, it adds 2.
    for (const Row& row : contents->tasks)
      if (seen.contains(documentIdOf(row)) && !ids.contains(row.taskId)) ++others;
    const device::AsyncResult<bool> confirmed = lifecycle::confirmDialog(
        self->view ? static_cast<QWidget*>(self->view) : static_cast<QWidget*>(&home),
        lifecycle::LifecycleServices::Confirmation{
            .title = l10n::tr("Quellprojekte ändern?"),
            .text = l10n::tr(
                "Das Projekt gehört zum Dokument. Die Änderung betrifft {0} Quelldokumente und damit "
                "auch {1} weitere Aufgaben in diesen Dokumenten.",
                {documentIds.size(), others}),
            .cancelLabel = l10n::tr("Abbrechen"),
            .confirmLabel = l10n::tr("Dokumente ändern"),
            .key = "task-projects-dialog",
            .confirmKey = "task-projects-confirm"});
    confirmed.whenReady([weak, confirmed, ids, action, picked, documentIds] {
      const auto self = weak.lock();
      if (!self || !self->mounted() || confirmed.failure() || !confirmed.get()) return;
      self->commitBulk(ids, action, picked, documentIds);
    });
  });
}

void TaskSection::State::commitBulk(std::unordered_set<std::string> ids, const std::string& action,
                                    std::optional<QDate> picked, std::vector<std::string> documentIds) {
  // Dereferenced without a test because publishBulk checks mounted() right before each call; a new
  // caller has to do the same.
  home::HomeScreen& screen = *home;
  const std::shared_ptr<const state::VaultContents> contents = screen.contents();
  const std::shared_ptr<const vardle::VaultWriter> writer = screen.writer();
  if (!contents || !contents->graph || !writer) return;
  // Planned from the contents read just now, since a reload may have come while the dialog was
  // open. A picked day is passed as ISO text such as "2025-03-01", and a workspace without a time
  // zone counts as UTC.
  const tasks::BulkTaskWrites planned = tasks::bulkTaskWrites(
      *contents->graph, contents->tasks, ids, documentIds,
      tasks::BulkTaskChange{
          .action = action,
          .dueDate = picked ? std::optional(picked->toString(Qt::ISODate).toStdString()) : std::nullopt,
          .stamp = vardle::iso8601::writeUtc(now()),
          .workspaceZone = contents->workspaceTimeZone.value_or("UTC")});
  // A refusal stops here, before anything is held or committed.
  if (planned.refusal) return error(l10n::tr(planned.refusal));
  const std::vector<vardle::merges::MergeWrite>& writes = planned.writes;
  // While the batch is under way other operations wait and the editors stay read-only.
  std::shared_ptr<void> running = helpers()->holdRunning();
  const auto weak = weak_from_this();
  const device::AsyncResult<std::string> committed =
      helpers()->commitMany(*writer, writes, "bulk_edit_tasks");
  // Both callbacks capture `running` to keep the hold alive; without that it would end when
  // commitBulk returns, with commit and reload still under way.
  committed.whenReady([weak, committed, running, ids] {
    const auto self = weak.lock();
    if (!self) return;
    if (committed.failure()) return self->error(l10n::tr(kBulkNotPublished));
    const device::AsyncResult<void> reloaded = self->services.lifecycle->reload(true);
    reloaded.whenReady([weak, reloaded, running, ids] {
      const auto self = weak.lock();
      if (!self) return;
      if (reloaded.failure()) return self->error(l10n::tr(kBulkNotShown));
      // The selection is cleared only after both commit and reload have succeeded, and only by the
      // ids of this batch, so tasks selected meanwhile stay selected. On either failure the user
      // keeps the selection.
      self->services.container->notifier(tasks::task_list_state::taskSelectionProvider).removeAll(ids);
    });
  });
}

// Each action reaches the State through a weak pointer, so a view that still calls one after the
// State is gone gets no effect.
task_section::TaskListActions TaskSection::State::actions() {
  const std::weak_ptr<State> weak = weak_from_this();
  // Common path for the edits that need no dialog. The callers below copy their values into the
  // edit, as it runs long after the action has returned.
  auto edit = [weak](const Row& row, Edit change) {
    if (const auto self = weak.lock()) self->editProjectedTask(row, std::move(change));
  };
  task_section::TaskListActions actions;
  actions.openTask = [weak](const Row& row) {
    if (const auto self = weak.lock()) self->openTask(row);
  };
  actions.setStatus = [weak, edit](const Row& row, const std::string& status) {
    const auto self = weak.lock();
    if (!self) return;
    const std::string vault = self->vaultId();
    edit(row, taskEdit(row.taskId, [status, vault](Engine& engine, std::string_view id) {
           return vardle::editor::setTaskStatus(engine, id, status, documents::nextTaskOccurrence(vault));
         }));
  };
  actions.setDue = [weak](const Row& row) {
    if (const auto self = weak.lock()) self->setDue(row);
  };
  actions.setPlanned = [weak](const Row& row, bool clear) {
    if (const auto self = weak.lock()) self->setPlanned(row, clear);
  };
  actions.editRecurrence = [weak](const Row& row) {
    if (const auto self = weak.lock()) self->editRecurrence(row);
  };
  actions.completeWithChildren = [weak](const Row& row) {
    if (const auto self = weak.lock()) self->completeWithChildren(row);
  };
  actions.setAssignees = [edit](const Row& row, std::vector<std::string> ids) {
    edit(row, taskEdit(row.taskId, [ids](Engine& engine, std::string_view id) {
           return documents::AppTaskCommands::setTaskAssignees(engine, id, ids);
         }));
  };
  actions.setPriority = [edit](const Row& row, const std::string& priority) {
    edit(row, taskEdit(row.taskId, [priority](Engine& engine, std::string_view id) {
           return documents::AppTaskCommands::setTaskPriority(engine, id, priority);
         }));
  };
  actions.editSelected = [weak](std::unordered_set<std::string> ids, const std::string& action) {
    if (const auto self = weak.lock()) self->editSelected(std::move(ids), action);
  };
  actions.createTaskInInbox = [weak] {
    // Does nothing when the services were given no commands.
    if (const auto self = weak.lock(); self && self->services.commands)
      self->services.commands->run("task.createInbox");
  };
  actions.personName = [weak](const std::string& id) {
    const auto self = weak.lock();
    const std::shared_ptr<const state::VaultContents> contents =
        self && self->mounted() ? self->home->contents() : nullptr;
    // Without contents to look the person up in, the raw id is shown in place of a name.
    return contents ? self->names.personName(*contents, id) : id;
  };
  return actions;
}

TaskSection::TaskSection(TaskSectionServices services)
    : state_(std::make_shared<State>(std::move(services))) {}

// Done here and not left to the State's destructor, because the functions from content() may keep
// the State alive after this object is gone.
TaskSection::~TaskSection() { state_->keeper.beginDisposal(); }

void TaskSection::editSelected(home::HomeScreen& screen, std::unordered_set<std::string> ids,
                               const std::string& action) {
  // Covers a selection edited before the section was built. A home screen that is already set is
  // kept, and a deleted one has turned null and is replaced.
  if (!state_->home) state_->home = &screen;
  state_->editSelected(std::move(ids), action);
}

frame::SectionContent TaskSection::content() {
  return frame::SectionContent{
      .build = [state = state_](home::HomeScreen& home, QWidget* parent) -> QWidget* {
        // Must be set before present() below, which returns without effect unless the home screen
        // is mounted.
        state->home = &home;
        auto* screen = new QWidget(parent);
        screen->setObjectName("task-section");
        auto* layout = new QVBoxLayout(screen);
        layout->setContentsMargins(0, 0, 0, 0);
        // Owned by `screen` through Qt's parent link; the State just observes it. Building again
        // points the State at the new view.
        state->view = new task_section::TaskListView(
            *state->services.container, state->actions(),
            [weak = std::weak_ptr<State>(state)] {
              // The view may ask for the time after the State is gone and then gets a default
              // Instant.
              const auto live = weak.lock();
              return live ? live->now() : i18n::Instant();
            },
            screen);
        layout->addWidget(state->view);
        // Fills the new view at once, since earlier calls of present() had no view to fill.
        state->present();
        return screen;
      },
      .present = [state = state_](const home::Refresh&) { state->present(); },
  };
}

}  // namespace qavro::host
