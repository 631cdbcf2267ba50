/*
 * Builds the trigger view of a term from its raw JSON state, checking the type of each level
 * before reading into it. Missing or malformed parts become empty values, so a live term yields a
 * result however sparse it is.
 */
#include "term_trigger_source.h"

namespace qavro::vault_worker {

namespace {

// The extension of a term's state that the trigger carries along.
constexpr char kExpansionExtension[] = "qavro.expansion";

// Returns a reference, so the fallback is static and outlives the call.
const Json& listOrEmpty(const Json& value) {
  static const Json empty = Json::array();
  return value.isArray() ? value : empty;
}

const std::string& stringOrEmpty(const Json& value) {
  static const std::string empty;
  return value.isString() ? value.asString() : empty;
}

}  // namespace

std::optional<TermSource> termTriggerSourceOf(const Json& state) {
  // The object check comes first because the lookups after it need a map.
  if (!state.isObject() || state["kind"] != Json("term") || !state["deletedAt"].isNull()) return std::nullopt;
  const Json& data = state["data"];
  const Json& scope = data.isObject() ? data["scope"] : Json::null();
  const Json& projectIds = scope.isObject() ? scope["projectIds"] : Json::null();
  const Json& topicIds = scope.isObject() ? scope["topicIds"] : Json::null();
  const Json& extensions = state["extensions"];
  const Json& expansion = extensions.isObject() ? extensions[kExpansionExtension] : Json::null();
  // Other extensions are left out, so a change to them doesn't alter the result.
  Json kept = expansion.isObject() ? Json::object({{kExpansionExtension, expansion}}) : Json::object();
  return TermSource{
      listOrEmpty(data.isObject() ? data["aliases"] : Json::null()),
      stringOrEmpty(data.isObject() ? data["name"] : Json::null()),
      Json::object({{"projectIds", listOrEmpty(projectIds)}, {"topicIds", listOrEmpty(topicIds)}}),
      Json::object({{"extensions", std::move(kept)}}),
      stringOrEmpty(state["id"]),
  };
}

}  // namespace qavro::vault_worker
