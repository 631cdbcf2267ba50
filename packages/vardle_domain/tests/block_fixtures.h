#pragma once

// Small builders of blocks and ids for tests of operations on block trees.

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vardle_domain/json.h"

namespace vardle::block_fixtures {

// A lower-case UUID text numbered `n`, so that results stay valid vault data.
inline std::string uid(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// Ids uid(900), uid(901), ... in the order drawn.
inline std::function<std::string()> countingIds() {
  auto next = std::make_shared<int>(900);
  return [next] { return uid((*next)++); };
}

inline Json idList(const std::vector<std::string>& items) {
  JsonArray array;
  for (const auto& item : items)
    array.emplace_back(item);
  return Json(std::move(array));
}

inline std::vector<std::string> strings(const Json& array) {
  std::vector<std::string> out;
  for (const Json& item : array.asArray())
    out.push_back(item.asString());
  return out;
}

inline Json textRun(const std::string& text) {
  return Json::object({{"kind", "text"}, {"text", text}, {"marks", Json::object()}});
}

// A reference run with a bold mark and the fallback label "Fallback"; a
// string `label` makes it a custom label.
inline Json referenceRun(const std::string& id, const std::string& target, Json label = nullptr) {
  return Json::object({{"kind", "reference"},
                       {"id", id},
                       {"targetId", target},
                       {"targetKind", "block"},
                       {"vaultId", nullptr},
                       {"labelMode", label.isNull() ? "automatic" : "custom"},
                       {"label", std::move(label)},
                       {"fallbackLabel", "Fallback"},
                       {"marks", Json::object({{"bold", true}})}});
}

// A block; without runs it holds one text run.
inline Json block(const std::string& id, const std::string& type = "paragraph",
                  std::vector<std::string> children = {}, Json runs = Json(), Json attrs = Json::object()) {
  return Json::object({{"id", id},
                       {"type", type},
                       {"attrs", std::move(attrs)},
                       {"runs", runs.isNull() ? Json::array({textRun("text of " + id)}) : std::move(runs)},
                       {"children", idList(children)},
                       {"extensions", Json::object()}});
}

inline Json blockMap(const std::vector<Json>& blocks) {
  JsonObject map;
  for (const Json& b : blocks)
    map.set(b["id"].asString(), b);
  return Json(std::move(map));
}

}  // namespace vardle::block_fixtures
