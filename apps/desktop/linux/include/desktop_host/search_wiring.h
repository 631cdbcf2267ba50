#pragma once

// The search of the window: the global search's filters, results and query
// pipeline with the window's context (names of the open vault, ranking by
// the acting document's projects and this device's opened documents), the
// published index as the home screen reads and writes it, and the
// inspector's backlinks read from the index's backlinks holder.
//
// `openGlobalSearch` (the sidebar's "Suche") shows the search section and
// runs the field's text again, only while the frame shows a screen for that
// section; without one it does nothing (the entry is disabled).
//
// Threads: user-interface thread only.

#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop_document_area/info_panel.h"
#include "desktop_home/home_screen.h"
#include "desktop_home/home_services.h"
#include "desktop_search/global_search_pipeline.h"
#include "desktop_search/search_index_access.h"
#include "desktop_state/container.h"

namespace qavro::lifecycle {
class VaultLifecycleController;
}

namespace qavro::host {

class WindowSearch final : public home::Search {
 public:
  // `container` outlives the object; `lifecycle` (may be null) gives the
  // documents this device opened; `noteFullGraphChange` (may be empty)
  // tells the graph view that every index edge is to be reloaded before an
  // index is published.
  WindowSearch(state::Container& container, std::shared_ptr<lifecycle::VaultLifecycleController> lifecycle,
               std::function<void()> noteFullGraphChange = {});
  ~WindowSearch() override;
  WindowSearch(const WindowSearch&) = delete;
  WindowSearch& operator=(const WindowSearch&) = delete;

  // Binds the home screen once it exists; until then the search runs nothing.
  void attach(home::HomeScreen& screen);

  void openGlobalSearch() override;
  // The results' count of documents the index has not caught up with.
  void setStaleDocumentCount(std::int64_t count);
  // After the index settled: the search section's query runs again when the
  // section is shown and its field holds text.
  void rerunShownQuery();
  // The index runs and the semantic worker belong to the index lifecycle.
  void cancelIndexing() override {}
  void stopSemantic() override {}
  // Closes the published index and publishes none.
  void close() override;
  void releaseMemory() override;
  // The saved views as the window's facet wiring reads and applies them;
  // without them the sidebar's saved views stay disabled.
  struct SavedViews {
    std::function<std::optional<std::string>(const std::string& id)> name;
    std::function<void(const std::string& id)> open;
  };
  void setSavedViews(SavedViews views) { savedViews_ = std::move(views); }
  bool opensSavedViews() const override { return savedViews_.name && savedViews_.open; }
  std::optional<std::string> savedViewName(const std::string& id) const override {
    return savedViews_.name ? savedViews_.name(id) : std::nullopt;
  }
  void openSavedView(const std::string& id) override {
    if (savedViews_.open) savedViews_.open(id);
  }

  search::GlobalSearchModel& model() { return model_; }
  search::SearchIndexAccess& index() { return index_; }
  // Null before `attach`.
  search::GlobalSearchPipeline* pipeline() { return pipeline_.get(); }

  // The search field's text, shared with the search section's view.
  const std::string& fieldText() const { return fieldText_; }
  void setFieldText(std::string text) { fieldText_ = std::move(text); }
  // How the section's view takes the focus into its field; none: no view.
  void setFocusField(std::function<void()> focus) { focusField_ = std::move(focus); }
  // How the section's view scrolls its results back to the top when a new
  // search starts; none: no view.
  void setJumpToTop(std::function<void()> jump) { jumpToTop_ = std::move(jump); }
  // Whether a view takes the focus and the scrolling.
  bool hasSectionView() const { return focusField_ && jumpToTop_; }
  // Completes a text search's hits with similar passages (before `attach`):
  // called with the text, its ranked hits, the documents the filter allows
  // and the hook that shows the completed hits while that search is current.
  using SimilarPassages =
      std::function<void(const std::string& text, const std::vector<vardle::search_index::SearchHit>& hits,
                         const std::optional<std::set<std::string>>& allowed,
                         std::function<void(std::vector<vardle::search_index::SearchHit>)> apply)>;
  void setSimilarPassages(SimilarPassages similar) { similar_ = std::move(similar); }

  // The hits ranked with the window's context (the global project facets
  // too with `withFilters`).
  std::vector<vardle::search_index::SearchHit> rankHits(std::vector<vardle::search_index::SearchHit> hits,
                                                        bool withFilters);
  // The id a name of the search syntax stands for in the open vault.
  std::optional<std::string> resolveName(vardle::search_syntax::SearchNameKind kind, std::string_view name);

 private:
  void vaultChanged(const state::VaultSessionPtr& session);

  SavedViews savedViews_;
  state::Container& container_;
  std::shared_ptr<lifecycle::VaultLifecycleController> lifecycle_;
  QPointer<home::HomeScreen> screen_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  search::GlobalSearchModel model_;
  search::SearchIndexAccess index_;
  std::unique_ptr<search::GlobalSearchPipeline> pipeline_;
  std::string fieldText_;
  std::function<void()> focusField_;
  std::function<void()> jumpToTop_;
  SimilarPassages similar_;
  state::Subscription vaultWatch_;
  std::optional<std::string> vaultFolder_;
  std::shared_ptr<const state::VaultContents> vaultContents_;
};

// The inspector's backlinks of a document from the index's backlinks holder
// and the index flags: a list delivered stays shown while the next one is
// read and after a failure. `changed` runs when a later value of the shown
// document's backlinks arrives (the window rebuilds).
std::function<document_area::BacklinkInputs(const std::string& documentId)> inspectorBacklinks(
    state::Container& container, std::function<void()> changed);

// The semantic work's part of the home's search.
struct SemanticSearchPart {
  std::function<void()> stop;
  // The toolbar's semantic cases, shown when the index has nothing to show
  // but a failure (`Shown::nothing` when none).
  std::function<home::IndexIndicator()> indicator;
};

// The home screen's one search: the global query of `window`, the index
// part (cancelling, closing, memory, requests, the toolbar's indicator) of
// `index`, which alone owns the index it publishes, and the semantic work's
// stop and toolbar cases (`semantic`, members may be empty).
std::shared_ptr<home::Search> composedSearch(std::shared_ptr<WindowSearch> window,
                                             std::shared_ptr<home::Search> index,
                                             SemanticSearchPart semantic = {});

}  // namespace qavro::host
