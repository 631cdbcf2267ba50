/*
 * Flattens a document, or one block with its descendants, into a short list of display lines for
 * an embed. The walk is depth first and uses a stack of sibling lists instead of recursion. Each
 * block becomes at most one line, and each table row becomes one line. Once the limit is reached,
 * the walk goes on only to count what would still have shown, and a closing note gives that
 * number. The JSON is read leniently: a missing or mistyped member counts as null, empty or no
 * children.
 */
#include "document_formats/embed_content.h"

#include <unordered_set>

#include "desktop_i18n/l10n.h"
#include "vardle_domain/text_trim.h"

namespace qavro::embed_content {

namespace {

using vardle::Json;
using vardle::editor::EmbedLine;
using vardle::editor::EmbedLineKind;

// Never fails: anything missing gives a shared null value, so calls can be nested, as for attrs,
// task, status. The result can point into the map, so the map must outlive it.
const Json& memberOf(const Json& map, const char* key) {
  static const Json none;
  const Json* value = map.isObject() ? map.find(key) : nullptr;
  return value != nullptr ? *value : none;
}

std::string textOf(const Json& value) { return value.isString() ? value.asString() : std::string(); }

// The runs' texts joined, untrimmed; a reference gives its label.
std::string joinedRuns(const Json& record) {
  std::string text;
  const Json& runs = memberOf(record, "runs");
  if (!runs.isArray()) return text;
  for (const Json& run : runs.asArray()) {
    if (!run.isObject()) continue;
    // Runs are not trimmed one by one, since the space between two words may stand at the end of a
    // run.
    text += textOf(memberOf(run, memberOf(run, "kind") == Json("reference") ? "fallbackLabel" : "text"));
  }
  return text;
}

std::string runText(const Json& record) { return std::string(vardle::text::trimmed(joinedRuns(record))); }

bool hasVisibleText(const Json& record) { return !runText(record).empty(); }

// Ids that are not strings or lead to no object are passed over. The pointers refer into blocks
// and hold only as long as it does.
std::vector<const Json*> childRecords(const Json& record, const Json& blocks) {
  std::vector<const Json*> found;
  const Json& children = memberOf(record, "children");
  if (!children.isArray()) return found;
  for (const Json& id : children.asArray()) {
    const Json* child = id.isString() && blocks.isObject() ? blocks.find(id.asString()) : nullptr;
    if (child != nullptr && child->isObject()) found.push_back(child);
  }
  return found;
}

// Cells are joined by " | " and the blocks within a cell by a space. An empty cell keeps its
// place: A, nothing, C gives "A |  | C".
std::string rowText(const Json& row, const Json& blocks) {
  std::string text;
  bool firstCell = true;
  for (const Json* cell : childRecords(row, blocks)) {
    std::string cellText;
    bool firstPart = true;
    for (const Json* part : childRecords(*cell, blocks)) {
      if (!firstPart) cellText += " ";
      cellText += joinedRuns(*part);
      firstPart = false;
    }
    if (!firstCell) text += " | ";
    text += vardle::text::trimmed(cellText);
    firstCell = false;
  }
  return text;
}

// The cast cuts the fraction off, so 2.7 becomes 2.
std::int64_t integerOr(const Json& value, std::int64_t fallback) {
  return value.isNumber() ? static_cast<std::int64_t>(value.asNumber()) : fallback;
}

// Types for which lineOf gives a line even without text. Both must change together, or the
// overflow count no longer matches the lines that would have been shown.
bool isCountedKind(const std::string& type) {
  static const std::unordered_set<std::string> kinds{
      "heading", "bullet_item", "numbered_item", "task",       "quote",    "callout",
      "code",    "divider",     "image",         "attachment", "web_card", "reference_embed"};
  return kinds.contains(type);
}

// The line of a block that is not a table; none for an empty plain block.
std::optional<EmbedLine> lineOf(const Json& record, const std::string& type, std::int64_t depth,
                                std::int64_t ordinal) {
  const Json& attrs = memberOf(record, "attrs");
  EmbedLine line;
  line.depth = depth;
  if (type == "heading") {
    // The kinds set here and below carry their text from the runs; only the note group builds its
    // own and returns early.
    line.kind = EmbedLineKind::heading;
    line.level = integerOr(memberOf(attrs, "level"), 1);
  } else if (type == "bullet_item") {
    line.kind = EmbedLineKind::bullet;
  } else if (type == "numbered_item") {
    line.kind = EmbedLineKind::numbered;
    line.number = ordinal;
  } else if (type == "task") {
    line.kind = EmbedLineKind::task;
    line.checked = memberOf(memberOf(attrs, "task"), "status") == Json("done");
  } else if (type == "quote" || type == "callout") {
    line.kind = EmbedLineKind::quote;
  } else if (type == "code") {
    line.kind = EmbedLineKind::code;
  } else if (type == "divider" || type == "image" || type == "attachment" || type == "web_card" ||
             type == "reference_embed") {
    line.kind = EmbedLineKind::note;
    if (type == "divider") line.text = "—";
    if (type == "image")
      line.text = l10n::tr("Bild: {0}", {textOf(memberOf(memberOf(attrs, "asset"), "name"))});
    if (type == "attachment")
      line.text = l10n::tr("Anhang: {0}", {textOf(memberOf(memberOf(attrs, "asset"), "name"))});
    if (type == "web_card") line.text = "↗ " + textOf(memberOf(attrs, "title"));
    if (type == "reference_embed") line.text = "↗ " + textOf(memberOf(attrs, "fallbackLabel"));
    return line;
  }
  line.text = runText(record);
  // A plain block leaves the kind at its default, so only such blocks vanish when empty; an empty
  // heading or bullet still gives a line.
  if (line.kind == EmbedLineKind::text && line.text.empty()) return std::nullopt;
  return line;
}

// One list of sibling ids being walked.
struct SiblingWalk {
  // Not owned: it points into the document or at a local list of embedContent.
  const vardle::JsonArray* ids;
  std::size_t next = 0;
  std::int64_t depth = 0;
  // Number of the latest numbered item in this list, 0 after any other block.
  std::int64_t ordinal = 0;
};

}  // namespace

// A given root block is itself part of the result. The closing note comes on top of maxLines, so a
// limit of 5 can give 6 lines; a limit of 0 gives the note alone if there is anything to count.
std::vector<EmbedLine> embedContent(const Json& data, std::int64_t maxLines,
                                    const std::optional<std::string>& rootBlockId) {
  const Json& blocks = memberOf(data, "blocksById");
  // The stack keeps a pointer to this list, so it must live until the walk ends.
  const vardle::JsonArray single{rootBlockId ? Json(*rootBlockId) : Json()};
  static const vardle::JsonArray empty;
  const Json& roots = memberOf(data, "rootBlockIds");
  const vardle::JsonArray* start = rootBlockId ? &single : roots.isArray() ? &roots.asArray() : &empty;

  std::vector<EmbedLine> lines;
  std::int64_t overflow = 0;
  const auto fits = [&] { return static_cast<std::int64_t>(lines.size()) < maxLines; };
  // Each id is handled once, which also ends the walk when children form a cycle.
  std::unordered_set<std::string> visited;
  std::vector<SiblingWalk> stack{{start, 0, 0, 0}};
  while (!stack.empty()) {
    // This reference is invalid after the push at the loop's end, which can move the vector's
    // elements; the depth is therefore copied beforehand.
    SiblingWalk& walk = stack.back();
    if (walk.next >= walk.ids->size()) {
      stack.pop_back();
      continue;
    }
    // The index advances before any check, so every continue moves on to the next sibling.
    const Json& id = (*walk.ids)[walk.next++];
    if (!id.isString() || !visited.insert(id.asString()).second) continue;
    const Json* record = blocks.isObject() ? blocks.find(id.asString()) : nullptr;
    if (record == nullptr || !record->isObject()) continue;
    const std::string type = textOf(memberOf(*record, "type"));
    // Each list has its own count, so children do not disturb it: numbered, numbered, text,
    // numbered gives 1, 2, 0, 1.
    walk.ordinal = type == "numbered_item" ? walk.ordinal + 1 : 0;
    const std::int64_t depth = walk.depth;
    if (type == "table") {
      // Rows are read straight from the records, and the continue below keeps the table's children
      // off the stack.
      for (const Json* row : childRecords(*record, blocks)) {
        if (fits())
          lines.push_back(EmbedLine{rowText(*row, blocks), EmbedLineKind::text, depth, 1, 1, false});
        else
          ++overflow;
      }
      continue;
    }
    if (fits()) {
      if (std::optional<EmbedLine> line = lineOf(*record, type, depth, walk.ordinal))
        lines.push_back(std::move(*line));
    } else if (isCountedKind(type) || hasVisibleText(*record)) {
      // Empty plain blocks are not counted, as they would have given no line either.
      ++overflow;
    }
    // Children are visited even when their parent gave no line or the limit is reached, so that
    // the count covers them.
    const Json& children = memberOf(*record, "children");
    if (children.isArray() && !children.asArray().empty())
      stack.push_back({&children.asArray(), 0, depth + 1, 0});
  }
  if (overflow > 0)
    lines.push_back(EmbedLine{l10n::tr("… {0} weitere Absätze in der Quelle", {std::to_string(overflow)}),
                              EmbedLineKind::note, 0, 1, 1, false});
  return lines;
}

}  // namespace qavro::embed_content
