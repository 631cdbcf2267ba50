#pragma once

// The two values of the global search: the filters chosen beside the search
// text and the result of the last query. Both are immutable; every change
// makes a new value. Their holders start over (initial values) whenever the
// folder of the open vault changes.
//
// Threads: user-interface thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop_state/container.h"
#include "vardle_index/search_hit.h"
#include "vardle_index/search_query.h"

namespace qavro::search {

using vardle::search_query::QueryNode;
using vardle::search_query::SearchGroupMode;

// A set of ids that keeps the order its members were added in.
class OrderedIds {
 public:
  OrderedIds() = default;
  OrderedIds(std::initializer_list<std::string> ids);
  explicit OrderedIds(const std::vector<std::string>& ids);
  bool contains(const std::string& id) const;
  bool empty() const noexcept { return ids_.empty(); }
  std::size_t size() const noexcept { return ids_.size(); }
  const std::vector<std::string>& inOrder() const noexcept { return ids_; }
  // The members in ascending order of their UTF-16 code units.
  std::vector<std::string> ascending() const;
  // A copy with `id` removed when present, else added at the end.
  OrderedIds toggled(const std::string& id) const;
  // A copy without the members `keep` refuses, in order.
  OrderedIds filtered(const std::function<bool(const std::string&)>& keep) const;
  friend bool operator==(const OrderedIds&, const OrderedIds&) = default;

 private:
  std::vector<std::string> ids_;
};

// A last-modified range; only the calendar days of its ends count.
struct DayRange {
  std::chrono::year_month_day start;
  std::chrono::year_month_day end;
  friend bool operator==(const DayRange&, const DayRange&) = default;
};

// The set-valued facets, in this order.
enum class SearchFacet { project, topic, type, tag, person, taskStatus };

// Person relations a person facet can test ("personId": any).
inline constexpr const char* kAnyPersonField = "personId";

class GlobalSearchFilters {
 public:
  // The fields a copy may change; an absent member keeps the value. The
  // doubly optional members tell "keep" (absent) from "clear" (none).
  struct Change {
    std::optional<OrderedIds> projects;
    std::optional<OrderedIds> topics;
    std::optional<SearchGroupMode> mode;
    std::optional<bool> literalOnly;
    std::optional<OrderedIds> types;
    std::optional<OrderedIds> tags;
    std::optional<OrderedIds> persons;
    std::optional<std::optional<std::string>> personField;
    std::optional<std::optional<DayRange>> modifiedRange;
    std::optional<OrderedIds> taskStatuses;
    std::optional<bool> includeArchived;
    std::optional<bool> nested;
  };

  // The initial value: nothing chosen, mode any.
  GlobalSearchFilters() = default;
  // A saved view restored whole, with the conditions no facet can show.
  static GlobalSearchFilters restored(const Change& fields, std::vector<QueryNode> viewFilters);

  const OrderedIds& projects() const noexcept { return projects_; }
  const OrderedIds& topics() const noexcept { return topics_; }
  SearchGroupMode mode() const noexcept { return mode_; }
  bool literalOnly() const noexcept { return literalOnly_; }
  const OrderedIds& types() const noexcept { return types_; }
  const OrderedIds& tags() const noexcept { return tags_; }
  const OrderedIds& persons() const noexcept { return persons_; }
  const std::optional<std::string>& personField() const noexcept { return personField_; }
  const std::optional<DayRange>& modifiedRange() const noexcept { return modifiedRange_; }
  const OrderedIds& taskStatuses() const noexcept { return taskStatuses_; }
  bool includeArchived() const noexcept { return includeArchived_; }
  bool nested() const noexcept { return nested_; }
  const std::vector<QueryNode>& viewFilters() const noexcept { return viewFilters_; }
  const OrderedIds& facet(SearchFacet facet) const;

  // The same filters with the given fields changed; `viewFilters` is kept.
  GlobalSearchFilters copyWith(const Change& change) const;
  // `value` removed from the facet's set when there, else added.
  GlobalSearchFilters toggle(SearchFacet facet, const std::string& value) const;
  // Keeps projects, topics, mode, literal and nested; drops everything else
  // (the view's leftover conditions too).
  GlobalSearchFilters withoutFacets() const;
  // Whether anything but the switches narrows the search: a facet set, a
  // modified range or a view condition (literal, archive, nesting, mode and
  // the person field alone do not count).
  bool hasFacets() const;

  friend bool operator==(const GlobalSearchFilters&, const GlobalSearchFilters&) = default;

 private:
  OrderedIds projects_;
  OrderedIds topics_;
  SearchGroupMode mode_ = SearchGroupMode::any;
  bool literalOnly_ = false;
  OrderedIds types_;
  OrderedIds tags_;
  OrderedIds persons_;
  std::optional<std::string> personField_;
  std::optional<DayRange> modifiedRange_;
  OrderedIds taskStatuses_;
  bool includeArchived_ = false;
  bool nested_ = false;
  std::vector<QueryNode> viewFilters_;
};

class GlobalSearchResults {
 public:
  struct Change {
    std::optional<std::vector<vardle::search_index::SearchHit>> hits;
    std::optional<bool> busy;
    std::optional<std::optional<std::string>> error;
    std::optional<std::optional<std::string>> syntaxError;
    std::optional<std::int64_t> staleDocumentCount;
    std::optional<int> selectedIndex;
  };

  GlobalSearchResults() = default;

  const std::vector<vardle::search_index::SearchHit>& hits() const noexcept { return hits_; }
  bool busy() const noexcept { return busy_; }
  const std::optional<std::string>& error() const noexcept { return error_; }
  const std::optional<std::string>& syntaxError() const noexcept { return syntaxError_; }
  std::int64_t staleDocumentCount() const noexcept { return staleDocumentCount_; }
  int selectedIndex() const noexcept { return selectedIndex_; }
  // Whether the last result that was not busy had no hits: a busy copy keeps
  // the previous value, any other copy is true exactly without hits.
  bool settledEmpty() const noexcept { return settledEmpty_; }

  GlobalSearchResults copyWith(const Change& change) const;

  friend bool operator==(const GlobalSearchResults&, const GlobalSearchResults&) = default;

 private:
  std::vector<vardle::search_index::SearchHit> hits_;
  bool busy_ = false;
  std::optional<std::string> error_;
  std::optional<std::string> syntaxError_;
  std::int64_t staleDocumentCount_ = 0;
  int selectedIndex_ = 0;
  bool settledEmpty_ = false;
};

class GlobalSearchFiltersController final : public state::Notifier<GlobalSearchFilters> {
 public:
  GlobalSearchFiltersController() : Notifier(GlobalSearchFilters()) {}
  void update(const std::function<GlobalSearchFilters(const GlobalSearchFilters&)>& change) {
    setState(change(state()));
  }
  // Replaces the state by its toggle and returns the new state.
  const GlobalSearchFilters& toggle(SearchFacet facet, const std::string& value) {
    setState(state().toggle(facet, value));
    return state();
  }
};

class GlobalSearchResultsController final : public state::Notifier<GlobalSearchResults> {
 public:
  GlobalSearchResultsController() : Notifier(GlobalSearchResults()) {}
  void update(const std::function<GlobalSearchResults(const GlobalSearchResults&)>& change) {
    setState(change(state()));
  }
};

namespace global_search_state {
extern const state::NotifierProvider<GlobalSearchFiltersController> globalSearchFiltersProvider;
extern const state::NotifierProvider<GlobalSearchResultsController> globalSearchResultsProvider;
}  // namespace global_search_state

}  // namespace qavro::search
