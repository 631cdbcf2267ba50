#pragma once

// The typed, in-memory block tree of one open document.
//
// A `Block` is one stored block as the editor holds it: id, type, attributes,
// frozen runs, child ids, extensions and every key this model does not know
// (`extra`), so that writing a block back loses nothing. Blocks the editor
// does not fully understand are protected: an unknown type, an opaque run, or
// attributes that are not well formed for the type. The editor never changes
// a protected block's type, attributes or runs.
//
// An `EditorDocument` is built only by `fromStateData`, which validates the
// tree once; after that it is changed only by the editor's operations
// (operations.h) under the engine. It holds the ordered top-level ids, the
// blocks by id in insertion order, a parent index and a cached reading order.
// Blocks that no list reaches (orphans) are kept and written back but are not
// part of the reading order. Tree walks use explicit stacks, so nesting depth
// taken from stored data cannot exhaust the call stack.
//
// Failures:
//   fromStateData: FormatError "Invalid document tree: <first problem>"; a
//     value of the wrong kind: TypeError.
//   DocumentInvariantError "Unknown block <id>" (block, subtree, order),
//     "Block <id> is not in the tree" (parentOf, siblingsOf, indexOf,
//     depthOf), "Index <i> outside 0..<length>" (attach),
//     "Block <id> missing from its parent" (detach). A failed attach or
//     detach leaves the document unchanged.
//
// One thread at a time; the lists returned by reference are the model's live
// lists, valid until the next change.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_editor_core/runs.h"

namespace vardle::editor {

// "paragraph", "heading", "bullet_item", "numbered_item", "task", "quote",
// "callout", "code".
bool isTextType(std::string_view type) noexcept;
// The text types and "divider", "table", "table_row", "table_cell", "image",
// "attachment", "reference_embed", "web_card".
bool isKnownType(std::string_view type) noexcept;

// Web card attributes: string `url` and `title`, a list of `snapshots` each
// with a unique string `id`, an ISO 8601 `capturedAt` and a valid asset, and a
// `current` that is absent, null or the id of one of them.
bool validWebCardAttrs(const JsonObject& attrs);
// The task fields a block receives when it becomes a task.
JsonObject newTaskFields();

class Block {
 public:
  // `attrs`, `extensions` and `extra` are objects, or null for empty ones.
  Block(std::string id, std::string type, Json attrs = {}, RunList runs = {},
        std::vector<std::string> children = {}, Json extensions = {}, Json extra = {});

  // TypeError when `id` or `type` is not a string, `attrs` or `extensions` is
  // present but not an object, `runs` or `children` present but not a list,
  // a run not an object or a child id not a string.
  static Block fromJson(const Json& json);
  // `extra`, then id, type, attrs, runs, children, extensions.
  Json toJson() const;
  // An independent copy (runs are shared: they never change).
  Block copy() const { return *this; }

  const std::string& id() const noexcept { return id_; }
  const std::string& type() const noexcept { return type_; }
  const JsonObject& attrs() const noexcept { return attrs_.asObject(); }
  // The attributes as a shared value (copying it copies no members).
  const Json& attrsValue() const noexcept { return attrs_; }
  const RunList& runs() const noexcept { return runs_; }
  const std::vector<std::string>& children() const noexcept { return children_; }
  const JsonObject& extensions() const noexcept { return extensions_.asObject(); }
  const JsonObject& extra() const noexcept { return extra_.asObject(); }

  // Changed by the operations only.
  void setType(std::string type) { type_ = std::move(type); }
  void setAttrs(Json attrs);
  void setRuns(RunList runs) { runs_ = std::move(runs); }
  void setRuns(Runs runs) { runs_ = freezeRuns(std::move(runs)); }

  bool isText() const noexcept { return isTextType(type_); }
  bool isKnown() const noexcept { return isKnownType(type_); }
  bool isProtected() const;
  bool acceptsText() const { return isText() && !isProtected(); }
  // The caret stops on the block as a whole (not on its text).
  bool isBlockStop() const;
  const std::u16string& text() const noexcept { return runs_.text(); }
  std::int64_t length() const noexcept { return runsLength(runs_); }

 private:
  friend class EditorDocument;
  bool wellFormed() const;

  std::string id_;
  std::string type_;
  // Objects, shared with the values they were read from until changed.
  Json attrs_;
  RunList runs_;
  std::vector<std::string> children_;
  Json extensions_;
  Json extra_;
};

struct IdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view id) const noexcept { return std::hash<std::string_view>{}(id); }
};

