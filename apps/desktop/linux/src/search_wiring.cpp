/*
 * Joins the window's search model, query pipeline and index to the home screen and the open vault.
 * Opening the search or rerunning a query does nothing until attach() has run: it builds the
 * pipeline from hooks that call back into this object, then follows the vault session, whose
 * changes reach the model through vaultChanged(). Queries start from the field's text, and the
 * hooks resolve names and rank hits for the pipeline. composedSearch() puts the window, index and
 * semantic parts behind one interface. The backlink code at the end is separate and keeps its own
 * shared state for an inspector.
 */
#include "desktop_host/search_wiring.h"

#include <QTimer>

#include "desktop_device/opened_documents.h"
#include "desktop_host/custom_types.h"
#include "desktop_lifecycle/vault_lifecycle_controller.h"
#include "desktop_people/person_names.h"
#include "desktop_search/index_families.h"
#include "desktop_search/search_ranking.h"
#include "desktop_state/read_models.h"
#include "desktop_state/vault_session.h"
#include "desktop_ui/document_types.h"
#include "desktop_ui/time_source.h"
#include "vardle_domain/text_trim.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::host {

using search::SharedSearchIndex;
using vardle::search_index::SearchHit;
using vardle::search_syntax::SearchNameKind;

// The predicate given to model_ and index_ reads screen_ at each call, so it is true before
// attach() as well as after the screen is disposed.
WindowSearch::WindowSearch(state::Container& container,
                           std::shared_ptr<lifecycle::VaultLifecycleController> lifecycle,
                           std::function<void()> noteFullGraphChange)
    : container_(container),
      lifecycle_(std::move(lifecycle)),
      model_(container, [this] { return !screen_ || screen_->disposed(); }),
      index_(
          container, [this] { return !screen_ || screen_->disposed(); }, std::move(noteFullGraphChange)) {}

WindowSearch::~WindowSearch() { *alive_ = false; }

// The hooks are filled in first because they are moved into the pipeline, and the pipeline exists
// before the vault is followed because vaultChanged() may stop it.
void WindowSearch::attach(home::HomeScreen& screen) {
  screen_ = &screen;
  search::GlobalSearchHooks hooks;
  hooks.model = &model_;
  hooks.container = &container_;
  hooks.startTimer = [](std::chrono::milliseconds delay, std::function<void()> fire) {
    return ui::timeSource().startSingleShot(delay, std::move(fire));
  };
  hooks.cancelTimer = [](std::uint64_t id) { ui::timeSource().cancel(id); };
  hooks.mounted = [this] { return screen_ && screen_->mounted(); };
  // The change itself runs through setState, so without a screen it is dropped, not applied
  // silently.
  hooks.rebuild = [this](const std::function<void()>& change) {
    if (screen_) screen_->setState(change);
  };
  hooks.resolveName = [this](SearchNameKind kind, std::string_view name) { return resolveName(kind, name); };
  hooks.structure = [this] {
    const auto& structure = container_.read(state::read_models::entityStructureProvider);
    return structure ? *structure : state::read_models::EntityStructure{};
  };
  hooks.jumpToTop = [this] {
    if (jumpToTop_) jumpToTop_();
  };
  hooks.rankHits = [this](std::vector<SearchHit> hits) { return rankHits(std::move(hits), true); };
  // similar_ is tested here once, so it must be set before attach() for similar hits to be asked
  // for at all. jumpToTop_ is tested at each call instead and may be set later.
  if (similar_)
    hooks.appendSimilar = [this, alive = std::weak_ptr<bool>(alive_)](
                              const std::string& text, std::uint64_t generation,
                              const std::vector<SearchHit>& hits,
                              const std::optional<std::set<std::string>>& allowed) {
      similar_(text, hits, allowed, [this, alive, generation](std::vector<SearchHit> completed) {
        // The similar hits can arrive after the query was replaced or this object was destroyed.
        // The expiry test comes first because the other conditions read members; a result from an
        // older generation is discarded so that it can't overwrite newer hits.
        if (alive.expired() || !pipeline_ || !pipeline_->current(generation) || !screen_) return;
        screen_->setState([&] { model_.setHits(std::move(completed)); });
      });
    };
  pipeline_ = std::make_unique<search::GlobalSearchPipeline>(std::move(hooks));
  vaultWatch_ = container_.listen(state::vault_session::vaultSessionProvider,
                                  [this](const state::VaultSessionPtr& session) { vaultChanged(session); });
  // Handles a vault that is already open. If the listener has already reported the same session,
  // this call changes nothing, since folder and contents then match the stored ones.
  vaultChanged(container_.read(state::vault_session::vaultSessionProvider));
}

