#pragma once

// Projects and topics for the road tests' vaults.

#include <string>

#include "vardle_domain/json.h"
#include "vardle_testkit/domain_builders.h"

namespace qavro::host {

// A project or topic named `name`, at the top level, not archived.
inline vardle::Json roadPlace(const std::string& id, const std::string& kind, const std::string& name) {
  vardle::Json data = vardle::Json::object({{"name", name},
                                            {"description", ""},
                                            {"iconId", kind == "project" ? "folder" : "topic"},
                                            {"colorToken", nullptr},
                                            {"descriptionDocumentId", nullptr},
                                            {"archived", false}});
  if (kind == "topic") data = vardle::testkit::withMember(data, "parentTopicId", vardle::Json());
  return vardle::testkit::aggregateEnvelope(id, kind, data);
}

}  // namespace qavro::host
