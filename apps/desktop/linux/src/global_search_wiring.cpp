/*
 * Connects the global search view to the window's search, the index state and the home screen.
 * Changes in the watched providers come in through showSoon(), which gathers them into one show();
 * that reads all inputs afresh and presents them. What the user does in the view goes the other
 * way, through the hooks of support(). The section and the content it hands out share one State,
 * while the view's hooks hold it weakly and do nothing once it is gone. A facet bar must be set
 * before the view is built, or the view gets none.
 */
#include "desktop_host/global_search_wiring.h"

#include <QTimer>

#include "desktop_home/home_screen.h"
#include "desktop_host/search_hits.h"
#include "desktop_host/search_wiring.h"
#include "desktop_search/search_index_state.h"
#include "desktop_search/semantic_status_state.h"
#include "desktop_search_views/global_search_view.h"
#include "desktop_state/navigation_state.h"
#include "desktop_state/read_models.h"
#include "desktop_state/vault_session.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::host {

using vardle::search_index::SearchHit;

struct GlobalSearchSection::State {
  // Held by reference, so the container must outlive every holder of this state, including the
  // content given to the frame.
  state::Container& container;
  std::shared_ptr<WindowSearch> search;
  std::weak_ptr<DocumentWiring> documents;
  std::function<search::IndexStatus()> indexStatus;
  QPointer<home::HomeScreen> home;
  QPointer<search_views::GlobalSearchView> view;
  std::vector<state::Subscription> watches;
  // True from the moment a show() is queued until one runs.
  bool showPending = false;
  GlobalSearchSection::FacetBarBuild buildFacetBar;
  std::function<void()> presentFacetBar;

  bool sectionShown() const {
    return home && home->mounted() && !home->disposed() && home->root() &&
           home->section() == state::section::kSearch;
  }

  // The semantic home's state, as it last published it.
  std::optional<std::string> semanticLine() const {
    return search::semanticStatusLine(container.read(search::semantic_status_state::semanticStatusProvider));
  }

  void show() {
    // Cleared before the early return, so that a request arriving while the section is hidden does
    // not block later ones.
    showPending = false;
    if (!view || !sectionShown()) return;
    const search::IndexStatus status = indexStatus ? indexStatus() : search::IndexStatus{};
    search_views::GlobalSearchInputs inputs;
    inputs.readOnly = home->busy() || home->vaultReadOnly();
    inputs.indexBusy = status.busy;
    inputs.indexError = status.error;
    inputs.indexOpen = container.read(search::search_index_state::searchIndexProvider) != nullptr;
    inputs.swapping = container.read(search::search_index_state::searchIndexSwappingProvider);
    inputs.results = search->model().results();
    inputs.viewConditions = search->model().filters().viewFilters().size();
    view->present(inputs);
    // After the view, so that the bar is presented over inputs that are already current.
    if (presentFacetBar) presentFacetBar();
  }

  // One rebuild for the changes of one turn of the event loop.
  void showSoon(const std::shared_ptr<State>& self) {
    if (showPending || !view) return;
    showPending = true;
    // If three providers change in one turn, the first queues this timer and the other two return
    // above. A show() called directly in the meantime clears the flag, and the timer then does
    // nothing. With the view as context, the timer dies with it.
    QTimer::singleShot(0, view, [weak = std::weak_ptr<State>(self)] {
      if (const auto live = weak.lock(); live && live->showPending) live->show();
    });
  }

