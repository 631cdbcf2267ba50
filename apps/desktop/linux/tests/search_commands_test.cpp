// The search commands' pickers: the dimensions of the filter chooser (the
// relation only while a person is chosen), the facet each one switches, the
// values with the chosen ones marked "aktiv", and the saved views' names.

#include <gtest/gtest.h>

#include <set>

#include "desktop_host/search_commands_wiring.h"

namespace qavro::host {
namespace {

// Keeps only the labels, in option order, so one vector comparison checks both the wording and the
// order of a picker.
std::vector<std::string> searchPickLabels(const std::vector<SearchPickOption>& options) {
  std::vector<std::string> labels;
  for (const SearchPickOption& option : options)
    labels.push_back(option.label);
  return labels;
}

// Checks the list both ways: the flag set to true adds exactly one entry, placed directly after
// "Person", and leaves the order of the other six unchanged.
TEST(SearchCommands, TheRelationIsOfferedOnlyWhileAPersonIsChosen) {
  EXPECT_EQ(searchPickLabels(searchFilterDimensions(false)),
            (std::vector<std::string>{"Typ", "Tag", "Person", "Aufgabenstatus", "Projekt", "Thema"}));
  const std::vector<SearchPickOption> withPerson = searchFilterDimensions(true);
  EXPECT_EQ(searchPickLabels(withPerson),
            (std::vector<std::string>{"Typ", "Tag", "Person", "Beziehung zur Person", "Aufgabenstatus",
                                      "Projekt", "Thema"}));
  // Every dimension but the relation names a facet of its own.
  std::set<search::SearchFacet> facets;
  // The relation is the one value that maps to no facet, so code that switches a facet has to
  // handle an empty result from searchFacetOf.
  for (const SearchPickOption& option : withPerson) {
    EXPECT_TRUE(option.detail.empty()) << option.value;
    const std::optional<search::SearchFacet> facet = searchFacetOf(option.value);
    EXPECT_EQ(facet.has_value(), option.value != "relation") << option.value;
    if (facet) facets.insert(*facet);
  }
  // The set drops duplicates: seven options less the relation give six inserts, and the size stays
  // 6 only if no two dimensions share a facet.
  EXPECT_EQ(facets.size(), 6u);
  EXPECT_EQ(searchFacetOf("status"), std::nullopt) << "the task filter's name is not the search's";
}

TEST(SearchCommands, ActiveValuesCarryTheDetailAktivAndKeepTheirOrder) {
  const std::vector<search_views::FacetEntry> entries{
      {"todo", "Offen"}, {"blocked", "Blockiert"}, {"done", "Erledigt"}};
  const std::vector<SearchPickOption> none = searchFacetValues(entries, search::OrderedIds{});
  ASSERT_EQ(none.size(), 3u);
  for (const SearchPickOption& option : none)
    EXPECT_TRUE(option.detail.empty()) << option.value;
  const std::vector<SearchPickOption> some = searchFacetValues(entries, search::OrderedIds{"done", "todo"});
  EXPECT_EQ(some[0], (SearchPickOption{"Offen", "aktiv", "todo"}));
  EXPECT_EQ(some[1], (SearchPickOption{"Blockiert", "", "blocked"}));
  EXPECT_EQ(some[2], (SearchPickOption{"Erledigt", "aktiv", "done"}));
  // A chosen id that has no entry produces no row of its own.
  EXPECT_TRUE(searchFacetValues({}, search::OrderedIds{"x"}).empty()) << "a vault without values";
  // Choosing an active value switches it off.
  const search::GlobalSearchFilters on =
      search::GlobalSearchFilters().toggle(search::SearchFacet::taskStatus, "done");
  // Index 2 is "done", the value just toggled on; the second toggle of the same id then empties
  // the set again.
  EXPECT_EQ(searchFacetValues(entries, on.taskStatuses())[2].detail, "aktiv");
  EXPECT_TRUE(on.toggle(search::SearchFacet::taskStatus, "done").taskStatuses().empty());
}

TEST(SearchCommands, SavedViewsWithoutANameReadSuchansicht) {
  // The third name starts with the right-to-left mark U+200F, an invisible character that trimming
  // or cleaning the label would lose.
  const std::vector<SearchPickOption> options =
      savedViewOptions({{"v1", "Besprechungen"}, {"v2", ""}, {"v3", "\u200fשם"}});
  ASSERT_EQ(options.size(), 3u);
  EXPECT_EQ(options[0], (SearchPickOption{"Besprechungen", "", "v1"}));
  EXPECT_EQ(options[1], (SearchPickOption{"Suchansicht", "", "v2"})) << "two heads or no name";
  EXPECT_EQ(options[2].label, "\u200fשם") << "names are shown as stored";
  EXPECT_TRUE(savedViewOptions({}).empty());
}

}  // namespace
}  // namespace qavro::host
