// The one-shot jobs that open a vault's revision graph and search it.

#include <set>

#include "desktop_jobs/one_shot_jobs.h"
#include "vardle_platform_bridge/deep_link.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/recovery/mirror_edits.h"

namespace qavro::jobs {

namespace {

// True for a document that is not deleted and has `blockId` as a key of its block table. The
// isObject test must precede asObject, so a state without such a table answers false.
bool liveDocumentHolding(const Json& state, const std::string& blockId) {
  if (state["kind"] != Json("document") || !state["deletedAt"].isNull()) return false;
  const Json& blocks = state["data"]["blocksById"];
  return blocks.isObject() && blocks.asObject().contains(blockId);
}

}  // namespace

std::optional<std::string> blockOwner(const std::string& vaultDirectory, const std::string& blockId) {
  vardle::vault_graph::OpenOptions options{.fileSystem = vardle::FileSystem::posix()};
  // The search needs one state at a time, so the graph is opened lean.
  options.lean = true;
  const auto graph = vardle::vault_graph::open(vaultDirectory, options);
  std::optional<std::string> owner;
  for (const std::string& objectId : graph->bulkOrder()) {
    const auto heads = graph->heads(objectId);
    // An object with several heads, or none, has no single current state and cannot be an owner.
    if (heads.size() != 1) continue;
    // The answer is kept as a bool because the state is released next.
    const bool holds = liveDocumentHolding(heads.front()->state(), blockId);
    // A lean graph keeps only what it must; every inspected state goes again.
    heads.front()->release();
    if (!holds) continue;
    // Two different holders make the owner ambiguous: a block in both A and B gives nothing, just
    // as a block in neither does.
    if (owner && *owner != objectId) return std::nullopt;
    owner = objectId;
  }
  return owner;
}

std::optional<std::string> redirectTarget(const std::string& vaultDirectory, const std::string& objectId) {
  const auto graph = vardle::vault_graph::open(vaultDirectory, {.fileSystem = vardle::FileSystem::posix()});
  std::vector<Json> states;
  std::set<std::string> conflicted;
  for (const std::string& id : graph->objectIds()) {
    const auto heads = graph->heads(id);
    if (heads.size() == 1) {
      states.push_back(heads.front()->state());
      continue;
    }
    for (const auto& head : heads) {
      // A copy, so that `fromId` refers into an object that lives through the loop body.
      const Json state = head->state();
      const Json& fromId = state["data"]["fromId"];
      // Conflicted redirects are passed by source id only; two heads with the same source add one
      // entry.
      if (state["kind"] == Json("link_redirect") && fromId.isString()) conflicted.insert(fromId.asString());
    }
  }
  return vardle::bridge::deep_link::resolveRedirect(states, objectId, conflicted);
}

std::vector<ModifiedMirrorRecord> modifiedMirrors(const std::string& vaultDirectory) {
  const auto graph = vardle::vault_graph::open(vaultDirectory, {.fileSystem = vardle::FileSystem::posix()});
  std::vector<ModifiedMirrorRecord> records;
  // The loop variable is not const, so the state can be moved out. For vault "/v", folder "notes"
  // and object "a1" the path is "/v/notes/a1.json".
  for (vardle::ModifiedMirror& mirror :
       vardle::mirror_edits::findModifiedMirrors(vaultDirectory, *graph, *vardle::FileSystem::posix()))
    records.push_back({mirror.objectId,
                       vaultDirectory + "/" + mirror.folder + "/" + mirror.objectId + ".json",
                       std::move(mirror.state)});
  return records;
}

}  // namespace qavro::jobs
