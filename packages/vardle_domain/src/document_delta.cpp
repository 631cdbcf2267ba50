#include "vardle_domain/document_delta.h"

#include <algorithm>
#include <string>
#include <vector>

#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/utf16.h"

namespace vardle::document_delta {
namespace {

[[noreturn]] void fail(const char* message) { throw FormatError(message); }

bool isBlockListKey(std::string_view key) noexcept { return key == "blocksById" || key == "rootBlockIds"; }

// Whether two values have the same canonical text. Shared or structurally
// equal values do without writing any text; structural equality differs
// from canonical equality only where an integer and a binary64 number print
// alike (1 and 1.0), which the text comparison then settles.
bool sameCanonically(const Json& a, const Json& b) {
  if (a.sameRep(b) || a == b) return true;
  if (a.kind() != b.kind() && !(a.isNumber() && b.isNumber())) return false;
  return canonical::canonicalJson(a) == canonical::canonicalJson(b);
}

// Plain value equality of header members, where 1 and 1.0 are one number.
bool sameHeaderValue(const Json& a, const Json& b) {
  if (a.isNumber() && b.isNumber() && a.kind() != b.kind()) return a.asNumber() == b.asNumber();
  return a == b;
}

Json sortedKeysArray(std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end(),
            [](const std::string& a, const std::string& b) { return utf16::less(a, b); });
  JsonArray items;
  items.reserve(keys.size());
  for (std::string& key : keys)
    items.emplace_back(std::move(key));
  return Json(std::move(items));
}

// The keys of `base` that `next` lacks, skipping the two block-list keys
// when asked, sorted by UTF-16 code units.
Json missingKeys(const JsonObject& base, const JsonObject& next, bool skipBlockListKeys) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : base) {
    if (skipBlockListKeys && isBlockListKey(key)) continue;
    if (!next.contains(key)) keys.push_back(key);
  }
  return sortedKeysArray(std::move(keys));
}

// Takes a shared copy of `holder[key]` for editing: the caller gets a
// private object at this level while everything below stays shared.
JsonObject& rebuildMember(JsonObject& holder, std::string_view key) {
  Json* slot = holder.findMutable(key);
  if (!slot) throw TypeError("Expected a JSON object at \"" + std::string(key) + "\", found null");
  return slot->mutableObject();
}

}  // namespace

Json makeDocumentDelta(std::string_view baseRevisionHash, const Json& baseState, const Json& newState) {
  for (const char* key : {"id", "kind", "schemaVersion", "createdAt"}) {
    if (!sameHeaderValue(baseState[key], newState[key])) fail("Immutable aggregate header changed");
  }
  const Json& kind = baseState["kind"];
  if (!kind.isString() || kind.asString() != "document") fail("Document delta requires a document");

  const JsonObject& baseData = baseState["data"].asObject();
  const JsonObject& newData = newState["data"].asObject();
  const JsonObject& baseBlocks = baseData.get("blocksById").asObject();
  const JsonObject& newBlocks = newData.get("blocksById").asObject();

  JsonObject dataSet;
  for (const auto& [key, value] : newData) {
    if (isBlockListKey(key)) continue;
    const Json* before = baseData.find(key);
    if (before && sameCanonically(*before, value)) continue;
    dataSet.set(key, value);
  }

  JsonObject upsertBlocks;
  for (const auto& [id, block] : newBlocks) {
    const Json* before = baseBlocks.find(id);
    if (before && sameCanonically(*before, block)) continue;
    upsertBlocks.set(id, block);
  }

  JsonObject headerSet;
  for (const char* key : {"updatedAt", "deletedAt"}) {
    // An absent member reads as null here.
    if (!(baseState[key] == newState[key])) headerSet.set(key, newState[key]);
  }

  JsonObject payload;
  payload.set("kind", Json("document_delta"));
  payload.set("baseRevisionHash", Json(baseRevisionHash));
  payload.set("headerSet", Json(std::move(headerSet)));
  payload.set("dataSet", Json(std::move(dataSet)));
  payload.set("dataUnset", missingKeys(baseData, newData, true));
  payload.set("upsertBlocks", Json(std::move(upsertBlocks)));
  payload.set("deleteBlockIds", missingKeys(baseBlocks, newBlocks, false));
  const Json& baseRoots = baseData.get("rootBlockIds");
  const Json& newRoots = newData.get("rootBlockIds");
  if (!sameCanonically(baseRoots, newRoots)) payload.set("rootBlockIds", newRoots);
  return Json(std::move(payload));
}

Json applyDocumentDelta(const Json& baseState, const Json& delta) {
  const Json& baseKind = baseState["kind"];
  const Json& deltaKind = delta["kind"];
  if (!baseKind.isString() || baseKind.asString() != "document" || !deltaKind.isString() ||
      deltaKind.asString() != "document_delta") {
    fail("Delta applied to non-document");
  }

  // Three private levels (envelope, data, block map); everything below them
  // stays shared with the base.
  Json result = baseState;
  JsonObject& envelope = result.mutableObject();
  JsonObject& data = rebuildMember(envelope, "data");
  JsonObject& blocks = rebuildMember(data, "blocksById");

  const JsonObject& headerSet = delta["headerSet"].asObject();
  for (const auto& [key, value] : headerSet) {
    if (key != "updatedAt" && key != "deletedAt") fail("Forbidden document header update");
  }
  for (const auto& [key, value] : headerSet)
    envelope.set(key, value);

  const JsonObject& dataSet = delta["dataSet"].asObject();
  for (const auto& [key, value] : dataSet) {
    if (isBlockListKey(key)) fail("Forbidden block map replacement");
  }
  for (const auto& [key, value] : dataSet)
    data.set(key, value);

  for (const Json& key : delta["dataUnset"].asArray()) {
    const std::string& name = key.asString();
    if (isBlockListKey(name) || name == "title" || name == "documentType") {
      fail("Forbidden document metadata deletion");
    }
    data.erase(name);
  }

  for (const Json& id : delta["deleteBlockIds"].asArray()) {
    if (!blocks.erase(id.asString())) fail("Deleting unknown block");
  }
  for (const auto& [id, block] : delta["upsertBlocks"].asObject())
    blocks.set(id, block);

  if (const Json* roots = delta.find("rootBlockIds")) data.set("rootBlockIds", *roots);
  return result;
}

}  // namespace vardle::document_delta
