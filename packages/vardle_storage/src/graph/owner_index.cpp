#include "vardle_storage/graph/owner_index.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

#include "vardle_domain/errors.h"
#include "vardle_domain/validation.h"
#include "vardle_storage/cache/cache_file.h"
#include "vardle_storage/file_system/durable_file.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/vault_messages.h"

namespace vardle {
namespace {

// The payload of the cache file: the vault id's length byte, the vault id,
// then the body.
constexpr std::size_t kVaultIdOffset = 1;
constexpr std::uint32_t kNullText = 0xFFFFFFFFu;

[[noreturn]] void failBlockConflict() { throw FormatError(vault_messages::kBlockConflict); }

bool isDeleted(const Json& state) { return !state["deletedAt"].isNull(); }

bool isDocument(const Json& state) {
  const Json& kind = state["kind"];
  return kind.isString() && kind.asString() == "document";
}

// The revision hash of the object's single head, or "" when it has none or
// several.
struct SingleHead {
  std::string hash;
  RevisionStatePtr state;
};

SingleHead singleHeadOf(const VaultGraph& graph, std::string_view objectId) {
  std::vector<RevisionStatePtr> heads = graph.heads(objectId);
  if (heads.size() != 1) return {};
  return {heads.front()->revisionHash(), std::move(heads.front())};
}

bool isCurrentObject(const VaultGraph& graph, std::string_view id) { return graph.headCount(id) == 1; }

// Calls `visit` for every object a sync has to look at: the objects changed
// since the graph the index was last brought up to, or every object when the
// graph cannot tell. The changed ids live in `changed`, which must outlive any
// reference `visit` keeps.
template <typename Visit>
void forEachToLookAt(const VaultGraph& graph, const std::optional<ObjectIdSet>& changed, Visit&& visit) {
  if (changed) {
    for (const std::string& id : *changed)
      visit(id);
  } else {
    for (const std::string& id : graph.bulkOrder())
      visit(id);
  }
}

// The head's state for the length of one indexing step. A state this step
// loaded is released again when it can be rebuilt, so syncing a lean graph
// does not leave every re-indexed document in memory; one that was already
// loaded stays as it was.
class BorrowedState {
 public:
  explicit BorrowedState(RevisionState& revision)
      : revision_(revision), wasLoaded_(revision.isLoaded()), state_(revision.state()) {}
  BorrowedState(const BorrowedState&) = delete;
  BorrowedState& operator=(const BorrowedState&) = delete;
  ~BorrowedState() {
    if (!wasLoaded_ && revision_.hasLoader()) revision_.release();
  }
  const Json& get() const noexcept { return state_; }

