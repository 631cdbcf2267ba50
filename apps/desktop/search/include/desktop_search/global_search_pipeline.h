#pragma once

// The global search as the home screen runs it: the operations on its
// filters and results (`GlobalSearchModel`), and the query pipeline that
// turns the search field's text and the filters into index queries
// (`GlobalSearchPipeline`).
//
// A query: every change of the field compiles the tree at once (a syntax
// error or a tree the compiler refuses shows its text and runs nothing; an
// empty request clears the hits) and arms one timer of 180 ms on the UI
// timer seam; when it fires, the text is searched (limit 50, ranked) or,
// without text, the filter browsed (50 documents, newest first). Each query
// takes a generation; an answer is published only while its generation is
// the newest, the home screen is mounted and the published index is the
// very index that answered, so a newer query, a closed vault or a swapped
// index make hits, errors and similar passages of older work disappear.
//
// Failures end in the results, never in the caller: "Suche konnte nicht
// abgeschlossen werden" (a text over 256 characters included),
// "Diese Bedingungen lassen sich nicht kombinieren." for a refused tree, and
// the texts of `global_query::syntaxErrorText`. Failures other than those of
// the compiler pass on from `query`.
//
// Threads: user-interface thread only; the index answers on it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop_search/global_query.h"
#include "desktop_search/global_search_state.h"
#include "desktop_search/search_index_state.h"
#include "desktop_state/container.h"

namespace qavro::search {

inline constexpr std::chrono::milliseconds kGlobalSearchPause{180};
inline constexpr int kGlobalSearchLimit = 50;
// Similar passages are asked for from texts of this many UTF-16 code units.
inline constexpr std::size_t kSimilarPassagesMinLength = 3;

// The home screen's operations on the filters and the results. After the
// home screen is disposed (`disposed` answers true) the updates do nothing.
class GlobalSearchModel {
 public:
  // `container` must outlive the model; `disposed` empty: never disposed.
  GlobalSearchModel(state::Container& container, std::function<bool()> disposed);

  const GlobalSearchFilters& filters() const;
  const GlobalSearchResults& results() const;
  bool hasFacets() const { return filters().hasFacets(); }

  void updateFilters(const std::function<GlobalSearchFilters(const GlobalSearchFilters&)>& change);
  void updateResults(const std::function<GlobalSearchResults(const GlobalSearchResults&)>& change);
  // One-field result changes, in the order a caller needs them (each copy
  // recomputes `settledEmpty`).
  void setHits(std::vector<vardle::search_index::SearchHit> hits);
  void setBusy(bool busy);
  void setError(std::optional<std::string> error);
  void setSyntaxError(std::optional<std::string> syntaxError);
  void setSelectedIndex(int index);
  void setStaleDocumentCount(std::int64_t count);

  // A vault was activated: the facets dropped along with the projects and
  // topics (mode any), not busy, no error.
  void vaultActivated();
  // After a reload: only projects and topics that still exist stay chosen.
  void vaultReloaded(const std::vector<std::string>& projects, const std::vector<std::string>& topics);
  // The vault was closed: no hits.
  void vaultClosed();

 private:
  state::Container& container_;
  std::function<bool()> disposed_;
};

// What the pipeline takes from the home screen. `model` and the timers are
// required; every other empty member takes the stated default.
struct GlobalSearchHooks {
  GlobalSearchModel* model = nullptr;
  state::Container* container = nullptr;
  // The UI timer seam: a single shot after the delay (ids are never 0), and
  // its cancellation.
  std::function<std::uint64_t(std::chrono::milliseconds, std::function<void()>)> startTimer;
  std::function<void(std::uint64_t)> cancelTimer;
  // Empty: always mounted.
  std::function<bool()> mounted;
  // Runs the change at once and rebuilds the window once after it; empty:
  // runs it alone.
  std::function<void(const std::function<void()>&)> rebuild;
  // Scrolls the results list to the top when one is shown; empty: none.
  std::function<void()> jumpToTop;
  // Names of the search syntax to ids (none: unknown or ambiguous); empty:
  // no name resolves.
  global_query::NameResolver resolveName;
  // The project and topic structure for nested facets; empty: none.
  std::function<state::read_models::EntityStructure()> structure;
  // The hits of a text search ranked with the window's context; empty: as
  // the index gave them.
  std::function<std::vector<vardle::search_index::SearchHit>(std::vector<vardle::search_index::SearchHit>)>
      rankHits;
  // Completes the shown hits with similar passages (the text, its
  // generation, the hits and the documents the filter allows, none without
  // a filter); empty: none are asked for.
  std::function<void(const std::string& text, std::uint64_t generation,
                     const std::vector<vardle::search_index::SearchHit>& hits,
                     const std::optional<std::set<std::string>>& allowed)>
      appendSimilar;
};

class GlobalSearchPipeline {
 public:
  // ArgumentError "Global search needs <member>" for a missing required hook.
  explicit GlobalSearchPipeline(GlobalSearchHooks hooks);
  ~GlobalSearchPipeline();
  GlobalSearchPipeline(const GlobalSearchPipeline&) = delete;
  GlobalSearchPipeline& operator=(const GlobalSearchPipeline&) = delete;

  // Recompiles the search for `text` and re-arms its run; returns at once.
  void query(const std::string& text);
  // Drops pending and running work (the vault was closed or the search
  // stopped): the generation is raised and the timer cancelled.
  void stop();
  std::uint64_t generation() const noexcept { return generation_; }
  // Whether the generation is still `generation` and the screen mounted.
  bool current(std::uint64_t generation) const;

 private:
  struct Compiled;
  void run(const std::shared_ptr<const Compiled>& compiled, std::uint64_t generation);
  void publish(const std::shared_ptr<const Compiled>& compiled, std::uint64_t generation,
               const SharedSearchIndex& index, std::vector<vardle::search_index::SearchHit> hits);
  void fail(std::uint64_t generation, const SharedSearchIndex& index);
  bool mounted() const;
  void inRebuild(const std::function<void()>& change) const;
  bool stillPublished(const SharedSearchIndex& index) const;

  GlobalSearchHooks hooks_;
  std::uint64_t generation_ = 0;
  std::uint64_t timer_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qavro::search
