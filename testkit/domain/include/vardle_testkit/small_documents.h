#pragma once

// Hand-written document states for tests that need a few named blocks in a
// known tree rather than a generated document.

#include <string>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_testkit/domain_builders.h"

namespace vardle::testkit {

// A valid document aggregate of the given root ids and block maps, created
// 2026-01-01 and updated 2026-01-02, unfiled and not deleted.
inline Json smallDocument(const std::string& id, const std::vector<std::string>& roots,
                          const std::vector<Json>& blocks, const std::string& title = "Notiz") {
  return aggregateEnvelope(id, "document",
                           withMember(noteData(idArray(roots), blockMap(blocks)), "title", Json(title)));
}

}  // namespace vardle::testkit
