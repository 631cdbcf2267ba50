#pragma once

// The read models: ready-made lists of an open vault that the document
// screens, the trash, the conflict list, the tag suggestions, the task
// counter, the link redirects and the supersession banners show.
//
// The vault worker computes them from scratch (`readModelBaseOf`) or patches
// the previous ones after a few edits (`patchedReadModels`); the interface
// side keeps what it received and replaces only the parts that really changed
// (`withEqualPartsOf`). Every part is a shared immutable value: a part that
// did not change is the very same object as before, which is how readers
// (memos, state holders) tell that nothing changed without comparing
// contents. Nothing here ever changes a part after handing it out; a patch
// copies what it changes.
//
// Threads: values cross between the worker and the interface thread as
// shared read-only objects; the functions are pure apart from loading head
// states of the graph they are given (the graph's own thread).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "desktop_vault_worker/document_tree.h"
#include "desktop_vault_worker/list_orders.h"
#include "vardle_storage/graph/object_summary.h"
#include "vardle_storage/graph/task_projection.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::vault_worker {

using IdSet = std::unordered_set<std::string>;
using SharedIdSet = std::shared_ptr<const IdSet>;
using SharedSummaries = std::shared_ptr<const vardle::SummaryMap>;
using TaskRows = std::vector<vardle::TaskProjection>;
using SharedTaskRows = std::shared_ptr<const TaskRows>;

// An object with more than one head.
struct ConflictEntry {
  std::string id;
  std::optional<std::string> label;  // trimmed title, else name; none without either
  std::int64_t versions = 0;         // number of heads
  friend bool operator==(const ConflictEntry&, const ConflictEntry&) = default;
};
using SharedConflicts = std::shared_ptr<const std::vector<ConflictEntry>>;

struct VaultReadModels {
  SharedIds documentIds;      // live documents, graph object order
  SharedIdSet unfiled;        // live documents without project, projects or topics
  SharedIds trashedIds;       // deleted documents, newest deletion first
  SharedConflicts conflicts;  // graph object order
  SharedIds tags;             // distinct lower-cased tags of live documents, ascending
  SharedIdListMap children;   // parent id -> live child documents, in documentIds order
  std::int64_t openTaskCount = 0;
  SharedIds redirectIds;         // live link_redirect objects, graph object order
  SharedIdListMap supersededBy;  // target -> superseding live documents, ascending
  SharedTree documentTree;       // pre-order tree of the live documents; null for none

  // The one shared empty instance (all parts empty, no tree): it stands for
  // "no worker read models".
  static const std::shared_ptr<const VaultReadModels>& empty();
};
using SharedReadModels = std::shared_ptr<const VaultReadModels>;

// Deep equality of two read models: the open task counts, then every part.
bool sameReadModels(const VaultReadModels& a, const VaultReadModels& b);
// `newer` with every part that deep-equals `previous`'s part replaced by the
// previous object; the count is the new one; the trees are compared only
// when both exist. Returns `previous` itself when nothing differs at all.
SharedReadModels withEqualPartsOf(const SharedReadModels& newer, const SharedReadModels& previous);

// The read models with what they were derived from, kept by the worker so
// that the next run can patch them.
struct ReadModelBase {
  std::int64_t generation = 0;
  SharedReadModels models;
  SharedSummaries summaries;
  std::shared_ptr<const std::map<std::string, std::int64_t>> tagCounts;
  std::shared_ptr<const std::map<std::string, std::string>> deletedAt;
  std::size_t objectCount = 0;
  bool hasStrays = false;
};

// Rows that the open task view shows: status "todo", "in_progress",
// "blocked" or "open_point", and conflict rows.
std::int64_t openTaskCount(const TaskRows& rows);
// Deletion times descending, ties by id ascending.
bool trashedBefore(const std::pair<std::string, std::string>& a,
                   const std::pair<std::string, std::string>& b);
// The label of a conflicted object from its first head's state.
std::optional<std::string> conflictLabel(const vardle::Json& state);

// An object's heads as the caller already found them in the same graph, or
// null when it did not (they are then asked of the graph).
using KnownHeads = std::function<const std::vector<vardle::RevisionStatePtr>*(const std::string& id)>;

// The read models of `graph` from scratch; `summaries` are the worker's (an
// object without one gets `ObjectSummary::of` its head state). `knownHeads`
// saves asking the graph again for heads the caller holds; the result is the
// same with or without it.
ReadModelBase readModelBaseOf(vardle::VaultGraph& graph, const SharedSummaries& summaries,
                              const TaskRows& tasks, const KnownHeads& knownHeads = {});

// The base patched with the changed objects, or none when the change could
// affect a part the patch does not update (then the caller rebuilds).
std::optional<ReadModelBase> patchedReadModels(const ReadModelBase& base, vardle::VaultGraph& graph,
                                               const SharedSummaries& summaries,
                                               const std::vector<std::string>& changedIds,
                                               const TaskRows& removedRows, const TaskRows& addedRows);

}  // namespace qavro::vault_worker
