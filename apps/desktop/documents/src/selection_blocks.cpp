/*
 * Turns an editor selection into content for copying, and renders such content as HTML.
 * selectionBlocks orders the two ends, takes the blocks between them in reading order and collects
 * the subtrees of those without a covered parent, cutting the runs of the edge blocks; the plain
 * text is built separately from the covered blocks. blocksToHtml starts from the root ids and
 * finds every further block in the map through its children list, so ids and map belong together.
 * Run text and link addresses pass through escapeHtml on the way out.
 */
#include "desktop_documents/selection_blocks.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include "vardle_domain/outside_text.h"
#include "vardle_editor_core/web_link.h"

namespace qavro::documents {

namespace {

using vardle::Json;
using vardle::JsonArray;
using vardle::JsonObject;
namespace ed = vardle::editor;

// For a length of 5, an offset of 9 becomes 5 and -2 becomes 0.
std::int64_t clampedOffset(std::int64_t offset, std::int64_t length) {
  return std::clamp<std::int64_t>(offset, 0, length);
}

Json runsJson(const ed::Runs& runs) {
  JsonArray out;
  out.reserve(runs.size());
  for (const ed::RunPtr& run : runs)
    out.push_back(run->toJson());
  return Json(std::move(out));
}

// The block map with its runs cut to [start cut, end cut) when it is an edge
// block that takes text.
Json selectedBlockMap(const ed::Block& block, const ed::DocPosition& start, const ed::DocPosition& end) {
  Json map = block.toJson();
  const bool atStart = block.id() == start.blockId;
  const bool atEnd = block.id() == end.blockId;
  if ((!atStart && !atEnd) || !block.acceptsText()) return map;
  const ed::RunList& runs = block.runs();
  const std::int64_t length = block.length();
  // The cut is widened to caret stops, backwards at the start and forwards at the end, so it
  // doesn't fall between two stops.
  const std::int64_t from = atStart ? ed::caretStopAtOrBefore(runs, clampedOffset(start.offset, length)) : 0;
  const std::int64_t to = atEnd ? ed::caretStopAtOrAfter(runs, clampedOffset(end.offset, length)) : length;
  // The max keeps the range from running backwards; such a range gives an empty slice.
  map.mutableObject().set("runs", runsJson(ed::sliceRuns(runs.runs(), from, std::max(from, to))));
  return map;
}

// Offsets count UTF-16 units and are only clamped, not moved to caret stops as in
// selectedBlockMap. Starting at 1 in "abc", crossing an empty block and ending at 2 in "xyz" gives
// "bc", an empty line and "xy".
std::u16string selectedText(const ed::EditorDocument& document, const std::vector<std::string>& covered,
                            const ed::DocPosition& start, const ed::DocPosition& end) {
  std::u16string text;
  bool first = true;
  for (const std::string& id : covered) {
    const ed::Block& block = document.block(id);
    if (!block.isText()) continue;
    const std::int64_t length = block.length();
    const std::int64_t from = id == start.blockId ? clampedOffset(start.offset, length) : 0;
    const std::int64_t to = id == end.blockId ? clampedOffset(end.offset, length) : length;
    // Text blocks are separated even when they add no characters; blocks without text are skipped
    // and leave no line.
    if (!first) text.push_back(u'\n');
    first = false;
    if (from < to)
      text.append(block.text(), static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  }
  return text;
}

// A lone surrogate, kept in its generalised UTF-8 form (ED A0..BF 80..BF),
// becomes one U+FFFD rather than one per byte.
std::string withoutLoneSurrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    // The second byte decides: ED 80..9F begins ordinary characters and is copied. The length
    // check keeps a cut-off sequence at the end from being read past.
    if (byte(i) == 0xED && i + 2 < text.size() && byte(i + 1) >= 0xA0 && byte(i + 1) <= 0xBF &&
        byte(i + 2) >= 0x80 && byte(i + 2) <= 0xBF) {
      out += "\xEF\xBF\xBD";
      // Two of the three bytes are skipped here, the last by the loop's own increment.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A mark given as 1 or as the string "true" counts as off.
bool isTrue(const Json& value) { return value.isBool() && value.asBool(); }

// `inner` between the pieces of its opening and its closing tag.
std::string wrapped(std::initializer_list<std::string_view> open, const std::string& inner,
                    std::initializer_list<std::string_view> close) {
  std::string out;
  for (std::string_view piece : open)
    out.append(piece);
  out.append(inner);
  for (std::string_view piece : close)
    out.append(piece);
  return out;
}

// The shown text of one run map, escaped and wrapped in its marks' tags.
std::string inlineRun(const Json& run) {
  if (!run.isObject()) return {};
  const Json& kind = run["kind"];
  const bool reference = kind.isString() && kind.asString() == "reference";
  std::string_view text;
  // A reference shows its own label only in custom mode; otherwise, or if that label isn't a
  // string, the fallback label is used.
  if (reference) {
    const Json& label = run["label"];
    const Json& mode = run["labelMode"];
    const Json& fallback = run["fallbackLabel"];
    if (mode.isString() && mode.asString() == "custom" && label.isString())
      text = label.asString();
    else if (fallback.isString())
      text = fallback.asString();
  } else if (const Json& own = run["text"]; own.isString()) {
    text = own.asString();
  }
  // Leaves before any wrapping, so a run without text produces no empty tags.
  if (text.empty()) return {};
  std::string out = escapeHtml(text);
  // The order sets the nesting, with the first entry innermost: bold and italic text becomes em
  // around strong around the text.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kMarkTags{{
      {"inline_code", "code"},
      {"bold", "strong"},
      {"italic", "em"},
      {"underline", "u"},
      {"strike", "s"},
  }};
  const Json& marks = run["marks"];
  for (const auto& [mark, tag] : kMarkTags)
    if (isTrue(marks[mark])) out = wrapped({"<", tag, ">"}, out, {"</", tag, ">"});
  // The link goes around all mark tags. An address that normalizeWebLink doesn't accept leaves the
  // text in place without a link.
  if (kind.isString() && kind.asString() == "external_link")
    if (const Json& url = run["url"]; url.isString())
      if (const std::optional<std::string> link = vardle::web_link::normalizeWebLink(url.asString()))
        out = wrapped({"<a href=\"", escapeHtml(*link), "\">"}, out, {"</a>"});
  return out;
}

std::string inlineText(const Json& map) {
  std::string out;
  const Json& runs = map["runs"];
  if (!runs.isArray()) return out;
  for (const Json& run : runs.asArray())
    out += inlineRun(run);
  return out;
}

// Levels are held to 1 to 3, so 6 is written as h3, and a level that isn't an integer becomes 1.
int headingLevel(const Json& map) {
  const Json& level = map["attrs"]["level"];
  if (!level.isInt()) return 1;
  return static_cast<int>(std::clamp<std::int64_t>(level.asInt(), 1, 3));
}

bool taskDone(const Json& map) {
  const Json& status = map["attrs"]["task"]["status"];
  return status.isString() && status.asString() == "done";
}

std::vector<std::string> childIds(const Json& map) {
  std::vector<std::string> ids;
  const Json& children = map["children"];
  if (!children.isArray()) return ids;
  for (const Json& child : children.asArray())
    if (child.isString()) ids.push_back(child.asString());
  return ids;
}

// Writes blocks without recursion: the pending work is a stack of blocks
// still to write and literal tags still to emit.
class HtmlWriter {
 public:
  // Keeps a reference to the map, which must outlive the writer.
  explicit HtmlWriter(const JsonObject& blocksById) : blocksById_(blocksById) {}

