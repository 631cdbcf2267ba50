// The breadcrumb's chains over a map of graph nodes: filing place, entity
// chain, parent documents with their stops, and the shortened line.

#include "desktop_document_area/breadcrumb.h"

#include <gtest/gtest.h>

#include <map>

#include "desktop_i18n/l10n.h"

namespace qavro::document_area {
namespace {

using vardle::Json;
using vardle::JsonArray;
using vardle::JsonObject;

// The lambda from facts() holds a pointer to this graph, so the graph must outlive it. It looks
// nodes up at call time, so nodes added or replaced later are seen too. An unknown id yields
// nullopt.
struct Graph {
  std::map<std::string, GraphNode> nodes;
  BreadcrumbFacts facts() const {
    return [this](const std::string& id) -> std::optional<GraphNode> {
      auto found = nodes.find(id);
      return found == nodes.end() ? std::nullopt : std::optional<GraphNode>(found->second);
    };
  }
  // A repeated id replaces the earlier node. Two heads stand for a document in conflict.
  void document(const std::string& id, std::optional<std::string> parent, std::size_t heads = 1,
                bool deleted = false) {
    nodes[id] = GraphNode{heads, true, deleted, std::nullopt, "Titel " + id, std::move(parent)};
  }
  void entity(const std::string& id, std::string name) {
    nodes[id] = GraphNode{1, true, false, std::move(name), std::nullopt, std::nullopt};
  }
};

Json data(std::vector<std::pair<std::string, Json>> members) {
  JsonObject object;
  for (auto& [key, value] : members)
    object.set(key, std::move(value));
  return Json(std::move(object));
}

Json ids(std::vector<Json> entries) { return Json(JsonArray(std::move(entries))); }

// "p9" is in no entity map, so the primary id is skipped. In projectIds the number 3 is passed
// over as well, which leaves "p2". Without a usable project the topics are tried, giving "t1".
// Data that is not an object gives no place instead of an error.
TEST(Breadcrumb, FilingPlaceFallsBackToTheFirstKnownEntry) {
  const EntityMaps entities{{{"p2", "project"}, {"t1", "topic"}}, {}};
  EXPECT_EQ(
      documentPlace(data({{"primaryProjectId", Json("p9")}, {"projectIds", ids({Json(3), Json("p2")})}}),
                    entities),
      "p2");
  EXPECT_EQ(
      documentPlace(data({{"primaryProjectId", Json("p9")}, {"topicIds", ids({Json("t1")})}}), entities),
      "t1");
  EXPECT_EQ(documentPlace(data({{"projectIds", ids({Json("p9")})}}), entities), std::nullopt);
  EXPECT_EQ(documentPlace(Json("not a map"), entities), std::nullopt);
}

// The second map leads from child to parent. From "c" the walk goes c, b, a and the result is
// reversed. In the loop, "a" leads to "b" and back to "a", which is already taken, so the result
// is b, a.
TEST(Breadcrumb, EntityChainRunsRootFirstAndStopsAtACycle) {
  const EntityMaps entities{{{"a", "project"}, {"b", "project"}, {"c", "topic"}}, {{"c", "b"}, {"b", "a"}}};
  EXPECT_EQ(entityChain("c", entities), (std::vector<std::string>{"a", "b", "c"}));
  const EntityMaps loop{{{"a", "topic"}, {"b", "topic"}}, {{"a", "b"}, {"b", "a"}}};
  EXPECT_EQ(entityChain("a", loop), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(entityChain(std::nullopt, entities).empty());
}

// The expected lists start with the farthest ancestor and end with the direct parent. The document
// "d" itself is not part of them.
TEST(Breadcrumb, ParentChainsStopWhereTheGraphSaysSo) {
  struct Case {
    const char* name;
    std::function<void(Graph&)> build;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"plain chain",
       [](Graph& g) {
         g.document("d", "p1");
         g.document("p1", "p2");
         g.document("p2", std::nullopt);
       },
       {"p2", "p1"}},
      {"a deleted parent ends it at once",
       [](Graph& g) {
         g.document("d", "p1");
         g.document("p1", "p2", 1, true);
         g.document("p2", std::nullopt);
       },
       {}},
      {"a grandparent in conflict leaves the direct parent",
       [](Graph& g) {
         g.document("d", "p1");
         g.document("p1", "p2");
         // Two heads put p2 in conflict, so the walk ends before it and keeps p1.
         g.document("p2", std::nullopt, 2);
       },
       {"p1"}},
      {"a loop back to the document stops before it",
       [](Graph& g) {
         g.document("d", "p1");
         g.document("p1", "d");
       },
       {"p1"}},
      {"a loop among ancestors stops at the repeated id",
       [](Graph& g) {
         g.document("d", "p1");
         g.document("p1", "p2");
         g.document("p2", "p1");
       },
       {"p2", "p1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Graph graph;
    c.build(graph);
    EXPECT_EQ(parentDocuments("d", graph.facts()), c.expected);
  }
}

// The graph offers 101 ancestors, a0 to a100. The limit keeps the nearest 64, a0 to a63, and drops
// the far end, so the direct parent stays last in the list.
TEST(Breadcrumb, AtMost64Ancestors) {
  Graph graph;
  graph.document("d", "a0");
  for (int i = 0; i < 100; ++i)
    graph.document("a" + std::to_string(i), "a" + std::to_string(i + 1));
  graph.document("a100", std::nullopt);
  const std::vector<std::string> chain = parentDocuments("d", graph.facts());
  ASSERT_EQ(chain.size(), kMaxParentDocuments);
  EXPECT_EQ(chain.back(), "a0");
  EXPECT_EQ(chain.front(), "a63");
}

// The full line is a, b, c, p4, p3, p2, p1. The first entry and the last three stay, and one
// ellipsis with an empty key replaces b, c and p4. The direct parent has a key of its own instead
// of one built from its id.
TEST(Breadcrumb, SevenEntriesShowFive) {
  Graph graph;
  graph.entity("a", "Alpha");
  graph.entity("b", "Beta");
  graph.document("d", "p1");
  graph.document("p1", "p2");
  graph.document("p2", "p3");
  graph.document("p3", "p4");
  graph.document("p4", std::nullopt);
  const EntityMaps entities{{{"a", "project"}, {"b", "project"}, {"c", "topic"}}, {{"c", "b"}, {"b", "a"}}};
  const CrumbLine line = breadcrumbLine("d", data({{"topicIds", ids({Json("c")})}}), entities, graph.facts());
  std::vector<std::string> labels, keys;
  for (const CrumbEntry& entry : line.entries) {
    labels.push_back(entry.label);
    keys.push_back(entry.key);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Alpha", "…", "Titel p3", "Titel p2", "Titel p1"}));
  EXPECT_EQ(keys, (std::vector<std::string>{"breadcrumb-a", "", "breadcrumb-p3", "breadcrumb-p2",
                                            "document-parent-link"}));
  EXPECT_EQ(line.icon, CrumbLine::Icon::grid);  // the place is a topic
}

TEST(Breadcrumb, IconsNamesAndTheEmptyLine) {
  Graph graph;
  graph.document("d", std::nullopt);
  // "p" is known as a project, but the graph has no node for it, so the entry still appears and
  // its label falls back to the placeholder name.
  const EntityMaps entities{{{"p", "project"}}, {}};
  const CrumbLine project =
      breadcrumbLine("d", data({{"primaryProjectId", Json("p")}}), entities, graph.facts());
  ASSERT_EQ(project.entries.size(), 1u);
  EXPECT_EQ(project.icon, CrumbLine::Icon::folder);
  EXPECT_EQ(project.entries[0].label, l10n::tr("Ohne Namen"));  // no summary for the project
  EXPECT_TRUE(breadcrumbLine("d", data({}), entities, graph.facts()).empty());
  EXPECT_TRUE(breadcrumbLine("d", Json("x"), entities, graph.facts()).empty());
  // Replaces the parentless "d" from above. With no filing place, the parent chain alone decides
  // the icon.
  graph.document("d", "p1");
  graph.document("p1", std::nullopt);
  const CrumbLine parents = breadcrumbLine("d", data({}), entities, graph.facts());
  EXPECT_EQ(parents.icon, CrumbLine::Icon::document);
}

}  // namespace
}  // namespace qavro::document_area
