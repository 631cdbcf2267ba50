/*
 * Turns an HTML element tree into a flat list of blocks linked by ids, with text runs, anchors and
 * image addresses. Container walks collect inline text in pendingRuns_ until a block boundary,
 * where flush or a block method trims the runs and hands them to put. Ids met on the way wait in
 * pendingAnchors_ and go to the next block that put makes. After the walk, finishAnchors has to
 * run before finish, which moves the collected state into the extract. Node visits beyond the
 * limits throw, while reaching the block cap only marks the result as truncated.
 */
#include "page_capture/page_block_builder.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/outside_text.h"
#include "vardle_domain/utf16.h"

namespace vardle::page_capture {
namespace {

using html::HtmlNode;

// Lengths here are in UTF-16 units. Inline alt text above its limit is left out, while the alt
// text of an image block is cut to its own limit.
constexpr std::size_t kMaxInlineAlt = 40;
constexpr std::size_t kMaxImageAlt = 500;
constexpr std::size_t kMaxAnchorName = 200;
constexpr std::size_t kMaxLinkLength = 2000;
// Both bounds are inclusive and apply to the whole "data:" text, prefix included. A shorter or
// longer one makes imageSource go on to the next attribute.
constexpr std::size_t kMinDataImage = 401;
constexpr std::size_t kMaxDataImage = 3145727;
constexpr std::size_t kMaxTableRows = 100;
constexpr std::size_t kMaxTableColumns = 50;
constexpr long long kMinImageSide = 48;

// inlineNode drops an element with one of these names together with its whole subtree.
constexpr auto kSkippedPageElements = std::to_array<std::string_view>(
    {"script", "style",  "noscript", "template", "iframe",   "frame",  "frameset", "object", "embed",
     "applet", "svg",    "math",     "canvas",   "audio",    "video",  "source",   "track",  "map",
     "form",   "input",  "button",   "select",   "textarea", "option", "label",    "nav",    "footer",
     "aside",  "dialog", "link",     "meta",     "base",     "head"});

// A name not listed here counts as a block, and that includes unknown and custom elements. Adding
// or removing a name changes where visitContainer splits text into blocks.
constexpr auto kInlinePageElements = std::to_array<std::string_view>(
    {"a",    "abbr",   "b",      "bdi", "bdo",  "br",   "cite", "code", "data", "del", "dfn",  "em",
     "font", "i",      "ins",    "kbd", "mark", "q",    "rp",   "rt",   "ruby", "s",   "samp", "small",
     "span", "strike", "strong", "sub", "sup",  "time", "tt",   "u",    "var",  "wbr", "img",  "picture"});

// Matched exactly and with case, against text that the callers have trimmed. flush drops a block
// that consists of one of these, and heading drops such a last run.
constexpr auto kPageMarkerTexts =
    std::to_array<std::string_view>({"#", "\xC2\xB6", "\xC2\xA7", "\xF0\x9F\x94\x97", "Link", "link"});

template <std::size_t N>
bool inNameSet(const std::array<std::string_view, N>& names, std::string_view name) noexcept {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool isInlinePageElement(std::string_view name) noexcept { return inNameSet(kInlinePageElements, name); }

bool isPageMarkerText(std::string_view text) noexcept { return inNameSet(kPageMarkerTexts, text); }

// Each mark is one bit, so nested elements combine by OR: an "i" inside a "b" gives 1 | 2 = 3.
// finish reads the bits back through kBold, kItalic and the other constants, so the numbers here
// have to agree with those.
std::uint8_t markOfElement(std::string_view name) noexcept {
  if (name == "b" || name == "strong") return 1;
  if (name == "i" || name == "em" || name == "cite" || name == "dfn" || name == "var") return 2;
  if (name == "u" || name == "ins") return 4;
  if (name == "s" || name == "del" || name == "strike") return 8;
  if (name == "code" || name == "kbd" || name == "samp" || name == "tt") return 16;
  if (name == "mark") return 32;
  return 0;
}

std::int64_t unitCount(std::string_view text) { return static_cast<std::int64_t>(utf16::length(text)); }

// A whole attribute that reads as an integer (an optional sign and digits).
std::optional<long long> wholeNumber(std::string_view text) {
  // std::from_chars takes a minus sign but no plus sign, so one plus is removed first: "+48" gives
  // 48 and "++48" gives none. "48px" also gives none because the parse must reach the end of the
  // text.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A decimal number ("1.5", "2", "-.5e1"); none for anything else, also for
// names of infinities and not-a-number.
std::optional<double> decimalNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool digits = false;
  // strtod alone would also take leading space, hexadecimal numbers, "inf" and "nan", so other
  // characters are refused before it is called.
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c != '.' && c != '-' && c != '+' && c != 'e' && c != 'E') {
      return std::nullopt;
    }
  }
  if (!digits) return std::nullopt;
  // strtod needs a terminating zero, which a view does not promise. The end check then refuses
  // "1.5.2", and the finite check refuses overflow such as "1e999".
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The parts are views into text and hold only as long as it does. Runs of spaces give no empty
// parts, and blank text gives an empty list.
std::vector<std::string_view> splitAtEcmaSpace(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size()) {
      const std::size_t space = text::leadingEcmaSpace(text.substr(at));
      if (space == 0) break;
      at += space;
    }
    if (at >= text.size()) break;
    const std::size_t start = at;
    while (at < text.size() && text::leadingEcmaSpace(text.substr(at)) == 0)
      ++at;
    parts.push_back(text.substr(start, at - start));
  }
  return parts;
}

