/*
 * Runs the page extractor with predictable block ids and turns its result, or a bare HTML tree,
 * into indented text that a test can compare with a literal. Blocks refer to their children by id,
 * so the outline starts at rootBlockIds and looks each id up in blocksById as it recurses. The
 * tree printer walks the nodes themselves with its own stack.
 */
#include "page_capture/page_test_support.h"

#include <vector>

namespace vardle::page_capture::page_test {
namespace {

void outlineBlock(const WebPageExtract& extract, const std::string& id, int depth, std::string& out) {
  const Json& block = extract.blocksById[id];
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  out += block["type"].asString();
  const Json& attrs = block["attrs"];
  if (const Json* level = attrs.asObject().find("level")) out += " " + std::to_string(level->asInt());
  if (const Json* image = attrs.asObject().find("pendingImage"))
    out += " #" + std::to_string(image->asInt()) + " alt=" + attrs["alt"].asString();
  bool first = true;
  // The first run follows a space and later ones a bar, so a block without runs ends right after
  // its type and attributes, as in "table\n".
  for (const Json& run : block["runs"].asArray()) {
    out += first ? " " : "|";
    first = false;
    out += run["text"].asString();
    std::string marks;
    for (const auto& member : run["marks"].asObject())
      marks += (marks.empty() ? "" : ",") + member.first;
    if (!marks.empty()) out += "{" + marks + "}";
    if (run["kind"].asString() == "external_link") out += "<" + run["url"].asString() + ">";
  }
  out += "\n";
  for (const Json& child : block["children"].asArray())
    outlineBlock(extract, child.asString(), depth + 1, out);
}

}  // namespace

WebPageExtract extractNumbered(std::string_view html, std::string_view address) {
  // The counter belongs to this call, so ids restart at "b1" for every extraction and follow the
  // order in which the extractor asks for them.
  int next = 0;
  const std::optional<PageAddress> parsed = PageAddress::parse(address);
  return extractWebPage(html, *parsed, [&next] { return "b" + std::to_string(++next); });
}

std::string outline(const WebPageExtract& extract) {
  std::string out;
  for (const std::string& id : extract.rootBlockIds)
    outlineBlock(extract, id, 0, out);
  return out;
}

std::string elementStructure(const html::HtmlDocument& document) {
  std::string out;
  struct Entry {
    const html::HtmlNode* node;
    int depth;
  };
  // Children are pushed in reverse so that popping gives document order: with children a and b, b
  // goes on first, and a is printed with its whole subtree before b.
  std::vector<Entry> stack;
  const std::vector<html::HtmlNode*> top = document.root()->elementChildren();
  for (auto it = top.rbegin(); it != top.rend(); ++it)
    stack.push_back({*it, 0});
  while (!stack.empty()) {
    const Entry entry = stack.back();
    stack.pop_back();
    out.append(static_cast<std::size_t>(entry.depth) * 2, ' ');
    out += entry.node->localName() + "\n";
    const std::vector<html::HtmlNode*> children = entry.node->elementChildren();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      stack.push_back({*it, entry.depth + 1});
  }
  return out;
}

}  // namespace vardle::page_capture::page_test
