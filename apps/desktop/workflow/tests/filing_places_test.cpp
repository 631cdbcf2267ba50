#include "desktop_workflow/filing_places.h"

#include <gtest/gtest.h>

#include "workflow_graphs.h"

namespace qavro::workflow {
namespace {

using test::document;
using test::entity;
using test::GraphBuilder;
using vardle::Json;

Json referencing(std::vector<std::string> targets, Json extra = Json::object({})) {
  vardle::JsonArray runs;
  for (const std::string& target : targets)
    runs.push_back(Json::object({{"kind", "reference"}, {"targetId", target}, {"text", "x"}}));
  vardle::JsonObject data = extra.asObject();
  data.set("title", Json("Doc"));
  data.set("blocksById",
           Json::object({{"b1", Json::object({{"id", "b1"}, {"type", "paragraph"}, {"runs", Json(runs)}})}}));
  return Json(std::move(data));
}

const std::map<std::string, std::string> kKinds{
    {"P", "project"}, {"T", "topic"}, {"alpha", "topic"}, {"Beta", "topic"}, {"Filed", "project"}};

TEST(FilingSuggestions, ParentFilingOutweighsAReferencedNotesFiling) {
  GraphBuilder history;
  history.put(entity("P", "project", "Projekt"));
  history.put(entity("T", "topic", "Thema"));
  history.put(document("parent", Json::object({{"title", "Oben"}, {"projectIds", Json::array({"P"})}})));
  history.put(document("note", Json::object({{"title", "Notiz"}, {"topicIds", Json::array({"T"})}})));
  history.put(document("doc", referencing({"note"}, Json::object({{"parentDocumentId", "parent"}}))));
  EXPECT_EQ(filingSuggestionsIn(*history.graph(), kKinds, "doc"), (std::vector<std::string>{"P", "T"}));
}

TEST(FilingSuggestions, FiledPlacesAndUnknownIdsAreNeverSuggested) {
  GraphBuilder history;
  history.put(entity("Filed", "project", "Schon da"));
  history.put(entity("Gone", "project", "Nicht mehr in der Struktur"));
  history.put(entity("alpha", "topic", "alpha"));
  history.put(entity("Beta", "topic", "Beta"));
  history.put(document("doc", referencing({"Filed", "Gone", "Beta", "alpha"},
                                          Json::object({{"projectIds", Json::array({"Filed"})}}))));
  // Equal scores in lower-case name order.
  EXPECT_EQ(filingSuggestionsIn(*history.graph(), kKinds, "doc"),
            (std::vector<std::string>{"alpha", "Beta"}));
}

TEST(FilingSuggestions, ADocumentInConflictGetsNone) {
  GraphBuilder history;
  history.put(entity("P", "project", "Projekt"));
  history.put(document("doc", referencing({"P"})));
  history.fork(document("doc", referencing({"P"})));
  EXPECT_TRUE(filingSuggestionsIn(*history.graph(), kKinds, "doc").empty());
  EXPECT_TRUE(filingSuggestionsIn(*history.graph(), kKinds, "unknown").empty());
}

}  // namespace
}  // namespace qavro::workflow
