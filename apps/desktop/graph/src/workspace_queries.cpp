// The neighbourhood scene, node details and label search of the model.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_map>

#include "desktop_graph/workspace_graph.h"
#include "vardle_domain/text_case.h"
#include "vardle_domain/utf16.h"

namespace qavro::graph {

namespace {

// Caps only the neighbour list in details(); the per-kind edge counts there still cover every
// entry.
constexpr std::size_t kDetailNeighbours = 16;
// One budget shared by prefix hits and hits further inside a label.
constexpr std::size_t kSearchHits = 30;

// The shift needs k below 64; a larger kind would be undefined behaviour.
bool hiddenKindOf(std::uint64_t mask, std::uint8_t k) { return (mask & (std::uint64_t(1) << k)) != 0; }

// Strips ASCII blanks only and returns a view into the caller's text, so that text must outlive
// the result. A query of nothing but blanks comes back empty.
std::string_view trimmedQuery(std::string_view text) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && space(text.back()))
    text.remove_suffix(1);
  return text;
}

}  // namespace

// Takes positions in neighbours_, not node indices. Lower edge kinds come first, then the
// neighbour with the higher degree, then the lower node index, which keeps the order the same from
// run to run.
bool WorkspaceGraph::neighbourEntryBefore(std::int32_t e, std::int32_t f) const {
  const std::uint8_t ke = neighbourKinds_[std::size_t(e)], kf = neighbourKinds_[std::size_t(f)];
  if (ke != kf) return ke < kf;
  const std::int32_t a = neighbours_[std::size_t(e)], b = neighbours_[std::size_t(f)];
  return degree(a) != degree(b) ? degree(a) > degree(b) : a < b;
}

// Ids and edges must already be in the scene, since the layout starts from them. The caller takes
// the start time before it gathers nodes, so buildMicros spans gathering as well as layout.
void WorkspaceGraph::layOut(GraphScene& scene, Float64List radii, Int32List anchors, Int32List rings,
                            const GraphLayoutHint& hint,
                            const std::unordered_map<std::int32_t, LayoutPoint>& fixed,
                            std::chrono::steady_clock::time_point started) const {
  LayoutInput layout =
      graph_layout::startLayout(scene.ids, radii, std::move(anchors), std::move(rings), scene.edgeSources,
                                scene.edgeTargets, scene.edgeWeights, hint, fixed);
  graph_layout::forceLayout(layout);
  scene.xs = std::move(layout.xs);
  scene.ys = std::move(layout.ys);
  // Moved only now because startLayout reads the radii above.
  scene.radii = std::move(radii);
  scene.totalNodes = nodeCount_ - 4;
  scene.totalEdges = edgeCount_;
  scene.buildMicros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
          .count();
}

// Climbs containers_ and reverses the result, so the outermost container comes first and the node
// itself is left out. The size check ends the walk even if the containers form a loop.
Int32List WorkspaceGraph::pathOf(std::int32_t node) const {
  Int32List path;
  for (std::int32_t at = containers_[std::size_t(node)]; at >= 0 && std::ssize(path) < nodeCount_;
       at = containers_[std::size_t(at)])
    path.push_back(at);
  std::reverse(path.begin(), path.end());
  return path;
}

