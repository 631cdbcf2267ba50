#pragma once

// Projects and topics as a structure and their last activity (the values of
// entityStructureProvider and entityActivityProvider, read_models.h), worked
// out beside the load of a vault instead of on the window's thread once the
// vault is shown: the document list's tree needs both for its first rows.
//
// `entityModelsOf` computes them from what a projection run has handed out:
// the summaries it attaches to the graph and its lists of projects, topics
// and members. They equal what the holders compute from a graph that carries
// those summaries, because the holders read the attached summary of every
// object of those lists; when one of the objects has no summary in the map
// (the holders would then compute one from its state), there is no result.
//
// `offerEntityModels` hands a result to the holders for one contents object:
// a holder that would otherwise work its value out in full for exactly those
// contents hands out the offered one instead; every other case (other
// contents, a holder whose memo still serves, a graph that only grew) goes
// on as before. An offer replaces the one before, is taken once per holder,
// and keeps neither the contents nor their graph alive.
//
// Threads: `entityModelsOf` on any thread, reading only values that nobody
// changes (a run never changes what it handed out); `offerEntityModels` from
// any thread (the offer is guarded); the holders take it on the
// user-interface thread. No failures.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_state/read_models.h"
#include "desktop_state/vault_session.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::state::read_models {

struct EntityModels {
  SharedEntityStructure structure;
  SharedActivity activity;
};

std::optional<EntityModels> entityModelsOf(const vardle::SummaryMap& summaries,
                                           const std::vector<std::string>& projects,
                                           const std::vector<std::string>& topics,
                                           const vault_worker::IdListMap& members);

void offerEntityModels(const std::shared_ptr<const VaultContents>& contents, EntityModels models);

}  // namespace qavro::state::read_models
