#pragma once

// The people's operations in the window: the person dialog from the meeting
// participant picker ("Neue Person anlegen…") and from the command
// "person.create" (and "entity.edit", which the collection wiring registers
// for every kind); a reference to a person shows the people section at whom
// it stands for; merging
// ("person.merge"), undoing a merge ("person.undoMerge"), the own person
// ("person.setSelf", "person.clearSelf") and the entity notes
// ("entity.openNote"). The names the documents show for people resolve
// through the merges.
//
// The commits go the documents' road (DocumentWiring::structureWriteHooks):
// the command bus, the lifecycle's reload, the status line.
//
// Threads: user-interface thread only.

#include <memory>
#include <vector>

#include "desktop_home/command_table.h"

namespace qavro::home {
class HomeScreen;
}
namespace qavro::people {
class PeopleOperations;
}

namespace qavro::host {

class DocumentWiring;
class WiringCensus;

class PeopleWiring {
 public:
  // `screen` and `container` outlive the wiring; `census` may be null.
  PeopleWiring(home::HomeScreen& screen, state::Container& container,
               std::shared_ptr<DocumentWiring> documents, std::shared_ptr<home::CommandTable> commands,
               WiringCensus* census);
  ~PeopleWiring();
  PeopleWiring(const PeopleWiring&) = delete;
  PeopleWiring& operator=(const PeopleWiring&) = delete;

  const std::shared_ptr<people::PeopleOperations>& operations() const { return operations_; }

 private:
  void registerCommands(home::HomeScreen& screen, state::Container& container, home::CommandTable& commands);

  std::shared_ptr<people::PeopleOperations> operations_;
  std::vector<home::CommandTable::Registration> registrations_;
};

}  // namespace qavro::host