  search_views::GlobalSearchSupport support(const std::shared_ptr<State>& self) {
    std::weak_ptr<State> weak = self;
    search_views::GlobalSearchSupport bundle;
    bundle.queryGlobalSearch = [weak](const std::string& text) {
      const auto live = weak.lock();
      if (!live) return;
      // Stored even when there is no pipeline to run the query, because a newly built view takes
      // its text from here.
      live->search->setFieldText(text);
      if (search::GlobalSearchPipeline* pipeline = live->search->pipeline()) pipeline->query(text);
    };
    bundle.selectHit = [weak](int index) {
      const auto live = weak.lock();
      if (!live || !live->home) return;
      live->home->setState([&] { live->search->model().setSelectedIndex(index); });
    };
    bundle.openSearchHit = [weak](const SearchHit& hit) {
      const auto live = weak.lock();
      if (!live || !live->home) return;
      // The wiring is locked for the whole call; without it there is nothing to open the hit with,
      // and the focus stays where it is.
      const auto documents = live->documents.lock();
      if (!documents) return;
      // The focus waits on the home screen, not on whatever follows the field
      // once the section is hidden, so the opened editor can take it.
      live->home->setFocus(Qt::OtherFocusReason);
      searchHitOpener(live->home, documents)(hit);
    };
    bundle.hitMeta = [weak](const SearchHit& hit) {
      const auto live = weak.lock();
      return live ? windowHitMeta(live->container, hit) : std::string();
    };
    bundle.hitTint = [weak](const SearchHit& hit) -> std::optional<QColor> {
      const auto live = weak.lock();
      return live ? windowHitTint(live->container, hit) : std::nullopt;
    };
    bundle.semanticStatusLine = [weak]() -> std::optional<std::string> {
      const auto live = weak.lock();
      return live ? live->semanticLine() : std::nullopt;
    };
    bundle.globalHasFacets = [weak] {
      const auto live = weak.lock();
      return live && live->search->model().hasFacets();
    };
    return bundle;
  }
};

GlobalSearchSection::GlobalSearchSection(state::Container& container, std::shared_ptr<WindowSearch> search,
                                         std::shared_ptr<DocumentWiring> documents,
                                         std::function<search::IndexStatus()> indexStatus)
    : state_(std::make_shared<State>(State{.container = container,
                                           .search = std::move(search),
                                           .documents = documents,
                                           .indexStatus = std::move(indexStatus),
                                           .home = {},
                                           .view = {},
                                           .watches = {}})) {}

// The content's lambdas may keep the state alive after the section, so its subscriptions are ended
// here by hand. The search is shared too, so the callbacks placed in it are emptied.
GlobalSearchSection::~GlobalSearchSection() {
  state_->watches.clear();
  state_->search->setFocusField({});
  state_->search->setJumpToTop({});
}

frame::SectionContent GlobalSearchSection::content() {
  return frame::SectionContent{
      .build = [state = state_](home::HomeScreen& home, QWidget* parent) -> QWidget* {
        // Must be set before anything is shown: sectionShown() is false without a home, and show()
        // would present nothing.
        state->home = &home;
        auto* view = new search_views::GlobalSearchView(state->support(state), parent);
        state->view = view;
        view->setQueryText(QString::fromStdString(state->search->fieldText()));
        if (state->buildFacetBar) view->setFacetBar(state->buildFacetBar(home, *view));
        std::weak_ptr<State> weak = state;
        state->search->setFocusField([weak] {
          if (const auto live = weak.lock(); live && live->view) {
            // Brings the view up to date before the field takes the keyboard. In a hidden section
            // show() returns early, but the field is still focused.
            live->show();
            live->view->focusField();
          }
        });
        state->search->setJumpToTop([weak] {
          if (const auto live = weak.lock(); live && live->view) live->view->jumpToTop();
        });
        // Generic because the providers publish different types. The value itself is ignored,
        // since show() reads everything again.
        auto soon = [weak](const auto&) {
          if (const auto live = weak.lock()) live->showSoon(live);
        };
        // These five watches cover the results, filters, index and semantic state. The home's busy
        // and read-only flags and the index status have no watch here; they are picked up whenever
        // show() runs, as on a refresh of the home.
        state->watches.push_back(
            state->container.listen(search::global_search_state::globalSearchResultsProvider, soon));
        state->watches.push_back(
            state->container.listen(search::global_search_state::globalSearchFiltersProvider, soon));
        state->watches.push_back(
            state->container.listen(search::search_index_state::searchIndexProvider, soon));
        state->watches.push_back(
            state->container.listen(search::search_index_state::searchIndexSwappingProvider, soon));
        state->watches.push_back(
            state->container.listen(search::semantic_status_state::semanticStatusProvider, soon));
        return view;
      },
      .present = [state = state_](const home::Refresh&) { state->show(); },
  };
}

void GlobalSearchSection::setFacetBar(FacetBarBuild build, std::function<void()> present) {
  // The build function is used only when content() builds the view, whereas the present function
  // is looked up at every show() and takes effect from the next one.
  state_->buildFacetBar = std::move(build);
  state_->presentFacetBar = std::move(present);
}

}  // namespace qavro::host
