/*
 * Turns the relations of an index into edge columns, where an edge's ends are slots, that is
 * positions in a shared id list. One path reads the whole index; the other patches earlier edges
 * by dropping those of the changed ids, reading them again and telling whether that set differs.
 * Both paths give out slots through SiteSlots, which appends web targets behind the given ids. The
 * ids and the index passed in must belong together, since a slot found in the index is used as a
 * position in the list.
 */
#include "desktop_graph/index_edges.h"

#include <array>
#include <unordered_set>

#include "vardle_domain/errors.h"

namespace qavro::graph {

namespace {

constexpr std::array<std::string_view, 4> kGroupIds{"~unfiled", "~people", "~terms", "~web"};

// Slots of one read or patch: the base ids, then web sites appended as
// relations of kind 3 need them.
class SiteSlots {
 public:
  SiteSlots(const std::shared_ptr<const StringList>& ids, const IdIndex& index) : base_(ids), index_(index) {}

  // Known ids come first, then sites already appended, then a new slot at the end. With 10 base
  // ids the first unseen site gets slot 10 and the next 11. An unknown target of another kind has
  // no slot, and the callers drop that edge.
  std::optional<std::int32_t> slot(int relationKind, std::string_view target) {
    if (const auto found = index_.find(target); found != index_.end()) return found->second;
    if (relationKind != 3) return std::nullopt;
    if (const auto site = sites_.find(target); site != sites_.end()) return site->second;
    // Copied only when the first unseen site turns up. Without new sites the caller's own list is
    // handed back, and patchIndexEdges can tell by the pointer that old slots still hold.
    if (!extended_) extended_ = std::make_shared<StringList>(*base_);
    const auto at = static_cast<std::int32_t>(extended_->size());
    extended_->emplace_back(target);
    sites_.emplace(std::string(target), at);
    return at;
  }

  std::shared_ptr<const StringList> slotIds() const {
    return extended_ ? std::shared_ptr<const StringList>(extended_) : base_;
  }