// The best candidate of responsive image lists: 1,600 pixels wide or a
// density of 2 scores highest; the first of equal candidates wins.
struct ImageCandidateScore {
  // Candidates must beat -1, so one wider than 3,200 pixels is not taken: 3201w scores 3200 - 3201
  // = -1. The score stays between calls of consider, so several lists compete with each other and
  // the earlier list wins a tie.
  double score = -1;
  std::optional<std::string> address;

  void consider(std::string_view list) {
    std::size_t start = 0;
    while (start <= list.size()) {
      std::size_t comma = list.find(',', start);
      if (comma == std::string_view::npos) comma = list.size();
      const std::vector<std::string_view> parts =
          splitAtEcmaSpace(text::trimEcmaSpace(list.substr(start, comma - start)));
      start = comma + 1;
      if (parts.empty()) continue;
      // A candidate without a descriptor counts as 1x, which is worth 800.
      const std::string_view descriptor = parts.size() > 1 ? parts[1] : std::string_view("1x");
      double raw = 0;
      if (descriptor.back() == 'w') {
        // An unreadable width counts as 0, which still beats the starting score, so such a
        // candidate is used if nothing better turns up.
        raw = static_cast<double>(wholeNumber(descriptor.substr(0, descriptor.size() - 1)).value_or(0));
      } else {
        std::string density;
        for (const char c : descriptor)
          if (c != 'x') density.push_back(c);
        raw = decimalNumber(density).value_or(1.0) * 800;
      }
      // The score rises to 1600 and falls again above it: 800w and 2400w both score 800, while
      // 1600w and 2x (2 * 800) both reach 1600.
      const double candidate = raw <= 1600 ? std::trunc(raw) : 3200 - std::trunc(raw);
      if (candidate > score) {
        score = candidate;
        address = std::string(parts[0]);
      }
    }
  }
};

}  // namespace

bool isSkippedPageElement(std::string_view localName) noexcept {
  return inNameSet(kSkippedPageElements, localName);
}

std::string cleanPageText(std::string_view text) { return text::cleanEcmaSpace(text); }

// Collapses white space across run borders and limits the sum of all runs to kMaxBlockText units.
// Each kept text carries the index of its source, since emptied runs are left out and the caller
// still needs the right link and marks. For example " Hello ", " " and " world " give (0, "Hello
// ") and (2, "world").
std::vector<std::pair<std::size_t, std::string>> trimPageRunTexts(
    const std::vector<std::string_view>& texts) {
  std::vector<std::pair<std::size_t, std::string>> kept;
  std::size_t total = 0;
  // Starting as if after a space removes the leading space of the block. Later it removes a space
  // that follows one at the end of the previous kept run.
  bool afterSpace = true;
  for (std::size_t i = 0; i < texts.size() && total < kMaxBlockText; ++i) {
    std::string text = text::collapseEcmaSpace(texts[i]);
    if (afterSpace && !text.empty() && text.front() == ' ') text.erase(0, 1);
    if (text.empty()) continue;
    std::size_t length = utf16::length(text);
    bool cut = false;
    if (total + length > kMaxBlockText) {
      text = std::string(utf16::prefix(text, kMaxBlockText - total));
      length = utf16::length(text);
      cut = true;
    }
    // The prefix can come out empty when the one unit left would split a surrogate pair.
    if (text.empty()) break;
    afterSpace = text.back() == ' ';
    total += length;
    kept.emplace_back(i, std::move(text));
    // A cut that dropped a surrogate pair whole ends the block one unit short.
    if (cut) break;
  }
  // Trailing space can reach over several runs, so a last run that becomes empty is removed and
  // the one before it is trimmed in turn.
  while (!kept.empty()) {
    std::string& last = kept.back().second;
    while (const std::size_t space = text::trailingEcmaSpace(last))
      last.resize(last.size() - space);
    if (!last.empty()) break;
    kept.pop_back();
  }
  return kept;
}

