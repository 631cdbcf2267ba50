/*
 * Builds graph facts node by node, and index edges from triples, so that tests can state a small
 * graph in a few chained calls. The builder appends to the parallel lists of one GraphFacts,
 * keeping them equally long per node and per edge. Edges refer back to nodes already added, so
 * nodes have to come first.
 */
#pragma once

// Small builders for graph facts and index edges in tests.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop_graph/graph_facts.h"
#include "desktop_graph/index_edges.h"

namespace qavro::graph::testing {

class FactsBuilder {
 public:
  explicit FactsBuilder(std::int64_t generation = 1) { facts_.generation = generation; }

  // An empty label falls back to the id, which is why the id is copied into the list and not
  // moved. Kinds and repeated ids go unchecked, so tests can build irregular facts.
  FactsBuilder& node(std::string id, std::uint8_t kind, std::string label = {},
                     std::optional<std::string> color = std::nullopt,
                     std::optional<std::string> details = std::nullopt) {
    facts_.ids.push_back(id);
    facts_.kinds.push_back(kind);
    facts_.labels.push_back(label.empty() ? id : std::move(label));
    facts_.details.push_back(std::move(details));
    facts_.colors.push_back(std::move(color));
    return *this;
  }
  FactsBuilder& doc(std::string id, std::string label = {}) {
    return node(std::move(id), 0, std::move(label));
  }
  FactsBuilder& person(std::string id) { return node(std::move(id), 1); }
  FactsBuilder& project(std::string id, std::optional<std::string> color = std::nullopt) {
    return node(std::move(id), 2, {}, std::move(color));
  }
  FactsBuilder& topic(std::string id, std::optional<std::string> color = std::nullopt) {
    return node(std::move(id), 3, {}, std::move(color));
  }
  FactsBuilder& term(std::string id) { return node(std::move(id), 4); }

  // An edge from the node `source` (by id) to `target`.
  FactsBuilder& edge(const std::string& source, std::string target, std::uint8_t kind) {
    // The first node with this id is taken. The target is not looked up, so edges to unknown ids
    // can be made.
    for (std::size_t i = 0; i < facts_.ids.size(); ++i) {
      if (facts_.ids[i] == source) {
        facts_.edgeSources.push_back(static_cast<std::int32_t>(i));
        facts_.edgeTargets.push_back(std::move(target));
        facts_.edgeKinds.push_back(kind);
        return *this;
      }
    }
    throw std::logic_error("no node " + source);
  }

  const GraphFacts& facts() const { return facts_; }
  // Moves the facts out, so the builder's contents should not be relied on afterwards.
  GraphFacts take() { return std::move(facts_); }

 private:
  GraphFacts facts_;
};

// Splits the triples into three parallel lists, where one index describes one edge.
inline IndexEdges pairEdges(const std::vector<std::tuple<std::string, std::string, std::uint8_t>>& edges) {
  StringList sources, targets;
  Uint8List kinds;
  for (const auto& [source, target, kind] : edges) {
    sources.push_back(source);
    targets.push_back(target);
    kinds.push_back(kind);
  }
  return IndexEdges(std::move(sources), std::move(targets), std::move(kinds));
}

}  // namespace qavro::graph::testing
