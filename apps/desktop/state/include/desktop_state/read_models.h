#pragma once

// The read-model holders: how screens read the lists of the open vault (live
// documents and the inbox, child documents, the document tree, projects and
// topics as a structure, known tags, conflicts, the trash, the open task
// count and the last activity per project or topic). Screens read the vault
// only through these.
//
// Two roads, one meaning: when the open vault carries the vault worker's
// read models, a holder hands out the matching part of them unchanged (the
// very object); otherwise it computes the same value from the open vault's
// revision graph. Without an open vault every holder yields its empty value
// and the task count 0.
//
// Values are shared and read-only; readers must not change them. A holder is
// rebuilt only when what it watches is replaced, and the memos of the
// document collections, the document tree (one per flag), the entity
// structure and the entity activity hand out their last value while the
// inputs are the same objects, so repeated reads and small changes cost
// little. The memos live for the process and are replaced, never cleared.
//
// Failures: loading a head's state (conflicts computed from the graph) or
// the trash of the graph fails the holder's read with that error.
//
// Threads: user-interface thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_state/container.h"
#include "desktop_state/vault_session.h"
#include "desktop_vault_worker/read_models.h"

namespace qavro::state::read_models {

using vault_worker::SharedConflicts;
using vault_worker::SharedIdListMap;
using vault_worker::SharedIds;
using vault_worker::SharedIdSet;
using vault_worker::SharedReadModels;
using vault_worker::SharedTree;

// The live documents in graph order and the unfiled ones among them (the
// task inbox document excluded from `unfiled`, never from `ids`).
struct DocumentCollections {
  SharedIds ids;
  SharedIdSet unfiled;
  friend bool operator==(const DocumentCollections&, const DocumentCollections&) = default;
};

// The object's known summary (VaultGraph::knownSummary) without copying an
// attached one: the attached summary itself, else the one computed into
// `computed`; null when there is none. The list reads it once per document.
const vardle::ObjectSummary* knownSummaryOf(const vardle::VaultGraph& graph, std::string_view id,
                                            std::optional<vardle::ObjectSummary>& computed);

// Projects and topics as a structure.
struct EntityStructure {
  std::set<std::string> done;
  // Parent id (none for the roots) -> children, in sort order (lower-cased
  // name, then id).
  std::map<std::optional<std::string>, std::vector<std::string>> forest;
  std::map<std::string, std::string> kinds;    // id -> "project" or "topic"
  std::map<std::string, std::string> parents;  // child -> parent, roots excluded
  std::set<std::string> paused;
  std::vector<std::string> pinned;  // in sort order
  friend bool operator==(const EntityStructure&, const EntityStructure&) = default;
};
using SharedEntityStructure = std::shared_ptr<const EntityStructure>;
// Project or topic id -> the latest `updated` of its documents.
using SharedActivity = std::shared_ptr<const std::map<std::string, std::string>>;
using SharedTrash = std::shared_ptr<const std::vector<vardle::RevisionStatePtr>>;

// The open vault's contents, or null.
extern const Provider<std::shared_ptr<const VaultContents>> vaultContentsProvider;
// The worker read models of the open vault, or null when there are none (no
// vault, or the shared empty instance).
extern const Provider<SharedReadModels> workerReadModelsProvider;

extern const Provider<DocumentCollections> documentCollectionsProvider;
extern const Provider<SharedIdListMap> documentChildrenProvider;
extern const Provider<SharedIds> knownTagsProvider;
extern const Provider<SharedConflicts> conflictsProvider;
// Head revisions of trashed documents, newest deletion first.
extern const Provider<SharedTrash> trashedDocumentsProvider;
// The tree of the unfiled documents (`inboxOnly`) or of all live documents.
const Provider<SharedTree>& documentTreeProvider(bool inboxOnly);
extern const Provider<std::int64_t> openTaskCountProvider;
extern const Provider<SharedEntityStructure> entityStructureProvider;
extern const Provider<SharedActivity> entityActivityProvider;

// Children of each parent in sorted order (key none for roots): an entity
// whose parent is missing, itself, not among `sortedIds` or on a parent
// cycle is a root.
std::map<std::optional<std::string>, std::vector<std::string>> entityForest(
    const std::vector<std::string>& sortedIds, const std::map<std::string, std::string>& rawParents);
// Child -> parent for every child of a key other than none.
std::map<std::string, std::string> forestParents(
    const std::map<std::optional<std::string>, std::vector<std::string>>& forest);

}  // namespace qavro::state::read_models
