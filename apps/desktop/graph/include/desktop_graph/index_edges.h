#pragma once

// Reference, mention and term edges that only the search index knows, read
// from the published index file and kept as integer slots over one shared id
// list. Web sites, which are not vault objects, get the ids "web:" + host and
// take slots after the known ids.
//
// Relation kinds of the index and the edge kinds they become:
//   0 a document references an object        -> 6 reference
//   1 a document names a person (not a participant) -> 7 mention
//   2 a document's text contains a term       -> 8 term in text
//   3 a document links to a web site ("web:" + site) -> 6 reference
//
// The index is read through `IndexRelations`, two callbacks over the index
// file that deliver (relation kind, source id, target id) in the kinds'
// order 0..3, nothing for a missing file, and throw on a locked or damaged
// one (the failure passes to the caller of `readIndexEdges` /
// `patchIndexEdges`). Pure functions otherwise; any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "desktop_graph/graph_facts.h"

namespace qavro::graph {

inline constexpr std::uint8_t kEdgeReference = 6;
inline constexpr std::uint8_t kEdgeMention = 7;
inline constexpr std::uint8_t kEdgeTermInText = 8;

using RelationCallback = std::function<void(int kind, std::string_view source, std::string_view target)>;

struct IndexRelations {
  // Every relation of the file.
  std::function<void(const std::filesystem::path& file, const RelationCallback& deliver)> readAll;
  // The relations of the given documents; with `targets` also those that
  // point at them (a relation between two given ids is delivered once).
  std::function<void(const std::filesystem::path& file, const std::vector<std::string>& ids,
                     const RelationCallback& deliver, bool targets)>
      readOf;
};

// Looked up by std::string_view without making a string.
struct IdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view id) const noexcept { return std::hash<std::string_view>{}(id); }
};
using IdIndex = std::unordered_map<std::string, std::int32_t, IdHash, std::equal_to<>>;

class IndexEdges {
 public:
  static IndexEdges empty();
  // Edges over slots: `slotIds` is shared with whoever read them.
  IndexEdges(std::shared_ptr<const StringList> slotIds, Int32List sourceSlots, Int32List targetSlots,
             Uint8List kinds);
  // Edges over id pairs (no slots).
  IndexEdges(StringList sourceIds, StringList targetIds, Uint8List kinds);

  std::size_t size() const noexcept { return kinds_.size(); }
  const std::shared_ptr<const StringList>& slotIds() const noexcept { return slotIds_; }
  const Int32List& sourceSlots() const noexcept { return sourceSlots_; }
  const Int32List& targetSlots() const noexcept { return targetSlots_; }
  const Uint8List& kinds() const noexcept { return kinds_; }
  // (source id, target id) of edge i.
  std::pair<std::string_view, std::string_view> idsAt(std::size_t i) const;

 private:
  IndexEdges() = default;
  std::shared_ptr<const StringList> slotIds_;
  Int32List sourceSlots_;
  Int32List targetSlots_;
  Uint8List kinds_;
  StringList sourceIds_;
  StringList targetIds_;
};

// The edge kind of an index relation kind.
std::uint8_t edgeKindOfRelation(int relationKind) noexcept;

// All relations of `file` against `ids` (with their `index`).
IndexEdges readIndexEdges(const IndexRelations& relations, const std::filesystem::path& file,
                          const std::shared_ptr<const StringList>& ids, const IdIndex& index);

struct PatchedIndexEdges {
  IndexEdges edges;
  bool changed = false;
};

// The current edges with those of `changedIds` re-read: kept edges first in
// their old order, then the re-read ones in delivery order. `changed` is
// true when the edges of the changed objects differ as a set.
PatchedIndexEdges patchIndexEdges(const IndexRelations& relations, const std::filesystem::path& file,
                                  const std::shared_ptr<const StringList>& ids, const IdIndex& index,
                                  const IndexEdges& current, const std::vector<std::string>& changedIds,
                                  bool targets = false);

// The facts ids followed by the four fixed groups "~unfiled", "~people",
// "~terms" and "~web": the id list a model of these facts will have before
// its sites.
std::shared_ptr<const StringList> graphIdsOf(const GraphFacts& facts);
IdIndex idIndexOf(const StringList& ids);

}  // namespace qavro::graph
