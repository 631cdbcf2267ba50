/*
 * Holds the alias definitions in a normal form, decides which documents they apply to, and turns
 * lists of them into JSON text and back. Construction sorts the four id lists and removes repeats,
 * and appliesTo relies on that order for its binary searches. Encoding writes each definition as
 * an array of fixed positions, and decoding checks the shape strictly before going through the
 * same constructor, so decoded definitions are in normal form too.
 */
#include <algorithm>

#include "vardle_domain/errors.h"
#include "vardle_domain/json_reader.h"
#include "vardle_domain/json_text.h"
#include "vardle_domain/utf16.h"
#include "vardle_index/alias_mentions.h"

namespace vardle::alias_mentions {
namespace {

// The positions carry the meaning, as the tuples have no keys. encodeAliasDefinitions and
// storedAliasDefinition must agree on both count and order.
constexpr std::size_t kAliasTupleSize = 8;

// Sorted by utf16::less, the order scopeSharesAnId searches with; changing one without the other
// breaks the lookup. Sorting also brings repeats together, which std::unique needs.
IdSet sortedAliasIdSet(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end(), utf16::less);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// An empty scope sets no limit. A scope with ids fails for a document that has none.
bool scopeSharesAnId(const IdSet& scope, const std::vector<std::string>& documentIds) {
  if (scope.empty()) return true;
  for (const std::string& id : documentIds)
    if (std::binary_search(scope.begin(), scope.end(), id, utf16::less)) return true;
  return false;
}

Json aliasIdSetJson(const IdSet& ids) {
  JsonArray items;
  items.reserve(ids.size());
  for (const std::string& id : ids)
    items.emplace_back(id);
  return Json(std::move(items));
}

// Returns a reference into `value`, valid as long as that Json lives.
const std::string& storedAliasText(const Json& value) {
  if (!value.isString()) throw FormatError(kMalformedAliasDefinitions);
  return value.asString();
}

std::vector<std::string> storedAliasIds(const Json& value) {
  if (!value.isArray()) throw FormatError(kMalformedAliasDefinitions);
  std::vector<std::string> ids;
  ids.reserve(value.asArray().size());
  for (const Json& id : value.asArray())
    ids.push_back(storedAliasText(id));
  return ids;
}

AliasDefinition storedAliasDefinition(const Json& tuple) {
  // The size is checked first, so the fixed indexes below stay within the array.
  if (!tuple.isArray() || tuple.asArray().size() != kAliasTupleSize)
    throw FormatError(kMalformedAliasDefinitions);
  const JsonArray& values = tuple.asArray();
  if (!values[3].isBool()) throw FormatError(kMalformedAliasDefinitions);
  return AliasDefinition({.termId = storedAliasText(values[0]),
                          .id = storedAliasText(values[1]),
                          .text = storedAliasText(values[2]),
                          .exact = values[3].asBool(),
                          .termProjectIds = storedAliasIds(values[4]),
                          .termTopicIds = storedAliasIds(values[5]),
                          .aliasProjectIds = storedAliasIds(values[6]),
                          .aliasTopicIds = storedAliasIds(values[7])});
}

}  // namespace

AliasDefinition::AliasDefinition(Fields fields)
    : termId_(std::move(fields.termId)),
      id_(std::move(fields.id)),
      text_(std::move(fields.text)),
      exact_(fields.exact),
      termProjectIds_(sortedAliasIdSet(std::move(fields.termProjectIds))),
      termTopicIds_(sortedAliasIdSet(std::move(fields.termTopicIds))),
      aliasProjectIds_(sortedAliasIdSet(std::move(fields.aliasProjectIds))),
      aliasTopicIds_(sortedAliasIdSet(std::move(fields.aliasTopicIds))) {}

// AliasMatcher::recognize uses this to prefer narrower definitions: where several match the same
// span and one is scoped, the unscoped ones are dropped.
bool AliasDefinition::scoped() const noexcept {
  return !termProjectIds_.empty() || !termTopicIds_.empty() || !aliasProjectIds_.empty() ||
         !aliasTopicIds_.empty();
}

// All four scopes must hold, and one shared id is enough for each. With term projects {p1}, term
// topics {t1} and no alias scopes, a document in projects {p1, p2} and topic t1 matches, while one
// in p1 without topics does not.
bool AliasDefinition::appliesTo(const std::vector<std::string>& projectIds,
                                const std::vector<std::string>& topicIds) const {
  return scopeSharesAnId(termProjectIds_, projectIds) && scopeSharesAnId(aliasProjectIds_, projectIds) &&
         scopeSharesAnId(termTopicIds_, topicIds) && scopeSharesAnId(aliasTopicIds_, topicIds);
}

// An unscoped definition becomes ["term","alias","text",true,[],[],[],[]]. The id lists are
// written in their sorted order, so the order they were first given in does not affect the text.
std::string encodeAliasDefinitions(const std::vector<AliasDefinition>& definitions) {
  JsonArray tuples;
  tuples.reserve(definitions.size());
  for (const AliasDefinition& definition : definitions) {
    tuples.push_back(Json(JsonArray{
        Json(definition.termId()), Json(definition.id()), Json(definition.text()), Json(definition.exact()),
        aliasIdSetJson(definition.termProjectIds()), aliasIdSetJson(definition.termTopicIds()),
        aliasIdSetJson(definition.aliasProjectIds()), aliasIdSetJson(definition.aliasTopicIds())}));
  }
  return json_text::compact(Json(std::move(tuples)));
}

// The top level is an array, so the parser is told not to insist on an object. One malformed tuple
// fails the whole call and no partial list is returned; "[]" gives an empty list.
std::vector<AliasDefinition> decodeAliasDefinitions(std::string_view jsonText) {
  const Json stored = json_reader::parse(jsonText, {.requireObject = false});
  if (!stored.isArray()) throw FormatError(kMalformedAliasDefinitions);
  std::vector<AliasDefinition> definitions;
  definitions.reserve(stored.asArray().size());
  for (const Json& tuple : stored.asArray())
    definitions.push_back(storedAliasDefinition(tuple));
  return definitions;
}

}  // namespace vardle::alias_mentions
