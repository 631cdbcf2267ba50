/*
 * Builds the workspace graph from facts and index edges and answers queries on it. Builder numbers
 * the nodes, merges the edges into sorted adjacency rows, gives nodes a container, and derives the
 * tree, the counts, the order and the tones from that, each step reading what earlier ones filled.
 * Nodes are numbered facts first, then web sites, then the four fixed groups, and much of the code
 * relies on this order. Afterwards patchLabels can replace labels and details in place, while a
 * change to nodes or edges needs a new build.
 */
#include "desktop_graph/workspace_graph.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include "vardle_domain/errors.h"
#include "vardle_domain/text_case.h"
#include "vardle_domain/utf16.h"

namespace qavro::graph {

namespace {

const std::array<std::string_view, 4> kFixedGroups{"~unfiled", "~people", "~terms", "~web"};
const std::array<std::string_view, 5> kToneNames{"blue", "green", "amber", "red", "purple"};
// Returned by reference for nodes that hold no children, so it has to outlive the call.
const Int32List kNoChildren;

// Maps a node kind to its column in the category counts; -1 is not counted. shownCount maps column
// 5 back to the site kind, so the two must change together.
int categoryOf(std::uint8_t k) noexcept {
  if (k <= kind::term) return k;
  if (k == kind::site) return 5;
  return -1;
}

}  // namespace

// Holds references to its inputs and to the graph being filled, so it lives only within build.
struct WorkspaceGraph::Builder {
  struct RawEdge {
    std::int32_t a;
    std::int32_t b;
    std::uint8_t kind;
  };

  const GraphFacts& facts;
  const IndexEdges& edges;
  WorkspaceGraph& g;
  int n = 0;
  std::vector<RawEdge> raw;
  // Edges from the facts alone. Containers are derived from these, while raw also holds the index
  // edges.
  std::vector<RawEdge> structural;
  Int32List firstProject, firstTopic, parentDocument;
  Int32List slotNodes;  // node of each slot of the index edges, -1 none

  void nodes() {
    n = static_cast<int>(facts.nodeCount());
    StringList ids = facts.ids;
    g.indexOf_.reserve(facts.nodeCount() + 64);
    for (int i = 0; i < n; ++i)
      g.indexOf_[ids[std::size_t(i)]] = i;  // a repeated id keeps the later index
    // Edges over slots look each slot up once, not each end of each edge.
    if (const auto& slotIds = edges.slotIds()) {
      // At this point only facts nodes can be found. Slots of sites and groups stay -1 until
      // rawEdges looks them up again.
      slotNodes.reserve(slotIds->size());
      for (const std::string& id : *slotIds)
        slotNodes.push_back(lookup(id));
    }
    StringList sites;
    std::unordered_set<std::string_view> seen;
    for (std::size_t e = 0; e < edges.size(); ++e) {
      const auto [source, target] = edges.idsAt(e);
      // A site becomes a node only if an edge from a facts node leads to it, so unused slots in
      // the list add nothing.
      if (!target.starts_with("web:")) continue;
      const std::int32_t from =
          slotNodes.empty() ? lookup(source) : slotNodes[std::size_t(edges.sourceSlots()[e])];
      if (from < 0 || from >= n) continue;
      if ((slotNodes.empty() ? lookup(target) : slotNodes[std::size_t(edges.targetSlots()[e])]) >= 0)
        continue;  // a facts node of that id
      // The views in seen point into the ids of the edges, which outlive this method.
      if (seen.insert(target).second) sites.emplace_back(target);
    }
    // Sorting makes the numbering of the sites independent of the order in which the edges were
    // read.
    std::sort(sites.begin(), sites.end(),
              [](const std::string& a, const std::string& b) { return vardle::utf16::less(a, b); });
    g.kinds_ = facts.kinds;
    g.labels_ = facts.labels;
    g.details_ = facts.details;
    for (std::string& site : sites) {
      // Indexed and labelled before the string is moved into ids. The label drops the prefix:
      // web:abc becomes abc.
      g.indexOf_.emplace(site, static_cast<std::int32_t>(ids.size()));
      g.kinds_.push_back(kind::site);
      g.labels_.push_back(site.substr(4));
      g.details_.emplace_back();
      ids.push_back(std::move(site));
    }
    for (const std::string_view group : kFixedGroups) {
      // Assignment replaces an earlier entry, so the id of a fixed group leads to the group.
      g.indexOf_[std::string(group)] = static_cast<std::int32_t>(ids.size());
      g.kinds_.push_back(kind::group);
      g.labels_.emplace_back(group);
      g.details_.emplace_back();
      ids.emplace_back(group);
    }
    g.factsCount_ = n;
    g.nodeCount_ = static_cast<int>(ids.size());
    g.ids_ = std::make_shared<const StringList>(std::move(ids));
  }

