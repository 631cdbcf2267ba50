// The overview scene: which containers and members show, what stands for
// the rest, the folded edges between them and their layout.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_map>

#include "desktop_graph/workspace_graph.h"
#include "vardle_domain/utf16.h"

namespace qavro::graph {

namespace {

constexpr std::int64_t kTopPageSize = 60;
constexpr std::int64_t kInnerPageSize = 40;
// Applies to each opened node separately.
constexpr std::size_t kOpenedNeighbours = 24;

bool hiddenKind(std::uint64_t mask, std::uint8_t k) { return (mask & (std::uint64_t(1) << k)) != 0; }

// The working state of one overview call.
struct OverviewListing {
  // The first four lists grow together in add(), so one scene index is valid in all of them. A
  // parent is added before its children and therefore has the lower index.
  std::vector<std::int32_t> model;    // per scene node; -1 for a more node
  std::vector<std::int32_t> parents;  // per scene node
  std::vector<std::int32_t> moreCount;
  std::vector<std::int32_t> moreContainer;                // per scene node; for more nodes
  std::vector<std::int32_t> sceneOf;                      // per model node, -1 none
  std::unordered_map<std::int32_t, std::int32_t> moreOf;  // container (-1 top) -> scene index
  std::vector<std::int32_t> expandedScene;
  std::unordered_map<std::int32_t, std::int32_t> pulledIn;  // scene index -> opener's scene index

  // Callers check sceneOf first, since a second add of the same node would redirect its entry.
  // sceneOf must already have the model's size.
  std::int32_t add(std::int32_t node, std::int32_t parent) {
    const auto index = std::int32_t(model.size());
    model.push_back(node);
    parents.push_back(parent);
    moreCount.push_back(0);
    moreContainer.push_back(-1);
    if (node >= 0) sceneOf[std::size_t(node)] = index;
    return index;
  }
  // A more node stands for the count children of a container that were not listed, and moreOf lets
  // edges find it later.
  std::int32_t addMore(std::int32_t container, std::int32_t parent, std::int32_t count) {
    const std::int32_t index = add(-1, parent);
    moreCount[std::size_t(index)] = count;
    moreContainer[std::size_t(index)] = container;
    moreOf[container] = index;
    return index;
  }
  // Strict: a node is not its own ancestor. The climb ends because each parent index is lower than
  // its child's.
  bool isAncestor(std::int32_t above, std::int32_t below) const {
    for (std::int32_t at = parents[std::size_t(below)]; at >= 0; at = parents[std::size_t(at)])
      if (at == above) return true;
    return false;
  }
};

// Weights and smallest kinds of scene-node pairs: in the model's matrix while
// it fits, in a map beyond.
class OverviewPairs {
 public:
  // Borrows the model's buffers, which only grow and are reused between calls. Counts must all be
  // zero on entry, because a zero marks a pair as new; clear() keeps that rule.
  OverviewPairs(Int32List& counts, Uint8List& kinds, std::size_t n) : counts_(counts), kinds_(kinds) {
    matrix_ = n * n <= WorkspaceGraph::kPairMatrixLimit;
    if (matrix_ && counts_.size() < n * n) {
      counts_.resize(n * n, 0);
      kinds_.resize(n * n, 0);
    }
  }
  void add(std::size_t key, std::uint8_t k) {
    if (!matrix_) {
      auto [at, fresh] = map_.try_emplace(key, std::pair<std::int32_t, std::uint8_t>{0, k});
      if (fresh) touched_.push_back(key);
      ++at->second.first;
      at->second.second = std::min(at->second.second, k);
      return;
    }
    if (counts_[key]++ == 0) {
      touched_.push_back(key);
      // The first touch overwrites the kind, which is why clear() can leave old kinds in place.
      kinds_[key] = k;
    } else {
      kinds_[key] = std::min(kinds_[key], k);
    }
  }
  // Ask only for touched keys: in map mode a key that was not added throws.
  std::int32_t weight(std::size_t key) const { return matrix_ ? counts_[key] : map_.at(key).first; }
  std::uint8_t kind(std::size_t key) const { return matrix_ ? kinds_[key] : map_.at(key).second; }
  const std::vector<std::size_t>& touched() const { return touched_; }
  // Back to all zeros.
  void clear() {
    // Resetting just the touched cells costs as much as the pairs in use, not n * n.
    if (matrix_)
      for (const std::size_t key : touched_)
        counts_[key] = 0;
  }

