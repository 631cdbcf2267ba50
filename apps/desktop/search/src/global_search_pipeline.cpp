/*
 * Turns typed text and chosen filters into index requests and writes the answers into the shared
 * search state. A query is compiled at once, waits out a pause on a timer, and then goes to the
 * index through run; publish or fail ends it. Each query and each stop raises a generation number,
 * and answers with an older number, or from an index that is no longer the published one, are
 * dropped before they reach the state. Deferred callbacks test a weak reference to alive_ before
 * they touch the pipeline. The model in front of the two state holders ignores writes once its
 * owner reports disposal.
 */
#include "desktop_search/global_search_pipeline.h"

#include <set>

#include "desktop_i18n/l10n.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/text_trim.h"
#include "vardle_domain/utf16.h"

namespace qavro::search {

using global_search_state::globalSearchFiltersProvider;
using global_search_state::globalSearchResultsProvider;
using vardle::search_index::SearchHit;

// --- GlobalSearchModel ---------------------------------------------------------

GlobalSearchModel::GlobalSearchModel(state::Container& container, std::function<bool()> disposed)
    : container_(container), disposed_(std::move(disposed)) {}

const GlobalSearchFilters& GlobalSearchModel::filters() const {
  return container_.read(globalSearchFiltersProvider);
}

const GlobalSearchResults& GlobalSearchModel::results() const {
  return container_.read(globalSearchResultsProvider);
}

// Every filter write of the model passes here, and updateResults does the same for results, so one
// test of disposed_ stops late callbacks from writing. An empty disposed_ counts as not disposed.
void GlobalSearchModel::updateFilters(
    const std::function<GlobalSearchFilters(const GlobalSearchFilters&)>& change) {
  if (disposed_ && disposed_()) return;
  container_.notifier(globalSearchFiltersProvider).update(change);
}

void GlobalSearchModel::updateResults(
    const std::function<GlobalSearchResults(const GlobalSearchResults&)>& change) {
  if (disposed_ && disposed_()) return;
  container_.notifier(globalSearchResultsProvider).update(change);
}

// The change captures hits by reference and moves it out, which relies on update calling it once
// and before it returns.
void GlobalSearchModel::setHits(std::vector<SearchHit> hits) {
  updateResults(
      [&](const GlobalSearchResults& results) { return results.copyWith({.hits = std::move(hits)}); });
}

void GlobalSearchModel::setBusy(bool busy) {
  updateResults([&](const GlobalSearchResults& results) { return results.copyWith({.busy = busy}); });
}

void GlobalSearchModel::setError(std::optional<std::string> error) {
  updateResults(
      [&](const GlobalSearchResults& results) { return results.copyWith({.error = std::move(error)}); });
}

void GlobalSearchModel::setSyntaxError(std::optional<std::string> syntaxError) {
  updateResults([&](const GlobalSearchResults& results) {
    return results.copyWith({.syntaxError = std::move(syntaxError)});
  });
}

void GlobalSearchModel::setSelectedIndex(int index) {
  updateResults(
      [&](const GlobalSearchResults& results) { return results.copyWith({.selectedIndex = index}); });
}

void GlobalSearchModel::setStaleDocumentCount(std::int64_t count) {
  updateResults(
      [&](const GlobalSearchResults& results) { return results.copyWith({.staleDocumentCount = count}); });
}

// Of the filters only literalOnly and nested survive this call: withoutFacets drops the others but
// keeps projects, topics and mode, which copyWith then resets.
void GlobalSearchModel::vaultActivated() {
  updateFilters([](const GlobalSearchFilters& filters) {
    return filters.withoutFacets().copyWith(
        {.projects = OrderedIds(), .topics = OrderedIds(), .mode = SearchGroupMode::any});
  });
  setBusy(false);
  setError(std::nullopt);
}

// Drops selected ids that the reloaded vault no longer has and keeps the order of the rest. With
// projects a, b selected and b, c existing, only b stays selected.
void GlobalSearchModel::vaultReloaded(const std::vector<std::string>& projects,
                                      const std::vector<std::string>& topics) {
  const std::set<std::string> existingProjects(projects.begin(), projects.end());
  const std::set<std::string> existingTopics(topics.begin(), topics.end());
  updateFilters([&](const GlobalSearchFilters& filters) {
    return filters.copyWith({.projects = filters.projects().filtered(
                                 [&](const std::string& id) { return existingProjects.contains(id); }),
                             .topics = filters.topics().filtered(
                                 [&](const std::string& id) { return existingTopics.contains(id); })});
  });
}

void GlobalSearchModel::vaultClosed() { setHits({}); }

// --- GlobalSearchPipeline --------------------------------------------------------

struct GlobalSearchPipeline::Compiled {
  // Held through a shared pointer by the timer and index callbacks, so the compiled query outlives
  // the call to query that made it.
  vardle::search_query::CompiledSearch search;
};

// These four hooks are required and checked once here, so later code uses them without a test. The
// other hooks may be empty and are tested where they are called.
GlobalSearchPipeline::GlobalSearchPipeline(GlobalSearchHooks hooks) : hooks_(std::move(hooks)) {
  if (!hooks_.model) throw vardle::ArgumentError("Global search needs model");
  if (!hooks_.container) throw vardle::ArgumentError("Global search needs container");
  if (!hooks_.startTimer) throw vardle::ArgumentError("Global search needs startTimer");
  if (!hooks_.cancelTimer) throw vardle::ArgumentError("Global search needs cancelTimer");
}

GlobalSearchPipeline::~GlobalSearchPipeline() {
  *alive_ = false;
  // The callbacks hold only weak references to alive_, so one that still arrives later finds it
  // expired and returns. A timer_ of 0 means that no timer is waiting.
  if (timer_ != 0) hooks_.cancelTimer(timer_);
}

bool GlobalSearchPipeline::mounted() const { return !hooks_.mounted || hooks_.mounted(); }

// A request may write only while the host is mounted and no later query or stop has raised
// generation_.
bool GlobalSearchPipeline::current(std::uint64_t generation) const {
  return mounted() && generation == generation_;
}

void GlobalSearchPipeline::inRebuild(const std::function<void()>& change) const {
  if (hooks_.rebuild) {
    hooks_.rebuild(change);
  } else {
    change();
  }
}

// Compares handles, not contents: a rebuilt index is a different one even if it would give the
// same answers.
bool GlobalSearchPipeline::stillPublished(const SharedSearchIndex& index) const {
  return hooks_.container->read(search_index_state::searchIndexProvider) == index;
}

// Cancelling the timer prevents a run that is still waiting; raising the generation makes an
// answer that the index already owes count as outdated.
void GlobalSearchPipeline::stop() {
  if (timer_ != 0) hooks_.cancelTimer(std::exchange(timer_, 0));
  ++generation_;
}

// Typing "a" and then "ab" within the pause gives generations 1 and 2, and the first timer is
// cancelled, so only "ab" reaches the index.
void GlobalSearchPipeline::query(const std::string& text) {
  if (timer_ != 0) hooks_.cancelTimer(std::exchange(timer_, 0));
  const std::uint64_t generation = ++generation_;
  if (!mounted()) return;

  GlobalSearchModel& model = *hooks_.model;
  std::shared_ptr<const Compiled> compiled;
  std::optional<std::string> syntaxText;
  const std::string_view trimmed = vardle::text::trimmed(text);
  // Blank text still runs a search when a facet is chosen. Blank text without facets leaves
  // compiled null, which clears the hits below.
  if (!trimmed.empty() || model.hasFacets()) {
    try {
      const auto resolve =
          hooks_.resolveName ? hooks_.resolveName : global_query::NameResolver([](auto, std::string_view) {
            return std::optional<std::string>();
          });
      const state::read_models::EntityStructure structure =
          hooks_.structure ? hooks_.structure() : state::read_models::EntityStructure{};
      compiled = std::make_shared<const Compiled>(Compiled{vardle::search_query::compileQuery(
          global_query::globalQueryTree(trimmed, model.filters(), resolve, structure))});
    } catch (const global_query::SearchSyntaxError& error) {
      // A syntax or combination error also leaves compiled null: the hits are cleared, this text
      // is shown and no timer starts.
      syntaxText = global_query::syntaxErrorText(error);
    } catch (const vardle::FormatError&) {
      syntaxText = l10n::tr("Diese Bedingungen lassen sich nicht kombinieren.");
    }
  }

  inRebuild([&] {
    // Hits of the previous query stay visible through the pause and are cleared only when there is
    // nothing to run.
    if (!compiled) model.setHits({});
    model.setSelectedIndex(0);
    model.setError(std::nullopt);
    model.setSyntaxError(syntaxText);
    // Busy covers the pause as well as the search; run, publish or fail switches it off again.
    model.setBusy(compiled != nullptr);
  });
  if (hooks_.jumpToTop) hooks_.jumpToTop();
  if (!compiled) return;
  std::weak_ptr<bool> alive = alive_;
  timer_ = hooks_.startTimer(kGlobalSearchPause, [this, alive, compiled, generation] {
    if (alive.expired()) return;
    // The timer has fired, so its id is forgotten before a later stop or query could cancel it.
    timer_ = 0;
    run(compiled, generation);
  });
}

void GlobalSearchPipeline::run(const std::shared_ptr<const Compiled>& compiled, std::uint64_t generation) {
  const SharedSearchIndex index = hooks_.container->read(search_index_state::searchIndexProvider);
  if (!index) {
    // Without an index no answer will ever come, so busy must end here. The hits stay as they are
    // and no error is set.
    if (current(generation)) inRebuild([this] { hooks_.model->setBusy(false); });
    return;
  }
  const vardle::search_query::CompiledSearch& search = compiled->search;
  std::weak_ptr<bool> alive = alive_;
  // The callback carries the index it asked, so a swap during the search is noticed when the
  // answer arrives.
  auto answered = [this, alive, compiled, generation,
                   index](vardle::worker::Outcome<std::vector<SearchHit>> hits) {
    if (alive.expired()) return;
    if (!hits.ok()) return fail(generation, index);
    publish(compiled, generation, index, std::move(hits).get());
  };
  try {
    // Text goes to search with the filter as an option, a filter alone goes to browse, and a query
    // with neither publishes an empty list at once.
    if (!search.text.empty()) {
      vardle::search_index::SearchOptions options;
      options.filter = search.filter;
      options.includeArchived = search.includeArchived;
      options.limit = kGlobalSearchLimit;
      options.literalOnly = search.literalOnly;
      index->search(search.text, options, std::move(answered));
    } else if (!search.filter) {
      publish(compiled, generation, index, {});
    } else {
      index->browse(search.filter, std::move(answered), kGlobalSearchLimit);
    }
  } catch (const std::exception&) {
    // An exception thrown while asking ends the request in the same way as a failed answer.
    fail(generation, index);
  }
}

void GlobalSearchPipeline::publish(const std::shared_ptr<const Compiled>& compiled, std::uint64_t generation,
                                   const SharedSearchIndex& index, std::vector<SearchHit> hits) {
  const vardle::search_query::CompiledSearch& search = compiled->search;
  try {
    // Hits from browse keep the order of the index, because ranking applies only when there is
    // search text.
    if (!search.text.empty() && hooks_.rankHits) hits = hooks_.rankHits(std::move(hits));
  } catch (const std::exception&) {
    return fail(generation, index);
  }
  // Tested after ranking and directly before the write, so nothing outdated gets into the state.
  if (!current(generation) || !stillPublished(index)) return;
  inRebuild([&] {
    // Copied rather than moved, because the similar passages below still need the list.
    hooks_.model->setHits(hits);
    hooks_.model->setBusy(false);
  });
  // The length is counted in UTF-16 units of the trimmed text, so "ü" counts as one although it
  // takes two bytes in UTF-8.
  if (!hooks_.appendSimilar || search.literalOnly ||
      vardle::utf16::length(vardle::text::trimmed(search.text)) < kSimilarPassagesMinLength)
    return;
  if (!search.filter) {
    hooks_.appendSimilar(search.text, generation, hits, std::nullopt);
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  // With a filter the matching document ids must be fetched first. Time passes meanwhile, so the
  // generation and the index are tested again, and a failure sets the error but leaves the hits
  // published above.
  index->documentIdsMatching(search.filter, [this, alive, text = search.text, generation, index,
                                             hits](vardle::worker::Outcome<std::set<std::string>> allowed) {
    if (alive.expired() || !current(generation) || !stillPublished(index)) return;
    if (!allowed.ok()) return fail(generation, index);
    hooks_.appendSimilar(text, generation, hits, std::move(allowed).get());
  });
}

void GlobalSearchPipeline::fail(std::uint64_t generation, const SharedSearchIndex& index) {
  if (!current(generation) || !stillPublished(index)) return;
  inRebuild([this] {
    hooks_.model->setError(l10n::tr("Suche konnte nicht abgeschlossen werden"));
    hooks_.model->setBusy(false);
  });
}

}  // namespace qavro::search