// Grows outwards from the centre level by level, then collects the edges among all chosen nodes,
// not only those the search followed. An unknown centre, or one at or past unfiledGroup(), gives
// an empty scene.
GraphScene WorkspaceGraph::localScene(const LocalGraphRequest& request) const {
  const auto started = std::chrono::steady_clock::now();
  const std::int32_t center = find(request.center);
  if (center < 0 || center >= unfiledGroup()) return GraphScene::empty();
  const std::uint64_t hidden = maskOf(request.hiddenKinds);
  const int depth = int(std::clamp<std::int64_t>(request.depth, 1, 3));
  // At least one, so the centre has a place even when the request asks for zero or fewer nodes.
  const auto limit = std::size_t(std::max<std::int64_t>(1, request.maxNodes));
  const auto admissible = [&](std::int32_t j) {
    return j < unfiledGroup() && !hiddenKindOf(hidden, kinds_[std::size_t(j)]);
  };
  const auto byNeighbourOrder = [this](std::int32_t e, std::int32_t f) { return neighbourEntryBefore(e, f); };

  // The three lists run in parallel by scene index, with the centre at 0. Predecessors hold scene
  // indices, while nodes holds model indices.
  std::vector<std::int32_t> nodes{center}, levels{0}, predecessors{-1};
  std::unordered_map<std::int32_t, std::int32_t> sceneOf{{center, 0}};
  std::vector<std::int32_t> frontier{0};
  for (int level = 1; level <= depth && nodes.size() < limit; ++level) {
    std::size_t room = limit - nodes.size();
    // Levels before the last may use two thirds of what is left, so deeper ones get a share. With
    // limit 100 and depth 2, level 1 has 99 places and may fill 66; level 2 then has 33.
    if (level < depth) room = std::max<std::size_t>(1, room * 2 / 3);
    // From level 2 on, a frontier node may add at most this many, so one hub can't use up the
    // level. With 33 places and 66 frontier nodes the division gives 0 and the floor of 3 applies.
    // The inner max avoids dividing by an empty frontier.
    const std::size_t quota = std::max<std::size_t>(3, room / std::max<std::size_t>(1, frontier.size()));
    std::vector<std::int32_t> next;
    for (const std::int32_t s : frontier) {
      if (nodes.size() >= limit || next.size() >= room) break;
      const std::int32_t v = nodes[std::size_t(s)];
      std::vector<std::int32_t> candidates;
      for (std::int32_t e = offsets_[std::size_t(v)]; e < offsets_[std::size_t(v) + 1]; ++e) {
        const std::int32_t j = neighbours_[std::size_t(e)];
        // Keeps the entry position rather than the node, because the sort needs the edge kind too.
        if (admissible(j) && !sceneOf.contains(j)) candidates.push_back(e);
      }
      std::sort(candidates.begin(), candidates.end(), byNeighbourOrder);
      std::size_t added = 0;
      for (const std::int32_t e : candidates) {
        if (next.size() >= room || nodes.size() >= limit || (level >= 2 && added >= quota)) break;
        const std::int32_t j = neighbours_[std::size_t(e)];
        // Two entries can lead to the same neighbour, and the filter above ran before either was
        // added. The first in sort order wins.
        if (sceneOf.contains(j)) continue;
        // The current size is the new node's scene index, so it has to be read before the push to
        // nodes.
        sceneOf.emplace(j, std::int32_t(nodes.size()));
        next.push_back(std::int32_t(nodes.size()));
        nodes.push_back(j);
        levels.push_back(level);
        predecessors.push_back(s);
        ++added;
      }
    }
    frontier = std::move(next);
  }

  GraphScene out;
  const std::size_t n = nodes.size();
  Int32List shownEntries(n, 0);
  for (std::size_t a = 0; a < n; ++a) {
    const std::int32_t v = nodes[a];
    for (std::int32_t e = offsets_[std::size_t(v)]; e < offsets_[std::size_t(v) + 1]; ++e) {
      const auto found = sceneOf.find(neighbours_[std::size_t(e)]);
      if (found == sceneOf.end()) continue;
      ++shownEntries[a];
      // An edge is emitted from its lower scene index only, so entries seen from both ends give
      // one edge; self-links drop out as well. The count above is taken first because it needs the
      // entries of both ends.
      if (std::size_t(found->second) <= a) continue;
      out.edgeSources.push_back(std::int32_t(a));
      out.edgeTargets.push_back(found->second);
      out.edgeWeights.push_back(1);
      out.edgeKinds.push_back(neighbourKinds_[std::size_t(e)]);
    }
  }
  Float64List radii;
  for (std::size_t a = 0; a < n; ++a) {
    const auto at = std::size_t(nodes[a]);
    out.ids.push_back((*ids_)[at]);
    out.labels.push_back(labels_[at]);
    out.kinds.push_back(kinds_[at]);
    out.documentTypes.push_back(details_[at]);
    out.tones.push_back(tones_[at]);
    out.parents.push_back(-1);
    const int deg = degree(nodes[a]);
    out.degrees.push_back(deg);
    double radius = 0;
    if (kind::isGroup(kinds_[at])) {
      const int count = shownCount(nodes[a], hidden);
      out.counts.push_back(count);
      // Grows with the logarithm of the count: 7 shown members give 10 + 2.6 * 3 = 17.8.
      radius = 10 + 2.6 * std::log2(double(count) + 1);
    } else {
      // For other nodes the count is the connections left out of the scene: degree 9 with 4
      // entries shown gives 5.
      out.counts.push_back(std::max(0, deg - shownEntries[a]));
      // Degree 15 gives 12.4, and the cap of 16 takes hold from degree 76.
      radius = std::min(16.0, 6 + 1.6 * std::log2(double(deg) + 1));
    }
    if (a == 0) radius = std::max(radius, 22.0);
    radii.push_back(radius);
    out.flags.push_back(a == 0 ? scene_flag::revealed : 0);
    out.levels.push_back(std::uint8_t(levels[a]));
  }
  out.center = request.center;
  // Each node is anchored to the one it was reached from, its level serves as its ring, and the
  // centre is held at a fixed point.
  layOut(out, std::move(radii), Int32List(predecessors.begin(), predecessors.end()),
         Int32List(levels.begin(), levels.end()), request.hint, {{0, LayoutPoint{}}}, started);
  return out;
}

