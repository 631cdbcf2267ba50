/*
 * Turns the stored object facts of a vault into graph messages of nodes and edges, sent either
 * whole in chunks or as a delta against a generation the receiver knows. One walk,
 * visitGraphFacts, decides for both forms what counts as a node and which edges it has, and its
 * callbacks fill the columns that become messages. The journal records which ids changed between
 * generations. streamGraphFacts asks it for an unbroken chain from the known generation to the
 * current one, and falls back to the full stream when there is none.
 */
#include "desktop_vault_worker/graph_facts_streaming.h"

#include <algorithm>
#include <array>

#include "vardle_domain/utf16.h"

namespace qavro::vault_worker {

namespace {

// The position in the array is the number sent as the node's kind, and visitGraphFacts tests for
// 0, 2 and 3 directly, so reordering the names changes both. An absent or unlisted kind gives
// nullopt, which keeps the object out of the graph.
std::optional<std::uint8_t> graphKindOf(const std::optional<std::string>& kind) {
  static const std::array<std::string_view, 5> kKinds{"document", "person", "project", "topic", "term"};
  if (!kind) return std::nullopt;
  for (std::size_t i = 0; i < kKinds.size(); ++i)
    if (*kind == kKinds[i]) return static_cast<std::uint8_t>(i);
  return std::nullopt;
}

// The columns of one chunk or one delta.
struct FactColumns {
  // The first five columns hold one value per node, the three edge columns one value per edge. A
  // source is an index into ids of the same message, while a target is a full id, so an edge may
  // point to a node in another chunk.
  graph::StringList ids;
  graph::Uint8List kinds;
  graph::StringList labels;
  graph::OptionalStringList details;
  graph::OptionalStringList colors;
  graph::Int32List edgeSources;
  graph::StringList edgeTargets;
  graph::Uint8List edgeKinds;

  void node(const std::string& id, std::uint8_t kind, const std::string& label,
            const std::optional<std::string>& documentType, const std::optional<std::string>& color) {
    ids.push_back(id);
    kinds.push_back(kind);
    labels.push_back(label);
    details.push_back(documentType);
    colors.push_back(color);
  }
  void edge(const std::string& target, std::uint8_t kind) {
    // The source is the node added last, so a node must be added before its edges: after three
    // nodes the index is 2, and with no node it would be -1.
    edgeSources.push_back(static_cast<std::int32_t>(ids.size()) - 1);
    edgeTargets.push_back(target);
    edgeKinds.push_back(kind);
  }
  // Moves the columns out and then resets them all, so that the next chunk starts empty and its
  // edge sources count from 0 again.
  graph::WireList chunk() {
    graph::WireList message = graph::GraphFactsCollector::chunk(
        std::move(ids), std::move(kinds), std::move(labels), std::move(details), std::move(colors),
        std::move(edgeSources), std::move(edgeTargets), std::move(edgeKinds));
    *this = FactColumns{};
    return message;
  }
};

}  // namespace

// Calls node once for each object that qualifies and then edge for that object's edges, before
// moving on to the next object. FactColumns relies on this order to find an edge's source.
void visitGraphFacts(const std::vector<std::pair<const std::string*, const ObjectInfo*>>& entries,
                     const GraphNodeVisit& node, const GraphEdgeVisit& edge) {
  static const std::string kNoLabel;
  for (const auto& [id, info] : entries) {
    const auto kind = graphKindOf(info->kind);
    if (!kind || !info->summary || info->archived || info->deleted) continue;
    const vardle::ObjectSummary& summary = *info->summary;
    const bool document = *kind == 0;
    const std::optional<std::string>& labelSource = document ? info->title : info->name;
    std::optional<std::string> color = summary.color;
    // The first graph link serves as the colour when the summary has none. It may itself be null,
    // and then the node has no colour.
    if (!color && info->graphLinks && !info->graphLinks->empty()) color = info->graphLinks->front();
    node(*id, *kind, labelSource ? *labelSource : kNoLabel, document ? summary.type : std::nullopt, color);
    if (document) {
      for (const std::string& container : info->containers)
        edge(container, 0);
      if (summary.parent) edge(*summary.parent, 1);
      for (const auto& relation : summary.relations)
        edge(relation.second, 4);
      if (info->meeting && info->meeting->participantIds.isArray())
        for (const Json& participant : info->meeting->participantIds.asArray())
          if (participant.isString()) edge(participant.asString(), 5);
    } else if (*kind == 2 || *kind == 3) {
      // Projects and topics have at most one edge, to their parent entity.
      if (summary.parentEntity) edge(*summary.parentEntity, 2);
    } else if (info->graphLinks && info->graphLinks->size() >= 2) {
      // Persons and terms take their edges from the links after the first, which is kept for the
      // colour. Links of {c, x, null, y} give edges to x and y.
      for (std::size_t i = 1; i < info->graphLinks->size(); ++i)
        if ((*info->graphLinks)[i]) edge(*(*info->graphLinks)[i], 3);
    }
  }
}

// The pairs point into the map, so the facts must outlive the result and keep their entries while
// it is in use.
std::vector<std::pair<const std::string*, const ObjectInfo*>> orderedEntries(const FactsMap& facts) {
  std::vector<std::pair<const std::string*, const ObjectInfo*>> entries;
  entries.reserve(facts.size());
  for (const auto& [id, info] : facts)
    entries.emplace_back(&id, &info);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return vardle::utf16::less(*a.first, *b.first); });
  return entries;
}

