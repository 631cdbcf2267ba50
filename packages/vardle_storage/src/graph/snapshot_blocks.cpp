#include "graph/snapshot_blocks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "vardle_domain/same_bytes.h"

namespace vardle::snapshot_blocks {

namespace {

// Whether two texts hold the same bytes (keys and most texts of a block are
// short: compared in place).
bool sameBytes(const std::string& a, const std::string& b) noexcept {
  return a.size() == b.size() && same_bytes::same(a.data(), b.data(), a.size());
}

// An object's members when they lie next to each other (a small object's
// always do), else null.
const JsonObject::Member* adjacentMembers(const JsonObject& object) noexcept {
  const JsonObject::Member* first = nullptr;
  std::size_t runs = 0;
  object.forEachRun([&](const JsonObject::Member* run, std::size_t) {
    if (runs++ == 0) first = run;
  });
  return runs == 1 ? first : nullptr;
}

// Comparing the members or items of two values walks two trees and waits
// on memory at each step: the representations of all the children are asked
// for first, then what lies behind them, so that their fetches overlap
// instead of following each other.
template <typename ValueAt>
void prefetchChildren(std::size_t count, ValueAt valueAt) noexcept {
  for (std::size_t i = 0; i < count; ++i)
    prefetchRecord(valueAt(i));
  for (std::size_t i = 0; i < count; ++i)
    prefetchContents(valueAt(i));
}

bool sameMembers(const JsonObject::Member* x, const JsonObject::Member* y, std::size_t count) noexcept {
  prefetchChildren(count, [x](std::size_t i) -> const Json& { return x[i].second; });
  prefetchChildren(count, [y](std::size_t i) -> const Json& { return y[i].second; });
  for (std::size_t i = 0; i < count; ++i)
    if (!sameBytes(x[i].first, y[i].first) || !identical(x[i].second, y[i].second)) return false;
  return true;
}

bool identicalObjects(const JsonObject& a, const JsonObject& b) noexcept {
  const std::size_t size = a.size();
  if (size != b.size()) return false;
  if (size == 0) return true;
  const JsonObject::Member* x = adjacentMembers(a);
  const JsonObject::Member* y = adjacentMembers(b);
  if (x != nullptr && y != nullptr) return sameMembers(x, y, size);
  auto other = b.begin();
  for (const auto& [key, value] : a) {
    if (!sameBytes(key, other->first) || !identical(value, other->second)) return false;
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

// Asks for the first members of an object, which its comparison reads
// first.
void prefetchMembers(const Json& value) noexcept {
  if (!value.isObject()) return;
  const JsonObject& object = value.asObject();
  if (const JsonObject::Member* members = adjacentMembers(object); members != nullptr) {
    const char* bytes = reinterpret_cast<const char*>(members);
    const std::size_t size = std::min<std::size_t>(object.size(), 8) * sizeof(JsonObject::Member);
    for (std::size_t offset = 0; offset < size; offset += 64)
      __builtin_prefetch(bytes + offset);
    __builtin_prefetch(bytes + size - 1);
  }
}

// A block of the new snapshot and the earlier block of the same id (null
// when there is none or it is the same value already).
struct BlockPair {
  const Json* block;
  const Json* earlier;
};

// How far ahead of the comparison the pair's representations, and then
// their first members, are asked for: a comparison is a walk of two trees
// that waits on memory at each step, so the next pairs' first steps are
// fetched while it runs.
constexpr std::size_t kSnapshotBlocksRepsAhead = 4;
constexpr std::size_t kSnapshotBlocksMembersAhead = 2;

// The members of an object in order, where they lie.
std::vector<const JsonObject::Member*> membersInOrder(const JsonObject& object) {
  std::vector<const JsonObject::Member*> members;
  members.reserve(object.size());
  object.forEachRun([&](const JsonObject::Member* run, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      members.push_back(run + i);
      __builtin_prefetch(run[i].first.data());
    }
  });
  return members;
}

// Pairs each block of `blocks` with the earlier block of the same id. A
// writer keeps a document's blocks in the same order from one snapshot to
// the next, so the earlier block after the last one paired is tried first,
// with one comparison of ids; a lookup in the earlier map (a search of
// every id while the map is small) is the fallback.
std::vector<BlockPair> pairBlocks(const JsonObject& blocks, const JsonObject& earlierMap) {
  const std::vector<const JsonObject::Member*> earlier = membersInOrder(earlierMap);
  const std::vector<const JsonObject::Member*> ordered = membersInOrder(blocks);
  std::vector<BlockPair> pairs;
  pairs.reserve(ordered.size());
  std::size_t next = 0;
  for (const JsonObject::Member* member : ordered) {
    const Json* candidate = nullptr;
    if (next < earlier.size() && sameBytes(earlier[next]->first, member->first)) {
      candidate = &earlier[next]->second;
      ++next;
    } else if ((candidate = earlierMap.find(member->first)) != nullptr) {
      for (std::size_t i = 0; i < earlier.size(); ++i) {
        if (&earlier[i]->second == candidate) {
          next = i + 1;
          break;
        }
      }
    }
    if (candidate != nullptr && candidate->sameRep(member->second)) candidate = nullptr;
    pairs.push_back({&member->second, candidate});
  }
  return pairs;
}

// The earlier block identical to each block of `blocks`, by position (null
// where there is none). Empty when nothing is shared.
std::vector<Json> sharedBlocksFor(const Json& blocks, const Json& earlier) {
  const std::vector<BlockPair> pairs = pairBlocks(blocks.asObject(), earlier.asObject());
  std::vector<Json> shared;
  const std::size_t count = pairs.size();
  for (std::size_t position = 0; position < count; ++position) {
    if (position + kSnapshotBlocksRepsAhead < count) {
      const BlockPair& ahead = pairs[position + kSnapshotBlocksRepsAhead];
      if (ahead.earlier != nullptr) {
        prefetchRecord(*ahead.block);
        prefetchRecord(*ahead.earlier);
      }
    }
    if (position + kSnapshotBlocksMembersAhead < count) {
      const BlockPair& ahead = pairs[position + kSnapshotBlocksMembersAhead];
      if (ahead.earlier != nullptr) {
        prefetchMembers(*ahead.block);
        prefetchMembers(*ahead.earlier);
      }
    }
    const BlockPair& pair = pairs[position];
    if (pair.earlier != nullptr && identical(*pair.earlier, *pair.block)) {
      if (shared.empty()) shared.resize(count);
      shared[position] = *pair.earlier;
    }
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
    // The key is read where it lies: the map finds the key before it copies
    // the stretch of members it lies in (only when another map holds it).
    const std::string_view id = blocks.at(position).first;
    *blocks.findMutable(id) = std::move(shared[position]);
  }
}

}  // namespace

bool identical(const Json& a, const Json& b) noexcept {
  if (a.kind() != b.kind()) return false;
  if (a.identity() != nullptr && a.identity() == b.identity()) return true;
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
      return sameBytes(a.asString(), b.asString());
    case JsonKind::Array: {
      const JsonArray& x = a.asArray();
      const JsonArray& y = b.asArray();
      if (x.size() != y.size()) return false;
      prefetchChildren(x.size(), [&x](std::size_t i) -> const Json& { return x[i]; });
      prefetchChildren(y.size(), [&y](std::size_t i) -> const Json& { return y[i]; });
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
    bool changed = false;
    if (earlier != lastBlocks_.end()) {
      std::vector<Json> shared = sharedBlocksFor(*blocks, earlier->second);
      if (!shared.empty()) {
        Json& writable = tx.mutableObject().findMutable("revisions")->mutableArray()[i];
        putShared(writable, shared);
        changed = true;
      }
    }
    // The block map was replaced only where blocks were shared.
    const Json& kept = changed ? *blockMapOf((*tx.find("revisions"))[i]) : *blocks;
    if (earlier != lastBlocks_.end())
      earlier->second = kept;
    else
      lastBlocks_.emplace(objectId->asString(), kept);
  }
}

bool SnapshotBlocks::sharesEach(const Json& tx, const std::vector<const void*>& blocks) const {
  if (blocks.empty()) return true;
  const Json* revisions = tx.isObject() ? tx.find("revisions") : nullptr;
  if (revisions == nullptr || !revisions->isArray()) return false;
  // The block maps of this transaction's revisions before the one at hand,
  // which `share` remembers as it goes.
  StringMap<const Json*> within;
  std::size_t found = 0;
  for (const Json& revision : revisions->asArray()) {
    const Json* map = blockMapOf(revision);
    const Json* objectId = map != nullptr ? revision.find("objectId") : nullptr;
    if (objectId == nullptr || !objectId->isString()) continue;
    const Json* earlier = nullptr;
    if (const auto inside = within.find(objectId->asString()); inside != within.end()) {
      earlier = inside->second;
    } else if (const auto last = lastBlocks_.find(objectId->asString()); last != lastBlocks_.end()) {
      earlier = &last->second;
    }
    for (const auto& [id, block] : map->asObject()) {
      if (!std::binary_search(blocks.begin(), blocks.end(), block.identity())) continue;
      const Json* before = earlier != nullptr ? earlier->asObject().find(id) : nullptr;
      if (before == nullptr || !identical(*before, block)) return false;
      ++found;
    }
    within.insert_or_assign(objectId->asString(), map);
  }
  // Every block named must be one that `share` looks at.
  return found >= blocks.size();
}

const ReadBlocks::Shard& ReadBlocks::shardOf(std::string_view objectId) const noexcept {
  return shards_[std::hash<std::string_view>{}(objectId) % kShards];
}

ReadBlocks::Shard& ReadBlocks::shardOf(std::string_view objectId) noexcept {
  return shards_[std::hash<std::string_view>{}(objectId) % kShards];
}

Json ReadBlocks::find(std::string_view objectId) const {
  const Shard& shard = shardOf(objectId);
  const std::lock_guard lock(shard.mutex);
  const auto found = shard.objects.find(objectId);
  return found != shard.objects.end() ? found->second : Json();
}

void ReadBlocks::enter(const std::string& objectId, const Json& blocks) {
  if (!blocks.isObject()) return;
  Shard& shard = shardOf(objectId);
  const std::lock_guard lock(shard.mutex);
  shard.objects.insert_or_assign(objectId, blocks);
}

BlockReading::BlockReading(ReadBlocks& blocks) noexcept : MemberReading(kBlocks), blocks_(blocks) {}

void BlockReading::setOnWay(std::size_t depth, bool on) noexcept {
  onWay_[depth] = on;
  for (std::size_t deeper = depth + 1; deeper <= kBlocks; ++deeper)
    onWay_[deeper] = false;
}

const Json* BlockReading::candidate(std::size_t depth, std::size_t position, std::string_view key) {
  switch (depth) {
    case kTop:
      setOnWay(kTop, key == "revisions");
      // The list itself has no keys: it stays on the way unless it turns
      // out to be an object.
      onWay_[kRevisionList] = onWay_[kTop];
      break;
    case kRevisionList:
      setOnWay(kRevisionList, false);
      break;
    case kRevision:
      if (position == 0) objectId_ = Json();
      setOnWay(kRevision, onWay(kRevisionList) && key == "payload");
      if (onWay(kRevision)) snapshot_ = false;
      break;
    case kPayload:
      setOnWay(kPayload, onWay(kRevision) && snapshot_ && key == "state");
      break;
    case kState:
      setOnWay(kState, onWay(kPayload) && key == "data");
      break;
    case kData:
      setOnWay(kData, onWay(kState) && key == "blocksById");
      earlier_ = onWay(kData) && objectId_.isString() ? blocks_.find(objectId_.asString()) : Json();
      break;
    case kBlocks:
      // A key written with escapes is not the key it stands for.
      if (onWay(kData) && earlier_.isObject() && key.find('\\') == std::string_view::npos)
        return earlier_.asObject().find(key);
      break;
    default:
      break;
  }
  return nullptr;
}

void BlockReading::read(std::size_t depth, std::size_t, std::string_view key, const Json& value, bool taken) {
  switch (depth) {
    case kRevision:
      if (onWay(kRevisionList) && key == "objectId" && value.isString()) objectId_ = value;
      break;
    case kPayload:
      if (onWay(kRevision) && key == "kind") snapshot_ = value.isString() && value.asString() == "snapshot";
      break;
    case kData:
      if (onWay(kData) && objectId_.isString() && value.isObject()) read_.push_back({objectId_, value});
      earlier_ = Json();
      break;
    case kBlocks:
      if (taken) taken_.push_back(value.identity());
      break;
    default:
      break;
  }
}

void BlockReading::enterRead() {
  for (const Read& read : read_)
    blocks_.enter(read.objectId.asString(), read.blocks);
  read_.clear();
}

std::vector<const void*> BlockReading::takenBlocks() {
  std::sort(taken_.begin(), taken_.end());
  return std::exchange(taken_, {});
}

}  // namespace vardle::snapshot_blocks
