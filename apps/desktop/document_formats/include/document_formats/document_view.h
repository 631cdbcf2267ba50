#pragma once

// A read-only view of one document's stored data (its `title`,
// `blocksById` and `rootBlockIds`) as the note writers read it, and the
// small readings of blocks and runs that they share.
//
// The view trusts no shape: a member of the wrong kind reads as missing
// (an empty title, list or object), so any JSON value can be viewed.
// It refers to the data it was made from, which must outlive it.
//
// The walk over the block tree (`BlockWalk`) hands out each block at most
// once per document and at most kMaxBlockDepth levels below the roots:
// children lists that form a cycle, or that name one block from several
// places, cannot make a writer loop or repeat a subtree without end.
//
// Threads: any; nothing is shared.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "vardle_domain/json.h"

namespace qavro::document_formats {

// Object id to display name (a person's, project's, topic's or term's name,
// a document's title), built by the caller for one export.
using NamesTable = std::map<std::string, std::string, std::less<>>;

// Blocks deeper than this below the root level are left out with their subtrees.
inline constexpr int kMaxBlockDepth = 64;

// The member `key` of `value` when `value` is an object, else null.
const vardle::Json& memberOf(const vardle::Json& value, std::string_view key) noexcept;
// The text of a string value, else empty.
std::string_view textOf(const vardle::Json& value) noexcept;
// The text of the member `key` when it is a string, else none.
const std::string* stringMember(const vardle::Json& value, std::string_view key) noexcept;

class DocumentView {
 public:
  explicit DocumentView(const vardle::Json& data);

  const std::string& title() const noexcept { return title_; }
  const std::vector<std::string>& rootBlockIds() const noexcept { return roots_; }
  // The block object stored under `id`, or null when there is none.
  const vardle::Json* block(std::string_view id) const noexcept;

  // The block's `children` ids (strings only, viewed in the data), `runs`
  // (objects only) and `attrs` (an empty object when missing).
  static std::vector<std::string_view> children(const vardle::Json& block);
  static std::vector<const vardle::Json*> runs(const vardle::Json& block);
  static const vardle::Json& attrs(const vardle::Json& block) noexcept;
  // The block's `type`, "paragraph" when missing.
  static std::string_view type(const vardle::Json& block) noexcept;
  // The labels of the block's runs joined with nothing between them.
  static std::string plain(const vardle::Json& block, const NamesTable& names);

 private:
  std::string title_;
  const vardle::Json* blocks_ = nullptr;
  std::vector<std::string> roots_;
};

// Hands out the blocks of one walk over the tree: `enter` gives the block
// under `id` when it exists, lies within the depth limit and was not handed
// out before in this walk, else null.
class BlockWalk {
 public:
  explicit BlockWalk(const DocumentView& document) : document_(document) {}
  const vardle::Json* enter(std::string_view id, int depth);

 private:
  const DocumentView& document_;
  // Blocks by identity: each id names one block object of the map.
  std::unordered_set<const vardle::Json*> visited_;
};

// The visible text of a run: for a "reference" run its `label`, else the
// names table's entry for its `targetId`, else its `fallbackLabel`, else
// "Referenz"; for any other run its `text` (empty when missing). A view
// into the run, the names table or a constant.
std::string_view _runLabel(const vardle::Json& run, const NamesTable& names);
// The `asset` object in the block's `attrs`, or null.
const vardle::Json* _asset(const vardle::Json& block) noexcept;
// True when `type` is "task" or `attrs` holds an object under `task`.
bool _isTask(const vardle::Json& block) noexcept;
// True when that task's `status` is "done".
bool _taskDone(const vardle::Json& block) noexcept;

// A heading's `level` clamped to 1…6; 2 when missing.
int headingLevel(const vardle::Json& block) noexcept;
// What a reference embed shows: the names table's entry for its
// `targetId`, else its `fallbackLabel`, else "Referenz".
std::string embedLabel(const vardle::Json& block, const NamesTable& names);

// The marks of a run that count: each when it is the value true,
// `highlight` also when it is any text. Read in one pass over `marks`.
struct RunMarks {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  bool inlineCode = false;
  bool highlight = false;
};
RunMarks marksOf(const vardle::Json& run) noexcept;

}  // namespace qavro::document_formats
