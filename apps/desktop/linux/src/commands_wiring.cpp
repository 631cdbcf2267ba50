#include "desktop_host/commands_wiring.h"

#include <QPointer>

#include "desktop_documents/document_editor.h"
#include "desktop_home/command_palette.h"
#include "desktop_home/home_command_host.h"
#include "desktop_home/home_screen.h"
#include "desktop_i18n/local_clock.h"
#include "desktop_lifecycle/vault_lifecycle_controller.h"
#include "desktop_state/undo_coordinator.h"
#include "desktop_tasks/task_list_state.h"
#include "vardle_domain/utf16.h"
#include "vardle_editor_core/task_commands.h"

namespace qavro::host {
namespace {

// The block where the selection starts in document order.
std::string selectionStartBlock(const vardle::editor::EditorDocument& document,
                                const vardle::editor::DocSelection& selection) {
  const std::string& anchor = selection.anchor.blockId;
  const std::string& extent = selection.extent.blockId;
  if (!document.isInTree(anchor)) return extent;
  if (!document.isInTree(extent)) return anchor;
  return document.orderIndexOf(anchor) <= document.orderIndexOf(extent) ? anchor : extent;
}

std::optional<home::EditorFacts> editorFactsOf(const state::DocumentSession& session) {
  documents::DocumentEditor* editor = documents::editorOf(session);
  if (editor == nullptr) return std::nullopt;
  home::EditorFacts facts;
  vardle::editor::EditorEngine& engine = editor->controller().engine();
  const vardle::editor::EditorDocument& document = engine.document();
  facts.selection = engine.selection();
  if (!facts.selection) return facts;
  const std::string start = selectionStartBlock(document, *facts.selection);
  if (const vardle::editor::Block* block = document.maybeBlock(start); block && document.isInTree(start)) {
    facts.caretBlockId = start;
    facts.caretBlockType = block->type();
    facts.caretText = vardle::utf16::toUtf8(block->text());
    if (block->type() == "task") {
      for (const std::string& child : block->children())
        if (const vardle::editor::Block* below = document.maybeBlock(child); below && below->type() != "task")
          facts.caretTaskHasOtherChild = true;
      facts.caretTaskHasOpenDescendant = !vardle::editor::openTaskDescendants(document, start).empty();
      if (const auto task = vardle::editor::taskOf(document, start)) {
        const vardle::Json& due = task->get("due");
        const vardle::Json& reminders = task->get("reminders");
        facts.caretTaskHasDue = !due.isNull();
        facts.caretTaskHasReminders = reminders.isArray() && !reminders.asArray().empty();
      }
    }
  }
  facts.selectedTaskIds = vardle::editor::selectedTaskIds(engine);
  facts.extentInTable = document.isInTree(facts.selection->extent.blockId) &&
                        document.tableOf(facts.selection->extent.blockId).has_value();
  return facts;
}

void selectIn(const state::DocumentSession& session, const vardle::editor::DocSelection& selection) {
  if (documents::DocumentEditor* editor = documents::editorOf(session))
    editor->controller().select(selection);
}

}  // namespace

void wireCommands(home::HomeScreen& screen, const std::shared_ptr<home::CommandRunner>& runner,
                  const std::shared_ptr<home::CommandTable>& table,
                  const std::shared_ptr<lifecycle::VaultLifecycleController>& lifecycle,
                  const std::shared_ptr<WiringCensus>& census) {
  home::HomeCommandHooks hooks{
      .editorFacts = editorFactsOf,
      .select = selectIn,
      .recentVaultsKnown =
          [weak = std::weak_ptr<lifecycle::VaultLifecycleController>(lifecycle)] {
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
            return container->notifier(state::undo_coordinator::undoCoordinatorProvider).next(undo) !=
                   nullptr;
          },
      .tasksSelected =
          [container = &screen.mirror().container()] {
            const tasks::TaskSelection selected =
                container->read(tasks::task_list_state::taskSelectionProvider);
            return selected && !selected->empty();
          },
  };
  census->note("commands", {{"editorFacts", static_cast<bool>(hooks.editorFacts)},
                            {"select", static_cast<bool>(hooks.select)},
                            {"recentVaultsKnown", static_cast<bool>(hooks.recentVaultsKnown)},
                            {"firstRunOfferShown", static_cast<bool>(hooks.firstRunOfferShown)},
                            {"vaultIncomplete", static_cast<bool>(hooks.vaultIncomplete)},
                            {"localNow", static_cast<bool>(hooks.localNow)},
                            {"knowledgeStepWaits", static_cast<bool>(hooks.knowledgeStepWaits)},
                            {"tasksSelected", static_cast<bool>(hooks.tasksSelected)}});
  auto host = std::make_shared<home::HomeCommandHost>(screen, table, std::move(hooks));
  QPointer<home::HomeScreen> alive(&screen);
  std::weak_ptr<home::CommandRunner> weakRunner = runner;
  runner->attach(host, home::CommandRunnerHooks{
                           .status =
                               [alive](const std::string& message) {
                                 if (alive && alive->mounted()) alive->error(message);
                               },
                           .describe =
                               [alive](std::exception_ptr failure) {
                                 return alive ? alive->describeError(failure) : std::string();
                               },
                           .commandTarget =
                               [host = std::weak_ptr<home::HomeCommandHost>(host)] {
                                 const auto live = host.lock();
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