  // Usable once per writer: the output is moved out at the end, and the ids already written stay
  // marked.
  std::string write(const std::vector<std::string>& rootIds) {
    // Pushed in reverse, because the stack gives back the last item first and the first root has
    // to come out first.
    for (auto it = rootIds.rbegin(); it != rootIds.rend(); ++it)
      pending_.push_back({true, *it});
    while (!pending_.empty()) {
      Item item = std::move(pending_.back());
      pending_.pop_back();
      if (item.block)
        writeBlock(item.text);
      else
        out_ += item.text;
    }
    return std::move(out_);
  }

 private:
  struct Item {
    bool block;        // a block id to write, else literal text
    std::string text;  // the id or the text
  };

  // Hands out each block at most once. A second request for an id gives nullptr, which ends cycles
  // in the children lists and keeps a block with two parents from being written twice.
  const Json* mapOf(const std::string& id) {
    const Json* map = blocksById_.find(id);
    if (!map || !map->isObject() || !written_.insert(id).second) return nullptr;
    return map;
  }

  void writeBlock(const std::string& id) {
    const Json* found = mapOf(id);
    if (!found) return;
    const Json& map = *found;
    const Json& typeValue = map["type"];
    const std::string type = typeValue.isString() ? typeValue.asString() : std::string();
    // Returns early because a table's children are rows, which writeTable handles itself; below
    // they would be queued as ordinary blocks.
    if (type == "table") return writeTable(map);
    if (type == "heading") {
      const std::string level = std::to_string(headingLevel(map));
      out_ += "<h" + level + ">" + inlineText(map) + "</h" + level + ">";
    } else if (type == "bullet_item") {
      out_ += "<ul><li>" + inlineText(map) + "</li></ul>";
    } else if (type == "numbered_item") {
      out_ += "<ol><li>" + inlineText(map) + "</li></ol>";
    } else if (type == "task") {
      out_ += std::string("<p>") + (taskDone(map) ? "☑" : "☐") + " " + inlineText(map) + "</p>";
    } else if (type == "quote") {
      out_ += "<blockquote>" + inlineText(map) + "</blockquote>";
    } else if (type == "code") {
      out_ += "<pre><code>" + inlineText(map) + "</code></pre>";
    } else if (type == "divider") {
      out_ += "<hr>";
    } else if (const Json& runs = map["runs"]; runs.isArray() && runs.size() > 0) {
      // Types not named above become a paragraph if they have runs. Without runs they write
      // nothing themselves, but their children still follow.
      out_ += "<p>" + inlineText(map) + "</p>";
    }
    const std::vector<std::string> children = childIds(map);
    // Children are written after this block's closing tag, not inside it, and before its next
    // sibling, since they go on top of the stack.
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      pending_.push_back({true, *it});
  }

