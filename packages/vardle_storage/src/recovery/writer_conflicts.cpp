// Ending conflicts: one object by a chosen head or a composed state, or a
// joint conflict of related documents by one side for all of them.

#include <optional>

#include "../history/revision_ancestry.h"
#include "recovery_messages.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/history/joint_conflict.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_storage/writer/vault_writer.h"

namespace vardle {

namespace {

// All three resolving methods commit under this one kind, whether a head, a composed state or a
// side won.
constexpr char kResolveKind[] = "resolve_conflict";

// The revisions that some heads descend from but not all of them.
StringSet divergentRevisions(const VaultGraph& graph, const std::vector<std::string>& heads) {
  std::vector<StringSet> ancestries;
  ancestries.reserve(heads.size());
  for (const std::string& head : heads)
    ancestries.push_back(revision_ancestry::ancestryOf(graph, head));
  // Ancestries {r, a} and {r, b, c} share {r}, so the result is {a, b, c}. With three heads, a
  // revision found in only two ancestries still counts as divergent.
  const StringSet common = revision_ancestry::intersectionOf(ancestries);
  StringSet divergent;
  for (const StringSet& ancestry : ancestries) {
    for (const std::string& hash : ancestry) {
      if (!common.contains(hash)) divergent.insert(hash);
    }
  }
  return divergent;
}

// A transaction that wrote several revisions or moved blocks between
// documents: its objects changed together and cannot be resolved one by one.
bool isStructural(const Json& transaction) {
  const Json& operation = transaction["operation"];
  const Json& affected = operation["affectedBlockIds"];
  // One sign is enough: a second revision, either document id, or a non-empty block list. A single
  // revision with null ids and no affected blocks is not structural.
  return transaction["revisions"].size() > 1 || !operation["sourceDocumentId"].isNull() ||
         !operation["targetDocumentId"].isNull() || (affected.isArray() && affected.size() > 0);
}

// Finds the transactions that wrote divergent revisions and throws on the first structural one.
// Revisions common to all heads are not in `divergent`, so a structural transaction from before
// the split does not block a resolution.
void refuseStructuralChanges(const VaultGraph& graph, const StringSet& divergent) {
  for (const auto& [id, transaction] : graph.transactions()) {
    const Json& revisions = transaction["revisions"];
    if (!revisions.isArray()) continue;
    for (const Json& revision : revisions.asArray()) {
      const Json& hash = revision["revisionHash"];
      if (hash.isString() && divergent.contains(hash.asString())) {
        if (isStructural(transaction)) throw FormatError(vault_messages::kStructuralConflict);
        // The verdict concerns the whole transaction, so one divergent revision settles it and the
        // rest need no look.
        break;
      }
    }
  }
}

// The heads of a conflict of one kind; FormatError vault_messages::kConflictChangedOrUnsupported unless
// there are two or more of one kind and they are `expected`.
std::vector<RevisionStatePtr> checkedHeads(const VaultGraph& graph, const std::string& objectId,
                                           const std::vector<std::string>& expected) {
  std::vector<RevisionStatePtr> heads = graph.heads(objectId);
  if (heads.size() < 2) throw FormatError(vault_messages::kConflictChangedOrUnsupported);
  const Json kind = heads.front()->state()["kind"];
  for (const RevisionStatePtr& head : heads) {
    if (head->state()["kind"] != kind) throw FormatError(vault_messages::kConflictChangedOrUnsupported);
  }
  // Both sides are sorted, so the caller's order does not matter, but a duplicate does: {a, b, b}
  // does not match the heads {a, b}.
  if (recovery_ops::sortedHeadHashes(graph, objectId) != recovery_ops::sorted(expected))
    throw FormatError(vault_messages::kConflictChangedOrUnsupported);
  return heads;
}

// The winning state: the composed one, or the chosen head's.
Json winningState(const std::vector<RevisionStatePtr>& heads, const std::string& objectId,
                  const std::string* chosenRevisionHash, const Json* resolved) {
  // A composed state takes precedence and need not equal any head, but it must keep the object's
  // id and kind. Without one, chosenRevisionHash is dereferenced below, so one of the two pointers
  // must be set.
  if (resolved) {
    if ((*resolved)["id"] != Json(objectId) || (*resolved)["kind"] != heads.front()->state()["kind"])
      throw FormatError(vault_messages::kConflictChangedOrUnsupported);
    return recovery_ops::copyThroughText(*resolved);
  }
  for (const RevisionStatePtr& head : heads) {
    // Only a current head can win; the hash of an older revision falls through to the throw.
    if (head->revisionHash() == *chosenRevisionHash) return recovery_ops::copyThroughText(head->state());
  }
  throw FormatError(vault_messages::kConflictChangedOrUnsupported);
}

// The state that ends the conflict of `objectId` and the heads it replaces.
struct Resolution {
  std::vector<Json> states;
  VaultWriter::ExpectedHeads heads;
};

// Shared path of the two single-object resolutions; it checks everything before it builds a
// result. The result holds copies only, so it may outlive the graph, which both callers release at
// the end of the calling statement.
Resolution resolutionOf(VaultGraph& graph, const std::string& objectId,
                        const std::vector<std::string>& expectedHeads, const std::string* chosenRevisionHash,
                        const Json* resolved) {
  // Comes first because the head and ancestry checks below rely on a graph that lacks nothing.
  recovery_ops::requireCompleteGraph(graph);
  const std::vector<RevisionStatePtr> heads = checkedHeads(graph, objectId, expectedHeads);
  Json winner = winningState(heads, objectId, chosenRevisionHash, resolved);
  std::vector<std::string> headHashes = recovery_ops::sortedHeadHashes(graph, objectId);
  refuseStructuralChanges(graph, divergentRevisions(graph, headHashes));

  Resolution resolution;
  resolution.states.push_back(std::move(winner));
  resolution.heads.emplace(objectId, std::move(headHashes));
  return resolution;
}

// The state the graph holds for `revisionHash`.
Json stateOf(const VaultGraph& graph, const std::string& revisionHash) {
  const RevisionStatePtr* found = graph.states().find(revisionHash);
  if (!found) throw FormatError(vault_messages::kConflictChanged);
  return (*found)->state();
}

}  // namespace

// Hands commitSnapshots a copy of the chosen head's state together with the hashes of all current
// heads, the chosen one included.
std::string VaultWriter::resolveDocumentConflict(const std::string& objectId,
                                                 const std::vector<std::string>& expectedHeads,
                                                 const std::string& chosenRevisionHash) {
  resetCanonicalMemo();
  Resolution resolution = resolutionOf(*openGraph(), objectId, expectedHeads, &chosenRevisionHash, nullptr);
  return commitSnapshots(resolution.states, resolution.heads, kResolveKind);
}

// Differs from resolveDocumentConflict only in where the winner comes from: the caller's state
// replaces the heads once its id and kind match.
std::string VaultWriter::resolveDocumentConflictWithState(const std::string& objectId,
                                                          const std::vector<std::string>& expectedHeads,
                                                          const Json& resolved) {
  resetCanonicalMemo();
  Resolution resolution = resolutionOf(*openGraph(), objectId, expectedHeads, nullptr, &resolved);
  return commitSnapshots(resolution.states, resolution.heads, kResolveKind);
}

// Gathers one state per related document from the chosen side and hands them all to a single
// commitSnapshots call. A mismatch in any document throws before that call, so the others are not
// committed without it.
std::string VaultWriter::resolveJointConflict(const std::string& documentId, std::int64_t sideIndex,
                                              const ExpectedHeads& expectedHeads) {
  resetCanonicalMemo();
  const std::shared_ptr<VaultGraph> graph = openGraph();
  recovery_ops::requireCompleteGraph(*graph);
  const std::optional<joint_conflict::JointConflict> joint =
      joint_conflict::jointConflictFor(*graph, documentId);
  if (!joint || !joint->resolvable()) throw FormatError(vault_messages::kJointConflictUnsafe);
  // With two sides, 0 and 1 are valid while -1 and 2 are refused. The sign is tested before the
  // cast to an unsigned type.
  if (sideIndex < 0 || static_cast<std::size_t>(sideIndex) >= joint->sides().size())
    throw FormatError(vault_messages::kUnknownConflictSide);
  const std::vector<std::string>& related = joint->documentIds();
  // An expectation for an extra document is caught here by the count; one that is missing or names
  // another document is caught by the lookup in the loop.
  if (related.size() != expectedHeads.size()) throw FormatError(vault_messages::kConflictChanged);

  const auto& side = joint->sides()[static_cast<std::size_t>(sideIndex)].sideHeads();
  std::vector<Json> states;
  ExpectedHeads heads;
  for (const std::string& id : related) {
    const auto expected = expectedHeads.find(id);
    if (expected == expectedHeads.end()) throw FormatError(vault_messages::kConflictChanged);
    std::vector<std::string> current = recovery_ops::sortedHeadHashes(*graph, id);
    // Each document's heads must still be the ones the caller saw, in whatever order they were
    // listed.
    if (current != recovery_ops::sorted(expected->second))
      throw FormatError(vault_messages::kConflictChanged);
    for (const RevisionStatePtr& head : graph->heads(id)) {
      if (head->state()["kind"] != Json("document")) throw FormatError(vault_messages::kConflictChanged);
    }
    const auto chosen = side.find(id);
    // The side must name a revision for every related document; a partial side is refused rather
    // than leaving a document out.
    if (chosen == side.end()) throw FormatError(vault_messages::kConflictChanged);
    states.push_back(recovery_ops::copyThroughText(stateOf(*graph, chosen->second)));
    heads[id] = std::move(current);
  }
  return commitSnapshots(states, heads, kResolveKind);
}

}  // namespace vardle
