#pragma once

// The display text of a text block: the styled span tree the editor lays
// out, built from the block's runs and inline decorations, and the map
// between model offsets (into the run text) and display offsets (into the
// tree's plain text).
//
// Every run shows its own text (a reference its label, an opaque run
// nothing), so the two kinds of offset agree for the run kinds of the model
// and the map is empty; callers still convert through it and never assume
// they agree.
//
// `spans::blockDisplay` caches its result per runs list (by identity, weakly:
// an entry goes with its list) together with the other inputs; equal inputs
// return the identical display, so a row rebuilt for a caret move hands the
// same span tree to its render object and nothing is laid out again. The
// base style, the editor style and the delegate count by identity: a new look
// must come as a new object, never as a changed one at the same address.
// User-interface thread only (the cache is not synchronised).

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "vardle_editor_core/runs.h"
#include "vardle_editor_core/style.h"
#include "vardle_editor_ui/delegate.h"
#include "vardle_editor_ui/span.h"

namespace vardle::editor {

class OffsetMap {
 public:
  // One entry per reference run whose display text differs in length from
  // its model text, in run order.
  struct Entry {
    std::int64_t modelStart = 0;
    std::int64_t modelLength = 0;
    std::int64_t displayStart = 0;
    std::int64_t displayLength = 0;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  // The one map without entries.
  static const std::shared_ptr<const OffsetMap>& empty();
  explicit OffsetMap(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  const std::vector<Entry>& entries() const noexcept { return entries_; }
  // An offset inside a mapped run snaps to the nearer end of the run on the
  // other side (the exact middle to the end).
  std::int64_t toDisplay(std::int64_t model) const;
  std::int64_t toModel(std::int64_t display) const;

 private:
  std::vector<Entry> entries_;
};

using OffsetMapPtr = std::shared_ptr<const OffsetMap>;

struct BlockDisplay {
  // Root span: the base style, no text of its own, one child per piece.
  SpanPtr text;
  // Its plain text.
  std::u16string plain;
  OffsetMapPtr map;
};

using BlockDisplayPtr = std::shared_ptr<const BlockDisplay>;

namespace spans {

// The display of a block's runs in the base text style, with the decorations
// (model offsets) merged over the runs they cover. `base` (null: no style),
// `style` and `delegate` are compared by identity for the cache, `revision`
// (the controller's decoration revision) and `decorations` by value.
BlockDisplayPtr blockDisplay(const RunList& runs, const TextStylePtr& base, const EditorStyle& style,
                             const std::vector<InlineDecoration>& decorations, const EditorDelegate* delegate,
                             std::int64_t revision);

// The style of one run; none for a text run without marks.
std::optional<SpanStyle> runStyle(const Run& run, const TextStylePtr& base, const EditorStyle& style);

}  // namespace spans

}  // namespace vardle::editor
