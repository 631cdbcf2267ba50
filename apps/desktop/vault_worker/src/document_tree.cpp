/*
 * Turns an ordered list of document ids and a parent lookup into rows in pre-order with depths,
 * and patches an earlier tree when only a few ids came or went. The full build splits the ids into
 * roots and children, then walks both sets with one shared record of placed ids, so no id gets two
 * rows. The patch returns null where it cannot vouch for the result, and the caller then needs a
 * full build.
 */
#include "desktop_vault_worker/document_tree.h"

#include <utility>

namespace qavro::vault_worker {

namespace {

// Appends the subtree of `root` in pre-order, skipping ids already placed.
// Iterative, so that a long parent chain cannot exhaust the stack.
void walk(const std::string& root, const ChildrenMap& children, std::unordered_set<std::string>& placed,
          DocumentTree& tree) {
  std::vector<std::pair<const std::string*, int>> stack{{&root, 0}};
  while (!stack.empty()) {
    // Copied, not referenced, because the pop destroys the entry.
    const auto [id, depth] = stack.back();
    stack.pop_back();
    if (!placed.insert(*id).second) continue;
    tree.push_back(TreeRow{*id, depth});
    const auto found = children.find(*id);
    if (found == children.end()) continue;
    // Pushed in reverse so that the first child is popped first: for children b, c the stack gets
    // c, b, and b's whole subtree is placed before c.
    for (auto child = found->second.rbegin(); child != found->second.rend(); ++child)
      stack.emplace_back(&*child, depth + 1);
  }
}

}  // namespace

TreeWithStrays documentTreeWithStrays(const std::vector<std::string>& ids, const ParentOf& parentOf) {
  const std::unordered_set<std::string> inInput(ids.begin(), ids.end());
  std::vector<std::string> roots;
  ChildrenMap children;
  for (const auto& id : ids) {
    const auto parent = parentOf(id);
    if (parent && inInput.contains(*parent))
      children[*parent].push_back(id);
    else
      roots.push_back(id);
  }

  auto tree = std::make_shared<DocumentTree>();
  tree->reserve(ids.size());
  std::unordered_set<std::string> placed;
  for (const auto& root : roots)
    walk(root, children, placed, *tree);
  const std::size_t fromRoots = tree->size();
  // Ids in a parent cycle hang below no root. If a and b name each other as parent, a gets depth
  // 0, b depth 1, and the way back to a ends at `placed`.
  for (const auto& id : ids)
    walk(id, children, placed, *tree);
  const bool strays = tree->size() > fromRoots;
  return TreeWithStrays{std::move(tree), strays};
}

SharedTree documentTree(const std::vector<std::string>& ids, const ParentOf& parentOf) {
  return documentTreeWithStrays(ids, parentOf).tree;
}

SharedTree updatedDocumentTree(const SharedTree& oldTree, const std::vector<std::string>& oldInput,
                               const std::unordered_set<std::string>& oldInputSet,
                               const std::vector<std::string>& newInput, const ChildrenMap& children) {
  // Walk both inputs together; old ids the new input skips are removed.
  std::unordered_set<std::string> removed;
  // Old [a, b, c] against new [a, c, d] removes b and leaves i at 2, so d counts as added.
  std::size_t i = 0;
  for (const auto& oldId : oldInput) {
    if (i < newInput.size() && oldId == newInput[i]) {
      ++i;
      continue;
    }
    removed.insert(oldId);
    if (removed.size() > kTreePatchLimit) return nullptr;
  }
  const std::size_t added = newInput.size() - i;
  if (added > kTreePatchLimit) return nullptr;
  if (removed.empty() && added == 0) return oldTree;

  for (std::size_t k = i; k < newInput.size(); ++k)
    if (oldInputSet.contains(newInput[k]) || children.contains(newInput[k])) return nullptr;
  // Children of a removed document would have to move, which patching cannot do.
  for (const auto& id : removed)
    if (children.contains(id)) return nullptr;
  // A document added under a parent belongs below it, not at the top level.
  if (added > 0) {
    const std::unordered_set<std::string> addedIds(newInput.begin() + static_cast<std::ptrdiff_t>(i),
                                                   newInput.end());
    for (const auto& [parent, kids] : children)
      for (const auto& kid : kids)
        if (addedIds.contains(kid)) return nullptr;
  }

  auto tree = std::make_shared<DocumentTree>();
  tree->reserve(oldTree->size() - removed.size() + added);
  for (const auto& row : *oldTree) {
    if (!removed.contains(row.documentId)) {
      tree->push_back(row);
    } else if (row.depth != 0) {
      return nullptr;
    }
  }
  for (std::size_t k = i; k < newInput.size(); ++k)
    tree->push_back(TreeRow{newInput[k], 0});
  return tree;
}

}  // namespace qavro::vault_worker