  std::int32_t lookup(std::string_view id) const {
    const auto found = g.indexOf_.find(id);
    return found == g.indexOf_.end() ? -1 : found->second;
  }

  void rawEdges() {
    const int sitesEnd = g.nodeCount_ - 4;
    raw.reserve(facts.edgeCount() + edges.size());
    for (std::size_t e = 0; e < facts.edgeCount(); ++e) {
      const std::int32_t source = facts.edgeSources[e];
      const std::int32_t target = lookup(facts.edgeTargets[e]);
      // Edges from the facts join facts nodes only; unknown ends and self links are dropped.
      if (source < 0 || source >= n || target < 0 || target >= n || target == source) continue;
      raw.push_back({source, target, facts.edgeKinds[e]});
    }
    // Copied before the index edges are added, since homes must not see those.
    structural.assign(raw.begin(), raw.end());
    if (!slotNodes.empty()) {
      // Now with the sites and groups.
      const auto& slotIds = *edges.slotIds();
      for (std::size_t slot = 0; slot < slotIds.size(); ++slot)
        if (slotNodes[slot] < 0) slotNodes[slot] = lookup(slotIds[slot]);
    }
    for (std::size_t e = 0; e < edges.size(); ++e) {
      std::int32_t source, target;
      if (slotNodes.empty()) {
        const auto [sourceId, targetId] = edges.idsAt(e);
        source = lookup(sourceId);
        target = lookup(targetId);
      } else {
        source = slotNodes[std::size_t(edges.sourceSlots()[e])];
        target = slotNodes[std::size_t(edges.targetSlots()[e])];
      }
      // An index edge starts at a facts node and may end at a site, but not at a fixed group.
      if (source < 0 || target < 0 || source == target || source >= n || target >= sitesEnd) continue;
      raw.push_back({source, target, edges.kinds()[e]});
    }
  }

  // Counting sort by smaller endpoint, then per-bucket sorts; the first entry
  // per pair (the smallest kind) survives.
  void adjacency() {
    const auto N = std::size_t(g.nodeCount_);
    // Counts are stored one place further on, so that the running sum turns them into the start of
    // each bucket.
    Int32List bucketStart(N + 1, 0);
    for (const RawEdge& edge : raw)
      ++bucketStart[std::size_t(std::min(edge.a, edge.b)) + 1];
    for (std::size_t i = 1; i <= N; ++i)
      bucketStart[i] += bucketStart[i - 1];
    std::vector<std::uint64_t> values(raw.size());
    Int32List next(bucketStart.begin(), bucketStart.end() - 1);
    for (const RawEdge& edge : raw) {
      const auto low = std::size_t(std::min(edge.a, edge.b));
      // Sorting these numbers orders by the other end and then by kind. Kinds 2 and 1 towards node
      // 5 become 82 and 81, so 81 comes first and 82 is dropped as a repeat. Kinds must stay below
      // 16.
      values[std::size_t(next[low]++)] = std::uint64_t(std::max(edge.a, edge.b)) * 16 + edge.kind;
    }
    Int32List degree(N, 0);
    std::size_t kept = 0;
    for (std::size_t low = 0; low < N; ++low) {
      const auto begin = values.begin() + bucketStart[low];
      const auto end = values.begin() + bucketStart[low + 1];
      std::sort(begin, end);
      // No value divided by 16 can reach this, so the first entry is kept.
      std::uint64_t last = UINT64_MAX;
      auto out = begin;
      for (auto it = begin; it != end; ++it) {
        const std::uint64_t high = *it / 16;
        if (high == last) continue;
        last = high;
        *out++ = *it;
        ++degree[low];
        ++degree[std::size_t(high)];
      }
      // Survivors stay at the front of their bucket; mark the end.
      bucketStart[low] = static_cast<std::int32_t>(begin - values.begin());
      next[low] = static_cast<std::int32_t>(out - values.begin());
      kept += std::size_t(out - begin);
    }
    g.edgeCount_ = static_cast<int>(kept);
    g.offsets_.assign(N + 1, 0);
    for (std::size_t i = 0; i < N; ++i)
      g.offsets_[i + 1] = g.offsets_[i] + degree[i];
    // Each kept edge is stored twice, once in the row of either end.
    g.neighbours_.assign(2 * kept, 0);
    g.neighbourKinds_.assign(2 * kept, 0);
    Int32List fill(g.offsets_.begin(), g.offsets_.end() - 1);
    // Going through the lower ends in ascending order leaves each row sorted by neighbour: the
    // lower neighbours are written first, then the node's own bucket.
    for (std::size_t low = 0; low < N; ++low) {
      for (auto at = bucketStart[low]; at < next[low]; ++at) {
        const auto high = std::size_t(values[std::size_t(at)] / 16);
        const auto k = static_cast<std::uint8_t>(values[std::size_t(at)] % 16);
        g.neighbours_[std::size_t(fill[low])] = static_cast<std::int32_t>(high);
        g.neighbourKinds_[std::size_t(fill[low]++)] = k;
        g.neighbours_[std::size_t(fill[high])] = static_cast<std::int32_t>(low);
        g.neighbourKinds_[std::size_t(fill[high]++)] = k;
      }
    }
  }

