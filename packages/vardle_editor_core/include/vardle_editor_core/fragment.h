#pragma once

// Fragments: detached slices of document content, as copy produces them, the
// editor's internal clipboard holds them and paste inserts them.
//
// A fragment is a flat list of blocks in reading order, each with its type, a
// copy of its attributes, its runs (shared: runs never change), its nesting
// depth relative to the shallowest copied block and the id it was copied
// from. Nesting is expressed by depth alone: a fragment block has no
// children, extensions or unknown keys.
//
// Only copyable blocks are copied: unprotected blocks of a text type and
// dividers, reference embeds and web cards. Tables, rows, cells, images,
// attachments, unknown and protected blocks are skipped silently.
//
// Immutable values; they may outlive the document they came from.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_editor_core/document.h"
#include "vardle_editor_core/position.h"
#include "vardle_editor_core/runs.h"

namespace vardle::editor {

class FragmentBlock {
 public:
  FragmentBlock(std::string type, JsonObject attrs, RunList runs, std::int64_t depth = 0,
                std::optional<std::string> sourceId = std::nullopt);

  const std::string& type() const noexcept { return type_; }
  const JsonObject& attrs() const noexcept { return attrs_; }
  const RunList& runs() const noexcept { return runs_; }
  std::int64_t depth() const noexcept { return depth_; }
  // The block it was copied from; nullopt for blocks made from plain text.
  const std::optional<std::string>& sourceId() const noexcept { return sourceId_; }
  const std::u16string& text() const noexcept { return runs_.text(); }

 private:
  std::string type_;
  JsonObject attrs_;
  RunList runs_;
  std::int64_t depth_;
  std::optional<std::string> sourceId_;
};

class Fragment {
 public:
  Fragment() = default;
  explicit Fragment(std::vector<FragmentBlock> blocks) : blocks_(std::move(blocks)) {}

  // One paragraph per line ("\r\n" counts as one line break); an empty line
  // gives a paragraph without runs.
  static Fragment plain(std::u16string_view text);

  const std::vector<FragmentBlock>& blocks() const noexcept { return blocks_; }
  // No blocks, or one block other than a divider, embed or web card whose
  // runs show no text.
  bool isEmpty() const;
  // The blocks' texts joined by "\n".
  std::u16string plainText() const;

 private:
  std::vector<FragmentBlock> blocks_;
};

// The copyable content the selection covers; its ends are widened outward to
// caret stops. DocumentInvariantError "Unknown block <id>" when the selection
// or the range names a block the document does not hold.
Fragment copyFragment(const EditorDocument& document, const DocSelection& selection);

}  // namespace vardle::editor
