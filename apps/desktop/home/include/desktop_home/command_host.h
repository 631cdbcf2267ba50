#pragma once

// What the command table reads of the main window and how its rows reach the
// operations behind them. HomeCommandHost (home_command_host.h) answers it
// from the home screen; tests answer it with a plain fake.
//
// Every row's predicate and action gets the acting session the table was
// built for and resolves it again when it runs, so a table built while the
// second editor had the focus keeps acting on the second view's document.
//
// Threads: user-interface thread only.

#include <optional>
#include <string>
#include <vector>

#include "desktop_home/acting_session.h"
#include "desktop_home/navigation_history.h"
#include "desktop_i18n/date_time.h"
#include "desktop_state/document_session.h"
#include "vardle_editor_core/position.h"

namespace qavro::home {

// What a session's editor shows now: its selection and the blocks it covers.
struct EditorFacts {
  std::optional<vardle::editor::DocSelection> selection;
  // The block at the start of the selection (B).
  std::optional<std::string> caretBlockId;
  std::optional<std::string> caretBlockType;
  // B's plain text, as typed.
  std::string caretText;
  // The task blocks inside the selection, in document order (T).
  std::vector<std::string> selectedTaskIds;
  // B is a task with a child that is not a task / with an open task below it.
  bool caretTaskHasOtherChild = false;
  bool caretTaskHasOpenDescendant = false;
  // B is a task with a due / with at least one reminder.
  bool caretTaskHasDue = false;
  bool caretTaskHasReminders = false;
  // The block of the selection's extent lies inside a table.
  bool extentInTable = false;
  // The editor's undo history holds a step back / forward.
  bool canUndo = false;
  bool canRedo = false;
  // The internal reference that starts at the selection, its target id.
  std::optional<std::string> referenceTarget;
  // B is an attachment or image block with a usable asset map.
  bool caretHasAsset = false;
};

// The global search as its commands read it.
struct SearchFacts {
  bool literalOnly = false;
  bool includeArchived = false;
  // Projects and topics must all hold (else one of them suffices).
  bool matchAll = false;
  // A facet, a modified range or a view condition narrows the search.
  bool hasFacets = false;
  // The field's text or a facet could be saved as a view now.
  bool savable = false;
  // The open vault has saved views.
  bool savedViews = false;
  // The search section is shown.
  bool shown = false;
};

// The documents related to the acting one, each list in the order its
// picker shows.
struct DocumentRelations {
  std::optional<std::string> parentId;
  std::vector<std::string> childIds;
  std::vector<std::string> supersedingIds;  // the newer documents replacing it
  std::vector<std::string> supersededIds;   // the older ones it replaces
};

class CommandHost {
 public:
  virtual ~CommandHost() = default;

  // --- The window's state, read when a predicate runs.
  virtual bool busy() const = 0;
  virtual bool vaultReadOnly() const = 0;
  virtual bool vaultOpen() const = 0;
  // The session `acting` stands for now; null when none.
  virtual state::DocumentSessionPtr session(const ActingSession& acting) const = 0;
  // The editor of `session`, none while it is not built.
  virtual std::optional<EditorFacts> editorFacts(const state::DocumentSession& session) const = 0;
  virtual bool canMove(HistoryDirection direction) const = 0;
  virtual bool noticesShown() const = 0;
  virtual bool recentVaultsKnown() const = 0;
  // The first-run guide is offered on the start panel.
  virtual bool firstRunOfferShown() const = 0;
  // The open vault misses files or has unreadable ones (its banner shows).
  virtual bool vaultIncomplete() const = 0;
  // A filing of results as knowledge waits to be undone (undo true) or
  // redone.
  virtual bool knowledgeStepWaits(bool undo) const = 0;
  // A save failed and something is still unsaved.
  virtual bool unsavedAfterFailedSave() const = 0;
  // The document list shows the inbox only.
  virtual bool inboxOnly() const = 0;
  // The host reports a working updater (the update state is configured).
  virtual bool updaterConfigured() const = 0;
  // The task list has tasks selected.
  virtual bool tasksSelected() const = 0;
  // The open vault has people (the assignee picker has entries).
  virtual bool peopleKnown() const { return false; }
  // The open vault has people, projects, topics or terms.
  virtual bool entitiesKnown() const { return false; }
  // The open vault has objects in conflict.
  virtual bool conflictsKnown() const { return false; }
  // The open vault has terms.
  virtual bool termsKnown() const { return false; }
  // The open vault has trashed documents.
  virtual bool trashKnown() const { return false; }
  // A search index is open.
  virtual bool searchIndexOpen() const { return false; }
  // The documents related to the acting view's document; none without one.
  virtual DocumentRelations documentRelations(const ActingSession& /*acting*/) const { return {}; }
  virtual i18n::DateTime localNow() const = 0;
  // The last list edit takes this undo (redo false) or redo instead of the
  // open document's editor.
  virtual bool listUndoApplies(bool /*redo*/) const { return false; }
  // The second view shows a document.
  virtual bool secondViewShown() const { return false; }
  // Whether the acting view's document pane folds closed tasks; none
  // without a pane.
  virtual std::optional<bool> doneTasksFolded(const ActingSession& /*acting*/) const { return std::nullopt; }
  // The global search's state; none while the window has no search.
  virtual std::optional<SearchFacts> searchFacts() const { return std::nullopt; }

  // --- Shortcut texts.
  // The user's keys for the shortcut action `id` ("Strg+N"), "" when none.
  virtual std::string shortcutLabel(const std::string& id) const = 0;
  // The label of the shortcut action `id`, none when the catalogue has none.
  virtual std::optional<std::string> actionLabel(const std::string& id) const = 0;

  // --- The operations behind the rows: the handlers that the screens
  // register for each command id (CommandTable).
  virtual bool registered(const std::string& id) const = 0;
  virtual void run(const std::string& id, const ActingSession& acting) = 0;
  // Makes `selection` the selection of `session`'s editor again before a
  // row acts on it; false (and nothing selected) when one of its ends no
  // longer lies in the editor's document tree.
  virtual bool selectAgain(const state::DocumentSession& /*session*/,
                           const vardle::editor::DocSelection& /*selection*/) {
    return true;
  }
};

}  // namespace qavro::home
