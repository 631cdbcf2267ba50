#pragma once

// Walks over the parents of revisions, shared by the conflict base and the
// joint conflicts. Every walk uses an explicit stack, so long histories
// cannot exhaust the call stack, and expands each hash once.
//
// A hash the graph does not hold belongs to the walk but is not followed:
// its parents are unknown. Parents come from `VaultGraph::parentsOf`, which
// steps over history removed by thinning.

#include <string>
#include <string_view>
#include <vector>

#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/history/history_thinning.h"

namespace vardle::revision_ancestry {

// The hashes reachable from `revisionHash` through parents, itself included.
StringSet ancestryOf(const VaultGraph& graph, std::string_view revisionHash);

// The hashes reachable from any of `hashes` through one or more parent steps.
StringSet strictAncestorsOf(const VaultGraph& graph, const StringSet& hashes);

// The hashes the ancestries have in common (none for an empty list).
StringSet intersectionOf(const std::vector<StringSet>& ancestries);

}  // namespace vardle::revision_ancestry
