/*
 * Turns plain text or a selected range of the document into a fragment, a flat list of blocks that
 * each carry a depth. Text becomes one paragraph per line. A copied range keeps type, attributes,
 * runs and source id, and trims the first and last block to caret stops.
 */
#include "vardle_editor_core/fragment.h"

#include <algorithm>
#include <limits>
#include <string>

namespace vardle::editor {

namespace {

bool isWholeBlockContent(std::string_view type) {
  return type == "divider" || type == "reference_embed" || type == "web_card";
}

bool copyable(const Block& block) {
  return !block.isProtected() && (block.isText() || isWholeBlockContent(block.type()));
}

RunList slice(const RunList& runs, std::int64_t start, std::int64_t end) {
  return freezeRuns(sliceRuns(runs.runs(), start, end));
}

}  // namespace

FragmentBlock::FragmentBlock(std::string type, JsonObject attrs, RunList runs, std::int64_t depth,
                             std::optional<std::string> sourceId)
    : type_(std::move(type)),
      attrs_(std::move(attrs)),
      runs_(std::move(runs)),
      depth_(depth),
      sourceId_(std::move(sourceId)) {}

Fragment Fragment::plain(std::u16string_view text) {
  std::u16string lines(text);
  // Makes each CRLF a single LF by erasing the CR; a CR without an LF after it stays in the text.
  for (std::size_t at = lines.find(u"\r\n"); at != std::u16string::npos; at = lines.find(u"\r\n", at)) {
    lines.erase(at, 1);
  }
  std::vector<FragmentBlock> blocks;
  std::size_t start = 0;
  // Runs at least once, so empty text gives one paragraph without runs, and "a\n" gives two
  // paragraphs, the second empty.
  while (true) {
    const std::size_t end = lines.find(u'\n', start);
    std::u16string line =
        lines.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    Runs runs;
    if (!line.empty()) runs.push_back(textRun(std::move(line)));
    blocks.emplace_back("paragraph", JsonObject(), freezeRuns(std::move(runs)));
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  return Fragment(std::move(blocks));
}

// Several blocks count as content even when none has text, because the breaks between them matter;
// so does a single divider, embed or card.
bool Fragment::isEmpty() const {
  if (blocks_.empty()) return true;
  if (blocks_.size() > 1) return false;
  const FragmentBlock& only = blocks_.front();
  if (isWholeBlockContent(only.type())) return false;
  return std::all_of(only.runs().begin(), only.runs().end(),
                     [](const RunPtr& run) { return run->text().empty(); });
}

std::u16string Fragment::plainText() const {
  std::u16string text;
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    if (i > 0) text += u'\n';
    text += blocks_[i].text();
  }
  return text;
}

Fragment copyFragment(const EditorDocument& document, const DocSelection& selection) {
  const auto [start, end] = orderedRange(document, selection);
  // Within one block both cuts are widened outward to caret stops, so a cluster that is partly
  // selected is copied whole.
  if (start.blockId == end.blockId) {
    const Block& block = document.block(start.blockId);
    if (!copyable(block) || !block.isText()) return Fragment();
    const RunList& runs = block.runs();
    return Fragment({FragmentBlock(
        block.type(), block.attrs(),
        slice(runs, caretStopAtOrBefore(runs, start.offset), caretStopAtOrAfter(runs, end.offset)), 0,
        block.id())});
  }

  document.block(start.blockId);
  document.block(end.blockId);
  const std::vector<std::string>& order = document.order();
  // A negative start index counts as 0, while a negative end index leaves the loop without a pass
  // and the result empty.
  const std::int64_t first = std::max<std::int64_t>(document.orderIndexOf(start.blockId), 0);
  const std::int64_t last = document.orderIndexOf(end.blockId);
  std::vector<const Block*> kept;
  for (std::int64_t i = first; i <= last; ++i) {
    const Block& block = document.block(order[static_cast<std::size_t>(i)]);
    if (copyable(block)) kept.push_back(&block);
  }
  if (kept.empty()) return Fragment();

  // Depths are taken relative to the shallowest kept block: document depths 2, 3, 2 become 0, 1,
  // 0. Blocks left out by copyable() do not count.
  std::size_t shallowest = std::numeric_limits<std::size_t>::max();
  for (const Block* block : kept)
    shallowest = std::min(shallowest, document.depthOf(block->id()));
  std::vector<FragmentBlock> blocks;
  blocks.reserve(kept.size());
  for (const Block* block : kept) {
    RunList runs = block->runs();
    // Blocks between the two ends keep their full runs, as does the rest when an end block was
    // itself left out.
    if (block->id() == start.blockId) {
      runs = slice(runs, caretStopAtOrBefore(runs, start.offset), runsLength(runs));
    } else if (block->id() == end.blockId) {
      runs = slice(runs, 0, caretStopAtOrAfter(runs, end.offset));
    }
    blocks.emplace_back(block->type(), block->attrs(), std::move(runs),
                        static_cast<std::int64_t>(document.depthOf(block->id()) - shallowest), block->id());
  }
  return Fragment(std::move(blocks));
}

}  // namespace vardle::editor
