#pragma once

// The document list's tree: every live document under its parent document,
// roots first, as (document id, depth) rows in display order (depth-first
// pre-order, depth 0 for roots). Both the vault worker and the interface's
// read-model holders build it from their own copies of the data.
//
// Pure functions, linear in the size of their input; any thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qavro::vault_worker {

struct TreeRow {
  std::string documentId;
  int depth = 0;
  friend bool operator==(const TreeRow&, const TreeRow&) = default;
};
using DocumentTree = std::vector<TreeRow>;
using SharedTree = std::shared_ptr<const DocumentTree>;

// Document id -> its parent document id, or none.
using ParentOf = std::function<std::optional<std::string>(const std::string& documentId)>;
// Parent id -> its child ids.
using ChildrenMap = std::unordered_map<std::string, std::vector<std::string>>;

struct TreeWithStrays {
  SharedTree tree;
  // True when some ids hang from no root: members of a parent cycle (an id
  // that is its own parent included) and everything below them. They stand
  // at depth 0 with their subtrees after all regular trees, each once.
  bool strays = false;
};

// The tree of `ids` (siblings in input order). A parent that is not among
// the ids counts as none: the document is a root.
TreeWithStrays documentTreeWithStrays(const std::vector<std::string>& ids, const ParentOf& parentOf);
SharedTree documentTree(const std::vector<std::string>& ids, const ParentOf& parentOf);

// At most this many added, and this many removed, ids are patched.
inline constexpr std::size_t kTreePatchLimit = 500;

// The tree of `newInput` made from `oldTree` (built without strays from
// `oldInput`, whose ids are `oldInputSet`) when documents were only appended
// at the end of the input as childless roots, or childless roots were
// removed: those rows are dropped and the added ids appended at depth 0. The
// old tree object itself when nothing changed. Null, when the caller must
// build the tree again: more than kTreePatchLimit ids added or removed, an
// added id that was in the old input (a reordering), that has children or a
// parent in `children`, a removed id that has children, or a removed id
// below the top level.
SharedTree updatedDocumentTree(const SharedTree& oldTree, const std::vector<std::string>& oldInput,
                               const std::unordered_set<std::string>& oldInputSet,
                               const std::vector<std::string>& newInput, const ChildrenMap& children);

}  // namespace qavro::vault_worker
