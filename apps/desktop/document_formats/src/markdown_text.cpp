#include <string>

#include "document_formats/link_address.h"
#include "document_formats/markdown_writer.h"

namespace qavro::document_formats {
namespace {

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start).append(to);
    start = at + from.size();
  }
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

std::string inlineCode(std::string label) {
  replaceAll(label, "`", "\xCB\x8B");  // ˋ
  return "`" + label + "`";
}

std::string wrapped(std::string text, std::string_view marker) {
  std::string out(marker);
  return out.append(text).append(marker);
}

}  // namespace

std::string _escapeMarkdown(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    switch (c) {
      case '\\':
      case '`':
      case '*':
      case '_':
      case '[':
      case ']':
      case '<':
      case '>':
      case '|':
        out.push_back('\\');
        break;
      default:
        break;
    }
    out.push_back(c);
  }
  return out;
}

std::string _markdownDestination(std::string_view url) { return linkDestination(url); }

std::string _markdownRuns(const std::vector<const vardle::Json*>& runs, const NamesTable& names) {
  std::string joined;
  for (const vardle::Json* run : runs) {
    std::string label = _runLabel(*run, names);
    if (label.empty()) continue;
    std::string text;
    if (markSet(*run, "inline_code")) {
      text = inlineCode(std::move(label));
    } else {
      text = _escapeMarkdown(label);
      if (markSet(*run, "bold")) text = wrapped(std::move(text), "**");
      if (markSet(*run, "italic")) text = wrapped(std::move(text), "*");
      if (markSet(*run, "strike")) text = wrapped(std::move(text), "~~");
      if (highlightSet(*run)) text = wrapped(std::move(text), "==");
    }
    if (textOf(memberOf(*run, "kind")) == "external_link") {
      const std::string_view url = textOf(memberOf(*run, "url"));
      if (linkAddress(url, LinkSchemes::webAndMail))
        text = "[" + text + "](" + _markdownDestination(url) + ")";
    }
    joined += text;
  }
  replaceAll(joined, "\n", "  \n");
  return joined;
}

}  // namespace qavro::document_formats
