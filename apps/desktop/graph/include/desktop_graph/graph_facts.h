#pragma once

// Graph facts: the columnar snapshot of a vault's documents, persons,
// projects, topics and terms with their links, as the vault worker sends it
// to the graph worker's facts port.
//
// Three message forms travel on the facts port (all `WireList`s):
//   whole facts  [generation, ids, kinds, labels, details, colors,
//                 edgeSources, edgeTargets, edgeKinds]
//   transfer     ["begin", generation], ["chunk", ids, ... edgeKinds] (edge
//                sources count from 0 within each chunk), ["end"]
//   delta        ["delta", baseGeneration, generation, ids, ... edgeKinds,
//                 removedIds]
// The producer builds them with `GraphFactsCollector::begin` / `chunk` and
// `GraphFactsDelta::encode`; the graph worker reassembles transfers with a
// `GraphFactsCollector` and keeps the current facts in a `GraphFactsStore`,
// which classifies every change as none, labels or structure.
//
// Node kinds in facts: 0 document, 1 person, 2 project, 3 topic, 4 term.
// Edge kinds: 0 assigned, 1 child document, 2 subtopic, 3 valid in (a
// person's or term's further graph links), 4 relation, 5 participation (a
// document's meeting participants).
//
// Decoders check types, lengths, kinds and edge sources: a malformed message
// throws GraphWireError and changes nothing. Single-threaded objects; the
// messages are moved between threads.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop_graph/wire.h"

namespace qavro::graph {

inline constexpr std::uint8_t kFactsNodeKinds = 5;  // kinds 0..4
inline constexpr std::uint8_t kFactsEdgeKinds = 6;  // kinds 0..5
inline constexpr std::size_t kFactsChunkNodes = 16384;

struct GraphFacts {
  std::int64_t generation = 0;
  StringList ids;
  Uint8List kinds;
  StringList labels;
  OptionalStringList details;
  OptionalStringList colors;
  Int32List edgeSources;
  StringList edgeTargets;
  Uint8List edgeKinds;

  std::size_t nodeCount() const noexcept { return ids.size(); }
  std::size_t edgeCount() const noexcept { return edgeKinds.size(); }

  // Throws GraphWireError unless the node columns and the edge columns each
  // have one length, kinds are in range and every edge source is a node.
  void validate() const;

  friend bool operator==(const GraphFacts&, const GraphFacts&) = default;
};

// The 9-element whole-facts list, and back (validated).
WireList encodeGraphFacts(GraphFacts facts);
GraphFacts decodeGraphFacts(WireList message);

enum class GraphFactsChange { none, labels, structure };

struct GraphFactsDelta {
  std::int64_t baseGeneration = 0;
  GraphFacts facts;  // the changed nodes; `facts.generation` is the new generation
  StringList removedIds;

  std::int64_t generation() const noexcept { return facts.generation; }

  // The 12-element delta message.
  WireList encode() &&;
  // Null for an empty list or one that does not start with "delta"; throws
  // GraphWireError for a malformed delta.
  static std::optional<GraphFactsDelta> decode(WireList message);
};

class GraphFactsCollector {
 public:
  static WireList begin(std::int64_t generation);
  static WireList chunk(StringList ids, Uint8List kinds, StringList labels, OptionalStringList details,
                        OptionalStringList colors, Int32List edgeSources, StringList edgeTargets,
                        Uint8List edgeKinds);

  // Takes a transfer message (its first element a text). Returns the complete
  // facts on the "end" of an open transfer, else null. "begin" discards a
  // transfer still open; a chunk is appended whether or not one is open;
  // other first texts and an "end" with no open transfer are ignored. A
  // malformed chunk throws GraphWireError and leaves the columns as they
  // were.
  std::optional<GraphFacts> add(WireList message);

  bool open() const noexcept { return generation_.has_value(); }

 private:
  std::optional<std::int64_t> generation_;
  GraphFacts columns_;
};

class GraphFactsStore {
 public:
  const GraphFacts* facts() const noexcept { return facts_ ? &*facts_ : nullptr; }
  const std::vector<std::int32_t>& labelChanges() const noexcept { return labelChanges_; }
  const StringList& addedIds() const noexcept { return addedIds_; }

  GraphFactsChange replace(GraphFacts next);
  // Null when there are no facts yet or the base generation is not the
  // stored one (nothing changes then).
  std::optional<GraphFactsChange> apply(GraphFactsDelta delta);

  // The edges of node i are order[offsets[i]] .. order[offsets[i + 1] - 1],
  // in edge-column order.
  struct EdgeIndex {
    std::vector<std::int32_t> offsets;
    std::vector<std::int32_t> order;
  };
  static EdgeIndex edgeIndexOf(const GraphFacts& facts);

 private:
  const EdgeIndex& edges();
  const std::unordered_map<std::string, std::int32_t>& idIndex();
  GraphFactsChange mergeStructure(GraphFactsDelta& delta, const EdgeIndex& deltaEdges);

  std::optional<GraphFacts> facts_;
  std::optional<std::unordered_map<std::string, std::int32_t>> idIndex_;
  std::optional<EdgeIndex> edgeIndex_;
  std::vector<std::int32_t> labelChanges_;
  StringList addedIds_;
};

}  // namespace qavro::graph