// Sorts a session change into three cases by comparing it with the last folder and contents. Going
// from folder A to B activates a vault, going from A to no session closes it, and staying in A
// with a different contents object is a reload. The same folder with the same contents does
// nothing.
void WindowSearch::vaultChanged(const state::VaultSessionPtr& session) {
  const std::optional<std::string> folder = session ? std::optional(session->directory()) : std::nullopt;
  const std::shared_ptr<const state::VaultContents> contents = session ? session->sharedContents() : nullptr;
  if (folder != vaultFolder_) {
    vaultFolder_ = folder;
    // Stored here too, so that the next notification with these contents is not taken for a
    // reload.
    vaultContents_ = contents;
    if (folder) {
      model_.vaultActivated();
    } else {
      if (pipeline_) pipeline_->stop();
      model_.vaultClosed();
    }
    return;
  }
  // Contents are compared by pointer, so a new object counts as a reload even if its data is
  // equal. Null contents keep the last known ones.
  if (contents && contents != vaultContents_) {
    vaultContents_ = contents;
    model_.vaultReloaded(contents->projects, contents->topics);
  }
}

void WindowSearch::openGlobalSearch() {
  if (!screen_ || !pipeline_ || !screen_->mounted() || !screen_->root()) return;
  if (!screen_->sectionHasScreen(state::section::kSearch)) return;
  // A QPointer turns null when the screen is deleted, which lets the delayed focus call below
  // detect it.
  QPointer<home::HomeScreen> screen = screen_;
  screen->setState([screen] {
    screen->navigate(
        [](const state::NavigationState& nav) { return nav.copyWith({.section = state::section::kSearch}); });
  });
  // The field may still hold text from an earlier visit; its query is run again so the hits shown
  // match the present vault. Blank text starts no query.
  if (!vardle::text::trimmed(fieldText_).empty()) pipeline_->query(fieldText_);
  std::weak_ptr<bool> alive = alive_;
  // Focus waits for the next turn of the event loop, after the navigation above has been
  // requested. By then the user may have left the section or the window may be gone, so everything
  // is checked again. With the screen as context object, Qt drops the call if the screen is
  // destroyed first.
  QTimer::singleShot(0, screen, [this, alive, screen] {
    if (alive.expired() || !screen || !screen->mounted() || screen->section() != state::section::kSearch)
      return;
    if (focusField_) focusField_();
  });
}

void WindowSearch::setStaleDocumentCount(std::int64_t count) { model_.setStaleDocumentCount(count); }

// Acts only while the search section is on display; openGlobalSearch() runs the query again when
// the section is next opened through it.
void WindowSearch::rerunShownQuery() {
  if (!screen_ || !pipeline_ || !screen_->mounted() || screen_->section() != state::section::kSearch) return;
  if (!vardle::text::trimmed(fieldText_).empty()) pipeline_->query(fieldText_);
}

namespace {

// One search over the two parts; see composedSearch.
class ComposedSearch final : public home::Search {
 public:
  // Both pointers are used without a null check and must be set. The functions in the semantic
  // part may be empty and are tested before each call.
  ComposedSearch(std::shared_ptr<WindowSearch> window, std::shared_ptr<home::Search> index,
                 SemanticSearchPart semantic)
      : window_(std::move(window)), index_(std::move(index)), semantic_(std::move(semantic)) {}
  void openGlobalSearch() override { window_->openGlobalSearch(); }
  void cancelIndexing() override { index_->cancelIndexing(); }
  void stopSemantic() override {
    index_->stopSemantic();
    if (semantic_.stop) semantic_.stop();
  }
  void close() override { index_->close(); }
  void releaseMemory() override { index_->releaseMemory(); }
  void scheduleIndex(bool afterEdit) override { index_->scheduleIndex(afterEdit); }
  bool opensSavedViews() const override { return window_->opensSavedViews(); }
  std::optional<std::string> savedViewName(const std::string& id) const override {
    return window_->savedViewName(id);
  }
  void openSavedView(const std::string& id) override { window_->openSavedView(id); }
  // The index's running build and pending update come first, then the
  // semantic sync, then the index's failure.
  home::IndexIndicator indexIndicator() const override {
    using Shown = home::IndexIndicator::Shown;
    const home::IndexIndicator index = index_->indexIndicator();
    // Without a semantic indicator the index's own is returned whatever it shows, a failure
    // included.
    if (index.shown == Shown::running || index.shown == Shown::placeholder || !semantic_.indicator)
      return index;
    const home::IndexIndicator semantic = semantic_.indicator();
    return semantic.shown == Shown::nothing ? index : semantic;
  }

