#pragma once

// What a copy or a cut of the editor's selection hands to the clipboard:
// the selected blocks as stored block maps, and their HTML for other
// programs.
//
// `selectionBlocks` orders the selection's ends (start S, end E; collapsed
// and reversed selections are fine) and covers the reading order from S's
// block to E's block. The roots are the covered blocks whose parent is not
// covered, in reading order; each root brings its whole subtree (also blocks
// after E), every block as `Block::toJson` writes it. In S's and E's block,
// when it takes text (a text type, not protected), the runs are cut to the
// selection: S's offset clamped and moved back to a caret stop, E's offset
// clamped and moved forward to one, so a grapheme or a reference is never
// split. The text is the selected plain text of every covered text block
// (protected ones too), from S's offset in S's block and up to E's offset in
// E's block, joined with line feeds. A block the document does not hold
// fails with the editor core's DocumentInvariantError "Unknown block <id>".
//
// `blocksToHtml` writes each root, then its children after it at the same
// level (list items are one-item lists each; a nested item follows its
// parent's list), with no separators, wrapper or line breaks:
//   heading        <hN>…</hN>, N the integer `attrs.level` clamped to 1..3
//                  (anything else: 1)
//   bullet_item    <ul><li>…</li></ul>;  numbered_item <ol><li>…</li></ol>
//   task           <p>☑ …</p> when `attrs.task.status` is "done", else ☐
//   quote          <blockquote>…</blockquote>;  code <pre><code>…</code></pre>
//   divider        <hr>
//   table          <table>, <tr> per row, <td> per cell holding the cell's
//                  blocks written the same way
//   anything else  <p>…</p> when `runs` is a non-empty list, else nothing
// An id without a block map writes nothing (nor its children); an id met a
// second time is skipped, so maps that form a cycle still end. Inline text:
// a reference shows its custom label or its `fallbackLabel`, any other run
// its `text`; escaped (`escapeHtml`), then wrapped innermost first in
// <code>, <strong>, <em>, <u>, <s> for the marks `inline_code`, `bold`,
// `italic`, `underline`, `strike` that are true; an "external_link" whose
// `url` web_link::normalizeWebLink accepts is wrapped outermost in an
// anchor to the normalised, escaped address (anything else stays text).
// Runs without text write nothing. Text that is not well-formed UTF-8
// (lone surrogates included) is written with U+FFFD in its place.
//
// Pure functions; any thread.

#include <string>
#include <string_view>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_editor_core/document.h"
#include "vardle_editor_core/position.h"

namespace qavro::documents {

struct SelectedBlocks {
  // Block maps of the roots and all their descendants, in reading order.
  vardle::JsonObject blocksById;
  std::vector<std::string> rootIds;
  std::u16string text;
};

SelectedBlocks selectionBlocks(const vardle::editor::EditorDocument& document,
                               const vardle::editor::DocSelection& selection);

std::string blocksToHtml(const std::vector<std::string>& rootIds, const vardle::JsonObject& blocksById);

// "&" -> "&amp;", "<" -> "&lt;", ">" -> "&gt;", '"' -> "&quot;" (the
// apostrophe stays); ill-formed UTF-8 becomes U+FFFD.
std::string escapeHtml(std::string_view text);

}  // namespace qavro::documents
