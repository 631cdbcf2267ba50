/*
 * Turns one bulk change into a full new state for each listed document, paired with the hash of
 * the head it was built from. Selected task ids are grouped by document, then each document's
 * state is changed task by task and finally given its projects and time stamp. Nothing is stored
 * here, and the result is all or nothing: one refused document empties the writes.
 */
#include "desktop_tasks/bulk_task_edit.h"

#include <string_view>
#include <unordered_map>

namespace qavro::tasks {

using vardle::Json;

namespace {

// `root` with the member at `path` replaced (the maps on the way copied).
Json withBulkPath(const Json& root, std::span<const std::string_view> path, Json value) {
  // An empty path ends the recursion: the value itself takes the place of the member reached.
  if (path.empty()) return value;
  Json copy = root;
  // A missing member on the way is treated as an empty object, so the path is created down to its
  // last key.
  const Json* inner = root.isObject() ? root.find(path.front()) : nullptr;
  copy.mutableObject().set(path.front(), withBulkPath(inner ? *inner : Json(vardle::JsonObject()),
                                                      path.subspan(1), std::move(value)));
  return copy;
}

std::string bulkDocumentIdOf(const vardle::TaskProjection& row) {
  return row.documentId.isString() ? row.documentId.asString() : std::string();
}

// The task's fields after the change; the change of projects leaves them.
Json changedTask(Json task, const BulkTaskChange& change) {
  const std::string& action = change.action;
  if (action.starts_with("status:")) {
    const std::string status = action.substr(7);
    task.mutableObject().set("status", Json(status));
    // Only "done" stamps the completion; each other status overwrites an earlier one, so a
    // reopened task keeps no old stamp.
    task.mutableObject().set("completedAt", status == "done" ? Json(change.stamp) : Json());
  } else if (action == "due" && change.dueDate) {
    const Json* oldZone = task["due"].isObject() ? task["due"].find("timeZone") : nullptr;
    vardle::JsonObject due;
    due.set("kind", Json("date"));
    due.set("date", Json(*change.dueDate));
    // The task's own zone wins over the workspace zone. `oldZone` points into `task`, so it has to
    // be copied before the due is replaced below.
    due.set("timeZone", oldZone && oldZone->isString() ? *oldZone : Json(change.workspaceZone));
    task.mutableObject().set("due", Json(std::move(due)));
  }
  return task;
}

Json withProjects(Json state, const std::string& action) {
  const std::string_view primary[] = {"data", "primaryProjectId"};
  const std::string_view all[] = {"data", "projectIds"};
  if (action.starts_with("project:")) {
    const std::string project = action.substr(8);
    state = withBulkPath(state, primary, Json(project));
    // The whole list is replaced: "project:p1" leaves p1 as the primary and the sole project.
    return withBulkPath(state, all, Json(vardle::JsonArray{Json(project)}));
  }
  if (action == "project-clear") {
    state = withBulkPath(state, primary, Json());
    return withBulkPath(state, all, Json(vardle::JsonArray{}));
  }
  return state;
}

}  // namespace

BulkTaskWrites bulkTaskWrites(const vardle::VaultGraph& graph, std::span<const vardle::TaskProjection> rows,
                              const std::unordered_set<std::string>& ids,
                              std::span<const std::string> documentIds, const BulkTaskChange& change) {
  // The selected tasks of each document, found in one pass over the rows.
  std::unordered_map<std::string, std::vector<std::string>> selectedIn;
  for (const vardle::TaskProjection& row : rows)
    if (ids.contains(row.taskId)) selectedIn[bulkDocumentIdOf(row)].push_back(row.taskId);
  BulkTaskWrites result;
  // Drops the writes already gathered for earlier documents, so a refusal never comes with a
  // partial result.
  const auto refuse = [&result](const char* refusal) {
    result.writes.clear();
    result.refusal = refusal;
    return result;
  };
  for (const std::string& documentId : documentIds) {
    const auto heads = graph.heads(documentId);
    Json state;
    try {
      // With no head or several there is no single state to build on; it stays a non-object and is
      // refused below, like a state that throws.
      state = heads.size() == 1 ? heads.front()->state() : Json();
    } catch (...) {
      state = Json();
    }
    const Json* deleted = state.isObject() ? state.find("deletedAt") : nullptr;
    if (!state.isObject() || (deleted && !deleted->isNull())) return refuse(kBulkSourceConflict);
    // A listed document without selected tasks gets an empty list here and still receives the
    // project change and the new stamp.
    for (const std::string& taskId : selectedIn[documentId]) {
      // Looked up anew for each task, because the assignment at the end of the turn replaces the
      // state these references point into.
      const Json& blocks = state["data"]["blocksById"];
      const Json* block = blocks.isObject() ? blocks.find(taskId) : nullptr;
      if (!block || !block->isObject() || (*block)["type"] != Json("task") ||
          !(*block)["attrs"]["task"].isObject())
        return refuse(kBulkTaskBlockChanged);
      const std::string_view taskPath[] = {"data", "blocksById", taskId, "attrs", "task"};
      state = withBulkPath(state, taskPath, changedTask((*block)["attrs"]["task"], change));
    }
    state = withProjects(std::move(state), change.action);
    const std::string_view updated[] = {"updatedAt"};
    state = withBulkPath(state, updated, Json(change.stamp));
    result.writes.emplace_back(std::move(state), std::vector<std::string>{heads.front()->revisionHash()});
  }
  return result;
}

}  // namespace qavro::tasks
