/*
 * Refuses incomplete graphs and puts an object's heads into one fixed order, so that callers can
 * compare two head lists with a plain !=.
 */
#include "recovery_messages.h"

#include "vardle_domain/errors.h"
#include "vardle_storage/vault_messages.h"

namespace vardle::recovery_ops {

void requireCompleteGraph(const VaultGraph& graph) {
  if (graph.isIncomplete()) throw FormatError(vault_messages::kIncompleteVault);
}

std::vector<std::string> sortedHeadHashes(const VaultGraph& graph, std::string_view objectId) {
  std::vector<std::string> hashes;
  for (const RevisionStatePtr& head : graph.heads(objectId))
    hashes.push_back(head->revisionHash());
  return sorted(std::move(hashes));
}

}  // namespace vardle::recovery_ops
