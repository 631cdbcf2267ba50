// Publishing a document state edited on an older base as a revision on that
// base, so that it surfaces as a conflict instead of being lost.

#include "recovery_messages.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/validation.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_storage/writer/vault_writer.h"

namespace vardle {

namespace {

constexpr char kRecoverKind[] = "recover_local_draft";

// The sorted base; FormatError vault_messages::kRecoveryBaseUnrelated for a repeated hash or one that
// names no revision of the state's object.
std::vector<std::string> checkedBase(const VaultGraph& graph, const Json& state,
                                     const std::vector<std::string>& baseHeads) {
  std::vector<std::string> base = recovery_ops::sorted(baseHeads);
  if (std::adjacent_find(base.begin(), base.end()) != base.end())
    throw FormatError(vault_messages::kRecoveryBaseUnrelated);
  for (const std::string& hash : base) {
    const RevisionStatePtr* revision = graph.states().find(hash);
    if (!revision || (*revision)->state()["id"] != state["id"])
      throw FormatError(vault_messages::kRecoveryBaseUnrelated);
  }
  return base;
}

// The revision of the object that already holds this branch: the same state
// on the same parents.
std::optional<std::string> existingBranch(const VaultGraph& graph, const Json& state,
                                          const std::vector<std::string>& base) {
  const Json stateHash(canonical::jsonHash(state));
  std::string parentsText;
  {
    JsonArray parents;
    for (const std::string& hash : base)
      parents.emplace_back(hash);
    parentsText = canonical::canonicalJson(Json(std::move(parents)));
  }
  for (const ObjectRevision& revision : graph.revisionsOf(state["id"].asString())) {
    const Json& record = revision.state->revision();
    if (record["stateHash"] == stateHash && canonical::canonicalJson(record["parents"]) == parentsText)
      return revision.revisionHash();
  }
  return std::nullopt;
}

}  // namespace

std::string VaultWriter::publishRecoveryBranch(const Json& state, const std::vector<std::string>& baseHeads) {
  resetCanonicalMemo();
  validation::validateAggregate(state);
  if (state["kind"] != Json("document") || baseHeads.empty())
    throw FormatError(vault_messages::kRecoveryNeedsDocumentBase);

  const std::shared_ptr<VaultGraph> graph = openGraph();
  recovery_ops::requireCompleteGraph(*graph);
  const std::vector<std::string> base = checkedBase(*graph, state, baseHeads);
  if (recovery_ops::sortedHeadHashes(*graph, state["id"].asString()) == base)
    throw FormatError(vault_messages::kRecoveryBaseCurrent);
  if (std::optional<std::string> existing = existingBranch(*graph, state, base)) return *existing;

  checkOwners(*graph, {state});
  canonical::CanonicalMemo stateTexts;
  Json revision = revisionRecord(state, base, timestamp(),
                                 Json::object({{"kind", "snapshot"}, {"state", state}}), stateTexts);
  std::string revisionHash = revision["revisionHash"].asString();
  JsonArray revisions{std::move(revision)};
  publish(transactionRecord(std::move(revisions), kRecoverKind, newId(), stateTexts));
  return revisionHash;
}

}  // namespace vardle
