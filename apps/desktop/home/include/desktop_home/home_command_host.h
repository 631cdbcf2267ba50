#pragma once

// The command table's view of the main window: the home screen's state, the
// window's command handlers (CommandTable) and what only the document and
// lifecycle screens know, given as hooks. A hook left empty answers "no":
// no editor, no recent vaults, no first-run offer.
//
// `commandTarget` is the second view's session while the second editor is
// the document view that last had the focus, else the main view.
//
// Threads: user-interface thread only. Answers "no" once the home screen is
// gone.

#include <QPointer>
#include <functional>
#include <memory>

#include "desktop_home/command_host.h"
#include "desktop_home/command_table.h"

namespace qavro::home {

class HomeScreen;

struct HomeCommandHooks {
  // The editor of a session, none while it is not built.
  std::function<std::optional<EditorFacts>(const state::DocumentSession& session)> editorFacts;
  // Makes `selection` the editor's selection again (the palette, before it
  // runs; the rows that act on the selection of their build); false when
  // an end of it is no longer in the editor's document tree.
  std::function<bool(const state::DocumentSession& session, const vardle::editor::DocSelection& selection)>
      select;
  std::function<bool()> recentVaultsKnown;
  std::function<bool()> firstRunOfferShown;
  std::function<bool()> vaultIncomplete;
  std::function<i18n::DateTime()> localNow;
  // Whether the undo coordinator holds a filing to undo (undo true) or to
  // redo; empty: never.
  std::function<bool(bool undo)> knowledgeStepWaits;
  // Whether the task list has tasks selected; empty: never.
  std::function<bool()> tasksSelected;
  // Whether the last list edit takes the window's undo (redo false) or
  // redo; empty: never.
  std::function<bool(bool redo)> listUndoApplies;
  // Whether the acting view's pane folds closed tasks; none without a pane.
  std::function<std::optional<bool>(const ActingSession& acting)> doneTasksFolded;
  // The global search's state; empty: no search.
  std::function<std::optional<SearchFacts>()> searchFacts;
  // The documents related to the acting view's document; empty: none.
  std::function<DocumentRelations(const ActingSession& acting)> documentRelations;
  // Whether a search index is open; empty: never.
  std::function<bool()> searchIndexOpen;
};

class HomeCommandHost final : public CommandHost {
 public:
  HomeCommandHost(HomeScreen& screen, std::shared_ptr<CommandTable> table, HomeCommandHooks hooks);

  ActingSession commandTarget() const;
  const HomeCommandHooks& hooks() const { return hooks_; }

  bool busy() const override;
  bool vaultReadOnly() const override;
  bool vaultOpen() const override;
  state::DocumentSessionPtr session(const ActingSession& acting) const override;
  std::optional<EditorFacts> editorFacts(const state::DocumentSession& session) const override;
  bool canMove(HistoryDirection direction) const override;
  bool noticesShown() const override;
  bool recentVaultsKnown() const override;
  bool firstRunOfferShown() const override;
  bool vaultIncomplete() const override;
  bool knowledgeStepWaits(bool undo) const override;
  bool unsavedAfterFailedSave() const override;
  bool inboxOnly() const override;
  bool updaterConfigured() const override;
  bool tasksSelected() const override;
  bool peopleKnown() const override;
  bool entitiesKnown() const override;
  bool conflictsKnown() const override;
  bool termsKnown() const override;
  bool trashKnown() const override;
  bool searchIndexOpen() const override;
  DocumentRelations documentRelations(const ActingSession& acting) const override;
  i18n::DateTime localNow() const override;
  bool listUndoApplies(bool redo) const override;
  bool secondViewShown() const override;
  std::optional<bool> doneTasksFolded(const ActingSession& acting) const override;
  std::optional<SearchFacts> searchFacts() const override;
  bool selectAgain(const state::DocumentSession& session,
                   const vardle::editor::DocSelection& selection) override;
  std::string shortcutLabel(const std::string& id) const override;
  std::optional<std::string> actionLabel(const std::string& id) const override;
  bool registered(const std::string& id) const override;
  void run(const std::string& id, const ActingSession& acting) override;

 private:
  HomeScreen* live() const;

  QPointer<HomeScreen> screen_;
  std::weak_ptr<CommandTable> table_;
  HomeCommandHooks hooks_;
};

}  // namespace qavro::home
