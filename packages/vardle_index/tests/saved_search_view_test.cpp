/*
 * Checks that a saved search view survives being written to its stored JSON and read back, and
 * that bad stored data is refused with a definite message. One test uses a fixed view, one goes
 * through the edges of the stored form, and one builds views from random typed searches. What is
 * written must also pass the contract schema, so reader, writer and schema are held to the same
 * form.
 */
#include "vardle_index/saved_search_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "vardle_domain/contract_schema.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_reader.h"
#include "vardle_index/search_syntax.h"

namespace vardle::search_query {
namespace {

Json storedJson(std::string_view text) {
  // The reader is told not to insist on an object, so that input such as [] gets past it and the
  // view's own check answers.
  json_reader::ReaderOptions options;
  options.requireObject = false;
  return json_reader::parse(text, options);
}

// Gives the message of the FormatError, or a text that matches none of the expected messages, so
// that a missing error shows up as a plain mismatch. Exceptions of other types pass through and
// fail the test.
std::string errorOf(std::string_view stored) {
  try {
    SavedSearchView::fromVaultData(storedJson(stored));
  } catch (const FormatError& error) {
    return error.what();
  }
  return "(no error)";
}

TEST(SavedSearchViews, ReadsWhatItWritesAndTheSchemaAccepts) {
  const Json stored = storedJson(
      R"({"name":"Offene Aufgaben","query":{"kind":"all","children":[{"kind":"text","text":"bericht","mode":"literal"},)"
      R"({"kind":"filter","field":"task","operator":"contains","value":{"status":["todo"]}}]},)"
      R"("sort":[{"field":"relevance","direction":"desc"}],"columns":["title","reason","excerpt"]})");
  const auto view = SavedSearchView::fromVaultData(stored);
  EXPECT_EQ(view.name(), "Offene Aufgaben");
  EXPECT_EQ(view.text(), "bericht");
  EXPECT_EQ(view.sort(), (std::vector<SavedViewSortKey>{{"relevance", "desc"}}));
  // Comparing the dumped text covers the filter and the columns too, which the lines above don't
  // look at.
  EXPECT_EQ(view.toVaultData().dump(), stored.dump());
  EXPECT_NO_THROW(contract_schema::validateContract("savedViewData", view.toVaultData()));
  EXPECT_EQ(SavedSearchView::fromVaultData(view.toVaultData()), view);
}

TEST(SavedSearchViews, EdgesOfTheStoredForm) {
  // A sort or columns value that isn't a list is read as empty, not refused. A list with a wrong
  // element, as in the cases below, is an error.
  const auto lenient = SavedSearchView::fromVaultData(storedJson(
      R"({"name":"n","query":{"kind":"all","children":[]},"sort":{"field":"x"},"columns":"title"})"));
  EXPECT_TRUE(lenient.sort().empty());
  EXPECT_TRUE(lenient.columns().empty());
  EXPECT_EQ(lenient.text(), "");
  // Each stored text is wrong in one respect and is paired with the full message expected. The
  // last two lack the query and the outer object.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"name":"n","query":{"kind":"text","text":"x"},"sort":[],"columns":[]})",
       "Unsupported saved search query"},
      {R"({"name":"n","query":{"kind":"any","children":[]},"sort":[],"columns":[]})",
       "Query root must be an AND group"},
      {R"({"name":"n","query":{"kind":"all","children":[{"kind":"text","text":"a"},{"kind":"text","text":"b"}]},"sort":[],"columns":[]})",
       "Only one text condition is supported"},
      {R"({"name":"n","query":{"kind":"all","children":[{"kind":"filter","field":"colour","operator":"eq","value":"r"}]},"sort":[],"columns":[]})",
       "Unknown filter field colour"},
      {R"({"name":5,"query":{"kind":"all","children":[]},"sort":[],"columns":[]})",
       "Saved view name must be text"},
      {R"({"name":"n","query":{"kind":"all","children":[]},"sort":[{"field":"x"}],"columns":[]})",
       "Saved view sort key needs field and direction"},
      {R"({"name":"n","query":{"kind":"all","children":[]},"sort":["x"],"columns":[]})",
       "Saved view sort key needs field and direction"},
      {R"({"name":"n","query":{"kind":"all","children":[]},"sort":[],"columns":[1]})",
       "Saved view columns must be text"},
      {R"({"name":"n","sort":[],"columns":[]})", "Query node must be an object"},
      {R"([])", "Saved view data must be an object"},
  };
  for (const auto& [stored, message] : cases)
    EXPECT_EQ(errorOf(stored), message) << stored;
}

// Views made from random typed searches: written, checked by the contract
// schema and read back unchanged.
TEST(SavedSearchViews, RandomViewsPassTheSchemaAndReadBackUnchanged) {
  // Resolves any name of any kind, so "Alpha" becomes "id-Alpha" and no search fails because of an
  // unknown name.
  const auto anyName = [](search_syntax::SearchNameKind,
                          std::string_view name) -> std::optional<std::string> {
    return "id-" + std::string(name);
  };
  // Each piece ends in a space, so they can be strung together in any order without running into
  // one another.
  const std::vector<std::string> pieces = {"tag:rot,blau ", "projekt:Alpha ",
                                           "status:offen ", "due:<2026-04-01 ",
                                           "archiv:ja ",    "geändert:2026-01-01..2026-02-01 ",
                                           "wort ",         "\"zwei worte\" ",
                                           "person:Anna ",  "typ:note ",
                                           "thema:Recht "};
  // The seed is fixed, so a run repeats with the same library; std::shuffle itself may order
  // differently in another one.
  std::mt19937 random(5);
  for (int round = 0; round < 200; ++round) {
    // Each condition at most once ("due" twice is an error of its own).
    std::vector<std::string> shuffled = pieces;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    std::string typed;
    // Takes none to five pieces: a draw of 3 adds shuffled[3], [2] and [1]. Element 0 is never
    // taken, which does no harm after a shuffle. With none, the search is empty and must be stored
    // and read back too.
    for (std::size_t k = random() % 6; k > 0; --k)
      typed += shuffled[k];
    const SavedSearchView view(
        "Ansicht " + std::to_string(round), search_syntax::parseSearchSyntax(typed, anyName),
        {{"relevance", random() % 2 ? "desc" : "asc"}}, {"title", "reason", "excerpt"});
    const Json data = view.toVaultData();
    // Stops at the first view the schema refuses and prints the typed search with the JSON made
    // from it.
    ASSERT_NO_THROW(contract_schema::validateContract("savedViewData", data)) << typed << "\n" << data.dump();
    EXPECT_EQ(SavedSearchView::fromVaultData(data), view) << typed;
  }
}

}  // namespace
}  // namespace vardle::search_query
