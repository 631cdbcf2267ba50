/*
 * Turns a stored document state into plain text. A depth-first walk over the block map collects
 * the readable blocks, each becomes one line, and the conflict previews compare those lines across
 * variants. Failures are handled in two ways: the walk swallows an exception and keeps what it had
 * read, while the title and the single-block description let theirs pass to the caller. The walk
 * and the description share the same run helpers, so a reference reads alike in both.
 */
#include "conflict_preview/conflict_preview.h"

#include <algorithm>
#include <set>

#include "vardle_domain/text_trim.h"

namespace qavro::conflict_preview {
namespace {

using vardle::Json;

// The member `key` of `value` when `value` is a map; else null.
const Json& memberOf(const Json& value, std::string_view key) {
  if (!value.isObject()) return Json::null();
  const Json* found = value.find(key);
  return found ? *found : Json::null();
}

std::string textForm(const Json& value) { return value.isString() ? value.asString() : value.dump(); }

// The text form of `value`, or the empty text when it is absent.
std::string textOrEmpty(const Json& value) { return value.isNull() ? std::string() : textForm(value); }

std::string runText(const Json& run) {
  if (!run.isObject()) return {};
  // Only null falls through to the next source, so an empty label still wins over a filled
  // fallbackLabel.
  if (memberOf(run, "kind").isString() && run["kind"].asString() == "reference") {
    if (!run["label"].isNull()) return textForm(run["label"]);
    if (!run["fallbackLabel"].isNull()) return textForm(run["fallbackLabel"]);
    return "Verweis";
  }
  // A missing text reads as empty, but one of another type makes asString throw; the walk relies
  // on this to stop at damage.
  const Json& text = run["text"];
  return text.isNull() ? std::string() : text.asString();
}

std::string runsText(const Json& runs) {
  std::string text;
  if (runs.isArray())
    for (const Json& run : runs.asArray())
      text += runText(run);
  return text;
}

std::string assetName(const Json& attrs) {
  const Json& asset = memberOf(attrs, "asset");
  return asset.isObject() ? textOrEmpty(asset["name"]) : std::string();
}

class BlockWalk {
 public:
  explicit BlockWalk(const Json& blocks) : blocks_(blocks) {}

  void visit(const std::string& id, int depth) {
    // The depth test comes first, so a block met too deep is not marked visited and can still show
    // if a later path reaches it higher up. Marking before the children are visited also makes a
    // block that contains itself end there.
    if (depth > kMaxPreviewDepth || !visited_.insert(id).second) return;
    const Json& block = memberOf(blocks_, id);
    if (!block.isObject()) return;
    const Json& attrs = block["attrs"].isObject() ? block["attrs"] : Json::null();
    // Read for every kind, before anything is stored: a damaged run therefore drops this block and
    // its subtree, even for an image whose text comes from its asset.
    const std::string runs = runsText(block["runs"]);
    const std::string type = block["type"].isString() ? block["type"].asString() : std::string();
    const Json& task = memberOf(attrs, "task");
    ReadableBlock readable{id, "text", depth, runs, std::nullopt};
    // A task map outranks the type, so a heading with one shows as a task. A missing or non-text
    // status counts as not done.
    if (task.isObject()) {
      readable.kind = "task";
      readable.done = task["status"].isString() && task["status"].asString() == "done";
    } else if (type == "heading") {
      readable.kind = "heading";
    } else if (type == "bullet_item") {
      readable.kind = "bullet";
    } else if (type == "numbered_item") {
      readable.kind = "numbered";
    } else if (type == "image" || type == "attachment") {
      readable.kind = type;
      readable.text = assetName(attrs);
    } else if (type == "web_card" || type == "reference_embed") {
      readable.kind = "reference";
      readable.text = textOrEmpty(memberOf(attrs, type == "web_card" ? "title" : "fallbackLabel"));
    }
    // Trimming only decides whether the block shows; the stored text keeps its spaces. Pushing
    // before the recursion puts the parent ahead of its children.
    if (readable.kind == "task" || !vardle::text::trimmed(readable.text).empty()) result_.push_back(readable);
    const Json& children = block["children"];
    if (children.isArray())
      for (const Json& child : children.asArray())
        if (child.isString()) visit(child.asString(), depth + 1);
  }