 private:
  Int32List& counts_;
  Uint8List& kinds_;
  bool matrix_ = true;
  std::unordered_map<std::size_t, std::pair<std::int32_t, std::uint8_t>> map_;
  std::vector<std::size_t> touched_;
};

}  // namespace

// Lists what shows directly under a node, or at the top for -1, with containers ahead of members.
// The reference points into the cache and is lost when a later call empties it, so copy the list
// to keep it across calls.
const Int32List& WorkspaceGraph::childrenOf(std::int32_t node, std::uint64_t hidden) {
  const auto key = std::make_pair(node, hidden);
  if (const auto found = childrenCache_.find(key); found != childrenCache_.end()) return found->second;
  Int32List groups;
  std::vector<const Int32List*> memberLists{node < 0 ? &topMembers_ : &memberChildren(node)};
  bool flattened = false;
  // Containers in order; a hidden project or topic gives way to its own.
  std::vector<std::pair<const Int32List*, std::size_t>> walk{
      {node < 0 ? &topGroups_ : &groupChildren(node), 0}};
  while (!walk.empty()) {
    auto& [list, at] = walk.back();
    if (at == list->size()) {
      walk.pop_back();
      continue;
    }
    // Advance the position before anything is pushed, since growing walk invalidates the list and
    // at references.
    const std::int32_t c = (*list)[at++];
    if (groupShown(c, hidden)) {
      // A kind::group container that isn't shown is skipped with everything under it; containers
      // of other kinds hand up their groups and members.
      groups.push_back(c);
    } else if (kinds_[std::size_t(c)] != kind::group) {
      flattened = true;
      memberLists.push_back(&memberChildren(c));
      walk.emplace_back(&groupChildren(c), 0);
    }
  }
  Int32List members;
  for (const Int32List* list : memberLists)
    for (const std::int32_t m : *list)
      if (!hiddenKind(hidden, kinds_[std::size_t(m)])) members.push_back(m);
  // Once lists from several containers mix, their stored order no longer holds. They are ranked by
  // shown count, then label, and the stable sort leaves ties in walk order.
  if (flattened) {
    std::stable_sort(groups.begin(), groups.end(), [&](std::int32_t a, std::int32_t b) {
      const int ca = shownCount(a, hidden), cb = shownCount(b, hidden);
      if (ca != cb) return ca > cb;
      return vardle::utf16::less(labels_[std::size_t(a)], labels_[std::size_t(b)]);
    });
  }
  if (memberLists.size() > 1) sortMembers(members);
  groups.insert(groups.end(), members.begin(), members.end());
  // Emptied as a whole once past 64 entries, so it holds at most 65.
  if (childrenCache_.size() > 64) childrenCache_.clear();
  return childrenCache_.emplace(key, std::move(groups)).first->second;
}

GraphScene WorkspaceGraph::scene(const GraphRequest& request) {
  const auto started = std::chrono::steady_clock::now();
  const std::uint64_t hidden = maskOf(request.hiddenKinds);
  const auto N = std::size_t(nodeCount_);
  const auto visible = [&](std::int32_t i) {
    return kind::isGroup(kinds_[std::size_t(i)]) ? groupShown(i, hidden)
                                                 : !hiddenKind(hidden, kinds_[std::size_t(i)]);
  };

  // Expanded and required sets.
  std::vector<std::uint8_t> expanded(N, 0), required(N, 0);
  for (const std::string& id : request.expanded) {
    const std::int32_t i = find(id);
    if (i >= 0 && kind::isGroup(kinds_[std::size_t(i)]) && groupShown(i, hidden))
      expanded[std::size_t(i)] = 1;
  }
  // Marks a node and every shown container above it as required, and opens those containers so the
  // listing can reach the node. Hidden containers are passed over but the climb goes on. Unknown
  // and hidden ids are ignored.
  const auto require = [&](const std::set<std::string>& ids) {
    for (const std::string& id : ids) {
      const std::int32_t i = find(id);
      if (i < 0 || !visible(i)) continue;
      required[std::size_t(i)] = 1;
      std::int32_t at = containers_[std::size_t(i)];
      for (int steps = 0; at >= 0 && steps < nodeCount_; ++steps, at = containers_[std::size_t(at)]) {
        if (!groupShown(at, hidden)) continue;
        required[std::size_t(at)] = 1;
        expanded[std::size_t(at)] = 1;
      }
    }
  };
  require(request.revealed);
  require(request.opened);
  {
    std::vector<std::int32_t> dropped;
    for (std::int32_t i = 0; i < nodeCount_; ++i) {
      if (!expanded[std::size_t(i)]) continue;
      // A container stays expanded only if every shown container above it is expanded too. With A
      // closed, an open B inside A and an open C inside B are both dropped.
      for (std::int32_t a = shownContainer(i, hidden); a >= 0; a = shownContainer(a, hidden)) {
        if (!expanded[std::size_t(a)]) {
          dropped.push_back(i);
          break;
        }
      }
    }
    for (const std::int32_t i : dropped)
      expanded[std::size_t(i)] = 0;
  }

  // Listing, breadth-first from the top.
  OverviewListing listing;
  // Must come before the first add(), which writes into this list.
  listing.sceneOf.assign(N, -1);
  const auto maxNodes = std::size_t(std::max<std::int64_t>(0, request.maxNodes));
  // Pairs a container's model index with its scene index; -1 for both is the top. Going
  // breadth-first lets outer levels use the node budget before inner ones.
  std::vector<std::pair<std::int32_t, std::int32_t>> queue{{-1, -1}};
  for (std::size_t head = 0; head < queue.size(); ++head) {
    // Copied, because queue grows inside the loop and may move its elements.
    const auto [p, q] = queue[head];
    const Int32List children = childrenOf(p, hidden);
    const auto pageEntry = request.pages.find(p < 0 ? std::string() : (*ids_)[std::size_t(p)]);
    const std::int64_t pages =
        pageEntry == request.pages.end() ? 1 : std::max<std::int64_t>(1, pageEntry->second);
    const std::int64_t pageSize = p < 0 ? kTopPageSize : kInnerPageSize;
    // Page size times pages, capped at 2^40 so a huge page number can't overflow. Three pages of
    // an inner container give 120.
    const std::int64_t room =
        pages > (std::int64_t(1) << 40) / pageSize ? (std::int64_t(1) << 40) : pageSize * pages;
    std::int64_t k = 0;
    std::int32_t left = 0;
    for (const std::int32_t c : children) {
      if (listing.sceneOf[std::size_t(c)] >= 0) continue;
      // Required nodes get in past both the page and the node limit, and still use up room. With
      // 100 children, room 40 and required ones at places 50 and 70, 42 are listed and the more
      // node stands for 58, provided maxNodes isn't reached.
      if (!required[std::size_t(c)] && (k >= room || listing.model.size() >= maxNodes)) {
        ++left;
        continue;
      }
      const std::int32_t index = listing.add(c, q);
      if (expanded[std::size_t(c)]) {
        listing.expandedScene.push_back(index);
        queue.emplace_back(c, index);
      }
      ++k;
    }
    // Added after the siblings it follows, and not held back by maxNodes.
    if (left > 0) listing.addMore(p, q, left);
  }

  // Neighbours of opened nodes.
  for (const std::string& id : request.opened) {
    const std::int32_t i = find(id);
    if (i < 0 || listing.sceneOf[std::size_t(i)] < 0) continue;
    const std::int32_t opener = listing.sceneOf[std::size_t(i)];
    std::vector<std::int32_t> around;
    for (std::int32_t e = offsets_[std::size_t(i)]; e < offsets_[std::size_t(i) + 1]; ++e) {
      const std::int32_t j = neighbours_[std::size_t(e)];
      if (listing.sceneOf[std::size_t(j)] < 0 && visible(j)) around.push_back(j);
    }
    const std::size_t take = std::min(kOpenedNeighbours, around.size());
    std::partial_sort(around.begin(), around.begin() + std::ptrdiff_t(take), around.end(),
                      [this](std::int32_t a, std::int32_t b) {
                        return degree(a) != degree(b) ? degree(a) > degree(b) : a < b;
                      });
    for (std::size_t t = 0; t < take; ++t) {
      // A neighbour can appear twice in around; the repeat is skipped but still uses one of the 24
      // places.
      if (listing.sceneOf[std::size_t(around[t])] >= 0) continue;
      // Takes the opener's parent rather than its own container, so it sits beside the opener.
      const std::int32_t index = listing.add(around[t], listing.parents[std::size_t(opener)]);
      listing.pulledIn[index] = opener;
    }
  }

  // Representatives.
  const std::int32_t topMore = listing.moreOf.contains(-1) ? listing.moreOf.at(-1) : -1;
  std::vector<std::uint8_t> isExpandedScene(listing.model.size(), 0);
  for (const std::int32_t s : listing.expandedScene)
    isExpandedScene[std::size_t(s)] = 1;
  // For each container, the scene node that stands for contents not listed themselves. The loop
  // reads the entry of the shown container above, so containerOrder_ has to put outer containers
  // before inner ones.
  std::vector<std::int32_t> containerRep(N, -1);
  for (const std::int32_t o : containerOrder_) {
    const std::int32_t a = shownContainer(o, hidden);
    const std::int32_t inherited = a >= 0 ? containerRep[std::size_t(a)] : topMore;
    const std::int32_t own = listing.sceneOf[std::size_t(o)];
    // An expanded container with leftovers passes them to its more node; otherwise it stands for
    // them itself. A pulled-in container represents only itself, so its contents go to whatever
    // stands for the container above.
    if (groupShown(o, hidden) && own >= 0 && !listing.pulledIn.contains(own)) {
      const auto more = listing.moreOf.find(o);
      containerRep[std::size_t(o)] =
          isExpandedScene[std::size_t(own)] && more != listing.moreOf.end() ? more->second : own;
    } else {
      containerRep[std::size_t(o)] = inherited;
    }
  }
  std::vector<std::int32_t> rep(N, -1);
  for (std::size_t i = 0; i < N; ++i) {
    const std::uint8_t k = kinds_[i];
    // A listed node stands for itself. A rep of -1 takes the node out of edge folding: hidden
    // kinds get it even though the contents of a hidden container may still be represented through
    // containerRep.
    if (listing.sceneOf[i] >= 0)
      rep[i] = listing.sceneOf[i];
    else if (hiddenKind(hidden, k) || (k == kind::group && shownCount(std::int32_t(i), hidden) == 0))
      rep[i] = -1;
    else if (kind::isGroup(k))
      rep[i] = containerRep[i];
    else
      rep[i] = containers_[i] >= 0 ? containerRep[std::size_t(containers_[i])] : topMore;
  }

  // Folded edges.
  const std::size_t n = listing.model.size();
  OverviewPairs pairs(pairCounts_, pairKinds_, n);
  for (std::size_t i = 0; i < N; ++i) {
    if (rep[i] < 0) continue;
    for (std::int32_t e = offsets_[i]; e < offsets_[i + 1]; ++e) {
      const auto j = std::size_t(neighbours_[std::size_t(e)]);
      // Counts each link once, from its lower model index, and drops links whose ends fold into
      // the same scene node.
      if (j <= i || rep[j] < 0 || rep[j] == rep[i]) continue;
      const auto a = std::size_t(std::min(rep[i], rep[j])), b = std::size_t(std::max(rep[i], rep[j]));
      // Packs the ordered pair into one number: with n = 50, nodes 12 and 3 give 3 * 50 + 12 =
      // 162, and 162 / 50 and 162 % 50 give back 3 and 12. The key fits only the current n.
      pairs.add(a * n + b, neighbourKinds_[std::size_t(e)]);
    }
  }
  // Every opened or revealed node in the scene, whether or not it was
  // required already as the container of another.
  std::vector<std::uint8_t> focus(n, 0);
  for (const std::set<std::string>* ids : {&request.opened, &request.revealed}) {
    for (const std::string& id : *ids) {
      const std::int32_t i = find(id);
      if (i >= 0 && listing.sceneOf[std::size_t(i)] >= 0)
        focus[std::size_t(listing.sceneOf[std::size_t(i)])] = 1;
    }
  }
  struct Candidate {
    std::size_t key;
    std::int32_t weight;
    bool focused;
  };
  std::vector<Candidate> candidates;
  for (const std::size_t key : pairs.touched()) {
    const auto a = std::int32_t(key / n), b = std::int32_t(key % n);
    // No edge is drawn between a container and something nested in it, and such pairs are not
    // counted as omitted.
    if (listing.isAncestor(a, b) || listing.isAncestor(b, a)) continue;
    candidates.push_back({key, pairs.weight(key), focus[std::size_t(a)] || focus[std::size_t(b)]});
  }
  // Edges touching an opened or revealed node go first, then heavier ones; the key settles ties so
  // the cut is repeatable.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
    if (x.focused != y.focused) return x.focused;
    if (x.weight != y.weight) return x.weight > y.weight;
    return x.key < y.key;
  });
  const std::int64_t maxEdges = std::max<std::int64_t>(0, request.maxEdges);
  std::int64_t limit = maxEdges;
  // Without a per-node figure only maxEdges applies. With n = 100, 2 per node and maxEdges 1000
  // the budget is 200, but 350 focused edges raise the limit to 350. For n = 20 the product of 40
  // is lifted to 60. Nothing goes above maxEdges.
  if (request.edgesPerNode > 0) {
    const std::int64_t perNode =
        request.edgesPerNode > (std::int64_t(1) << 40) / std::max<std::int64_t>(1, std::int64_t(n))
            ? (std::int64_t(1) << 40)
            : std::int64_t(n) * request.edgesPerNode;
    const std::int64_t budget = std::min(maxEdges, std::max<std::int64_t>(60, perNode));
    const auto focused = std::int64_t(
        std::count_if(candidates.begin(), candidates.end(), [](const Candidate& c) { return c.focused; }));
    limit = std::max(budget, std::min(maxEdges, focused));
  }
  GraphScene out;
  const auto emitted = std::size_t(std::min<std::int64_t>(limit, std::int64_t(candidates.size())));
  for (std::size_t c = 0; c < emitted; ++c) {
    out.edgeSources.push_back(std::int32_t(candidates[c].key / n));
    out.edgeTargets.push_back(std::int32_t(candidates[c].key % n));
    out.edgeWeights.push_back(candidates[c].weight);
    out.edgeKinds.push_back(pairs.kind(candidates[c].key));
  }
  out.omittedEdges = std::int64_t(candidates.size() - emitted);
  // The counts live in the model, so they have to be zero again before the next overview, whose
  // keys depend on its own n.
  pairs.clear();

  // Node fields.
  Float64List radii;
  Int32List anchors;
  for (std::size_t s = 0; s < n; ++s) {
    const std::int32_t i = listing.model[s];
    if (i < 0) {
      const std::int32_t container = listing.moreContainer[s];
      // Built from the container's id, so more nodes of different containers have different ids.
      out.ids.push_back(container < 0 ? "more:" : "more:" + (*ids_)[std::size_t(container)]);
      out.labels.emplace_back();
      out.kinds.push_back(kind::more);
      out.documentTypes.emplace_back();
      out.tones.push_back(container < 0 ? 0 : tones_[std::size_t(container)]);
      out.degrees.push_back(0);
      out.flags.push_back(0);
      out.counts.push_back(listing.moreCount[s]);
      // 63 hidden children give 10 + 2 * 6 = 22.
      radii.push_back(10 + 2 * std::log2(double(listing.moreCount[s]) + 1));
    } else {
      const auto at = std::size_t(i);
      const std::string& id = (*ids_)[at];
      out.ids.push_back(id);
      out.labels.push_back(labels_[at]);
      out.kinds.push_back(kinds_[at]);
      out.documentTypes.push_back(details_[at]);
      out.tones.push_back(tones_[at]);
      out.degrees.push_back(degree(i));
      std::uint8_t flags = 0;
      if (isExpandedScene[s]) flags |= scene_flag::expanded;
      if (listing.pulledIn.contains(std::int32_t(s))) flags |= scene_flag::pulledIn;
      if (request.revealed.contains(id)) flags |= scene_flag::revealed;
      if (request.opened.contains(id)) flags |= scene_flag::opened;
      if (kind::isGroup(kinds_[at])) {
        const int count = shownCount(i, hidden);
        out.counts.push_back(count);
        // 7 shown members give 12 + 4.5 * 3 = 25.5; unlike the radius of members, this has no cap.
        radii.push_back(12 + 4.5 * std::log2(double(count) + 1));
        // Set whenever there is something to list, including on a container that is already
        // expanded.
        if (!childrenOf(i, hidden).empty()) flags |= scene_flag::expandable;
      } else {
        out.counts.push_back(0);
        // The cap of 16 takes hold from degree 117.
        radii.push_back(std::min(16.0, 5 + 1.6 * std::log2(double(degree(i)) + 1)));
      }
      out.flags.push_back(flags);
    }
    const auto opener = listing.pulledIn.find(std::int32_t(s));
    // A pulled-in node is anchored to its opener, any other to its parent, with -1 at the top.
    anchors.push_back(opener != listing.pulledIn.end() ? opener->second : listing.parents[s]);
  }
  out.parents = listing.parents;
  // Reports what was really expanded, so requested ids that were dropped or not listed are left
  // out.
  for (const std::int32_t s : listing.expandedScene)
    out.expandedIds.push_back(out.ids[std::size_t(s)]);

  out.levels.assign(n, 0);
  // Unlike the local scene, the overview passes -1 for each ring and holds no node at a fixed
  // point.
  layOut(out, std::move(radii), std::move(anchors), Int32List(n, -1), request.hint, {}, started);
  return out;
}

}  // namespace qavro::graph
