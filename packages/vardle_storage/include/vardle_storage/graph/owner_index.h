#pragma once

// The owner index: what the vault-wide owner rules need, kept between
// commits so that a commit does not have to load every current document.
//
// Two rules tie the current objects of a vault together: a block id belongs
// to at most one current document (and is not itself the id of a current
// object), and the parent links of topics form no cycle. The index holds,
// per block id (as a 60-bit hash), the document that owns it; per topic, its
// parent; and per object, the head revision that was indexed. It is seeded
// from a freshly opened graph, brought up to each newer graph by looking only
// at objects whose head changed, and asked before a commit whether the new
// states would break a rule.
//
// Between runs the index lives in a per-device cache file (`saveTo`,
// `tryLoad`; cache_file.h, kind "owner-index" version 3, with a checksum). A
// missing, foreign, outdated or damaged file loads as nothing, and the index
// is rebuilt from the graph.
//
// Threads: an index belongs to the thread that uses it; nothing is locked.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/cache/cache_file.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/object_summary.h"
#include "vardle_storage/history/history_thinning.h"

namespace vardle {

class VaultGraph;

// A string-keyed map in insertion order that also allows removal. Setting an
// existing key keeps its position; a removed key that is set again goes to
// the end. The order is what the cache file is written in.
template <typename Value>
class InsertionOrderedTable {
 public:
  std::size_t size() const noexcept { return positions_.size(); }
  bool empty() const noexcept { return positions_.empty(); }
  bool contains(std::string_view key) const { return positions_.find(key) != positions_.end(); }
  const Value* find(std::string_view key) const {
    const auto found = positions_.find(key);
    return found == positions_.end() ? nullptr : &slots_[found->second].value;
  }

  void set(std::string_view key, Value value) {
    const auto found = positions_.find(key);
    if (found != positions_.end()) {
      slots_[found->second].value = std::move(value);
      return;
    }
    positions_.emplace(std::string(key), slots_.size());
    slots_.push_back(Slot{std::string(key), std::move(value), true});
  }

  // Removes the key and returns its value; nullopt when it was absent.
  std::optional<Value> take(std::string_view key) {
    const auto found = positions_.find(key);
    if (found == positions_.end()) return std::nullopt;
    Slot& slot = slots_[found->second];
    std::optional<Value> value(std::move(slot.value));
    slot.live = false;
    slot.value = Value();
    positions_.erase(found);
    if (slots_.size() > 32 && slots_.size() > 2 * positions_.size()) compact();
    return value;
  }

  // Calls `visit(key, value)` for every entry in insertion order.
  template <typename Visit>
  void forEach(Visit&& visit) const {
    for (const Slot& slot : slots_) {
      if (slot.live) visit(slot.key, slot.value);
    }
  }

  std::vector<std::string> keys() const {
    std::vector<std::string> result;
    result.reserve(size());
    forEach([&result](const std::string& key, const Value&) { result.push_back(key); });
    return result;
  }

  void reserve(std::size_t count) {
    slots_.reserve(count);
    positions_.reserve(count);
  }

 private:
  struct Slot {
    std::string key;
    Value value;
    bool live;
  };

  // Drops removed slots once they outnumber live ones, so a long-lived index
  // that sees many re-indexed objects does not grow without bound.
  void compact() {
    std::vector<Slot> kept;
    kept.reserve(positions_.size());
    for (Slot& slot : slots_) {
      if (!slot.live) continue;
      positions_.find(slot.key)->second = kept.size();
      kept.push_back(std::move(slot));
    }
    slots_ = std::move(kept);
  }

  std::vector<Slot> slots_;
  StringMap<std::size_t> positions_;
};

class OwnerIndex {
 public:
  // Object id to the revision hash of its head when it was indexed.
  using HeadOf = std::function<std::string(const std::string& objectId)>;
  // Object id to the owner summary of that head's state.
  using SummaryOf = std::function<OwnerSummary(const std::string& objectId)>;

  // Re-indexed objects after which rewriting the cache file pays off; fewer
  // changes leave the file alone so that small commits do not rewrite it.
  static constexpr std::int64_t kChangesWorthSaving = 50;

  OwnerIndex() = default;

  // The id hash used for block ids and object ids alike.
  static std::int64_t hashOf(std::string_view id) noexcept { return ownerIdHash(id); }

  // Fills an empty index from the current objects of a freshly opened graph,
  // in storage order. Returns false at the first block claimed twice or
  // equal to one of the given object ids, leaving the index half-filled (the
  // caller then validates with the string-based check instead). Fails with
  // "Topic hierarchy contains a cycle". Does not set `validated`.
  // `expectedBlocks`, when known, is about how many blocks the summaries
  // claim in all: the table of block owners is sized for them once rather
  // than grown (and rehashed) along the way.
  bool seedChecked(const std::vector<std::string>& objectIds, const HeadOf& headOf,
                   const SummaryOf& summaryOf, std::size_t expectedBlocks = 0);

  // Records that the index describes `graph`.
  void markSynced(const VaultGraph& graph);

