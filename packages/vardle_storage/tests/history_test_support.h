#pragma once

// Small documents and hand-made revision graphs for the history, conflict
// and relation tests. Revision hashes are named by short labels and turned
// into digests, so tests read as graphs rather than hex.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "graph_test_support.h"
#include "vardle_domain/json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/history/history_thinning.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/vault_fixture.h"

namespace vardle::history_test {

using storage_test::hashOf;
using storage_test::strings;

using testkit::replicaAuthor;
using testkit::textRun;
using testkit::withMemberAt;
inline constexpr auto& uid = testkit::numberedId;

// A block of `type` holding one unmarked text run.
inline Json block(const std::string& id, const std::string& text,
                  const std::vector<std::string>& children = {}, const std::string& type = "paragraph",
                  Json attrs = Json::object()) {
  return testkit::blockWithRuns(id, type, std::move(attrs), Json::array({textRun(text)}), children);
}

inline Json document(const std::string& id, const std::vector<std::string>& roots,
                     const std::vector<Json>& blocks, const std::string& title = "Notiz") {
  return testkit::smallDocument(id, roots, blocks, title);
}

// Builds graphs from hand-made revisions and transactions.
class GraphBuilder {
 public:
  // Adds a revision of the object with the given parent labels; its state is
  // `state`, or a plain document of the object.
  void add(const std::string& objectId, const std::string& label,
           const std::vector<std::string>& parentLabels = {}, Json state = Json(),
           const std::string& authoredAt = "2026-01-01T00:00:00.000Z") {
    if (state.isNull()) state = document(objectId, {}, {});
    std::vector<std::string> parents;
    for (const std::string& parent : parentLabels)
      parents.push_back(hashOf(parent));
    Json record = Json::object({{"objectId", objectId},
                                {"revisionHash", hashOf(label)},
                                {"parents", strings(parents)},
                                {"author", replicaAuthor(uid(77))},
                                {"authoredAt", authoredAt},
                                {"stateHash", hashOf("state-" + label)},
                                {"payload", Json::object({{"kind", "snapshot"}, {"state", state}})}});
    states.set(hashOf(label), std::make_shared<RevisionState>(std::move(record), std::move(state)));
    if (std::find(order.begin(), order.end(), objectId) == order.end()) order.push_back(objectId);
  }

  // Records a transaction holding the revisions of these labels (added
  // before), so that joint work on several objects can be found.
  void transaction(const std::string& transactionId, const std::vector<std::string>& labels) {
    JsonArray revisions;
    for (const std::string& label : labels)
      revisions.push_back((*states.find(hashOf(label)))->revision());
    transactions.set(transactionId, Json::object({{"transactionId", transactionId},
                                                  {"revisions", Json(std::move(revisions))}}));
  }

  // What a graph of the revisions added so far is built from.
  VaultGraph::Contents contents(std::shared_ptr<const ThinningIndex> thinning = nullptr) const {
    return VaultGraph::Contents{.vaultId = storage_test::kTestVaultId,
                                .states = states,
                                .transactions = transactions,
                                .baseOrder = std::make_shared<const std::vector<std::string>>(order),
                                .thinning = std::move(thinning)};
  }

  std::unique_ptr<VaultGraph> build(std::shared_ptr<const ThinningIndex> thinning = nullptr) const {
    return std::make_unique<VaultGraph>(contents(std::move(thinning)));
  }

  RevisionStates states;
  JsonObject transactions;
  std::vector<std::string> order;
};

}  // namespace vardle::history_test