PageBlockBuilder::PageBlockBuilder(const PageAddress& base, BlockIdSource newId)
    : base_(base), newId_(newId ? std::move(newId) : BlockIdSource(&ids::newVaultId)) {}

// Counts calls, not distinct nodes: a plain container is counted in block and again in
// visitContainer. Passing either limit throws and gives up the whole page, unlike the block cap,
// which keeps what was built.
void PageBlockBuilder::count(std::size_t depth) {
  ++visits_;
  if (visits_ > kMaxPageVisits || depth > kMaxPageDepth) throw FormatError(std::string(kPageTooLargeMessage));
}

// Appends one block and returns its index in blocks_, which callers pass back as parent for nested
// blocks. An index stays valid when blocks_ grows, where a reference might not. Without a parent
// the block becomes a root. The cap is not enforced here, so callers test full() beforehand.
std::size_t PageBlockBuilder::put(std::string_view type, std::vector<Run> runs, Json attrs,
                                  std::optional<std::size_t> parent) {
  Block made;
  made.id = newId_();
  made.type = std::string(type);
  made.attrs = std::move(attrs);
  made.runs = std::move(runs);
  for (const Run& run : made.runs)
    textLength_ += unitCount(run.text);
  const std::size_t index = blocks_.size();
  if (parent) {
    blocks_[*parent].children.push_back(made.id);
  } else {
    roots_.push_back(made.id);
  }
  blocks_.push_back(std::move(made));
  // Names noted since the last block belong to this one, and several may share it. A name already
  // taken keeps its first block.
  for (std::string& name : pendingAnchors_)
    if (anchorNames_.insert(name).second) anchors_.emplace_back(std::move(name), index);
  pendingAnchors_.clear();
  pendingNames_.clear();
  // This turns true with the block that reaches the cap, not with the first one refused.
  if (blocks_.size() >= kMaxPageBlocks) truncated_ = true;
  return index;
}

// Remembers the name of an element until the next put, because its block does not exist yet. The
// name attribute counts only when there is no id attribute at all; an empty id gives no anchor.
// Names that are too long are dropped, since a shortened one would no longer match links to it.
void PageBlockBuilder::noteAnchor(const HtmlNode& element) {
  std::optional<std::string_view> name = element.attribute("id");
  if (!name) name = element.attribute("name");
  if (!name || name->empty() || utf16::length(*name) > kMaxAnchorName) return;
  // Pending names count towards the limit as well, as each of them may still become an anchor.
  if (anchorNames_.size() + pendingAnchors_.size() >= kMaxPageAnchors) return;
  if (anchorNames_.count(std::string(*name)) != 0) return;
  // An element noted twice (a heading and its content) is pending once.
  if (!pendingNames_.insert(std::string(*name)).second) return;
  pendingAnchors_.emplace_back(*name);
}

// Gives names noted after the last block to that block, as for an empty target at the end of a
// page. If the page made no blocks, the names are dropped. finish does not look at pending names,
// so this has to come first.
void PageBlockBuilder::finishAnchors() {
  if (!pendingAnchors_.empty() && !blocks_.empty()) {
    const std::size_t last = blocks_.size() - 1;
    for (std::string& name : pendingAnchors_)
      if (anchorNames_.insert(name).second) anchors_.emplace_back(std::move(name), last);
  }
  pendingAnchors_.clear();
  pendingNames_.clear();
}

