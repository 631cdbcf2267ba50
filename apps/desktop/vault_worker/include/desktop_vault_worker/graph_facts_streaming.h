#pragma once

// Graph facts for the workspace graph, derived from the worker's object
// facts and sent straight to the graph worker's facts port: in full as
// ["begin", generation], chunks of at most 16384 nodes and ["end"], or as one
// delta message with the objects changed since the generation the graph
// worker holds.
//
// Nodes: live documents (0), persons (1), projects (2), topics (3) and terms
// (4) that have exactly one head and are neither archived nor deleted; label
// = a document's title or another object's name ("" when absent); details =
// a document's document type; colour = the summary's colour token, else the
// first graph link. Edges, right after their node: a document's containers
// (0), its parent document (1), its relations' targets (4) and the text
// participant ids of its meeting record (5); a project's or topic's parent
// entity (2); a person's or term's graph links after the first (3).
//
// The fact journal remembers, per vault, which objects each projection run
// changed (at most 64 entries and 20000 ids, oldest dropped first), so that
// a delta can bridge from the generation a graph worker holds; when it
// cannot, the full transfer goes instead.
//
// Threads: the worker's loop. The messages are moved into the port.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop_graph/graph_facts.h"
#include "desktop_vault_worker/object_info.h"
#include "desktop_vault_worker/projection_cache.h"
#include "vardle_worker/ports.h"

namespace qavro::vault_worker {

using GraphFactsPort = vardle::worker::SendPort<qavro::graph::WireList>;

// "graphFacts" answers: nothing to send yet, or the graph worker is current.
inline constexpr std::int64_t kNoGraphFacts = -1;
inline constexpr std::int64_t kGraphFactsCurrent = -2;

inline constexpr std::size_t kFactJournalEntries = 64;
inline constexpr std::size_t kFactJournalIds = 20000;

using GraphNodeVisit = std::function<void(const std::string& id, std::uint8_t kind, const std::string& label,
                                          const std::optional<std::string>& documentType,
                                          const std::optional<std::string>& color)>;
using GraphEdgeVisit = std::function<void(const std::string& target, std::uint8_t kind)>;

// Visits the node of each entry that yields one, each followed by its edges.
void visitGraphFacts(const std::vector<std::pair<const std::string*, const ObjectInfo*>>& entries,
                     const GraphNodeVisit& node, const GraphEdgeVisit& edge);

// The entries of a facts table in code-unit order of their ids, so that
// every transfer of the same facts lists the nodes alike.
std::vector<std::pair<const std::string*, const ObjectInfo*>> orderedEntries(const FactsMap& facts);

// begin, chunks, end through `send`.
void sendGraphFactsInChunks(const FactsMap& facts, std::int64_t generation,
                            const std::function<void(graph::WireList)>& send);

graph::WireList graphFactsDeltaMessage(const FactsMap& facts, const std::set<std::string>& changed,
                                       std::int64_t baseGeneration, std::int64_t generation);

class FactJournal {
 public:
  // After a projection run: `from` is the previously projected generation
  // when the vault already had a journal, else none (which starts an empty
  // journal).
  void note(const std::string& vaultPath, std::optional<std::int64_t> from, std::int64_t to,
            const std::vector<std::string>& ids);
  // The objects changed between the generations, or none when the journal
  // cannot tell.
  std::optional<std::set<std::string>> changesSince(const std::string& vaultPath, std::int64_t from,
                                                    std::int64_t to) const;
  bool has(const std::string& vaultPath) const { return vaults_.contains(vaultPath); }
  void forget(const std::string& vaultPath) { vaults_.erase(vaultPath); }
  std::size_t entriesOf(const std::string& vaultPath) const;

 private:
  struct Entry {
    std::int64_t from;
    std::int64_t to;
    std::vector<std::string> ids;
  };
  struct Journal {
    std::deque<Entry> entries;
    std::size_t total = 0;
  };
  std::unordered_map<std::string, Journal> vaults_;
};

// The "graphFacts" command over the facts and generation of the vault's last
// projection run: kNoGraphFacts, kGraphFactsCurrent, or the generation sent.
std::int64_t streamGraphFacts(const FactsMap* facts, std::optional<std::int64_t> projectedGeneration,
                              const FactJournal& journal, const std::string& vaultPath,
                              const GraphFactsPort& port, std::optional<std::int64_t> known);

}  // namespace qavro::vault_worker
