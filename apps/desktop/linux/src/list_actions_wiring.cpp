/*
 * Fills the document list's menu and inbox triage callbacks with closures over the home screen,
 * the state container and the services, and attaches the list's structure state to the screen. The
 * closures watch the screen through a QPointer, so they answer neutrally or do nothing once it is
 * destroyed. The container is kept as a raw pointer and must outlive them. wireListActions copies
 * callbacks.actions while it runs, so those actions have to be filled in beforehand; later changes
 * to them do not reach the menus.
 */
#include "desktop_host/list_actions_wiring.h"

#include <QObject>
#include <QPointer>
#include <utility>

#include "desktop_document_list/inbox_triage.h"
#include "desktop_document_list/list_menus.h"
#include "desktop_document_list/list_panel.h"
#include "desktop_document_list/list_reader.h"
#include "desktop_document_list/structure_state.h"
#include "desktop_state/document_session.h"
#include "desktop_state/read_models.h"
#include "desktop_state/vault_session.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::host {
namespace {

using document_list::ListCallbacks;

bool menusShown(const QPointer<home::HomeScreen>& home) { return home && home->mounted(); }

// Leans towards disabled: a destroyed screen answers true, and the null test comes first so that
// the other two calls need a live screen.
bool menuDisabled(const QPointer<home::HomeScreen>& home) {
  return !home || home->busy() || home->vaultReadOnly();
}

// The inbox round's window side.
document_list::TriageHooks triageHooks(const ListCallbacks& callbacks, QPointer<home::HomeScreen> home,
                                       const ListActionsServices& services) {
  // Copied out because the hooks live on after this call, while the services argument is only a
  // reference.
  state::Container* container = services.container;
  const document_list::StructureActions actions = callbacks.actions;
  document_list::TriageHooks hooks;
  hooks.shown = [home] { return menusShown(home); };
  hooks.stopped = [home] { return menuDisabled(home); };
  hooks.inbox = [container] {
    std::vector<std::string> ids;
    // Without a tree the inbox is simply empty; otherwise the ids keep the order of the tree's
    // rows.
    if (const auto tree = container->read(state::read_models::documentTreeProvider(true)))
      for (const auto& row : *tree)
        ids.push_back(row.documentId);
    return ids;
  };
  hooks.filable = [container](const std::string& id) {
    const state::VaultSessionPtr vault = container->read(state::vault_session::vaultSessionProvider);
    // Exactly one head is required: a document with none or with two is not filable, nor is any
    // document while the vault or its graph is absent. The session is read afresh on each call, so
    // the answer follows a change of vault.
    return vault && vault->contents().graph && vault->contents().graph->heads(id).size() == 1;
  };
  hooks.open = services.open;
  hooks.actingDocument = [container]() -> std::optional<std::string> {
    const state::DocumentSessionPtr active =
        container->read(state::document_session::documentSessionsProvider).active();
    // A disposed session can still be listed as active, so it is treated like having no acting
    // document.
    if (!active || active->disposed()) return std::nullopt;
    return active->id();
  };
  hooks.suggestions = actions.suggestFiling;
  hooks.places = [container] { return document_list::placePickerRequest(*container); };
  hooks.title = [container](const std::string& id) {
    return document_list::ListReader(*container).documentTitle(id);
  };
  hooks.recentPlaces = actions.recentPlaces;
  hooks.pick = [home](document_list::PickerRequest request) {
    // With the screen gone there is nothing to attach a picker to; the result completes at once
    // with no pick, so whoever waits on it still gets an answer.
    if (!home) return device::AsyncResult<std::optional<document_list::PickResult>>::completed(std::nullopt);
    return document_list::pickEntityParent(home, std::move(request));
  };
  hooks.file = [actions](const std::string& documentId, const std::string& placeId) {
    return actions.fileDocument(documentId, placeId, std::nullopt, false);
  };
  hooks.status = [home](const std::string& message) {
    if (menusShown(home)) home->setStatus(message, false);
  };
  return hooks;
}

// The empty-area menu's view choices land where the view menu's do.
document_list::BackgroundHandlers backgroundHandlers(const ListActionsServices& services) {
  // storeListChoices writes its handlers into a ListCallbacks, so a local one is filled just to
  // copy three handlers out of it.
  ListCallbacks stored;
  document_list::storeListChoices(stored, services.preferences);
  return {.storeStructure = stored.onStructureChanged,
          .storeActivityOrder = stored.onActivityOrderChanged,
          .storeSort = stored.onSortChanged,
          .runCommand = [commands = services.commands](const std::string& commandId) {
            // The table is held weakly and asked again at each run, so a destroyed table or an id
            // it does not have makes the choice do nothing.
            if (const auto table = commands.lock(); table && table->has(commandId)) table->run(commandId);
          }};
}

// Ties the keeper to the life of a QObject: as a child of owner the holder is deleted by Qt
// together with it, which destroys keeper_ as well.
class StructureStateHolder final : public QObject {
 public:
  StructureStateHolder(QObject* owner, state::Container& container,
                       std::shared_ptr<device::PreferencesController> preferences)
      : QObject(owner), keeper_(container, std::move(preferences), ui::timeSource()) {}

 private:
  document_list::StructureStateKeeper keeper_;
};

}  // namespace

void wireListActions(ListCallbacks& callbacks, home::HomeScreen& home, ListActionsServices services) {
  QPointer<home::HomeScreen> screen(&home);
  state::Container* container = services.container;
  callbacks.onDocumentMenu = [screen, container, actions = callbacks.actions](const std::string& documentId,
                                                                              const QRect& anchor) {
    // Past this test the screen is live and idle, so menuDisabled below comes down to
    // vaultReadOnly: a read-only vault still gets its menu, but flagged as disabled, whereas a
    // busy screen gets none.
    if (!screen || screen->busy()) return;
    const std::string title = document_list::ListReader(*container).documentTitle(documentId);
    document_list::showDocumentContextMenu(screen, anchor, documentId, title, menuDisabled(screen), actions,
                                           [screen] { return menusShown(screen); });
  };
  callbacks.onBackgroundMenu = [screen, container, services,
                                handlers = backgroundHandlers(services)](const QRect& anchor) {
    // Unlike the document menu, this one also needs an open vault session.
    if (!screen || screen->busy() || !container->read(state::vault_session::vaultSessionProvider)) return;
    // Read each time the menu opens, so it reflects the current choices; without a preferences
    // controller the defaults stand in.
    const document_list::ListPreferences read =
        services.preferences ? document_list::ListPreferences::of(services.preferences->state().values())
                             : document_list::ListPreferences{};
    // Only asks whether a command exists. The handler that runs it repeats the check, since the
    // table can change while the menu is open.
    const auto runs = [commands = services.commands](const std::string& commandId) {
      const auto table = commands.lock();
      return table && table->has(commandId);
    };
    document_list::showBackgroundMenu(screen, anchor, read, menuDisabled(screen), runs, handlers,
                                      [screen] { return menusShown(screen); });
  };
  // The hooks are built once here and reused for each round; they stay current because they query
  // the container when called.
  callbacks.onTriageInbox = [hooks = triageHooks(callbacks, screen, services)] {
    document_list::triageInbox(hooks);
  };
}

void keepStructureState(home::HomeScreen& home, state::Container& container,
                        std::shared_ptr<device::PreferencesController> preferences) {
  // The bare new is deliberate: the screen becomes the parent and deletes the holder. Each call
  // adds another holder, so call this once per screen.
  new StructureStateHolder(&home, container, std::move(preferences));
}

}  // namespace qavro::host
