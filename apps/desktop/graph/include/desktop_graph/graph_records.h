#pragma once

// The records the graph worker and its client exchange, each with its list
// encoding: requests for the overview, the neighbourhood and the network,
// the laid-out scene, node details, search hits and the network scene.
//
// Encoders move their record's columns into the list. Decoders take a list
// from a port and check every element's type, every column's length and
// every node index (parents, edge ends, links); anything else throws
// GraphWireError ("Malformed graph message: ..."), which fails that one
// request or answer. Typed columns are used as they arrive, without a copy.
// Pure functions; any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop_graph/graph_layout.h"
#include "desktop_graph/wire.h"

namespace qavro::graph {

WireList encodeLayoutHint(const GraphLayoutHint& hint);
GraphLayoutHint decodeLayoutHint(WireList list);

struct GraphRequest {
  std::set<std::string> expanded;
  std::set<std::string> opened;
  std::set<std::string> revealed;
  std::map<std::string, std::int64_t> pages;  // per more-node key, pages shown
  std::set<std::int64_t> hiddenKinds;
  std::int64_t maxNodes = 1500;
  std::int64_t maxEdges = 4000;
  std::int64_t edgesPerNode = 3;
  GraphLayoutHint hint;
};
WireList encodeGraphRequest(const GraphRequest& request);
GraphRequest decodeGraphRequest(WireList list);

struct LocalGraphRequest {
  std::string center;
  std::int64_t depth = 1;
  std::set<std::int64_t> hiddenKinds;
  std::int64_t maxNodes = 120;
  GraphLayoutHint hint;
};
WireList encodeLocalRequest(const LocalGraphRequest& request);
LocalGraphRequest decodeLocalRequest(WireList list);

namespace scene_flag {
inline constexpr std::uint8_t expanded = 0x01, pulledIn = 0x02, revealed = 0x04, opened = 0x08,
                              expandable = 0x10;
}

struct GraphScene {
  StringList ids;
  StringList labels;
  Uint8List kinds;
  OptionalStringList documentTypes;
  Uint8List tones;
  Int32List parents;
  Int32List counts;
  Int32List degrees;
  Uint8List flags;
  Float64List xs;
  Float64List ys;
  Float64List radii;
  Int32List edgeSources;
  Int32List edgeTargets;
  Int32List edgeWeights;
  Uint8List edgeKinds;
  StringList expandedIds;
  std::int64_t totalNodes = 0;
  std::int64_t totalEdges = 0;
  std::int64_t omittedEdges = 0;
  std::int64_t buildMicros = 0;
  Uint8List levels;  // zero-filled to the node count when left empty by `encode`
  std::optional<std::string> center;

  static GraphScene empty() { return {}; }
  std::size_t length() const noexcept { return ids.size(); }
  std::int32_t indexOf(std::string_view id) const;

  friend bool operator==(const GraphScene&, const GraphScene&) = default;
};
WireList encodeGraphScene(GraphScene scene);
GraphScene decodeGraphScene(WireList list);

struct GraphNeighbour {
  std::string id;
  std::string label;
  std::int64_t kind = 0;
  std::int64_t edgeKind = 0;
  friend bool operator==(const GraphNeighbour&, const GraphNeighbour&) = default;
};

struct GraphNodeDetails {
  std::string id;
  std::string label;
  std::int64_t kind = 0;
  std::optional<std::string> documentType;
  std::vector<std::pair<std::string, std::string>> path;  // (id, label), topmost first
  std::int64_t degree = 0;
  std::vector<std::int64_t> edgeKindCounts = std::vector<std::int64_t>(9, 0);
  std::vector<GraphNeighbour> neighbours;  // at most 16
  std::int64_t memberCount = 0;
  friend bool operator==(const GraphNodeDetails&, const GraphNodeDetails&) = default;
};
WireList encodeGraphDetails(const GraphNodeDetails& details);
GraphNodeDetails decodeGraphDetails(WireList list);

struct GraphHit {
  std::string id;
  std::int64_t kind = 0;
  std::string label;
  std::string path;
  friend bool operator==(const GraphHit&, const GraphHit&) = default;
};
// On the wire each hit is [id, label, kind, path].
WireList encodeGraphHits(const std::vector<GraphHit>& hits);
std::vector<GraphHit> decodeGraphHits(WireList list);

struct NetworkRequest {
  std::set<std::int64_t> hiddenKinds;
  std::int64_t maxNodes = 12000;
  std::int64_t maxLinks = 40000;
  bool resume = false;
};
WireList encodeNetworkRequest(const NetworkRequest& request);
// A three-element list decodes with `resume` false; only the boolean true
// resumes.
NetworkRequest decodeNetworkRequest(WireList list);

struct NetworkScene {
  StringList ids;
  StringList labels;
  Uint8List kinds;
  Uint8List tones;
  Int32List degrees;
  Float32List radii;
  Int32List linkSources;
  Int32List linkTargets;
  Uint8List linkKinds;
  Float32List positions;  // x, y per node
  std::int64_t totalNodes = 0;
  std::int64_t matchingNodes = 0;
  std::int64_t totalEdges = 0;
  std::int64_t omittedLinks = 0;
  std::int64_t buildMicros = 0;
  OptionalStringList subtypes;  // filled with nulls to the node count when left empty by `encode`

  static NetworkScene empty() { return {}; }
  // The node limit cut the network (the link limit does not count).
  bool truncated() const noexcept { return std::int64_t(ids.size()) < matchingNodes; }
  friend bool operator==(const NetworkScene&, const NetworkScene&) = default;
};
WireList encodeNetworkScene(NetworkScene scene);
// 15 elements decode with null subtypes.
NetworkScene decodeNetworkScene(WireList list);

}  // namespace qavro::graph