class EditorDocument {
 public:
  EditorDocument(EditorDocument&&) noexcept = default;
  EditorDocument& operator=(EditorDocument&&) noexcept = default;
  EditorDocument(const EditorDocument&) = delete;
  EditorDocument& operator=(const EditorDocument&) = delete;
  ~EditorDocument();

  // The document of a stored state's `data` object: `blocksById` and
  // `rootBlockIds` (absent or null: empty). Validated before it is returned.
  static EditorDocument fromStateData(const Json& data);
  // A new data object: the other members of `data` (in their order), then
  // `rootBlockIds` and `blocksById` of this document, orphans included.
  Json toStateData(const Json& data) const;
  // As above, with only the listed blocks (in the given order; ids without a
  // block are skipped) under `blocksById`.
  Json toStateData(const Json& data, const std::vector<std::string>& onlyBlocks) const;
  // Every problem of the tree in discovery order; empty when it is sound.
  std::vector<std::string> validate() const;

  // Lookups.
  const Block& block(std::string_view id) const;
  Block& block(std::string_view id);
  const Block* maybeBlock(std::string_view id) const noexcept;
  Block* maybeBlock(std::string_view id) noexcept;
  bool isInTree(std::string_view id) const noexcept;
  // The parent id, nullopt for a root.
  std::optional<std::string> parentOf(std::string_view id) const;
  const std::vector<std::string>& rootBlockIds() const noexcept { return rootBlockIds_; }
  // The live child list: the top-level list for nullopt.
  const std::vector<std::string>& childrenOf(std::optional<std::string_view> id) const;
  const std::vector<std::string>& siblingsOf(std::string_view id) const;
  std::size_t indexOf(std::string_view id) const;
  std::size_t depthOf(std::string_view id) const;
  // The id and its descendants in depth-first pre-order.
  std::vector<std::string> subtree(std::string_view id) const;
  bool isAncestorOrSelf(std::string_view ancestor, std::string_view id) const;
  // The tree's ids in reading order, cached until a structural change.
  const std::vector<std::string>& order() const;
  // Position in `order`, or -1.
  std::int64_t orderIndexOf(std::string_view id) const;
  std::optional<std::string> tableOf(std::string_view id) const;
  std::optional<std::string> cellOf(std::string_view id) const;
  // The cell ids of each row (the live lists), or nullopt unless the table is
  // a well-formed grid of 1..100 rows of equally many 1..50 cells, each cell
  // holding only text blocks.
  std::optional<std::vector<const std::vector<std::string>*>> tableGrid(std::string_view tableId) const;

  // All blocks in insertion order, orphans included.
  std::vector<const Block*> blocks() const;
  std::size_t blockCount() const noexcept { return blockCount_; }

  std::int64_t revision() const noexcept { return revision_; }
  std::int64_t structureRevision() const noexcept { return structureRevision_; }
  // Changes with every structural touch (blocks may have come or gone, the
  // reading order may differ) and is never the same for two documents built
  // apart (the value of any thread's document is new to all). While it
  // stays, the blocks of `order` are the same objects at the same addresses.
  std::uint64_t orderStamp() const noexcept { return orderStamp_; }

  // Changing; for the operations only. Neither attach nor detach touches.
  void attach(std::string_view id, std::optional<std::string_view> parent, std::int64_t index);
  void detach(std::string_view id);
  void touch(bool structural = false, bool textOnly = false);
  // Stores a block under its id (a new key goes last in insertion order).
  void putBlock(Block block);
  // Forgets a block and its parent entry.
  void eraseBlock(std::string_view id);

 private:
  EditorDocument();
  std::vector<std::string>& mutableChildrenOf(std::optional<std::string_view> id);
  void reindexParents();
  void reparentSubtree(std::string_view id);
  void dropCaches() noexcept;
  const std::optional<std::string>* parentEntry(std::string_view id) const noexcept;

  struct Slot {
    std::string key;
    std::unique_ptr<Block> block;  // null once erased
  };

  std::vector<std::string> rootBlockIds_;
  std::vector<Slot> slots_;  // insertion order
  std::unordered_map<std::string, std::size_t, IdHash, std::equal_to<>> slotByKey_;
  std::size_t blockCount_ = 0;
  std::unordered_map<std::string, std::optional<std::string>, IdHash, std::equal_to<>> parents_;
  mutable std::unique_ptr<std::vector<std::string>> order_;
  mutable std::unique_ptr<std::unordered_map<std::string_view, std::int64_t, IdHash>> orderIndex_;
  std::int64_t revision_ = 0;
  std::int64_t structureRevision_ = 0;
  std::uint64_t orderStamp_;
};

}  // namespace vardle::editor
