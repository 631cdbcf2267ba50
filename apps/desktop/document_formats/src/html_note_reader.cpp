/*
 * Converts an HTML file into a flat list of blocks and an optional title. Bytes are read in chunks
 * under a size limit, checked as UTF-8, measured for nesting on the raw text and only then parsed
 * into a tree. A walk over the body turns headings, list items, quotes, code, paragraphs and
 * tables into blocks and descends through other elements. Limits on nodes, depth, blocks and text
 * length raise a FormatError that gives up the whole note, whereas surplus table rows and columns
 * are cut off.
 */
#include "document_formats/html_note_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_domain/json_reader.h"
#include "vardle_domain/outside_text.h"
#include "vardle_domain/text_trim.h"
#include "vardle_domain/utf16.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/page_capture/html_tree.h"

namespace qavro::html_note_import {

namespace {

using vardle::html::HtmlNode;

// Applies to the raw text before parsing; kMaxNodeDepth is the stricter limit that the walk
// applies to the finished tree.
constexpr int kMaxRoughDepth = 400;
constexpr std::size_t kMaxTitleUnits = 200;
constexpr int kMaxNodes = 50000;
constexpr int kMaxNodeDepth = 64;
constexpr std::size_t kMaxTableRows = 100;
constexpr std::size_t kMaxTableColumns = 50;
constexpr int kMaxColspan = 50;
constexpr int kMaxRowspan = 100;

// These elements are dropped with everything below them, so text inside a form is lost too. "head"
// matters when the walk starts at the document element for lack of a body.
constexpr std::array<std::string_view, 18> kSkipped = {
    "script", "style", "noscript", "template", "iframe", "frame", "object", "embed",  "svg",
    "math",   "audio", "video",    "source",   "canvas", "form",  "input",  "button", "head"};

// Tags that do not add to the rough depth. Most can have no content; "p" and "li" are here because
// HTML allows their end tags to be left out, and a flat list such as <li>a<li>b<li>c would
// otherwise count as three levels.
constexpr std::array<std::string_view, 15> kUncounted = {"area",   "base",  "br",    "col",  "embed",
                                                         "hr",     "img",   "input", "link", "meta",
                                                         "source", "track", "wbr",   "p",    "li"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool isSkipped(const HtmlNode* node) { return node->isElement() && among(kSkipped, node->localName()); }

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiAlnum(char c) { return isAsciiLetter(c) || (c >= '0' && c <= '9'); }

[[noreturn]] void tooLarge() { throw vardle::FormatError("HTML-Datei ist größer als 2 MiB"); }

// An attribute's integer value clamped to 1..`limit`; 1 when missing or
// not an integer.
int spanOf(const HtmlNode* cell, std::string_view name, int limit) {
  const std::optional<std::string_view> value = cell->attribute(name);
  if (!value) return 1;
  // A sign is accepted, so "+3" gives 3, while "-3", "3.5" and "3px" give 1.
  std::string_view digits = vardle::text::trimmed(*value);
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 1;
  if (negative) return 1;
  // Any count of digits: past the limit is the limit.
  long long number = 0;
  // Leaving the loop at the limit also keeps the number from overflowing. With limit 50, "120"
  // goes 1, 12, 120 and returns 50.
  for (const char c : digits) {
    number = number * 10 + (c - '0');
    if (number > limit) return limit;
  }
  // Only the lower bound still matters here: "0" becomes 1, so a cell takes up at least its own
  // position.
  return std::clamp(int(number), 1, limit);
}

// The cell text: each line's white space collapsed and trimmed, empty
// lines dropped.
std::string cellText(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    const std::string line = vardle::text::cleanEcmaSpace(text.substr(from, end - from));
    if (!line.empty()) {
      if (!out.empty()) out.push_back('\n');
      out.append(line);
    }
    // Moves past the line break; after the last line this is greater than the size and ends the
    // loop.
    from = end + 1;
  }
  return out;
}

// Turns CRLF and a lone CR into LF: "a\r\nb\rc" becomes "a\nb\nc".
std::string withUnixLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Collects the blocks of one document. The node counter and the block list run through the whole
// walk, and blocksBelow moves the list out, so a fresh object is needed for each document.
class HtmlWalk {
 public:
  std::vector<ImportedBlock> blocksBelow(const HtmlNode* parent) {
    for (const HtmlNode* child = parent->firstChild(); child != nullptr; child = child->nextSibling())
      visit(child, 0);
    return std::move(blocks_);
  }

