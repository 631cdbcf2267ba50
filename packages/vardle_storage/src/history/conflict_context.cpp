/*
 * Finds the one nearest revision that several heads descend from, by intersecting their ancestries
 * and dropping the shared hashes that lie behind another shared one, and derives a short label for
 * a revision's author.
 */
#include "vardle_storage/history/conflict_context.h"

#include "history/revision_ancestry.h"
#include "vardle_domain/utf16.h"

namespace vardle::conflict_context {

std::optional<std::string> commonBaseRevision(const VaultGraph& graph,
                                              const std::vector<std::string>& headHashes) {
  if (headHashes.size() < 2) return std::nullopt;
  std::vector<StringSet> ancestries;
  ancestries.reserve(headHashes.size());
  for (const std::string& head : headHashes)
    ancestries.push_back(revision_ancestry::ancestryOf(graph, head));
  StringSet shared = revision_ancestry::intersectionOf(ancestries);
  if (shared.empty()) return std::nullopt;

  // A shared hash that another shared hash descends from is not nearest.
  const StringSet dominated = revision_ancestry::strictAncestorsOf(graph, shared);
  std::erase_if(shared, [&](const std::string& hash) { return dominated.contains(hash); });
  // Several can remain: if both heads descend from X and from Y, and neither of these descends
  // from the other, there is no single base and the result is empty.
  if (shared.size() != 1) return std::nullopt;
  return *shared.begin();
}

// Missing or wrongly typed members fall through to the next choice, ending at "?".
std::string replicaLabel(const Json& revision) {
  const Json* author = revision.isObject() ? revision.find("author") : nullptr;
  if (author != nullptr && author->isObject()) {
    const Json& replicaId = (*author)["replicaId"];
    if (replicaId.isString()) return utf16::substring(replicaId.asString(), 0, 8);
    const Json& algorithmId = (*author)["algorithmId"];
    if (algorithmId.isString()) return algorithmId.asString();
  }
  return "?";
}

}  // namespace vardle::conflict_context