// Unlike localScene(), this accepts every index that find() returns, including those from
// unfiledGroup() up.
std::optional<GraphNodeDetails> WorkspaceGraph::details(std::string_view id) const {
  const std::int32_t node = find(id);
  if (node < 0) return std::nullopt;
  const auto at = std::size_t(node);
  GraphNodeDetails out;
  out.id = std::string(id);
  out.label = labels_[at];
  out.kind = kinds_[at];
  out.documentType = details_[at];
  for (const std::int32_t c : pathOf(node))
    out.path.emplace_back((*ids_)[std::size_t(c)], labels_[std::size_t(c)]);
  out.degree = degree(node);
  std::vector<std::int32_t> entries;
  for (std::int32_t e = offsets_[at]; e < offsets_[at + 1]; ++e) {
    // Kinds of 8 and above share the last slot.
    ++out.edgeKindCounts[std::min<std::size_t>(8, neighbourKinds_[std::size_t(e)])];
    entries.push_back(e);
  }
  const std::size_t take = std::min(kDetailNeighbours, entries.size());
  // Only the entries that will be shown need sorting; the rest stay in no particular order.
  std::partial_sort(entries.begin(), entries.begin() + std::ptrdiff_t(take), entries.end(),
                    [this](std::int32_t e, std::int32_t f) { return neighbourEntryBefore(e, f); });
  for (std::size_t t = 0; t < take; ++t) {
    const auto j = std::size_t(neighbours_[std::size_t(entries[t])]);
    out.neighbours.push_back({(*ids_)[j], labels_[j], kinds_[j], neighbourKinds_[std::size_t(entries[t])]});
  }
  // The empty mask means the request's hidden kinds play no part in this count.
  out.memberCount = kind::isGroup(kinds_[at]) ? shownCount(node, 0) : 0;
  return out;
}

// Looks for the folded query as a substring of the folded labels. Labels that start with it rank
// ahead of all others, whatever their degree; a blank query finds nothing.
std::vector<GraphHit> WorkspaceGraph::search(std::string_view query,
                                             const std::set<std::int64_t>& hiddenKinds) {
  const std::string folded = vardle::text::lowerCase(trimmedQuery(query));
  if (folded.empty()) return {};
  const std::uint64_t hidden = maskOf(hiddenKinds);
  const StringList& labels = foldedLabels();
  std::vector<std::int32_t> prefix, inner;
  for (std::int32_t i = 0; i < unfiledGroup(); ++i) {
    if (hiddenKindOf(hidden, kinds_[std::size_t(i)])) continue;
    const std::size_t at = labels[std::size_t(i)].find(folded);
    if (at == 0)
      prefix.push_back(i);
    else if (at != std::string::npos)
      inner.push_back(i);
  }
  // The final comparison by index makes this a total order, so equal labels with equal degrees
  // still come out in a fixed order.
  const auto byRank = [this](std::int32_t a, std::int32_t b) {
    if (degree(a) != degree(b)) return degree(a) > degree(b);
    const int byLabel = vardle::utf16::compare(labels_[std::size_t(a)], labels_[std::size_t(b)]);
    return byLabel != 0 ? byLabel < 0 : a < b;
  };
  const auto best = [&](std::vector<std::int32_t>& list, std::size_t room) {
    const std::size_t take = std::min(room, list.size());
    std::partial_sort(list.begin(), list.begin() + std::ptrdiff_t(take), list.end(), byRank);
    list.resize(take);
  };
  best(prefix, kSearchHits);
  // Must follow the cut of prefix to 30 or fewer, or the unsigned subtraction could wrap. With 12
  // prefix hits, 18 places remain.
  best(inner, kSearchHits - prefix.size());
  prefix.insert(prefix.end(), inner.begin(), inner.end());
  std::vector<GraphHit> hits;
  for (const std::int32_t i : prefix) {
    std::string path;
    for (const std::int32_t c : pathOf(i)) {
      if (!path.empty()) path += " \u203A ";
      path += labels_[std::size_t(c)];
    }
    hits.push_back(
        {(*ids_)[std::size_t(i)], kinds_[std::size_t(i)], labels_[std::size_t(i)], std::move(path)});
  }
  return hits;
}

}  // namespace qavro::graph
