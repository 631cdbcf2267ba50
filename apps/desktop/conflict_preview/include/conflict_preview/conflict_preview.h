#pragma once

// Plain renderings of a stored document state (the aggregate map the vault
// keeps) that need no editor: its blocks as a flat list, its text lines,
// previews of conflicting variants in which the lines that differ are
// marked "▶ ", and a one-line description of one block.
//
// Pure functions of plain values, tolerant of damaged data (members of
// another shape count as absent unless said otherwise); safe on any thread.
// Values met where text is expected (a numeric label, a non-text status)
// are shown in their JSON text form.

#include <optional>
#include <string>
#include <vector>

#include "vardle_domain/json.h"

namespace qavro::conflict_preview {

// Deepest nesting level shown; root blocks have depth 0.
inline constexpr int kMaxPreviewDepth = 32;

struct ReadableBlock {
  std::string blockId;
  // "text", "heading", "bullet", "numbered", "task", "image", "attachment"
  // or "reference".
  std::string kind;
  int depth = 0;
  std::string text;
  // For a block with a task map: whether its status is "done".
  std::optional<bool> done;
  bool operator==(const ReadableBlock&) const = default;
};

// The blocks in document order (a parent before its children). A block
// reached twice shows once, at its first place; blocks deeper than
// kMaxPreviewDepth are left out with their subtrees; blocks without text
// (other than tasks) are left out, their children not. Never fails: an
// unreadable part ends the walk with the blocks read before it.
std::vector<ReadableBlock> readableDocumentBlocks(const vardle::Json& state);

// "Titel: <title>" ("(ohne Titel)" when blank), then one line per readable
// block, indented two spaces per level and marked by kind ("☑"/"☐ ", "■ ",
// "• ", "– ", "Bild: ", "Anhang: ", "Referenz: "). A state without a `data`
// map gives the one line "(Dokument nicht lesbar)". TypeError for a state
// that is not a map or a title that is not text.
std::vector<std::string> readableDocumentLines(const vardle::Json& state);

// One text per state, in order: its lines, each prefixed with two spaces
// when another variant has the same line and with "▶ " when none has,
// joined with "\n". Failures of readableDocumentLines pass on.
std::vector<std::string> formatConflictPreviews(const std::vector<vardle::Json>& states);

// One block map as one line: the text of its runs (an asset's name when the
// runs are empty), preceded for a task by "[status · priority · due] " (a
// priority of "none" and an empty due left out). TypeError for a run text
// that is not text.
std::string describeConflictBlock(const vardle::Json& block);

}  // namespace qavro::conflict_preview
