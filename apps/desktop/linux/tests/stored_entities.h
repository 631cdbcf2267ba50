#pragma once

// Projects and terms as a vault stores them, for the road tests that start
// from one.

#include <string>

#include "vardle_domain/json.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/generators.h"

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

// A stored term `name` with one abbreviation "AG" (id `aliasId`) that
// `trigger` expands while typing.
inline vardle::Json abbreviatedTerm(const std::string& id, const std::string& name,
                                    const std::string& trigger, const std::string& aliasId) {
  namespace tk = vardle::testkit;
  vardle::Json term = tk::aggregate("term", 11);
  term.mutableObject().set("id", vardle::Json(id));
  term = tk::withDataMember(std::move(term), "name", vardle::Json(name));
  term = tk::withDataMember(
      std::move(term), "scope",
      vardle::Json::object({{"projectIds", vardle::Json::array({})}, {"topicIds", vardle::Json::array({})}}));
  const vardle::Json alias = vardle::Json::object(
      {{"id", aliasId},
       {"text", "AG"},
       {"matchPolicy", "exact"},
       {"scope", vardle::Json()},
       {"expansion",
        vardle::Json::object({{"trigger", trigger}, {"enabled", true}, {"insertAsReference", false}})}});
  return tk::withDataMember(std::move(term), "aliases", vardle::Json::array({alias}));
}

// The stored term "Content Management" whose alias "CM" (id `aliasId`) is
// recognised in text.
inline vardle::Json contentManagementTerm(const std::string& id, const std::string& aliasId) {
  using vardle::Json;
  const Json alias = Json::object({{"id", aliasId},
                                   {"text", "CM"},
                                   {"matchPolicy", "exact"},
                                   {"scope", nullptr},
                                   {"expansion", nullptr}});
  return vardle::testkit::aggregateEnvelope(
      id, "term",
      Json::object({{"name", "Content Management"},
                    {"description", "Inhalte pflegen"},
                    {"aliases", Json::array({alias})},
                    {"scope", Json::object({{"projectIds", Json::array({})}, {"topicIds", Json::array({})}})},
                    {"definitionDocumentId", nullptr}}));
}

// The ignore marks stored in block `blockId` of the one head of `state`'s
// document; null without any.
inline vardle::Json ignoredMentionMarks(const vardle::Json& state, const std::string& blockId) {
  const vardle::Json& block = state["data"]["blocksById"][blockId];
  const vardle::Json* extensions = block.find("extensions");
  const vardle::Json* marks =
      extensions && extensions->isObject() ? extensions->find("vardleIgnoredTermMentions") : nullptr;
  return marks ? *marks : vardle::Json();
}

}  // namespace qavro::host
