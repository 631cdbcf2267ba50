/*
 * Tells the command runner what the window can do at the moment and gives it ways back to the
 * screen. wireCommands collects small callbacks over the screen's state container, the lifecycle
 * controller and a session's editor, records in the census which of them are set, and moves them
 * into one HomeCommandHost. The runner is then attached to that host with hooks for messages, the
 * acting session and the palette. The callbacks read live state when they are asked, so a change
 * of vault or document needs no rewiring.
 */
#include "desktop_host/commands_wiring.h"

#include <QPointer>

#include "desktop_documents/command_facts.h"
#include "desktop_documents/document_editor.h"
#include "desktop_home/command_palette.h"
#include "desktop_home/home_command_host.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/entity_commands_wiring.h"
#include "desktop_i18n/local_clock.h"
#include "desktop_lifecycle/vault_lifecycle_controller.h"
#include "desktop_search/search_index_state.h"
#include "desktop_state/undo_coordinator.h"
#include "desktop_tasks/task_list_state.h"

namespace qavro::host {
namespace {

// A session without a document editor yields no facts at all, which callers can tell apart from
// facts about an empty document.
std::optional<home::EditorFacts> editorFactsOf(const state::DocumentSession& session) {
  documents::DocumentEditor* editor = documents::editorOf(session);
  if (editor == nullptr) return std::nullopt;
  return documents::commandFactsOf(*editor);
}

// A selection of an earlier moment whose blocks went away is not selected.
bool selectIn(const state::DocumentSession& session, const vardle::editor::DocSelection& selection) {
  documents::DocumentEditor* editor = documents::editorOf(session);
  if (editor == nullptr) return false;
  const vardle::editor::EditorDocument& document = editor->controller().engine().document();
  // Both ends are checked because a range can lose just one of its blocks: with the anchor still
  // there and the extent deleted, the answer is false and the current selection stays as it was.
  if (!document.isInTree(selection.anchor.blockId) || !document.isInTree(selection.extent.blockId))
    return false;
  editor->controller().select(selection);
  return true;
}

}  // namespace

// The lifecycle is held weakly and the screen through a QPointer, so commands left in the runner
// don't keep either alive. The search facts and the two editing facts come from the caller and are
// passed on as they are, even when unset.
void wireCommands(home::HomeScreen& screen, const std::shared_ptr<home::CommandRunner>& runner,
                  const std::shared_ptr<home::CommandTable>& table,
                  const std::shared_ptr<lifecycle::VaultLifecycleController>& lifecycle,
                  const std::shared_ptr<WiringCensus>& census, EditingCommandFacts editing,
                  std::function<std::optional<home::SearchFacts>()> searchFacts) {
  home::HomeCommandHooks hooks{
      .editorFacts = editorFactsOf,
      .select = selectIn,
      .recentVaultsKnown =
          [weak = std::weak_ptr<lifecycle::VaultLifecycleController>(lifecycle)] {
            // Once the controller is gone the answer is plain false, so the command state falls
            // back to "nothing known" instead of failing.
            const auto live = weak.lock();
            return live && !live->recentVaults().empty();
          },
      .firstRunOfferShown =
          [weak = std::weak_ptr<lifecycle::VaultLifecycleController>(lifecycle)] {
            const auto live = weak.lock();
            return live && live->offerGuide();
          },
      .vaultIncomplete =
          [weak = std::weak_ptr<lifecycle::VaultLifecycleController>(lifecycle)] {
            const auto live = weak.lock();
            return live && !live->incompleteVaultText().empty();
          },
      .localNow =
          [clock = vardle::worker::systemClock()] { return i18n::localNow(*clock, i18n::systemLocalZone()); },
      .knowledgeStepWaits =
          [container = &screen.mirror().container()](bool undo) {
            // Asks for the next step without taking it: a step in the given direction is there
            // when the pointer isn't null.
            return container->notifier(state::undo_coordinator::undoCoordinatorProvider).next(undo) !=
                   nullptr;
          },
      .tasksSelected =
          [container = &screen.mirror().container()] {
            const tasks::TaskSelection selected =
                container->read(tasks::task_list_state::taskSelectionProvider);
            // No selection object and an empty selection both count as nothing selected.
            return selected && !selected->empty();
          },
      .listUndoApplies = std::move(editing.listUndoApplies),
      .doneTasksFolded = std::move(editing.doneTasksFolded),
      .searchFacts = std::move(searchFacts),
      .documentRelations = documentRelationsIn(screen.mirror().container()),
      .searchIndexOpen =
          [container = &screen.mirror().container()] {
            return container->read(search::search_index_state::searchIndexProvider) != nullptr;
          },
  };
  // The census has to be written before the hooks are moved into the host below; afterwards the
  // functions would no longer tell whether they had been set.
  census->note("commands", {{"editorFacts", static_cast<bool>(hooks.editorFacts)},
                            {"select", static_cast<bool>(hooks.select)},
                            {"recentVaultsKnown", static_cast<bool>(hooks.recentVaultsKnown)},
                            {"firstRunOfferShown", static_cast<bool>(hooks.firstRunOfferShown)},
                            {"vaultIncomplete", static_cast<bool>(hooks.vaultIncomplete)},
                            {"localNow", static_cast<bool>(hooks.localNow)},
                            {"knowledgeStepWaits", static_cast<bool>(hooks.knowledgeStepWaits)},
                            {"tasksSelected", static_cast<bool>(hooks.tasksSelected)},
                            {"listUndoApplies", static_cast<bool>(hooks.listUndoApplies)},
                            {"doneTasksFolded", static_cast<bool>(hooks.doneTasksFolded)},
                            {"searchFacts", static_cast<bool>(hooks.searchFacts)},
                            {"documentRelations", static_cast<bool>(hooks.documentRelations)},
                            {"searchIndexOpen", static_cast<bool>(hooks.searchIndexOpen)}});
  auto host = std::make_shared<home::HomeCommandHost>(screen, table, std::move(hooks));
  QPointer<home::HomeScreen> alive(&screen);
  // The runner stores the palette hook, so a strong pointer to the runner inside that hook would
  // make it keep itself alive.
  std::weak_ptr<home::CommandRunner> weakRunner = runner;
  runner->attach(host, home::CommandRunnerHooks{
                           .status =
                               [alive](const std::string& message) {
                                 // The QPointer covers a destroyed screen, mounted() one that
                                 // still exists but is no longer shown; in both cases the message
                                 // is dropped.
                                 if (alive && alive->mounted()) alive->error(message);
                               },
                           .describe =
                               [alive](std::exception_ptr failure) {
                                 return alive ? alive->describeError(failure) : std::string();
                               },
                           .commandTarget =
                               [host = std::weak_ptr<home::HomeCommandHost>(host)] {
                                 const auto live = host.lock();
                                 // Without a host the main view is the acting session, so the
                                 // runner gets a usable target in either case.
                                 return live ? live->commandTarget() : home::ActingSession::mainView();
                               },
                           .openPalette =
                               [alive, host, weakRunner] {
                                 const auto live = weakRunner.lock();
                                 if (alive && alive->mounted() && live)
                                   home::openCommandPalette(*alive, host, *live);
                               },
                       });
}

}  // namespace qavro::host
