// The commands answered by the worker itself: "commit" and "state".

#include <optional>
#include <string>
#include <vector>

#include "desktop_vault_worker/vault_worker_service.h"
#include "vardle_storage/vault_graph.h"
#include "vardle_storage/vault_writer.h"

namespace qavro::vault_worker {

namespace {

[[noreturn]] void invalidArguments() { throw vardle::ArgumentError(kInvalidArguments); }

const Json& jsonArgument(const Arguments& arguments, std::size_t index) {
  if (index >= arguments.size()) invalidArguments();
  return arguments[index].json();
}

const std::string& stringArgument(const Arguments& arguments, std::size_t index) {
  const Json& value = jsonArgument(arguments, index);
  if (!value.isString()) invalidArguments();
  return value.asString();
}

std::vector<Json> statesArgument(const Json& list) {
  if (!list.isArray()) invalidArguments();
  std::vector<Json> states;
  states.reserve(list.size());
  for (const Json& state : list.asArray()) {
    if (!state.isObject()) invalidArguments();
    states.push_back(state);
  }
  return states;
}

vardle::VaultWriter::ExpectedHeads expectedHeadsArgument(const Json& map) {
  if (!map.isObject()) invalidArguments();
  vardle::VaultWriter::ExpectedHeads heads;
  for (const auto& [objectId, hashes] : map.asObject()) {
    auto& list = heads[objectId];
    if (hashes.isNull()) continue;  // no heads: a new object
    if (!hashes.isArray()) invalidArguments();
    for (const Json& hash : hashes.asArray()) {
      if (!hash.isString()) invalidArguments();
      list.push_back(hash.asString());
    }
  }
  return heads;
}

// writer, states, expected heads (an object id without heads may map to
// null), operation kind, operation id (optional, may be null) -> transaction
// hash.
Value commit(VaultWorkerState& worker, const Arguments& arguments) {
  if (arguments.size() < 4) invalidArguments();
  const auto* received = arguments[0].as<vardle::VaultWriter>();
  if (!received) invalidArguments();
  std::vector<Json> states = statesArgument(jsonArgument(arguments, 1));
  const auto expectedHeads = expectedHeadsArgument(jsonArgument(arguments, 2));
  const std::string& operationKind = stringArgument(arguments, 3);
  vardle::VaultCommitOptions options;
  if (arguments.size() >= 5 && !jsonArgument(arguments, 4).isNull())
    options.operationId = stringArgument(arguments, 4);

  vardle::VaultWriter& writer = worker.writerFor(*received);
  return Json(commitUnderVaultLock(writer, states, expectedHeads, operationKind, options));
}

// vault path, revision hash -> the revision's state, or an empty map.
Value state(VaultWorkerState& worker, const Arguments& arguments) {
  const auto graph = worker.graphOf(stringArgument(arguments, 0));
  if (!graph) return Json::object();
  const auto* revision = graph->states().find(stringArgument(arguments, 1));
  if (!revision) return Json::object();
  Json state = (*revision)->state();
  return state.isNull() ? Json::object() : state;
}

}  // namespace

CommandTable standardCommands() {
  return CommandTable{
      {"commit", syncCommand(commit)},
      {"state", syncCommand(state)},
  };
}

}  // namespace qavro::vault_worker
