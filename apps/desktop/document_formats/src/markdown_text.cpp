/*
 * Writes text runs as inline Markdown: each label is escaped or put in a code span, wrapped in its
 * markers, made a link where the address is accepted, and joined to the rest. Escaping comes
 * before the markers are added, so only the label's own characters get a backslash. Line breaks
 * become hard breaks last, over the joined text.
 */
#include <array>
#include <string>

#include "document_formats/link_address.h"
#include "document_formats/markdown_writer.h"

namespace qavro::document_formats {
namespace {

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  // Searches the unchanged input, so a replacement that contains `from`, as "  \n" contains "\n",
  // is not matched again. `from` must not be empty, or start would not advance.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start).append(to);
    start = at + from.size();
  }
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

std::string inlineCode(std::string label) {
  // A backslash does not escape inside a code span, so a look-alike replaces the backtick.
  replaceAll(label, "`", "\xCB\x8B");  // ˋ
  return "`" + label + "`";
}

}  // namespace

std::string _escapeMarkdown(std::string_view text) {
  static constexpr auto kSpecial = [] {
    std::array<bool, 256> special{};
    for (const unsigned char c : std::string_view("\\`*_[]<>|"))
      special[c] = true;
    return special;
  }();
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!kSpecial[static_cast<unsigned char>(text[at])]) continue;
    out.append(text.substr(start, at - start)).push_back('\\');
    // The special character is copied with the next piece: "a*b" gives "a\" and then "*b".
    start = at;
  }
  out.append(text.substr(start));
  return out;
}

std::string _markdownDestination(std::string_view url) { return linkDestination(url); }

std::string _markdownRuns(const std::vector<const vardle::Json*>& runs, const NamesTable& names) {
  std::string joined;
  for (const vardle::Json* run : runs) {
    const std::string_view label = _runLabel(*run, names);
    if (label.empty()) continue;
    const RunMarks marks = marksOf(*run);
    std::string text;
    if (marks.inlineCode) {
      text = inlineCode(std::string(label));
    } else {
      // The markers nest in a fixed order: bold innermost, highlight outermost.
      std::string opening;
      if (marks.highlight) opening += "==";
      if (marks.strike) opening += "~~";
      if (marks.italic) opening += "*";
      if (marks.bold) opening += "**";
      text = opening;
      text += _escapeMarkdown(label);
      // Reversing by character works because each marker repeats one character: "~~***" closes as
      // "***~~".
      text.append(opening.rbegin(), opening.rend());
    }
    if (textOf(memberOf(*run, "kind")) == "external_link") {
      const std::string_view url = textOf(memberOf(*run, "url"));
      if (linkAddress(url, LinkSchemes::webAndMail))
        text = "[" + text + "](" + _markdownDestination(url) + ")";
    }
    joined += text;
  }
  if (joined.find('\n') != std::string::npos) replaceAll(joined, "\n", "  \n");
  return joined;
}

}  // namespace qavro::document_formats