  // Climbs from a node through its containers. The step limit ends the walk even if the chain had
  // a cycle.
  bool reaches(std::int32_t from, std::int32_t goal) const {
    for (int steps = 0; from >= 0 && steps <= g.nodeCount_; ++steps) {
      if (from == goal) return true;
      from = g.containers_[std::size_t(from)];
    }
    return false;
  }

  void homes() {
    const auto N = std::size_t(g.nodeCount_);
    g.containers_.assign(N, -1);
    firstProject.assign(N, -1);
    firstTopic.assign(N, -1);
    parentDocument.assign(N, -1);
    const auto& k = g.kinds_;
    // Where several edges qualify, the first in the order of the facts wins.
    for (const RawEdge& edge : structural) {
      const auto source = std::size_t(edge.a);
      const auto target = std::size_t(edge.b);
      if (edge.kind == 0 || edge.kind == 3) {
        if (k[target] == kind::project) {
          if (firstProject[source] < 0) firstProject[source] = edge.b;
        } else if (k[target] == kind::topic) {
          if (firstTopic[source] < 0) firstTopic[source] = edge.b;
        }
      } else if (edge.kind == 1) {
        if (k[source] == kind::document && k[target] == kind::document && parentDocument[source] < 0)
          parentDocument[source] = edge.b;
      } else if (edge.kind == 2) {
        const bool entities = (k[source] == kind::project || k[source] == kind::topic) &&
                              (k[target] == kind::project || k[target] == kind::topic);
        // Refuses a container that already lies inside the node. With A in B, a later edge from B
        // to A is skipped, which keeps the chains free of cycles.
        if (entities && g.containers_[source] < 0 && !reaches(edge.b, edge.a)) g.containers_[source] = edge.b;
      }
    }
    for (int i = 0; i < n; ++i) {
      const auto at = std::size_t(i);
      // A project goes before a topic, whatever the order of the edges.
      if (k[at] == kind::document || k[at] == kind::term)
        g.containers_[at] = firstProject[at] >= 0 ? firstProject[at] : firstTopic[at];
    }
    // Documents must have their containers before byNeighbourhood runs, because it counts them.
    inheritThroughParents();
    byNeighbourhood();
  }

  // A document without a container takes that of the nearest parent document that has one, or the
  // unfiled group. If 3 has parent 2, 2 has parent 1 and 1 lies in project 9, all three end up in
  // 9.
  void inheritThroughParents() {
    const auto& k = g.kinds_;
    // Holds the document whose walk last passed a node, so it needs no clearing between walks.
    Int32List walkOf(std::size_t(n), -1);
    Int32List path;
    for (int d = 0; d < n; ++d) {
      if (k[std::size_t(d)] != kind::document || g.containers_[std::size_t(d)] >= 0) continue;
      path.clear();
      std::int32_t result = -1;
      for (std::int32_t at = d; at >= 0;) {
        if (g.containers_[std::size_t(at)] >= 0) {
          result = g.containers_[std::size_t(at)];
          break;
        }
        if (walkOf[std::size_t(at)] == d) break;  // a cycle
        walkOf[std::size_t(at)] = d;
        path.push_back(at);
        at = parentDocument[std::size_t(at)];
      }
      const std::int32_t home = result >= 0 ? result : g.unfiledGroup();
      // The whole path gets the result, so a later walk stops at the first of these nodes.
      for (const std::int32_t member : path)
        g.containers_[std::size_t(member)] = home;
    }
  }

