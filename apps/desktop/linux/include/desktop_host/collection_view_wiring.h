#pragma once

// The projects and topics sections in the window (sections 4 and 5, Strg+5
// and Strg+6): one collection view (desktop_people/collection_view.h) per
// section, made when the section is shown and dropped when it is left, over
// the collection operations of CollectionDialogWiring (the entity dialog,
// the ready-made project), the people's description notes, the documents'
// road (saving, opening, a new note filed under the entry) and the device
// preference `collectionSort`.
//
// Choosing an entry saves the open documents first and then selects it in
// the navigation state; a failed save keeps the selection. Opening another
// entry (its path, its children) selects it and shows its section.
// "Aufgaben ansehen" shows the task section filtered to the entry and the
// entries below it.
//
// The section is made before the home screen exists; `attach` hands it the
// operations once they do. Until then, and after either went away, the
// view's actions do nothing.
//
// Threads: user-interface thread only.

#include <memory>
#include <string>

#include "desktop_frame/brand_frame.h"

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

class CollectionViewSection {
 public:
  // `kind` is "project" or "topic"; `context` outlives the section.
  CollectionViewSection(std::string kind, app::AppContext& context,
                        std::shared_ptr<DocumentWiring> documents);
  ~CollectionViewSection();
  CollectionViewSection(const CollectionViewSection&) = delete;
  CollectionViewSection& operator=(const CollectionViewSection&) = delete;

  frame::SectionContent content();
  // The operations the view's actions run; `census` may be null.
  void attach(std::shared_ptr<people::CollectionOperations> collections,
              std::shared_ptr<people::PeopleOperations> people, WiringCensus* census);
  // The version history's "Verlauf" (set before `attach`).
  void showHistoryWith(std::function<void(const std::string& objectId)> history);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Saves the open documents, then selects the project or topic `id` in the
// navigation state and, when `show`, shows its section; a failed save keeps
// the section and the selection. What the sections, the document list's
// structure menus, the breadcrumb and the references open an entry with.
void openCollection(home::HomeScreen& home, DocumentWiring& documents, const std::string& kind,
                    const std::string& id, bool show = true);

}  // namespace qavro::host