 private:
  // Called at the start of visit and textOf, so both recursions draw on the same node budget and
  // stop before the call stack grows deep.
  void enter(int depth) {
    if (++nodes_ > kMaxNodes || depth > kMaxNodeDepth)
      throw vardle::FormatError("HTML-Struktur ist zu groß oder zu tief");
  }

  // Text that sits directly in a container becomes a paragraph of its own, so <div>a<b>b</b></div>
  // gives two paragraphs. Once a block element is found, textOf gathers everything below it and
  // the walk goes no deeper there; a list nested in an <li> therefore ends up in the text of the
  // outer item.
  void visit(const HtmlNode* node, int depth) {
    enter(depth);
    if (node->isText()) return add("paragraph", node->data());
    if (!node->isElement() || isSkipped(node)) return;
    const std::string& name = node->localName();
    if (name == "table") return table(node, depth);
    if (const std::optional<std::pair<const char*, std::optional<int>>> kind = blockKind(node)) {
      std::string text;
      textOf(node, depth + 1, text);
      return add(kind->first, text, kind->second);
    }
    for (const HtmlNode* child = node->firstChild(); child != nullptr; child = child->nextSibling())
      visit(child, depth + 1);
  }

  // Gives the block type and, for headings, the level. No value means a mere container: <h4> falls
  // in this group, and its text arrives as paragraphs.
  static std::optional<std::pair<const char*, std::optional<int>>> blockKind(const HtmlNode* node) {
    const std::string& name = node->localName();
    // The level is read from the digit in the name: "h2" gives '2' - '0' = 2.
    if (name == "h1" || name == "h2" || name == "h3")
      return std::pair("heading", std::optional(name[1] - '0'));
    if (name == "li") {
      // Only the direct parent decides the numbering; an item whose parent is not <ol> becomes a
      // bullet.
      const HtmlNode* parent = node->parent();
      return std::pair(parent != nullptr && parent->is("ol") ? "numbered_item" : "bullet_item", std::nullopt);
    }
    if (name == "blockquote") return std::pair("quote", std::nullopt);
    if (name == "pre") return std::pair("code", std::nullopt);
    if (name == "p") return std::pair("paragraph", std::nullopt);
    return std::nullopt;
  }

  // Appends the text below a node to out without separators between elements. Line breaks come
  // from <br> or from the text itself, and an image leaves a placeholder with its alternative text
  // if there is any.
  void textOf(const HtmlNode* node, int depth, std::string& out) {
    enter(depth);
    if (node->isText()) {
      out.append(node->data());
      return;
    }
    if (!node->isElement() || isSkipped(node)) return;
    const std::string& name = node->localName();
    if (name == "br") {
      out.push_back('\n');
      return;
    }
    if (name == "img") {
      const std::string_view alt = vardle::text::trimmed(node->attribute("alt").value_or(std::string_view()));
      out.append(alt.empty() ? std::string("[Bild]") : "[Bild: " + std::string(alt) + "]");
      return;
    }
    for (const HtmlNode* child = node->firstChild(); child != nullptr; child = child->nextSibling())
      textOf(child, depth + 1, out);
  }

  // Code keeps its spaces and indentation and has only its line ends unified; other types have
  // their white space cleaned up. Blank text adds no block, which drops the gaps between tags.
  void add(const char* type, std::string_view raw, std::optional<int> level = std::nullopt) {
    const bool code = std::string_view(type) == "code";
    std::string text = code ? withUnixLineEnds(raw) : vardle::text::cleanEcmaSpace(raw);
    if (vardle::text::trimmed(text).empty()) return;
    // Measured after the clean-up, so collapsed white space does not count towards the length.
    if (vardle::utf16::length(text) > kMaxImportedBlockUnits || blocks_.size() >= kMaxImportedBlocks)
      throw vardle::FormatError("Zu viele oder zu lange HTML-Absätze");
    blocks_.push_back(ImportedBlock{type, std::move(text), level, std::nullopt});
  }