 private:
  std::shared_ptr<const StringList> base_;
  // Held by reference, so the index must outlive this object.
  const IdIndex& index_;
  std::shared_ptr<StringList> extended_;
  IdIndex sites_;
};

// Distinct edges get distinct keys while target stays below base and kind below 16. With base
// 65546, source 2, target 3 and kind 1 the key is (3 + 131092) * 16 + 1 = 2097521.
std::uint64_t indexEdgeKey(std::uint64_t base, std::int32_t source, std::int32_t target, std::uint8_t kind) {
  return (std::uint64_t(target) + base * std::uint64_t(source)) * 16 + kind;
}

}  // namespace

IndexEdges IndexEdges::empty() { return IndexEdges(); }

IndexEdges::IndexEdges(std::shared_ptr<const StringList> slotIds, Int32List sourceSlots,
                       Int32List targetSlots, Uint8List kinds)
    : slotIds_(std::move(slotIds)),
      sourceSlots_(std::move(sourceSlots)),
      targetSlots_(std::move(targetSlots)),
      kinds_(std::move(kinds)) {
  // A null list counts as zero slots, so it goes only with empty columns.
  const std::size_t slots = slotIds_ ? slotIds_->size() : 0;
  if (sourceSlots_.size() != kinds_.size() || targetSlots_.size() != kinds_.size())
    throw vardle::ArgumentError("Index edge columns of another length");
  // Checked once here because idsAt reads the slots without a range check.
  for (std::size_t i = 0; i < kinds_.size(); ++i)
    if (sourceSlots_[i] < 0 || targetSlots_[i] < 0 || std::size_t(sourceSlots_[i]) >= slots ||
        std::size_t(targetSlots_[i]) >= slots)
      throw vardle::ArgumentError("Index edge slot out of range");
}

IndexEdges::IndexEdges(StringList sourceIds, StringList targetIds, Uint8List kinds)
    : kinds_(std::move(kinds)), sourceIds_(std::move(sourceIds)), targetIds_(std::move(targetIds)) {
  if (sourceIds_.size() != kinds_.size() || targetIds_.size() != kinds_.size())
    throw vardle::ArgumentError("Index edge columns of another length");
}

// The views point into the slot list or this object's own columns and are valid only as long as
// those are.
std::pair<std::string_view, std::string_view> IndexEdges::idsAt(std::size_t i) const {
  if (slotIds_) return {(*slotIds_)[std::size_t(sourceSlots_[i])], (*slotIds_)[std::size_t(targetSlots_[i])]};
  return {sourceIds_[i], targetIds_[i]};
}

std::uint8_t edgeKindOfRelation(int relationKind) noexcept {
  if (relationKind == 0 || relationKind == 3) return kEdgeReference;
  if (relationKind == 1) return kEdgeMention;
  return kEdgeTermInText;
}

IndexEdges readIndexEdges(const IndexRelations& relations, const std::filesystem::path& file,
                          const std::shared_ptr<const StringList>& ids, const IdIndex& index) {
  SiteSlots slots(ids, index);
  Int32List sources, targets;
  Uint8List kinds;
  // Edges from an unknown source and edges from a node to itself are dropped. Repeated edges stay
  // in; the graph builder merges them by pair.
  relations.readAll(file, [&](int kind, std::string_view sourceId, std::string_view targetId) {
    const auto source = index.find(sourceId);
    if (source == index.end()) return;
    const auto target = slots.slot(kind, targetId);
    if (!target || *target == source->second) return;
    sources.push_back(source->second);
    targets.push_back(*target);
    kinds.push_back(edgeKindOfRelation(kind));
  });
  // The slot list is fetched after the read, because the read may have appended sites to it.
  return IndexEdges(slots.slotIds(), std::move(sources), std::move(targets), std::move(kinds));
}

PatchedIndexEdges patchIndexEdges(const IndexRelations& relations, const std::filesystem::path& file,
                                  const std::shared_ptr<const StringList>& ids, const IdIndex& index,
                                  const IndexEdges& current, const std::vector<std::string>& changedIds,
                                  bool targets) {
  SiteSlots slots(ids, index);
  const auto n = static_cast<std::int32_t>(ids->size());
  // Web slots start at n, so the base leaves room above the ids for targets that are sites.
  const std::uint64_t base = std::uint64_t(n) + 65536;
  std::vector<bool> marked(std::size_t(n), false);
  for (const std::string& id : changedIds)
    if (const auto found = index.find(id); found != index.end() && found->second < n)
      marked[std::size_t(found->second)] = true;

  // Old edges carry no relation kind, so the prefix decides whether an unknown id may be appended
  // as a site. -1 marks an id that is gone.
  const auto slotOfId = [&slots](std::string_view id) -> std::int32_t {
    const auto slot = slots.slot(id.starts_with("web:") ? 3 : 0, id);
    return slot ? *slot : -1;
  };
  // Old slots mapped by id when the edges were read against another list.
  std::vector<std::int32_t> remap;
  const bool byPairs = !current.slotIds();
  // Compared by pointer: the same list means the same slots. Otherwise each old slot is translated
  // once, not once per edge. An old site keeps a slot even if no edge uses it any more.
  if (!byPairs && current.slotIds() != ids) {
    remap.reserve(current.slotIds()->size());
    for (const std::string& id : *current.slotIds())
      remap.push_back(slotOfId(id));
  }

  Int32List sources, targetSlots;
  Uint8List kinds;
  std::unordered_set<std::uint64_t> before, after;
  for (std::size_t e = 0; e < current.size(); ++e) {
    std::int32_t source, target;
    if (byPairs) {
      const auto [sourceId, targetId] = current.idsAt(e);
      source = slotOfId(sourceId);
      target = slotOfId(targetId);
    } else if (!remap.empty()) {
      source = remap[std::size_t(current.sourceSlots()[e])];
      target = remap[std::size_t(current.targetSlots()[e])];
    } else {
      source = current.sourceSlots()[e];
      target = current.targetSlots()[e];
    }
    if (source < 0 || target < 0 || source >= n) continue;
    const std::uint8_t kind = current.kinds()[e];
    // A source is below n by now, but a target may be a web slot, which has no mark; hence the
    // extra test before indexing.
    if (marked[std::size_t(source)] || (targets && target < n && marked[std::size_t(target)])) {
      // Dropped edges are remembered only for the comparison at the end. The read below brings
      // back those that still exist.
      before.insert(indexEdgeKey(base, source, target, kind));
      continue;
    }
    sources.push_back(source);
    targetSlots.push_back(target);
    kinds.push_back(kind);
  }
  relations.readOf(
      file, changedIds,
      [&](int relationKind, std::string_view sourceId, std::string_view targetId) {
        const auto source = index.find(sourceId);
        if (source == index.end()) return;
        const auto target = slots.slot(relationKind, targetId);
        if (!target || *target == source->second) return;
        const std::uint8_t kind = edgeKindOfRelation(relationKind);
        sources.push_back(source->second);
        targetSlots.push_back(*target);
        kinds.push_back(kind);
        after.insert(indexEdgeKey(base, source->second, *target, kind));
      },
      targets);
  // Sets of equal size are equal if one holds every key of the other, so order and repeats do not
  // count as a change. Before {A, B} and after {A, C} have the same size, but C is missing from
  // the first.
  bool changed = before.size() != after.size();
  for (auto it = after.begin(); !changed && it != after.end(); ++it)
    changed = !before.contains(*it);
  return {IndexEdges(slots.slotIds(), std::move(sources), std::move(targetSlots), std::move(kinds)), changed};
}

// The groups follow the facts ids here, with sites behind them, while the graph numbers sites
// before groups. Slots are therefore not node numbers and have to be mapped by id.
std::shared_ptr<const StringList> graphIdsOf(const GraphFacts& facts) {
  StringList ids = facts.ids;
  for (const std::string_view group : kGroupIds)
    ids.emplace_back(group);
  return std::make_shared<const StringList>(std::move(ids));
}

IdIndex idIndexOf(const StringList& ids) {
  IdIndex index;
  index.reserve(ids.size());
  // A repeated id keeps its last position: for a, b, a the entry of a is 2.
  for (std::size_t i = 0; i < ids.size(); ++i)
    index[ids[i]] = static_cast<std::int32_t>(i);
  return index;
}

}  // namespace qavro::graph
