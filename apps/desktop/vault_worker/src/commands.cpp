// The commands answered by the worker itself: "commit" and "state"; "graph" and
// "forget" come from graph_command.h, the index commands from index_commands.h.

#include <optional>
#include <string>
#include <vector>

#include "command_arguments.h"
#include "desktop_vault_worker/graph_command.h"
#include "desktop_vault_worker/history_commands.h"
#include "desktop_vault_worker/index_commands.h"
#include "desktop_vault_worker/vault_worker_service.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/writer/vault_writer.h"

namespace qavro::vault_worker {

namespace {

std::vector<Json> statesArgument(const Json& list) {
  if (!list.isArray()) command_arguments::invalid();
  std::vector<Json> states;
  states.reserve(list.size());
  for (const Json& state : list.asArray()) {
    if (!state.isObject()) command_arguments::invalid();
    states.push_back(state);
  }
  return states;
}

vardle::VaultWriter::ExpectedHeads expectedHeadsArgument(const Json& map) {
  if (!map.isObject()) command_arguments::invalid();
  vardle::VaultWriter::ExpectedHeads heads;
  for (const auto& [objectId, hashes] : map.asObject()) {
    auto& list = heads[objectId];
    if (hashes.isNull()) continue;  // no heads: a new object
    if (!hashes.isArray()) command_arguments::invalid();
    for (const Json& hash : hashes.asArray()) {
      if (!hash.isString()) command_arguments::invalid();
      list.push_back(hash.asString());
    }
  }
  return heads;
}

// writer, states, expected heads (an object id without heads may map to
// null), operation kind, operation id (optional, may be null) -> transaction
// hash.
Value commit(VaultWorkerState& worker, const Arguments& arguments) {
  if (arguments.size() < 4) command_arguments::invalid();
  const auto* received = arguments[0].as<vardle::VaultWriter>();
  if (!received) command_arguments::invalid();
  std::vector<Json> states = statesArgument(command_arguments::json(arguments, 1));
  const auto expectedHeads = expectedHeadsArgument(command_arguments::json(arguments, 2));
  const std::string& operationKind = command_arguments::string(arguments, 3);
  vardle::VaultCommitOptions options;
  if (arguments.size() >= 5 && !command_arguments::json(arguments, 4).isNull())
    options.operationId = command_arguments::string(arguments, 4);

  vardle::VaultWriter& writer = worker.writerFor(*received);
  return Json(commitInTransaction(writer, states, expectedHeads, operationKind, options));
}

// vault path, revision hash -> the revision's state, or an empty map.
Value state(VaultWorkerState& worker, const Arguments& arguments) {
  const auto graph = worker.graphOf(command_arguments::string(arguments, 0));
  if (!graph) return Json::object();
  const auto* revision = graph->states().find(command_arguments::string(arguments, 1));
  if (!revision) return Json::object();
  Json state = (*revision)->state();
  return state.isNull() ? Json::object() : state;
}

}  // namespace

CommandTable standardCommands(const vardle::SharedFileSystem& files) {
  CommandTable table{
      {"commit", syncCommand(commit)},
      {"state", syncCommand(state)},
  };
  addGraphCommands(table, {.projections = {.files = files}});
  addIndexCommands(table, {.files = files});
  addHistoryCommands(table);
  return table;
}

}  // namespace qavro::vault_worker
