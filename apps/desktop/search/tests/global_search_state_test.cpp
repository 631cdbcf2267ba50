/*
 * Covers the immutable values behind the global search, its filters and its results, and the two
 * container holders that keep them. Changes are made by toggle, copyWith or withoutFacets, which
 * return a new value and leave the source as it was, so the tests build chains and compare each
 * step. Two rules recur: copyWith keeps a field that is not named and clears one given as an empty
 * optional, and the settled-empty state moves only when results are not busy. The last test links
 * the holders to the vault session: a reload keeps their state and another folder resets it.
 */
#include "desktop_search/global_search_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop_state/vault_session.h"

namespace qavro::search {
namespace {

using namespace std::chrono;
using global_search_state::globalSearchFiltersProvider;
using global_search_state::globalSearchResultsProvider;
using vardle::search_index::SearchHit;
using vardle::search_query::QueryFilter;

// A hit with only an id and a reason, enough to tell an empty list from a filled one.
SearchHit hitOf(const std::string& id) { return SearchHit{.documentId = id, .reason = "body_literal"}; }

TEST(GlobalSearchFiltersTest, StartsEmptyWithModeAny) {
  // These defaults are also what the holders return to when the vault folder changes.
  const GlobalSearchFilters filters;
  EXPECT_EQ(filters.mode(), SearchGroupMode::any);
  EXPECT_FALSE(filters.literalOnly() || filters.includeArchived() || filters.nested());
  EXPECT_FALSE(filters.hasFacets());
  EXPECT_FALSE(filters.personField());
}

TEST(GlobalSearchFiltersTest, ToggleTwiceGivesBackTheSameSetInItsOrder) {
  // All six facets share the toggle logic, so each goes through the same steps.
  for (SearchFacet facet : {SearchFacet::project, SearchFacet::topic, SearchFacet::type, SearchFacet::tag,
                            SearchFacet::person, SearchFacet::taskStatus}) {
    // A facet remembers the order of selection, b before a; sorting happens only when the query
    // tree is built.
    const GlobalSearchFilters start = GlobalSearchFilters().toggle(facet, "b").toggle(facet, "a");
    EXPECT_EQ(start.facet(facet).inOrder(), (std::vector<std::string>{"b", "a"}));
    // The first toggle adds c and the second removes it, so the result must equal the start, order
    // included.
    const GlobalSearchFilters twice = start.toggle(facet, "c").toggle(facet, "c");
    EXPECT_EQ(twice, start);
    // Toggling a value that is present removes it and leaves the rest in place.
    EXPECT_EQ(start.toggle(facet, "b").facet(facet).inOrder(), std::vector<std::string>{"a"});
    EXPECT_TRUE(start.hasFacets());
    // Only the named facet changed.
    int others = 0;
    // Adds up the sizes of the other five facets; a toggle that wrote to a wrong one would make
    // the sum non-zero.
    for (SearchFacet other : {SearchFacet::project, SearchFacet::topic, SearchFacet::type, SearchFacet::tag,
                              SearchFacet::person, SearchFacet::taskStatus})
      if (other != facet) others += static_cast<int>(start.facet(other).size());
    EXPECT_EQ(others, 0);
  }
}

TEST(GlobalSearchFiltersTest, CopyWithTellsKeepFromClear) {
  const DayRange march{2026y / March / 3, 2026y / March / 9};
  // The value is wrapped in its own optional because copyWith has to tell three cases apart: not
  // named, set to a value, and set to nothing.
  const GlobalSearchFilters set =
      GlobalSearchFilters().copyWith({.personField = std::optional<std::string>("assigneeId"),
                                      .modifiedRange = std::optional<DayRange>(march)});
  EXPECT_EQ(set.personField(), "assigneeId");
  // Person field and range are not named here and must survive the change of an unrelated switch.
  const GlobalSearchFilters kept = set.copyWith({.literalOnly = true});
  EXPECT_EQ(kept.personField(), "assigneeId");
  EXPECT_EQ(kept.modifiedRange(), march);
  EXPECT_TRUE(kept.literalOnly());
  // Both fields are named but hold empty optionals, which clears them instead of keeping them.
  const GlobalSearchFilters cleared = kept.copyWith(
      {.personField = std::optional<std::string>(), .modifiedRange = std::optional<DayRange>()});
  EXPECT_FALSE(cleared.personField());
  EXPECT_FALSE(cleared.modifiedRange());
}

TEST(GlobalSearchFiltersTest, WithoutFacetsKeepsTheCollectionsAndSwitchesOnly) {
  // Every field gets a value other than its default, so one that is wrongly kept or wrongly reset
  // shows up below.
  const GlobalSearchFilters full = GlobalSearchFilters::restored(
      {.projects = OrderedIds{"p"},
       .topics = OrderedIds{"t"},
       .mode = SearchGroupMode::all,
       .literalOnly = true,
       .types = OrderedIds{"note"},
       .tags = OrderedIds{"x"},
       .persons = OrderedIds{"someone"},
       .personField = std::optional<std::string>("mentionedId"),
       .modifiedRange = std::optional<DayRange>(DayRange{2026y / 1 / 1, 2026y / 1 / 2}),
       .taskStatuses = OrderedIds{"todo"},
       .includeArchived = true,
       .nested = true},
      {QueryNode(QueryFilter{"documentType", "eq", vardle::Json("meeting")})});
  // Projects, topics, their mode, and the literal and nested switches stay; what narrows the
  // documents in other ways goes, including the conditions of a view.
  const GlobalSearchFilters bare = full.withoutFacets();
  EXPECT_EQ(bare.projects(), OrderedIds{"p"});
  EXPECT_EQ(bare.topics(), OrderedIds{"t"});
  EXPECT_EQ(bare.mode(), SearchGroupMode::all);
  EXPECT_TRUE(bare.literalOnly());
  EXPECT_TRUE(bare.nested());
  EXPECT_TRUE(bare.types().empty() && bare.tags().empty() && bare.persons().empty() &&
              bare.taskStatuses().empty());
  EXPECT_TRUE(bare.viewFilters().empty());
  // The archive switch is reset together with the facets, unlike the literal and nested switches.
  // The person field goes as well, since the persons it applied to are gone.
  EXPECT_FALSE(bare.personField() || bare.modifiedRange() || bare.includeArchived());
  // A copy never drops the view's conditions.
  EXPECT_EQ(full.copyWith({.literalOnly = false}).viewFilters().size(), 1u);
}

TEST(GlobalSearchFiltersTest, OnlySwitchesAreNoFacets) {
  struct Case {
    const char* name;
    GlobalSearchFilters filters;
    bool hasFacets;
  };
  // Switches alone select no documents, and neither does a person field without a person, as it
  // only names the field that persons are matched on. A range counts even if it spans a single
  // day, and so does one condition of a view.
  const std::vector<Case> cases{
      {"include archived", GlobalSearchFilters().copyWith({.includeArchived = true}), false},
      {"literal, nested, mode all, person field",
       GlobalSearchFilters().copyWith({.mode = SearchGroupMode::all,
                                       .literalOnly = true,
                                       .personField = std::optional<std::string>("assigneeId"),
                                       .nested = true}),
       false},
      {"modified range",
       GlobalSearchFilters().copyWith(
           {.modifiedRange = std::optional<DayRange>(DayRange{2026y / 1 / 1, 2026y / 1 / 1})}),
       true},
      {"view filter",
       GlobalSearchFilters::restored({}, {QueryNode(QueryFilter{"tag", "eq", vardle::Json("x")})}), true},
      {"topic", GlobalSearchFilters().toggle(SearchFacet::topic, "t"), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.filters.hasFacets(), c.hasFacets) << c.name;
}

TEST(GlobalSearchResultsTest, SettledEmptyFollowsTheLastResultThatWasNotBusy) {
  const GlobalSearchResults start;
  // A fresh value has no hits either, but no search has finished yet, so it must not be reported
  // as empty.
  EXPECT_FALSE(start.settledEmpty());
  // Naming busy as false settles the value although the hits did not change: with none present it
  // becomes settled-empty.
  const GlobalSearchResults none = start.copyWith({.busy = false});
  EXPECT_TRUE(none.settledEmpty());
  // Busy keeps it, even with hits arriving meanwhile.
  const GlobalSearchResults pending = none.copyWith({.busy = true});
  EXPECT_TRUE(pending.settledEmpty());
  // One hit is present now, but the value is still busy, so the earlier answer stands until the
  // search ends.
  const GlobalSearchResults found = pending.copyWith({.hits = std::vector<SearchHit>{hitOf("d")}});
  EXPECT_TRUE(found.settledEmpty());
  // Busy ends with one hit in the list, so the state is worked out again and turns false.
  const GlobalSearchResults settled = found.copyWith({.busy = false});
  EXPECT_FALSE(settled.settledEmpty());
  // Hits are emptied and busy is set in the same copy. Busy wins, so the last settled state, not
  // empty, is kept and a new search does not flash an empty message.
  EXPECT_FALSE(settled.copyWith({.hits = std::vector<SearchHit>{}, .busy = true}).settledEmpty());
}

TEST(GlobalSearchResultsTest, CopyWithTellsKeepFromClear) {
  // Both texts are set at once, so that clearing one can be checked against the other.
  const GlobalSearchResults failed = GlobalSearchResults().copyWith(
      {.error = std::optional<std::string>("Suche konnte nicht abgeschlossen werden"),
       .syntaxError = std::optional<std::string>("x")});
  EXPECT_EQ(failed.copyWith({.selectedIndex = 3}).error(), "Suche konnte nicht abgeschlossen werden");
  EXPECT_EQ(failed.copyWith({.selectedIndex = 3}).selectedIndex(), 3);
  // Clearing the error must not take the syntax error with it; they are separate fields.
  EXPECT_FALSE(failed.copyWith({.error = std::optional<std::string>()}).error());
  EXPECT_EQ(failed.copyWith({.error = std::optional<std::string>()}).syntaxError(), "x");
}

// No vault needs to exist at the folder; the path is the only thing in which the sessions of this
// test differ.
state::VaultSessionPtr vaultAt(const std::string& folder) {
  return std::make_shared<const state::VaultSession>(folder, nullptr, nullptr, nullptr,
                                                     std::make_shared<const state::VaultContents>());
}

TEST(GlobalSearchStateTest, BothHoldersStartOverWithAnotherVaultFolder) {
  state::Container container;
  // The session is set before the holders are first used, so that their state belongs to folder /a
  // from the start.
  container.notifier(state::vault_session::vaultSessionProvider).set(vaultAt("/a"));
  EXPECT_EQ(container.notifier(globalSearchFiltersProvider).toggle(SearchFacet::tag, "x").tags(),
            OrderedIds{"x"});
  // Gives the results holder something to lose, so its reset below can be told from a value that
  // was never changed.
  container.notifier(globalSearchResultsProvider).update([](const GlobalSearchResults& results) {
    return results.copyWith({.hits = std::vector<SearchHit>{hitOf("d")}});
  });
  // Replaces the contents under the same folder, which must not cost the user the chosen filters.
  container.notifier(state::vault_session::vaultSessionProvider)
      .reloaded(std::make_shared<const state::VaultContents>());
  EXPECT_TRUE(container.read(globalSearchFiltersProvider).hasFacets());
  // The path changes from /a to /b, and both holders are compared with freshly built defaults, so
  // any field left over from the old vault would fail.
  container.notifier(state::vault_session::vaultSessionProvider).set(vaultAt("/b"));
  EXPECT_EQ(container.read(globalSearchFiltersProvider), GlobalSearchFilters());
  EXPECT_EQ(container.read(globalSearchResultsProvider), GlobalSearchResults());
}

}  // namespace
}  // namespace qavro::search
