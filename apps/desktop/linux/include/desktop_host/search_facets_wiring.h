#pragma once

// The facet bar of the search section and the saved search views: the bar's
// menus read the open vault (types, tags, people, projects, topics and saved
// views, each when its menu opens), its changes go to the window's search
// filters and run the field's text again. Saving asks for a name
// ("saved-view-name", at most 120 characters), saves the open documents,
// commits a new object of kind "saved_view" ("create_saved_view"), reloads
// and arms the history packing; deleting asks first and commits a deleted
// copy on the view's single head ("delete_saved_view"); applying restores
// the facets and the text of a view and runs it in the search section.
//
// Saved views come from other replicas too: a view whose data does not read
// is refused ("Diese Suchansicht verwendet noch nicht unterstützte Filter."),
// one without exactly one live head is "Suchansicht hat einen Konflikt oder
// fehlt."; neither changes anything. Only a failed commit reports the save
// as failed; a failed reload or packing request after it is reported as
// such, so nobody saves the view twice.
//
// Threads: user-interface thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop_home/command_host.h"
#include "desktop_host/global_search_wiring.h"
#include "desktop_lifecycle/vault_lifecycle_controller.h"
#include "desktop_search_views/global_facet_bar.h"
#include "desktop_state/container.h"

namespace qavro::host {

class DocumentWiring;
class WindowSearch;

class SearchFacetsWiring {
 public:
  SearchFacetsWiring(state::Container& container, std::shared_ptr<WindowSearch> search,
                     std::shared_ptr<DocumentWiring> documents,
                     std::weak_ptr<lifecycle::VaultLifecycleController> lifecycle);
  ~SearchFacetsWiring();
  SearchFacetsWiring(const SearchFacetsWiring&) = delete;
  SearchFacetsWiring& operator=(const SearchFacetsWiring&) = delete;

  // Puts the bar into the section's views.
  void attach(GlobalSearchSection& section);
  // Binds the home screen once it exists; until then nothing applies.
  void attachHome(home::HomeScreen& home);
  // Applies the saved view `id`.
  void applySavedView(const std::string& id);
  // Lets the sidebar name and open the saved views through `search`.
  void offerSavedViews(WindowSearch& search);
  // The bar's operations as the window's search commands run them: every
  // change of the filters also shows the search section, and the modified
  // range ("Geändert") is asked over the home screen.
  search_views::GlobalFacetBarSupport commandOperations();
  // What the search commands read: the switches, facets, whether a view
  // can be saved or saved views exist, whether the section is shown; none
  // before the home screen is bound.
  std::function<std::optional<home::SearchFacts>()> factsSource() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qavro::host
