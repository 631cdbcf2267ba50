/*
 * Flattens the live terms of a vault graph into alias definitions and builds the matcher that
 * works on them. A matcher comes either straight from a graph, without touching the cache, or from
 * definitions stored as JSON text, in which case the last one built is kept per thread under the
 * caller's key. Malformed term data throws a TypeError and is not skipped.
 */
#include "vardle_index/vault_aliases.h"

#include <optional>
#include <utility>

#include "vardle_domain/digest.h"
#include "vardle_domain/errors.h"

namespace vardle::search_index {
namespace {

// A missing list means no ids, while a value of another type or an id that is not a text throws.
std::vector<std::string> scopeIdList(const Json& scope, std::string_view key) {
  std::vector<std::string> ids;
  const Json& list = scope[key];
  if (list.isNull()) return ids;
  if (!list.isArray()) throw TypeError("A term's scope list is not a list");
  for (const Json& id : list.asArray()) {
    if (!id.isString()) throw TypeError("A term's scope holds an id that is not a text");
    ids.push_back(id.asString());
  }
  return ids;
}

// Returns a reference into the given value, which must outlive its use; `what` is the message of
// the error.
const std::string& termText(const Json& value, const char* what) {
  if (!value.isString()) throw TypeError(what);
  return value.asString();
}

void appendTermDefinitions(const std::string& termId, const Json& data,
                           std::vector<alias_mentions::AliasDefinition>& out) {
  if (!data.isObject()) throw TypeError("A term's data is not a map");
  const Json& scope = data["scope"];
  if (!scope.isObject()) throw TypeError("A term's scope is not a map");
  const std::vector<std::string> projects = scopeIdList(scope, "projectIds");
  const std::vector<std::string> topics = scopeIdList(scope, "topicIds");
  // The term's name becomes a definition of its own whose id is the term id, so a term with two
  // aliases yields three definitions.
  out.emplace_back(
      alias_mentions::AliasDefinition::Fields{.termId = termId,
                                              .id = termId,
                                              .text = termText(data["name"], "A term's name is not a text"),
                                              .exact = false,
                                              .termProjectIds = projects,
                                              .termTopicIds = topics,
                                              .aliasProjectIds = {},
                                              .aliasTopicIds = {}});
  const Json& aliases = data["aliases"];
  if (aliases.isNull()) return;
  if (!aliases.isArray()) throw TypeError("A term's aliases are not a list");
  for (const Json& alias : aliases.asArray()) {
    if (!alias.isObject()) throw TypeError("A term's alias is not a map");
    const Json& aliasScope = alias["scope"];
    const bool scoped = aliasScope.isObject();
    if (!scoped && !aliasScope.isNull()) throw TypeError("An alias's scope is not a map");
    // Each alias carries a copy of the term's scope beside its own, so a definition can be read
    // without its term. Any match policy other than "exact", a missing one included, gives false
    // and no error.
    out.emplace_back(alias_mentions::AliasDefinition::Fields{
        .termId = termId,
        .id = termText(alias["id"], "An alias id is not a text"),
        .text = termText(alias["text"], "An alias text is not a text"),
        .exact = alias["matchPolicy"] == Json("exact"),
        .termProjectIds = projects,
        .termTopicIds = topics,
        .aliasProjectIds = scoped ? scopeIdList(aliasScope, "projectIds") : std::vector<std::string>{},
        .aliasTopicIds = scoped ? scopeIdList(aliasScope, "topicIds") : std::vector<std::string>{}});
  }
}

// The one slot of this thread.
struct MatcherSlot {
  // Key and matcher are replaced together, and the matcher stays null until the first one is
  // stored.
  std::string key;
  std::shared_ptr<const alias_mentions::AliasMatcher> matcher;
};

// Each thread has its own slot, so no lock is needed, but a matcher cached on one thread is not
// found from another.
MatcherSlot& threadMatcherSlot() {
  thread_local MatcherSlot slot;
  return slot;
}

}  // namespace

std::vector<alias_mentions::AliasDefinition> aliasDefinitionsOf(const VaultGraph& graph) {
  std::vector<alias_mentions::AliasDefinition> definitions;
  for (const std::string& objectId : graph.bulkOrder()) {
    const std::vector<RevisionStatePtr> heads = graph.heads(objectId);
    // An object with competing heads has no single current state, so it adds no definitions until
    // one head is left.
    if (heads.size() != 1) continue;
    RevisionState& head = *heads.front();
    // A document delta's object is a document: no need to load its state.
    if (!head.deltaBase().isNull()) continue;
    const Json state = head.state();
    if (!(state.isObject() && state["kind"] == Json("term") && state["deletedAt"].isNull())) {
      head.release();
      continue;
    }
    // An exception here leaves the whole function, so callers get either the full list or none.
    appendTermDefinitions(objectId, state["data"], definitions);
  }
  return definitions;
}

std::string definitionsDigest(std::string_view text) { return digest::sha256Hex(text); }

std::shared_ptr<const alias_mentions::AliasMatcher> buildMatcher(const VaultGraph& graph) {
  return std::make_shared<const alias_mentions::AliasMatcher>(aliasDefinitionsOf(graph));
}

// The shared pointer keeps the matcher alive for its holder even after the slot takes another one.
std::shared_ptr<const alias_mentions::AliasMatcher> cachedMatcher(std::string_view key) {
  const MatcherSlot& slot = threadMatcherSlot();
  if (slot.matcher && slot.key == key) return slot.matcher;
  return nullptr;
}

// The key must change whenever the text does: on a hit the text is not read at all.
std::shared_ptr<const alias_mentions::AliasMatcher> matcherFor(std::string_view jsonText,
                                                               std::string_view key) {
  if (auto cached = cachedMatcher(key)) return cached;
  // Built before the slot is touched, so text that fails to decode leaves the earlier entry in
  // place.
  auto matcher =
      std::make_shared<const alias_mentions::AliasMatcher>(alias_mentions::decodeAliasDefinitions(jsonText));
  MatcherSlot& slot = threadMatcherSlot();
  slot.key = std::string(key);
  slot.matcher = matcher;
  return matcher;
}

}  // namespace vardle::search_index
