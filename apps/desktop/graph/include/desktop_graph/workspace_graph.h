#pragma once

// The graph worker's model of one vault: every node of the graph facts, the
// web sites the index edges link to, and the four fixed groups "~unfiled",
// "~people", "~terms" and "~web" (always the last four indices). It holds a
// deduplicated undirected adjacency (the smallest edge kind stands for a
// pair), the containment tree of projects, topics and groups, per-container
// member counts by category, sorted child lists and a colour tone per node.
//
// Node indices: 0..n-1 the facts' nodes in facts order, n..n+s-1 the sites
// sorted by id in code-unit order (kind 7, label = the id without "web:"),
// then the fixed groups (kind 5). Node kinds: 0 document, 1 person,
// 2 project, 3 topic, 4 term, 5 group, 7 site; 2, 3 and 5 are containers.
//
// Built once by `build`, which never fails on content (unknown ids, self
// edges and repeated edges are skipped; a subtopic edge that would close a
// cycle is ignored; a parent-document cycle sends its documents to
// "~unfiled"). Afterwards only `patchLabels` changes it. Single-threaded;
// it lives inside the graph worker and is never sent across ports.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop_graph/graph_facts.h"
#include "desktop_graph/graph_records.h"
#include "desktop_graph/index_edges.h"

namespace qavro::graph {

namespace kind {
inline constexpr std::uint8_t document = 0, person = 1, project = 2, topic = 3, term = 4, group = 5, more = 6,
                              site = 7;
constexpr bool isGroup(std::uint8_t k) noexcept { return k == project || k == topic || k == group; }
}  // namespace kind

inline constexpr int kCategories = 6;  // documents, persons, projects, topics, terms, sites

class WorkspaceGraph {
 public:
  static WorkspaceGraph build(const GraphFacts& facts, const IndexEdges& edges);

  // Takes the new labels and details of `changed` (indices into the facts,
  // whose node order must be the model's) and re-sorts the sibling lists
  // that hold them. Throws ArgumentError for an index that is not a facts
  // node or facts of another length.
  void patchLabels(const GraphFacts& facts, std::span<const std::int32_t> changed);
  // The largest pair matrix a scene may keep; larger scenes aggregate their
  // edges in a hash map instead.
  static constexpr std::size_t kPairMatrixLimit = std::size_t(1) << 24;

  int nodeCount() const noexcept { return nodeCount_; }
  int factsCount() const noexcept { return factsCount_; }
  int edgeCount() const noexcept { return edgeCount_; }
  const std::shared_ptr<const StringList>& ids() const noexcept { return ids_; }
  const IdIndex& indexOf() const noexcept { return indexOf_; }
  std::int32_t find(std::string_view id) const;  // -1 when absent
  const Uint8List& kinds() const noexcept { return kinds_; }
  const StringList& labels() const noexcept { return labels_; }
  const OptionalStringList& details() const noexcept { return details_; }
  const Int32List& offsets() const noexcept { return offsets_; }
  const Int32List& neighbours() const noexcept { return neighbours_; }
  const Uint8List& neighbourKinds() const noexcept { return neighbourKinds_; }
  const Int32List& containers() const noexcept { return containers_; }
  const Int32List& containerOrder() const noexcept { return containerOrder_; }
  std::span<const std::int32_t> categoryCounts(std::int32_t node) const;
  // Empty for a node that is not a container.
  const Int32List& groupChildren(std::int32_t node) const;
  const Int32List& memberChildren(std::int32_t node) const;
  const Int32List& topGroups() const noexcept { return topGroups_; }
  const Int32List& topMembers() const noexcept { return topMembers_; }
  const Uint8List& tones() const noexcept { return tones_; }
  // Lower-cased labels for search, made on first use.
  const StringList& foldedLabels();

  std::int32_t unfiledGroup() const noexcept { return nodeCount_ - 4; }
  std::int32_t peopleGroup() const noexcept { return nodeCount_ - 3; }
  std::int32_t termsGroup() const noexcept { return nodeCount_ - 2; }
  std::int32_t webGroup() const noexcept { return nodeCount_ - 1; }

