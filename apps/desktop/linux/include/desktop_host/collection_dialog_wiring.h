#pragma once

// Projects, topics and terms in the window: their dialog from the commands
// "project.create", "topic.create" and "term.create" (the new entity is then
// selected, and its section shown when the frame has one), from the
// structure menus of the document list ("Neues Projekt darin" and "Neues
// Thema darin" create it and place it under the entity, "Umbenennen und
// bearbeiten…" edits it), the ready-made project ("Neues Projekt aus
// Vorlage darin"), "entity.edit" (a picker "Bearbeiten" over every person,
// project, topic and term; people get their own dialog), and creating one
// of a name for the filing dialog.
//
// The commits go the people's road (people_wiring.h).
//
// Threads: user-interface thread only.

#include <functional>
#include <memory>
#include <vector>

#include "desktop_document_list/structure_actions.h"
#include "desktop_home/command_table.h"

namespace qavro::app {
class AppContext;
}
namespace qavro::home {
class HomeScreen;
}
namespace qavro::people {
class CollectionOperations;
class PeopleOperations;
}  // namespace qavro::people

namespace qavro::host {

class DocumentWiring;
class WiringCensus;

class CollectionDialogWiring {
 public:
  // `screen` and `context` outlive the wiring; `census` may be null;
  // `hasScreen` tells whether the frame shows a section.
  CollectionDialogWiring(home::HomeScreen& screen, app::AppContext& context,
                         std::shared_ptr<people::PeopleOperations> people,
                         const std::shared_ptr<DocumentWiring>& documents, home::CommandTable& commands,
                         std::function<bool(int section)> hasScreen, WiringCensus* census);
  ~CollectionDialogWiring();
  CollectionDialogWiring(const CollectionDialogWiring&) = delete;
  CollectionDialogWiring& operator=(const CollectionDialogWiring&) = delete;

  const std::shared_ptr<people::CollectionOperations>& operations() const { return operations_; }

 private:
  std::shared_ptr<people::CollectionOperations> operations_;
  std::vector<home::CommandTable::Registration> registrations_;
};

// The list's structure menu entries that open the dialogs: new child
// entities (created, then moved under their parent with the bundle's
// `moveEntity`, so set that first), editing, the ready-made project. The
// list is built before the operations exist: `operations` finds them when a
// menu entry is chosen (none: nothing happens).
using CollectionsNow = std::function<std::shared_ptr<people::CollectionOperations>()>;
void addCollectionActions(document_list::StructureActions& actions, CollectionsNow operations,
                          home::HomeScreen& home);

}  // namespace qavro::host