 private:
  std::shared_ptr<WindowSearch> window_;
  std::shared_ptr<home::Search> index_;
  SemanticSearchPart semantic_;
};

}  // namespace

std::shared_ptr<home::Search> composedSearch(std::shared_ptr<WindowSearch> window,
                                             std::shared_ptr<home::Search> index,
                                             SemanticSearchPart semantic) {
  return std::make_shared<ComposedSearch>(std::move(window), std::move(index), std::move(semantic));
}

void WindowSearch::close() {
  // The local shared pointer keeps the index alive while it is closed and then unpublished. With
  // no index open, nothing is published.
  if (const SharedSearchIndex open = index_.index()) {
    open->close();
    index_.publish(nullptr);
  }
}

void WindowSearch::releaseMemory() {
  // Unlike close(), this leaves the index published and usable by its readers; the result passed
  // to the callback is ignored.
  if (const SharedSearchIndex open = index_.index()) open->releaseMemory([](auto) {});
}

// Gathers what the ranking weighs: the projects in context, taken from the main view's document
// and, through withFilters, the project filters; the times documents were opened; and each
// object's projects from the graph. A missing source leaves its input empty or null, and ranking
// still runs.
std::vector<SearchHit> WindowSearch::rankHits(std::vector<SearchHit> hits, bool withFilters) {
  std::optional<vardle::Json> documentData;
  if (screen_ && !screen_->disposed())
    if (const state::DocumentSessionPtr open = screen_->openSession(home::ActingSession::mainView())) {
      const vardle::Json& document = open->document();
      // Only an object under "data" is used. Otherwise documentData stays empty and the context
      // has no document to draw on.
      if (document.isObject() && document["data"].isObject()) documentData = document["data"];
    }
  const std::set<std::string> context = search::search_ranking::searchContextProjects(
      documentData, model_.filters().projects().inOrder(), withFilters);
  search::search_ranking::OpenedAt openedAt;
  if (lifecycle_ && lifecycle_->openedDocuments()) openedAt = lifecycle_->openedDocuments()->times();
  // This shared pointer has to live until the function returns, because the ranking callback uses
  // the raw graph pointer taken from it.
  const std::shared_ptr<const state::VaultContents> contents =
      container_.read(state::read_models::vaultContentsProvider);
  const vardle::VaultGraph* graph = contents ? contents->graph.get() : nullptr;
  return search::search_ranking::rankSearchHits(hits, context, openedAt, [graph](const std::string& id) {
    return search::search_ranking::projectsOfObject(graph, id);
  });
}

// Builds the list of id and label pairs for the wanted kind and leaves the matching to
// global_query::resolveName. Document types can be resolved with no vault open, just without
// custom types; the other kinds need the vault's contents.
std::optional<std::string> WindowSearch::resolveName(SearchNameKind kind, std::string_view name) {
  const std::shared_ptr<const state::VaultContents> contents =
      container_.read(state::read_models::vaultContentsProvider);
  const vardle::VaultGraph* graph = contents ? contents->graph.get() : nullptr;
  std::vector<search::global_query::NameCandidate> candidates;
  if (kind == SearchNameKind::documentType) {
    const ui::CustomDocumentTypes custom = graph ? vaultDocumentTypes(*graph) : ui::CustomDocumentTypes{};
    std::vector<std::string> customIds;
    for (const ui::CustomDocumentType& type : custom)
      customIds.push_back(type.id);
    for (const std::string& id : search::global_query::documentTypeIds(customIds))
      candidates.push_back({id, ui::documentTypeLabel(id, custom).toStdString()});
    return search::global_query::resolveName(name, candidates);
  }
  if (!contents) return std::nullopt;
  // Every kind other than project and topic ends up with the people list, so a new kind needs its
  // own branch here.
  const std::vector<std::string>& ids = kind == SearchNameKind::project ? contents->projects
                                        : kind == SearchNameKind::topic ? contents->topics
                                                                        : contents->people;
  // An id for which no name is found is left out, so it can't be matched.
  for (const std::string& id : ids)
    if (const std::optional<std::string> label = people::entityName(graph, id))
      candidates.push_back({id, *label});
  return search::global_query::resolveName(name, candidates);
}