  // Takes rows only from the table itself and its direct sections, in document order. Rows of a
  // table nested in a cell are left out here; their text reaches the outer cell through textOf.
  static std::vector<const HtmlNode*> rowsOf(const HtmlNode* table) {
    std::vector<const HtmlNode*> rows;
    for (const HtmlNode* child = table->firstChild(); child != nullptr; child = child->nextSibling()) {
      if (child->is("tr")) {
        rows.push_back(child);
      } else if (child->is("thead") || child->is("tbody") || child->is("tfoot")) {
        for (const HtmlNode* row = child->firstChild(); row != nullptr; row = row->nextSibling())
          if (row->is("tr")) rows.push_back(row);
      }
    }
    return rows;
  }

  // Rows as the cells lay them out, spans included. Only the first 50
  // columns are ever kept, so positions beyond them are neither stored nor
  // marked: a row reaching past them is as wide as the table may be anyway.
  void table(const HtmlNode* table, int depth) {
    // Marks positions taken by a cell from a row above. With A (rowspan 2) and B in the first row
    // and only C in the second, covered[1][0] is set, and the rows become [A, B] and ["", C].
    std::array<std::array<bool, kMaxTableColumns>, kMaxTableRows> covered{};
    // Positions outside the grid count as free, which is also what ends the loops that skip over
    // covered cells.
    const auto isCovered = [&covered](std::size_t r, std::size_t c) {
      return r < kMaxTableRows && c < kMaxTableColumns && covered[r][c];
    };
    std::vector<std::vector<std::string>> rows;
    std::size_t width = 0;
    for (const HtmlNode* row : rowsOf(table)) {
      if (rows.size() >= kMaxTableRows) break;
      const std::size_t r = rows.size();
      std::vector<std::string> cells;
      std::size_t c = 0;
      // Advances c even when the cell is no longer stored, so c keeps the logical column while
      // cells stays within 50 entries.
      const auto push = [&cells, &c](std::string text) {
        if (cells.size() < kMaxTableColumns) cells.push_back(std::move(text));
        ++c;
      };
      for (const HtmlNode* cell = row->firstChild(); cell != nullptr; cell = cell->nextSibling()) {
        if (!cell->is("td") && !cell->is("th")) continue;
        // Fills positions taken from above with empty cells so that the next cell lands in its
        // proper column.
        while (isCovered(r, c))
          push({});
        std::string raw;
        textOf(cell, depth + 1, raw);
        std::string text = cellText(raw);
        if (vardle::utf16::length(text) > kMaxImportedBlockUnits)
          throw vardle::FormatError("Zu lange Tabellenzelle");
        const int colspan = spanOf(cell, "colspan", kMaxColspan);
        const int rowspan = spanOf(cell, "rowspan", kMaxRowspan);
        // Keeps the starting column, because the pushes below move c on and the marking needs the
        // left edge of the span.
        const std::size_t first = c;
        push(std::move(text));
        for (int extra = 1; extra < colspan; ++extra)
          push({});
        for (std::size_t below = r + 1; below < std::min(r + std::size_t(rowspan), kMaxTableRows); ++below)
          for (std::size_t column = first; column < std::min(first + std::size_t(colspan), kMaxTableColumns);
               ++column)
            covered[below][column] = true;
      }
      // Covered positions can also follow the last cell of the row, for example below a tall cell
      // in the last column.
      while (isCovered(r, c))
        push({});
      width = std::max(width, c);
      rows.push_back(std::move(cells));
    }
    if (width == 0) return;
    const std::size_t columns = std::min(width, kMaxTableColumns);
    bool anyText = false;
    for (std::vector<std::string>& cells : rows) {
      // Brings every row to the same width: short ones get empty cells. The loop must not stop at
      // the first text found, or later rows would keep their old length.
      cells.resize(columns);
      for (const std::string& text : cells)
        anyText = anyText || !text.empty();
    }
    // A table without any text is dropped and does not count towards the block limit.
    if (!anyText) return;
    if (blocks_.size() >= kMaxImportedBlocks)
      throw vardle::FormatError("Zu viele oder zu lange HTML-Absätze");
    blocks_.push_back(ImportedBlock{"table", {}, std::nullopt, std::move(rows)});
  }