  // Moves the result out, so it belongs after the last visit.
  std::vector<ReadableBlock> take() { return std::move(result_); }

 private:
  const Json& blocks_;
  std::set<std::string, std::less<>> visited_;
  std::vector<ReadableBlock> result_;
};

std::string lineOf(const ReadableBlock& block) {
  std::string line(static_cast<std::size_t>(block.depth) * 2, ' ');
  if (block.kind == "task") return line + (block.done.value_or(false) ? "☑" : "☐") + " " + block.text;
  if (block.kind == "heading") return line + "■ " + block.text;
  if (block.kind == "bullet") return line + "• " + block.text;
  if (block.kind == "numbered") return line + "– " + block.text;
  if (block.kind == "image") return line + "Bild: " + block.text;
  if (block.kind == "attachment") return line + "Anhang: " + block.text;
  if (block.kind == "reference") return line + "Referenz: " + block.text;
  return line + block.text;
}

}  // namespace

std::vector<ReadableBlock> readableDocumentBlocks(const Json& state) {
  const Json& data = memberOf(state, "data");
  const Json& blocks = memberOf(data, "blocksById");
  const Json& roots = memberOf(data, "rootBlockIds");
  if (!blocks.isObject() || !roots.isArray()) return {};
  BlockWalk walk(blocks);
  try {
    for (const Json& root : roots.asArray())
      if (root.isString()) walk.visit(root.asString(), 0);
  } catch (const std::exception&) {
    // What was read before the damage is the result.
  }
  return walk.take();
}

std::vector<std::string> readableDocumentLines(const Json& state) {
  const Json& data = state["data"];
  if (!data.isObject()) return {"(Dokument nicht lesbar)"};
  const Json& title = data["title"];
  const std::string shown =
      title.isNull() ? std::string() : std::string(vardle::text::trimmed(title.asString()));
  std::vector<std::string> lines{"Titel: " + (shown.empty() ? std::string("(ohne Titel)") : shown)};
  for (const ReadableBlock& block : readableDocumentBlocks(state))
    lines.push_back(lineOf(block));
  return lines;
}

std::vector<std::string> formatConflictPreviews(const std::vector<Json>& states) {
  std::vector<std::vector<std::string>> lines;
  lines.reserve(states.size());
  for (const Json& state : states)
    lines.push_back(readableDocumentLines(state));
  std::vector<std::string> previews;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string preview;
    for (const std::string& line : lines[i]) {
      bool shared = false;
      // Whole lines are compared, indent and marker included: the same text one level deeper
      // counts as different. A line repeated only within its own variant stays unshared, since j
      // == i is skipped.
      for (std::size_t j = 0; j < lines.size() && !shared; ++j)
        shared = j != i && std::find(lines[j].begin(), lines[j].end(), line) != lines[j].end();
      if (!preview.empty()) preview += "\n";
      preview += (shared ? "  " : "▶ ") + line;
    }
    previews.push_back(std::move(preview));
  }
  return previews;
}

std::string describeConflictBlock(const Json& block) {
  const Json& attrs = memberOf(block, "attrs").isObject() ? block["attrs"] : Json::null();
  std::string text = runsText(memberOf(block, "runs"));
  // Here runs win over the asset name, unlike in the walk, where an image or attachment shows only
  // its name.
  if (memberOf(attrs, "asset").isObject() && text.empty()) text = assetName(attrs);
  const Json& task = memberOf(attrs, "task");
  if (!task.isObject()) return text;
  // The status part is there even when empty; as the separator depends on what is already joined,
  // a task with only priority "high" gives "[high] ".
  std::vector<std::string> parts{textOrEmpty(task["status"])};
  if (!task["priority"].isNull() && textForm(task["priority"]) != "none")
    parts.push_back(textForm(task["priority"]));
  const Json& due = task["due"];
  std::string dueText;
  // A date wins over "at", which is read only when the date is null.
  if (due.isObject()) dueText = !due["date"].isNull() ? textForm(due["date"]) : textOrEmpty(due["at"]);
  if (!dueText.empty()) parts.push_back(dueText);
  std::string joined;
  for (const std::string& part : parts)
    joined += (joined.empty() ? "" : " · ") + part;
  return "[" + joined + "] " + text;
}

}  // namespace qavro::conflict_preview
