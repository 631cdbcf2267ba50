#pragma once

// Editor documents for the benchmarks, built block by block.

#include <string>

#include "vardle_domain/json.h"
#include "vardle_domain/utf16.h"
#include "vardle_editor_core/document.h"

namespace {

// A document from blocks given as (id, type, parent, attrs, text).
struct Doc {
  using Json = vardle::Json;
  using JsonArray = vardle::JsonArray;
  using JsonObject = vardle::JsonObject;
  JsonObject blocks;
  JsonArray roots;
  void add(const std::string& id, const std::string& type, const std::string& parent, JsonObject attrs,
           const std::u16string& text) {
    JsonArray runs;
    if (!text.empty())
      runs.push_back(
          Json::object({{"kind", Json("text")}, {"text", Json(std::string(text.begin(), text.end()))}}));
    blocks.set(id, Json::object({{"id", Json(id)},
                                 {"type", Json(type)},
                                 {"attrs", Json(std::move(attrs))},
                                 {"runs", Json(std::move(runs))},
                                 {"children", Json::array()}}));
    if (parent.empty()) {
      roots.push_back(Json(id));
      return;
    }
    JsonObject parentBlock = blocks.get(parent).asObject();
    JsonArray children = parentBlock.get("children").asArray();
    children.push_back(Json(id));
    parentBlock.set("children", Json(std::move(children)));
    blocks.set(parent, Json(std::move(parentBlock)));
  }
  vardle::editor::EditorDocument document() {
    return vardle::editor::EditorDocument::fromStateData(
        Json::object({{"rootBlockIds", Json(JsonArray(roots))}, {"blocksById", Json(JsonObject(blocks))}}));
  }
};

// `blocks` top-level blocks "b0", "b1", ... cycling through the text kinds
// (paragraph, heading of levels 1 to 3, bullet and numbered items, quote,
// callout, code), each with a short line of text.
inline Doc everyTextKind(int blocks) {
  static const char* const kTypes[] = {"paragraph", "heading", "bullet_item", "numbered_item",
                                       "quote",     "callout", "code",        "paragraph"};
  Doc doc;
  for (int i = 0; i < blocks; ++i) {
    const std::string type = kTypes[i % 8];
    vardle::JsonObject attrs;
    if (type == "heading") attrs.set("level", vardle::Json(1 + i % 3));
    doc.add("b" + std::to_string(i), type, "", std::move(attrs),
            u"Block " + vardle::utf16::fromUtf8(std::to_string(i)) + u" with a few words of text");
  }
  return doc;
}

}  // namespace
