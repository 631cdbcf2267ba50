#include "document_formats/markdown_writer.h"

#include <map>

#include "document_formats/export_file_names.h"
#include "document_formats/link_address.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/text_trim.h"

namespace qavro::document_formats {
namespace {

using vardle::Json;

// The block's asset when its hash is a digest: the export copies the asset
// by its hash, so any other text (a path from a damaged or hostile vault)
// is never listed and the block is left out as one without an asset.
const Json* linkableAsset(const Json& block) {
  const Json* asset = _asset(block);
  return asset != nullptr && vardle::ids::isLowerHexDigest(textOf(memberOf(*asset, "hash"))) ? asset
                                                                                             : nullptr;
}

bool isListBlock(std::string_view type, const Json& block) {
  return type == "bullet_item" || type == "numbered_item" || _isTask(block);
}

// Where a line of a block's text starts, what a reader would take for the
// start of another block gets a backslash: "#", a list marker ("-", "+",
// "1." or "1)" before a space or the line's end), a rule or setext line of
// "-" or "=", a fence of "~", a quote (">" is escaped anywhere already).
void escapeLineStart(std::string& out, std::string_view line) {
  std::size_t spaces = 0;
  while (spaces < line.size() && spaces < 3 && line[spaces] == ' ')
    ++spaces;
  out.append(line.substr(0, spaces));
  line.remove_prefix(spaces);
  if (line.empty()) return;
  const char first = line.front();
  if (first == '#' || first == '-' || first == '+' || first == '=' || first == '~') {
    out.push_back('\\');
  } else if (first >= '0' && first <= '9') {
    std::size_t digits = line.find_first_not_of("0123456789");
    if (digits != std::string_view::npos && digits <= 9 && (line[digits] == '.' || line[digits] == ')') &&
        (digits + 1 == line.size() || line[digits + 1] == ' ' || line[digits + 1] == '\t')) {
      out.append(line.substr(0, digits)).push_back('\\');
      line.remove_prefix(digits);
    }
  }
  out.append(line);
}

std::string withSafeLineStarts(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    escapeLineStart(out,
                    text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    out.push_back('\n');
    start = end + 1;
  }
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The text of a heading line: a line break would end the heading and start
// a paragraph, so it becomes a space; a final run of "#" would be read as the
// heading's closing sequence and dropped, so its first one is escaped.
std::string headingText(const std::string& text) {
  std::string out = replaced(replaced(replaced(text, "  \n", " "), "\r", " "), "\n", " ");
  const std::size_t end = out.find_last_not_of(" \t");
  if (end == std::string::npos || out[end] != '#') return out;
  std::size_t start = end;
  while (start > 0 && out[start - 1] == '#')
    --start;
  if (start == 0 || out[start - 1] == ' ' || out[start - 1] == '\t') out.insert(start, "\\");
  return out;
}

// A fence no line of the code can close: three backticks, or tildes
// (four, or one more than the longest run of tildes) when the code holds
// three backticks in a row.
std::string fenceFor(std::string_view code) {
  if (code.find("```") == std::string_view::npos) return "```";
  std::size_t longest = 0;
  std::size_t run = 0;
  for (const char c : code) {
    run = c == '~' ? run + 1 : 0;
    if (run > longest) longest = run;
  }
  return std::string(longest >= 4 ? longest + 1 : 4, '~');
}

class MarkdownRender {
 public:
  MarkdownRender(const DocumentView& document, std::string_view folderName, const NamesTable& names)
      : document_(document), walk_(document), folder_(folderName), names_(names) {}

  MarkdownDocument run() {
    const std::string_view title = vardle::text::trimmed(document_.title());
    if (!title.empty()) {
      line("# " + headingText(_escapeMarkdown(title)));
      gap();
    }
    std::vector<std::string_view> roots(document_.rootBlockIds().begin(), document_.rootBlockIds().end());
    renderSiblings(roots, 0, "");
    while (!out_.empty() &&
           (out_.back() == ' ' || out_.back() == '\n' || out_.back() == '\t' || out_.back() == '\r'))
      out_.pop_back();
    out_.push_back('\n');
    return MarkdownDocument{std::move(assets_), std::move(out_)};
  }

 private:
  void line(std::string_view text) { out_.append(text).push_back('\n'); }
  // An empty line, unless the text ends with one already: never two in a row.
  void gap() {
    if (out_.size() >= 2 && out_.compare(out_.size() - 2, 2, "\n\n") == 0) return;
    out_.push_back('\n');
  }

  void renderSiblings(const std::vector<std::string_view>& ids, int depth, const std::string& prefix) {
    int ordinal = 1;
    for (const std::string_view id : ids) {
      const Json* block = walk_.enter(id, depth);
      if (block != nullptr) render(*block, depth, prefix, ordinal);
      ordinal = block != nullptr && DocumentView::type(*block) == "numbered_item" ? ordinal + 1 : 1;
    }
  }

  void render(const Json& block, int depth, const std::string& prefix, int ordinal) {
    const std::string_view type = DocumentView::type(block);
    const bool listBlock = isListBlock(type, block);
    if (!listBlock && listFlag_) gap();
    listFlag_ = listBlock;
    const std::string text = _markdownRuns(DocumentView::runs(block), names_);
    // The indent of the children: list items move them under their text.
    std::string childPrefix = prefix;
    if (type == "heading") {
      line(std::string(static_cast<std::size_t>(headingLevel(block) + 1 > 6 ? 6 : headingLevel(block) + 1),
                       '#') +
           " " + headingText(text));
      gap();
    } else if (type == "bullet_item") {
      line(prefix + "- " + itemText(text, prefix + "  "));
      childPrefix += "  ";
    } else if (type == "numbered_item") {
      const std::string marker = std::to_string(ordinal) + ". ";
      const std::string inner = prefix + std::string(marker.size(), ' ');
      line(prefix + marker + itemText(text, inner));
      childPrefix = inner;
    } else if (type == "callout" && textOf(memberOf(DocumentView::attrs(block), "variant")) == "todo") {
      line("> **TODO:** " + replaced(withSafeLineStarts(text), "  \n", "  \n> "));
      gap();
    } else if (type == "quote" || type == "callout") {
      line("> " + replaced(withSafeLineStarts(text), "  \n", "  \n> "));
      gap();
    } else if (type == "code") {
      renderCode(block);
    } else if (type == "divider") {
      line("---");
      gap();
    } else if (type == "image") {
      if (const Json* asset = linkableAsset(block)) {
        const std::string* alt = stringMember(DocumentView::attrs(block), "alt");
        const std::string* name = stringMember(*asset, "name");
        line("![" + _escapeMarkdown(alt ? *alt : (name ? *name : "")) + "](" + linkFor(*asset) + ")");
        gap();
      }
    } else if (type == "attachment") {
      if (const Json* asset = linkableAsset(block)) {
        const std::string* name = stringMember(*asset, "name");
        line("[" + _escapeMarkdown(name ? *name : "Anhang") + "](" + linkFor(*asset) + ")");
        gap();
      }
    } else if (type == "reference_embed") {
      line("> \xE2\x86\x92 " + _escapeMarkdown(embedLabel(block, names_)));  // →
      gap();
    } else if (type == "web_card") {
      renderWebCard(block);
    } else if (type == "table") {
      renderTable(block, depth);
      gap();
      return;
    } else if (_isTask(block)) {
      line(prefix + "- [" + (_taskDone(block) ? "x" : " ") + "] " + itemText(text, prefix + "  "));
      childPrefix += "  ";
    } else {
      if (!text.empty()) line(withSafeLineStarts(text));
      gap();
    }
    renderSiblings(DocumentView::children(block), depth + 1, childPrefix);
  }

  // An item's text with its continuation lines safe and under the item.
  static std::string itemText(const std::string& text, const std::string& inner) {
    return replaced(withSafeLineStarts(text), "  \n", "  \n" + inner);
  }

  void renderCode(const Json& block) {
    const std::string code = DocumentView::plain(block, names_);
    const std::string fence = fenceFor(code);
    line(fence + std::string(textOf(memberOf(DocumentView::attrs(block), "language"))));
    // The code's own empty lines stay: appended as they are, past gap().
    out_.append(code).push_back('\n');
    line(fence);
    gap();
  }

  void renderWebCard(const Json& block) {
    const Json& attrs = DocumentView::attrs(block);
    const std::string url(textOf(memberOf(attrs, "url")));
    // An empty title would leave the link without text.
    const std::string* titled = stringMember(attrs, "title");
    const std::string title = titled && !titled->empty() ? *titled : url;
    if (linkAddress(url, LinkSchemes::web))
      line("> \xE2\x86\x97 [" + _escapeMarkdown(title) + "](" + _markdownDestination(url) + ")");  // ↗
    else
      line("> \xE2\x86\x97 " + _escapeMarkdown(title));
    gap();
  }

  void renderTable(const Json& table, int depth) {
    // Rows, cells and the blocks in them belong to the table: the depth
    // limit, passed by the table, does not cut into it.
    bool first = true;
    for (const std::string_view rowId : DocumentView::children(table)) {
      const Json* row = walk_.enter(rowId, depth);
      if (row == nullptr) continue;
      std::vector<std::string> cells;
      for (const std::string_view cellId : DocumentView::children(*row)) {
        const Json* cell = walk_.enter(cellId, depth);
        if (cell != nullptr) cells.push_back(cellText(*cell, depth));
      }
      std::string joined;
      for (std::size_t i = 0; i < cells.size(); ++i)
        joined += (i == 0 ? "" : " | ") + cells[i];
      line("| " + joined + " |");
      if (first) {
        std::string separator = "|";
        for (std::size_t i = 0; i < cells.size(); ++i)
          separator += " --- |";
        line(separator);
        first = false;
      }
    }
  }

  std::string cellText(const Json& cell, int depth) {
    std::string text;
    bool firstBlock = true;
    for (const std::string_view id : DocumentView::children(cell)) {
      const Json* block = walk_.enter(id, depth);
      if (block == nullptr) continue;
      if (!firstBlock) text += "<br>";
      text += _markdownRuns(DocumentView::runs(*block), names_);
      firstBlock = false;
    }
    return replaced(text, "  \n", "<br>");
  }

  std::string linkFor(const Json& asset) {
    const std::string hash(textOf(memberOf(asset, "hash")));
    auto known = fileNames_.find(hash);
    if (known == fileNames_.end()) {
      const std::string* name = stringMember(asset, "name");
      std::string fileName = _safeFileName(name ? *name : hash, usedNames_);
      assets_.push_back(MarkdownAsset{hash, fileName});
      known = fileNames_.emplace(hash, std::move(fileName)).first;
    }
    return folderLink(known->second);
  }

  std::string folderLink(std::string_view fileName) const {
    // Parentheses too, so that an unbalanced one cannot end the destination.
    static constexpr char kComponentKeeps[] = "-_.!~*'";
    return percentEncoded(folder_, kComponentKeeps) + "/" + percentEncoded(fileName, kComponentKeeps);
  }

  const DocumentView& document_;
  BlockWalk walk_;
  std::string_view folder_;
  const NamesTable& names_;
  std::string out_;
  bool listFlag_ = false;
  std::vector<MarkdownAsset> assets_;
  std::map<std::string, std::string, std::less<>> fileNames_;
  UsedFileNames usedNames_;
};

}  // namespace

MarkdownDocument documentToMarkdown(const Json& data, std::string_view folderName, const NamesTable& names) {
  const DocumentView document(data);
  return MarkdownRender(document, folderName, names).run();
}

}  // namespace qavro::document_formats
