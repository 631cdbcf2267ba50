#pragma once

// The search section ("Suche", the sidebar, Strg+8, "search.global"): the
// frame's screen for it, a GlobalSearchView fed by the window's search
// (WindowSearch: the query pipeline, the filters and the results), the index
// lifecycle's busy flag and error, and the state of similar passages.
//
// The view is shown again at every refresh of the home screen while its
// section is shown, and once per turn of the event loop after the results,
// the open index or the swapping flag changed (several changes, one
// rebuild). Showing it never runs a query: edits of the field do, and
// opening the section runs the field's text again (WindowSearch).
//
// Threads: user-interface thread only.

#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

#include "desktop_frame/brand_frame.h"
#include "desktop_host/wiring_census.h"
#include "desktop_search/hit_presentation.h"
#include "desktop_search/index_lifecycle.h"
#include "desktop_state/container.h"

namespace qavro::search_views {
class GlobalSearchView;
}
namespace qavro::host {

class DocumentWiring;
class WindowSearch;

class GlobalSearchSection {
 public:
  // `container` outlives the section; `indexStatus` reads the index
  // lifecycle's state. The semantic line follows the semantic home's state.
  GlobalSearchSection(state::Container& container, std::shared_ptr<WindowSearch> search,
                      std::shared_ptr<DocumentWiring> documents,
                      std::function<search::IndexStatus()> indexStatus);
  ~GlobalSearchSection();
  GlobalSearchSection(const GlobalSearchSection&) = delete;
  GlobalSearchSection& operator=(const GlobalSearchSection&) = delete;

  // The frame's screen of the search section.
  frame::SectionContent content();
  // The facet bar under the field: `build` makes it for each new view,
  // `present` shows it again whenever the view is shown.
  using FacetBarBuild = std::function<QWidget*(home::HomeScreen& home, search_views::GlobalSearchView& view)>;
  void setFacetBar(FacetBarBuild build, std::function<void()> present);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qavro::host
