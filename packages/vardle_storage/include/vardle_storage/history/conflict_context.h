#pragma once

// What the conflict dialog shows beside the variants of an object in
// conflict: the common base the heads diverged from, and a short label of the
// device (or automatic author) that wrote each revision.
//
// Pure and stateless; the graph is only read. Nothing here throws on
// well-formed data.

#include <optional>
#include <string>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/graph/vault_graph.h"

namespace vardle::conflict_context {

// The unique nearest common ancestor of the heads, or none: with fewer than
// two heads, when the histories share nothing, and when two or more nearest
// common ancestors exist (histories merged crosswise). A head that is an
// ancestor of the others is itself the result. Ancestries are walked through
// `VaultGraph::parentsOf` with an explicit stack; a hash the graph does not
// hold ends its branch but can still be the result.
std::optional<std::string> commonBaseRevision(const VaultGraph& graph,
                                              const std::vector<std::string>& headHashes);

// The first eight characters of the author's `replicaId`, else the author's
// `algorithmId`, else "?".
std::string replicaLabel(const Json& revision);

}  // namespace vardle::conflict_context