  int degree(std::int32_t node) const {
    return offsets_[std::size_t(node) + 1] - offsets_[std::size_t(node)];
  }
  // Bit k for kind code k; codes above 63 add nothing; a negative code is an
  // ArgumentError.
  static std::uint64_t maskOf(const std::set<std::int64_t>& hiddenKinds);
  int shownCount(std::int32_t node, std::uint64_t hidden) const;
  int totalOf(std::int32_t node) const;
  bool groupShown(std::int32_t node, std::uint64_t hidden) const;
  std::int32_t shownContainer(std::int32_t node, std::uint64_t hidden) const;

  static std::uint8_t hashTone(std::string_view id) noexcept;

  // --- Queries of the graph views (they write only the model's caches) ---

  // The visible children of container `node` (-1: the top level) under the
  // hidden mask, in display order: containers, then members. A hidden
  // project or topic is flattened into its place; a hidden fixed group drops
  // out with all it holds. Cached per (node, mask) until `patchLabels`.
  const Int32List& childrenOf(std::int32_t node, std::uint64_t hidden);

  // The overview: the top level and the expanded containers in pages (60 at
  // the top, 40 inside), required nodes of `revealed` and `opened` with
  // everything above them, up to 24 neighbours per opened node, and the
  // edges between the nodes that stand for everything else, folded, weighted
  // and cut to the edge budget; laid out around parents or openers. Ids not
  // in the model are skipped.
  GraphScene scene(const GraphRequest& request);

  // The neighbourhood of `center` in rings of 1 to 3 levels; the empty scene
  // for an id that is not in the model or names a fixed group.
  GraphScene localScene(const LocalGraphRequest& request) const;

  // Path, degree, counts per edge kind, the first 16 neighbours and the
  // member count of one node; none for an id that is not in the model.
  std::optional<GraphNodeDetails> details(std::string_view id) const;

  // Up to 30 nodes whose label holds the query (case-insensitive), prefix
  // hits before substring hits, each by degree then label. A blank query
  // finds nothing; fixed groups and hidden kinds are never hits.
  std::vector<GraphHit> search(std::string_view query, const std::set<std::int64_t>& hiddenKinds);

  // The containers above `node`, topmost first.
  Int32List pathOf(std::int32_t node) const;

 private:
  WorkspaceGraph() = default;
  struct Builder;
  bool byGroup(std::int32_t a, std::int32_t b) const;
  bool byMember(std::int32_t a, std::int32_t b) const;
  void sortGroups(Int32List& list) const;
  void sortMembers(Int32List& list) const;
  // Adjacency entries by edge kind, then neighbour degree (high first), then
  // neighbour index.
  bool neighbourEntryBefore(std::int32_t e, std::int32_t f) const;
  // Lays the scene's nodes out and fills its positions, radii and totals.
  void layOut(GraphScene& scene, Float64List radii, Int32List anchors, Int32List rings,
              const GraphLayoutHint& hint, const std::unordered_map<std::int32_t, LayoutPoint>& fixed,
              std::chrono::steady_clock::time_point started) const;

  int nodeCount_ = 0;
  int factsCount_ = 0;
  int edgeCount_ = 0;
  std::shared_ptr<const StringList> ids_;
  IdIndex indexOf_;
  Uint8List kinds_;
  StringList labels_;
  OptionalStringList details_;
  Int32List offsets_;
  Int32List neighbours_;
  Uint8List neighbourKinds_;
  Int32List containers_;
  Int32List containerOrder_;
  Int32List categoryCounts_;
  std::vector<Int32List> groupChildren_;
  std::vector<Int32List> memberChildren_;
  Int32List topGroups_;
  Int32List topMembers_;
  Uint8List tones_;
  std::optional<StringList> foldedLabels_;
  std::map<std::pair<std::int32_t, std::uint64_t>, Int32List> childrenCache_;
  // Scene edge aggregation over scene-node pairs, kept between calls and
  // all zero outside a call.
  Int32List pairCounts_;
  Uint8List pairKinds_;
};

}  // namespace qavro::graph
