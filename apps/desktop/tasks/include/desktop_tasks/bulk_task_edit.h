#pragma once

// What a bulk edit of tasks selected in the task list writes: for each of
// their documents a deep copy of its single head with the change made, to
// be committed in one transaction with those heads expected.
//
// Changes ("action"):
//   "status:<status>"  each selected task gets the status; "done" gives it
//                      the stamp as "completedAt", any other clears that;
//   "due"              each selected task gets a date due on `dueDate`, in
//                      the zone its old due named, else the workspace zone;
//   "project:<id>"     each document is filed under that one project (its
//                      primary project and the only one of "projectIds");
//   "project-clear"    each document is taken out of its projects.
// Every written document gets the stamp as "updatedAt"; the task blocks keep
// everything else.
//
// Refused whole (no writes, the German source text of the refusal): a
// document without exactly one head, deleted, or unreadable ("Quelldokument
// hat einen Konflikt. Keine Aufgabe geändert."); a selected task that is no
// longer a task block of its document ("Aufgabenblock wurde verändert. Keine
// Aufgabe geändert.").
//
// Pure; any thread. The rows and the graph are only read.

#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "vardle_storage/graph/task_projection.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/people/merge_write.h"

namespace qavro::tasks {

inline constexpr char kBulkSourceConflict[] = "Quelldokument hat einen Konflikt. Keine Aufgabe geändert.";
inline constexpr char kBulkTaskBlockChanged[] = "Aufgabenblock wurde verändert. Keine Aufgabe geändert.";

struct BulkTaskChange {
  std::string action;
  std::optional<std::string> dueDate;  // YYYY-MM-DD, for "due"
  std::string stamp;                   // an ISO-8601 UTC instant
  std::string workspaceZone;
};

struct BulkTaskWrites {
  // One per document, in the order of the given document ids.
  std::vector<vardle::merges::MergeWrite> writes;
  // Set when the edit is refused; then there are no writes.
  const char* refusal = nullptr;
};

// The writes of `change` to the tasks `ids` (found in `rows`) of the
// documents `documentIds`, read from `graph`.
BulkTaskWrites bulkTaskWrites(const vardle::VaultGraph& graph, std::span<const vardle::TaskProjection> rows,
                              const std::unordered_set<std::string>& ids,
                              std::span<const std::string> documentIds, const BulkTaskChange& change);

}  // namespace qavro::tasks
