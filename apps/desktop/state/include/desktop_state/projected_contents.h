#pragma once

// A vault's loaded contents as one run of the vault worker's projections
// gives them: the graph, the tasks, people, projects, topics, terms, saved
// views, the documents filed under each project and topic, the task inbox,
// the workspace time zone and the read models. Pure; any thread but a thread
// of a vardle::worker::WorkerPool: with more than one processor
// (vardle::worker::processorCount) the task rows are copied on a pool thread
// of their own while the calling thread copies the rest.

#include <memory>

#include "desktop_state/vault_session.h"
#include "desktop_vault_worker/graph_projections.h"

namespace qavro::state {

std::shared_ptr<VaultContents> projectedContents(const vault_worker::ProjectionResult& result);

}  // namespace qavro::state