// Looks through inline elements at any depth, so a "span" around an "a" around a "div" counts. The
// answer is kept per node address, which spares a new scan of the same subtree at each level of
// the walk. The tree must therefore stay alive and unchanged while the builder uses it.
bool PageBlockBuilder::hasBlockChild(const HtmlNode& element) {
  if (const auto known = blockChildMemo_.find(&element); known != blockChildMemo_.end()) return known->second;
  bool result = false;
  for (const HtmlNode* child = element.firstChild(); child != nullptr && !result;
       child = child->nextSibling()) {
    if (!child->isElement()) continue;
    result = !isInlinePageElement(child->localName()) || hasBlockChild(*child);
  }
  blockChildMemo_.emplace(&element, result);
  return result;
}

// Walks mixed content and gathers neighbouring text and inline elements into the pending runs.
// Text after the last block child is still pending on return, so the caller has to flush it with
// the fitting type.
void PageBlockBuilder::visitContainer(const HtmlNode& node, std::string_view textType, std::size_t depth) {
  count(depth);
  noteAnchor(node);
  for (const HtmlNode* child = node.firstChild(); child != nullptr; child = child->nextSibling()) {
    if (full()) return;
    if (child->isText()) {
      inlineNode(*child, 0, std::nullopt, depth + 1);
    } else if (child->isElement()) {
      const std::string& name = child->localName();
      if (!isInlinePageElement(name) || hasBlockChild(*child)) {
        // The text gathered so far has to become its own block before the child starts. Otherwise
        // it would run into the child's text, and the child's id would be attached to the earlier
        // text.
        flush(textType);
        block(*child, textType, depth + 1);
      } else if (name == "img" || name == "picture") {
        image(*child, textType);
      } else {
        inlineNode(*child, 0, std::nullopt, depth + 1);
      }
    }
  }
}

// Chooses the handling by element name. textType is the type that loose text gets and is passed
// down, so a "div" inside a blockquote still makes "quote" blocks. A name without a branch of its
// own is walked as a container.
void PageBlockBuilder::block(const HtmlNode& element, std::string_view textType, std::size_t depth) {
  count(depth);
  const std::string& name = element.localName();
  if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
    heading(element, depth);
  } else if (name == "p") {
    noteAnchor(element);
    for (const HtmlNode* child = element.firstChild(); child != nullptr; child = child->nextSibling()) {
      // Only an image directly inside the paragraph splits it into text, image and text. One
      // nested deeper, for example in a link, goes through inlineNode and leaves at most its alt
      // text.
      if (child->is("img") || child->is("picture")) {
        flush(textType);
        image(*child, textType);
      } else {
        inlineNode(*child, 0, std::nullopt, depth + 1);
      }
    }
    flush(textType);
  } else if (name == "ul" || name == "ol" || name == "menu") {
    list(element, name == "ol" ? "numbered_item" : "bullet_item", std::nullopt, depth);
  } else if (name == "pre") {
    code(element);
  } else if (name == "blockquote") {
    visitContainer(element, "quote", depth);
    flush("quote");
  } else if (name == "hr") {
    if (!full()) put("divider");
  } else if (name == "table") {
    table(element, textType, depth);
  } else if (name == "figure") {
    figure(element, textType, depth);
  } else if (name == "img" || name == "picture") {
    image(element, textType);
  } else if (name == "dl") {
    definitions(element, textType, depth);
  } else if (name == "br") {
    // A line break between blocks makes nothing.
  } else {
    visitContainer(element, textType, depth);
    flush(textType);
  }
}

void PageBlockBuilder::heading(const HtmlNode& element, std::size_t depth) {
  noteAnchor(element);
  collectInline(element, depth);
  std::vector<Run> runs = takeTrimmedRuns();
  // A heading often ends in a link to itself. With the runs "Setup " and "#" the last is removed,
  // and the rest is trimmed a second time to lose the space before it, giving "Setup". A heading
  // made of a single run keeps it, even if it is such a marker.
  if (runs.size() >= 2 && isPageMarkerText(text::trimEcmaSpace(runs.back().text))) {
    runs.pop_back();
    pendingRuns_ = std::move(runs);
    runs = takeTrimmedRuns();
  }
  if (runs.empty() || full()) return;
  // Levels end at 3, so "h2" gives 2 while "h3" to "h6" all give 3.
  const int level = std::min(element.localName()[1] - '0', 3);
  put("heading", std::move(runs), Json::object({{"level", level}}));
}

