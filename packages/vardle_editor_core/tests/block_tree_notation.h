#pragma once

// A one-line notation for block trees with a selection, for tables of
// editing cases.
//
// Blocks are separated by ";" in reading order. Each starts with one ">" per
// nesting level, then a type token, an optional "#id", and after a space the
// block's runs in the run notation of editor_fixtures.h. Inside the runs "^"
// marks a caret, "[" the anchor and "]" the extent of a range; on a block
// without text they stand for offset 0 of the block.
//
//   "p ab^c ; >li *bold ; img ; table ; >row ; >>cell ; >>>p x"
//
// Type tokens: p, h1, h2, h3, li, ol, task, done (a finished task), quote,
// callout, todo (a "todo" callout), code, div, img, embed, table, row, cell
// and x (a block of a type the editor does not know, so protected). Blocks
// without "#id" are named b1, b2, ... in order. `write` prints the same
// notation without ids.

#include <string>
#include <string_view>
#include <vector>

#include "editor_fixtures.h"
#include "vardle_domain/utf16.h"
#include "vardle_editor_core/document.h"
#include "vardle_editor_core/engine.h"
#include "vardle_editor_core/position.h"

namespace vardle::editor::testing {

struct TypeToken {
  const char* token;
  const char* type;
};

inline const std::vector<TypeToken>& typeTokens() {
  static const std::vector<TypeToken> tokens = {
      {"p", "paragraph"},     {"h1", "heading"},     {"h2", "heading"},
      {"h3", "heading"},      {"li", "bullet_item"}, {"ol", "numbered_item"},
      {"task", "task"},       {"done", "task"},      {"quote", "quote"},
      {"callout", "callout"}, {"todo", "callout"},   {"code", "code"},
      {"div", "divider"},     {"img", "image"},      {"embed", "reference_embed"},
      {"table", "table"},     {"row", "table_row"},  {"cell", "table_cell"},
      {"x", "mystery"},
  };
  return tokens;
}

inline std::string trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  return std::string(text);
}

inline JsonObject attrsFor(std::string_view token) {
  JsonObject attrs;
  if (token.size() == 2 && token[0] == 'h') attrs.set("level", Json(static_cast<long long>(token[1] - '0')));
  if (token == "task" || token == "done") {
    JsonObject task = newTaskFields();
    if (token == "done") {
      task.set("status", Json("done"));
      task.set("completedAt", Json("2026-01-01T00:00:00.000Z"));
    }
    attrs.set("task", Json(std::move(task)));
  }
  if (token == "todo") attrs.set("variant", Json("todo"));
  if (token == "img") {
    attrs.set("asset", parseJson("{'hash':'" + std::string(64, 'a') + "','length':1,'name':'a.png'}"));
    attrs.set("alt", Json(""));
  }
  if (token == "embed") {
    attrs.set("targetId", Json("t"));
    attrs.set("targetKind", Json("document"));
    attrs.set("fallbackLabel", Json("T"));
  }
  return attrs;
}

struct ParsedTree {
  Json data;
  std::optional<DocSelection> selection;
};

// The runs notation without markers, and the markers' offsets.
struct Marked {
  std::string runs;
  std::optional<std::int64_t> caret, anchor, extent;
};

inline Marked stripMarkers(std::string_view notation) {
  Marked marked;
  std::int64_t offset = 0;
  std::string visible;  // the current piece's shown text
  bool inPrefix = true;
  const auto flush = [&] {
    offset += static_cast<std::int64_t>(utf16::length(visible));
    visible.clear();
  };
  for (char c : notation) {
    if (c == '^' || c == '[' || c == ']') {
      const std::int64_t at = offset + static_cast<std::int64_t>(utf16::length(visible));
      (c == '^' ? marked.caret : c == '[' ? marked.anchor : marked.extent) = at;
      continue;
    }
    marked.runs += c;
    if (c == '|') {
      flush();
      inPrefix = true;
    } else if (inPrefix && (c == '*' || c == '/' || c == '@')) {
    } else if (!(c == '~' && inPrefix)) {
      inPrefix = false;
      visible += c;
    }
  }
  flush();
  return marked;
}