  int nodes_ = 0;
  std::vector<ImportedBlock> blocks_;
};

// The first element below the root, used as the starting point when the document has no body.
const HtmlNode* documentElement(const vardle::html::HtmlDocument& document) {
  for (const HtmlNode* child = document.root()->firstChild(); child != nullptr; child = child->nextSibling())
    if (child->isElement()) return child;
  return nullptr;
}

}  // namespace

// Estimates the nesting from the tags alone, without building a tree: <div><b>x</b></div> gives 2.
// It returns the deepest level reached, not the level at the end.
int roughNestingDepth(std::string_view html) noexcept {
  int depth = 0;
  int deepest = 0;
  std::size_t at = 0;
  while (true) {
    const std::size_t open = html.find('<', at);
    if (open == std::string_view::npos) break;
    std::size_t name = open + 1;
    const bool closing = name < html.size() && html[name] == '/';
    if (closing) ++name;
    // A '<' without a tag name, as in "a < b" or "<!--", is not a tag; the search goes on right
    // behind it.
    if (name >= html.size() || !isAsciiLetter(html[name])) {
      at = open + 1;
      continue;
    }
    std::size_t nameEnd = name;
    while (nameEnd < html.size() && isAsciiAlnum(html[nameEnd]))
      ++nameEnd;
    const std::size_t close = html.find('>', nameEnd);
    // Every later tag needs a '>' too.
    if (close == std::string_view::npos) break;
    if (closing) {
      // Surplus end tags must not push the depth below zero, or they would hide later nesting.
      depth = std::max(0, depth - 1);
    } else {
      const bool selfClosed = close > nameEnd && html[close - 1] == '/';
      const std::string lowered = vardle::text::asciiLowerCase(html.substr(name, nameEnd - name));
      if (!selfClosed && !among(kUncounted, lowered)) deepest = std::max(deepest, ++depth);
    }
    at = close + 1;
  }
  return deepest;
}

ParsedNote parseHtmlNote(std::string_view html) {
  // Checked here as well, because this function can be called directly with text that has not been
  // through the file reader.
  if (html.size() > kMaxHtmlBytes) tooLarge();
  // Has to come before parseHtml, so that extreme nesting is turned away before a tree is built
  // from it.
  if (roughNestingDepth(html) > kMaxRoughDepth) throw vardle::FormatError("HTML ist zu tief verschachtelt");
  const std::unique_ptr<vardle::html::HtmlDocument> document = vardle::html::parseHtml(html);
  std::optional<std::string> title;
  if (const HtmlNode* element = document->querySelector("title")) {
    std::string text = vardle::text::cleanEcmaSpace(element->text());
    // An overlong title fails the note instead of being cut; a blank one counts as missing, which
    // lets the caller choose another.
    if (vardle::utf16::length(text) > kMaxTitleUnits) throw vardle::FormatError("HTML-Titel ist zu lang");
    if (!text.empty()) title = std::move(text);
  }
  const HtmlNode* parent = document->body();
  if (parent == nullptr) parent = documentElement(*document);
  std::vector<ImportedBlock> blocks;
  if (parent != nullptr) blocks = HtmlWalk().blocksBelow(parent);
  // Success therefore means at least one block; a page with only scripts or empty tables ends
  // here.
  if (blocks.empty()) throw vardle::FormatError("HTML-Datei enthält keinen importierbaren Text");
  return ParsedNote{std::move(blocks), std::move(title)};
}

// Limits memory by checking after each chunk, and checks the encoding once the file is complete,
// since a chunk may end inside a character.
ParsedNote readHtmlNotePreview(vardle::FileSystem& fileSystem, const std::string& path) {
  std::string bytes;
  const bool regular =
      fileSystem.readRegularFileInChunks(path, kHtmlReadChunk, [&bytes](std::string_view chunk) {
        bytes.append(chunk);
        if (bytes.size() > kMaxHtmlBytes) tooLarge();
      });
  if (!regular) throw vardle::FileSystemError("Keine Datei", path);
  if (!vardle::json_reader::isValidUtf8(bytes))
    throw vardle::FormatError("HTML-Datei ist kein gültiges UTF-8");
  return parseHtmlNote(bytes);
}

}  // namespace qavro::html_note_import
