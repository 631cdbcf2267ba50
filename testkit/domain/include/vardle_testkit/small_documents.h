#pragma once

// Hand-written document states for tests that need a few named blocks in a
// known tree rather than a generated document.

#include <cstdio>
#include <string>
#include <vector>

#include "vardle_domain/json.h"

namespace vardle::testkit {

// A lower-case UUID numbered `n` (00000000-0000-4000-8000-<n, 12 digits>).
inline std::string numberedId(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

inline Json idArray(const std::vector<std::string>& ids) {
  JsonArray array;
  for (const std::string& id : ids)
    array.emplace_back(id);
  return Json(std::move(array));
}

// A valid document aggregate of the given root ids and block maps, created
// 2026-01-01 and updated 2026-01-02, unfiled and not deleted.
inline Json smallDocument(const std::string& id, const std::vector<std::string>& roots,
                          const std::vector<Json>& blocks, const std::string& title = "Notiz") {
  JsonObject map;
  for (const Json& block : blocks)
    map.set(block["id"].asString(), block);
  return Json::object({{"id", id},
                       {"kind", "document"},
                       {"schemaVersion", 1},
                       {"createdAt", "2026-01-01T00:00:00.000Z"},
                       {"updatedAt", "2026-01-02T00:00:00.000Z"},
                       {"deletedAt", nullptr},
                       {"data", Json::object({{"title", title},
                                              {"documentType", "note"},
                                              {"primaryProjectId", nullptr},
                                              {"projectIds", Json::array()},
                                              {"topicIds", Json::array()},
                                              {"tags", Json::array()},
                                              {"parentDocumentId", nullptr},
                                              {"meeting", nullptr},
                                              {"relations", Json::array()},
                                              {"rootBlockIds", idArray(roots)},
                                              {"blocksById", Json(std::move(map))}})},
                       {"extensions", Json::object()}});
}

}  // namespace vardle::testkit
