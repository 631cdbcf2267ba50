/*
 * Defines the filter and result values of the global search and the two providers that hold them.
 * Changes are made on copies: a Change names the fields to replace, copyWith applies them and
 * keeps the others, and toggle uses it to flip one value in one facet. Selected ids sit in a list
 * without duplicates that remembers the order of selection. Both providers watch the vault
 * identity, so a change of vault builds fresh controllers.
 */
#include "desktop_search/global_search_state.h"

#include <algorithm>

#include "desktop_state/vault_session.h"
#include "vardle_domain/utf16.h"

namespace qavro::search {

// --- OrderedIds --------------------------------------------------------------

OrderedIds::OrderedIds(std::initializer_list<std::string> ids) : OrderedIds(std::vector<std::string>(ids)) {}

// The first occurrence wins: b, a, b becomes b, a. Each id costs a scan of the list so far.
OrderedIds::OrderedIds(const std::vector<std::string>& ids) {
  for (const std::string& id : ids)
    if (!contains(id)) ids_.push_back(id);
}

bool OrderedIds::contains(const std::string& id) const {
  return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
}

// Sorts a copy, so the order of selection in ids_ is untouched.
std::vector<std::string> OrderedIds::ascending() const {
  std::vector<std::string> sorted = ids_;
  std::sort(sorted.begin(), sorted.end(),
            [](const std::string& a, const std::string& b) { return vardle::utf16::less(a, b); });
  return sorted;
}

// An id that is switched off and on again moves to the end: a, b becomes b and then b, a.
OrderedIds OrderedIds::toggled(const std::string& id) const {
  OrderedIds next = *this;
  auto found = std::find(next.ids_.begin(), next.ids_.end(), id);
  if (found != next.ids_.end()) {
    next.ids_.erase(found);
  } else {
    next.ids_.push_back(id);
  }
  return next;
}

// Can append without a duplicate test, because ids_ has none to begin with.
OrderedIds OrderedIds::filtered(const std::function<bool(const std::string&)>& keep) const {
  OrderedIds next;
  for (const std::string& id : ids_)
    if (keep(id)) next.ids_.push_back(id);
  return next;
}

// --- GlobalSearchFilters -------------------------------------------------------

GlobalSearchFilters GlobalSearchFilters::restored(const Change& fields, std::vector<QueryNode> viewFilters) {
  GlobalSearchFilters filters = GlobalSearchFilters().copyWith(fields);
  // The view filters are not among the fields copyWith replaces, so they are set directly. Later
  // copies carry them along until withoutFacets starts from a fresh value.
  filters.viewFilters_ = std::move(viewFilters);
  return filters;
}

const OrderedIds& GlobalSearchFilters::facet(SearchFacet facet) const {
  switch (facet) {
    case SearchFacet::project:
      return projects_;
    case SearchFacet::topic:
      return topics_;
    case SearchFacet::type:
      return types_;
    case SearchFacet::tag:
      return tags_;
    case SearchFacet::person:
      return persons_;
    case SearchFacet::taskStatus:
      // Leaves the switch for the return below it, so the function returns a reference on every
      // path.
      break;
  }
  return taskStatuses_;
}

// An unset field means "keep", while a field set to an empty list clears the selection.
GlobalSearchFilters GlobalSearchFilters::copyWith(const Change& change) const {
  GlobalSearchFilters next = *this;
  if (change.projects) next.projects_ = *change.projects;
  if (change.topics) next.topics_ = *change.topics;
  if (change.mode) next.mode_ = *change.mode;
  if (change.literalOnly) next.literalOnly_ = *change.literalOnly;
  if (change.types) next.types_ = *change.types;
  if (change.tags) next.tags_ = *change.tags;
  if (change.persons) next.persons_ = *change.persons;
  if (change.personField) next.personField_ = *change.personField;
  if (change.modifiedRange) next.modifiedRange_ = *change.modifiedRange;
  if (change.taskStatuses) next.taskStatuses_ = *change.taskStatuses;
  if (change.includeArchived) next.includeArchived_ = *change.includeArchived;
  if (change.nested) next.nested_ = *change.nested;
  return next;
}

GlobalSearchFilters GlobalSearchFilters::toggle(SearchFacet which, const std::string& value) const {
  OrderedIds set = facet(which).toggled(value);
  Change change;
  switch (which) {
    case SearchFacet::project:
      change.projects = std::move(set);
      break;
    case SearchFacet::topic:
      change.topics = std::move(set);
      break;
    case SearchFacet::type:
      change.types = std::move(set);
      break;
    case SearchFacet::tag:
      change.tags = std::move(set);
      break;
    case SearchFacet::person:
      change.persons = std::move(set);
      break;
    case SearchFacet::taskStatus:
      change.taskStatuses = std::move(set);
      break;
  }
  return copyWith(change);
}

// Starts from defaults and copies back what is kept, so a newly added filter is dropped here
// unless it is listed. Projects and topics are kept but count as facets, so hasFacets can still be
// true for the result.
GlobalSearchFilters GlobalSearchFilters::withoutFacets() const {
  GlobalSearchFilters next;
  next.projects_ = projects_;
  next.topics_ = topics_;
  next.mode_ = mode_;
  next.literalOnly_ = literalOnly_;
  next.nested_ = nested_;
  return next;
}

// Mode, literalOnly, personField, includeArchived and nested do not count, so none of them alone
// makes a blank query run.
bool GlobalSearchFilters::hasFacets() const {
  return !projects_.empty() || !topics_.empty() || !types_.empty() || !tags_.empty() || !persons_.empty() ||
         !taskStatuses_.empty() || modifiedRange_.has_value() || !viewFilters_.empty();
}

// --- GlobalSearchResults -------------------------------------------------------

GlobalSearchResults GlobalSearchResults::copyWith(const Change& change) const {
  GlobalSearchResults next = *this;
  if (change.hits) next.hits_ = *change.hits;
  if (change.busy) next.busy_ = *change.busy;
  if (change.error) next.error_ = *change.error;
  if (change.syntaxError) next.syntaxError_ = *change.syntaxError;
  if (change.staleDocumentCount) next.staleDocumentCount_ = *change.staleDocumentCount;
  if (change.selectedIndex) next.selectedIndex_ = *change.selectedIndex;
  // While busy, the flag keeps telling whether the last settled result was empty, which lets the
  // view avoid a spinner between two empty results. Publishing therefore sets the hits before it
  // ends busy: the flag is then computed from the new hits.
  if (!next.busy_) next.settledEmpty_ = next.hits_.empty();
  return next;
}

// --- Holders -------------------------------------------------------------------

namespace global_search_state {

const state::NotifierProvider<GlobalSearchFiltersController> globalSearchFiltersProvider(
    "globalSearchFiltersProvider", [](state::BuildContext& context) {
      // The watch is there for its dependency alone; the value is not used. A new identity
      // discards the filters with their controller.
      context.watch(state::vault_session::vaultIdentityProvider);
      return std::make_shared<GlobalSearchFiltersController>();
    });

const state::NotifierProvider<GlobalSearchResultsController> globalSearchResultsProvider(
    "globalSearchResultsProvider", [](state::BuildContext& context) {
      context.watch(state::vault_session::vaultIdentityProvider);
      return std::make_shared<GlobalSearchResultsController>();
    });

}  // namespace global_search_state
}  // namespace qavro::search
