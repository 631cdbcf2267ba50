/*
 * Collects the revision hashes reachable through parents with one shared depth-first walk, whose
 * starting stack decides the question: the revision itself, or just the parents of a given set.
 * Intersection works on finished sets and needs no graph.
 */
#include "history/revision_ancestry.h"

namespace vardle::revision_ancestry {
namespace {

// Marks everything reachable from the stack, expanding each hash once.
void walk(const VaultGraph& graph, std::vector<std::string> stack, StringSet& visited) {
  while (!stack.empty()) {
    std::string hash = std::move(stack.back());
    stack.pop_back();
    if (visited.contains(hash)) continue;
    const bool known = graph.states().contains(hash);
    // Inserted before the unknown case is dropped, so such a hash is in the result without its
    // parents being asked for.
    visited.insert(hash);
    if (!known) continue;
    for (std::string& parent : graph.parentsOf(hash))
      stack.push_back(std::move(parent));
  }
}

}  // namespace

StringSet ancestryOf(const VaultGraph& graph, std::string_view revisionHash) {
  StringSet visited;
  walk(graph, {std::string(revisionHash)}, visited);
  return visited;
}

StringSet strictAncestorsOf(const VaultGraph& graph, const StringSet& hashes) {
  std::vector<std::string> stack;
  for (const std::string& hash : hashes) {
    // The given hashes are not seeded themselves: with A the parent of B, {A, B} yields A but not
    // B.
    for (std::string& parent : graph.parentsOf(hash))
      stack.push_back(std::move(parent));
  }
  StringSet visited;
  walk(graph, std::move(stack), visited);
  return visited;
}

StringSet intersectionOf(const std::vector<StringSet>& ancestries) {
  if (ancestries.empty()) return {};
  StringSet shared = ancestries.front();
  for (std::size_t i = 1; i < ancestries.size(); ++i)
    std::erase_if(shared, [&](const std::string& hash) { return !ancestries[i].contains(hash); });
  return shared;
}

}  // namespace vardle::revision_ancestry
