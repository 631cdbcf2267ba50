#include "graph/snapshot_blocks.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace vardle::snapshot_blocks {

namespace {

bool identicalObjects(const JsonObject& a, const JsonObject& b) noexcept {
  if (a.size() != b.size()) return false;
  auto other = b.begin();
  for (const auto& [key, value] : a) {
    if (key != other->first || !identical(value, other->second)) return false;
    ++other;
  }
  return true;
}

// The snapshot state's block map, or null when the revision has none.
const Json* blockMapOf(const Json& revision) {
  const Json* payload = revision.isObject() ? revision.find("payload") : nullptr;
  if (payload == nullptr || !payload->isObject()) return nullptr;
  const Json* kind = payload->find("kind");
  if (kind == nullptr || !kind->isString() || kind->asString() != "snapshot") return nullptr;
  const Json* state = payload->find("state");
  const Json* data = state != nullptr && state->isObject() ? state->find("data") : nullptr;
  const Json* blocks = data != nullptr && data->isObject() ? data->find("blocksById") : nullptr;
  return blocks != nullptr && blocks->isObject() ? blocks : nullptr;
}

// The earlier block identical to each block of `blocks`, by position (null
// where there is none). Empty when nothing is shared.
std::vector<Json> sharedBlocksFor(const Json& blocks, const Json& earlier) {
  std::vector<Json> shared;
  std::size_t position = 0;
  for (const auto& [id, block] : blocks.asObject()) {
    const Json* candidate = earlier.find(id);
    if (candidate != nullptr && !candidate->sameRep(block) && identical(*candidate, block)) {
      if (shared.empty()) shared.resize(blocks.size());
      shared[position] = *candidate;
    }
    ++position;
  }
  return shared;
}

// Walks to the revision's block map for writing; null when it is not there.
JsonObject* writableBlockMap(Json& revision) {
  Json* payload = revision.mutableObject().findMutable("payload");
  Json* state = payload->mutableObject().findMutable("state");
  Json* data = state->mutableObject().findMutable("data");
  return &data->mutableObject().findMutable("blocksById")->mutableObject();
}

void putShared(Json& revision, std::vector<Json>& shared) {
  JsonObject& blocks = *writableBlockMap(revision);
  for (std::size_t position = 0; position < shared.size(); ++position) {
    if (shared[position].isNull()) continue;
    const std::string id = blocks.at(position).first;
    *blocks.findMutable(id) = std::move(shared[position]);
  }
}

}  // namespace

bool identical(const Json& a, const Json& b) noexcept {
  if (a.kind() != b.kind()) return false;
  if (a.sameRep(b)) return true;
  switch (a.kind()) {
    case JsonKind::Null:
      return true;
    case JsonKind::Bool:
      return a.asBool() == b.asBool();
    case JsonKind::Int:
      return a.asInt() == b.asInt();
    case JsonKind::Double: {
      const double x = a.asDouble();
      const double y = b.asDouble();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case JsonKind::String:
      return a.asString() == b.asString();
    case JsonKind::Array: {
      const JsonArray& x = a.asArray();
      const JsonArray& y = b.asArray();
      return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                        [](const Json& p, const Json& q) { return identical(p, q); });
    }
    case JsonKind::Object:
      return identicalObjects(a.asObject(), b.asObject());
  }
  return false;
}

void SnapshotBlocks::share(Json& tx) {
  const Json* revisions = tx.isObject() ? tx.find("revisions") : nullptr;
  if (revisions == nullptr || !revisions->isArray()) return;
  const std::size_t count = revisions->size();
  for (std::size_t i = 0; i < count; ++i) {
    const Json& revision = (*tx.find("revisions"))[i];
    const Json* blocks = blockMapOf(revision);
    const Json* objectId = blocks != nullptr ? revision.find("objectId") : nullptr;
    if (objectId == nullptr || !objectId->isString()) continue;
    const auto earlier = lastBlocks_.find(objectId->asString());
    if (earlier != lastBlocks_.end()) {
      std::vector<Json> shared = sharedBlocksFor(*blocks, earlier->second);
      if (!shared.empty()) {
        Json& writable = tx.mutableObject().findMutable("revisions")->mutableArray()[i];
        putShared(writable, shared);
      }
    }
    const Json& kept = *blockMapOf((*tx.find("revisions"))[i]);
    if (earlier != lastBlocks_.end())
      earlier->second = kept;
    else
      lastBlocks_.emplace(objectId->asString(), kept);
  }
}

}  // namespace vardle::snapshot_blocks
