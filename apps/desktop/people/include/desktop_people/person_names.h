#pragma once

// What a person id stands for in the open vault: the redirects and person
// merges in force, the id a merged-away person resolves to, the name shown
// for a person and for any entity, the workspace settings' head and the
// vault's own person (the one marked "Ich").
//
// Resolution follows the merges (redirects with the reason "merge_entities")
// from `fromId` to `toId`. When two merges start at one id, the one whose
// redirect id sorts first wins. A chain is followed at most kMaxRedirectSteps
// times, so a chain of nine redirects or a cycle (from other replicas)
// stops after the eighth step at the id reached there; nothing loops.
//
// Every answer is cached with the graph it was computed from and recomputed
// for a new graph (every reload gives a new graph object). The merges of a
// new graph are taken over from the previous graph, without a scan, when the
// graph can tell what changed since (`VaultGraph::changedSince`) and every
// changed object has an attached summary that is not a redirect and was not
// one before; `mergeRecomputations` counts the scans.
//
// Threads: user-interface thread only (a graph is read on one thread).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop_state/vault_session.h"
#include "vardle_domain/block_redirects.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/people/person_merge.h"

namespace qavro::people {

using vardle::block_redirects::ActiveRedirect;
using vardle::person_merge::ActivePersonMerge;

// The name of an id that does not stand for a person with one head.
inline constexpr char kPersonUnavailable[] = "Person nicht verfügbar";
inline constexpr int kMaxRedirectSteps = 8;

// The live "link_redirect" objects with exactly one head: the read models'
// redirect ids, or (contents without read models) a scan of the graph for
// live redirects. Empty without a graph. Computed afresh at every call.
std::vector<ActiveRedirect> activeRedirectsIn(const state::VaultContents& contents);

class PersonNames {
 public:
  // activeRedirectsIn, kept for the graph it was computed from.
  const std::vector<ActiveRedirect>& activeRedirects(const state::VaultContents& contents);

  // The person, project and topic merges in force, sorted by redirect id.
  const std::vector<ActivePersonMerge>& activePersonMerges(const state::VaultContents& contents);

  // The id `personId` stands for after the merges; itself without a graph.
  std::string resolvedPersonId(const state::VaultContents& contents, const std::string& personId);

  // The name of the person `personId` resolves to, translated
  // kPersonUnavailable when that is not a person with one head (unknown id,
  // conflict, another kind, no graph). A deleted person that was not merged
  // away keeps its name. Never empty.
  std::string personName(const state::VaultContents& contents, const std::string& personId);

  // The workspace settings' single head: the first live settings object in
  // graph order. Null without one.
  vardle::RevisionStatePtr settingsHead(const state::VaultContents& contents);

  // The resolved `selfPersonId` of the settings, or none.
  std::optional<std::string> selfPersonId(const state::VaultContents& contents);

  // Scans of the graph for merges since this object was made.
  std::size_t mergeRecomputations() const noexcept { return recomputations_; }

 private:
  const std::vector<ActivePersonMerge>& cacheMerges(const std::shared_ptr<const vardle::VaultGraph>& graph,
                                                    std::vector<ActivePersonMerge> merges);
  bool mergesCarryOver(const vardle::VaultGraph& graph) const;

  std::shared_ptr<const vardle::VaultGraph> redirectsGraph_;
  std::vector<ActiveRedirect> redirects_;
  std::shared_ptr<const vardle::VaultGraph> mergesGraph_;
  std::vector<ActivePersonMerge> merges_;
  std::shared_ptr<const vardle::VaultGraph> mapGraph_;
  std::unordered_map<std::string, std::string> redirectMap_;
  std::shared_ptr<const vardle::VaultGraph> settingsGraph_;
  vardle::RevisionStatePtr settingsHead_;
  std::size_t recomputations_ = 0;
};

// The `name` in the data of the object's single head; none without a graph,
// without exactly one head or without a text name (documents).
std::optional<std::string> entityName(const vardle::VaultGraph* graph, const std::string& objectId);

}  // namespace qavro::people
