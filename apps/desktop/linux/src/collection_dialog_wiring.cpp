#include "desktop_host/collection_dialog_wiring.h"

#include <QPointer>

#include "desktop_app/app_root.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/document_wiring.h"
#include "desktop_host/filing_wiring.h"
#include "desktop_host/wiring_census.h"
#include "desktop_people/collection_operations.h"
#include "desktop_state/navigation_state.h"

namespace qavro::host {
namespace {

using people::CollectionOperations;

// Selects the entity and shows its section when the frame has a screen for it.
std::function<void(const std::string&, const std::string&)> entityShower(
    home::HomeScreen& screen, std::function<bool(int section)> hasScreen) {
  QPointer<home::HomeScreen> shown(&screen);
  return [shown, hasScreen](const std::string& kind, const std::string& id) {
    if (!shown) return;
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
    shown->navigate([&](const state::NavigationState& now) { return now.copyWith(change); });
    if (hasScreen && hasScreen(section)) shown->setSection(section);
  };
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
  hooks.aliasesAsLinks = [preferences] {
    return preferences ? preferences->state().values().aliasesAsLinks : true;
  };
  hooks.rememberPlace = [places = recentPlacesOf(context)](const std::string& id) { places.remember(id); };
  hooks.showEntity = entityShower(screen, std::move(hasScreen));
  if (census)
    census->note("collections", {{"aliasesAsLinks", bool(hooks.aliasesAsLinks)},
                                 {"rememberPlace", bool(hooks.rememberPlace)},
                                 {"showEntity", bool(hooks.showEntity)}});
  operations_ = CollectionOperations::create(context.container(), std::move(people), std::move(hooks));
  documents->setCollections(operations_);

  QPointer<home::HomeScreen> shown(&screen);
  std::weak_ptr<CollectionOperations> weak = operations_;
  for (const char* kind : {"project", "topic", "term"})
    registrations_.push_back(
        commands.add(std::string(kind) + ".create", [shown, weak, kind = std::string(kind)] {
          if (const auto live = weak.lock(); live && shown) live->createEntity(shown, kind);
        }));
}

CollectionDialogWiring::~CollectionDialogWiring() = default;

void addCollectionActions(document_list::StructureActions& actions, CollectionsNow operations,
                          home::HomeScreen& home) {
  QPointer<home::HomeScreen> shown(&home);
  // A child entity is created first, then placed under its parent.
  actions.newEntity = [shown, operations, move = actions.moveEntity](const std::string& kind,
                                                                     const std::string& parentId) {
    const auto live = operations();
    if (!live || !shown) return;
    const auto saved = live->editCollectionEntity(shown, kind);
    saved.whenReady([saved, move, parentId] {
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
