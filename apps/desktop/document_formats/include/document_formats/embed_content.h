#pragma once

// A document's stored block tree as a bounded list of display lines: what a
// reference embed shows of the note (or the block) it stands for, and what
// a web card shows of its current page capture.
//
// The walk is depth first, each block before its children, starting from
// the document's "rootBlockIds" (or from one block) at depth 0. Each block
// gives at most one line (a table one per row) while fewer than `maxLines`
// lines are there; after that the blocks that would have given lines are
// only counted, and a last line of kind `note` at depth 0, "… {0} weitere
// Absätze in der Quelle", tells how many (it may go beyond `maxLines`).
//
//   heading          `heading`, level from attrs "level" (1 when missing)
//   bullet_item      `bullet`
//   numbered_item    `numbered`, numbered 1, 2, 3 among consecutive siblings
//   task             `task`, checked when attrs "task" "status" is "done"
//   quote, callout   `quote`
//   code             `code` (line breaks kept)
//   divider          `note` "—"
//   image            `note` "Bild: <asset name>"
//   attachment       `note` "Anhang: <asset name>"
//   web_card         `note` "↗ <title>"
//   reference_embed  `note` "↗ <fallbackLabel>"
//   table            `text` per row: cells joined by " | ", each cell's
//                    paragraphs joined by " "
//   other            `text` when its text is not empty
// A block's text is its runs' texts joined (a reference run gives its
// "fallbackLabel"), trimmed. Records, attribute maps and lists that are
// missing or of the wrong kind count as empty.
//
// A block listed twice, or in a cycle of children, counts once; the walk
// keeps its own stack, so a tree of any depth costs no call depth. Texts
// "Bild: {0}", "Anhang: {0}" and the last line are translated.
//
// Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_editor_core/embed_display.h"

namespace qavro::embed_content {

inline constexpr std::int64_t kEmbedLines = 150;

std::vector<vardle::editor::EmbedLine> embedContent(
    const vardle::Json& data, std::int64_t maxLines = kEmbedLines,
    const std::optional<std::string>& rootBlockId = std::nullopt);

}  // namespace qavro::embed_content