// Takes the element's text as one run without marks or links and keeps line breaks and
// indentation, which the inline path would collapse.
void PageBlockBuilder::code(const HtmlNode& element) {
  noteAnchor(element);
  const std::string whole = element.text();
  std::string text;
  text.reserve(whole.size());
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // Drops the carriage return of a CR LF pair only; one standing alone stays.
    if (whole[i] == '\r' && i + 1 < whole.size() && whole[i + 1] == '\n') continue;
    text.push_back(whole[i]);
  }
  // Only the end is trimmed, so "  x" followed by a line break becomes "  x" and the first line
  // keeps its indentation.
  while (const std::size_t space = text::trailingEcmaSpace(text))
    text.resize(text.size() - space);
  if (text::trimEcmaSpace(text).empty() || full()) return;
  put("code", {Run{utf16::clip(text, kMaxBlockText), std::nullopt, 0}});
}

void PageBlockBuilder::figure(const HtmlNode& element, std::string_view textType, std::size_t depth) {
  noteAnchor(element);
  for (const HtmlNode* child = element.firstChild(); child != nullptr; child = child->nextSibling()) {
    // The caption is left out here and added after the loop, so it follows the content even if it
    // comes first in the source. Text directly inside the figure is passed over.
    if (!child->isElement() || child->is("figcaption")) continue;
    if (child->is("img") || child->is("picture")) {
      image(*child, textType);
    } else {
      // A link around an image also comes here. Being walked as a container, it yields an image
      // block, where the inline path would give only alt text.
      block(*child, textType, depth + 1);
    }
  }
  if (const HtmlNode* caption = element.querySelector("figcaption")) {
    collectInline(*caption, depth, kItalic);
    flush(textType);
  }
}

// Each child element ends in a flush of its own, so terms and descriptions become separate blocks,
// with the terms in bold.
void PageBlockBuilder::definitions(const HtmlNode& element, std::string_view textType, std::size_t depth) {
  noteAnchor(element);
  for (const HtmlNode* child = element.firstChild(); child != nullptr; child = child->nextSibling()) {
    if (!child->isElement()) continue;
    noteAnchor(*child);
    const std::uint8_t marks = child->is("dt") ? kBold : 0;
    for (const HtmlNode* part = child->firstChild(); part != nullptr; part = part->nextSibling())
      inlineNode(*part, marks, std::nullopt, depth + 1);
    flush(textType);
  }
}

// parent is the index of the item that holds this list, or none at the top level, where items
// become roots.
void PageBlockBuilder::list(const HtmlNode& element, std::string_view itemType,
                            std::optional<std::size_t> parent, std::size_t depth) {
  count(depth);
  noteAnchor(element);
  for (const HtmlNode* child = element.firstChild(); child != nullptr; child = child->nextSibling()) {
    if (full()) return;
    if (!child->isElement()) continue;
    if (child->is("li")) {
      noteAnchor(*child);
      std::vector<const HtmlNode*> nested;
      for (const HtmlNode* part = child->firstChild(); part != nullptr; part = part->nextSibling()) {
        if (part->is("ul") || part->is("ol")) {
          nested.push_back(part);
        } else {
          inlineNode(*part, 0, std::nullopt, depth + 1);
        }
      }
      // The item is put before its nested lists because they need its index as parent. Nested
      // lists therefore follow all text of the item, even text that stood after them. An item
      // without text still makes a block, which can carry children.
      const std::size_t item = put(itemType, takeTrimmedRuns(), Json::object(), parent);
      for (const HtmlNode* inner : nested)
        list(*inner, inner->is("ol") ? "numbered_item" : "bullet_item", item, depth + 1);
    } else if (child->is("ul") || child->is("ol")) {
      // A list placed directly inside a list has no item of its own to hang on, so its items join
      // the same parent as the items around it.
      list(*child, child->is("ol") ? "numbered_item" : "bullet_item", parent, depth + 1);
    }
  }
}

