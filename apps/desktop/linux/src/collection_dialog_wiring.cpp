/*
 * Connects the dialogs for projects, topics and terms to the home screen, its commands and the
 * structure list. The constructor fills the hooks, creates the shared operations from them, hands
 * these to the document wiring and registers the create and edit commands. addCollectionActions
 * gives the structure list the same dialogs through a function that supplies the current
 * operations. The callbacks check that the screen and the operations still exist when they run,
 * since either can be gone by then.
 */
#include "desktop_host/collection_dialog_wiring.h"

#include <QPointer>

#include "desktop_app/app_root.h"
#include "desktop_home/home_screen.h"
#include "desktop_home/pick_one.h"
#include "desktop_host/document_wiring.h"
#include "desktop_host/entity_commands_wiring.h"
#include "desktop_host/filing_wiring.h"
#include "desktop_host/wiring_census.h"
#include "desktop_i18n/l10n.h"
#include "desktop_people/collection_operations.h"
#include "desktop_people/person_names.h"
#include "desktop_state/navigation_state.h"
#include "desktop_state/vault_session.h"
#include "desktop_ui/texts.h"

namespace qavro::host {
namespace {

using people::CollectionOperations;

// Selects the entity and shows its section when the frame has a screen for it.
std::function<void(const std::string&, const std::string&)> entityShower(
    home::HomeScreen& screen, std::function<bool(int section)> hasScreen) {
  // The returned function can outlive the screen, so it holds a QPointer and does nothing once
  // that is null.
  QPointer<home::HomeScreen> shown(&screen);
  return [shown, hasScreen](const std::string& kind, const std::string& id) {
    if (!shown) return;
    // Starts as the terms section, so the "term" branch sets only the id. A kind that matches none
    // of the three is treated as a person.
    int section = state::section::kTerms;
    state::NavigationState::Change change;
    if (kind == "project") {
      section = state::section::kProjects;
      change.projectId = id;
    } else if (kind == "topic") {
      section = state::section::kTopics;
      change.topicId = id;
    } else if (kind == "term") {
      change.termId = id;
    } else {
      section = state::section::kPeople;
      change.personId = id;
    }
    // The entity is selected even when the frame has no screen for its section; only the switch
    // below depends on that. `change` is captured by reference, so navigate must run the function
    // before it returns.
    shown->navigate([&](const state::NavigationState& now) { return now.copyWith(change); });
    if (hasScreen && hasScreen(section)) shown->setSection(section);
  };
}

// "entity.edit": every person, project, topic and term of the vault in a
// picker titled "Bearbeiten", then the dialog of the chosen one's kind.
void editPickedEntity(home::HomeScreen& home, state::Container& container,
                      const std::shared_ptr<people::PeopleOperations>& people,
                      const std::shared_ptr<CollectionOperations>& collections) {
  // Without an open vault there are no contents and the command ends silently.
  const state::VaultSessionPtr session = container.read(state::vault_session::vaultSessionProvider);
  const auto contents = session ? session->sharedContents() : nullptr;
  if (!contents) return;
  struct Entity {
    std::string kind, id;
  };
  std::vector<home::PickItem<Entity>> items;
  // The kind is looked up now and stored beside the id, because the choice has only the id and the
  // dialog is picked by kind later.
  for (const EntityCommandChoice& choice :
       entityChoices(*contents, [people](const std::string& id) { return people->personName(id); }))
    items.push_back({QString::fromStdString(choice.detail),
                     QString::fromStdString(choice.label),
                     {entityKind(*contents, choice.value), choice.value}});
  // An empty vault opens no picker.
  if (items.empty()) return;
  QPointer<home::HomeScreen> shown(&home);
  const auto picked = home::pickInVault<Entity>(home, ui::trq("Bearbeiten"), std::move(items));
  // The result is captured by its own callback so that it can be read there. failure() is tested
  // before get(), and both a failed and a cancelled pick end without a dialog.
  picked.whenReady([picked, shown, people, collections] {
    const auto chosen = picked.failure() ? std::nullopt : picked.get();
    if (!chosen || !shown) return;
    if (chosen->kind == "person")
      people->editPerson(shown, chosen->id);
    else
      collections->editCollectionEntity(shown, chosen->kind, chosen->id);
  });
}

}  // namespace

CollectionDialogWiring::CollectionDialogWiring(home::HomeScreen& screen, app::AppContext& context,
                                               std::shared_ptr<people::PeopleOperations> people,
                                               const std::shared_ptr<DocumentWiring>& documents,
                                               home::CommandTable& commands,
                                               std::function<bool(int section)> hasScreen,
                                               WiringCensus* census) {
  people::CollectionHooks hooks;
  const auto preferences = context.services().preferences;
  // Reads the setting on each call, so a change takes effect without rewiring. Without preferences
  // the answer is true.
  hooks.aliasesAsLinks = [preferences] {
    return preferences ? preferences->state().values().aliasesAsLinks : true;
  };
  hooks.rememberPlace = [places = recentPlacesOf(context)](const std::string& id) { places.remember(id); };
  hooks.showEntity = entityShower(screen, std::move(hasScreen));
  // Has to come before the hooks are moved into create() below, since moved-from functions could
  // be reported as missing.
  if (census)
    census->note("collections", {{"aliasesAsLinks", bool(hooks.aliasesAsLinks)},
                                 {"rememberPlace", bool(hooks.rememberPlace)},
                                 {"showEntity", bool(hooks.showEntity)}});
  operations_ = CollectionOperations::create(context.container(), people, std::move(hooks));
  // The document wiring gets the same operations object that the commands use.
  documents->setCollections(operations_);

  QPointer<home::HomeScreen> shown(&screen);
  // The commands hold the operations weakly, so a registration does not keep them alive.
  std::weak_ptr<CollectionOperations> weak = operations_;
  // Gives "project.create", "topic.create" and "term.create". The kind is copied into each
  // callback as a string.
  for (const char* kind : {"project", "topic", "term"})
    registrations_.push_back(
        commands.add(std::string(kind) + ".create", [shown, weak, kind = std::string(kind)] {
          if (const auto live = weak.lock(); live && shown) live->createEntity(shown, kind);
        }));
  std::weak_ptr<people::PeopleOperations> weakPeople = people;
  // The context is captured by reference and read when the command runs, so it must outlive the
  // registration. Both operations are locked first and passed on as shared pointers, which keeps
  // them alive while the picker is open.
  registrations_.push_back(commands.add("entity.edit", [shown, weak, weakPeople, &context] {
    const auto live = weak.lock();
    const auto names = weakPeople.lock();
    if (live && names && shown) editPickedEntity(*shown, context.container(), names, live);
  }));
}

CollectionDialogWiring::~CollectionDialogWiring() = default;

// `operations` is called on each use rather than once here, so the actions follow whichever
// operations are current and tolerate none.
void addCollectionActions(document_list::StructureActions& actions, CollectionsNow operations,
                          home::HomeScreen& home) {
  QPointer<home::HomeScreen> shown(&home);
  // A child entity is created first, then placed under its parent.
  actions.newEntity = [shown, operations, move = actions.moveEntity](const std::string& kind,
                                                                     const std::string& parentId) {
    const auto live = operations();
    if (!live || !shown) return;
    // Called without an id, which opens the dialog for a new entity; editEntity below passes one.
    const auto saved = live->editCollectionEntity(shown, kind);
    saved.whenReady([saved, move, parentId] {
      // A failed or cancelled dialog gives no id, and then nothing is moved.
      const auto id = saved.failure() ? std::nullopt : saved.get();
      if (id && move) move(*id, parentId);
    });
  };
  actions.editEntity = [shown, operations](const std::string& kind, const std::string& id) {
    if (const auto live = operations(); live && shown) live->editCollectionEntity(shown, kind, id);
  };
  actions.newFromTemplate = [shown, operations](const std::string& entityId) {
    if (const auto live = operations(); live && shown) live->createProjectFromTemplate(shown, entityId);
  };
}

}  // namespace qavro::host