 private:
  RevisionState& revision_;
  bool wasLoaded_;
  Json state_;
};

validation::TopicParents topicParentsCopy(const InsertionOrderedTable<std::optional<std::string>>& table) {
  validation::TopicParents copy;
  copy.reserve(table.size());
  table.forEach(
      [&copy](const std::string& id, const std::optional<std::string>& parent) { copy.emplace(id, parent); });
  return copy;
}

std::optional<std::string> parentTopicOf(const Json& state) {
  const Json& parent = state["data"]["parentTopicId"];
  if (parent.isNull()) return std::nullopt;
  return parent.asString();
}

// --- File bytes ------------------------------------------------------------

void putUint32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void putCount(std::string& out, std::size_t count) { putUint32(out, static_cast<std::uint32_t>(count)); }

void putText(std::string& out, std::string_view text) {
  putCount(out, text.size());
  out.append(text);
}

void putHash(std::string& out, std::int64_t hash) {
  const auto value = static_cast<std::uint64_t>(hash);
  for (int shift = 0; shift < 64; shift += 8)
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Reads the body of a cache file; every shortfall is reported as a failure
// that `tryLoad` turns into "no index".
class BodyReader {
 public:
  explicit BodyReader(std::string_view bytes) : bytes_(bytes) {}

  bool atEnd() const noexcept { return position_ == bytes_.size(); }
  // The most entries of `width` bytes each that the rest could hold: a bound
  // for reserving room, so a damaged count cannot ask for more memory than
  // the file could fill.
  std::size_t fitting(std::uint32_t count, std::size_t width) const noexcept {
    return std::min<std::size_t>(count, (bytes_.size() - position_) / width);
  }

  std::uint32_t uint32() {
    const std::string_view raw = take(4);
    std::uint32_t value = 0;
    for (const char byte : raw)
      value = (value << 8) | static_cast<unsigned char>(byte);
    return value;
  }

  std::optional<std::string> nullableText() {
    const std::uint32_t length = uint32();
    if (length == kNullText) return std::nullopt;
    return std::string(take(length));
  }

  std::string text() {
    std::optional<std::string> value = nullableText();
    if (!value) throw FormatError(vault_messages::kUnexpectedNull);
    return std::move(*value);
  }

  std::int64_t hash() {
    const std::string_view raw = take(8);
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
      value = (value << 8) | static_cast<unsigned char>(raw[static_cast<std::size_t>(i)]);
    return static_cast<std::int64_t>(value);
  }

 private:
  std::string_view take(std::size_t count) {
    if (count > bytes_.size() - position_) throw FormatError(vault_messages::kUnexpectedEndOfData);
    const std::string_view part = bytes_.substr(position_, count);
    position_ += count;
    return part;
  }

  std::string_view bytes_;
  std::size_t position_ = 0;
};

}  // namespace

// --- Building and syncing ----------------------------------------------------

bool OwnerIndex::seedChecked(const std::vector<std::string>& objectIds, const HeadOf& headOf,
                             const SummaryOf& summaryOf, std::size_t expectedBlocks) {
  std::unordered_set<std::int64_t> seeded;
  seeded.reserve(objectIds.size());
  blockOwners_.reserve(blockOwners_.size() + expectedBlocks);
  for (const std::string& id : objectIds)
    seeded.insert(hashOf(id));

  for (const std::string& id : objectIds) {
    OwnerSummary summary = summaryOf(id);
    ++changesSinceSave_;
    indexedHeads_.set(id, headOf(id));
    if (summary.isTopic) topicParents_.set(id, std::move(summary.parentTopicId));
    if (!summary.blockHashes) continue;
    const std::int64_t owner = hashOf(id);
    for (const std::int64_t block : *summary.blockHashes) {
      if (seeded.contains(block)) return false;
      if (!blockOwners_.try_emplace(block, owner).second) return false;
    }
    contributions_.set(id, std::move(*summary.blockHashes));
  }
  validateTopics();
  return true;
}

void OwnerIndex::markSynced(const VaultGraph& graph) { syncedGeneration_ = graph.generation(); }

void OwnerIndex::syncValidating(const VaultGraph& graph) {
  validated_ = false;
  const std::optional<ObjectIdSet> changed = graph.changedSince(syncedGeneration_);
  syncedGeneration_.reset();

  // Every changed object gives up what it owned before any of them claims
  // anything, so a block that moved between two changed documents is not
  // mistaken for a block with two owners.
  std::vector<std::pair<const std::string*, SingleHead>> todo;
  forEachToLookAt(graph, changed, [&](const std::string& id) {
    SingleHead head = singleHeadOf(graph, id);
    const std::string* indexed = indexedHeads_.find(id);
    if (indexed != nullptr && *indexed == head.hash) return;
    if (indexed != nullptr && !indexed->empty()) removeContribution(id);
    todo.emplace_back(&id, std::move(head));
  });

  for (auto& [id, head] : todo) {
    if (head.state) {
      const BorrowedState state(*head.state);
      addChecked(graph, *id, state.get());
    }
    indexedHeads_.set(*id, std::move(head.hash));
  }

  validateTopics();
  validated_ = true;
  syncedGeneration_ = graph.generation();
}

void OwnerIndex::syncWith(const VaultGraph& graph) {
  if (syncedGeneration_ == graph.generation()) return;

  forEachToLookAt(graph, graph.changedSince(syncedGeneration_), [&](const std::string& id) {
    SingleHead head = singleHeadOf(graph, id);
    const std::string* indexed = indexedHeads_.find(id);
    if (indexed != nullptr && *indexed == head.hash) return;
    if (indexed != nullptr && !indexed->empty()) removeContribution(id);
    ++changesSinceSave_;
    if (head.state) {
      const BorrowedState state(*head.state);
      add(id, state.get());
    }
    indexedHeads_.set(id, std::move(head.hash));
  });

  const auto& issues = graph.issues();
  validated_ = std::find(issues.begin(), issues.end(), graph_issue::kDuplicateBlockOwner) == issues.end() &&
               std::find(issues.begin(), issues.end(), graph_issue::kTopicCycle) == issues.end();
  syncedGeneration_ = graph.generation();
}

void OwnerIndex::check(const VaultGraph& graph, std::span<const Json> states) const {
  std::unordered_set<std::int64_t> committed;
  committed.reserve(states.size());
  for (const Json& state : states)
    committed.insert(hashOf(state["id"].asString()));

  std::unordered_map<std::int64_t, std::int64_t> claims;
  validation::TopicParents topics = topicParentsCopy(topicParents_);
  for (const Json& state : states) {
    const std::string& id = state["id"].asString();
    topics.erase(id);
    if (isDeleted(state)) continue;
    const Json& kind = state["kind"];
    if (kind.isString() && kind.asString() == "topic") topics.insert_or_assign(id, parentTopicOf(state));
    if (!isDocument(state)) continue;

    const std::int64_t document = hashOf(id);
    for (const auto& [blockId, block] : state["data"]["blocksById"].asObject()) {
      const std::int64_t hash = hashOf(blockId);
      if (committed.contains(hash) || isCurrentObject(graph, blockId)) failBlockConflict();
      const auto [claim, fresh] = claims.try_emplace(hash, document);
      if (!fresh && claim->second != document) failBlockConflict();
      // A block may move to this document from one that the same commit
      // rewrites or deletes, never from a document the commit leaves alone.
      const auto owner = blockOwners_.find(hash);
      if (owner != blockOwners_.end() && owner->second != document && !committed.contains(owner->second))
        failBlockConflict();
    }
  }
  validation::validateTopicHierarchy(topics);
}

void OwnerIndex::add(const std::string& objectId, const Json& state) {
  addSummary(objectId, OwnerSummary::of(state));
}

void OwnerIndex::indexHead(const std::string& objectId, const std::string& headHash, const Json& state) {
  ++changesSinceSave_;
  add(objectId, state);
  indexedHeads_.set(objectId, headHash);
}

void OwnerIndex::addChecked(const VaultGraph& graph, const std::string& objectId, const Json& state) {
  if (isDeleted(state)) return;
  if (!isDocument(state)) {
    add(objectId, state);
    return;
  }
  const JsonObject& blocks = state["data"]["blocksById"].asObject();
  const std::int64_t document = hashOf(objectId);
  std::vector<std::int64_t> hashes;
  hashes.reserve(blocks.size());
  for (const auto& [blockId, block] : blocks) {
    if (isCurrentObject(graph, blockId)) failBlockConflict();
    const std::int64_t hash = hashOf(blockId);
    const auto [owner, fresh] = blockOwners_.try_emplace(hash, document);
    if (!fresh && owner->second != document) failBlockConflict();
    hashes.push_back(hash);
  }
  contributions_.set(objectId, std::move(hashes));
}

void OwnerIndex::addSummary(const std::string& objectId, OwnerSummary summary) {
  if (summary.isTopic) {
    topicParents_.set(objectId, std::move(summary.parentTopicId));
    return;
  }
  if (!summary.blockHashes) return;
  const std::int64_t document = hashOf(objectId);
  for (const std::int64_t block : *summary.blockHashes)
    blockOwners_.insert_or_assign(block, document);
  contributions_.set(objectId, std::move(*summary.blockHashes));
}

void OwnerIndex::removeContribution(std::string_view objectId) {
  topicParents_.take(objectId);
  std::optional<std::vector<std::int64_t>> blocks = contributions_.take(objectId);
  if (!blocks) return;
  const std::int64_t document = hashOf(objectId);
  for (const std::int64_t block : *blocks) {
    const auto owner = blockOwners_.find(block);
    if (owner != blockOwners_.end() && owner->second == document) blockOwners_.erase(owner);
  }
}

void OwnerIndex::validateTopics() const {
  validation::validateTopicHierarchy(topicParentsCopy(topicParents_));
}

// --- Cache file ---------------------------------------------------------------

std::string OwnerIndex::serialize(std::string_view vaultId) const {
  return cache_file::frame(kFileKind, payload(vaultId));
}

std::string OwnerIndex::payload(std::string_view vaultId) const {
  std::string body;
  putUint32(body, validated_ ? 1 : 0);
  putCount(body, indexedHeads_.size());
  indexedHeads_.forEach([&body](const std::string& id, const std::string& head) {
    putText(body, id);
    putText(body, head);
  });
  putCount(body, topicParents_.size());
  topicParents_.forEach([&body](const std::string& id, const std::optional<std::string>& parent) {
    putText(body, id);
    if (parent)
      putText(body, *parent);
    else
      putUint32(body, kNullText);
  });
  putCount(body, contributions_.size());
  contributions_.forEach([&body](const std::string& id, const std::vector<std::int64_t>& blocks) {
    putText(body, id);
    putCount(body, blocks.size());
    for (const std::int64_t block : blocks)
      putHash(body, block);
  });

  std::string bytes;
  bytes.reserve(kVaultIdOffset + vaultId.size() + body.size());
  // A vault id longer than 255 bytes does not fit; its length byte then
  // names a shorter id, so such a file never matches on loading.
  bytes.push_back(static_cast<char>(vaultId.size() & 0xFF));
  bytes.append(vaultId);
  bytes.append(body);
  return bytes;
}

void OwnerIndex::saveTo(FileSystem& files, const std::string& file, std::string_view vaultId) {
  const std::string bytes = payload(vaultId);
  // A temporary file left by an interrupted save would block the new one.
  files.remove(file + kTemporarySuffix);
  cache_file::write(files, file, kFileKind, bytes, kTemporarySuffix);
  changesSinceSave_ = 0;
}

std::shared_ptr<OwnerIndex> OwnerIndex::tryLoad(FileSystem& files, const std::string& file,
                                                std::string_view vaultId) noexcept {
  return tryLoad(files, file, vaultId, nullptr);
}

std::shared_ptr<OwnerIndex> OwnerIndex::tryLoad(FileSystem& files, const std::string& file,
                                                std::string_view vaultId, std::string* unusable) noexcept {
  const cache_file::Read read = cache_file::read(files, file, kFileKind);
  const auto refuse = [&](std::string_view reason) -> std::shared_ptr<OwnerIndex> {
    if (unusable != nullptr && read.outcome != cache_file::Read::Outcome::absent) {
      try {
        *unusable = cache_file::unusableNote("owner index", reason);
      } catch (const std::bad_alloc&) {
      }
    }
    return nullptr;
  };
  if (read.outcome != cache_file::Read::Outcome::read) return refuse(read.reason);
  try {
    const std::string_view all = read.payload();
    if (all.size() < kVaultIdOffset) return refuse(cache_file::kTruncated);
    const std::size_t idLength = static_cast<unsigned char>(all[0]);
    if (all.size() < kVaultIdOffset + idLength || all.substr(kVaultIdOffset, idLength) != vaultId)
      return refuse("other vault");
    const std::string_view body = all.substr(kVaultIdOffset + idLength);

    auto index = std::make_shared<OwnerIndex>();
    BodyReader reader(body);
    index->validated_ = reader.uint32() == 1;
    // Every table is sized once from its count (an entry takes at least
    // eight bytes of the file), instead of growing step by step.
    std::uint32_t n = reader.uint32();
    index->indexedHeads_.reserve(reader.fitting(n, 8));
    for (; n > 0; --n) {
      std::string id = reader.text();
      index->indexedHeads_.set(id, reader.text());
    }
    n = reader.uint32();
    index->topicParents_.reserve(reader.fitting(n, 8));
    for (; n > 0; --n) {
      std::string id = reader.text();
      index->topicParents_.set(id, reader.nullableText());
    }
    n = reader.uint32();
    index->contributions_.reserve(reader.fitting(n, 8));
    // The rest is mostly block hashes of eight bytes each.
    index->blockOwners_.reserve(reader.fitting(0xFFFFFFFFu, 8));
    for (; n > 0; --n) {
      std::string id = reader.text();
      const std::int64_t document = hashOf(id);
      std::uint32_t k = reader.uint32();
      std::vector<std::int64_t> blocks;
      blocks.reserve(reader.fitting(k, 8));
      for (; k > 0; --k) {
        blocks.push_back(reader.hash());
        index->blockOwners_.insert_or_assign(blocks.back(), document);
      }
      index->contributions_.set(id, std::move(blocks));
    }
    if (!reader.atEnd()) return refuse("malformed");
    return index;
  } catch (...) {
    return refuse("malformed");
  }
}

bool OwnerIndex::sameBytes(std::string_view a, std::string_view b) noexcept { return a == b; }

}  // namespace vardle