inline ParsedTree parseTree(std::string_view notation) {
  JsonObject blocks;
  JsonArray roots;
  std::vector<std::string> stack;  // the open block id at each depth
  ParsedTree parsed;
  std::optional<DocPosition> caret, anchor, extent;
  int counter = 0;
  std::size_t start = 0;
  while (start <= notation.size()) {
    std::size_t end = notation.find(';', start);
    if (end == std::string_view::npos) end = notation.size();
    std::string line = trim(notation.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    std::size_t depth = 0;
    while (depth < line.size() && line[depth] == '>')
      ++depth;
    line = line.substr(depth);
    const std::size_t space = line.find(' ');
    std::string head = line.substr(0, space);
    const std::string content = space == std::string::npos ? "" : line.substr(space + 1);
    std::string id = "b" + std::to_string(++counter);
    if (const std::size_t hash = head.find('#'); hash != std::string::npos) {
      id = head.substr(hash + 1);
      head = head.substr(0, hash);
    }
    const char* type = nullptr;
    for (const TypeToken& token : typeTokens())
      if (head == token.token) type = token.type;
    if (type == nullptr) throw std::invalid_argument("unknown type token " + head);
    const Marked marked = stripMarkers(content);
    if (marked.caret) caret = DocPosition{id, *marked.caret};
    if (marked.anchor) anchor = DocPosition{id, *marked.anchor};
    if (marked.extent) extent = DocPosition{id, *marked.extent};
    JsonArray runJson;
    for (const RunPtr& run : runs(marked.runs))
      runJson.push_back(run->toJson());
    blocks.set(id, Json::object({{"id", Json(id)},
                                 {"type", Json(type)},
                                 {"attrs", Json(attrsFor(head))},
                                 {"runs", Json(std::move(runJson))},
                                 {"children", Json::array()}}));
    stack.resize(depth);
    if (depth == 0) {
      roots.push_back(Json(id));
    } else {
      JsonObject parent = blocks.get(stack[depth - 1]).asObject();
      JsonArray children = parent.get("children").asArray();
      children.push_back(Json(id));
      parent.set("children", Json(std::move(children)));
      blocks.set(stack[depth - 1], Json(std::move(parent)));
    }
    stack.push_back(id);
  }
  parsed.data =
      Json::object({{"rootBlockIds", Json(std::move(roots))}, {"blocksById", Json(std::move(blocks))}});
  if (caret) parsed.selection = DocSelection::collapsed(*caret);
  if (anchor && extent) parsed.selection = DocSelection{*anchor, *extent};
  return parsed;
}

inline std::string tokenOf(const Block& block) {
  if (block.type() == "heading") return "h" + std::to_string(block.attrs().get("level").asInt());
  if (block.type() == "task") return block.attrs().get("task")["status"] == Json("done") ? "done" : "task";
  if (block.type() == "callout" && block.attrs().get("variant") == Json("todo")) return "todo";
  for (const TypeToken& token : typeTokens())
    if (block.type() == token.type) return token.token;
  return "x";
}

// The runs notation with the selection's markers at their offsets.
inline std::string markedRuns(const Block& block, const std::optional<DocSelection>& selection) {
  std::vector<std::pair<std::int64_t, char>> markers;
  if (selection && selection->isCollapsed() && selection->extent.blockId == block.id())
    markers.emplace_back(selection->extent.offset, '^');
  if (selection && !selection->isCollapsed()) {
    if (selection->anchor.blockId == block.id()) markers.emplace_back(selection->anchor.offset, '[');
    if (selection->extent.blockId == block.id()) markers.emplace_back(selection->extent.offset, ']');
  }
  std::sort(markers.begin(), markers.end());
  std::vector<std::string> pieces;
  std::int64_t offset = 0;
  std::size_t next = 0;
  const auto emitUpTo = [&](std::string& piece, std::int64_t limit) {
    while (next < markers.size() && markers[next].first <= limit)
      piece += markers[next++].second;
  };
  for (const RunPtr& run : block.runs()) {
    std::string piece;
    emitUpTo(piece, offset);
    const std::u16string& text = run->text();
    if (run->kind() == RunKind::reference) {
      piece += '@' + utf16::toUtf8(text);
    } else {
      if (run->marks().contains("bold")) piece += '*';
      if (run->marks().contains("italic")) piece += '/';
      for (std::size_t i = 0; i < text.size(); ++i) {
        emitUpTo(piece, offset + static_cast<std::int64_t>(i));
        piece += utf16::toUtf8(std::u16string_view(text).substr(i, 1));
      }
      if (text.empty()) piece += '~';
    }
    offset += static_cast<std::int64_t>(text.size());
    pieces.push_back(std::move(piece));
  }
  if (pieces.empty()) pieces.emplace_back();
  emitUpTo(pieces.back(), offset);
  std::string out;
  for (const std::string& piece : pieces)
    out += (out.empty() && &piece == &pieces.front() ? "" : "|") + piece;
  return out;
}

inline std::string writeTree(const EditorDocument& document, const std::optional<DocSelection>& selection) {
  std::string out;
  for (const std::string& id : document.order()) {
    const Block& block = document.block(id);
    if (!out.empty()) out += " ; ";
    out += std::string(document.depthOf(id), '>') + tokenOf(block);
    const std::string runs = markedRuns(block, selection);
    if (!runs.empty()) out += ' ' + runs;
  }
  return out;
}

// An engine over a parsed tree whose new ids are n1, n2, ... and whose clock
// stands still unless the test moves it.
class TreeEngine {
 public:
  explicit TreeEngine(std::string_view notation)
      : parsed_(parseTree(notation)),
        engine_(EditorDocument::fromStateData(parsed_.data),
                EngineSources{[this] { return "n" + std::to_string(++ids_); }, clock}) {
    engine_.select(parsed_.selection);
  }

  EditorEngine& engine() { return engine_; }
  const EditorDocument& document() const { return engine_.document(); }
  std::string write() const { return writeTree(engine_.document(), engine_.selection()); }

  const std::shared_ptr<worker::ManualClock> clock =
      std::make_shared<worker::ManualClock>(worker::Instant(std::chrono::seconds(1767225600)));  // 2026-01-01

 private:
  ParsedTree parsed_;
  int ids_ = 0;
  EditorEngine engine_;
};

}  // namespace vardle::editor::testing
