#pragma once

// How many live documents of the open vault the published index lacks or
// holds at another revision, derived from the last count when the revision
// graph changed only a little since.
//
// A document's live head in a graph is its head revision when it is a live
// document with exactly one head (`VaultGraph::currentDocumentHeads`).
//
// `staleCountChanges` names the ids whose live heads may differ between two
// graphs: none at all for one generation, the later graph's changed ids when
// it was derived directly from the earlier one, and none (count in full)
// otherwise or beyond `kMaxIncrementalStaleIds` ids. `adjustedStaleCount`
// applies them to the old count with the indexed revisions of those ids:
// every id whose old live head was stale leaves the count, every id whose new
// live head is stale joins it; the result is never below 0.
//
// `updatedStaleDocumentCount` asks the index for the indexed revisions of the
// changed ids only and answers the new count, or none when it must be
// counted in full (`fullStaleDocumentCount`, which asks about every live
// document). Index failures reach `done` as failures.
//
// Threads: the caller's; answers come as the index delivers them (on the
// caller's loop for a background index).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vardle_index/search_index.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_worker/outcome.h"

namespace qavro::search {

inline constexpr std::size_t kMaxIncrementalStaleIds = 500;

std::optional<std::vector<std::string>> staleCountChanges(const vardle::VaultGraph& before,
                                                          const vardle::VaultGraph& after);

std::int64_t adjustedStaleCount(std::int64_t count, const vardle::VaultGraph& before,
                                const vardle::VaultGraph& after, const std::vector<std::string>& changed,
                                const std::map<std::string, std::string>& indexed);

using StaleCountDone = std::function<void(vardle::worker::Outcome<std::optional<std::int64_t>>)>;
void updatedStaleDocumentCount(std::shared_ptr<const vardle::VaultGraph> before, std::int64_t count,
                               std::shared_ptr<const vardle::VaultGraph> after,
                               vardle::search_index::SearchIndex& index, StaleCountDone done);

// The live documents of `graph` (id -> head revision) as the index reads them.
vardle::search_index::CurrentRevisions currentRevisionsOf(const vardle::VaultGraph* graph);
void fullStaleDocumentCount(const vardle::VaultGraph* graph, vardle::search_index::SearchIndex& index,
                            std::function<void(vardle::worker::Outcome<std::int64_t>)> done);

}  // namespace qavro::search