  // People, sites and terms without a container join the one that holds most of their neighbouring
  // documents. Homes 7, 7 and 4 give 7; a tie between 7 and 4 goes to the lower index, 4.
  void byNeighbourhood() {
    const auto& k = g.kinds_;
    Int32List tally(std::size_t(g.nodeCount_), 0);
    Int32List touched;
    const std::int32_t unfiled = g.unfiledGroup();
    for (std::int32_t i = 0; i < g.nodeCount_ - 4; ++i) {
      const std::uint8_t own = k[std::size_t(i)];
      if (g.containers_[std::size_t(i)] >= 0 ||
          !(own == kind::person || own == kind::site || own == kind::term))
        continue;
      touched.clear();
      for (auto e = g.offsets_[std::size_t(i)]; e < g.offsets_[std::size_t(i) + 1]; ++e) {
        const auto other = std::size_t(g.neighbours_[std::size_t(e)]);
        if (k[other] != kind::document) continue;
        const std::int32_t home = g.containers_[other];
        // Unfiled documents have no vote. If no vote is left, the fixed group for the node's kind
        // is used.
        if (home < 0 || home == unfiled) continue;
        if (tally[std::size_t(home)]++ == 0) touched.push_back(home);
      }
      std::int32_t best = -1;
      for (const std::int32_t home : touched) {
        if (best < 0 || tally[std::size_t(home)] > tally[std::size_t(best)] ||
            (tally[std::size_t(home)] == tally[std::size_t(best)] && home < best))
          best = home;
      }
      // Only the entries that were touched are reset, so the cost follows the neighbours and not
      // the size of the graph.
      for (const std::int32_t home : touched)
        tally[std::size_t(home)] = 0;
      if (best < 0)
        best = own == kind::person ? g.peopleGroup() : own == kind::site ? g.webGroup() : g.termsGroup();
      g.containers_[std::size_t(i)] = best;
    }
  }

  void tree() {
    const auto N = std::size_t(g.nodeCount_);
    g.groupChildren_.assign(N, {});
    g.memberChildren_.assign(N, {});
    Int32List tops;
    for (std::size_t i = 0; i < N; ++i) {
      const std::int32_t home = g.containers_[i];
      const bool container = kind::isGroup(g.kinds_[i]);
      const auto node = static_cast<std::int32_t>(i);
      if (home < 0)
        (container ? g.topGroups_ : g.topMembers_).push_back(node);
      else
        (container ? g.groupChildren_ : g.memberChildren_)[std::size_t(home)].push_back(node);
    }
    g.containerOrder_ = g.topGroups_;
    // The list grows while it is walked, hence the index instead of an iterator. Containers come
    // out before those inside them, which counts and tones rely on.
    for (std::size_t at = 0; at < g.containerOrder_.size(); ++at) {
      const auto& children = g.groupChildren_[std::size_t(g.containerOrder_[at])];
      g.containerOrder_.insert(g.containerOrder_.end(), children.begin(), children.end());
    }
  }

  void counts() {
    g.categoryCounts_.assign(std::size_t(g.nodeCount_) * kCategories, 0);
    for (std::size_t i = 0; i < std::size_t(g.nodeCount_); ++i) {
      const int category = categoryOf(g.kinds_[i]);
      const std::int32_t home = g.containers_[i];
      if (category >= 0 && home >= 0)
        ++g.categoryCounts_[std::size_t(home) * kCategories + std::size_t(category)];
    }
    // Backwards, so a container has its full sums before they are added to its own container. A
    // project with 2 documents of its own and a topic with 3 inside ends up with 5.
    for (auto it = g.containerOrder_.rbegin(); it != g.containerOrder_.rend(); ++it) {
      const std::int32_t home = g.containers_[std::size_t(*it)];
      if (home < 0) continue;
      for (std::size_t c = 0; c < kCategories; ++c)
        g.categoryCounts_[std::size_t(home) * kCategories + c] +=
            g.categoryCounts_[std::size_t(*it) * kCategories + c];
    }
  }