  // Brings a validated index up to `graph`, checking every re-indexed
  // document and the topic hierarchy: "Block has multiple current owners",
  // "Topic hierarchy contains a cycle". Not validated (and not synced to any
  // graph) when it fails half-way.
  void syncValidating(const VaultGraph& graph);

  // Brings the index up to `graph` without checks, counting every
  // re-indexed object in `changesSinceSave`. The index is validated unless
  // the graph itself reports an owner problem.
  void syncWith(const VaultGraph& graph);

  // Checks the states about to be committed on top of `graph` (to which the
  // index must be synced): "Block has multiple current owners", "Topic
  // hierarchy contains a cycle". Changes nothing.
  void check(const VaultGraph& graph, std::span<const Json> states) const;

  // Indexes one state of `objectId` without checks; a later owner of a
  // block replaces an earlier one.
  void add(const std::string& objectId, const Json& state);
  // Indexes `state` as the single head `headHash` of `objectId` without
  // checks, counting it as a change; used when the index is rebuilt from
  // states one at a time.
  void indexHead(const std::string& objectId, const std::string& headHash, const Json& state);
  // Indexes one state of `objectId`, failing with "Block has multiple
  // current owners" when one of a document's blocks is the id of a current
  // object of `graph` or is owned by another document.
  void addChecked(const VaultGraph& graph, const std::string& objectId, const Json& state);
  // Forgets what `objectId` contributed. A block that another document has
  // taken over meanwhile stays with that document.
  void removeContribution(std::string_view objectId);

  // The kind and format version of the cache file, and its size limit: large
  // enough for every vault; a larger file is not read.
  static constexpr cache_file::Kind kFileKind{"owner-index", 3, std::size_t{1} << 34};
  // The index stored in `file` for the vault, or null when the file is
  // missing, written for another vault, of another kind or version, damaged
  // or malformed. Never throws. With `unusable`, a file that is there but
  // cannot be used says why there ("owner index unusable: <reason>").
  static std::shared_ptr<OwnerIndex> tryLoad(FileSystem& files, const std::string& file,
                                             std::string_view vaultId) noexcept;
  static std::shared_ptr<OwnerIndex> tryLoad(FileSystem& files, const std::string& file,
                                             std::string_view vaultId, std::string* unusable) noexcept;
  // Writes the index to "<file>.tmp" and renames that over `file`
  // (cache_file::write: a folder in its place is removed first); resets
  // `changesSinceSave`. File-system errors propagate.
  void saveTo(FileSystem& files, const std::string& file, std::string_view vaultId);
  // The bytes `saveTo` writes: the framed payload of the vault id's length
  // byte, the vault id and the body.
  std::string serialize(std::string_view vaultId) const;

  static bool sameBytes(std::string_view a, std::string_view b) noexcept;

  bool worthSaving() const noexcept { return changesSinceSave_ >= kChangesWorthSaving; }

  // Block-id hash to the id hash of the owning document.
  const std::unordered_map<std::int64_t, std::int64_t>& blockOwners() const noexcept { return blockOwners_; }
  // Live topic id to its parent topic id (nullopt for a top-level topic).
  const InsertionOrderedTable<std::optional<std::string>>& topicParents() const noexcept {
    return topicParents_;
  }
  // Object id to its indexed head revision hash, or "" when the object had
  // no single head then.
  const InsertionOrderedTable<std::string>& indexedHeads() const noexcept { return indexedHeads_; }
  // Document id to the block-id hashes it put into `blockOwners`.
  const InsertionOrderedTable<std::vector<std::int64_t>>& contributions() const noexcept {
    return contributions_;
  }

  // Known to describe a graph whose owners passed validation or showed no
  // owner problem.
  bool validated() const noexcept { return validated_; }
  // Marks a freshly seeded index, whose graph showed no owner problem, as
  // validated.
  void markValidated() noexcept { validated_ = true; }
  // Objects seeded or re-indexed since the index was created, loaded or
  // last saved.
  std::int64_t changesSinceSave() const noexcept { return changesSinceSave_; }
  // Generation of the graph the index was last brought up to.
  const std::optional<std::int64_t>& syncedGeneration() const noexcept { return syncedGeneration_; }

 private:
  static constexpr char kTemporarySuffix[] = ".tmp";
  // The payload of the cache file: the vault id's length byte, the vault id
  // and the body.
  std::string payload(std::string_view vaultId) const;
  // Applies the owner facts of one state without checks.
  void addSummary(const std::string& objectId, OwnerSummary summary);
  void validateTopics() const;

  bool validated_ = false;
  std::int64_t changesSinceSave_ = 0;
  std::optional<std::int64_t> syncedGeneration_;
  std::unordered_map<std::int64_t, std::int64_t> blockOwners_;
  InsertionOrderedTable<std::optional<std::string>> topicParents_;
  InsertionOrderedTable<std::string> indexedHeads_;
  InsertionOrderedTable<std::vector<std::int64_t>> contributions_;
};

}  // namespace vardle