  // The rows and cells go out as they come; the cells' blocks are queued in
  // their place between the literal tags.
  void writeTable(const Json& table) {
    // The parts are gathered in reading order and then pushed in reverse. A table inside a cell is
    // just another queued block, so nesting needs no recursion.
    std::vector<Item> items{{false, "<table>"}};
    for (const std::string& rowId : childIds(table)) {
      items.push_back({false, "<tr>"});
      // A row that is unknown or already written still leaves its empty pair of tags; the same
      // holds for cells.
      if (const Json* row = mapOf(rowId))
        for (const std::string& cellId : childIds(*row)) {
          items.push_back({false, "<td>"});
          if (const Json* cell = mapOf(cellId))
            for (const std::string& blockId : childIds(*cell))
              items.push_back({true, blockId});
          items.push_back({false, "</td>"});
        }
      items.push_back({false, "</tr>"});
    }
    items.push_back({false, "</table>"});
    for (auto it = items.rbegin(); it != items.rend(); ++it)
      pending_.push_back(std::move(*it));
  }

  const JsonObject& blocksById_;
  std::vector<Item> pending_;
  // Rows and cells are entered when their table is opened, other blocks when they are taken from
  // the stack.
  std::unordered_set<std::string> written_;
  std::string out_;
};

}  // namespace

SelectedBlocks selectionBlocks(const ed::EditorDocument& document, const ed::DocSelection& selection) {
  const auto [start, end] = ed::orderedRange(document, selection);
  const std::vector<std::string>& order = document.order();
  const std::int64_t first = document.orderIndexOf(start.blockId);
  const std::int64_t last = document.orderIndexOf(end.blockId);
  // Blocks outside the reading order fail as the document's lookups do.
  if (first < 0) document.block(start.blockId).id();
  if (last < 0) document.block(end.blockId).id();
  SelectedBlocks selected;
  if (first < 0 || last < 0 || last < first) return selected;
  // The last block is included: with first 2 and last 4, three blocks are covered.
  const std::vector<std::string> covered(order.begin() + first, order.begin() + last + 1);
  // The views point into the strings of covered, so covered must stay unchanged while the set is
  // in use.
  const std::unordered_set<std::string_view> coveredSet(covered.begin(), covered.end());
  for (const std::string& id : covered) {
    const std::optional<std::string> parent = document.parentOf(id);
    // Such a block already comes in through the subtree of its parent, and as a root it would
    // appear twice.
    if (parent && coveredSet.contains(*parent)) continue;
    selected.rootIds.push_back(id);
    // The subtree is taken whole, even where descendants lie beyond the selection's end, so the
    // map can hold more blocks than the plain text shows.
    for (const std::string& member : document.subtree(id))
      selected.blocksById.set(member, selectedBlockMap(document.block(member), start, end));
  }
  selected.text = selectedText(document, covered, start, end);
  return selected;
}

std::string blocksToHtml(const std::vector<std::string>& rootIds, const JsonObject& blocksById) {
  return HtmlWriter(blocksById).write(rootIds);
}

std::string escapeHtml(std::string_view text) {
  // The text is repaired before the loop, so every caller gets well-formed UTF-8 whatever the run
  // contained.
  const std::string wellFormed = vardle::text::decodeUtf8Lenient(withoutLoneSurrogates(text));
  std::string out;
  out.reserve(wellFormed.size());
  // Going byte by byte is enough, because every byte of a longer UTF-8 character is 0x80 or above
  // and can't match a case here.
  for (const char c : wellFormed) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      // Needed for the quoted href value that inlineRun builds with this function.
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace qavro::documents
