#pragma once

// Projects as a vault stores them, for the road tests that start from one.

#include <string>

#include "vardle_domain/json.h"
#include "vardle_testkit/domain_builders.h"

namespace qavro::host {

// A stored project of that name with the data a new one has.
inline vardle::Json storedProject(const std::string& id, const std::string& name) {
  return vardle::testkit::aggregateEnvelope(id, "project",
                                            vardle::Json::object({{"name", name},
                                                                  {"description", ""},
                                                                  {"iconId", "folder"},
                                                                  {"colorToken", nullptr},
                                                                  {"descriptionDocumentId", nullptr},
                                                                  {"archived", false}}));
}

}  // namespace qavro::host
