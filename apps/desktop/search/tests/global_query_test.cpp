/*
 * Checks how search text and the chosen filters become one query tree, and how names and syntax
 * errors on that path are handled. The small helpers build expected nodes, and the main table
 * compares the complete child list of the root, so order and value shapes count as much as
 * content. A fixed resolver and a four-entry entity structure stand in for the vault. Error texts
 * depend on the current language, which is expected to be German except where a test switches it
 * and switches it back.
 */
#include "desktop_search/global_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop_i18n/l10n.h"

namespace qavro::search::global_query {
namespace {

using namespace std::chrono;
using vardle::Json;
using vardle::search_query::QueryFilter;
using vardle::search_query::QueryNode;
using vardle::search_query::QueryText;

// The value's shape is part of the comparison: "eq" with the string "c" and "in" with the
// one-element array ["c"] are different expectations.
QueryNode filter(std::string field, std::string op, Json value) {
  return QueryNode(QueryFilter{std::move(field), std::move(op), std::move(value)});
}
// Keeps the given order, so expected lists must be written in the order the tree produces.
Json texts(std::vector<std::string> values) {
  vardle::JsonArray array;
  for (auto& value : values)
    array.push_back(Json(value));
  return Json(std::move(array));
}
QueryNode group(SearchGroupMode mode, std::vector<QueryNode> children) {
  return QueryNode(QueryGroup{.mode = mode, .children = std::move(children)});
}

// Projects p (with the sub-topic s and the sub-project q) and the topic c.
state::read_models::EntityStructure structure() {
  // The entry without a parent lists the roots, the other entry the children of p. With nesting
  // on, choosing p therefore covers p, s and q.
  state::read_models::EntityStructure entities;
  entities.forest = {{std::nullopt, {"p", "c"}}, {"p", {"s", "q"}}};
  // The kinds split a subtree over two filter fields: p's subtree becomes projectId in [p, q] and
  // topicId in [s].
  entities.kinds = {{"p", "project"}, {"q", "project"}, {"s", "topic"}, {"c", "topic"}};
  return entities;
}

// Knows one project name, with exact case. Any other name or kind yields no id, which is how the
// unknown-name error is provoked below.
const NameResolver kResolver = [](SearchNameKind kind, std::string_view name) -> std::optional<std::string> {
  if (kind == SearchNameKind::project && name == "Alpha") return "alpha-id";
  return std::nullopt;
};

// `children` is the full expected list under the root; the root's own mode is checked in the loop,
// as it is the same for every row.
struct TreeCase {
  const char* name;
  std::string text;
  GlobalSearchFilters filters;
  std::vector<QueryNode> children;
};

TEST(GlobalQueryTreeTest, RowsOfTheTree) {
  const GlobalSearchFilters none;
  // Selections come out sorted, whatever the order of the toggles: projects b then a give the
  // filters a, b, and types meeting then decision give [decision, meeting]. Without nesting each
  // project or topic gets its own "eq" filter inside one group, and even a single topic keeps that
  // group. With nesting each selection becomes a group of its own, always of mode any, holding
  // "in" filters per kind. Blank text adds no text node, and blanks around a word are trimmed.
  const std::vector<TreeCase> cases{
      {"plain text, expanded", "  Wort  ", none, {QueryNode(QueryText{"Wort", true})}},
      {"plain text, literal",
       "Wort",
       none.copyWith({.literalOnly = true}),
       {QueryNode(QueryText{"Wort", false})}},
      {"projects and topic, mode any, not nested",
       "",
       none.toggle(SearchFacet::project, "b")
           .toggle(SearchFacet::project, "a")
           .toggle(SearchFacet::topic, "c"),
       {group(SearchGroupMode::any,
              {filter("projectId", "eq", Json("a")), filter("projectId", "eq", Json("b")),
               filter("topicId", "eq", Json("c"))})}},
      {"mode all",
       "",
       none.toggle(SearchFacet::topic, "c").copyWith({.mode = SearchGroupMode::all}),
       {group(SearchGroupMode::all, {filter("topicId", "eq", Json("c"))})}},
      {"nested subtree groups",
       "",
       none.toggle(SearchFacet::project, "p").toggle(SearchFacet::topic, "c").copyWith({.nested = true}),
       {group(SearchGroupMode::any,
              {group(SearchGroupMode::any,
                     {filter("projectId", "in", texts({"p", "q"})), filter("topicId", "in", texts({"s"}))}),
               group(SearchGroupMode::any, {filter("topicId", "in", texts({"c"}))})})}},
      {"types, tags, persons with any relation",
       "",
       none.toggle(SearchFacet::type, "meeting")
           .toggle(SearchFacet::type, "decision")
           .toggle(SearchFacet::tag, "z")
           .toggle(SearchFacet::tag, "y")
           .toggle(SearchFacet::person, "anna"),
       {filter("documentType", "in", texts({"decision", "meeting"})), filter("tag", "in", texts({"y", "z"})),
        filter("personId", "in", texts({"anna"}))}},
      {"person field",
       "",
       none.toggle(SearchFacet::person, "anna")
           .copyWith({.personField = std::optional<std::string>("assigneeId")}),
       {filter("assigneeId", "in", texts({"anna"}))}},
      {"modified range days",
       "",
       none.copyWith(
           {.modifiedRange = std::optional<DayRange>(DayRange{2026y / March / 3, 2026y / March / 9})}),
       {filter("modified", "between", texts({"2026-03-03", "2026-03-09"}))}},
      {"task statuses and archive",
       "",
       none.toggle(SearchFacet::taskStatus, "todo")
           .toggle(SearchFacet::taskStatus, "done")
           .copyWith({.includeArchived = true}),
       {filter("task", "contains", Json::object({{"status", texts({"done", "todo"})}})),
        filter("includeArchived", "eq", Json(true))}},
      {"view conditions last, unchanged",
       "x",
       GlobalSearchFilters::restored({.includeArchived = true}, {filter("tag", "eq", Json("v"))}),
       {QueryNode(QueryText{"x", true}), filter("includeArchived", "eq", Json(true)),
        filter("tag", "eq", Json("v"))}},
  };
  for (const TreeCase& c : cases) {
    const QueryGroup root = globalQueryTree(c.text, c.filters, kResolver, structure());
    // The user's any/all choice applies only to the inner group of projects and topics. Text, that
    // group and the other filters are always joined with "all", also when the filters say any.
    EXPECT_EQ(root.mode, SearchGroupMode::all) << c.name;
    EXPECT_EQ(root.children, c.children) << c.name;
  }
}

TEST(GlobalQueryTreeTest, TheLiteralSwitchOverridesTheParsersTextMode) {
  // Both positions are tried, since the parser sets a text mode of its own that the switch has to
  // replace in either direction.
  for (bool literal : {false, true}) {
    // "projekt:Alpha" goes through the resolver and leaves "Wort" as free text, so the tree has a
    // condition and a text node.
    const QueryGroup root = globalQueryTree(
        "projekt:Alpha Wort", GlobalSearchFilters().copyWith({.literalOnly = literal}), kResolver, {});
    std::vector<QueryText> textNodes;
    for (const QueryNode& node : root.children)
      if (const QueryText* text = node.text()) textNodes.push_back(*text);
    // Has to stop the test on failure, because the next line reads element 0.
    ASSERT_EQ(textNodes.size(), 1u);
    EXPECT_EQ(textNodes[0].expanded, !literal);
    // One child for the text and one for the project condition; unset filters must not add empty
    // children.
    EXPECT_EQ(root.children.size(), 2u);
  }
}

TEST(GlobalQueryTreeTest, AnUnknownNameFailsWithItsCode) {
  try {
    globalQueryTree("projekt:Beta", GlobalSearchFilters(), kResolver, {});
    // Reached only if the call returns normally, which would mean the unresolved name was silently
    // accepted.
    FAIL() << "no error";
  } catch (const SearchSyntaxError& error) {
    EXPECT_EQ(error.code(), "unknown_name");
    // The message quotes the name without its "projekt:" prefix.
    EXPECT_EQ(syntaxErrorText(error), "Unbekannt oder nicht eindeutig: „Beta“");
  }
}

TEST(GlobalQueryTreeTest, ResolvesOneNameOrIdIgnoringCase) {
  // The collisions are deliberate: two labels differ only in case, "id-3" is both an id and
  // another entry's label, and "ID-4" is stored in upper case.
  const std::vector<NameCandidate> candidates{
      {"id-1", "Alpha"}, {"id-2", "alpha"}, {"id-3", "Beta"}, {"ID-4", "Gamma"}, {"id-5", "id-3"}};
  EXPECT_EQ(resolveName("ALPHA", candidates), std::nullopt);  // two projects
  // Surrounding blanks and case are ignored for the match, and the answer is the candidate's id,
  // not its label.
  EXPECT_EQ(resolveName("  beta ", candidates), "id-3");
  // The id of one candidate and the label of another.
  EXPECT_EQ(resolveName("ID-3", candidates), std::nullopt);
  // The id comes back as stored, "ID-4", not in the case of the input; the next line finds the
  // same entry by its id.
  EXPECT_EQ(resolveName("gamma", candidates), "ID-4");
  EXPECT_EQ(resolveName("id-4", candidates), "ID-4");
  EXPECT_EQ(resolveName("Delta", candidates), std::nullopt);
  // An empty name matches no candidate instead of matching all of them.
  EXPECT_EQ(resolveName("", candidates), std::nullopt);
}

TEST(GlobalQueryTreeTest, TextOfEverySyntaxErrorCode) {
  // The value is "v" throughout, to show where each message inserts it; the quote message leaves
  // it out. The last row has a code without a text of its own, which falls back to the range
  // message.
  const std::vector<std::pair<std::string, std::string>> texts{
      {"unterminated_quote", "Anführungszeichen nicht geschlossen"},
      {"empty_value", "Nach „v:“ fehlt ein Wert"},
      {"unknown_name", "Unbekannt oder nicht eindeutig: „v“"},
      {"bad_date", "Kein gültiges Datum (JJJJ-MM-TT): „v“"},
      {"bad_status", "Unbekannter Status: „v“ (offen, in_arbeit, blockiert, erledigt, abgebrochen)"},
      {"bad_range", "Ungültiger Bereich: „v“"},
      {"anything_else", "Ungültiger Bereich: „v“"},
  };
  for (const auto& [code, text] : texts)
    EXPECT_EQ(syntaxErrorText(SearchSyntaxError(code, "v", 0)), text) << code;
}

TEST(GlobalQueryTreeTest, SyntaxErrorTextsInEnglish) {
  // The language is global state. Both texts are fetched first and German is restored before the
  // checks, so a failing check cannot leave English behind for later tests.
  l10n::setCurrentLanguage(l10n::AppLanguage::en);
  const std::string unknown = syntaxErrorText(SearchSyntaxError("unknown_name", "v", 0));
  const std::string quote = syntaxErrorText(SearchSyntaxError("unterminated_quote", "", 0));
  l10n::setCurrentLanguage(l10n::AppLanguage::de);
  EXPECT_EQ(unknown, "Unknown or ambiguous: “v”");
  EXPECT_EQ(quote, "Quotation mark not closed");
}

TEST(GlobalQueryTreeTest, DocumentTypesBuiltInFirstThenCustomOnce) {
  // "meeting" is already among the four built-in types and is not listed again, while "protocol"
  // is new and goes to the end.
  EXPECT_EQ(documentTypeIds({"meeting", "protocol"}),
            (std::vector<std::string>{"note", "knowledge", "meeting", "decision", "protocol"}));
}

}  // namespace
}  // namespace qavro::search::global_query
