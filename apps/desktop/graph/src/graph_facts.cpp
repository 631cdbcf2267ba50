/*
 * Packs graph facts into positional wire messages, unpacks and validates them, joins chunked
 * transfers, and keeps the current facts up to date. A transfer runs begin, chunks, end: each
 * chunk is validated alone, its edge sources are shifted to the joined node order, and the end
 * message releases the whole. The store takes either whole facts or a delta against the generation
 * it holds, and answers whether nothing, only labels or the structure changed. Deltas are compared
 * through two indexes, ids to positions and edges by source, built on first use and dropped
 * whenever the node list is replaced.
 */
#include "desktop_graph/graph_facts.h"

#include <unordered_set>
#include <utility>

namespace qavro::graph {

namespace {

void checkFactsColumnLength(std::size_t actual, std::size_t expected, const char* column) {
  if (actual != expected)
    throw GraphWireError(std::string("graph facts column ") + column + " has another length");
}

// Reads the eight columns that follow `first` in a chunk, a delta or whole
// facts, into `facts` (validated).
void readFactColumns(const WireReader& reader, std::size_t first, GraphFacts& facts) {
  // The columns are moved out of the message, so each position can be read only once. The order
  // here has to mirror `appendFactColumns`.
  facts.ids = reader.takeColumn<StringList>(first);
  facts.kinds = reader.takeColumn<Uint8List>(first + 1);
  facts.labels = reader.takeColumn<StringList>(first + 2);
  facts.details = reader.takeColumn<OptionalStringList>(first + 3);
  facts.colors = reader.takeColumn<OptionalStringList>(first + 4);
  facts.edgeSources = reader.takeColumn<Int32List>(first + 5);
  facts.edgeTargets = reader.takeColumn<StringList>(first + 6);
  facts.edgeKinds = reader.takeColumn<Uint8List>(first + 7);
  // Checked right after reading, so code that receives these facts can index by edge source
  // without range checks of its own.
  facts.validate();
}

// Empties the columns of `facts`; the generation is left to the caller, because a chunk carries
// none.
void appendFactColumns(WireList& out, GraphFacts& facts) {
  out.emplace_back(std::move(facts.ids));
  out.emplace_back(std::move(facts.kinds));
  out.emplace_back(std::move(facts.labels));
  out.emplace_back(std::move(facts.details));
  out.emplace_back(std::move(facts.colors));
  out.emplace_back(std::move(facts.edgeSources));
  out.emplace_back(std::move(facts.edgeTargets));
  out.emplace_back(std::move(facts.edgeKinds));
}

template <typename T>
void appendFactsColumn(std::vector<T>& to, std::vector<T>&& from) {
  // The first chunk hands over its buffers whole, so a transfer of a single chunk copies no column
  // entries.
  if (to.empty()) {
    to = std::move(from);
    return;
  }
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

// Node columns are measured against `ids` and edge columns against `edgeKinds`. Sources are
// positions and must lie in 0..n-1, so facts without nodes can have no edges. Targets are ids and
// are not looked up here, so an edge may name an object that is not among the nodes.
void GraphFacts::validate() const {
  const std::size_t n = ids.size();
  checkFactsColumnLength(kinds.size(), n, "kinds");
  checkFactsColumnLength(labels.size(), n, "labels");
  checkFactsColumnLength(details.size(), n, "details");
  checkFactsColumnLength(colors.size(), n, "colors");
  const std::size_t m = edgeKinds.size();
  checkFactsColumnLength(edgeSources.size(), m, "edgeSources");
  checkFactsColumnLength(edgeTargets.size(), m, "edgeTargets");
  for (const std::uint8_t kind : kinds)
    if (kind >= kFactsNodeKinds) throw GraphWireError("graph facts node kind " + std::to_string(kind));
  for (const std::uint8_t kind : edgeKinds)
    if (kind >= kFactsEdgeKinds) throw GraphWireError("graph facts edge kind " + std::to_string(kind));
  for (const std::int32_t source : edgeSources)
    if (source < 0 || std::size_t(source) >= n)
      throw GraphWireError("graph facts edge source " + std::to_string(source) + " out of range");
}

WireList encodeGraphFacts(GraphFacts facts) {
  WireList out;
  // One slot for the generation and eight for the columns, the same 9 that `decodeGraphFacts`
  // insists on.
  out.reserve(9);
  out.emplace_back(facts.generation);
  appendFactColumns(out, facts);
  return out;
}

GraphFacts decodeGraphFacts(WireList message) {
  const WireReader reader(message, "graph facts");
  reader.expectSize(9);
  GraphFacts facts;
  facts.generation = reader.takeInt(0);
  readFactColumns(reader, 1, facts);
  return facts;
}

WireList GraphFactsDelta::encode() && {
  WireList out;
  out.reserve(12);
  // The leading text tells a delta from whole facts, whose first element is an integer.
  out.emplace_back("delta");
  out.emplace_back(baseGeneration);
  out.emplace_back(facts.generation);
  appendFactColumns(out, facts);
  out.emplace_back(std::move(removedIds));
  return out;
}

std::optional<GraphFactsDelta> GraphFactsDelta::decode(WireList message) {
  const WireReader reader(message, "graph facts delta");
  // An untagged list gives none, so the caller can try another reading of it; once the tag is
  // there, a wrong size or type throws.
  if (message.empty() || reader.peekString(0) != "delta") return std::nullopt;
  reader.expectSize(12);
  GraphFactsDelta delta;
  delta.baseGeneration = reader.takeInt(1);
  delta.facts.generation = reader.takeInt(2);
  // Tag and two generations fill positions 0 to 2, the eight columns 3 to 10, which leaves 11 for
  // the removed ids.
  readFactColumns(reader, 3, delta.facts);
  delta.removedIds = reader.takeColumn<StringList>(11);
  return delta;
}

WireList GraphFactsCollector::begin(std::int64_t generation) {
  return WireList{Wire("begin"), Wire(generation)};
}

WireList GraphFactsCollector::chunk(StringList ids, Uint8List kinds, StringList labels,
                                    OptionalStringList details, OptionalStringList colors,
                                    Int32List edgeSources, StringList edgeTargets, Uint8List edgeKinds) {
  // The leading 0 fills the generation, which is not written into the chunk; the transfer's
  // generation travels in the begin message.
  GraphFacts columns{0,
                     std::move(ids),
                     std::move(kinds),
                     std::move(labels),
                     std::move(details),
                     std::move(colors),
                     std::move(edgeSources),
                     std::move(edgeTargets),
                     std::move(edgeKinds)};
  WireList out;
  out.reserve(9);
  out.emplace_back("chunk");
  appendFactColumns(out, columns);
  return out;
}

// Returns facts only for the end message of a begun transfer. A new begin discards whatever an
// unfinished transfer had collected, and unknown tags are ignored.
std::optional<GraphFacts> GraphFactsCollector::add(WireList message) {
  const WireReader reader(message, "graph facts transfer");
  const std::string_view tag = reader.peekString(0);
  if (tag == "begin") {
    reader.expectSize(2);
    generation_ = reader.takeInt(1);
    columns_ = GraphFacts{};
    return std::nullopt;
  }
  if (tag == "chunk") {
    reader.expectSize(9);
    GraphFacts chunk;
    // Read into a local first: a malformed or oversized chunk throws before `columns_` is touched.
    readFactColumns(reader, 1, chunk);
    const std::size_t base = columns_.ids.size();
    // Keeps every joined node position within 32 bits, so the shift below cannot overflow.
    if (base + chunk.ids.size() > std::size_t(INT32_MAX))
      throw GraphWireError("graph facts transfer too large");
    // A chunk numbers its sources from its own first node. With 100 nodes already collected,
    // source 3 becomes 103. `base` has to be taken before the ids are appended.
    for (std::int32_t& source : chunk.edgeSources)
      source += static_cast<std::int32_t>(base);
    appendFactsColumn(columns_.ids, std::move(chunk.ids));
    appendFactsColumn(columns_.kinds, std::move(chunk.kinds));
    appendFactsColumn(columns_.labels, std::move(chunk.labels));
    appendFactsColumn(columns_.details, std::move(chunk.details));
    appendFactsColumn(columns_.colors, std::move(chunk.colors));
    appendFactsColumn(columns_.edgeSources, std::move(chunk.edgeSources));
    appendFactsColumn(columns_.edgeTargets, std::move(chunk.edgeTargets));
    appendFactsColumn(columns_.edgeKinds, std::move(chunk.edgeKinds));
    return std::nullopt;
  }
  if (tag == "end" && generation_) {
    GraphFacts done = std::move(columns_);
    done.generation = *generation_;
    columns_ = GraphFacts{};
    // Clearing the generation makes a second end message yield nothing until another begin
    // arrives.
    generation_.reset();
    return done;
  }
  return std::nullopt;
}

// A counting sort of edge numbers by source: the edges of node i are order[offsets[i]] up to, not
// including, order[offsets[i + 1]], in their original order. Sources 1, 0, 1 over two nodes give
// offsets 0, 1, 3 and order 1, 0, 2. Every source must be in range, since it is used as an index
// unchecked.
GraphFactsStore::EdgeIndex GraphFactsStore::edgeIndexOf(const GraphFacts& facts) {
  EdgeIndex index;
  index.offsets.assign(facts.nodeCount() + 1, 0);
  for (const std::int32_t source : facts.edgeSources)
    ++index.offsets[std::size_t(source) + 1];
  for (std::size_t i = 1; i < index.offsets.size(); ++i)
    index.offsets[i] += index.offsets[i - 1];
  index.order.assign(facts.edgeCount(), 0);
  // A write cursor per node, starting at its first slot; the offsets themselves must stay
  // unchanged for readers.
  std::vector<std::int32_t> next(index.offsets.begin(), index.offsets.end() - 1);
  for (std::size_t e = 0; e < facts.edgeCount(); ++e)
    index.order[std::size_t(next[std::size_t(facts.edgeSources[e])]++)] = static_cast<std::int32_t>(e);
  return index;
}

// Needs facts to be present. The reference holds until `edgeIndex_` is reset, which happens
// whenever the node list is replaced.
const GraphFactsStore::EdgeIndex& GraphFactsStore::edges() {
  if (!edgeIndex_) edgeIndex_ = edgeIndexOf(*facts_);
  return *edgeIndex_;
}

const std::unordered_map<std::string, std::int32_t>& GraphFactsStore::idIndex() {
  if (!idIndex_) {
    idIndex_.emplace();
    idIndex_->reserve(facts_->nodeCount());
    for (std::size_t i = 0; i < facts_->nodeCount(); ++i)
      (*idIndex_)[facts_->ids[i]] = static_cast<std::int32_t>(i);  // a repeated id keeps the later index
  }
  return *idIndex_;
}

// Compares position by position, so the same nodes or edges in another order count as a structure
// change.
GraphFactsChange GraphFactsStore::replace(GraphFacts next) {
  std::optional<GraphFacts> previous = std::move(facts_);
  facts_ = std::move(next);
  idIndex_.reset();
  edgeIndex_.reset();
  labelChanges_.clear();
  addedIds_.clear();
  const GraphFacts& now = *facts_;
  const auto structural = [&] {
    // Without previous facts no ids are listed as added, although the answer is still a structure
    // change.
    if (previous) {
      const std::unordered_set<std::string> before(previous->ids.begin(), previous->ids.end());
      for (const std::string& id : now.ids)
        if (!before.contains(id)) addedIds_.push_back(id);
    }
    return GraphFactsChange::structure;
  };
  // Equal counts are also what lets the loops below index both sides with one counter.
  if (!previous || previous->nodeCount() != now.nodeCount() || previous->edgeCount() != now.edgeCount())
    return structural();
  // Collected locally, so `labelChanges_` stays empty if a later node or edge proves the change
  // structural.
  std::vector<std::int32_t> changes;
  for (std::size_t i = 0; i < now.nodeCount(); ++i) {
    if (previous->ids[i] != now.ids[i] || previous->kinds[i] != now.kinds[i] ||
        previous->colors[i] != now.colors[i])
      return structural();
    if (previous->labels[i] != now.labels[i] || previous->details[i] != now.details[i])
      changes.push_back(static_cast<std::int32_t>(i));
  }
  for (std::size_t e = 0; e < now.edgeCount(); ++e)
    if (previous->edgeSources[e] != now.edgeSources[e] || previous->edgeTargets[e] != now.edgeTargets[e] ||
        previous->edgeKinds[e] != now.edgeKinds[e])
      return structural();
  labelChanges_ = std::move(changes);
  return labelChanges_.empty() ? GraphFactsChange::none : GraphFactsChange::labels;
}

// Gives none, with the store untouched, when there are no facts yet or the delta was made against
// another generation.
std::optional<GraphFactsChange> GraphFactsStore::apply(GraphFactsDelta delta) {
  if (!facts_ || delta.baseGeneration != facts_->generation) return std::nullopt;
  // Must come before `edgeIndexOf`, which indexes by the delta's sources.
  delta.facts.validate();
  const auto& index = idIndex();
  const EdgeIndex& current = edges();
  const EdgeIndex changedEdges = edgeIndexOf(delta.facts);
  labelChanges_.clear();
  addedIds_.clear();

  const GraphFacts& now = *facts_;
  const GraphFacts& changed = delta.facts;
  bool structural = false;
  // Removing an id that is not held changes nothing and does not force a merge.
  for (const std::string& id : delta.removedIds)
    if (index.contains(id)) structural = true;
  std::vector<std::pair<std::int32_t, std::int32_t>> relabel;  // current index, delta index
  for (std::size_t d = 0; d < changed.nodeCount() && !structural; ++d) {
    const auto found = index.find(changed.ids[d]);
    if (found == index.end()) {
      structural = true;
      break;
    }
    const auto i = std::size_t(found->second);
    // Neighbouring offsets give the number of outgoing edges: offsets 4 and 7 mean three. Equal
    // counts let the loop below pair the edges one to one.
    const std::int32_t count = current.offsets[i + 1] - current.offsets[i];
    if (now.kinds[i] != changed.kinds[d] || now.colors[i] != changed.colors[d] ||
        count != changedEdges.offsets[d + 1] - changedEdges.offsets[d]) {
      structural = true;
      break;
    }
    // Edges are compared in order within one source, so how the edges of different sources
    // interleave does not matter.
    for (std::int32_t k = 0; k < count && !structural; ++k) {
      const auto a = std::size_t(current.order[std::size_t(current.offsets[i] + k)]);
      const auto b = std::size_t(changedEdges.order[std::size_t(changedEdges.offsets[d] + k)]);
      structural = now.edgeTargets[a] != changed.edgeTargets[b] || now.edgeKinds[a] != changed.edgeKinds[b];
    }
    if (!structural && (now.labels[i] != changed.labels[d] || now.details[i] != changed.details[d]))
      relabel.emplace_back(found->second, static_cast<std::int32_t>(d));
  }
  if (structural) return mergeStructure(delta, changedEdges);

  // Labels fast path: the id and edge indexes stay valid.
  GraphFacts& target = *facts_;
  std::vector<std::int32_t> changes;
  // Writing waits until every node has been compared; `mergeStructure` therefore always starts
  // from unmodified facts and an unmoved delta.
  for (const auto& [i, d] : relabel) {
    target.labels[std::size_t(i)] = std::move(delta.facts.labels[std::size_t(d)]);
    target.details[std::size_t(i)] = std::move(delta.facts.details[std::size_t(d)]);
    if (changes.empty() || changes.back() != i) changes.push_back(i);
  }
  // Advances even when no label differed, since the next delta has to name this generation as its
  // base.
  target.generation = delta.generation();
  labelChanges_ = std::move(changes);
  return labelChanges_.empty() ? GraphFactsChange::none : GraphFactsChange::labels;
}

GraphFactsChange GraphFactsStore::mergeStructure(GraphFactsDelta& delta, const EdgeIndex& deltaEdges) {
  const auto& index = idIndex();
  const EdgeIndex& current = edges();
  GraphFacts& now = *facts_;
  GraphFacts& changed = delta.facts;

  // An id both removed and sent again counts as replaced, so it keeps its place in the node order.
  std::unordered_set<std::string> removed(delta.removedIds.begin(), delta.removedIds.end());
  for (const std::string& id : changed.ids)
    removed.erase(id);
  std::unordered_map<std::int32_t, std::int32_t> replacement;  // current index -> delta index
  std::vector<std::int32_t> fresh;
  std::unordered_map<std::string_view, std::size_t> freshAt;
  for (std::size_t d = 0; d < changed.nodeCount(); ++d) {
    const auto found = index.find(changed.ids[d]);
    if (found != index.end()) {
      replacement[found->second] = static_cast<std::int32_t>(d);
    } else if (const auto seen = freshAt.find(changed.ids[d]); seen != freshAt.end()) {
      // New ids a, b, a first give `fresh` 0, 1 and then 2, 1: the place of the first appearance
      // with the content of the last.
      fresh[seen->second] = static_cast<std::int32_t>(d);  // a repeated new id keeps its later form
    } else {
      freshAt.emplace(changed.ids[d], fresh.size());
      fresh.push_back(static_cast<std::int32_t>(d));
    }
  }

  GraphFacts next;
  next.generation = delta.generation();
  // Moves one node and its outgoing edges to the end of `next`. Edges are renumbered to the node's
  // new position and end up grouped by source; targets are ids and need no renumbering.
  const auto take = [&next](GraphFacts& from, const EdgeIndex& edges, std::size_t i) {
    const auto position = static_cast<std::int32_t>(next.ids.size());
    next.ids.push_back(std::move(from.ids[i]));
    next.kinds.push_back(from.kinds[i]);
    next.labels.push_back(std::move(from.labels[i]));
    next.details.push_back(std::move(from.details[i]));
    next.colors.push_back(std::move(from.colors[i]));
    for (std::int32_t k = edges.offsets[i]; k < edges.offsets[i + 1]; ++k) {
      const auto e = std::size_t(edges.order[std::size_t(k)]);
      next.edgeSources.push_back(position);
      next.edgeTargets.push_back(std::move(from.edgeTargets[e]));
      next.edgeKinds.push_back(from.edgeKinds[e]);
    }
  };
  // Surviving nodes keep their relative order. A removed node loses its own edges, while edges of
  // other nodes that name it are carried over as they are.
  for (std::size_t i = 0; i < now.nodeCount(); ++i) {
    if (removed.contains(now.ids[i])) continue;
    const auto swapped = replacement.find(static_cast<std::int32_t>(i));
    if (swapped != replacement.end())
      take(changed, deltaEdges, std::size_t(swapped->second));
    else
      take(now, current, i);
  }
  StringList added;
  for (const std::int32_t d : fresh) {
    // Copied before `take` moves the id out of the delta.
    added.push_back(changed.ids[std::size_t(d)]);
    take(changed, deltaEdges, std::size_t(d));
  }
  facts_ = std::move(next);
  // Positions may have shifted, so both indexes are stale; they are dropped only now because the
  // loops above still read through them.
  idIndex_.reset();
  edgeIndex_.reset();
  labelChanges_.clear();
  addedIds_ = std::move(added);
  return GraphFactsChange::structure;
}

}  // namespace qavro::graph
