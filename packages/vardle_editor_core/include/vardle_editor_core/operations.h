#pragma once

// The five primitive changes of an editor document.
//
// An operation is an immutable value that names blocks by id; `apply`
// changes the document in place and returns the exact inverse: the operation
// that, applied right afterwards, restores the previous content. Every check
// that can refuse an operation runs before the document changes, so a
// failing operation leaves the document as it was.
//
//   ReplaceRuns(block, start, end, runs)  text range [start, end) of a text
//       block replaced by runs (UTF-16 offsets of the block's run text)
//   SetBlock(block, type, attrs)          new type and attribute map
//   InsertSubtree(parent, index, blocks)  blocks[0] is the root, the others
//       its descendants in any order; inserted under parent (nullopt: top
//       level) at index
//   RemoveSubtree(block)                  the block with all descendants
//   MoveBlock(block, parent, index)       detached, then attached at index
//       counted after the detachment
//
// An inverse ReplaceRuns puts back the block's earlier run list itself when
// the block still holds the runs the change produced, so undo restores
// stored run boundaries exactly rather than in normalised form.
//
// Failures:
//   ProtectedContentError: ReplaceRuns on a block that does not accept text,
//     SetBlock on a protected block; inverses too, so undo and redo leave a
//     block alone that became protected meanwhile. Only `restore`, which
//     rolls back a failed edit, skips the check: an edit that left a block
//     protected half-way is still undone whole.
//   DocumentInvariantError: "Empty subtree", "Block ID <id> already exists",
//     "Subtree child <id> is missing", "Subtree has unreachable blocks",
//     "Cannot move <id> into itself", and the document's "Unknown block <id>",
//     "Block <id> is not in the tree", "Block <id> missing from its parent",
//     "Index <i> outside 0..<length>".
//   RangeError "Invalid run range <start>..<end>".
//
// Operations hold copies of blocks and never refer into a live document; they
// may be kept for any time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_editor_core/document.h"
#include "vardle_editor_core/position.h"
#include "vardle_editor_core/runs.h"

namespace vardle::editor {

class Operation;
using OperationPtr = std::shared_ptr<const Operation>;

enum class OperationKind : std::uint8_t { replaceRuns, setBlock, insertSubtree, removeSubtree, moveBlock };

class Operation {
 public:
  virtual ~Operation() = default;
  virtual OperationKind kind() const noexcept = 0;
  // Changes the document and returns the inverse.
  virtual OperationPtr apply(EditorDocument& document) const = 0;
  // `apply` without the protection check, for rolling back the operations of
  // a failed edit and nothing else.
  virtual OperationPtr restore(EditorDocument& document) const { return apply(document); }
  // Where a caret position valid before the operation lies afterwards.
  // Positions in removed blocks are not detected here; resolving the result
  // against the document drops them.
  virtual DocPosition mapPosition(const DocPosition& position) const { return position; }
  // One line for diagnostics.
  virtual std::string toString() const = 0;
};

class ReplaceRuns final : public Operation {
 public:
  ReplaceRuns(std::string blockId, std::int64_t start, std::int64_t end, Runs runs);

  const std::string& blockId() const noexcept { return blockId_; }
  std::int64_t start() const noexcept { return start_; }
  std::int64_t end() const noexcept { return end_; }
  const Runs& runs() const noexcept { return runs_; }

  OperationKind kind() const noexcept override { return OperationKind::replaceRuns; }
  OperationPtr apply(EditorDocument& document) const override;
  OperationPtr restore(EditorDocument& document) const override;
  DocPosition mapPosition(const DocPosition& position) const override;
  // ReplaceRuns(<block>, <start>..<end>, "<text of runs>")
  std::string toString() const override;

 private:
  std::string blockId_;
  std::int64_t start_;
  std::int64_t end_;
  Runs runs_;
  std::int64_t length_;
  OperationPtr applyTo(EditorDocument& document, bool checkProtection) const;

  // An inverse remembers the run lists around the change it reverts: applied
  // to the block while it holds `expected` (the same runs, as after a redo),
  // it puts back `restored` exactly, run boundaries included (stored runs
  // need not be normalised).
  struct ExactRestore {
    RunList expected;
    RunList restored;
  };
  std::optional<ExactRestore> exact_;
};

class SetBlock final : public Operation {
 public:
  // `attrs`: an object, or null for none.
  SetBlock(std::string blockId, std::string type, Json attrs);

  const std::string& blockId() const noexcept { return blockId_; }
  const std::string& type() const noexcept { return type_; }
  const JsonObject& attrs() const noexcept { return attrs_.asObject(); }

  OperationKind kind() const noexcept override { return OperationKind::setBlock; }
  OperationPtr apply(EditorDocument& document) const override;
  OperationPtr restore(EditorDocument& document) const override;
  // SetBlock(<block>, <type>)
  std::string toString() const override;

 private:
  std::string blockId_;
  std::string type_;
  Json attrs_;

  OperationPtr applyTo(EditorDocument& document, bool checkProtection) const;
};

class InsertSubtree final : public Operation {
 public:
  InsertSubtree(std::optional<std::string> parentId, std::int64_t index, std::vector<Block> blocks);

  const std::optional<std::string>& parentId() const noexcept { return parentId_; }
  std::int64_t index() const noexcept { return index_; }
  const std::vector<Block>& blocks() const noexcept { return blocks_; }
  // The id of the first block; empty for an empty list.
  const std::string& rootId() const noexcept;

  OperationKind kind() const noexcept override { return OperationKind::insertSubtree; }
  OperationPtr apply(EditorDocument& document) const override;
  // InsertSubtree(<root> → <parent or null>[<index>])
  std::string toString() const override;

 private:
  void check(const EditorDocument& document) const;
  std::optional<std::string> parentId_;
  std::int64_t index_;
  std::vector<Block> blocks_;
};

class RemoveSubtree final : public Operation {
 public:
  explicit RemoveSubtree(std::string blockId);

  const std::string& blockId() const noexcept { return blockId_; }

  OperationKind kind() const noexcept override { return OperationKind::removeSubtree; }
  OperationPtr apply(EditorDocument& document) const override;
  // RemoveSubtree(<block>)
  std::string toString() const override;

 private:
  std::string blockId_;
};

class MoveBlock final : public Operation {
 public:
  MoveBlock(std::string blockId, std::optional<std::string> parentId, std::int64_t index);

  const std::string& blockId() const noexcept { return blockId_; }
  const std::optional<std::string>& parentId() const noexcept { return parentId_; }
  std::int64_t index() const noexcept { return index_; }

  OperationKind kind() const noexcept override { return OperationKind::moveBlock; }
  OperationPtr apply(EditorDocument& document) const override;
  // MoveBlock(<block> → <parent or null>[<index>])
  std::string toString() const override;

 private:
  std::string blockId_;
  std::optional<std::string> parentId_;
  std::int64_t index_;
};

}  // namespace vardle::editor
