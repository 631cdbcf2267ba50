#pragma once

// The difference between two generations of a revision graph, as the vault
// worker sends it to the user-interface side instead of the whole graph.
//
// `VaultGraph::deltaFrom` computes it from the graph last sent and the new
// one (both of the sending thread); `VaultGraph::patched` applies it to the
// receiver's graph for that older generation. Which delta may be applied to
// which graph is the reply protocol's business: `patched` takes a delta as
// it comes.
//
// The delta holds no thinning index and no anchors: the patched graph keeps
// those of the graph it was patched from. Revision records are those of the
// sender's graph, shared rather than copied; a thread that hands a delta on
// to another thread copies it.

#include <optional>
#include <string>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/graph/vault_graph.h"

namespace vardle {

struct VaultGraphDelta {
  // The newer graph's vault id.
  std::string vaultId;
  // Revision records of the newer graph whose hash the older graph lacks.
  std::vector<Json> addedRevisions;
  // Revision hashes of the older graph that the newer graph lacks.
  std::vector<std::string> removedRevisions;
  // Transactions of the newer graph that the older graph lacks or holds with
  // another `transactionHash`.
  std::vector<Json> changedTransactions;
  // Transaction ids of the older graph that the newer graph lacks.
  std::vector<std::string> removedTransactions;
  // The newer graph's unresolved revisions, issues and unsupported features,
  // whole.
  JsonObject unresolved;
  std::vector<std::string> issues;
  std::vector<std::string> unsupportedFeatures;
  // The newer graph's whole storage order when `changedObjectIds` is none;
  // otherwise empty.
  std::vector<std::string> storageOrder;
  // The changed objects, ascending by code units, when the newer graph knows
  // them relative to the older one; none when it does not.
  std::optional<std::vector<std::string>> changedObjectIds;
  // Attached summaries of the newer graph that are new or are not the very
  // entries of the older graph's map.
  SummaryMap changedSummaries;
  // Object ids whose attached summary the older graph had and the newer
  // graph lacks.
  std::vector<std::string> removedSummaries;
};

}  // namespace vardle