// --- The inspector's backlinks -----------------------------------------------------

namespace {

// State shared between the calls of one inspectorBacklinks() function. The container is held by
// reference and must outlive it.
struct BacklinkWatch {
  state::Container& container;
  std::function<void()> changed;
  std::optional<std::string> documentId;
  state::Subscription subscription;
  // Last list received for documentId. No value means none has arrived yet, while an empty list is
  // a real answer: no backlinks.
  std::optional<std::vector<document_area::Backlink>> delivered;
};

std::vector<document_area::Backlink> shownBacklinks(const std::vector<search::BacklinkHit>& hits) {
  std::vector<document_area::Backlink> links;
  links.reserve(hits.size());
  for (const search::BacklinkHit& hit : hits)
    links.push_back({hit.sourceDocumentId, hit.sourceBlockId, hit.referenceId, hit.title, hit.sourceExcerpt});
  return links;
}

// Keeps the last good list visible through later reloads and failures. If three links were
// delivered and the index then fails, the snapshot holds those three plus the error; had nothing
// been delivered, it would hold the error alone.
document_area::BacklinkSnapshot snapshotOf(BacklinkWatch& watch,
                                           const search::IndexList<search::BacklinkHit>& list) {
  using Snapshot = document_area::BacklinkSnapshot;
  switch (list.status()) {
    case search::IndexList<search::BacklinkHit>::Status::ready:
      watch.delivered = shownBacklinks(list.items());
      return Snapshot::data(*watch.delivered);
    case search::IndexList<search::BacklinkHit>::Status::failed:
      return watch.delivered ? Snapshot::data(*watch.delivered).failed(list.error())
                             : Snapshot::failure(list.error());
    case search::IndexList<search::BacklinkHit>::Status::loading:
      break;
  }
  return watch.delivered ? Snapshot::data(*watch.delivered).reloading() : Snapshot::loading();
}

}  // namespace

// The returned function is meant to be called on each rebuild: it moves the subscription only when
// the document changes and otherwise just reads the current state.
std::function<document_area::BacklinkInputs(const std::string& documentId)> inspectorBacklinks(
    state::Container& container, std::function<void()> changed) {
  auto watch = std::make_shared<BacklinkWatch>(BacklinkWatch{container, std::move(changed), {}, {}, {}});
  return [watch](const std::string& documentId) {
    const auto& provider = search::index_families::backlinksProvider(documentId);
    if (watch->documentId != documentId) {
      watch->documentId = documentId;
      // Without this reset the previous document's links would show as reloading under the new
      // document.
      watch->delivered.reset();
      // The watch owns the subscription, so a strong pointer in the callback would keep the watch
      // alive for good.
      std::weak_ptr<BacklinkWatch> weak = watch;
      watch->subscription = watch->container.listen(provider, [weak](const auto&) {
        // The new value is ignored here; changed() is expected to lead to another call, which
        // reads the provider again.
        if (const auto live = weak.lock(); live && live->changed) live->changed();
      });
    }
    document_area::BacklinkInputs inputs;
    inputs.documentOpen = true;
    inputs.indexOpen = watch->container.read(search::search_index_state::searchIndexProvider) != nullptr;
    inputs.indexSwapping = watch->container.read(search::search_index_state::searchIndexSwappingProvider);
    inputs.snapshot = snapshotOf(*watch, watch->container.read(provider));
    return inputs;
  };
}

}  // namespace qavro::host
