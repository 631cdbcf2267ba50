/*
 * Checks the lookups that follow parent links between stored documents, along with the child list
 * and the display name used for filtering. The graph tests fill a GraphBuilder, take a graph from
 * it and query that graph, passing the builder's ids where a walk needs the set of documents to
 * search. Cycles, self-parents and broken data are stored on purpose, since the walks have to end
 * and stay correct on them. One test compares the walk with a simple model on random graphs.
 */
#include "desktop_workflow/document_hierarchy.h"

#include <gtest/gtest.h>

#include <random>

#include "workflow_graphs.h"

namespace qavro::workflow {
namespace {

using test::document;
using test::entity;
using test::GraphBuilder;
using vardle::Json;

Json withParent(const std::string& parent) {
  return Json::object({{"title", "Doc"}, {"parentDocumentId", parent}});
}
Json noParent() { return Json::object({{"title", "Doc"}, {"parentDocumentId", nullptr}}); }

// Gives the unordered result a fixed order and the same type as the expected sets, so comparisons
// do not depend on hashing.
std::set<std::string> sorted(const std::unordered_set<std::string>& ids) { return {ids.begin(), ids.end()}; }

TEST(DocumentHierarchy, StoredCycleEndsBothWalks) {
  GraphBuilder history;
  history.put(document("a", withParent("b")));
  history.put(document("b", withParent("a")));
  const auto graph = history.graph();
  EXPECT_EQ(sorted(descendantDocuments(*graph, history.ids(), "a")), std::set<std::string>{"b"});
  EXPECT_EQ(sorted(descendantDocuments(*graph, history.ids(), "b")), std::set<std::string>{"a"});
}

TEST(DocumentHierarchy, SelfParentIsNobodysChildAndDeepChainsAreFollowed) {
  GraphBuilder history;
  history.put(document("self", withParent("self")));
  history.put(document("root", noParent()));
  history.put(document("child", withParent("root")));
  history.put(document("grandchild", withParent("child")));
  history.put(document("orphan", withParent("deleted-or-unknown")));
  // The parent link itself is valid, but projectIds is a number instead of a list. The expected
  // children of "root" leave this document out, so data of the wrong shape costs it its place in
  // the hierarchy.
  history.put(document("malformed", Json::object({{"parentDocumentId", "root"}, {"projectIds", 5}})));
  const auto graph = history.graph();
  EXPECT_TRUE(descendantDocuments(*graph, history.ids(), "self").empty());
  EXPECT_EQ(sorted(descendantDocuments(*graph, history.ids(), "root")),
            (std::set<std::string>{"child", "grandchild"}));
  EXPECT_EQ(parentDocumentOf(*graph, "grandchild"), "child");
  EXPECT_EQ(parentDocumentOf(*graph, "root"), std::nullopt);
  EXPECT_EQ(parentDocumentOf(*graph, "never-stored"), std::nullopt);
}

// Random parent forests with cycles against a plain reachability model.
TEST(DocumentHierarchy, RandomParentsMatchReachability) {
  // The fixed seed gives the same graphs on each run, so a failure can be repeated.
  std::mt19937 random(89);
  for (int round = 0; round < 30; ++round) {
    GraphBuilder history;
    const int count = 12;
    std::map<std::string, std::string> parents;
    for (int i = 0; i < count; ++i) {
      const std::string id = "d" + std::to_string(i);
      // The pick ranges from 0 to 14: 0 to 11 name a document, possibly the child itself, and 12
      // to 14 mean no parent.
      const int pick = static_cast<int>(random() % (count + 3));
      if (pick < count) {
        parents[id] = "d" + std::to_string(pick);
        history.put(document(id, withParent(parents[id])));
      } else {
        history.put(document(id, noParent()));
      }
    }
    const auto graph = history.graph();
    for (int i = 0; i < count; ++i) {
      const std::string start = "d" + std::to_string(i);
      std::set<std::string> expected;
      bool grew = true;
      // Repeats until a pass adds nothing. With d1 under d2 and d2 under d0, starting at d0, the
      // first pass skips d1 and adds d2, the second adds d1, and the third ends the loop.
      while (grew) {
        grew = false;
        for (const auto& [child, parent] : parents)
          if (child != parent && child != start && (parent == start || expected.contains(parent)) &&
              expected.insert(child).second)
            grew = true;
      }
      EXPECT_EQ(sorted(descendantDocuments(*graph, history.ids(), start)), expected) << start;
    }
  }
}

TEST(DocumentHierarchy, ChildrenFromTheListsMap) {
  auto children = std::make_shared<vault_worker::IdListMap>();
  (*children)["root"] = {"a", "b"};
  EXPECT_EQ(childDocuments(children, "root"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(childDocuments(children, "a").empty());
  EXPECT_TRUE(childDocuments(nullptr, "root").empty());
}

TEST(DocumentHierarchy, DisplayNames) {
  GraphBuilder history;
  history.put(entity("topic", "topic", "Einkauf"));
  history.put(document("doc", Json::object({{"title", "Protokoll"}})));
  history.put(document("bare", Json::object({})));
  history.put(entity("split", "project", "Eins"));
  // The fork leaves "split" with two heads and so no single name. It gets the same fallback as an
  // unknown id or a missing graph, whereas an untitled document shows its id.
  history.fork(entity("split", "project", "Zwei"));
  const auto graph = history.graph();
  EXPECT_EQ(taskFilterName(graph.get(), "topic"), "Einkauf");
  EXPECT_EQ(taskFilterName(graph.get(), "doc"), "Protokoll");
  EXPECT_EQ(taskFilterName(graph.get(), "bare"), "bare");
  EXPECT_EQ(taskFilterName(graph.get(), "split"), kConflictName);
  EXPECT_EQ(taskFilterName(graph.get(), "unknown"), kConflictName);
  EXPECT_EQ(taskFilterName(nullptr, "topic"), kConflictName);
}

}  // namespace
}  // namespace qavro::workflow
