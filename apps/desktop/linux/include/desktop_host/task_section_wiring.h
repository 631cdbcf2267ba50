#pragma once

// The task section of the window (sidebar section 1, Ctrl+2): the task list
// view (desktop_task_section/task_list_view.h) over the open vault's task
// rows, with the edits its actions ask for.
//
// Edits of one task: a document open in the main or the second view is
// edited through the main view's editor (its undo, autosave and drafts);
// any other goes straight into the stored document as one job of the save
// queue: a document editor built from the single head (or the one kept from
// the last such change of the same revision) runs the task command, its
// state is committed on that head as "edit_document" with a new operation
// id, the vault reloads and the editor is kept as the last list edit, so
// that the window's Undo (outside the documents section) steps it back in
// one more "edit_document" commit. A direct change that fails before its
// commit is tried once more through the editor of the then opened document.
//
// Texts (translated, to the status line): "Aufgabe ist nicht mehr in diesem
// Dokument vorhanden.", "Quelldokument hat einen Konflikt. Keine Aufgabe
// geändert.", "Neu einlesen fehlgeschlagen: {0}", "Aufgabe konnte nicht
// gespeichert werden: {0}"; bulk edits: "Projekt ist nicht mehr
// verfügbar.", "Auswahl enthält nicht mehr eindeutige Aufgaben.",
// "Aufgabenblock wurde verändert. Keine Aufgabe geändert.", "Massenänderung
// konnte nicht veröffentlicht werden. Auswahl bleibt erhalten.",
// "Massenänderung veröffentlicht; Ansicht konnte nicht aktualisiert werden.
// Wissensordner neu öffnen.".
//
// A bulk edit ("status:<s>", "due", "project:<id>", "project-clear") changes
// deep copies of the single heads of the selected tasks' documents and
// commits them as one "bulk_edit_tasks" transaction through the vault
// worker with those heads expected: a change that landed meanwhile fails
// the commit ("Stale aggregate revision") and nothing is written.
//
// The query of each vault is restored from the device preferences
// (`taskViews`) when the vault opens and written back on every change.
//
// Ownership: the home parts keep it for the home screen's life. Threads:
// user-interface thread only.

#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

#include "desktop_device/preferences_controller.h"
#include "desktop_frame/brand_frame.h"
#include "desktop_home/command_table.h"
#include "desktop_home/home_screen.h"
#include "desktop_i18n/date_time.h"
#include "desktop_lifecycle/vault_lifecycle_controller.h"
#include "desktop_state/container.h"

namespace qavro::host {

class DocumentWiring;

struct TaskSectionServices {
  state::Container* container = nullptr;
  std::shared_ptr<DocumentWiring> documents;
  std::shared_ptr<lifecycle::VaultLifecycleController> lifecycle;
  std::shared_ptr<device::PreferencesController> preferences;
  // Runs "task.createInbox" (the capture dialog).
  std::shared_ptr<home::CommandTable> commands;
  std::function<i18n::Instant()> now;
};

class TaskSection {
 public:
  explicit TaskSection(TaskSectionServices services);
  ~TaskSection();
  TaskSection(const TaskSection&) = delete;
  TaskSection& operator=(const TaskSection&) = delete;

  frame::SectionContent content();
  // The bulk edit of the tasks `ids` with `action` (see above), also while
  // the section is not shown: its pickers and dialogs then open over `screen`.
  void editSelected(home::HomeScreen& screen, std::unordered_set<std::string> ids, const std::string& action);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qavro::host