void PageBlockBuilder::table(const HtmlNode& element, std::string_view textType, std::size_t depth) {
  noteAnchor(element);
  // Rows are taken from the table itself and one level down in its sections, in source order.
  std::vector<const HtmlNode*> rows;
  for (const HtmlNode* child = element.firstChild(); child != nullptr; child = child->nextSibling()) {
    if (child->is("tr")) {
      rows.push_back(child);
    } else if (child->is("thead") || child->is("tbody") || child->is("tfoot")) {
      for (const HtmlNode* row = child->firstChild(); row != nullptr; row = row->nextSibling())
        if (row->is("tr")) rows.push_back(row);
    }
  }
  std::size_t columns = 0;
  for (const HtmlNode* row : rows) {
    std::size_t cells = 0;
    for (const HtmlNode* cell = row->firstChild(); cell != nullptr; cell = cell->nextSibling())
      if (cell->isElement()) ++cells;
    columns = std::max(columns, cells);
  }
  // A table with fewer than two columns or with another table inside is treated as page layout:
  // its content becomes ordinary blocks.
  if (rows.empty() || columns < 2 || element.querySelector("table") != nullptr) {
    visitContainer(element, textType, depth);
    flush(textType);
    return;
  }
  if (full()) return;
  columns = std::min(columns, kMaxTableColumns);
  const std::size_t tableBlock = put("table");
  for (std::size_t r = 0; r < rows.size() && r < kMaxTableRows; ++r) {
    if (full()) break;
    const std::size_t rowBlock = put("table_row", {}, Json::object(), tableBlock);
    std::vector<const HtmlNode*> cells;
    for (const HtmlNode* cell = rows[r]->firstChild(); cell != nullptr && cells.size() < columns;
         cell = cell->nextSibling())
      if (cell->is("td") || cell->is("th")) cells.push_back(cell);
    // Each row gets the same number of cells. With rows of 3 and 2 cells, columns is 3 and the
    // second row ends in an empty cell. The cap is tested per row only, so a row once begun is
    // completed even if it passes the cap.
    for (std::size_t c = 0; c < columns; ++c) {
      const std::size_t cellBlock = put("table_cell", {}, Json::object(), rowBlock);
      if (c < cells.size()) {
        // Noted after the cell block was put, so the anchor goes to the paragraph inside the cell.
        noteAnchor(*cells[c]);
        const std::uint8_t marks = cells[c]->is("th") ? kBold : 0;
        for (const HtmlNode* part = cells[c]->firstChild(); part != nullptr; part = part->nextSibling())
          inlineNode(*part, marks, std::nullopt, depth + 1);
      }
      put("paragraph", takeTrimmedRuns(), Json::object(), cellBlock);
    }
  }
}

void PageBlockBuilder::collectInline(const HtmlNode& node, std::size_t depth, std::uint8_t marks) {
  noteAnchor(node);
  for (const HtmlNode* child = node.firstChild(); child != nullptr; child = child->nextSibling())
    inlineNode(*child, marks, std::nullopt, depth + 1);
}

// Adds a subtree to the pending runs and hands marks and link down to the children. It makes no
// blocks. Spaces at the edges are kept here, since only takeTrimmedRuns sees which runs end up
// next to each other.
void PageBlockBuilder::inlineNode(const HtmlNode& node, std::uint8_t marks,
                                  const std::optional<std::string>& link, std::size_t depth) {
  count(depth);
  if (node.isText()) {
    const std::string text = text::collapseEcmaSpace(node.data());
    if (!text.empty()) append(text, marks, link);
    return;
  }
  if (!node.isElement() || isSkippedPageElement(node.localName())) return;
  noteAnchor(node);
  const std::string& name = node.localName();
  if (name == "br") {
    append(" ", marks, link);
    return;
  }
  if (name == "img") {
    const std::string alt = cleanPageText(node.attribute("alt").value_or(""));
    const std::size_t length = utf16::length(alt);
    if (length >= 1 && length <= kMaxInlineAlt) append(alt, marks, link);
    return;
  }
  const std::uint8_t childMarks = static_cast<std::uint8_t>(marks | markOfElement(name));
  std::optional<std::string> ownLink;
  if (name == "a") ownLink = linkTarget(node.attribute("href"));
  // A link without a usable target leaves the surrounding link in force.
  const std::optional<std::string>& childLink = ownLink ? ownLink : link;
  const bool blockLike = !isInlinePageElement(name);
  // Spaces on both sides keep words apart when a block element is flattened: "a", a "div" with "b"
  // and then "c" read "a b c" and not "abc". Surplus spaces disappear in trimPageRunTexts.
  if (blockLike) append(" ", marks, link);
  for (const HtmlNode* child = node.firstChild(); child != nullptr; child = child->nextSibling())
    inlineNode(*child, childMarks, childLink, depth + 1);
  if (blockLike) append(" ", marks, link);
}