// With no qualifying objects the receiver still gets the begin and end messages, with no chunk
// between them.
void sendGraphFactsInChunks(const FactsMap& facts, std::int64_t generation,
                            const std::function<void(graph::WireList)>& send) {
  send(graph::GraphFactsCollector::begin(generation));
  FactColumns columns;
  visitGraphFacts(
      orderedEntries(facts),
      [&](const std::string& id, std::uint8_t kind, const std::string& label,
          const std::optional<std::string>& documentType, const std::optional<std::string>& color) {
        // A full chunk goes out only when the next node arrives, not when its last node is added,
        // because that node's edges are still to come and must travel with it. The limit counts
        // nodes, not edges.
        if (columns.ids.size() == graph::kFactsChunkNodes) send(columns.chunk());
        columns.node(id, kind, label, documentType, color);
      },
      [&](const std::string& target, std::uint8_t kind) { columns.edge(target, kind); });
  if (!columns.ids.empty()) send(columns.chunk());
  send(graph::WireList{graph::Wire("end")});
}

graph::WireList graphFactsDeltaMessage(const FactsMap& facts, const std::set<std::string>& changed,
                                       std::int64_t baseGeneration, std::int64_t generation) {
  std::vector<std::pair<const std::string*, const ObjectInfo*>> entries;
  for (const std::string& id : changed)
    if (const auto found = facts.find(id); found != facts.end())
      entries.emplace_back(&found->first, &found->second);
  FactColumns columns;
  visitGraphFacts(
      entries,
      [&](const std::string& id, std::uint8_t kind, const std::string& label,
          const std::optional<std::string>& documentType,
          const std::optional<std::string>& color) { columns.node(id, kind, label, documentType, color); },
      [&](const std::string& target, std::uint8_t kind) { columns.edge(target, kind); });
  // Taken before the ids are moved into the delta below.
  const std::set<std::string> present(columns.ids.begin(), columns.ids.end());
  graph::StringList removed;
  // A changed id that gave no node counts as removed, whether its facts are gone or it is now
  // archived, deleted or of another kind.
  for (const std::string& id : changed)
    if (!present.contains(id)) removed.push_back(id);
  graph::GraphFactsDelta delta{
      baseGeneration,
      graph::GraphFacts{generation, std::move(columns.ids), std::move(columns.kinds),
                        std::move(columns.labels), std::move(columns.details), std::move(columns.colors),
                        std::move(columns.edgeSources), std::move(columns.edgeTargets),
                        std::move(columns.edgeKinds)},
      std::move(removed)};
  return std::move(delta).encode();
}

void FactJournal::note(const std::string& vaultPath, std::optional<std::int64_t> from, std::int64_t to,
                       const std::vector<std::string>& ids) {
  // Without a starting generation the change can't be linked to earlier ones, so the vault's
  // history is emptied and later requests from older generations find no chain.
  if (!from) {
    vaults_[vaultPath] = Journal{};
    return;
  }
  // A step to a new generation is kept even without ids, since changesSince needs it as a link in
  // the chain.
  if (to == *from && ids.empty()) return;
  Journal& journal = vaults_[vaultPath];
  journal.entries.push_back(Entry{*from, to, ids});
  journal.total += ids.size();
  // Drops the oldest entries until both limits hold. A single entry with more ids than
  // kFactJournalIds is dropped too, which leaves the journal empty.
  while (!journal.entries.empty() &&
         (journal.entries.size() > kFactJournalEntries || journal.total > kFactJournalIds)) {
    journal.total -= journal.entries.front().ids.size();
    journal.entries.pop_front();
  }
}

// Joins the ids of consecutive entries. With entries 3 to 4 and 4 to 6, asking from 3 to 6 gives
// both sets and from 4 to 6 the second only, while from 5 or up to 7 gives nullopt. The chain must
// end at the newest entry, so from 3 to 4 gives nullopt as well.
std::optional<std::set<std::string>> FactJournal::changesSince(const std::string& vaultPath,
                                                               std::int64_t from, std::int64_t to) const {
  const auto found = vaults_.find(vaultPath);
  if (found == vaults_.end()) return std::nullopt;
  std::set<std::string> result;
  const Entry* last = nullptr;
  for (const Entry& entry : found->second.entries) {
    if (!last) {
      if (entry.from != from) continue;
    } else if (entry.from != last->to) {
      return std::nullopt;
    }
    result.insert(entry.ids.begin(), entry.ids.end());
    last = &entry;
  }
  if (!last || last->to != to) return std::nullopt;
  return result;
}

std::size_t FactJournal::entriesOf(const std::string& vaultPath) const {
  const auto found = vaults_.find(vaultPath);
  return found == vaults_.end() ? 0 : found->second.entries.size();
}

std::int64_t streamGraphFacts(const FactsMap* facts, std::optional<std::int64_t> projectedGeneration,
                              const FactJournal& journal, const std::string& vaultPath,
                              const GraphFactsPort& port, std::optional<std::int64_t> known) {
  if (!facts || !projectedGeneration) return kNoGraphFacts;
  const std::int64_t generation = *projectedGeneration;
  if (known == generation) return kGraphFactsCurrent;
  const auto changed = known ? journal.changesSince(vaultPath, *known, generation) : std::nullopt;
  // An empty set still counts as known changes: it sends a delta that carries only the new
  // generation.
  if (!changed)
    sendGraphFactsInChunks(*facts, generation,
                           [&port](graph::WireList message) { port.send(std::move(message)); });
  else
    port.send(graphFactsDeltaMessage(*facts, *changed, *known, generation));
  return generation;
}

}  // namespace qavro::vault_worker
