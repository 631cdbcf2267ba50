/*
 * Checks the building of the document tree, a flat list of ids with depths, and the shortcut that
 * patches an old tree instead of rebuilding it. Small maps from child to parent describe the
 * forests, and the helpers turn them into the parent lookup for full builds and the children map
 * for patches. A patch may decline by returning null; when it answers, its tree must equal a full
 * build of the new input.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "desktop_vault_worker/document_tree.h"

using namespace qavro::vault_worker;

namespace {

using Parents = std::map<std::string, std::string>;

// Captures a copy of the map, so the lookup stays usable after a temporary passed in is gone.
ParentOf parentsFrom(const Parents& parents) {
  return [parents](const std::string& id) -> std::optional<std::string> {
    const auto found = parents.find(id);
    if (found == parents.end()) return std::nullopt;
    return found->second;
  };
}

// Children follow the order of `ids`. A parent gets an entry even when it is not among the ids
// itself.
ChildrenMap childrenOf(const std::vector<std::string>& ids, const Parents& parents) {
  ChildrenMap children;
  for (const auto& id : ids)
    if (const auto found = parents.find(id); found != parents.end()) children[found->second].push_back(id);
  return children;
}

DocumentTree rows(std::initializer_list<std::pair<const char*, int>> list) {
  DocumentTree tree;
  for (const auto& [id, depth] : list)
    tree.push_back(TreeRow{id, depth});
  return tree;
}

// The input lists c before b before a, yet each parent precedes its children: a, b, c, then d. The
// parent of e is not in the input, so e becomes a root and is not a stray.
TEST(DocumentTree, RootsThenChildrenInInputOrder) {
  const Parents parents = {{"b", "a"}, {"c", "b"}, {"d", "a"}, {"e", "gone"}};
  const auto result = documentTreeWithStrays({"c", "b", "a", "d", "e"}, parentsFrom(parents));
  EXPECT_EQ(*result.tree, rows({{"a", 0}, {"b", 1}, {"c", 2}, {"d", 1}, {"e", 0}}));
  EXPECT_FALSE(result.strays);
}

// x and y are each other's parent, so no root reaches them. They come after root although x is
// first in the input; x, the first met, opens the cycle at depth 0, with y at 1 and z at 2. A
// document that is its own parent stands alone at depth 0.
TEST(DocumentTree, CyclesStandAtTheTopAfterTheRegularTreesWithTheirSubtreesOnce) {
  const Parents parents = {{"x", "y"}, {"y", "x"}, {"z", "y"}, {"self", "self"}};
  const auto result = documentTreeWithStrays({"x", "root", "y", "z", "self"}, parentsFrom(parents));
  EXPECT_EQ(*result.tree, rows({{"root", 0}, {"x", 0}, {"y", 1}, {"z", 2}, {"self", 0}}));
  EXPECT_TRUE(result.strays);

  const auto empty = documentTreeWithStrays({}, parentsFrom({}));
  EXPECT_TRUE(empty.tree->empty());
  EXPECT_FALSE(empty.strays);
}

TEST(DocumentTree, ALongParentChainDoesNotExhaustTheStack) {
  std::vector<std::string> ids;
  Parents parents;
  for (int i = 0; i < 30'000; ++i) {
    ids.push_back("d" + std::to_string(i));
    // Each document hangs under the one before it, so the last of 30,000 lies at depth 29,999.
    if (i > 0) parents[ids.back()] = ids[ids.size() - 2];
  }
  const auto tree = documentTree(ids, parentsFrom(parents));
  ASSERT_EQ(tree->size(), ids.size());
  EXPECT_EQ(tree->back().depth, 29'999);
}

// One edit from `before` to `after` under a single parent map; `patched` says whether the shortcut
// must answer or decline.
struct PatchCase {
  const char* name;
  std::vector<std::string> before;
  std::vector<std::string> after;
  Parents parents;
  bool patched;
};

std::vector<std::string> numbered(const char* prefix, int count) {
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i)
    ids.push_back(prefix + std::to_string(i));
  return ids;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The paired cases pin the limit: 500 appended or removed documents are still patched, 501 are
// not. Inserting, moving, or touching a document with a parent or children is declined too.
TEST(DocumentTree, PatchesAppendsAndTopLevelRemovalsOnly) {
  const std::vector<std::string> base = {"a", "b", "c"};
  const Parents parents = {{"c", "b"}};
  const std::vector<PatchCase> cases = {
      {"append one childless", base, {"a", "b", "c", "n"}, parents, true},
      {"insert in the middle", base, {"a", "n", "b", "c"}, parents, false},
      {"remove a top-level childless", base, {"b", "c"}, parents, true},
      {"remove a document with children", base, {"a", "c"}, parents, false},
      {"remove a document at depth 1", base, {"a", "b"}, parents, false},
      {"move one to the end", base, {"b", "c", "a"}, parents, false},
      {"append a child of an existing document", base, {"a", "b", "c", "n"}, {{"c", "b"}, {"n", "a"}}, false},
      {"append 500", base, concat(base, numbered("n", 500)), parents, true},
      {"append 501", base, concat(base, numbered("n", 501)), parents, false},
      {"remove 500", concat(numbered("o", 500), base), base, parents, true},
      {"remove 501", concat(numbered("o", 501), base), base, parents, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto old = documentTreeWithStrays(c.before, parentsFrom(c.parents));
    ASSERT_FALSE(old.strays);
    const std::unordered_set<std::string> oldSet(c.before.begin(), c.before.end());
    const SharedTree patched =
        updatedDocumentTree(old.tree, c.before, oldSet, c.after, childrenOf(c.after, c.parents));
    EXPECT_EQ(patched != nullptr, c.patched);
    if (patched) {
      EXPECT_EQ(*patched, *documentTree(c.after, parentsFrom(c.parents)));
    }
  }
  // With unchanged input the old tree itself must come back. The comparison is between shared
  // pointers, so an equal copy would fail.
  const auto old = documentTree(base, parentsFrom(parents));
  EXPECT_EQ(updatedDocumentTree(old, base, {base.begin(), base.end()}, base, {}), old)
      << "the very same object";
}

// Random edits of a forest: whenever the patch answers, it equals a full
// build of the new input.
TEST(DocumentTree, PatchesEqualFullBuildsOnRandomEdits) {
  // The fixed seed repeats the same edits in each execution, so a reported run number can be
  // reproduced.
  std::mt19937 rng(6103);
  int patchedCount = 0;
  for (int run = 0; run < 300; ++run) {
    std::vector<std::string> ids;
    Parents parents;
    int next = 0;
    const int size = static_cast<int>(rng() % 30);
    for (int i = 0; i < size; ++i) {
      ids.push_back("d" + std::to_string(next++));
      // Parents are drawn from earlier ids only, which rules out cycles; `i > 0` also keeps the
      // modulus from being zero.
      if (i > 0 && rng() % 2) parents[ids.back()] = ids[rng() % (ids.size() - 1)];
    }
    const auto old = documentTreeWithStrays(ids, parentsFrom(parents));
    std::vector<std::string> after;
    // Drops about one document in six but leaves the parent map alone, so children of a dropped
    // document turn into roots.
    for (const auto& id : ids)
      if (rng() % 6 != 0) after.push_back(id);
    for (int k = static_cast<int>(rng() % 4); k > 0; --k) {
      after.push_back("d" + std::to_string(next++));
      if (rng() % 4 == 0 && !ids.empty()) parents[after.back()] = ids[rng() % ids.size()];
    }
    const SharedTree patched =
        updatedDocumentTree(old.tree, ids, {ids.begin(), ids.end()}, after, childrenOf(after, parents));
    // Declining is allowed for any edit; only trees that were actually patched are compared.
    if (!patched) continue;
    ++patchedCount;
    ASSERT_EQ(*patched, *documentTree(after, parentsFrom(parents))) << "run " << run;
  }
  // Keeps the test from passing without having compared anything, as it would if each patch were
  // declined.
  EXPECT_GT(patchedCount, 30);
}

}  // namespace
