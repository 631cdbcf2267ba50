/*
 * Builds note documents as JSON from short block descriptions. A test lists BlockSpec values, by
 * hand or through said(), and noteOf turns them into a table by id plus a list of root ids.
 * Nothing checks that ids match, so tests can build orphans, repeats and cycles.
 */
#pragma once

// Small documents for the writers' tests, built from blocks by id.

#include <string>
#include <utility>
#include <vector>

#include "vardle_domain/json.h"

namespace qavro::document_formats::fixtures {

using vardle::Json;
using vardle::JsonArray;
using vardle::JsonObject;

inline Json textRunOf(const std::string& text, Json marks = Json::object()) {
  return Json::object({{"kind", "text"}, {"text", Json(text)}, {"marks", std::move(marks)}});
}

// Tests fill this by position, so reordering the fields would change or break their initialisers.
struct BlockSpec {
  std::string id;
  std::string type;
  std::vector<Json> runs;
  std::vector<std::string> children;
  Json attrs = Json::object();
};

inline Json blockOf(const BlockSpec& spec) {
  JsonArray children;
  // Children are stored as ids, not as nested blocks, which is what makes cycles possible.
  for (const auto& child : spec.children)
    children.emplace_back(child);
  JsonObject block;
  block.set("id", Json(spec.id));
  // An empty type leaves the member out; the other members are always written, even when empty.
  if (!spec.type.empty()) block.set("type", Json(spec.type));
  block.set("runs", Json(JsonArray(spec.runs.begin(), spec.runs.end())));
  block.set("children", Json(std::move(children)));
  block.set("attrs", spec.attrs);
  return Json(std::move(block));
}

// A document's data: title, the blocks by id, and the root ids.
inline Json noteOf(const std::string& title, const std::vector<std::string>& roots,
                   const std::vector<BlockSpec>& blocks) {
  JsonObject byId;
  for (const auto& spec : blocks)
    byId.set(spec.id, blockOf(spec));
  // Order and repeats are kept as given.
  JsonArray rootIds;
  for (const auto& root : roots)
    rootIds.emplace_back(root);
  return Json::object({{"title", Json(title)},
                       {"blocksById", Json(std::move(byId))},
                       {"rootBlockIds", Json(std::move(rootIds))}});
}

// A paragraph-like block of one plain run.
inline BlockSpec said(const std::string& id, const std::string& type, const std::string& text,
                      std::vector<std::string> children = {}, Json attrs = Json::object()) {
  return BlockSpec{id, type, {textRunOf(text)}, std::move(children), std::move(attrs)};
}

}  // namespace qavro::document_formats::fixtures
