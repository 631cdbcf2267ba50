/*
 * Checks that search filters survive being stored as a saved view. Text and filters become a query
 * tree, the tree becomes vault data, and the tree read back is split into facets again. A node
 * that fits no facet is kept as a leftover, while a project or topic missing from the given lists
 * makes the whole restore fail. Further tests cover malformed data that reading must refuse, the
 * stored object with its deletion, and the names a view may have.
 */
#include "desktop_search/saved_views.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop_search/global_query.h"
#include "vardle_domain/errors.h"

namespace qavro::search::saved_views {
namespace {

using namespace std::chrono;
using vardle::Json;
using vardle::search_query::QueryFilter;
using vardle::search_query::QueryNode;
using vardle::search_query::QueryText;
using vardle::search_query::SearchGroupMode;

QueryNode savedFilter(std::string field, std::string op, Json value) {
  return QueryNode(QueryFilter{std::move(field), std::move(op), std::move(value)});
}
Json savedTexts(std::vector<std::string> values) {
  vardle::JsonArray array;
  for (auto& value : values)
    array.push_back(Json(value));
  return Json(std::move(array));
}

// Project p with the sub-topic s; the topic c.
state::read_models::EntityStructure savedStructure() {
  state::read_models::EntityStructure entities;
  // The key is the parent and nullopt holds the roots: p and c stand at the top, s lies under p.
  entities.forest = {{std::nullopt, {"p", "c"}}, {"p", {"s"}}};
  entities.kinds = {{"p", "project"}, {"s", "topic"}, {"c", "topic"}};
  return entities;
}

// These lists name the same ids as savedStructure(). Restoring looks projects and topics up here,
// so an id added to one place has to be added to the other.
const std::vector<std::string> kProjects{"p"};
const std::vector<std::string> kTopics{"c", "s"};

// All trees are built on the same structure, so two of them can be compared as a whole.
QueryGroup treeOf(const std::string& text, const GlobalSearchFilters& filters) {
  return global_query::globalQueryTree(text, filters, {}, savedStructure());
}

// What the saved view brings back after a trip through the stored data.
GlobalSearchFilters reapplied(const std::string& text, const GlobalSearchFilters& filters) {
  const SavedSearchView stored = newSavedView("Ansicht", treeOf(text, filters));
  // Reading from the vault data instead of using `stored` directly brings both the writing and the
  // parsing into the round trip.
  const SavedSearchView read = readSavedView(stored.toVaultData());
  EXPECT_EQ(read.text(), text);
  auto restored = restoredFilters(read.query(), kProjects, kTopics);
  EXPECT_TRUE(restored.has_value());
  // A failed restore is already reported above. The fallback only lets the function return,
  // because gtest's ASSERT macros can't be used in a function that returns a value.
  return restored.value_or(GlobalSearchFilters());
}

// The expected filters stand apart from the input because a round trip may add to them: the first
// row sets only a tag, yet comes back with literalOnly on.
struct RoundTripCase {
  const char* name;
  std::string text;
  GlobalSearchFilters filters;
  GlobalSearchFilters expected;
};

TEST(SavedViewRestoreTest, FacetsComeBackFromTheStoredTree) {
  const GlobalSearchFilters none;
  // From 5 January to 9 March 2026; with the year first, chrono reads the parts as year, month,
  // day.
  const auto range = std::optional<DayRange>(DayRange{2026y / 1 / 5, 2026y / 3 / 9});
  const std::vector<RoundTripCase> cases{
      {"a tag with an empty field browses with literal on", "", none.toggle(SearchFacet::tag, "review"),
       GlobalSearchFilters().copyWith({.literalOnly = true, .tags = OrderedIds{"review"}})},
      {"a word with a project, mode any", "Budget", none.toggle(SearchFacet::project, "p"),
       GlobalSearchFilters().copyWith({.projects = OrderedIds{"p"}, .mode = SearchGroupMode::any})},
      {"mode all with a topic, literal", "Budget",
       none.copyWith({.topics = OrderedIds{"c"}, .mode = SearchGroupMode::all, .literalOnly = true}),
       none.copyWith({.topics = OrderedIds{"c"}, .mode = SearchGroupMode::all, .literalOnly = true})},
      {"every other facet", "x",
       none.copyWith({.types = OrderedIds{"meeting", "note"},
                      .persons = OrderedIds{"anna"},
                      .personField = std::optional<std::string>("assigneeId"),
                      .modifiedRange = range,
                      .taskStatuses = OrderedIds{"blocked", "todo"},
                      .includeArchived = true}),
       none.copyWith({.types = OrderedIds{"meeting", "note"},
                      .persons = OrderedIds{"anna"},
                      .personField = std::optional<std::string>("assigneeId"),
                      .modifiedRange = range,
                      .taskStatuses = OrderedIds{"blocked", "todo"},
                      .includeArchived = true})},
  };
  for (const RoundTripCase& row : cases) {
    // Names the row in failures raised inside reapplied() as well.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(reapplied(row.text, row.filters), row.expected);
  }
}

TEST(SavedViewRestoreTest, NestedFacetsComeBackAsOneLeftoverWithNestingOff) {
  const GlobalSearchFilters nested =
      GlobalSearchFilters().copyWith({.projects = OrderedIds{"p"}, .nested = true});
  const QueryGroup tree = treeOf("Wort", nested);
  const GlobalSearchFilters restored = reapplied("Wort", nested);
  // With nesting on, the project does not return as a facet; its node moves to the view filters
  // instead.
  EXPECT_TRUE(restored.projects().empty());
  EXPECT_FALSE(restored.nested());
  // An ASSERT, because the next line reads the first element.
  ASSERT_EQ(restored.viewFilters().size(), 1U);
  EXPECT_EQ(restored.viewFilters()[0], tree.children[1]);
  // The leftover goes back into the tree unchanged.
  EXPECT_EQ(treeOf("Wort", restored), tree);
}

// Under mode all both filters must hold. Merging them into one list of types would accept either
// type, so the second stays a filter of its own.
TEST(SavedViewRestoreTest, OnlyTheFirstOfTwoTypeFiltersBecomesTheFacet) {
  const QueryGroup root{.mode = SearchGroupMode::all,
                        .children = {savedFilter("documentType", "in", savedTexts({"note"})),
                                     savedFilter("documentType", "eq", Json("meeting"))}};
  const RestoredFacets restored = restoreFacets(root);
  EXPECT_EQ(restored.fields.types, OrderedIds{"note"});
  ASSERT_EQ(restored.leftovers.size(), 1U);
  EXPECT_EQ(restored.leftovers[0], root.children[1]);
}

TEST(SavedViewRestoreTest, ShapesNoFacetHoldsStayLeftovers) {
  // Most rows come close to a facet and miss it in one point: a number as a tag, a range with one
  // end, a start that is no date, a status that is a bare text instead of a list, a task filter
  // with an extra key.
  const std::vector<QueryNode> odd{
      savedFilter("projectId", "eq", Json("p")),  // typed syntax: one filter, no group
      savedFilter("tag", "in", Json::array({Json(1)})),
      savedFilter("modified", "between", savedTexts({"2026-01-01"})),
      savedFilter("modified", "between", savedTexts({"gestern", "2026-01-01"})),
      savedFilter("task", "contains", Json::object({{"status", Json("todo")}})),
      savedFilter("task", "contains", Json::object({{"status", savedTexts({"todo"})}, {"due", Json("x")}})),
      savedFilter("created", "before", Json("2026-01-01")),
  };
  const RestoredFacets restored = restoreFacets(QueryGroup{.mode = SearchGroupMode::all, .children = odd});
  // Comparing the whole vectors also checks that no node is lost, altered or moved.
  EXPECT_EQ(restored.leftovers, odd);
  EXPECT_FALSE(restored.fields.tags || restored.fields.modifiedRange || restored.fields.taskStatuses);
}

// The result is nullopt for the whole view, not a set of filters without the lost one, which would
// search more widely than the view that was saved. Projects and topics are tried separately
// because each has its own list.
TEST(SavedViewRestoreTest, AProjectTheVaultNoLongerListsRestoresNothing) {
  const QueryGroup tree = treeOf("", GlobalSearchFilters().toggle(SearchFacet::project, "gone"));
  EXPECT_FALSE(restoredFilters(tree, kProjects, kTopics).has_value());
  const QueryGroup topic = treeOf("", GlobalSearchFilters().toggle(SearchFacet::topic, "gone"));
  EXPECT_FALSE(restoredFilters(topic, kProjects, kTopics).has_value());
}

TEST(SavedViewDataTest, UntrustedShapesAreRefused) {
  const Json good = newSavedView("Ansicht", treeOf("Wort", GlobalSearchFilters())).toVaultData();
  // Copies the good data and replaces one key, so a refusal can be traced to that key; `good`
  // itself stays unchanged for the next row.
  auto with = [&](const char* key, Json value) {
    Json data = good;
    data.mutableObject().set(key, std::move(value));
    return data;
  };
  // A tree with a number among the statuses can be built and written; it is the reading that has
  // to refuse it.
  const Json badStatuses =
      with("query",
           QueryNode(QueryGroup{.mode = SearchGroupMode::all,
                                .children = {savedFilter(
                                    "task", "contains", Json::object({{"status", Json::array({Json(3)})}}))}})
               .toJson());
  // The query rows show that a well-formed node is not enough: the root must be a group, and its
  // filters must use known fields with fitting values.
  const std::vector<std::pair<const char*, Json>> refused{
      {"data not an object", Json::array({Json("x")})},
      {"name missing", Json::object({{"query", good["query"]}})},
      {"name a number", with("name", Json(7))},
      {"query a text node", with("query", QueryNode(QueryText{"x", true}).toJson())},
      {"query with an unknown field",
       with("query", QueryNode(QueryGroup{.mode = SearchGroupMode::all,
                                          .children = {savedFilter("nosuch", "eq", Json("x"))}})
                         .toJson())},
      {"task statuses not texts", badStatuses},
  };
  for (const auto& [name, data] : refused) {
    SCOPED_TRACE(name);
    EXPECT_THROW(readSavedView(data), vardle::FormatError);
  }
  // A sort stored as an object reads as no sort keys.
  EXPECT_NO_THROW(readSavedView(with("sort", Json::object({{"field", Json("relevance")}}))));
}

TEST(SavedViewDataTest, TheObjectAndItsDeletion) {
  const SavedSearchView view =
      newSavedView("Review", treeOf("", GlobalSearchFilters().toggle(SearchFacet::tag, "r")));
  const Json object = savedViewObject("v1", view, "2026-03-01T10:00:00.000000Z");
  EXPECT_EQ(object["kind"].asString(), "saved_view");
  // Both times come from the one timestamp passed in.
  EXPECT_EQ(object["createdAt"], object["updatedAt"]);
  EXPECT_TRUE(object["deletedAt"].isNull());
  // The caller gave neither sort nor columns; newSavedView() fills them in.
  EXPECT_EQ(object["data"]["sort"],
            Json::array({Json::object({{"field", Json("relevance")}, {"direction", Json("desc")}})}));
  EXPECT_EQ(object["data"]["columns"], savedTexts({"title", "reason", "excerpt"}));
  EXPECT_TRUE(isLiveSavedView(object));
  // Deleting marks the state with a time and keeps the rest of the object, so the view stops being
  // live but its creation time remains.
  const Json deleted = deletedViewState(object, "2026-03-02T10:00:00.000000Z");
  EXPECT_FALSE(isLiveSavedView(deleted));
  EXPECT_EQ(deleted["deletedAt"].asString(), "2026-03-02T10:00:00.000000Z");
  EXPECT_EQ(deleted["createdAt"], object["createdAt"]);
  EXPECT_TRUE(isLiveSavedView(object));  // the copy is deep
}

TEST(SavedViewDataTest, NamesTheDialogAccepts) {
  // 120 characters is the longest name accepted; one more is refused below.
  const std::string longest(120, 'a');
  EXPECT_EQ(acceptedName("  Review  "), "Review");
  EXPECT_EQ(acceptedName(longest), longest);
  // The umlaut takes two bytes in UTF-8; the name must come back whole, not cut inside the
  // character.
  EXPECT_EQ(acceptedName(std::string(40, 'a') + "ä"), std::string(40, 'a') + "ä");
  // Nothing is left after trimming, so there is no name.
  EXPECT_FALSE(acceptedName("    ").has_value());
  EXPECT_FALSE(acceptedName(longest + "a").has_value());
  // The line break is inside the name, where trimming doesn't reach, so the name is refused.
  EXPECT_FALSE(acceptedName("zwei\nZeilen").has_value());
}

}  // namespace
}  // namespace qavro::search::saved_views