void PageBlockBuilder::append(std::string_view text, std::uint8_t marks,
                              const std::optional<std::string>& link) {
  // Joining equal neighbours keeps elements without meaning for marks or links, such as "span",
  // from splitting the text into many runs.
  if (!pendingRuns_.empty()) {
    Run& last = pendingRuns_.back();
    if (last.url == link && last.marks == marks) {
      last.text += text;
      return;
    }
  }
  pendingRuns_.push_back(Run{std::string(text), link, marks});
}

// Empties the pending runs and returns them trimmed. The texts are views into pendingRuns_, and
// the returned indexes refer to it too, so it is cleared last.
std::vector<PageBlockBuilder::Run> PageBlockBuilder::takeTrimmedRuns() {
  std::vector<std::string_view> texts;
  texts.reserve(pendingRuns_.size());
  for (const Run& run : pendingRuns_)
    texts.push_back(run.text);
  std::vector<Run> runs;
  for (auto& [from, text] : trimPageRunTexts(texts))
    runs.push_back(Run{std::move(text), pendingRuns_[from].url, pendingRuns_[from].marks});
  pendingRuns_.clear();
  return runs;
}

// Ends the current text as one block. The pending runs are gone afterwards in any case, also when
// the text is blank, a lone marker or past the cap. Anchors noted with dropped text stay pending
// and go to the next block.
void PageBlockBuilder::flush(std::string_view textType) {
  std::vector<Run> runs = takeTrimmedRuns();
  if (runs.empty() || full()) return;
  std::string whole;
  for (const Run& run : runs)
    whole += run.text;
  if (isPageMarkerText(text::trimEcmaSpace(whole))) return;
  put(textType, std::move(runs));
}

void PageBlockBuilder::image(const HtmlNode& element, std::string_view textType) {
  if (full()) return;
  // A picture is represented by the "img" inside it, which holds the alt text and size; without
  // one nothing is made.
  const HtmlNode* image = element.is("picture") ? element.querySelector("img") : &element;
  if (image == nullptr) return;
  noteAnchor(*image);
  const std::string alt = utf16::clip(cleanPageText(image->attribute("alt").value_or("")), kMaxImageAlt);
  for (const std::string_view side : {"width", "height"}) {
    const std::optional<std::string_view> value = image->attribute(side);
    if (!value) continue;
    const std::optional<long long> number = wholeNumber(*value);
    // One small side is enough to drop the image along with its alt text, for example a height of
    // 20. Values that are not whole numbers, such as "100%", are not judged.
    if (number && *number < kMinImageSide) return;
  }
  const std::optional<std::string> source = imageSource(*image, element);
  if (source && images_.size() < kMaxPageImages) {
    images_.push_back(*source);
    // pendingImage is the position in images_, which finish hands over in the same order, so that
    // list must not be reordered. Without a source, or with the image limit reached, the alt text
    // stands in as an italic text block.
    put("image", {},
        Json::object({{"pendingImage", static_cast<std::int64_t>(images_.size() - 1)}, {"alt", Json(alt)}}));
    return;
  }
  if (!alt.empty()) put(textType, {Run{"[Bild: " + alt + "]", std::nullopt, kItalic}});
}