  // Runs after counts, because groups are ordered by their totals.
  void order() {
    g.sortGroups(g.topGroups_);
    g.sortMembers(g.topMembers_);
    for (std::size_t i = 0; i < std::size_t(g.nodeCount_); ++i) {
      g.sortGroups(g.groupChildren_[i]);
      g.sortMembers(g.memberChildren_[i]);
    }
  }

  void tones() {
    g.tones_.assign(std::size_t(g.nodeCount_), 0);
    // A container's own colour comes first, then the tone of the container around it, and at the
    // top a tone from the id. An unknown colour name counts as none.
    for (const std::int32_t c : g.containerOrder_) {
      const auto at = std::size_t(c);
      std::optional<std::uint8_t> named;
      if (at < std::size_t(n) && facts.colors[at]) {
        for (std::size_t t = 0; t < kToneNames.size(); ++t)
          if (*facts.colors[at] == kToneNames[t]) named = static_cast<std::uint8_t>(t);
      }
      const std::int32_t home = g.containers_[at];
      g.tones_[at] = named ? *named : home < 0 ? hashTone((*g.ids_)[at]) : g.tones_[std::size_t(home)];
    }
    // The other nodes follow once the containers are done, and get tone 0 if they have no
    // container.
    for (std::size_t i = 0; i < std::size_t(g.nodeCount_); ++i) {
      if (kind::isGroup(g.kinds_[i])) continue;
      const std::int32_t home = g.containers_[i];
      g.tones_[i] = home < 0 ? 0 : g.tones_[std::size_t(home)];
    }
  }
};

WorkspaceGraph WorkspaceGraph::build(const GraphFacts& facts, const IndexEdges& edges) {
  // Comes before the builder, which reads the columns of the facts side by side.
  facts.validate();
  WorkspaceGraph graph;
  Builder builder{facts, edges, graph};
  builder.nodes();
  builder.rawEdges();
  builder.adjacency();
  builder.homes();
  builder.tree();
  builder.counts();
  builder.order();
  builder.tones();
  return graph;
}

std::uint8_t WorkspaceGraph::hashTone(std::string_view id) noexcept {
  std::uint32_t h = 0;
  // Only the low 30 bits are kept, so wrapping at 32 bits does not affect the result. For ab this
  // is 97 * 31 + 98 = 3105, and 3105 % 12 gives tone 9.
  for (const char16_t unit : vardle::utf16::fromUtf8(id))
    h = (h * 31u + unit) & 0x3FFFFFFFu;
  return static_cast<std::uint8_t>(h % 12u);
}

std::int32_t WorkspaceGraph::find(std::string_view id) const {
  const auto found = indexOf_.find(id);
  return found == indexOf_.end() ? -1 : found->second;
}

// A view of the node's row, direct and nested contents together. The node index is not checked.
std::span<const std::int32_t> WorkspaceGraph::categoryCounts(std::int32_t node) const {
  return std::span<const std::int32_t>(categoryCounts_).subspan(std::size_t(node) * kCategories, kCategories);
}

const Int32List& WorkspaceGraph::groupChildren(std::int32_t node) const {
  return kind::isGroup(kinds_[std::size_t(node)]) ? groupChildren_[std::size_t(node)] : kNoChildren;
}

const Int32List& WorkspaceGraph::memberChildren(std::int32_t node) const {
  return kind::isGroup(kinds_[std::size_t(node)]) ? memberChildren_[std::size_t(node)] : kNoChildren;
}

// Built on first use and then kept; patchLabels updates single entries once it exists.
const StringList& WorkspaceGraph::foldedLabels() {
  if (!foldedLabels_) {
    foldedLabels_.emplace();
    foldedLabels_->reserve(labels_.size());
    for (const std::string& label : labels_)
      foldedLabels_->push_back(vardle::text::lowerCase(label));
  }
  return *foldedLabels_;
}

// One bit per hidden kind: {0, 3} gives 9. Codes above 63 have no bit and are ignored, negative
// ones throw.
std::uint64_t WorkspaceGraph::maskOf(const std::set<std::int64_t>& hiddenKinds) {
  std::uint64_t mask = 0;
  for (const std::int64_t code : hiddenKinds) {
    if (code < 0) throw vardle::ArgumentError("Negative node kind " + std::to_string(code));
    if (code <= 63) mask |= std::uint64_t(1) << code;
  }
  return mask;
}

int WorkspaceGraph::shownCount(std::int32_t node, std::uint64_t hidden) const {
  const auto row = categoryCounts(node);
  int total = 0;
  for (int c = 0; c < kCategories; ++c) {
    const int k = c == 5 ? kind::site : c;
    if (!(hidden & (std::uint64_t(1) << k))) total += row[std::size_t(c)];
  }
  return total;
}

int WorkspaceGraph::totalOf(std::int32_t node) const {
  int total = 0;
  for (const std::int32_t count : categoryCounts(node))
    total += count;
  return total;
}

bool WorkspaceGraph::groupShown(std::int32_t node, std::uint64_t hidden) const {
  const std::uint8_t k = kinds_[std::size_t(node)];
  // A fixed group is shown when something visible is in it, whatever its own bit says. Projects
  // and topics go by their own bit.
  if (k == kind::group) return shownCount(node, hidden) >= 1;
  return !(hidden & (std::uint64_t(1) << k));
}

// Finds the nearest container above the node that is shown; the node itself is not considered. -1
// means there is none.
std::int32_t WorkspaceGraph::shownContainer(std::int32_t node, std::uint64_t hidden) const {
  std::int32_t at = containers_[std::size_t(node)];
  for (int steps = 0; at >= 0 && steps < nodeCount_; ++steps) {
    if (groupShown(at, hidden)) return at;
    at = containers_[std::size_t(at)];
  }
  return -1;
}

// Larger totals first, then by label. Equal groups have no further tie break, so sortGroups needs
// a stable sort to keep their earlier order.
bool WorkspaceGraph::byGroup(std::int32_t a, std::int32_t b) const {
  const int ta = totalOf(a), tb = totalOf(b);
  if (ta != tb) return ta > tb;
  return vardle::utf16::less(labels_[std::size_t(a)], labels_[std::size_t(b)]);
}

bool WorkspaceGraph::byMember(std::int32_t a, std::int32_t b) const {
  const int da = degree(a), db = degree(b);
  if (da != db) return da > db;
  const int byLabel = vardle::utf16::compare(labels_[std::size_t(a)], labels_[std::size_t(b)]);
  if (byLabel != 0) return byLabel < 0;
  // The index settles the last tie, so a plain sort gives one fixed order.
  return a < b;
}

void WorkspaceGraph::sortGroups(Int32List& list) const {
  std::stable_sort(list.begin(), list.end(),
                   [this](std::int32_t a, std::int32_t b) { return byGroup(a, b); });
}

void WorkspaceGraph::sortMembers(Int32List& list) const {
  std::sort(list.begin(), list.end(), [this](std::int32_t a, std::int32_t b) { return byMember(a, b); });
}

void WorkspaceGraph::patchLabels(const GraphFacts& facts, std::span<const std::int32_t> changed) {
  if (facts.nodeCount() != std::size_t(factsCount_) || facts.labels.size() != facts.nodeCount() ||
      facts.details.size() != facts.nodeCount())
    throw vardle::ArgumentError("Graph facts do not match the model");
  // All indices are checked before the first write, so a throw leaves the model as it was.
  for (const std::int32_t i : changed)
    if (i < 0 || i >= factsCount_)
      throw vardle::ArgumentError("Node index out of range: " + std::to_string(i));
  std::vector<Int32List*> lists;
  for (const std::int32_t i : changed) {
    const auto at = std::size_t(i);
    labels_[at] = facts.labels[at];
    details_[at] = facts.details[at];
    if (foldedLabels_) (*foldedLabels_)[at] = vardle::text::lowerCase(labels_[at]);
    childrenCache_.clear();
    const std::int32_t home = containers_[at];
    const bool container = kind::isGroup(kinds_[at]);
    // A label affects the order only in the list that holds the node. That list is noted once,
    // however many of its nodes changed, and sorted after all labels are written.
    Int32List* list =
        home < 0 ? (container ? &topGroups_ : &topMembers_)
                 : (container ? &groupChildren_[std::size_t(home)] : &memberChildren_[std::size_t(home)]);
    if (std::find(lists.begin(), lists.end(), list) == lists.end()) lists.push_back(list);
  }
  for (Int32List* list : lists) {
    // A list holds either containers or members, so its first entry tells which order applies.
    const bool groups = !list->empty() && kind::isGroup(kinds_[std::size_t(list->front())]);
    if (groups)
      sortGroups(*list);
    else
      sortMembers(*list);
  }
}

}  // namespace qavro::graph