// met is the element found in the page, either the image itself or the picture around it. The
// picture's sources and both srcset attributes compete in one score.
std::optional<std::string> PageBlockBuilder::imageSource(const HtmlNode& image, const HtmlNode& met) const {
  ImageCandidateScore best;
  if (met.is("picture")) {
    for (const HtmlNode* source : met.querySelectorAll("source")) {
      // A source without a type is considered; one that names a type other than webp, jpeg or png
      // is passed over.
      const std::string_view type = source->attribute("type").value_or("");
      if (!type.empty() && type.find("webp") == std::string_view::npos &&
          type.find("jpeg") == std::string_view::npos && type.find("png") == std::string_view::npos)
        continue;
      if (const auto srcset = source->attribute("srcset")) best.consider(*srcset);
    }
  }
  if (const auto list = image.attribute("data-srcset")) best.consider(*list);
  if (const auto list = image.attribute("srcset")) best.consider(*list);
  // The plain src comes last because pages that load images late often keep only a placeholder
  // there. The views point into best and the tree, which both outlive the loop.
  std::vector<std::optional<std::string_view>> tries = {
      best.address, image.attribute("data-src"), image.attribute("data-lazy-src"),
      image.attribute("data-original"), image.attribute("src")};
  for (const auto& attempt : tries) {
    if (!attempt) continue;
    const std::string_view trimmed = text::trimEcmaSpace(*attempt);
    if (trimmed.empty()) continue;
    // Handled before linkTarget, which would refuse the data scheme.
    if (trimmed.substr(0, 5) == "data:") {
      const std::size_t length = utf16::length(trimmed);
      if (length >= kMinDataImage && length <= kMaxDataImage) return std::string(trimmed);
      continue;
    }
    std::optional<std::string> resolved = linkTarget(trimmed);
    // linkTarget lets through http, https and mailto, so this test removes mailto.
    if (resolved && resolved->compare(0, 4, "http") == 0) return resolved;
  }
  return std::nullopt;
}

// Resolves a reference against the page address: from the path "/a/b", "../c" leads to "/c". The
// length limit applies to the reference as written, before resolving. Empty text and other schemes
// give none, in which case the text stays without this link.
std::optional<std::string> PageBlockBuilder::linkTarget(std::optional<std::string_view> text) const {
  if (!text) return std::nullopt;
  const std::string_view trimmed = text::trimEcmaSpace(*text);
  const std::size_t length = utf16::length(trimmed);
  if (length < 1 || length > kMaxLinkLength) return std::nullopt;
  const std::optional<PageAddress> resolved = base_.resolve(trimmed);
  if (!resolved) return std::nullopt;
  const std::string& scheme = resolved->scheme();
  if (scheme != "http" && scheme != "https" && scheme != "mailto") return std::nullopt;
  return resolved->text();
}

// Moves blocks, roots and images out of the builder, so it can be called only once, as the last
// step.
WebPageExtract PageBlockBuilder::finish(std::string title, std::string siteName,
                                        std::optional<std::string> language) {
  static constexpr std::array<std::pair<std::uint8_t, std::string_view>, 6> kMarkNames = {
      {{kBold, "bold"},
       {kItalic, "italic"},
       {kUnderline, "underline"},
       {kStrike, "strike"},
       {kInlineCode, "inline_code"},
       {kHighlight, "highlight"}}};
  WebPageExtract extract;
  extract.title = std::move(title);
  extract.siteName = std::move(siteName);
  extract.language = std::move(language);
  extract.rootBlockIds = std::move(roots_);
  JsonObject anchors;
  // Has to run before the loop over the blocks, which moves the ids away.
  for (auto& [name, index] : anchors_)
    anchors.set(std::move(name), Json(blocks_[index].id));
  extract.anchors = Json(std::move(anchors));
  JsonObject blocks;
  for (Block& made : blocks_) {
    JsonArray runs;
    runs.reserve(made.runs.size());
    for (Run& run : made.runs) {
      JsonObject marks;
      for (const auto& [bit, markName] : kMarkNames)
        if ((run.marks & bit) != 0) marks.set(markName, true);
      JsonObject runMap;
      runMap.set("kind", run.url ? "external_link" : "text");
      runMap.set("text", std::move(run.text));
      if (run.url) runMap.set("url", std::move(*run.url));
      runMap.set("marks", std::move(marks));
      runs.emplace_back(std::move(runMap));
    }
    JsonArray children;
    children.reserve(made.children.size());
    for (std::string& child : made.children)
      children.emplace_back(std::move(child));
    JsonObject blockMap;
    // The id is copied here because it is still needed below as the key of the block.
    blockMap.set("id", made.id);
    blockMap.set("type", std::move(made.type));
    blockMap.set("attrs", std::move(made.attrs));
    blockMap.set("runs", std::move(runs));
    blockMap.set("children", std::move(children));
    blockMap.set("extensions", Json::object());
    blocks.set(std::move(made.id), std::move(blockMap));
  }
  extract.blocksById = Json(std::move(blocks));
  extract.images = std::move(images_);
  extract.textLength = textLength_;
  extract.truncated = truncated_;
  return extract;
}

}  // namespace vardle::page_capture
